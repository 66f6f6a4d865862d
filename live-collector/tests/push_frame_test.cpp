/*
 * Checks the push frame envelope in both directions: client frames are compared byte for byte, and
 * received frames are unpacked, inflated and decoded into batches for TikTok and Douyin. On the
 * way in, the envelope is decoded first, then the payload is inflated if needed, then the batch is
 * read, and each stage adds its own context in front of the error. Two limits are exercised, one
 * on the inflated size and one on the memory that decoded records may take; what the second has
 * left is handed on to the message bodies. Fixture helpers build the inputs.
 */
#include "live_collector/push_frame.hpp"

#include <gtest/gtest.h>

#include "core/wire/gzip.hpp"
#include "core/wire/wire_encoder.hpp"
#include "frame_fixtures.hpp"
#include "live_collector/live_message_records.hpp"

namespace {

using namespace fixtures;
using zelto::collector::PushFrameLimits;
using zelto::collector::decode_douyin_push_frame;
using zelto::collector::decode_webcast_push_frame_payload;
using zelto::collector::encode_webcast_push_frame;

// Builds a batch of three messages with ids 11 to 13, the last one without a payload. An empty
// internal_ext and a false needs_ack are left off the wire instead of being written as defaults.
Bytes sample_batch(bool needs_ack, std::string_view internal_ext) {
  Writer w;
  add_message(w, "WebcastGiftMessage", hex("08 01"), 11);
  w.varint_field(4, 1700000000000);  // a scalar between the messages
  // The second escape ends at the letter h, which is not a hex digit, so the payload is the four
  // bytes 1a 02 68 69.
  add_message(w, "WebcastChatMessage", bytes("\x1a\x02hi"), 12);
  add_message(w, "WebcastLikeMessage", {}, 13);
  if (!internal_ext.empty()) w.string_field(5, internal_ext);
  if (needs_ack) w.varint_field(9, 1);
  return w.take();
}

// Fields go out in number order: log id 2, encoding 6, type 7, payload 8. A log id that is 0 or
// absent is omitted, and so is an empty payload. Log id 300 becomes "ac 02": the low seven bits 2c
// with the continuation bit set, then 300 / 128 = 2. In the enter-room frame the payload length 11
// is hex for 17 bytes.
TEST(EncodeWebcastPushFrame, WritesTheClientFramesByteExactly) {
  struct Row {
    const char* name;
    std::string type;
    Bytes payload;
    std::optional<std::uint64_t> log_id;
    Bytes expected;
  };
  const Row rows[] = {
      {"ack with log id and internal_ext", "ack", bytes("x"), 5,
       hex("10 05 32 02 70 62 3a 03 61 63 6b 42 01 78")},
      {"ack without log id or payload", "ack", {}, 0, hex("32 02 70 62 3a 03 61 63 6b")},
      {"ack with a multi-byte log id", "ack", {}, 300, hex("10 ac 02 32 02 70 62 3a 03 61 63 6b")},
      {"heartbeat with room id 7", "hb", hex("08 07 10 01"), std::nullopt,
       hex("32 02 70 62 3a 02 68 62 42 04 08 07 10 01")},
      {"heartbeat without room id", "hb", hex("10 01"), std::nullopt, hex("32 02 70 62 3a 02 68 62 42 02 10 01")},
      {"enter room with room id 7", "im_enter_room",
       concat(hex("08 07 20 0c 2a 08"), concat(bytes("audience"), concat(hex("4a 01"), bytes("0")))), std::nullopt,
       concat(concat(hex("32 02 70 62 3a 0d"), bytes("im_enter_room")),
              concat(hex("42 11 08 07 20 0c 2a 08"), concat(bytes("audience"), hex("4a 01 30"))))},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(encode_webcast_push_frame(row.type, row.payload, row.log_id), row.expected) << row.name;
  }
}

// The acknowledgement is ready to send as bytes: it repeats the frame's log id 5 and carries the
// batch's internal_ext "x" as its payload.
TEST(DecodeWebcastPushFrame, DecodesAGzipBatchWithItsMessagesInOrderAndBuildsTheAck) {
  const Bytes frame = envelope(5, "pb", "msg", zelto::wire::gzip_compress(sample_batch(true, "x")));
  auto r = decode_webcast_push_frame_payload(frame);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->payload_type, "msg");
  EXPECT_EQ(r->log_id, 5u);
  // The length is that of the frame as received, before inflation.
  EXPECT_EQ(r->frame_len, frame.size());
  ASSERT_TRUE(r->messages.has_value());
  ASSERT_EQ(r->messages->size(), 3u);
  EXPECT_EQ((*r->messages)[0].type, "WebcastGiftMessage");
  EXPECT_EQ(bytes_of((*r->messages)[0].payload), hex("08 01"));
  EXPECT_EQ((*r->messages)[0].msg_id, 11);
  EXPECT_EQ((*r->messages)[1].type, "WebcastChatMessage");
  EXPECT_EQ(bytes_of((*r->messages)[2].payload), Bytes{});
  ASSERT_TRUE(r->ack.has_value());
  EXPECT_EQ(*r->ack, hex("10 05 32 02 70 62 3a 03 61 63 6b 42 01 78"));
}

