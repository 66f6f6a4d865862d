/*
 * Checks how the shared webcast records (common data, user, identity flags) decode from protobuf
 * wire bytes. A small holder message with its own field table stands around them, and each test
 * but the last decodes a whole holder, either built with Writer or spelled out in hex. The tests
 * cover field values, merging of repeated fields, the exact error text with its path, and the
 * nesting limit. The last one calls a record's decode function directly on a cursor.
 */
#include "live_collector/webcast_records.hpp"

#include <gtest/gtest.h>

#include "frame_fixtures.hpp"

namespace webcast_test {

using namespace zelto::collector::webcast;

// A message body shaped like the chat message that holds these records, so
// that the error paths and nesting budgets are those of a real holder.
struct WebcastChatHolder {
  std::optional<CommonMessageData> common;
  std::optional<User> user;
  std::optional<UserIdentity> user_identity;
};

// The strings here and the table name below appear in the expected errors, as in
// "WebcastChatMessage.user", so renaming one breaks the failure tests.
constexpr zelto::wire::Field<WebcastChatHolder> kChatFields[] = {
    zelto::wire::field<&WebcastChatHolder::common>(1, "common"),
    zelto::wire::field<&WebcastChatHolder::user>(2, "user"),
    zelto::wire::field<&WebcastChatHolder::user_identity>(18, "user_identity"),
};
constexpr zelto::wire::Table<WebcastChatHolder> kChat{"WebcastChatMessage", kChatFields};
// The pointer is never read; its type alone selects this table.
const zelto::wire::Table<WebcastChatHolder>& wire_table(const WebcastChatHolder*) { return kChat; }

}  // namespace webcast_test

namespace {

using namespace fixtures;
using webcast_test::WebcastChatHolder;

zelto::Result<WebcastChatHolder> decode_webcast_chat(const Bytes& bytes) { return zelto::wire::decode<WebcastChatHolder>(bytes); }

// Makes `levels` nested, balanced groups. The bytes 93 03 are the varint 403, which is field 50
// with wire type 3 (group start); 94 03 is 404, the same field with type 4 (group end). Two levels
// give 93 03 93 03 94 03 94 03.
Bytes webcast_groups(int levels) {
  Bytes in;
  for (int i = 0; i < levels; ++i) in.insert(in.end(), {0x93, 0x03});
  for (int i = 0; i < levels; ++i) in.insert(in.end(), {0x94, 0x03});
  return in;
}

TEST(CommonMessageData, ReadsItsFourFieldsAndSkipsTheRest) {
  Writer w;
  w.message_field(1, [](Writer& c) {
    // Fields 1 and 9, and field 3 of the text below, have no expectation: they are there to show
    // that extra fields do not disturb the others.
    c.string_field(1, "WebcastChatMessage").varint_field(2, 7001).varint_field(3, 42).varint_field(4, 1700000000123);
    c.message_field(8, [](Writer& t) { t.string_field(1, "type").string_field(2, "{0:user} says").string_field(3, "x"); });
    c.varint_field(9, 1);
  });
  auto r = decode_webcast_chat(w.bytes());
  // ASSERT rather than EXPECT, because the lines below dereference the result.
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& c = *r->common;
  EXPECT_EQ(c.msg_id, 7001);
  EXPECT_EQ(c.room_id, 42);
  EXPECT_EQ(c.create_time, 1700000000123);
  ASSERT_TRUE(c.display_text.has_value());
  EXPECT_EQ(c.display_text->display_type, "type");
  EXPECT_EQ(c.display_text->default_pattern, "{0:user} says");
}

TEST(CommonMessageData, AnEmptyDisplayTextIsPresent) {
  // 0a 02 opens field 1 with two bytes, and 42 00 is field 8 with length zero. A text of no bytes
  // must still count as present, unlike one that was not sent.
  auto r = decode_webcast_chat(hex("0a 02 42 00"));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->common->display_text.has_value());
  EXPECT_TRUE(r->common->display_text->display_type.empty());
}

