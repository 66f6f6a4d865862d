#pragma once
// The host's manual corrections: gift assignment, sticker gift assignment and
// the PK revive preparation payloads.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "runtime_engine/model/pk_records.hpp"

namespace zelto::engine {

/// The argument of runtime_assign_gift (7 fields).
struct AssignRuntimeGiftPayload {
  std::string giftDetailId;
  std::optional<std::vector<std::string>> giftDetailIds;
  std::optional<nlohmann::json> roundRecord;  // read later as a round record
  std::string anchorId;
  std::string scope;  // "single", "user_follow", "user_all_current_session"
  nlohmann::json roundNumber;  // any JSON value, null when missing
  std::optional<std::string> roundRecordId;
  bool operator==(const AssignRuntimeGiftPayload&) const = default;
};

/// Identifies a received sticker gift; every field optional.
struct StickerGiftAssignRef {
  std::optional<std::string> recordId;
  std::optional<std::string> messageId;
  std::optional<std::string> msgId;
  std::optional<std::string> logId;
  std::optional<std::string> userId;
  std::optional<std::string> giftId;
  std::optional<std::string> groupId;
  std::optional<bool> isCombo;
  bool operator==(const StickerGiftAssignRef&) const = default;
};

/// The argument of runtime_assign_sticker_gift (5 fields).
struct AssignStickerGiftPayload {
  std::string giftDetailId;
  std::string anchorId;
  std::string scope;  // as AssignRuntimeGiftPayload, or "unbind"
  std::optional<StickerGiftAssignRef> gift;
  std::optional<std::vector<StickerGiftAssignRef>> scopeGifts;
  bool operator==(const AssignStickerGiftPayload&) const = default;
};

/// The argument of runtime_prepare_revive (7 fields).
struct PkRevivePreparePayload {
  std::optional<std::string> roundId;
  std::optional<std::int64_t> roundNumber;
  double targetScore = 0;
  std::optional<std::int64_t> countdownSeconds;
  std::optional<bool> continueWinStreak;
  std::vector<RuntimePkReviveDelayRule> delayRules;
  std::optional<bool> autoPauseOnTimeout;
  bool operator==(const PkRevivePreparePayload&) const = default;
};

/// Reads the assign-gift payload (object or array).
Result<AssignRuntimeGiftPayload> read_assign_runtime_gift_payload(const nlohmann::json& value);
/// Reads the sticker assign payload (object or array).
Result<AssignStickerGiftPayload> read_assign_sticker_gift_payload(const nlohmann::json& value);
/// Reads one sticker gift reference.
Result<StickerGiftAssignRef> read_sticker_gift_assign_ref(const nlohmann::json& value);
/// Reads an optional reference: null gives none.
Result<std::optional<StickerGiftAssignRef>> read_optional_sticker_gift_assign_ref(
    const nlohmann::json& value);
/// Reads a list of references: null gives none, else a JSON array.
Result<std::optional<std::vector<StickerGiftAssignRef>>> read_sticker_gift_assign_refs(
    const nlohmann::json& value);
/// Reads the prepare-revive payload (object or array).
Result<PkRevivePreparePayload> read_pk_revive_prepare_payload(const nlohmann::json& value);
/// Reads the delay rule list: a JSON array of rules.
Result<std::vector<RuntimePkReviveDelayRule>> read_pk_revive_delay_rules(const nlohmann::json& value);

/// The revive target from a payload's "targetScore": floor(max(score, 1)),
/// saturated to signed 64-bit, so never below 1.
std::int64_t pk_revive_target_score(double targetScore);

}  // namespace zelto::engine
