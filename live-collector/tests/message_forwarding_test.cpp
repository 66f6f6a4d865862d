/*
 * Runs the coroutine that turns one decoded frame into events on the session's channel, and checks
 * what is posted, in which order, and whether the receive loop should go on. Frames are built by
 * hand with batch() or decoded from wire bytes, then passed to forward(), which drives the
 * coroutine on virtual time and afterwards drains the channel. The later tests deal with
 * ownership: messages are views into shared frame bytes and must stay readable once the frame, the
 * input and the decoder's buffer have moved on.
 */
#include "live_collector/message_forwarding.hpp"

#include "core/wire/gzip.hpp"

#include "core/virtual_time.hpp"
#include "frame_fixtures.hpp"

#include <gtest/gtest.h>

namespace zelto::collector {
namespace {

using fixtures::Bytes;
using fixtures::Writer;

// Encodes the body of a control message: the action in field 2, the tips in field 3 and the float
// text inside field 8. Empty tips leave field 3 out entirely, while blank ones are written, so a
// test can produce either case.
Bytes control_body(int action, std::string_view tips, std::optional<std::string_view> float_pattern = {}) {
  Writer w;
  // The nested record carries 99 under the same field number as the action, so a reader that
  // confused the two levels would see 99 in place of the action.
  w.message_field(1, [](Writer& c) { c.varint_field(2, 99); });
  w.varint_field(2, static_cast<std::uint64_t>(action));
  if (!tips.empty()) w.string_field(3, tips);
  if (float_pattern) w.message_field(8, [&](Writer& t) { t.string_field(2, *float_pattern); });
  return w.take();
}

// Owns its type and payload as the raw material for batch(), which copies them into one block; the
// finished frame does not depend on the entries staying alive.
struct Entry {
  std::string type;
  Bytes payload;
  std::int64_t id = 0;
};

Entry message(std::string type, Bytes payload, std::int64_t id) { return {std::move(type), std::move(payload), id}; }

// A decoded frame's shape: the messages view one block of bytes the frame holds.
DecodedWebcastFrame batch(const std::vector<Entry>& entries) {
  // The total is computed first because the views made later point into the block, which therefore
  // must not be reallocated.
  std::size_t size = 0;
  for (const Entry& e : entries) size += e.type.size() + e.payload.size();
  wire::ByteBuffer bytes(size);
  std::uint8_t* p = bytes.data();
  for (const Entry& e : entries) {
    p = std::copy(e.type.begin(), e.type.end(), p);
    p = std::copy(e.payload.begin(), e.payload.end(), p);
  }
  // The length is set once the copy through the raw pointer is done and before the buffer is moved
  // into the frame.
  bytes.set_size(size);
  DecodedWebcastFrame f;
  f.payload_type = "msg";
  f.bytes = std::make_shared<FrameBytes>(std::move(bytes), wire::kDefaultMaxDecodedBytes);
  // This is the aliasing form of shared_ptr: it points at the budget inside the frame bytes but
  // shares their ownership, so holding the budget keeps the whole block alive.
  f.body_budget = std::shared_ptr<wire::SharedDecodeBudget>(f.bytes, &f.bytes->body_budget());
  // The list has to exist even when it stays empty, because a frame without one is forwarded as a
  // control frame.
  f.messages.emplace();
  // The address is taken from the frame's own storage after the move, so the views refer to memory
  // the frame holds.
  const std::uint8_t* at = f.bytes->bytes().data();
  for (const Entry& e : entries) {
    webcast::BaseProtoMessage& m = f.messages->emplace_back();
    // Type and payload lie back to back. For "WebcastGiftMessage" with one payload byte, the type
    // covers bytes 0 to 17, the payload is byte 18, and the next entry starts at 19.
    m.type = {reinterpret_cast<const char*>(at), e.type.size()};
    m.payload = {at + e.type.size(), e.payload.size()};
    m.msg_id = e.id;
    at += e.type.size() + e.payload.size();
  }
  f.frame_len = 321;
  return f;
}

// An empty go_on equals neither true nor false, so the comparisons in the tests also fail when no
// result was produced.
struct Forwarded {
  std::optional<bool> go_on;
  std::vector<CollectorEvent> events;
};

// Events are read only after the coroutine has run, so the channel's 16 places must hold
// everything one frame posts; the largest batch here posts three. A test with a longer batch would
// need more room.
Forwarded forward(DecodedWebcastFrame frame, bool close_session_first = false) {
  VirtualTime vt;
  auto [tx, rx] = bounded_channel<CollectorEvent>(16);
  // Closing the receiver beforehand stands for a session that has already gone, so the very first
  // send finds nobody.
  if (close_session_first) rx.close();
  Forwarded out;
  out.go_on = vt.run(forward_webcast_messages(std::move(frame), tx));
  while (auto e = rx.try_recv()) out.events.push_back(std::move(*e));
  return out;
}

TEST(ForwardWebcastMessages, AFrameWithoutBatchIsAControlFrame) {
  DecodedWebcastFrame hb;
  hb.payload_type = "hb";
  auto out = forward(std::move(hb));
  EXPECT_EQ(out.go_on, true);
  ASSERT_EQ(out.events.size(), 1u);
  EXPECT_EQ(std::get<ControlFrame>(out.events[0]).payload_type, "hb");
}

// The empty payload of the third message is posted like any other, and each event carries the
// length of the whole frame, not that of its own message.
TEST(ForwardWebcastMessages, PostsEachMessageInBatchOrderWithTheFrameLength) {
  auto out = forward(batch({message("WebcastGiftMessage", {1}, 11), message("WebcastChatMessage", {2, 3}, 12),
                            message("WebcastLikeMessage", {}, 13)}));
  EXPECT_EQ(out.go_on, true);
  ASSERT_EQ(out.events.size(), 3u);
  const char* types[] = {"WebcastGiftMessage", "WebcastChatMessage", "WebcastLikeMessage"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& m = std::get<Message>(out.events[i]);
    EXPECT_EQ(m.method(), types[i]);
    EXPECT_EQ(m.msg_id, static_cast<std::int64_t>(11 + i));
    EXPECT_EQ(m.frame_len, 321u);
  }
  EXPECT_EQ(fixtures::bytes_of(std::get<Message>(out.events[1]).payload()), (Bytes{2, 3}));
}

// Action 3 ends the live: a Closed event takes the place of the control message, and the result
// tells the loop to stop. The detail comes from the trimmed tips, else from the trimmed float
// text, else from the reason's own name, which is why the last row says stream-ended twice.
TEST(ForwardWebcastMessages, LiveEndControlMessageEndsWithItsReason) {
  struct Row {
    const char* name;
    Bytes body;
    std::string detail;
  } rows[] = {
      {"tips trimmed", control_body(3, "  主播已下播 \t"), "Live ended (stream-ended): 主播已下播"},
      {"float text when tips are empty", control_body(3, "", "ended by host "), "Live ended (stream-ended): ended by host"},
      {"blank tips and no float text", control_body(3, "   "), "Live ended (stream-ended): stream-ended"},
  };
  for (auto& row : rows) {
    auto out = forward(batch({message("WebcastGiftMessage", {1}, 1), message("WebcastControlMessage", row.body, 2),
                              message("WebcastChatMessage", {2}, 3)}));
    EXPECT_EQ(out.go_on, false) << row.name;
    ASSERT_EQ(out.events.size(), 2u) << row.name << ": the message before is posted, the rest is not";
    EXPECT_EQ(std::get<Message>(out.events[0]).method(), "WebcastGiftMessage");
    const auto& closed = std::get<Closed>(out.events[1]);
    EXPECT_EQ(closed.detail, row.detail) << row.name;
    EXPECT_TRUE(std::holds_alternative<StreamEnded>(closed.reason));
  }
}

// Anything not clearly a live end is passed on unchanged and the loop continues. That includes a
// body that cannot be decoded: "12 05 01" announces five bytes and has one. The type is compared
// exactly, so a lower-case first letter is enough to make action 3 ordinary.
TEST(ForwardWebcastMessages, OtherControlMessagesAreOrdinaryMessages) {
  struct Row {
    const char* name;
    std::string type;
    Bytes body;
  } rows[] = {
      {"another action", "WebcastControlMessage", control_body(4, "pause")},
      {"a body that does not decode", "WebcastControlMessage", Bytes{0x12, 0x05, 0x01}},
      {"a type differing in case", "webcastControlMessage", control_body(3, "")},
  };
  for (auto& row : rows) {
    auto out = forward(batch({message(row.type, row.body, 5)}));
    EXPECT_EQ(out.go_on, true) << row.name;
    ASSERT_EQ(out.events.size(), 1u) << row.name;
    EXPECT_EQ(std::get<Message>(out.events[0]).method(), row.type) << row.name;
  }
}

TEST(ForwardWebcastMessages, StopsWhenTheSessionIsGone) {
  auto out = forward(batch({message("WebcastGiftMessage", {1}, 1), message("WebcastChatMessage", {2}, 2)}), true);
  EXPECT_EQ(out.go_on, false);
  EXPECT_TRUE(out.events.empty());
  DecodedWebcastFrame hb;
  hb.payload_type = "hb";
  EXPECT_EQ(forward(std::move(hb), true).go_on, true) << "a lost control frame does not stop the loop";
}

// The messages of a frame view the frame's payload, and they outlive it: the
// live session reads them after the collector has decoded further frames
// into the thread's buffer and let go of the frame. Each case decodes a
// frame, forwards it, then decodes other frames of the same shape and drops
// every copy of the first frame's bytes; the messages read as they were.
TEST(ForwardWebcastMessages, MessagesReadRightAfterTheirFrameAndItsBufferAreGone) {
  // The texts used for the two bodies are both 16 bytes long, so later frames have the same layout
  // and a stale view would land exactly on the other text.
  auto frame_of = [](std::string_view body_text, bool gzip) {
    Writer batch;
    fixtures::add_message(batch, "WebcastGiftMessage", fixtures::bytes(body_text), 7);
    fixtures::add_message(batch, "WebcastChatMessageFromAFarLongerTypeName", fixtures::bytes(body_text), 8);
    return fixtures::envelope(0, "pb", "msg", gzip ? wire::gzip_compress(batch.bytes()) : batch.bytes());
  };
  // A large payload without a batch first leaves the thread a buffer far
  // larger than the next payload, which then goes to storage of its own size.
  const Bytes large_frame = fixtures::envelope(0, "pb", "hb", wire::gzip_compress(Bytes(std::size_t{3} << 20, 0x5a)));
  struct Row {
    const char* name;
    bool gzip;
    bool after_large;
  } rows[] = {
      {"inflated into the thread's buffer", true, false},
      {"inflated after a large frame", true, true},
      {"sent uncompressed", false, false},
  };
  for (const Row& row : rows) {
    if (row.after_large) {
      ASSERT_TRUE(decode_webcast_push_frame_payload(large_frame).ok());
    }
    // The input sits on the heap so that it can be overwritten and released while the events are
    // still held.
    auto wire_bytes = std::make_unique<Bytes>(frame_of("first body, kept", row.gzip));
    auto decoded = decode_webcast_push_frame_payload(*wire_bytes);
    ASSERT_TRUE(decoded.ok()) << row.name << ": " << decoded.error();
    auto out = forward(std::move(*decoded));
    // Replaces the moved-from result, leaving the posted events as the only holders of the first
    // frame's bytes.
    decoded = fail("dropped");
    // Overwriting before the release makes a view into the input show 0xee, even if the freed
    // memory is not reused.
    std::fill(wire_bytes->begin(), wire_bytes->end(), 0xee);
    wire_bytes.reset();
    for (int i = 0; i < 3; ++i) {
      auto other = decode_webcast_push_frame_payload(frame_of("other body, here", row.gzip));
      ASSERT_TRUE(other.ok()) << row.name;
    }
    ASSERT_EQ(out.events.size(), 2u) << row.name;
    const auto& gift = std::get<Message>(out.events[0]);
    const auto& chat = std::get<Message>(out.events[1]);
    EXPECT_EQ(gift.method(), "WebcastGiftMessage") << row.name;
    EXPECT_EQ(chat.method(), "WebcastChatMessageFromAFarLongerTypeName") << row.name;
    EXPECT_EQ(fixtures::bytes_of(gift.payload()), fixtures::bytes("first body, kept")) << row.name;
    EXPECT_EQ(fixtures::bytes_of(chat.payload()), fixtures::bytes("first body, kept")) << row.name;
    EXPECT_EQ(chat.msg_id, 8) << row.name;
    // Both messages have to point at the same budget object, not at equal ones, since decoding one
    // body reduces what is left for the other.
    EXPECT_NE(gift.body_budget(), nullptr) << row.name << ": the bodies share the frame's budget";
    EXPECT_EQ(gift.body_budget(), chat.body_budget()) << row.name;
  }
}

// A message given views outside its frame's bytes copies them rather than
// keep views it cannot keep alive, and then decodes with a budget of its own.
TEST(ForwardWebcastMessages, AMessageCopiesViewsItsFrameDoesNotHold) {
  // The 16 bytes of the frame contain neither the method nor the body, so both views given to the
  // message lie outside them.
  auto frame = std::make_shared<FrameBytes>(wire::ByteBuffer(16), 100);
  auto method = std::make_unique<std::string>("WebcastGiftMessage");
  auto body = std::make_unique<Bytes>(Bytes{1, 2, 3});
  const Message m(frame, *method, *body, 4, 5);
  // The sources are changed before they are freed, so a message that kept its views would read x
  // characters and zeros.
  method->assign(method->size(), 'x');
  std::fill(body->begin(), body->end(), 0);
  method.reset();
  body.reset();
  EXPECT_EQ(m.method(), "WebcastGiftMessage");
  EXPECT_EQ(fixtures::bytes_of(m.payload()), (Bytes{1, 2, 3}));
  // A null budget is how a message shows that its bytes are its own copy and do not count against
  // a frame.
  EXPECT_EQ(m.body_budget(), nullptr);
  const Message copy = m;
  EXPECT_EQ(copy.method(), "WebcastGiftMessage");
}

}  // namespace
}  // namespace zelto::collector
