#pragma once
// The host's live per-mode choices (`RuntimeModeSettings` and its parts).

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_record.hpp"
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

constexpr auto json_record(json::tag<FreeModeSettings>) {
  using T = FreeModeSettings;
  using json::defaulted;
  using json::field;
  return json::record<T>("FreeModeSettings",
                         field<&T::selectedAnchorId>("selectedAnchorId", defaulted),
                         field<&T::eliminatedAnchorIds>("eliminatedAnchorIds", defaulted));
}

constexpr auto json_record(json::tag<PkModeSettings>) {
  using T = PkModeSettings;
  using json::defaulted;
  using json::field;
  return json::record<T>(
      "PkModeSettings", field<&T::defenderIds>("defenderIds", defaulted),
      field<&T::attackerIds>("attackerIds", defaulted),
      field<&T::anchorOrderIds>("anchorOrderIds", defaulted),
      field<&T::manualRosterOverrideRequested>("manualRosterOverrideRequested", defaulted));
}

constexpr auto json_record(json::tag<MultiPkModeSettings>) {
  using T = MultiPkModeSettings;
  return json::record<T>("MultiPkModeSettings",
                         json::field<&T::activeAnchorIds>("activeAnchorIds", json::defaulted));
}

constexpr auto json_record(json::tag<RuntimeModeSettings>) {
  using T = RuntimeModeSettings;
  using json::defaulted;
  using json::field;
  return json::record<T>("RuntimeModeSettings", field<&T::free>("free", defaulted),
                         field<&T::pk>("pk", defaulted), field<&T::multiPk>("multiPk", defaulted),
                         field<&T::sticker>("sticker", defaulted));
}

/// Reads the mode settings from an object or array; null is not accepted
/// (callers decide about null first).
Result<RuntimeModeSettings> read_runtime_mode_settings(const nlohmann::json& value);
/// Read one optional part: null gives absent.
Result<std::optional<FreeModeSettings>> read_free_mode_settings(const nlohmann::json& value);
Result<std::optional<PkModeSettings>> read_pk_mode_settings(const nlohmann::json& value);
Result<std::optional<MultiPkModeSettings>> read_multi_pk_mode_settings(const nlohmann::json& value);

}  // namespace zelto::engine