// The encoding has to be exactly "pb" and the type exactly "msg" for a batch to be read, while
// compression is recognised from the payload itself, as the uncompressed row shows. A frame that
// does not qualify is still a success; it just has no message list.
TEST(DecodeWebcastPushFrame, FollowsTheEncodingAndTypeLabels) {
  const Bytes gz = zelto::wire::gzip_compress(sample_batch(false, ""));
  struct Row {
    const char* name;
    Bytes frame;
    bool has_messages;
  };
  const Row rows[] = {
      {"pb with an empty payload", envelope(0, "pb", "msg", {}), false},
      {"upper-case PB is not inflated", envelope(0, "PB", "msg", gz), false},
      {"empty encoding is not inflated", envelope(0, "", "msg", gz), false},
      {"uncompressed batch", envelope(0, "pb", "msg", sample_batch(false, "")), true},
      {"gzip heartbeat is inflated and dropped", envelope(0, "pb", "hb", gz), false},
      {"type compared exactly", envelope(0, "pb", "MSG", gz), false},
  };
  for (const auto& row : rows) {
    auto r = decode_webcast_push_frame_payload(row.frame);
    ASSERT_TRUE(r.ok()) << row.name << ": " << r.error();
    EXPECT_EQ(r->messages.has_value(), row.has_messages) << row.name;
    EXPECT_FALSE(r->ack.has_value()) << row.name;
  }
}

// The two bytes 48 01 are a batch holding nothing but needs_ack. It yields a list that is present
// and empty, unlike an empty payload, which yields no list, and its acknowledgement has neither
// log id nor payload.
TEST(DecodeWebcastPushFrame, AcknowledgesOnlyWhenTheBatchAsks) {
  auto empty_ext = decode_webcast_push_frame_payload(envelope(0, "pb", "msg", hex("48 01")));
  ASSERT_TRUE(empty_ext.ok()) << empty_ext.error();
  EXPECT_EQ(empty_ext->ack, hex("32 02 70 62 3a 03 61 63 6b"));
  ASSERT_TRUE(empty_ext->messages.has_value());
  EXPECT_TRUE(empty_ext->messages->empty());

  // A log id and an internal_ext do not cause an acknowledgement by themselves; the flag alone
  // decides.
  auto not_asked = decode_webcast_push_frame_payload(envelope(9, "pb", "msg", sample_batch(false, "ext")));
  ASSERT_TRUE(not_asked.ok());
  EXPECT_FALSE(not_asked->ack.has_value());
}

