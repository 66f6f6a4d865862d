#pragma once
// The session configuration payloads: configure, preset context refresh, and
// their preset and anchor parts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_record.hpp"
#include "core/result.hpp"
#include "runtime_engine/model/game_mode.hpp"
#include "runtime_engine/model/mode_settings.hpp"

namespace zelto::engine {

/// One anchor of a preset; `id` and `name` are required.
struct RuntimeAnchorConfig {
  std::string id;
  std::optional<std::string> tiktokId;
  std::string name;
  std::optional<std::string> avatar;
  std::optional<std::string> exclusiveGiftId;
  std::optional<std::string> exclusiveGiftIconUrl;
  std::optional<std::string> exclusiveGiftName;
  std::optional<std::int64_t> order;
  bool operator==(const RuntimeAnchorConfig&) const = default;
};

/// The preset to play; `id`, `name` and `mode` are required, `config` and
/// `targetGifts` are carried unread.
struct RuntimePresetSnapshot {
  std::string id;
  std::string name;
  GameMode mode = GameMode::free;
  std::optional<std::string> widgetToken;
  std::vector<RuntimeAnchorConfig> anchors;
  nlohmann::json config;
  std::optional<nlohmann::json> targetGifts;
  bool operator==(const RuntimePresetSnapshot&) const = default;
};

/// The configure payload; every field may be missing. `currentRound` is any
/// JSON value, null when missing.
struct RuntimeConfigurePayload {
  std::optional<std::string> roomId;
  std::optional<std::string> roomTiktokId;
  std::optional<std::string> sessionId;
  std::optional<RuntimeSessionStatus> sessionStatus;
  nlohmann::json currentRound;
  std::optional<RuntimePresetSnapshot> preset;
  std::optional<RuntimeModeSettings> modeSettings;
  bool operator==(const RuntimeConfigurePayload&) const = default;
};

/// The preset context re-sent while a session runs.
struct RuntimeRefreshPresetContextPayload {
  std::optional<RuntimeSessionStatus> sessionStatus;
  nlohmann::json currentRound;
  std::optional<RuntimePresetSnapshot> preset;
  std::optional<RuntimeModeSettings> modeSettings;
  bool operator==(const RuntimeRefreshPresetContextPayload&) const = default;
};

constexpr auto json_record(json::tag<RuntimeAnchorConfig>) {
  using T = RuntimeAnchorConfig;
  using json::defaulted;
  using json::field;
  return json::record<T>(
      "RuntimeAnchorConfig", field<&T::id>("id"), field<&T::tiktokId>("tiktokId", defaulted),
      field<&T::name>("name"), field<&T::avatar>("avatar", defaulted),
      field<&T::exclusiveGiftId>("exclusiveGiftId", defaulted),
      field<&T::exclusiveGiftIconUrl>("exclusiveGiftIconUrl", defaulted),
      field<&T::exclusiveGiftName>("exclusiveGiftName", defaulted),
      field<&T::order>("order", defaulted));
}

constexpr auto json_record(json::tag<RuntimePresetSnapshot>) {
  using T = RuntimePresetSnapshot;
  using json::defaulted;
  using json::field;
  return json::record<T>("RuntimePresetSnapshot", field<&T::id>("id"), field<&T::name>("name"),
                         field<&T::mode>("mode"), field<&T::widgetToken>("widgetToken", defaulted),
                         field<&T::anchors>("anchors", defaulted),
                         field<&T::config>("config", defaulted),
                         field<&T::targetGifts>("targetGifts", defaulted));
}

constexpr auto json_record(json::tag<RuntimeConfigurePayload>) {
  using T = RuntimeConfigurePayload;
  using json::defaulted;
  using json::field;
  return json::record<T>(
      "RuntimeConfigurePayload", field<&T::roomId>("roomId", defaulted),
      field<&T::roomTiktokId>("roomTiktokId", defaulted),
      field<&T::sessionId>("sessionId", defaulted),
      field<&T::sessionStatus>("sessionStatus", defaulted),
      field<&T::currentRound>("currentRound", defaulted), field<&T::preset>("preset", defaulted),
      field<&T::modeSettings>("modeSettings", defaulted));
}

constexpr auto json_record(json::tag<RuntimeRefreshPresetContextPayload>) {
  using T = RuntimeRefreshPresetContextPayload;
  using json::defaulted;
  using json::field;
  return json::record<T>("RuntimeRefreshPresetContextPayload",
                         field<&T::sessionStatus>("sessionStatus", defaulted),
                         field<&T::currentRound>("currentRound", defaulted),
                         field<&T::preset>("preset", defaulted),
                         field<&T::modeSettings>("modeSettings", defaulted));
}

/// Reads the configure payload (object or array; anything else, null
/// included, fails expecting "struct RuntimeConfigurePayload").
Result<RuntimeConfigurePayload> read_runtime_configure_payload(const nlohmann::json& value);
/// Reads the refresh payload; null (the caller's absent argument too) gives
/// every field absent; a boolean, number or text fails.
Result<RuntimeRefreshPresetContextPayload> read_refresh_preset_context_payload(
    const nlohmann::json& value);
/// Reads an optional preset: null gives absent.
Result<std::optional<RuntimePresetSnapshot>> read_runtime_preset_snapshot(
    const nlohmann::json& value);
/// Reads the `anchors` list: a JSON array of anchor records.
Result<std::vector<RuntimeAnchorConfig>> read_runtime_anchor_config(const nlohmann::json& value);

}  // namespace zelto::engine
