/*
 * Checks how the bytes of a message batch become records, for ProtoMessageFetchResult and for the
 * Douyin response. Input is either assembled field by field with the fixture Writer or spelled as
 * hex, where a tag byte is the field number times 8 plus the wire type. The successful cases fix
 * defaults, order, narrowing and repeated fields; the failing ones fix the complete error text,
 * which starts with the shared kPrefix and names the failing field from the inside out.
 */
#include "live_collector/message_batch.hpp"

#include <gtest/gtest.h>

#include "frame_fixtures.hpp"

namespace {

using namespace fixtures;
using zelto::collector::decode_douyin_response;
using zelto::collector::decode_proto_message_fetch_result;

// No bytes at all is a valid batch in which every field has its default, so callers need no
// special case for it.
TEST(ProtoMessageFetchResult, AnEmptyPayloadIsAnEmptyBatch) {
  auto r = decode_proto_message_fetch_result({});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->messages.empty());
  EXPECT_FALSE(r->needs_ack);
  EXPECT_TRUE(r->internal_ext.empty());
}

// Message entries are written before, between and after the scalar fields to show that they gather
// in one list in the order they arrive, wherever they stand.
TEST(ProtoMessageFetchResult, DecodesEveryFieldAndKeepsMessagesInWireOrder) {
  Writer w;
  w.message_field(1, [](Writer& m) {
    // The fourth field is wider than 32 bits: 0x100000002 keeps its low half and reads as 2. The
    // fetch type and heartbeat duration below are cut the same way, to 7 and 16.
    m.string_field(1, "A").bytes_field(2, hex("ff fe")).varint_field(3, 1).varint_field(4, 0x1'0000'0002ull)
        .varint_field(5, 9).varint_field(6, 3);
  });
  w.string_field(2, "cur").varint_field(3, 1000).varint_field(4, 1700000000000);
  w.message_field(1, [](Writer&) {});  // length 0: an empty message, appended like any other
  w.string_field(5, "ext").varint_field(6, 0x1'0000'0007ull);
  w.message_field(7, [](Writer& e) { e.string_field(1, "k").string_field(2, "v1"); });
  // An entry without a key is stored under the empty key, not dropped.
  w.message_field(7, [](Writer& e) { e.string_field(2, "no key"); });
  // The key "k" comes a second time, so "v2" replaces "v1". The unknown field 3 between key and
  // value is skipped.
  w.message_field(7, [](Writer& e) { e.string_field(1, "k").varint_field(3, 1).string_field(2, "v2"); });
  // A boolean is any non-zero varint, hence 2 for field 9 reads as true.
  w.varint_field(8, 0x1'0000'0010ull).varint_field(9, 2).string_field(10, "wss://x").varint_field(11, 1);
  // Field 15 is not part of the record and is passed over without an error.
  w.string_field(12, "hc").varint_field(13, 1).varint_field(14, 5).string_field(15, "skipped");
  add_message(w, "C", {}, 3);
  auto r = decode_proto_message_fetch_result(w.bytes());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->messages.size(), 3u);
  EXPECT_EQ(r->messages[0].type, "A");
  EXPECT_EQ(fixtures::bytes_of(r->messages[0].payload), hex("ff fe"));  // bytes are not checked as text
  EXPECT_EQ(r->messages[0].msg_id, 1);
  EXPECT_EQ(r->messages[0].msg_type, 2);
  EXPECT_EQ(r->messages[0].offset, 9);
  EXPECT_TRUE(r->messages[0].is_history);
  EXPECT_TRUE(r->messages[1].type.empty());
  EXPECT_TRUE(r->messages[1].payload.empty());
  EXPECT_EQ(r->messages[2].type, "C");
  EXPECT_EQ(r->cursor, "cur");
  EXPECT_EQ(r->fetch_interval, 1000);
  EXPECT_EQ(r->now, 1700000000000);
  EXPECT_EQ(r->internal_ext, "ext");
  EXPECT_EQ(r->fetch_type, 7);
  EXPECT_EQ(r->ws_params, (std::map<std::string, std::string>{{"", "no key"}, {"k", "v2"}}));
  EXPECT_EQ(r->heart_beat_duration, 16);
  EXPECT_TRUE(r->needs_ack);
  EXPECT_EQ(r->ws_url, "wss://x");
  EXPECT_TRUE(r->is_first);
  EXPECT_EQ(r->history_comment_cursor, "hc");
  EXPECT_TRUE(r->history_no_more);
}

// Byte 48 is the tag 9 * 8 + 0, so the input sets needs_ack to 1 and then to 0. A repeated scalar
// overwrites, which leaves it false.
TEST(ProtoMessageFetchResult, TheLastNeedsAckWins) {
  auto r = decode_proto_message_fetch_result(hex("48 01 48 00"));
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->needs_ack);
}

