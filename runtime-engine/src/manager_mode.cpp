/*
 * Turns a configure payload into a RuntimeMode and derives the values a mode starts from.
 * build_runtime_mode looks the preset's mode up in a ModeBuilders table, which
 * default_mode_builders fills, and wraps the state the chosen builder returns. The other functions
 * give the base snapshot, the round number, the eliminated ids, the preset section to read and the
 * display switches. They do not fail on missing or oddly typed values but fall back to defaults.
 * The section readers return references into the payload, so the payload must outlive what they
 * return.
 */
#include "runtime_engine/mode.hpp"

#include <cmath>
#include <unordered_set>

#include "core/json/loose_numbers.hpp"
#include "runtime_engine/modes/free.hpp"
#include "runtime_engine/modes/multi_pk.hpp"
#include "runtime_engine/modes/pk.hpp"
#include "runtime_engine/modes/solo.hpp"
#include "runtime_engine/modes/sticker.hpp"
#include "model/record_tables.hpp"

namespace zelto::engine {
namespace {

// The function-local static lives until the program ends, so preset_section can hand out a
// reference even when there is no preset to point into.
const nlohmann::json& empty_object() {
  static const nlohmann::json empty = nlohmann::json::object();
  return empty;
}

RuntimeSnapshotStatus snapshot_status_of(const std::optional<RuntimeSessionStatus>& status) {
  if (!status) return RuntimeSnapshotStatus::idle;
  switch (*status) {
    case RuntimeSessionStatus::idle: return RuntimeSnapshotStatus::idle;
    case RuntimeSessionStatus::running: return RuntimeSnapshotStatus::running;
    case RuntimeSessionStatus::ended: return RuntimeSnapshotStatus::ended;
  }
  return RuntimeSnapshotStatus::idle;
}

// The list position stands in for a missing order: the third anchor without one gets displayOrder
// 2. Only position 0 is active, which must agree with build_base_snapshot taking activeAnchorId
// from the front anchor.
RuntimeAnchorSnapshot anchor_snapshot_of(const RuntimeAnchorConfig& config, std::size_t position) {
  RuntimeAnchorSnapshot anchor;
  anchor.id = config.id;
  anchor.name = config.name;
  anchor.tiktokId = config.tiktokId;
  anchor.avatar = config.avatar;
  anchor.exclusiveGiftId = config.exclusiveGiftId;
  anchor.exclusiveGiftIconUrl = config.exclusiveGiftIconUrl;
  anchor.exclusiveGiftName = config.exclusiveGiftName;
  anchor.displayOrder = config.order.value_or(static_cast<std::int64_t>(position));
  anchor.isActive = position == 0;
  return anchor;
}

}  // namespace

std::string_view game_mode_text(GameMode mode) { return json::enum_text(mode); }

const ModeBuilder& ModeBuilders::of(GameMode mode) const {
  switch (mode) {
    case GameMode::free: return free;
    case GameMode::solo: return solo;
    case GameMode::pk: return pk;
    case GameMode::multi_pk: return multiPk;
    case GameMode::sticker: return sticker;
  }
  // Reached only for a value outside the enumerators; it falls back to the free slot.
  return free;
}

ModeBuilders default_mode_builders() {
  // Each game mode registers its constructor here as it is added.
  ModeBuilders builders;
  builders.free = make_free_mode_state;
  builders.solo = make_solo_mode_state;
  builders.pk = make_pk_mode_state;
  builders.multiPk = make_multi_pk_mode_state;
  builders.sticker = make_sticker_mode_state;
  return builders;
}

std::optional<GameMode> RuntimeMode::game_mode() const {
  if (!state_) return std::nullopt;
  return state_->game_mode();
}

Result<RuntimeMode> build_runtime_mode(const RuntimeConfigurePayload& payload, std::int64_t now,
                                       ComboHighWaterHandle handle, const ModeBuilders& builders) {
  // A payload without a preset is a success with an empty mode, not a failure; game_mode() then
  // gives no value.
  if (!payload.preset) return RuntimeMode{};
  const GameMode mode = payload.preset->mode;
  const ModeBuilder& builder = builders.of(mode);
  if (!builder) {
    std::string text = "Game mode not supported: ";
    text += game_mode_text(mode);
    return fail(std::move(text));
  }
  return RuntimeMode{builder(payload, now, std::move(handle))};
}

// Null, booleans and other types keep the starting value of 1. A string that does not parse
// becomes 0.0, and the final max lifts it to 1, as it does for -4, so the round number never falls
// below 1.
std::int64_t read_current_round(const nlohmann::json& value) {
  double number = 1.0;
  if (value.is_number()) {
    number = value.get<double>();
  } else if (value.is_string()) {
    number = loose::parse_decimal(loose::trim(value.get_ref<const std::string&>())).value_or(0.0);
  }
  // NaN and infinity have no integer value, so they are caught before the conversion.
  if (!std::isfinite(number)) return 1;
  return std::max<std::int64_t>(loose::floor_i64(number), 1);
}

// The session's status goes into status only. The round starts idle and unprepared whatever the
// session says, so a running session does not by itself mean a running round.
RuntimeSnapshot build_base_snapshot(const RuntimeConfigurePayload& payload, std::int64_t now) {
  RuntimeSnapshot snapshot;
  snapshot.roomId = payload.roomId;
  snapshot.roomTiktokId = payload.roomTiktokId;
  snapshot.sessionId = payload.sessionId;
  const auto& preset = payload.preset;
  if (preset) {
    snapshot.configId = preset->id;
    snapshot.widgetToken = preset->widgetToken;
    snapshot.title = preset->name;
    snapshot.mode = preset->mode;
  }
  snapshot.status = snapshot_status_of(payload.sessionStatus);
  snapshot.roundStatus = RuntimeRoundStatus::idle;
  snapshot.roundPrepared = false;
  snapshot.currentRound = read_current_round(payload.currentRound);
  snapshot.totalDiamonds = 0;
  snapshot.progress = 0.0;
  if (preset) {
    snapshot.anchors.reserve(preset->anchors.size());
    for (std::size_t i = 0; i < preset->anchors.size(); ++i) {
      snapshot.anchors.push_back(anchor_snapshot_of(preset->anchors[i], i));
    }
  }
  // Without a preset, or with an empty anchor list, activeAnchorId keeps its default.
  if (!snapshot.anchors.empty()) snapshot.activeAnchorId = snapshot.anchors.front().id;
  snapshot.roundClock.syncedAt = now;
  snapshot.config = (preset && !preset->config.is_null()) ? preset->config : nlohmann::json::object();
  return snapshot;
}

// A list in the settings wins over the snapshot's, even when it is empty. Ids that match no anchor
// are dropped and the first occurrence of the others is kept: with anchors a, b, c the source c,
// x, a, c gives c, a.
std::vector<std::string> dedupe_ids_preserving_order(const RuntimeSnapshot& snapshot,
                                                     const std::optional<RuntimeModeSettings>& settings) {
  const std::vector<std::string>* source = nullptr;
  if (settings && settings->free && settings->free->eliminatedAnchorIds) {
    source = &*settings->free->eliminatedAnchorIds;
  } else if (snapshot.free) {
    source = &snapshot.free->eliminatedAnchorIds;
  }
  std::vector<std::string> ids;
  if (!source || snapshot.anchors.empty()) return ids;
  // Both sets hold views into the arguments' strings, which outlive this call; the returned ids
  // are copies.
  std::unordered_set<std::string_view> known;
  for (const auto& anchor : snapshot.anchors) known.insert(anchor.id);
  std::unordered_set<std::string_view> kept;
  for (const auto& id : *source) {
    if (known.count(id) && kept.insert(id).second) ids.push_back(id);
  }
  return ids;
}

// Accepts a nested or a flat config: for the key "pk", a config holding an object under "pk" gives
// that object, while one without it, or with a non-object there, gives the whole config. A config
// that is neither an object nor null comes back as it is, so readers must check the type first, as
// read_display_switch does.
const nlohmann::json& preset_section(const RuntimeConfigurePayload& payload, std::string_view key) {
  if (!payload.preset) return empty_object();
  const auto& config = payload.preset->config;
  if (!config.is_object()) return config.is_null() ? empty_object() : config;
  auto member = config.find(key);
  if (member != config.end() && member->is_object()) return *member;
  return config;
}

const nlohmann::json& free_preset_section(const RuntimeConfigurePayload& payload) {
  return preset_section(payload, "free");
}
const nlohmann::json& solo_preset_section(const RuntimeConfigurePayload& payload) {
  return preset_section(payload, "solo");
}
const nlohmann::json& pk_preset_section(const RuntimeConfigurePayload& payload) {
  return preset_section(payload, "pk");
}
const nlohmann::json& multi_pk_preset_section(const RuntimeConfigurePayload& payload) {
  return preset_section(payload, "multiPk");
}

// Only an explicit false switches the display off. A missing key, null, 0 or the string "false"
// all read as on.
bool read_display_switch(const nlohmann::json& section, std::string_view key) {
  if (!section.is_object()) return true;
  auto member = section.find(key);
  return member == section.end() || !(member->is_boolean() && !member->get<bool>());
}

}  // namespace zelto::engine