TEST(WebcastUser, MergesRepeatedOccurrencesAndKeepsBadgesInOrder) {
  Writer w;
  w.message_field(2, [](Writer& u) {
    // A single-valued field sent twice keeps its last value, so the id is 2.
    u.varint_field(1, 1).varint_field(1, 2);
    u.string_field(3, "名字").string_field(38, "handle");
    // Two occurrences of the picture merge into one record, whose list then holds both addresses
    // in order.
    u.message_field(9, [](Writer& i) { i.string_field(1, "https://a"); });
    u.message_field(9, [](Writer& i) { i.string_field(1, "https://b"); });
    // 4294967297 is 2^32 + 1; the scene keeps the low 32 bits, hence the 1 expected below.
    u.message_field(64, [](Writer& b) { b.varint_field(3, 4294967297ull).varint_field(5, 9); });
    u.message_field(64, [](Writer& b) {
      b.message_field(23, [](Writer& c) {
        c.message_field(3, [](Writer& t) { t.string_field(3, "Lv 5"); });
        c.string_field(4, "fan");
      });
    });
    u.message_field(64, [](Writer& b) {
      b.message_field(21, [](Writer& t) { t.string_field(3, "top"); });
      b.message_field(22, [](Writer& s) { s.string_field(2, "s"); });
    });
    u.varint_field(2, 99);  // not a field of the brief user
  });
  auto r = decode_webcast_chat(w.bytes());
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& u = *r->user;
  EXPECT_EQ(u.user_id, 2u);
  EXPECT_EQ(u.nickname, "名字");
  EXPECT_EQ(u.unique_id, "handle");
  ASSERT_TRUE(u.profile_picture.has_value());
  EXPECT_EQ(u.profile_picture->url_list, (std::vector<std::string>{"https://a", "https://b"}));
  ASSERT_EQ(u.badge_list.size(), 3u);
  EXPECT_EQ(u.badge_list[0].badge_scene, 1);
  // This badge carried only the combined form, so its own text and string must stay unset and not
  // pick up the values nested inside.
  EXPECT_FALSE(u.badge_list[1].text.has_value());
  EXPECT_FALSE(u.badge_list[1].str.has_value());
  ASSERT_TRUE(u.badge_list[1].combine.has_value());
  EXPECT_EQ(u.badge_list[1].combine->text->default_pattern, "Lv 5");
  EXPECT_EQ(u.badge_list[1].combine->str, "fan");
  EXPECT_EQ(u.badge_list[2].text->default_pattern, "top");
  EXPECT_EQ(u.badge_list[2].str->str, "s");
}

TEST(UserIdentity, ReadsEveryFlagAsNonZero) {
  // 92 01 is field 18, 0c its length of twelve bytes, followed by six tag and value pairs. Field 2
  // is sent as 0 and reads false; field 6 is sent as 2 and still reads true.
  auto r = decode_webcast_chat(hex("92 01 0c 08 01 10 00 18 01 20 01 28 01 30 02"));
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& i = *r->user_identity;
  EXPECT_TRUE(i.is_gift_giver_of_anchor);
  EXPECT_FALSE(i.is_subscriber_of_anchor);
  EXPECT_TRUE(i.is_mutual_following_with_anchor);
  EXPECT_TRUE(i.is_follower_of_anchor);
  EXPECT_TRUE(i.is_moderator_of_anchor);
  EXPECT_TRUE(i.is_anchor);
}