TEST(DecodeWebcastPushFrame, ABatchKeepsNothingOfTheFramesBeforeIt) {
  // Frames decoded one after another on the same thread, each batch read on
  // its own: a field the frame before had is not seen in the next.
  auto first = decode_webcast_push_frame_payload(envelope(1, "pb", "msg", sample_batch(true, "first-ext")));
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first->ack.has_value());
  EXPECT_EQ(*first->ack, encode_webcast_push_frame("ack", bytes("first-ext"), 1));

  // This batch sets no internal_ext, so a value carried over from the previous frame would appear
  // as the payload of its acknowledgement.
  auto asks_without_ext = decode_webcast_push_frame_payload(envelope(2, "pb", "msg", hex("48 01")));
  ASSERT_TRUE(asks_without_ext.ok()) << asks_without_ext.error();
  EXPECT_EQ(asks_without_ext->ack, encode_webcast_push_frame("ack", {}, 2));
  EXPECT_TRUE(asks_without_ext->messages->empty());

  // The broken entry comes after three good messages, the flag and the text, so decoding stops
  // with a half-filled batch. The next frame must show nothing of it: three messages, not six, and
  // no acknowledgement.
  auto failed = decode_webcast_push_frame_payload(envelope(3, "pb", "msg", concat(sample_batch(true, "x"), hex("0a 05"))));
  EXPECT_FALSE(failed.ok());
  auto does_not_ask = decode_webcast_push_frame_payload(envelope(4, "pb", "msg", sample_batch(false, "")));
  ASSERT_TRUE(does_not_ask.ok()) << does_not_ask.error();
  EXPECT_FALSE(does_not_ask->ack.has_value());
  ASSERT_EQ(does_not_ask->messages->size(), 3u);
  EXPECT_EQ((*does_not_ask->messages)[0].type, "WebcastGiftMessage");
}

// The messages are compared whole, so a change of wording or of the nesting order breaks a row.
// The gzip row has the type "hb", which shows that the payload is inflated before the type decides
// whether a batch is read. One bad message fails the entire frame, even after three valid ones.
TEST(DecodeWebcastPushFrame, ReportsEachFailureWithItsContextAndCause) {
  Bytes bad_entry = hex("0a 04 12 05 61 62");  // payload length passes the end
  struct Row {
    const char* name;
    Bytes frame;
    std::string error;
  };
  const Row rows[] = {
      {"envelope", hex("3a 01 ff"),
       "解码 WebcastPushFrame 失败: " + kPrefix + "WebcastPushFrame.payload_type: invalid string value: data is not UTF-8 encoded"},
      {"envelope truncated", hex("10"), "解码 WebcastPushFrame 失败: " + kPrefix + "WebcastPushFrame.log_id: invalid varint"},
      {"broken gzip", envelope(0, "pb", "hb", hex("1f 8b 08 00 00")), "gzip 解压 payload 失败: corrupt gzip stream"},
      {"batch", envelope(0, "pb", "msg", bad_entry),
       "解码 ProtoMessageFetchResult 失败 (payload_type=msg): " + kPrefix +
           "BaseProtoMessage.payload: ProtoMessageFetchResult.messages: buffer underflow"},
      {"message type not UTF-8", envelope(0, "pb", "msg", concat(sample_batch(false, ""), hex("0a 03 0a 01 ff"))),
       "解码 ProtoMessageFetchResult 失败 (payload_type=msg): " + kPrefix +
           "BaseProtoMessage.r#type: ProtoMessageFetchResult.messages: invalid string value: data is not UTF-8 encoded"},
  };
  for (const auto& row : rows) {
    auto r = decode_webcast_push_frame_payload(row.frame);
    ASSERT_FALSE(r.ok()) << row.name;
    EXPECT_EQ(r.error(), row.error) << row.name;
  }
}

// The limit is inclusive: 33,554,432 bytes pass and one more fails. The type "hb" keeps the zeros
// from being decoded as a batch, so only the inflation limit is at work.
TEST(DecodeWebcastPushFrame, AcceptsExactly32MiBInflatedAndRejectsOneByteMore) {
  const std::size_t limit = std::size_t{32} << 20;
  auto at = decode_webcast_push_frame_payload(
      envelope(0, "pb", "hb", zelto::wire::gzip_compress(Bytes(limit, 0), 1)));
  EXPECT_TRUE(at.ok()) << at.error();
  auto over = decode_webcast_push_frame_payload(
      envelope(0, "pb", "hb", zelto::wire::gzip_compress(Bytes(limit + 1, 0), 1)));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "gzip 解压后超过 32 MiB,按坏帧丢弃");
}

