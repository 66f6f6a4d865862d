#pragma once
// The session configuration payloads: configure, preset context refresh, and
// their preset and anchor parts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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