TEST(WebcastRecords, FailuresCarryEveryLevelOfThePath) {
  struct Row {
    const char* name;
    Bytes bytes;
    std::string error;
  };
  // Paths run from the innermost field outwards. In the "combine text badge" row, 12 0b opens the
  // user, 82 04 08 a badge (field 64), ba 01 05 its combined form (field 23), 1a 03 the text, and
  // 1a 01 ff a one-byte string that is not UTF-8. In the last row the identity record is one byte
  // long and holds only the tag 08. The value lies past the record's end though still within the
  // input, so the error is "delimited length exceeded" and not "buffer underflow".
  const Row rows[] = {
      {"msg_id length-delimited", hex("0a 02 12 00"),
       "CommonMessageData.msg_id: WebcastChatMessage.common: invalid wire type: LengthDelimited (expected Varint)"},
      {"display text not UTF-8", hex("0a 05 42 03 0a 01 ff"),
       "Text.display_type: CommonMessageData.display_text: WebcastChatMessage.common: invalid string value: data is not UTF-8 encoded"},
      {"nickname not UTF-8", hex("12 03 1a 01 ff"),
       "User.nickname: WebcastChatMessage.user: invalid string value: data is not UTF-8 encoded"},
      {"combine str not UTF-8", hex("12 09 82 04 06 ba 01 03 22 01 ff"),
       "CombineBadge.str: BadgeStruct.combine: User.badge_list: WebcastChatMessage.user: invalid string value: data is not UTF-8 encoded"},
      {"combine text badge not UTF-8", hex("12 0b 82 04 08 ba 01 05 1a 03 1a 01 ff"),
       "TextBadge.default_pattern: CombineBadge.text: BadgeStruct.combine: User.badge_list: WebcastChatMessage.user: invalid string value: data is not UTF-8 encoded"},
      {"picture url beyond the input", hex("12 04 4a 02 0a 05"),
       "Image.url_list: User.profile_picture: WebcastChatMessage.user: buffer underflow"},
      {"user length beyond the input", hex("12 09 08"), "WebcastChatMessage.user: buffer underflow"},
      {"flag varint crossing the record end", hex("92 01 01 08 01"),
       "WebcastChatMessage.user_identity: delimited length exceeded"},
  };
  for (const auto& row : rows) {
    auto r = decode_webcast_chat(row.bytes);
    ASSERT_FALSE(r.ok()) << row.name;
    // The row's name is added to the message, since all rows share these two checks.
    EXPECT_EQ(r.error(), kPrefix + row.error) << row.name;
  }
}

// The text badge sits four messages deep: user, badge, combined badge, text. With 96 groups inside
// it the nesting reaches 4 + 96 = 100 and passes; one more fails.
TEST(WebcastRecords, ATextBadgeInsideACombineBadgeSkipsWithBudget96) {
  auto chat_with_groups = [](int levels) {
    Writer w;
    w.message_field(2, [&](Writer& u) {
      u.message_field(64, [&](Writer& b) {
        b.message_field(23, [&](Writer& c) { c.message_field(3, [&](Writer& t) { t.raw(webcast_groups(levels)); }); });
      });
    });
    return w.take();
  };
  EXPECT_TRUE(decode_webcast_chat(chat_with_groups(96)).ok());
  auto r = decode_webcast_chat(chat_with_groups(97));
  ASSERT_FALSE(r.ok());
  // The path starts at CombineBadge.text, the innermost named field, as the skipped group has no
  // name to add.
  EXPECT_EQ(r.error(), kPrefix +
                           "CombineBadge.text: BadgeStruct.combine: User.badge_list: WebcastChatMessage.user: "
                           "recursion limit reached");
}

TEST(WebcastRecords, NamedMergeOperationsDecodeOneLengthDelimitedOccurrence) {
  // There is no tag in front, because the wire type is passed as an argument. 05 is the record's
  // length, 0a 03 61 62 63 is field 1 with "abc", and ff lies beyond the record and must be left
  // unread.
  const Bytes in = hex("05 0a 03 61 62 63 ff");
  zelto::wire::Cursor cursor(in);
  zelto::wire::DecodeError error;
  zelto::collector::webcast::Image image;
  ASSERT_TRUE(zelto::collector::webcast::decode_webcast_image(zelto::wire::WireType::LengthDelimited, image, cursor,
                                                              99, error));
  EXPECT_EQ(image.url_list, (std::vector<std::string>{"abc"}));
  EXPECT_EQ(cursor.remaining(), 1u);  // stops at the record's end
  // A fresh cursor over the same bytes, so that only the wire type differs from the call that
  // succeeded.
  zelto::wire::Cursor again(in);
  EXPECT_FALSE(zelto::collector::webcast::decode_webcast_image(zelto::wire::WireType::Varint, image, again, 99, error));
  EXPECT_EQ(error.description, "invalid wire type: Varint (expected LengthDelimited)");
}

}  // namespace
