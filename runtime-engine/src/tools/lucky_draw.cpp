/*
 * Runs the lucky draw wheels held in a registry by id. Registering a configuration creates or
 * updates a wheel, a spin picks the winner at once from a fraction supplied by the caller, and
 * ending the spin only changes the status and times. The status moves from "idle" or "ended" to
 * "drawing" and then to "ended", and a wheel that is drawing refuses another spin. The rotation
 * accumulates over spins so that each one turns forward from where the last stopped. Snapshots
 * copy the wheels out for display and sync.
 */
#include "runtime_engine/tools/lucky_draw.hpp"

#include "core/json/access.hpp"
#include "core/json/loose_numbers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelto::engine {

using Json = nlohmann::json;

namespace {

double whole_degrees(double x) { return static_cast<double>(loose::saturate_i64(loose::round_half_up(x))); }

// `fmod` keeps the sign of its input, so 360 is added and the result wrapped once more: -90
// becomes 270, and 360 becomes 0.
double wrap360(double x) { return std::fmod(std::fmod(x, 360.0) + 360.0, 360.0); }

// A spin length as the settings give it: 10 when missing, zero or not finite,
// otherwise rounded and at least 2.
std::int64_t spin_seconds(const Json& value) {
  double x = 0;
  if (value.is_string())
    x = tool_number(value).value_or(0.0);
  else if (value.is_number())
    x = value.get<double>();
  else
    return 10;
  if (!std::isfinite(x) || x == 0) return 10;
  // The lower bound applies after rounding: 0.4 rounds to 0 and comes out as 2. Negative lengths
  // also give 2, and long ones stop at the maximum.
  return std::clamp<std::int64_t>(loose::saturate_i64(loose::round_half_up(x)), 2, kMaxLuckyDrawSpinSeconds);
}

// Only a null length falls back to the configuration. Any other unusable value goes through
// `spin_seconds` and becomes 10.
std::int64_t snapshot_spin_seconds(const Json& value, const LuckyDrawConfig& config) {
  return value.is_null() ? config.durationSeconds : spin_seconds(value);
}

std::string snapshot_status(const Json& value) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (s == "ended" || s == "drawing") return s;
  }
  return "idle";
}

// An integer that fits signed 64 bits; nothing for fractions, exponents and
// larger integers (nlohmann keeps integer literals apart from floats).
std::optional<std::int64_t> snapshot_winner(const Json& value) {
  // nlohmann reports unsigned values as integers too, so they are excluded here and get their own
  // range check below.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

// Degrees clockwise from the top, which is also the answer for an unknown position.
double pointer_angle(const std::string& position) {
  if (position == "right") return 90;
  if (position == "bottom") return 180;
  if (position == "left") return 270;
  return 0;
}


}  // namespace

// Turns a number into a repeatable fraction: the same `n` gives the same result. The
// multiplications wrap modulo 2^64 by design. The top 53 bits, scaled by 2^-53, fit a double
// exactly and give a value from 0 up to but not including 1.
double lucky_draw_fraction(std::uint64_t n) {
  std::uint64_t z = n * 0x9E3779B97F4A7C15ULL + 0xD1B54A32D192ED03ULL;
  z ^= z >> 30;
  z *= 0xBF58476D1CE4E5B9ULL;
  z ^= z >> 27;
  z *= 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) * 0x1.0p-53;
}