TEST(DecodePushFrames, AGzipBombIsABadFrameOnBothPlatforms) {
  const Bytes bomb = zelto::wire::gzip_compress(Bytes(std::size_t{8} << 20, 0), 1);
  // The first member of the limits is the cap on the inflated size, here 1 MiB against 8 MiB of
  // zeros. The error states the configured cap, not the default.
  const PushFrameLimits limits{std::size_t{1} << 20};
  auto tiktok = decode_webcast_push_frame_payload(envelope(0, "pb", "msg", bomb), limits);
  ASSERT_FALSE(tiktok.ok());
  EXPECT_EQ(tiktok.error(), "gzip 解压后超过 1 MiB,按坏帧丢弃");
  auto douyin = decode_douyin_push_frame(envelope(0, "", "", bomb), limits);
  ASSERT_FALSE(douyin.ok());
  EXPECT_EQ(douyin.error(), "抖音 gzip 解压失败: gzip 解压后超过 1 MiB,按坏帧丢弃");
}

// The amplification frame: about 32 KB of gzip inflating to the 32 MiB cap of
// empty messages, each two bytes on the wire and a whole record in memory.
TEST(DecodePushFrames, AFrameOfEmptyMessagesStopsAtTheDecodedSizeBudgetOnBothPlatforms) {
  // The pair 0a 00 is field 1 with length 0, so filling 32 MiB gives 16,777,216 empty messages.
  const Bytes empties = [] {
    Bytes out;
    out.reserve(std::size_t{32} << 20);
    while (out.size() < (std::size_t{32} << 20)) out.push_back(0x0a), out.push_back(0x00);
    return out;
  }();
  const Bytes payload = zelto::wire::gzip_compress(empties);
  EXPECT_LT(payload.size(), std::size_t{128} << 10);
  const std::string kLimit = "failed to decode Protobuf message: ";

  auto tiktok = decode_webcast_push_frame_payload(envelope(0, "pb", "msg", payload));
  ASSERT_FALSE(tiktok.ok());
  // The inflated size is exactly at its cap and passes, so the refusal comes from the second
  // limit, the one on decoded records.
  EXPECT_EQ(tiktok.error(), "解码 ProtoMessageFetchResult 失败 (payload_type=msg): " + kLimit +
                                "ProtoMessageFetchResult.messages: decoded size limit reached");
  auto douyin = decode_douyin_push_frame(envelope(0, "", "", payload));
  ASSERT_FALSE(douyin.ok());
  EXPECT_EQ(douyin.error(), "解码抖音 Response 失败: " + kLimit + "Response.messages_list: decoded size limit reached");

  // A thousand of them are a valid batch: the budget, not the content, refused them.
  const Bytes few(empties.begin(), empties.begin() + 2000);
  auto small = decode_webcast_push_frame_payload(envelope(0, "pb", "msg", zelto::wire::gzip_compress(few)));
  ASSERT_TRUE(small.ok()) << small.error();
  // 2000 bytes at two bytes each make 1000 messages.
  EXPECT_EQ(small->messages->size(), 1000u);
}

// Headers are a map on the wire, that is, repeated key and value entries; a later entry replaces
// an earlier one with the same key, so one header remains.
TEST(DecodeWebcastPushFrame, KeepsTheLastOfTwoHeadersWithTheSameKey) {
  Writer w;
  w.message_field(5, [](Writer& e) { e.string_field(1, "k").string_field(2, "first"); });
  w.message_field(5, [](Writer& e) { e.string_field(1, "k").string_field(2, "second"); });
  auto r = zelto::wire::decode<zelto::collector::webcast::WebcastPushFrame>(w.bytes());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->headers.size(), 1u);
  EXPECT_EQ(r->headers.at("k"), "second");
}

// The encoding and type are left empty on purpose: the TikTok decoder would not inflate such a
// frame, whereas this one judges by the payload's content.
TEST(DecodeDouyinPushFrame, InflatesAndDecodesTheResponseWhateverTheLabels) {
  Writer batch;
  add_message(batch, "WebcastChatMessage", bytes("body"), 42);
  batch.string_field(5, "ext").varint_field(9, 1);
  const Bytes frame = envelope(77, "", "", zelto::wire::gzip_compress(batch.bytes()));
  auto r = decode_douyin_push_frame(frame);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->log_id, 77u);
  ASSERT_EQ(r->response.messages_list.size(), 1u);
  EXPECT_EQ(r->response.messages_list[0].method, "WebcastChatMessage");
  EXPECT_EQ(bytes_of(r->response.messages_list[0].payload), bytes("body"));
  EXPECT_EQ(r->response.messages_list[0].msg_id, 42);
  EXPECT_TRUE(r->response.need_ack);
  EXPECT_EQ(r->response.internal_ext, "ext");
}

