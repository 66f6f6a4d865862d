#pragma once
// The host's live per-mode choices (`RuntimeModeSettings` and its parts).

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace zelto::engine {

/// The free mode's choices; every field may be missing, null gives absent.
struct FreeModeSettings {
  std::optional<std::string> selectedAnchorId;
  std::optional<std::vector<std::string>> eliminatedAnchorIds;
  bool operator==(const FreeModeSettings&) const = default;
};

/// The two-anchor PK choices.
struct PkModeSettings {
  std::optional<std::vector<std::string>> defenderIds;
  std::optional<std::vector<std::string>> attackerIds;
  std::optional<std::vector<std::string>> anchorOrderIds;
  std::optional<bool> manualRosterOverrideRequested;
  bool operator==(const PkModeSettings&) const = default;
};

/// The multi-anchor PK choices.
struct MultiPkModeSettings {
  std::optional<std::vector<std::string>> activeAnchorIds;
  bool operator==(const MultiPkModeSettings&) const = default;
};

/// The per-mode choices; `sticker` is carried unread for the sticker mode.
struct RuntimeModeSettings {
  std::optional<FreeModeSettings> free;
  std::optional<PkModeSettings> pk;
  std::optional<MultiPkModeSettings> multiPk;
  std::optional<nlohmann::json> sticker;
  bool operator==(const RuntimeModeSettings&) const = default;
};

/// Reads the mode settings from an object or array; null is not accepted
/// (callers decide about null first).
Result<RuntimeModeSettings> read_runtime_mode_settings(const nlohmann::json& value);
/// Read one optional part: null gives absent.
Result<std::optional<FreeModeSettings>> read_free_mode_settings(const nlohmann::json& value);
Result<std::optional<PkModeSettings>> read_pk_mode_settings(const nlohmann::json& value);
Result<std::optional<MultiPkModeSettings>> read_multi_pk_mode_settings(const nlohmann::json& value);

}  // namespace zelto::engine