// A new wheel takes its state from the snapshot, or starts idle without one. A known wheel takes
// the fields the snapshot supplies and keeps most of the others, though its status and spin length
// are set again every time.
void parse_lucky_draw_tool_config(LuckyDrawRegistry& registry, const LuckyDrawRegisteredConfig& input,
                                  std::int64_t now) {
  LuckyDrawConfig config = normalize_lucky_draw_config(input.config);
  const auto& snapshot = input.snapshot;
  LuckyDrawTool* wheel = registry.tools.find(input.id);
  if (!wheel) {
    LuckyDrawTool fresh;
    fresh.configId = input.id;
    fresh.durationSeconds = config.durationSeconds;
    fresh.updatedAt = now;
    if (snapshot) {
      fresh.status = snapshot_status(snapshot->status);
      fresh.winnerIndex = snapshot_winner(snapshot->winnerIndex);
      fresh.rotationDeg = whole_degrees(tool_number(snapshot->rotationDeg).value_or(0.0));
      fresh.durationSeconds = snapshot_spin_seconds(snapshot->durationSeconds, config);
      fresh.winnerOptionId = snapshot->winnerOptionId;
      fresh.activeConfigId = snapshot->activeConfigId;
      fresh.startedAt = snapshot->startedAt;
      fresh.endedAt = snapshot->endedAt;
      fresh.seq = snapshot->seq;
      fresh.updatedAt = snapshot->updatedAt.value_or(now);
    }
    wheel = &registry.tools.insert_or_assign(input.id, std::move(fresh))->value;
  } else if (snapshot) {
    wheel->status = snapshot_status(snapshot->status);
    // A missing or non-numeric index keeps the stored winner, while a number that is not a usable
    // integer, such as 1.5, clears it.
    if (snapshot->winnerIndex.is_number()) wheel->winnerIndex = snapshot_winner(snapshot->winnerIndex);
    if (snapshot->winnerOptionId) wheel->winnerOptionId = snapshot->winnerOptionId;
    if (snapshot->activeConfigId) wheel->activeConfigId = snapshot->activeConfigId;
    if (snapshot->startedAt) wheel->startedAt = snapshot->startedAt;
    if (snapshot->endedAt) wheel->endedAt = snapshot->endedAt;
    if (snapshot->updatedAt) wheel->updatedAt = *snapshot->updatedAt;
    if (snapshot->seq) wheel->seq = snapshot->seq;
    wheel->rotationDeg = whole_degrees(tool_number(snapshot->rotationDeg).value_or(wheel->rotationDeg));
    wheel->durationSeconds = snapshot_spin_seconds(snapshot->durationSeconds, config);
  } else {
    // Registering again without a snapshot sets the wheel idle and restores the configured spin
    // length, but keeps the last winner, the times and the rotation.
    wheel->status = "idle";
    wheel->rotationDeg = whole_degrees(wheel->rotationDeg);
    wheel->durationSeconds = config.durationSeconds;
  }
  // Moved only now because the branches above still read the spin length from `config`.
  wheel->config = std::move(config);
  wheel->widgetToken = input.widgetToken;
  wheel->roomTiktokId = input.roomTiktokId;
}

// Returns the reason for refusing a spin, or nothing when it may start. It changes no state, so it
// can also be asked ahead of a spin.
std::optional<std::string_view> check_lucky_draw_spin(const LuckyDrawRegistry& registry, std::string_view id) {
  const LuckyDrawTool* wheel = registry.tools.find(id);
  if (!wheel) return kLuckyDrawNotRegistered;
  if (wheel->status == "drawing") return kLuckyDrawAlreadyDrawing;
  const auto& options = wheel->config.options;
  const auto filled = std::count_if(options.begin(), options.end(),
                                    [](const ToolOption& o) { return !loose::trim(o.text).empty(); });
  // Every option needs text, and there must be at least two. Three options with one blank are
  // refused even though two are filled.
  if (filled < 2 || static_cast<std::size_t>(filled) != options.size()) return kLuckyDrawOptionsUnfilled;
  return std::nullopt;
}

std::optional<std::string_view> start_lucky_draw_spin(LuckyDrawRegistry& registry, std::string_view id,
                                                      std::int64_t now, double r) {
  if (auto refused = check_lucky_draw_spin(registry, id)) return refused;
  LuckyDrawTool& wheel = *registry.tools.find(id);
  const auto k = static_cast<std::int64_t>(wheel.config.options.size());
  const double segment = 360.0 / static_cast<double>(k);
  const std::int64_t duration = wheel.config.durationSeconds;
  // With 4 options, an `r` of 0.6 gives floor(2.4), so index 2. The clamp keeps the index valid
  // when `r` is 1 or outside the range 0 to 1.
  const std::int64_t winner = std::clamp<std::int64_t>(loose::floor_i64(r * static_cast<double>(k)), 0, k - 1);
  // The rotation that puts the middle of the winning segment under the pointer. For index 2 of 4
  // with the pointer at the top, the middle lies at 45 + 180 = 225 degrees, so the target is -225,
  // wrapped to 135.
  const double target =
      wrap360(pointer_angle(wheel.config.pointerPosition) - (segment * 0.5 + static_cast<double>(winner) * segment));
  const double delta = wrap360(target - wrap360(wheel.rotationDeg));
  // Two and a half turns per second, but at least five: 4 seconds give 10 turns, 2 seconds give 5.
  const std::int64_t turns =
      std::max<std::int64_t>(loose::saturate_i64(loose::round_half_up(static_cast<double>(duration) * 2.5)), 5);
  // Whole turns do not change where the wheel stops. From 30 degrees with a target of 135 and 10
  // turns, it becomes 30 + 3600 + 105 = 3735, which is 135 after wrapping.
  wheel.rotationDeg = (wheel.rotationDeg + static_cast<double>(turns) * 360.0) + delta;
  wheel.status = "drawing";
  wheel.winnerIndex = winner;
  wheel.winnerOptionId = wheel.config.options[static_cast<std::size_t>(winner)].id;
  wheel.durationSeconds = duration;
  wheel.startedAt = now;
  wheel.endedAt.reset();
  wheel.updatedAt = now;
  return std::nullopt;
}