// Payloads shorter than a gzip signature are read as plain batches. The single byte 1f is only
// half of the signature, so it is taken as a tag, and its low three bits are 7, which is no valid
// wire type.
TEST(DecodeDouyinPushFrame, ShortAndEmptyPayloads) {
  auto empty = decode_douyin_push_frame(envelope(3, "", "", {}));
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_TRUE(empty->response.messages_list.empty());
  EXPECT_FALSE(empty->response.need_ack);

  auto two = decode_douyin_push_frame(envelope(0, "", "", hex("48 01")));
  ASSERT_TRUE(two.ok()) << two.error();
  EXPECT_TRUE(two->response.need_ack);

  auto one = decode_douyin_push_frame(envelope(0, "", "", hex("1f")));
  ASSERT_FALSE(one.ok());
  EXPECT_EQ(one.error(), "解码抖音 Response 失败: " + kPrefix + "invalid wire type value: 7");
}

// The three stages each have their own prefix: envelope, gzip, response. The four bytes "1f 8b 08
// 00" are enough to be treated as gzip and then fail there, not as a malformed batch.
TEST(DecodeDouyinPushFrame, ReportsEachFailureWithItsContextAndCause) {
  struct Row {
    const char* name;
    Bytes frame;
    std::string error;
  };
  const Row rows[] = {
      {"envelope", hex("42 05 00"), "解码抖音 PushFrame 失败: " + kPrefix + "PushFrame.payload: buffer underflow"},
      {"headers key not UTF-8", hex("2a 03 0a 01 ff"),
       "解码抖音 PushFrame 失败: " + kPrefix + "HeadersList.key: PushFrame.headers_list: invalid string value: data is not UTF-8 encoded"},
      {"headers entry crosses its end", hex("2a 02 0a 01 61"),
       "解码抖音 PushFrame 失败: " + kPrefix + "PushFrame.headers_list: delimited length exceeded"},
      {"signature but not gzip", envelope(0, "", "", hex("1f 8b 08 00")), "抖音 gzip 解压失败: corrupt gzip stream"},
      {"response", envelope(0, "", "", hex("0a 03 0a 01 ff")),
       "解码抖音 Response 失败: " + kPrefix + "Message.method: Response.messages_list: invalid string value: data is not UTF-8 encoded"},
  };
  for (const auto& row : rows) {
    auto r = decode_douyin_push_frame(row.frame);
    ASSERT_FALSE(r.ok()) << row.name;
    EXPECT_EQ(r.error(), row.error) << row.name;
  }
}

// A cut between two envelope fields can leave a shorter but valid frame, so success is allowed at
// any offset. What is required is that a success reports the cut length and a failure has a text.
TEST(DecodePushFrames, AFrameCutAtEveryOffsetFailsCleanlyOrDecodes) {
  const Bytes plain = envelope(5, "pb", "msg", sample_batch(true, "cursor-ext"));
  const Bytes gz = envelope(5, "pb", "msg", zelto::wire::gzip_compress(sample_batch(true, "cursor-ext")));
  for (const Bytes* frame : {&plain, &gz}) {
    ASSERT_TRUE(decode_webcast_push_frame_payload(*frame).ok());
    ASSERT_TRUE(decode_douyin_push_frame(*frame).ok());
    for (std::size_t cut = 0; cut < frame->size(); ++cut) {
      // The view ends at the cut, so the decoders are told of no byte beyond it.
      const std::span<const std::uint8_t> part(frame->data(), cut);
      auto tiktok = decode_webcast_push_frame_payload(part);
      if (tiktok.ok()) {
        EXPECT_EQ(tiktok->frame_len, cut);
      } else {
        EXPECT_FALSE(tiktok.error().empty());
      }
      auto douyin = decode_douyin_push_frame(part);
      if (!douyin.ok()) {
        EXPECT_FALSE(douyin.error().empty());
      }
    }
  }
}

