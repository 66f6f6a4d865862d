/*
 * Builds the JSON objects for runtime events from tracked gifts, finished gifts and the binding
 * the caller supplies. Each builder starts from an object holding eventType and adds its own
 * fields; the two gift builders share helpers for the anchor, message and binding fields. Optional
 * values that are absent are left out rather than written as null. The functions keep no state, so
 * an event depends on the arguments alone.
 */
#include "runtime_engine/events.hpp"

#include "core/json/loose_numbers.hpp"

namespace zelto::engine {
namespace {

void put_binding_anchor(RuntimeEvent& event, const GiftEventBinding& binding) {
  insert_optional_event_text(event, "anchorId", binding.anchorId);
  insert_optional_event_text(event, "anchorName", binding.anchorName);
  insert_optional_event_text(event, "anchorAvatar", binding.anchorAvatar);
}

void put_binding_kind(RuntimeEvent& event, const GiftEventBinding& binding) {
  insert_optional_event_text(event, "giftCategory", binding.giftCategory);
  // bindType is trimmed and left out when blank, whereas giftCategory is written as given, even if
  // empty.
  if (binding.bindType) insert_optional_event_text_pair(event, "bindType", loose::trim(*binding.bindType));
}

// The keys both gift events share after "giftIcon".
void put_message_tail(RuntimeEvent& event, const TrackedGift& gift) {
  // The group and room ids are plain strings, so empty means absent here. sendType is tested for
  // presence, so a 0 is written.
  if (!gift.groupId.empty()) event["groupId"] = gift.groupId;
  if (gift.sendType) event["sendType"] = *gift.sendType;
  insert_optional_event_text(event, "logId", gift.logId);
  insert_optional_event_text(event, "msgId", gift.msgId);
  event["sentAt"] = gift.messageTimestamp;
  insert_optional_event_text_pair(event, "tiktokRoomId", gift.roomId);
  insert_optional_event_text(event, "toMemberId", gift.toMemberId);
  insert_optional_event_text(event, "toMemberNickname", gift.toMemberNickname);
}

}  // namespace

RuntimeEvent make_runtime_event(std::string_view eventType) {
  RuntimeEvent event = RuntimeEvent::object();
  event["eventType"] = eventType;
  return event;
}

// Presence alone decides: a text that is present but empty is still written. Use the pair variant
// where empty should mean absent.
void insert_optional_event_text(RuntimeEvent& event, std::string_view key, const std::optional<std::string>& text) {
  if (text) event[key] = *text;
}

void insert_optional_event_text_pair(RuntimeEvent& event, std::string_view key, std::string_view text) {
  if (!text.empty()) event[key] = text;
}

// Replaces an anchorId that is already there. An event that is not an object, or a missing id,
// comes back unchanged.
RuntimeEvent insert_event_anchor_id(RuntimeEvent event, const std::optional<std::string>& anchorId) {
  if (event.is_object() && anchorId) event["anchorId"] = *anchorId;
  return event;
}

// Reports a whole finished gift. Quantities and cost come from the totals of the streak, the other
// gift fields from its last stored message, so giftQuantity can be 2 beside a repeatCount of 7
// when five repeats were booked before a reset.
RuntimeEvent build_gift_received_event(const FinishedGift& finished, const GiftEventBinding& binding) {
  const TrackedGift& gift = finished.gift;
  RuntimeEvent event = make_runtime_event("GIFT_RECEIVED");
  put_binding_anchor(event, binding);
  event["userId"] = gift.userId;
  event["userName"] = gift.userName;
  insert_optional_event_text(event, "senderTiktokId", gift.senderTiktokId);
  if (gift.level) event["userLevel"] = *gift.level;
  event["giftId"] = gift.giftId;
  event["giftName"] = gift.giftName;
  insert_optional_event_text(event, "giftIcon", gift.giftIcon);
  event["messageId"] = gift.messageId;
  event["messageTimestamp"] = gift.messageTimestamp;
  event["giftQuantity"] = finished.count;
  event["quantity"] = finished.count;
  event["unitPrice"] = gift.unitPrice;
  event["diamondCost"] = gift.unitPrice;
  event["totalCost"] = finished.score;
  // The override changes scoreDelta but not totalCost: a score of 20 with an override of 0 gives
  // totalCost 20 and scoreDelta 0. Negative values become 0.
  const std::int64_t delta = binding.scoreOverride.value_or(finished.score);
  event["scoreDelta"] = delta < 1 ? 0 : delta;
  // Fixed to true, because a gift closed by a timeout or a flush may never have had a message with
  // the flag set.
  event["repeatEnd"] = true;
  event["repeatCount"] = gift.repeatCount;
  event["isCombo"] = gift.isCombo;
  // A combo's key from book_gift begins with the room, unlike the key in the score delta event, so
  // the two match only after normalize_combo_key.
  event["giftDetailKey"] = finished.key ? *finished.key : gift.messageId;
  event["finalizationReason"] = finalization_reason_text(finished.reason);
  put_message_tail(event, gift);
  put_binding_kind(event, binding);
  if (binding.roundNumber) event["roundNumber"] = *binding.roundNumber;
  insert_optional_event_text(event, "roundId", binding.roundId);
  return event;
}

// Reports one booking step. score and count are the caller's amounts and are written without
// clamping; repeatEnd is the message's own flag.
RuntimeEvent build_gift_score_delta_event(const TrackedGift& gift, std::int64_t score, std::int64_t count,
                                          const GiftEventBinding& binding) {
  RuntimeEvent event = make_runtime_event("GIFT_SCORE_DELTA");
  put_binding_anchor(event, binding);
  event["userId"] = gift.userId;
  event["userName"] = gift.userName;
  insert_optional_event_text(event, "userAvatar", gift.userAvatar);
  event["giftId"] = gift.giftId;
  event["giftName"] = gift.giftName;
  insert_optional_event_text(event, "giftIcon", gift.giftIcon);
  event["messageId"] = gift.messageId;
  event["messageTimestamp"] = gift.messageTimestamp;
  event["giftQuantity"] = count;
  event["quantity"] = count;
  event["unitPrice"] = gift.unitPrice;
  event["diamondCost"] = gift.unitPrice;
  event["totalCost"] = score;
  event["scoreDelta"] = score;
  event["repeatEnd"] = gift.repeatEnd;
  event["repeatCount"] = gift.repeatCount;
  event["isCombo"] = gift.isCombo;
  // Has the form of make_combo_key, user:gift:group, so the steps of one streak share a key.
  // Without a group the message id has to serve, and each message stands alone.
  if (gift.isCombo && !gift.groupId.empty()) {
    event["giftDetailKey"] = gift.userId + ":" + gift.giftId + ":" + gift.groupId;
  } else {
    event["giftDetailKey"] = gift.messageId;
  }
  put_message_tail(event, gift);
  put_binding_kind(event, binding);
  return event;
}

// The message is given both as finished English text and as a key with the name as its parameter,
// so a change of wording must keep the two in step.
RuntimeEvent build_target_reached_event(std::string_view anchorId, std::string_view anchorName) {
  RuntimeEvent event = make_runtime_event("TARGET_REACHED");
  event["anchorId"] = anchorId;
  std::string message(anchorName);
  message += " reached the target";
  event["message"] = std::move(message);
  event["messageKey"] = "runtime.events.targetReached";
  RuntimeEvent params = RuntimeEvent::object();
  params["name"] = anchorName;
  event["messageParams"] = std::move(params);
  return event;
}

}  // namespace zelto::engine
