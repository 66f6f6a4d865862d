/*
 * Checks how a loosely typed live gift becomes a RuntimeGiftDetail with trimmed ids, fallback
 * names, bounded amounts and a message time. Input goes in as JSON text, because the rules depend
 * on whether a field is absent, null, blank or of another type. Further tests cover the keys that
 * identify a combo, the merge of a newer message into a stored detail, and the filling in of a
 * missing room.
 */
#include "runtime_engine/gift_intake.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "engine/scenario_harness.hpp"
#include "test_clock.hpp"

namespace zelto::engine {
namespace {

using Json = nlohmann::json;

LiveGiftEvent gift_of(const char* json) {
  auto gift = testing::read_live_gift_event(Json::parse(json));
  EXPECT_TRUE(gift.ok()) << (gift.ok() ? "" : gift.error());
  return gift.ok() ? *gift : LiveGiftEvent{};
}

// The time kT0 is also the fallback for messages without a usable timestamp. Strict changes how
// repeatEnd is read.
RuntimeGiftDetail detail_of(const char* json, bool strict = false) {
  return build_runtime_gift_detail(gift_of(json), kT0, strict);
}

TEST(GiftDetail, SenderIdsFallBackToAnonymousMessageIds) {
  EXPECT_EQ(detail_of(R"({"userId": " ", "messageId": "m1"})").userId, "anonymous-m1");
  // With neither a sender nor a message id, the bare prefix is left, so such gifts share one
  // sender id.
  EXPECT_EQ(detail_of(R"({})").userId, "anonymous-");
  EXPECT_EQ(detail_of(R"({"userId": "  u1 "})").userId, "u1");
  // The unique id comes before the anonymous form and fills both the user id and senderTiktokId.
  EXPECT_EQ(detail_of(R"({"uniqueId": " anna "})").userId, "anna");
  EXPECT_EQ(detail_of(R"({"uniqueId": " anna "})").senderTiktokId, "anna");
  EXPECT_EQ(detail_of(R"({"uniqueId": "  "})").senderTiktokId, std::nullopt);
}

TEST(GiftDetail, UserNameFallsBackThroughDisplayNameNicknameUniqueIdUserId) {
  const struct {
    const char* gift;
    const char* name;
  } rows[] = {
      {R"({"displayName": " D ", "nickname": "N", "uniqueId": "U", "userId": "I"})", "D"},
      {R"({"displayName": " ", "nickname": " N ", "uniqueId": "U", "userId": "I"})", "N"},
      {R"({"uniqueId": "U", "userId": "I"})", "U"},
      {R"({"userId": "I"})", "I"},
      {R"({"displayName": " ", "nickname": ""})", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(detail_of(row.gift).userName, row.name) << row.gift;
}

TEST(GiftDetail, MessageIdsGiftKeysAndDetailKeys) {
  EXPECT_EQ(detail_of(R"({"msgId": " ", "messageId": "m7"})").messageId, "m7");
  const auto bare = detail_of(R"({"msgId": " "})");
  EXPECT_EQ(bare.messageId, "");
  // A single gift takes its message id as detail key, so without an id the key is empty as well.
  EXPECT_EQ(bare.giftDetailKey, "");
  EXPECT_EQ(bare.msgId, " ");  // copied unchanged
  const auto unknown = detail_of(R"({"giftId": "  "})");
  EXPECT_EQ(unknown.giftId, "unknown-gift");
  EXPECT_EQ(unknown.giftName, "unknown-gift");
  EXPECT_EQ(detail_of(R"({"isCombo": true, "groupId": " g1 ", "userId": "u1", "giftId": "5655", "msgId": "m"})")
                .giftDetailKey,
            "u1:5655:g1");
  // Flagged as a combo but without a group, the gift has no combo key and falls back to its
  // message id.
  EXPECT_EQ(detail_of(R"({"isCombo": true, "userId": "u1", "giftId": "5655", "msgId": "m"})").giftDetailKey, "m");
}

TEST(GiftDetail, AmountsReadLooselyAndSaturate) {
  const struct {
    const char* gift;
    // A missing repeat count takes the quantity, so quantity 3 gives 3, but a repeat count of 0
    // that was sent becomes 1. Fractions are cut off, 2.9 to 2, and true does not read as a
    // number. In the last row 9e18 times 3 exceeds the range, so the total stops at the maximum.
    std::int64_t quantity, repeatCount, unitPrice, totalPrice;
  } rows[] = {
      {R"({"quantity": " 3 "})", 3, 3, 0, 0},
      {R"({"quantity": 2.9})", 2, 2, 0, 0},
      {R"({"quantity": 0})", 1, 1, 0, 0},
      {R"({"quantity": -4})", 1, 1, 0, 0},
      {R"({"quantity": "abc"})", 1, 1, 0, 0},
      {R"({"quantity": null})", 1, 1, 0, 0},
      {R"({"quantity": true})", 1, 1, 0, 0},
      {R"({"quantity": 2, "repeatCount": 0})", 2, 1, 0, 0},
      {R"({"unitPrice": "-5"})", 1, 1, 0, 0},
      {R"({"unitPrice": 10, "quantity": 3})", 3, 3, 10, 30},
      {R"({"unitPrice": "9e18", "quantity": 3})", 3, 3, 9'000'000'000'000'000'000, std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& row : rows) {
    const auto d = detail_of(row.gift);
    EXPECT_EQ(d.quantity, row.quantity) << row.gift;
    EXPECT_EQ(d.repeatCount, row.repeatCount) << row.gift;
    // The display quantity follows the repeat count, not the quantity: the row with quantity 2 and
    // repeat count 0 shows 1.
    EXPECT_EQ(d.displayQuantity, row.repeatCount) << row.gift;
    EXPECT_EQ(d.unitPrice, row.unitPrice) << row.gift;
    EXPECT_EQ(d.totalPrice, row.totalPrice) << row.gift;
  }
}

TEST(GiftDetail, FlagsFollowTheirRules) {
  // isCombo asks whether the value is set, not what it says, so the text "false" counts as true
  // while 0 and null do not.
  EXPECT_TRUE(detail_of(R"({"isCombo": "false"})").isCombo);
  EXPECT_FALSE(detail_of(R"({"isCombo": 0})").isCombo);
  EXPECT_FALSE(detail_of(R"({"isCombo": null})").isCombo);
  const struct {
    const char* value;
    // The lenient reading takes "1" and the number 2 as true. The strict one accepts just the
    // number 1 and the word true, whatever its case or surrounding spaces. An array is false in
    // both.
    bool lenient, strict;
  } rows[] = {{R"("TRUE")", true, true}, {R"("1")", true, false}, {"2", true, false}, {"1", true, true},
              {R"(" true ")", true, true}, {"0", false, false}, {"null", false, false}, {"[1]", false, false}};
  for (const auto& row : rows) {
    const std::string gift = std::string(R"({"repeatEnd": )") + row.value + "}";
    EXPECT_EQ(detail_of(gift.c_str()).repeatEnd, row.lenient) << row.value;
    EXPECT_EQ(detail_of(gift.c_str(), true).repeatEnd, row.strict) << row.value;
    // The shared flag reader follows the lenient column.
    EXPECT_EQ(read_value_as_flag(Json::parse(row.value)), row.lenient) << row.value;
  }
}

TEST(GiftDetail, SendTypeIsKeptOnlyWhenItReadsAsAFiniteNumber) {
  EXPECT_EQ(detail_of(R"({"sendType": "4"})").sendType, 4);
  EXPECT_EQ(detail_of(R"({"sendType": 1.7})").sendType, 1);
  // Unreadable text leaves the send type absent instead of 0, which would read as a closing
  // message in combo intake. A tracked gift does turn the same text into 0.
  EXPECT_EQ(detail_of(R"({"sendType": "x"})").sendType, std::nullopt);
  EXPECT_EQ(detail_of(R"({"sendType": null})").sendType, std::nullopt);
  EXPECT_EQ(detail_of(R"({"sendType": "inf"})").sendType, std::nullopt);
}

TEST(GiftDetail, MessageTimeTakesTheFirstNonNullCandidate) {
  const struct {
    const char* gift;
    // The first candidate that is not null decides, even when it is unusable: "0", "junk" or true
    // lead to the current time, not to timestamp2. A negative number is the exception and becomes
    // 0.
    std::int64_t time;
  } rows[] = {
      {R"({"timestamp": null, "timestamp2": 1600000000000})", 1600000000000},
      {R"({"timestamp": "0", "timestamp2": 1600000000000})", kT0},
      {R"({"timestamp": "junk", "timestamp2": 1600000000000})", kT0},
      {R"({"timestamp": -5})", 0},
      {R"({"timestamp": " 1600000000000.9 "})", 1600000000000},
      {R"({"timestamp": true, "timestamp2": 1600000000000})", kT0},
      {R"({"timestamp3": "nan"})", kT0},
      {R"({})", kT0},
  };
  for (const auto& row : rows) EXPECT_EQ(detail_of(row.gift).messageTimestamp, row.time) << row.gift;
}

TEST(GiftDetail, CopiesThePlatformFieldsUnchanged) {
  const auto d = detail_of(
      R"({"avatar": " a.png ", "level": 7, "logId": " l ", "toMemberId": "t", "toMemberNickname": "T",
          "roomId": " r1 ", "giftIcon": " i.png ", "groupId": " "})");
  EXPECT_EQ(d.userAvatar, " a.png ");
  EXPECT_EQ(d.level, 7);
  EXPECT_EQ(d.logId, " l ");
  EXPECT_EQ(d.toMemberId, "t");
  EXPECT_EQ(d.toMemberNickname, "T");
  EXPECT_EQ(d.tiktokRoomId, " r1 ");
  // The icon is trimmed and a blank group is dropped, while the avatar, log id and room above keep
  // their spaces.
  EXPECT_EQ(d.giftIcon, "i.png");
  EXPECT_EQ(d.groupId, std::nullopt);
  EXPECT_EQ(d.pending, std::nullopt);
  EXPECT_EQ(d.comboKey, std::nullopt);
  EXPECT_EQ(d.assignedAnchorId, std::nullopt);
}

TEST(ComboKeys, NormalizeDropsTheRoomAndKeepsLaterSeparators) {
  const struct {
    std::optional<std::string> key;
    // The room is cut off at the first separator, and it alone may be empty. User, gift and group
    // must have text, and the group may itself contain colons. A key already without its room has
    // too few parts and gives nothing, so normalizing twice loses the key.
    std::optional<std::string> normalized;
  } rows[] = {{"r1:u1:5655:g1", "u1:5655:g1"},
              {"r1:u1:5655:g1:x", "u1:5655:g1:x"},
              {":u1:5655:g1", "u1:5655:g1"},
              {"u1:5655:g1", std::nullopt},
              {"r1::5655:g1", std::nullopt},
              {"r1:u1::g1", std::nullopt},
              {"r1:u1:5655:", std::nullopt},
              {std::nullopt, std::nullopt}};
  for (const auto& row : rows) EXPECT_EQ(normalize_combo_key(row.key), row.normalized) << row.key.value_or("none");

  auto combo = detail_of(R"({"isCombo": 1, "groupId": "g", "userId": "u", "giftId": "7"})");
  // A key built from a detail has the same three parts as a normalized tracking key, so the two
  // can be compared.
  EXPECT_EQ(make_combo_key(combo), "u:7:g");
  combo.isCombo = false;
  EXPECT_EQ(make_combo_key(combo), std::nullopt);
}

TEST(GiftDetail, RefreshAddsTheIncrementsAndTakesTheNewerMessage) {
  auto stored = detail_of(R"({"msgId": "m1", "quantity": 3, "unitPrice": 10, "sendType": 1, "avatar": "a",
                              "level": 3, "repeatCount": 3, "repeatEnd": true})");
  const auto newer = detail_of(R"({"msgId": "m2", "timestamp": 1600000000000, "repeatCount": 2})");
  // The last two arguments are the added score and count: 30 + 20 = 50 and 3 + 2 = 5. The sums do
  // not come from the newer detail's own amounts, and its lower repeat count of 2 leaves the
  // stored 3.
  refresh_gift_detail(stored, newer, 20, 2);
  EXPECT_EQ(stored.messageId, "m2");
  EXPECT_EQ(stored.messageTimestamp, 1600000000000);
  EXPECT_EQ(stored.quantity, 5);
  EXPECT_EQ(stored.totalPrice, 50);
  EXPECT_EQ(stored.displayQuantity, 5);
  EXPECT_EQ(stored.repeatCount, 3);
  // A refreshed gift counts as still running, so it becomes pending and an earlier repeatEnd is
  // cleared.
  EXPECT_EQ(stored.pending, true);
  EXPECT_FALSE(stored.repeatEnd);
  EXPECT_EQ(stored.sendType, std::nullopt);  // taken from the newer one, also when absent
  EXPECT_EQ(stored.userAvatar, "a");         // kept: the newer one has none
  EXPECT_EQ(stored.level, 3);
  EXPECT_EQ(stored.msgId, "m1");  // a field outside the merge keeps its value
}

TEST(GiftDetail, FillRoomIdOnlyFillsAMissingOrEmptyRoom) {
  EXPECT_EQ(fill_gift_room_id(gift_of(R"({"roomId": "own"})"), std::string("session")).roomId, "own");
  EXPECT_EQ(fill_gift_room_id(gift_of(R"({"roomId": ""})"), std::string("session")).roomId, "session");
  EXPECT_EQ(fill_gift_room_id(gift_of(R"({})"), std::string("session")).roomId, "session");
  // An empty session room is not copied, so the gift's room stays absent instead of becoming an
  // empty text.
  EXPECT_EQ(fill_gift_room_id(gift_of(R"({})"), std::string("")).roomId, std::nullopt);
  EXPECT_EQ(fill_gift_room_id(gift_of(R"({})"), std::nullopt).roomId, std::nullopt);
}

}  // namespace
}  // namespace zelto::engine