// A frame costs one budget end to end: its bodies, decoded later where they
// are dispatched, share what its envelope and batch left, so a frame of many
// bodies that each build large records stops where a single body would.
TEST(DecodePushFrames, TheBodiesOfAFrameShareWhatItsEnvelopeAndBatchLeftOfTheBudget) {
  using zelto::collector::webcast::WebcastGiftMessage;
  zelto::wire::Writer user;
  // The bytes 82 04 are the varint 514, which is 64 * 8 + 2: field 64, length-delimited. The 00 is
  // its length, so each badge costs three bytes on the wire but a whole record when decoded.
  const Bytes badge{0x82, 0x04, 0x00};  // an empty badge
  for (int i = 0; i < 100; ++i) user.raw(badge);
  zelto::wire::Writer body;
  body.bytes_field(7, user.bytes());
  zelto::wire::Writer batch;
  for (int i = 0; i < 3; ++i)
    batch.message_field(1, [&](zelto::wire::Writer& m) { m.string_field(1, "WebcastGiftMessage").bytes_field(2, body.bytes()); });
  const Bytes frame = envelope(0, "pb", "msg", zelto::wire::gzip_compress(batch.bytes()));

  // What the envelope and batch take, and what one body builds.
  auto whole = decode_webcast_push_frame_payload(frame);
  ASSERT_TRUE(whole.ok()) << whole.error();
  ASSERT_TRUE(whole->body_budget);
  // The budget starts at the default and the envelope and batch have already been charged, so the
  // difference is their cost.
  const std::size_t framing = zelto::wire::kDefaultMaxDecodedBytes - whole->body_budget->left();
  std::size_t own = zelto::wire::kDefaultMaxDecodedBytes;
  WebcastGiftMessage alone;
  zelto::wire::DecodeError error;
  // The same body is decoded alone against a full allowance, which decode_into lowers by what it
  // builds; the next line turns that into the price of one body.
  ASSERT_TRUE(zelto::wire::decode_into(alone, body.bytes(), error, own));
  const std::size_t one_body = zelto::wire::kDefaultMaxDecodedBytes - own;
  ASSERT_GT(one_body, 100u);

  PushFrameLimits limits;
  // Measured costs are used instead of fixed numbers, so the test does not depend on record sizes.
  // After the framing, two and a half bodies fit: the third must fail although it would fit by
  // itself.
  limits.max_decoded_bytes = framing + 2 * one_body + one_body / 2;
  auto decoded = decode_webcast_push_frame_payload(frame, limits);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  ASSERT_EQ(decoded->messages->size(), 3u);
  // The exact remainder shows that the framing costs the same under the smaller limit.
  EXPECT_EQ(decoded->body_budget->left(), 2 * one_body + one_body / 2);
  std::vector<std::string> outcomes;
  for (const auto& m : *decoded->messages) {
    // The bodies are decoded in turn against the one shared budget, so each starts with what the
    // earlier ones left: 2.5, then 1.5, then 0.5 of a body.
    auto gift = zelto::wire::decode<WebcastGiftMessage>(m.payload, decoded->body_budget.get());
    outcomes.push_back(gift.ok() ? std::to_string(gift->user->badge_list.size()) + " badges" : gift.error());
  }
  EXPECT_EQ(outcomes, (std::vector<std::string>{
                          "100 badges", "100 badges",
                          "failed to decode Protobuf message: User.badge_list: WebcastGiftMessage.user: decoded size "
                          "limit reached"}));

  // Douyin frames hand their bodies the same kind of budget.
  auto douyin = decode_douyin_push_frame(envelope(0, "", "", zelto::wire::gzip_compress(Bytes{0x0a, 0x00})));
  ASSERT_TRUE(douyin.ok()) << douyin.error();
  ASSERT_TRUE(douyin->body_budget);
  // The batch has a single empty message, and even that is charged, so less than the full default
  // remains.
  EXPECT_LT(douyin->body_budget->left(), zelto::wire::kDefaultMaxDecodedBytes);
}

}  // namespace
