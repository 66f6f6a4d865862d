/*
 * Pins the JSON form of gift details and user contributions: what the readers refuse, what they
 * treat as absent, and what the writers put out. Most cases start from a fixture holding a valid
 * record and change or remove one key, so that an error can only come from that change. Round
 * trips then check that writing and reading agree, by name as well as by position. The key
 * matchers that tell fields apart are tested on their own at the end.
 */
#include "runtime_engine/model/gift_detail.hpp"

#include <gtest/gtest.h>

#include "model/model_fixtures.hpp"

namespace zelto::engine {
namespace {

using nlohmann::json;
using testing::kRemove;
using testing::required_contribution_json;
using testing::required_gift_detail_json;
using testing::with;

// Puts a successful read into the same string comparison, so a row that is wrongly accepted fails
// with "<ok>" in the message.
std::string list_error(const json& list) {
  auto r = read_gift_detail_list(list);
  return r.ok() ? "<ok>" : r.error();
}

// Each row breaks a valid list in its own way and expects the full error text.
TEST(RuntimeGiftDetailList, RejectsFaultyValuesWithReaderTexts) {
  const json good = required_gift_detail_json();
  // The fixture array has 30 entries. Taking out index 29 leaves one too few, and the extra null
  // below makes one too many.
  json array29 = testing::required_gift_detail_array();
  array29.erase(29);
  json array31 = testing::required_gift_detail_array();
  array31.push_back(nullptr);
  struct Row {
    json list;
    const char* error;
  };
  // Numbers are not converted: 3.0 is refused for an integer although it has no fraction, and 1 is
  // refused for a boolean. When two keys are missing, one is reported. The 29-entry row lacks only
  // the combo key, which may be left out of an object but not out of the array form.
  const Row rows[] = {
      {json(nullptr), "invalid type: null, expected a sequence"},
      {json::object(), "invalid type: map, expected a sequence"},
      {json::array({"x"}), "invalid type: string \"x\", expected struct RuntimeGiftDetail"},
      {json::array({good, 5}), "invalid type: integer `5`, expected struct RuntimeGiftDetail"},
      {json::array({with(good, "quantity", 3.0)}),
       "invalid type: floating point `3.0`, expected i64"},
      {json::array({with(good, "quantity", "3")}), "invalid type: string \"3\", expected i64"},
      {json::array({with(good, "unitPrice", json::parse("9223372036854775808"))}),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {json::array({with(good, "userId", nullptr)}), "invalid type: null, expected a string"},
      {json::array({with(good, "isCombo", 1)}), "invalid type: integer `1`, expected a boolean"},
      {json::array({with(good, "pending", "true")}),
       "invalid type: string \"true\", expected a boolean"},
      {json::array({with(with(good, "messageId", kRemove), "repeatEnd", kRemove)}),
       "missing field `messageId`"},
      // Byte order: "giftName" is visited before "userName".
      {json::array({with(with(good, "userName", 1), "giftName", 2)}),
       "invalid type: integer `2`, expected a string"},
      {json::array({array29}), "invalid length 29, expected struct RuntimeGiftDetail with 30 elements"},
      {json::array({array31}), "invalid length 31, expected fewer elements in array"},
  };
  for (const auto& row : rows) EXPECT_EQ(list_error(row.list), row.error) << row.list.dump();
  // The same record by position and by name must give equal values, otherwise the array rows above
  // would test a different layout.
  EXPECT_EQ(*read_runtime_gift_detail(testing::required_gift_detail_array()),
            *read_runtime_gift_detail(good));
}

// Optional fields that are not set must leave no key, so the dump holds just the thirteen required
// ones, in sorted order.
TEST(RuntimeGiftDetailList, RequiredKeysOnlyReadAndWriteBackThirteenKeys) {
  auto r = read_gift_detail_list(json::array({required_gift_detail_json()}));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  const RuntimeGiftDetail& d = (*r)[0];
  // One check for several optionals: it fails as soon as one of them is set.
  EXPECT_FALSE(d.assignedAnchorId || d.pending || d.level || d.comboKey || d.sendType);
  const json written = write_gift_detail_list(*r);
  EXPECT_EQ(written.dump(),
            "[{\"displayQuantity\":3,\"giftId\":\"5655\",\"giftName\":\"Rose\",\"isCombo\":true,"
            "\"messageId\":\"m1\",\"messageTimestamp\":1700000000000,\"quantity\":3,"
            "\"repeatCount\":3,\"repeatEnd\":false,\"totalPrice\":3,\"unitPrice\":1,"
            "\"userId\":\"u1\",\"userName\":\"Alice\"}]");
}

// A null optional reads like a missing key, an unknown key is skipped, and a negative quantity is
// accepted as it is.
TEST(RuntimeGiftDetailList, NullOptionalsAreAbsentAndFalseStaysFalse) {
  json obj = with(with(required_gift_detail_json(), "pending", nullptr), "level", nullptr);
  obj["quantity"] = -2;
  obj["extra"] = json::array({1, 2});
  auto absent = read_runtime_gift_detail(obj);
  ASSERT_TRUE(absent.ok()) << absent.error();
  EXPECT_FALSE(absent->pending.has_value());
  EXPECT_EQ(absent->quantity, -2);

  // False is a value of its own. If the writer tested the boolean rather than its presence, the
  // key would be lost here.
  auto present = read_gift_detail_list(json::array({with(obj, "pending", false)}));
  ASSERT_TRUE(present.ok());
  EXPECT_EQ((*present)[0].pending, false);
  EXPECT_EQ(write_gift_detail_list(*present)[0].at("pending"), false);

  EXPECT_TRUE(read_gift_detail_list(json::array())->empty());
}

// Sets every field, so a field forgotten by the reader or the writer breaks the equality. The user
// name holds a quote and a line break to bring in escaping, and the timestamp is negative.
TEST(RuntimeGiftDetailList, EveryWrittenDetailReadsBackEqual) {
  RuntimeGiftDetail full;
  full.assignedAnchorId = "a1";
  full.assignedAnchorName = "Anchor";
  full.giftDetailKey = "u1:5655:g1";
  full.messageId = "m1";
  full.messageTimestamp = -1;
  full.userId = "u1";
  full.senderTiktokId = "tt";
  full.userName = "Al\"ice\n";
  full.userAvatar = "https://a/x.png";
  full.level = 12;
  full.giftId = "5655";
  full.giftName = "Rose";
  full.giftIcon = "https://g/i.png";
  full.quantity = 10;
  full.unitPrice = 1;
  full.totalPrice = 10;
  full.displayQuantity = 10;
  full.isCombo = true;
  full.groupId = "g1";
  full.sendType = 2;
  full.repeatCount = 10;
  full.repeatEnd = true;
  full.pending = true;
  full.finalizationReason = "timeout";
  full.logId = "l";
  full.msgId = "mm";
  full.tiktokRoomId = "room";
  full.toMemberId = "to";
  full.toMemberNickname = "nick";
  full.comboKey = "room:u1:5655:g1";
  // The second, default record covers the other extreme, with its optionals unset.
  const std::vector<RuntimeGiftDetail> list{full, RuntimeGiftDetail{}};
  auto back = read_gift_detail_list(write_gift_detail_list(list));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, list);

  // The array form in declaration order reads the same record.
  json positional = json::array();
  // Going through the written object makes at() throw if the writer left out a key; this works
  // only because `full` has every optional set.
  const json obj = write_gift_detail_list(std::vector<RuntimeGiftDetail>{full})[0];
  for (const char* key :
       {"assignedAnchorId", "assignedAnchorName", "giftDetailKey", "messageId", "messageTimestamp",
        "userId", "senderTiktokId", "userName", "userAvatar", "level", "giftId", "giftName",
        "giftIcon", "quantity", "unitPrice", "totalPrice", "displayQuantity", "isCombo", "groupId",
        "sendType", "repeatCount", "repeatEnd", "pending", "finalizationReason", "logId", "msgId",
        "tiktokRoomId", "toMemberId", "toMemberNickname", "comboKey"}) {
    // The order of the key list is what is under test: two neighbours of the same type swapped in
    // the reader would give a record unlike `full`.
    positional.push_back(obj.at(key));
  }
  auto from_array = read_runtime_gift_detail(positional);
  ASSERT_TRUE(from_array.ok()) << from_array.error();
  EXPECT_EQ(*from_array, full);
}

// Contributions follow the rules of gift details: required keys, exact types, and both object and
// positional forms.
TEST(RuntimeUserContributionList, ReadsAndWritesByTheSameRules) {
  struct Row {
    json list;
    const char* error;
  };
  const json good = required_contribution_json();
  // A contribution has seven positions. Six entries lack the last one and eight have one too many;
  // the nulls at positions 2 and 4 are the optional texts and are no fault.
  const Row rows[] = {
      {json(nullptr), "invalid type: null, expected a sequence"},
      {json::array({true}), "invalid type: boolean `true`, expected struct RuntimeUserContribution"},
      {json::array({with(good, "rank", kRemove)}), "missing field `rank`"},
      {json::array({json::array({1, "u", nullptr, "n", nullptr, 1})}),
       "invalid length 6, expected struct RuntimeUserContribution with 7 elements"},
      {json::array({json::array({1, "u", nullptr, "n", nullptr, 1, 2, 3})}),
       "invalid length 8, expected fewer elements in array"},
  };
  for (const auto& row : rows) {
    auto r = read_user_contribution(row.list);
    ASSERT_FALSE(r.ok()) << row.list.dump();
    EXPECT_EQ(r.error(), row.error);
  }

  // One list may mix both forms, since each entry is read by its own shape.
  auto r = read_user_contribution(json::array({good, json::array({2, "u2", "t", "B", "av", 5, 1})}));
  ASSERT_TRUE(r.ok()) << r.error();
  const json written = write_user_contribution_list(*r);
  EXPECT_EQ(written[0].size(), 5u);  // no senderTiktokId, no userAvatar
  // The fixture holds only required keys, so it comes back unchanged; the positional entry is
  // written as an object, and reading the result gives the same list.
  EXPECT_EQ(written[0], good);
  EXPECT_EQ(*read_user_contribution(written), *r);
}

// Only a complete match in the exact case counts. Anything else maps to `ignore`, which is how
// unknown keys can be skipped instead of refused.
TEST(GiftDetailMatchers, MatchWholeKeysInDeclarationOrder) {
  EXPECT_EQ(match_gift_detail_field("assignedAnchorId"), GiftDetailField::assignedAnchorId);
  EXPECT_EQ(match_gift_detail_field("comboKey"), GiftDetailField::comboKey);
  EXPECT_EQ(match_gift_detail_field("repeatEnd"), GiftDetailField::repeatEnd);
  EXPECT_EQ(match_gift_detail_field("anchorId"), GiftDetailField::ignore);
  // The first of these differs in one letter's case, the next by one extra letter at the end, so
  // neither a loose comparison nor a prefix match would pass.
  EXPECT_EQ(match_gift_detail_field("messageid"), GiftDetailField::ignore);
  EXPECT_EQ(match_gift_detail_field("messageIdx"), GiftDetailField::ignore);
  // These bytes have no terminating zero, so the matcher has to go by the length of the array.
  const std::uint8_t bytes[] = {'m', 's', 'g', 'I', 'd'};
  EXPECT_EQ(match_gift_record_field(bytes), GiftDetailField::msgId);
  // Rank entries and user contributions share one field enum, though each has its own matcher.
  EXPECT_EQ(match_rank_entry_field("giftCount"), RankEntryField::giftCount);
  EXPECT_EQ(match_user_contribution_field("senderTiktokId"), RankEntryField::senderTiktokId);
  EXPECT_EQ(match_rank_entry_field("Rank"), RankEntryField::ignore);
}

}  // namespace
}  // namespace zelto::engine
