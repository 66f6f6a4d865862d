/*
 * Converts JSON into typed gift assignment and revive payloads and turns a revive target into a
 * whole score. Each reader only names the type for json::read to produce; a failure travels back
 * in the Result, and the caller words the message.
 */
#include "runtime_engine/model/assignment_payloads.hpp"

#include <cmath>

#include "core/json/loose_numbers.hpp"
#include "record_tables.hpp"

namespace zelto::engine {

Result<AssignRuntimeGiftPayload> read_assign_runtime_gift_payload(const nlohmann::json& value) {
  return json::read<AssignRuntimeGiftPayload>(value);
}

Result<AssignStickerGiftPayload> read_assign_sticker_gift_payload(const nlohmann::json& value) {
  return json::read<AssignStickerGiftPayload>(value);
}

Result<StickerGiftAssignRef> read_sticker_gift_assign_ref(const nlohmann::json& value) {
  return json::read<StickerGiftAssignRef>(value);
}

Result<std::optional<StickerGiftAssignRef>> read_optional_sticker_gift_assign_ref(
    const nlohmann::json& value) {
  return json::read<std::optional<StickerGiftAssignRef>>(value);
}

Result<std::optional<std::vector<StickerGiftAssignRef>>> read_sticker_gift_assign_refs(
    const nlohmann::json& value) {
  return json::read<std::optional<std::vector<StickerGiftAssignRef>>>(value);
}

Result<PkRevivePreparePayload> read_pk_revive_prepare_payload(const nlohmann::json& value) {
  return json::read<PkRevivePreparePayload>(value);
}

Result<std::vector<RuntimePkReviveDelayRule>> read_pk_revive_delay_rules(const nlohmann::json& value) {
  return json::read<std::vector<RuntimePkReviveDelayRule>>(value);
}

// The lower bound is applied before rounding down: 0.4 is above zero, which is all
// run_runtime_prepare_revive_job asks for, yet on its own it would floor to 0. Here it becomes 1,
// while 2.9 becomes 2.
std::int64_t pk_revive_target_score(double targetScore) {
  // A NaN (not expressible in JSON) counts as below 1, like max() ignoring it.
  const double at_least_one = std::isnan(targetScore) ? 1.0 : std::fmax(targetScore, 1.0);
  return loose::floor_i64(at_least_one);
}

}  // namespace zelto::engine
