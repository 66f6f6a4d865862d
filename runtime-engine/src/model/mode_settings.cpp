/*
 * Reads the settings of the game modes, either as one record or as a single mode's section. The
 * section readers return an optional inside the Result, so a failed read stays distinct from a
 * section without a value.
 */
#include "runtime_engine/model/mode_settings.hpp"
#include "record_tables.hpp"

namespace zelto::engine {

Result<RuntimeModeSettings> read_runtime_mode_settings(const nlohmann::json& value) {
  return json::read<RuntimeModeSettings>(value);
}

Result<std::optional<FreeModeSettings>> read_free_mode_settings(const nlohmann::json& value) {
  return json::read<std::optional<FreeModeSettings>>(value);
}

Result<std::optional<PkModeSettings>> read_pk_mode_settings(const nlohmann::json& value) {
  return json::read<std::optional<PkModeSettings>>(value);
}

Result<std::optional<MultiPkModeSettings>> read_multi_pk_mode_settings(const nlohmann::json& value) {
  return json::read<std::optional<MultiPkModeSettings>>(value);
}

}  // namespace zelto::engine