// The winner and rotation were fixed when the spin started, so they are left untouched. Returns
// false for an unknown wheel or one that is not drawing.
bool end_lucky_draw_spin(LuckyDrawRegistry& registry, std::string_view id, std::int64_t now) {
  LuckyDrawTool* wheel = registry.tools.find(id);
  if (!wheel || wheel->status != "drawing") return false;
  wheel->status = "ended";
  wheel->endedAt = now;
  wheel->updatedAt = now;
  return true;
}

// Works in any status, even during a spin. The configuration, `seq` and `activeConfigId` survive.
bool reset_lucky_draw_tool(LuckyDrawRegistry& registry, std::string_view id, std::int64_t now) {
  LuckyDrawTool* wheel = registry.tools.find(id);
  if (!wheel) return false;
  wheel->status = "idle";
  wheel->winnerIndex.reset();
  wheel->winnerOptionId.reset();
  wheel->rotationDeg = 0;
  wheel->durationSeconds = wheel->config.durationSeconds;
  wheel->startedAt.reset();
  wheel->endedAt.reset();
  wheel->updatedAt = now;
  return true;
}

// Fills `runtimes` and `configs` in the same registry order under the same keys. `configs` is
// present even when there are no wheels.
LuckyDrawRuntimeState build_lucky_draw_snapshot(const LuckyDrawRegistry& registry) {
  LuckyDrawRuntimeState state;
  if (!registry.roomTiktokId.empty()) state.roomTiktokId = registry.roomTiktokId;
  state.configs.emplace();
  for (const auto& entry : registry.tools) {
    const LuckyDrawTool& w = entry.value;
    LuckyDrawSnapshot s;
    s.configId = w.configId;
    s.roomTiktokId = w.roomTiktokId;
    s.status = w.status;
    s.winnerIndex = w.winnerIndex;
    s.winnerOptionId = w.winnerOptionId;
    s.rotationDeg = w.rotationDeg;
    s.durationSeconds = w.durationSeconds;
    s.startedAt = w.startedAt;
    s.endedAt = w.endedAt;
    s.updatedAt = w.updatedAt;
    s.seq = w.seq;
    s.activeConfigId = w.activeConfigId;
    state.runtimes.emplace_back(entry.key, std::move(s));
    state.configs->emplace_back(entry.key,
                                AdditionalToolConfigEntry<LuckyDrawConfig>{w.widgetToken, w.roomTiktokId, w.config});
  }
  return state;
}

std::optional<LuckyDrawRuntimeState> apply_lucky_draw_server_seq(LuckyDrawRegistry& registry, std::string_view id,
                                                                 std::int64_t seq) {
  LuckyDrawTool* wheel = registry.tools.find(id);
  // Only a higher number is accepted. An equal or lower one returns nothing, so the caller gets a
  // snapshot just when the stored number changed.
  if (!wheel || (wheel->seq && *wheel->seq >= seq)) return std::nullopt;
  wheel->seq = seq;
  return build_lucky_draw_snapshot(registry);
}

Json lucky_draw_sync_snapshot(const LuckyDrawSnapshot& s) {
  Json body = Json::object();
  body["activeConfigId"] = json::value_or_null(s.activeConfigId);
  body["durationSeconds"] = s.durationSeconds;
  body["endedAt"] = json::value_or_null(s.endedAt);
  // JSON has no notation for infinity or NaN, so such a rotation is written as null.
  body["rotationDeg"] = std::isfinite(s.rotationDeg) ? Json(s.rotationDeg) : Json(nullptr);
  body["startedAt"] = json::value_or_null(s.startedAt);
  body["status"] = s.status;
  body["updatedAt"] = s.updatedAt;
  body["winnerIndex"] = json::value_or_null(s.winnerIndex);
  body["winnerOptionId"] = json::value_or_null(s.winnerOptionId);
  return body;
}

}  // namespace zelto::engine
