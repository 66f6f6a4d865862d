/*
 * Reads JSON session payloads into typed values by passing each one to json::read and returning
 * its Result unchanged.
 */
#include "runtime_engine/model/session_payloads.hpp"
#include "record_tables.hpp"

namespace zelto::engine {

Result<RuntimeConfigurePayload> read_runtime_configure_payload(const nlohmann::json& value) {
  return json::read<RuntimeConfigurePayload>(value);
}

Result<RuntimeRefreshPresetContextPayload> read_refresh_preset_context_payload(
    const nlohmann::json& value) {
  // Null stands for a payload with nothing filled in, so it succeeds with a default-constructed
  // value and never reaches json::read.
  if (value.is_null()) return RuntimeRefreshPresetContextPayload{};
  return json::read<RuntimeRefreshPresetContextPayload>(value);
}

Result<std::optional<RuntimePresetSnapshot>> read_runtime_preset_snapshot(
    const nlohmann::json& value) {
  return json::read<std::optional<RuntimePresetSnapshot>>(value);
}

Result<std::vector<RuntimeAnchorConfig>> read_runtime_anchor_config(const nlohmann::json& value) {
  return json::read<std::vector<RuntimeAnchorConfig>>(value);
}

}  // namespace zelto::engine
