/*
 * Compares the JSON events built from tracked gifts with their expected fields. A finished gift
 * becomes GIFT_RECEIVED with its totals, and the increment of a single message becomes
 * GIFT_SCORE_DELTA. Both take the anchor and gift category from a GiftEventBinding, while the
 * round fields appear in GIFT_RECEIVED. The last tests cover the target event and adding an anchor
 * id to an event that is already built.
 */
#include "runtime_engine/events.hpp"

#include <gtest/gtest.h>

#include "engine/scenario_harness.hpp"
#include "test_clock.hpp"

namespace zelto::engine {
namespace {

using Json = nlohmann::json;

// Goes through the same reading and normalizing as intake, with kT0 as the current time, so events
// are built from trimmed texts and parsed amounts.
TrackedGift tracked(Json fields) {
  auto gift = testing::read_live_gift_event(fields);
  EXPECT_TRUE(gift.ok());
  return make_tracked_gift(gift.ok() ? *gift : LiveGiftEvent{}, kT0);
}

// The room is padded with spaces and must come out as "r1". Send type 0 marks it as a closing
// message, and repeat count 6 is the running count of the combo.
const Json kComboMessage = {{"roomId", " r1 "}, {"userId", "u1"}, {"nickname", "Anna"}, {"uniqueId", "anna"},
                            {"avatar", "a.png"}, {"level", 12}, {"giftId", "5655"}, {"giftName", "Rose"},
                            {"msgId", "m4"}, {"logId", "l4"}, {"isCombo", true}, {"groupId", "g1"},
                            {"repeatCount", 6}, {"sendType", 0}, {"unitPrice", 10}, {"timestamp", kT0}};

// The bind type is padded and must come out trimmed. The round id and score override are left
// unset for tests to add.
GiftEventBinding anchor_binding() {
  GiftEventBinding binding;
  binding.anchorId = "a1";
  binding.anchorName = "Host";
  binding.anchorAvatar = "h.png";
  binding.giftCategory = "NORMAL_GIFT";
  binding.bindType = " AUTO ";
  binding.roundNumber = 2;
  return binding;
}

TEST(RuntimeEvents, GiftReceivedCarriesTheComboTotalsUnderTheTrackingKey) {
  // Count 6 and score 60 are the combo totals; they become the quantity and total cost. The key is
  // passed in with its room and is written to giftDetailKey as it is.
  FinishedGift finished{tracked(kComboMessage), std::string("r1:u1:5655:g1"), 6, 60, FinalizationReason::send_type};
  auto binding = anchor_binding();
  binding.scoreOverride = 60;
  binding.roundId = "round-2";
  const Json expected = Json::parse(R"({
    "anchorAvatar": "h.png", "anchorId": "a1", "anchorName": "Host", "bindType": "AUTO",
    "diamondCost": 10, "eventType": "GIFT_RECEIVED", "finalizationReason": "send_type",
    "giftCategory": "NORMAL_GIFT", "giftDetailKey": "r1:u1:5655:g1", "giftId": "5655",
    "giftName": "Rose", "giftQuantity": 6, "groupId": "g1", "isCombo": true, "logId": "l4",
    "messageId": "m4", "messageTimestamp": 1700000000000, "msgId": "m4", "quantity": 6,
    "repeatCount": 6, "repeatEnd": true, "roundId": "round-2", "roundNumber": 2, "scoreDelta": 60,
    "sendType": 0, "senderTiktokId": "anna", "sentAt": 1700000000000, "tiktokRoomId": "r1",
    "totalCost": 60, "unitPrice": 10, "userId": "u1", "userLevel": 12, "userName": "Anna"})");
  const Json event = build_gift_received_event(finished, binding);
  // Comparing the dumped text is stricter than comparing the values: JSON equality accepts 60 for
  // 60.0, but their texts differ. It also fails on any field too many or too few.
  EXPECT_EQ(event.dump(1), expected.dump(1));
  // Keys print in byte order: the anchor avatar first, "eventType" after "diamondCost".
  EXPECT_EQ(event.dump().rfind(R"({"anchorAvatar")", 0), 0u);
}

TEST(RuntimeEvents, GiftScoreDeltaUsesTheThreePartKeyAndTheMessageIncrement) {
  const Json expected = Json::parse(R"({
    "anchorAvatar": "h.png", "anchorId": "a1", "anchorName": "Host", "bindType": "AUTO",
    "diamondCost": 10, "eventType": "GIFT_SCORE_DELTA", "giftCategory": "NORMAL_GIFT",
    "giftDetailKey": "u1:5655:g1", "giftId": "5655", "giftName": "Rose", "giftQuantity": 1,
    "groupId": "g1", "isCombo": true, "logId": "l4", "messageId": "m4",
    "messageTimestamp": 1700000000000, "msgId": "m4", "quantity": 1, "repeatCount": 6,
    "repeatEnd": false, "scoreDelta": 10, "sendType": 0, "sentAt": 1700000000000,
    "tiktokRoomId": "r1", "totalCost": 10, "unitPrice": 10, "userAvatar": "a.png",
    "userId": "u1", "userName": "Anna"})");
  // The arguments after the gift are score 10 and count 1. The count becomes the quantity, while
  // repeatCount stays at the message's own 6. The key has no room part, and repeatEnd is false
  // despite send type 0. The binding's round number is not written, and the avatar appears here
  // but not in GIFT_RECEIVED.
  EXPECT_EQ(build_gift_score_delta_event(tracked(kComboMessage), 10, 1, anchor_binding()).dump(1), expected.dump(1));
}

