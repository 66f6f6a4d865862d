/*
 * Keeps the running sums of a sticker round per user, per gift and per anchor, along with a capped
 * list of gift details whose newest entry is at the front. A gift is booked by
 * add_sticker_gift_totals, which updates the overall sums and passes the anchor's share to
 * adjust_sticker_binding_count; that function also takes a share back when given a negative delta.
 * Combos run through the detail list: upsert_sticker_gift_detail merges messages into a pending
 * entry, and finalize_pending_gift_details settles it. The remaining functions mark stored records
 * as finished and turn a working detail into a GIFT_RECEIVED event.
 */
#include "runtime_engine/modes/sticker.hpp"

#include "core/json/loose_numbers.hpp"

namespace zelto::engine {

using loose::sat_add;
using loose::sat_mul;

// Round, user and gift sums grow for every gift, bound or not; the anchor's sums grow only for a
// bound one. Three pieces worth 30 in total add 30 to total_diamonds, and 3 and 30 to the user and
// gift tallies.
void add_sticker_gift_totals(StickerTallies& tallies, const StickerGiftDetail& detail,
                             const std::optional<std::string>& senderId, std::int64_t now) {
  const RuntimeGiftDetail& gift = detail.detail;
  tallies.total_diamonds = sat_add(tallies.total_diamonds, gift.totalPrice);

  auto& user = tallies.users.try_emplace_with(gift.userId, [] { return StickerUserTally{}; }).first->value;
  user.score = sat_add(user.score, gift.totalPrice);
  user.gift_count = sat_add(user.gift_count, gift.quantity);
  user.user_name = gift.userName;
  // The name follows the latest gift, but a missing or empty avatar must not wipe out one that is
  // already known.
  if (gift.userAvatar && !gift.userAvatar->empty()) user.user_avatar = gift.userAvatar;
  if (senderId) {
    // An id of nothing but blanks counts as absent, so the previous one stays.
    const std::string_view trimmed = loose::trim(*senderId);
    if (!trimmed.empty()) user.sender_tiktok_id = std::string(trimmed);
  }

  auto& tally = tallies.gifts.try_emplace_with(gift.giftId, [] { return StickerGiftTally{}; }).first->value;
  tally.quantity = sat_add(tally.quantity, gift.quantity);
  tally.score = sat_add(tally.score, gift.totalPrice);
  tally.last_at = now;

  // Gameplay gifts are counted under their gameplayGiftId, a separate map from the giftId tally
  // above. The exclusive branch does not look at bindType, so last_gift is set even for an unbound
  // gift.
  if (detail.sourceType == "gameplay" && detail.gameplayGiftId) {
    auto& quantity =
        tallies.gameplay_gift_quantities.try_emplace_with(*detail.gameplayGiftId, [] { return std::int64_t{0}; })
            .first->value;
    quantity = sat_add(quantity, gift.quantity);
  } else if (detail.sourceType == "anchor_exclusive" && detail.anchorId) {
    auto& anchor =
        tallies.anchors.try_emplace_with(*detail.anchorId, [] { return StickerAnchorTally{}; }).first->value;
    anchor.last_gift = StickerLastGift{gift.giftId, gift.giftName, gift.giftIcon};
  }

  // The share carries the gift's full quantity and price; a delta of 1 books it once. The callee
  // itself ignores a share without an anchor or with bindType "none".
  adjust_sticker_binding_count(tallies,
                               StickerBoundGift{gift.userId, gift.giftId, gift.giftName, gift.giftIcon,
                                                detail.bindType, detail.sourceType, gift.quantity, gift.totalPrice,
                                                detail.anchorId, detail.anchorName},
                               1);

  // The time is set here and not in adjust_sticker_binding_count, so taking a share back leaves it
  // unchanged.
  if (detail.anchorId && detail.bindType != "none") {
    tallies.anchors.try_emplace_with(*detail.anchorId, [] { return StickerAnchorTally{}; }).first->value.last_gift_at =
        now;
  }
}

// Adds a share delta times to the anchor and to the user's part for that anchor. With delta -1, a
// share of 5 pieces worth 50 gives q = -5 and s = -50, which undoes one earlier booking. The
// round, user and gift totals are not touched, so a reversal changes only who the gift counts for.
void adjust_sticker_binding_count(StickerTallies& tallies, const StickerBoundGift& share, std::int64_t delta) {
  if (!share.anchorId || share.bindType == "none") return;
  const std::int64_t q = sat_mul(delta, share.quantity);
  const std::int64_t s = sat_mul(delta, share.total);
  auto& anchor = tallies.anchors.try_emplace_with(*share.anchorId, [] { return StickerAnchorTally{}; }).first->value;
  anchor.gift_score = sat_add(anchor.gift_score, s);
  anchor.gift_count = sat_add(anchor.gift_count, q);
  // Supporters are counted in shares, not pieces: a user with two booked shares remains a
  // supporter after one is taken back, and goes when the count falls below 1.
  auto supporter = anchor.supporters.try_emplace_with(share.userId, [] { return std::int64_t{0}; }).first;
  supporter->value = sat_add(supporter->value, delta);
  if (supporter->value < 1) anchor.supporters.erase(supporter);

  // Exclusive gifts need only two sums per anchor; other gifts are kept one entry per gift id.
  if (share.sourceType == "anchor_exclusive") {
    anchor.exclusive_quantity = sat_add(anchor.exclusive_quantity, q);
    anchor.exclusive_score = sat_add(anchor.exclusive_score, s);
  } else {
    auto other = anchor.other_gifts
                     .try_emplace_with(share.giftId,
                                       [&] {
                                         return RuntimeGiftTally{share.giftId, share.giftName, share.giftIcon, 0, 0};
                                       })
                     .first;
    other->value.giftName = share.giftName;
    if (share.giftIcon) other->value.giftIcon = share.giftIcon;
    other->value.quantity = sat_add(other->value.quantity, q);
    other->value.score = sat_add(other->value.score, s);
    // Both sums must be used up before the entry goes: a gift priced 0 still has a quantity worth
    // keeping. The iterator is dead after the erase, so this has to be the last use of it.
    if (other->value.quantity < 1 && other->value.score < 1) anchor.other_gifts.erase(other);
  }

  auto& user = tallies.users.try_emplace_with(share.userId, [] { return StickerUserTally{}; }).first->value;
  auto part = user.anchors.try_emplace_with(*share.anchorId, [] { return StickerUserAnchorTally{}; }).first;
  if (share.anchorName) part->value.anchor_name = share.anchorName;
  part->value.score = sat_add(part->value.score, s);
  part->value.quantity = sat_add(part->value.quantity, q);
  // Same rule as for other_gifts. Only the user's part for this anchor is removed; the user's own
  // tally stays, even with no parts left.
  if (part->value.score < 1 && part->value.quantity < 1) user.anchors.erase(part);
}

// The incoming quantity and price are increments: a pending combo entry with 3 pieces that
// receives 2 more ends up with 5 and moves to the front. Without a matching pending entry a new
// one is made.
void upsert_sticker_gift_detail(std::vector<StickerGiftDetail>& list, const StickerGiftDetail& incoming,
                                const std::optional<StickerComboAggregate>& aggregate) {
  const RuntimeGiftDetail& in = incoming.detail;
  if (in.comboKey) {
    for (auto it = list.begin(); it != list.end(); ++it) {
      RuntimeGiftDetail& d = it->detail;
      // Only an entry still pending may absorb more. Once a combo is finalized, a later message
      // with the same key starts its own entry.
      if (!d.comboKey || *d.comboKey != *in.comboKey || d.pending != true) continue;
      // The entry is moved out before the erase, which invalidates both it and d. Reinserting it
      // leaves the length as it was, so this path returns without the limit check.
      StickerGiftDetail merged = std::move(*it);
      list.erase(it);
      RuntimeGiftDetail& m = merged.detail;
      m.quantity = sat_add(m.quantity, in.quantity);
      m.totalPrice = sat_add(m.totalPrice, in.totalPrice);
      m.displayQuantity = m.quantity;
      m.repeatCount = std::max(m.repeatCount, in.repeatCount);
      m.repeatEnd = in.repeatEnd;
      m.sendType = in.sendType;
      m.pending = in.pending;
      m.finalizationReason = in.finalizationReason;
      m.messageTimestamp = in.messageTimestamp;
      // Optional details are replaced only when the new message carries them; the anchor and
      // binding below always follow the new message, even when it has no anchor.
      if (in.giftIcon) m.giftIcon = in.giftIcon;
      if (in.userAvatar) m.userAvatar = in.userAvatar;
      if (in.level) m.level = in.level;
      if (in.senderTiktokId) m.senderTiktokId = in.senderTiktokId;
      merged.anchorId = incoming.anchorId;
      merged.anchorName = incoming.anchorName;
      merged.bindType = incoming.bindType;
      merged.sourceType = incoming.sourceType;
      list.insert(list.begin(), std::move(merged));
      return;
    }
  }
  // No pending entry exists although the combo has already counted more than this message, as can
  // happen once the limit has cut the entry off. With 10 pieces in the aggregate and 2 incoming,
  // the new entry shows 10, not 2.
  if (aggregate && aggregate->quantity > in.quantity) {
    StickerGiftDetail copy = incoming;
    if (aggregate->messageId) copy.detail.messageId = *aggregate->messageId;
    copy.detail.quantity = aggregate->quantity;
    copy.detail.displayQuantity = aggregate->quantity;
    copy.detail.totalPrice = aggregate->total;
    list.insert(list.begin(), std::move(copy));
  } else if (in.quantity > 0) {
    list.insert(list.begin(), incoming);
  } else {
    return;
  }
  // New entries go in at the front, so shrinking the list drops the ones at the back.
  if (list.size() > kStickerGiftDetailLimit) list.resize(kStickerGiftDetailLimit);
}

// Marks each record indexed under the combo key as finished and forgets the key, so a second close
// of the same combo does nothing.
void close_sticker_gift_records(StickerGiftRecords& records, const std::optional<std::string>& comboKey,
                                const std::string& closingMessageId) {
  if (!comboKey || records.index.empty()) return;
  auto entry = records.index.find_entry(*comboKey);
  if (entry == records.index.end()) return;
  // The positions are taken out first because erasing the index entry destroys the list stored in
  // it.
  const std::vector<std::size_t> positions = std::move(entry->value);
  records.index.erase(entry);
  for (std::size_t position : positions) {
    // A position beyond the end of the records is skipped instead of read.
    if (position >= records.records.size()) continue;
    StickerGiftRecord& record = records.records[position];
    record.finished = true;
    // A record closed by its own message keeps no separate finishing id.
    if (!closingMessageId.empty() && closingMessageId != record.messageId) record.finishingMessageId = closingMessageId;
  }
}

// The quantity and total come from the caller, not from the detail, so the event can report a
// whole combo while the other fields describe one message.
RuntimeEvent build_sticker_gift_received_event(std::int64_t roundNumber, const StickerWorkingDetail& w,
                                               std::string_view reason, std::int64_t quantity, std::int64_t total) {
  RuntimeEvent event = make_runtime_event("GIFT_RECEIVED");
  insert_optional_event_text(event, "anchorId", w.anchorId);
  insert_optional_event_text(event, "anchorName", w.anchorName);
  event["userId"] = w.userId;
  event["userName"] = w.userName;
  insert_optional_event_text(event, "userAvatar", w.userAvatar);
  if (w.level) event["userLevel"] = *w.level;
  insert_optional_event_text(event, "senderTiktokId", w.senderTiktokId);
  event["giftId"] = w.giftId;
  event["giftName"] = w.giftName;
  insert_optional_event_text(event, "giftIcon", w.giftIcon);
  event["messageId"] = w.messageId;
  event["messageTimestamp"] = w.messageTimestamp;
  event["giftQuantity"] = quantity;
  event["quantity"] = quantity;
  event["unitPrice"] = w.unitPrice;
  event["diamondCost"] = w.unitPrice;
  event["totalCost"] = total;
  // A gift bound to nobody still reports its full totalCost but moves no score.
  event["scoreDelta"] = (w.bindType && *w.bindType == "none") ? 0 : total;
  event["repeatEnd"] = true;
  event["repeatCount"] = w.repeatCount;
  event["isCombo"] = w.isCombo;
  if (w.sendType) event["sendType"] = *w.sendType;
  insert_optional_event_text(event, "groupId", w.groupId);
  // Messages of one combo share this key: room "7", user "42", gift "5" and group "9" give
  // "7:42:5:9". Any other gift is identified by its message id.
  if (w.isCombo && w.groupId) {
    event["giftDetailKey"] = w.tiktokRoomId + ":" + w.userId + ":" + w.giftId + ":" + *w.groupId;
  } else {
    event["giftDetailKey"] = w.messageId;
  }
  event["finalizationReason"] = reason;
  insert_optional_event_text(event, "logId", w.logId);
  insert_optional_event_text(event, "msgId", w.msgId);
  event["sentAt"] = w.messageTimestamp;
  insert_optional_event_text_pair(event, "tiktokRoomId", w.tiktokRoomId);
  const std::string source = w.sourceType.value_or("");
  event["giftCategory"] = source == "anchor_exclusive" ? "TARGET_GIFT" : source == "gameplay" ? "GAMEPLAY_GIFT"
                                                                                             : "NORMAL_GIFT";
  event["bindType"] = (!w.bindType || *w.bindType == "none") ? "NONE" : "AUTO";
  event["roundNumber"] = roundNumber;
  return event;
}

// Settles the pending entries of a combo with its final figures. These replace the sums gathered
// so far and are not added to them; clearing pending also stops further merging, so a repeated
// call finds nothing to change.
void finalize_pending_gift_details(std::vector<StickerGiftDetail>& list, std::string_view key,
                                   std::string_view reason, std::int64_t quantity, std::int64_t total) {
  for (auto& entry : list) {
    RuntimeGiftDetail& d = entry.detail;
    if (!d.comboKey || *d.comboKey != key || d.pending != true) continue;
    d.pending = false;
    d.finalizationReason = std::string(reason);
    d.quantity = quantity;
    d.displayQuantity = quantity;
    d.totalPrice = total;
  }
}

}  // namespace zelto::engine