// The texts separate data that runs out from data that crosses its own frame. "0a 05 08" promises
// five bytes and has one, so the buffer underflows. "0a 01 18 01" has enough bytes, but the value
// of tag 18 lies outside the one-byte entry, so the delimited length is exceeded. In "0a 02 38 80"
// the last byte announces another byte that never comes, which is fatal even in an unknown field.
TEST(ProtoMessageFetchResult, MalformedBatchesNameTheFailingField) {
  struct Row {
    const char* name;
    Bytes bytes;
    std::string error;
  };
  const Row rows[] = {
      {"needs_ack length-delimited", hex("4a 00"),
       "ProtoMessageFetchResult.needs_ack: invalid wire type: LengthDelimited (expected Varint)"},
      {"type of the third message not UTF-8", hex("0a 00 0a 00 0a 03 0a 01 c0"),
       "BaseProtoMessage.r#type: ProtoMessageFetchResult.messages: invalid string value: data is not UTF-8 encoded"},
      {"messages entry beyond the input", hex("0a 05 08"), "ProtoMessageFetchResult.messages: buffer underflow"},
      {"messages entry crossing its end", hex("0a 01 18 01"),
       "ProtoMessageFetchResult.messages: delimited length exceeded"},
      {"unknown field inside an entry truncated", hex("0a 02 38 80"), "ProtoMessageFetchResult.messages: invalid varint"},
      {"ws_params entry crossing its end", hex("3a 02 0a 02 61 62"),
       "ProtoMessageFetchResult.ws_params: delimited length exceeded"},
      {"ws_params value not UTF-8", hex("3a 03 12 01 ff"),
       "ProtoMessageFetchResult.ws_params: invalid string value: data is not UTF-8 encoded"},
      {"internal_ext not UTF-8", hex("2a 01 ff"),
       "ProtoMessageFetchResult.internal_ext: invalid string value: data is not UTF-8 encoded"},
  };
  for (const auto& row : rows) {
    auto r = decode_proto_message_fetch_result(row.bytes);
    ASSERT_FALSE(r.ok()) << row.name;
    EXPECT_EQ(r.error(), kPrefix + row.error) << row.name;
  }
}

TEST(ProtoMessageFetchResult, TheMapFieldsWireTypeIsNotExamined) {
  // Field 7 with wire type Varint is still read as a length and an entry.
  auto r = decode_proto_message_fetch_result(hex("38 04 0a 01 6b 12"));
  // The entry "0a 01 6b 12" is key "k" then a key 12 without its value.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kPrefix + "ProtoMessageFetchResult.ws_params: invalid varint");
  // With length 5 the entry takes in the final 00, the length of an empty value, and is therefore
  // complete.
  auto ok = decode_proto_message_fetch_result(hex("38 05 0a 01 6b 12 00"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->ws_params.at("k"), "");
}

// The numbering matches the other batch for messages, cursor, internal_ext, the map, heartbeat and
// acknowledgement, but parts from it later: field 11 is a text here and a flag there, and field 12
// is a flag here and a text there. The two decoders cannot stand in for each other.
TEST(DouyinResponse, DecodesEveryFieldOfTheBatchAndItsMessages) {
  Writer w;
  w.message_field(1, [](Writer& m) {
    m.string_field(1, "WebcastGiftMessage").bytes_field(2, hex("08 01")).varint_field(3, 5).varint_field(4, 1)
        .varint_field(5, 2).varint_field(6, 1).varint_field(7, 3).string_field(8, "sub");
  });
  w.string_field(2, "c").varint_field(3, 1).varint_field(4, 2).string_field(5, "ext").varint_field(6, 3);
  w.message_field(7, [](Writer& e) { e.string_field(1, "a").string_field(2, "b"); });
  w.varint_field(8, 10000).varint_field(9, 1).string_field(10, "ps").string_field(11, "lc").varint_field(12, 1);
  auto r = decode_douyin_response(w.bytes());
  ASSERT_TRUE(r.ok()) << r.error();
  // The size is asserted before the reference to the first message is taken, since indexing an
  // empty list would be undefined.
  ASSERT_EQ(r->messages_list.size(), 1u);
  const auto& m = r->messages_list[0];
  EXPECT_EQ(m.method, "WebcastGiftMessage");
  EXPECT_EQ(fixtures::bytes_of(m.payload), hex("08 01"));
  EXPECT_EQ(m.msg_id, 5);
  EXPECT_EQ(m.msg_type, 1);
  EXPECT_EQ(m.offset, 2);
  EXPECT_TRUE(m.need_wrds_store);
  EXPECT_EQ(m.wrds_version, 3);
  EXPECT_EQ(m.wrds_sub_key, "sub");
  EXPECT_EQ(r->cursor, "c");
  EXPECT_EQ(r->internal_ext, "ext");
  EXPECT_EQ(r->route_params.at("a"), "b");
  EXPECT_EQ(r->heartbeat_duration, 10000);
  EXPECT_TRUE(r->need_ack);
  EXPECT_EQ(r->push_server, "ps");
  EXPECT_EQ(r->live_cursor, "lc");
  EXPECT_TRUE(r->history_no_more);
}

}  // namespace