TEST(RuntimeEvents, ScoreDeltaOfGiftReceivedFollowsTheOverrideAndNeverGoesBelowZero) {
  FinishedGift finished{tracked({{"msgId", "s1"}, {"userId", "u"}}), std::nullopt, 3, 30, FinalizationReason::non_combo};
  GiftEventBinding binding;
  auto event = build_gift_received_event(finished, binding);
  EXPECT_EQ(event["scoreDelta"], 30);
  // Without a combo key, the message id serves as the detail key.
  EXPECT_EQ(event["giftDetailKey"], "s1");
  // An override of 0 is a given value and replaces the score of 30. It changes the score alone, so
  // the total cost stays at 30.
  binding.scoreOverride = 0;
  event = build_gift_received_event(finished, binding);
  EXPECT_EQ(event["scoreDelta"], 0);
  EXPECT_EQ(event["totalCost"], 30);
  binding.scoreOverride = -8;
  // A negative override is raised to 0, so a gift cannot take points away through this event.
  EXPECT_EQ(build_gift_received_event(finished, binding)["scoreDelta"], 0);
}

TEST(RuntimeEvents, OptionalTextsFollowTheirInsertionRules) {
  FinishedGift finished{tracked({{"msgId", ""}, {"userId", "u"}}), std::nullopt, 1, 0, FinalizationReason::non_combo};
  GiftEventBinding binding;
  // A bind type of spaces is empty once trimmed and is left out, just like an anchor id that was
  // not set.
  binding.bindType = "   ";
  const auto event = build_gift_received_event(finished, binding);
  EXPECT_FALSE(event.contains("groupId"));
  EXPECT_FALSE(event.contains("bindType"));
  EXPECT_FALSE(event.contains("anchorId"));
  EXPECT_FALSE(event.contains("tiktokRoomId"));
  ASSERT_TRUE(event.contains("msgId"));  // present but empty is still written
  EXPECT_EQ(event["msgId"], "");
  EXPECT_FALSE(event.contains("userAvatar"));
}

TEST(RuntimeEvents, TargetReachedNamesTheAnchor) {
  // The name appears in the finished English message and again in messageParams beside the message
  // key, so both must be built from the same anchor name.
  EXPECT_EQ(build_target_reached_event("a1", "Anna"), Json::parse(R"({
    "anchorId": "a1", "eventType": "TARGET_REACHED", "message": "Anna reached the target",
    "messageKey": "runtime.events.targetReached", "messageParams": {"name": "Anna"}})"));
}

TEST(RuntimeEvents, AnchorIdIsInsertedOnlyIntoObjectsAndOnlyWhenGiven) {
  EXPECT_EQ(insert_event_anchor_id(make_runtime_event("ROUND_START"), std::string("a1")),
            Json::parse(R"({"eventType": "ROUND_START", "anchorId": "a1"})"));
  EXPECT_EQ(insert_event_anchor_id(make_runtime_event("ROUND_START"), std::nullopt),
            Json::parse(R"({"eventType": "ROUND_START"})"));
  // An anchor id already in the event is replaced, not kept.
  EXPECT_EQ(insert_event_anchor_id(Json::parse(R"({"anchorId": "old"})"), std::string("new"))["anchorId"], "new");
  // Inserting a key into an array would throw in nlohmann::json, so a value that is not an object
  // comes back unchanged.
  EXPECT_EQ(insert_event_anchor_id(Json::array(), std::string("a1")), Json::array());
}

}  // namespace
}  // namespace zelto::engine
