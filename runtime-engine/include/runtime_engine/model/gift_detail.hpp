#pragma once
// The runtime gift record and the per-user contribution record, with their
// list readers and writers.

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"
#include "runtime_engine/model/gift_text.hpp"
#include "runtime_engine/model/indirect_deque.hpp"

namespace zelto::engine {

/// One received gift as it counts in a game (30 fields, declaration order fixes
/// the array form). Optional fields are left out when absent on writing.
struct RuntimeGiftDetail {
  // Texts a viewer's, a gift's or an anchor's records repeat are shared
  // (`SharedText`); a gift's own texts are packed into one block by
  // `pack_texts`. Each costs a pointer in the record.
  OptionalSharedText assignedAnchorId;
  OptionalSharedText assignedAnchorName;
  OptionalOwnText giftDetailKey;
  OwnText messageId;
  std::int64_t messageTimestamp = 0;
  SharedText userId;
  OptionalSharedText senderTiktokId;
  SharedText userName;
  OptionalSharedText userAvatar;
  std::optional<std::int64_t> level;
  SharedText giftId;
  SharedText giftName;
  OptionalSharedText giftIcon;
  std::int64_t quantity = 0;
  std::int64_t unitPrice = 0;
  std::int64_t totalPrice = 0;
  std::int64_t displayQuantity = 0;
  bool isCombo = false;
  OptionalOwnText groupId;
  std::optional<std::int64_t> sendType;
  std::int64_t repeatCount = 0;
  bool repeatEnd = false;
  std::optional<bool> pending;
  OptionalSharedText finalizationReason;
  OptionalOwnText logId;
  OptionalOwnText msgId;
  OptionalSharedText tiktokRoomId;
  OptionalSharedText toMemberId;
  OptionalSharedText toMemberNickname;
  OptionalOwnText comboKey;

  /// Moves the record's own texts (message ids, keys) into one block.
  void pack_texts() {
    pack_own_texts({&giftDetailKey.rep_slot(), &messageId.rep_slot(), &groupId.rep_slot(), &logId.rep_slot(),
                    &msgId.rep_slot(), &comboKey.rep_slot()});
  }

  bool operator==(const RuntimeGiftDetail&) const = default;
};

/// One user's totals within a list (7 fields).
struct RuntimeUserContribution {
  std::int64_t rank = 0;
  std::string userId;
  std::optional<std::string> senderTiktokId;
  std::string userName;
  std::optional<std::string> userAvatar;
  std::int64_t score = 0;
  std::int64_t giftCount = 0;

  bool operator==(const RuntimeUserContribution&) const = default;
};

/// The `RuntimeGiftDetail` fields by declaration index; `ignore` for any other key.
enum class GiftDetailField : std::uint8_t {
  assignedAnchorId, assignedAnchorName, giftDetailKey, messageId, messageTimestamp, userId,
  senderTiktokId, userName, userAvatar, level, giftId, giftName, giftIcon, quantity, unitPrice,
  totalPrice, displayQuantity, isCombo, groupId, sendType, repeatCount, repeatEnd, pending,
  finalizationReason, logId, msgId, tiktokRoomId, toMemberId, toMemberNickname, comboKey, ignore
};

/// The `RuntimeUserContribution` fields by declaration index; `ignore` for any other key.
enum class RankEntryField : std::uint8_t {
  rank, userId, senderTiktokId, userName, userAvatar, score, giftCount, ignore
};

/// Maps a key (exact, case-sensitive, whole) to its gift-detail field.
GiftDetailField match_gift_detail_field(std::string_view key);
/// The same for a key held as bytes.
GiftDetailField match_gift_record_field(std::span<const std::uint8_t> key);
/// Maps a key to its contribution field.
RankEntryField match_rank_entry_field(std::string_view key);
/// The contribution matcher under its list reader's name; same table.
RankEntryField match_user_contribution_field(std::string_view key);

/// Reads one gift detail (object or 30-element array).
Result<RuntimeGiftDetail> read_runtime_gift_detail(const nlohmann::json& value);
/// Reads a list of gift details: a JSON array ("a sequence" otherwise, null
/// included); the first failing element fails the whole list.
Result<std::vector<RuntimeGiftDetail>> read_gift_detail_list(const nlohmann::json& value);
/// Reads a list of contributions by the same rules (7-element array form).
Result<std::vector<RuntimeUserContribution>> read_user_contribution(const nlohmann::json& value);

/// One object per gift detail, in list order; absent optional keys left out.
nlohmann::json write_gift_detail_list(const std::vector<RuntimeGiftDetail>& list);
/// A round's running gift list: new gifts mostly go to the front, and an
/// open combo moves to the front on every repeat without shifting the
/// thousands of records it passes.
using GiftDetailList = IndirectDeque<RuntimeGiftDetail>;
/// The same for a running list.
nlohmann::json write_gift_detail_list(const GiftDetailList& list);
/// One object per contribution, in list order; absent optional keys left out.
nlohmann::json write_user_contribution_list(const std::vector<RuntimeUserContribution>& list);

}  // namespace zelto::engine
