#include "live_collector/message_forwarding.hpp"

#include "core/virtual_time.hpp"
#include "frame_fixtures.hpp"

#include <gtest/gtest.h>

namespace zelto::collector {
namespace {

using fixtures::Bytes;
using fixtures::Writer;

Bytes control_body(int action, std::string_view tips, std::optional<std::string_view> float_pattern = {}) {
  Writer w;
  w.message_field(1, [](Writer& c) { c.varint_field(2, 99); });
  w.varint_field(2, static_cast<std::uint64_t>(action));
  if (!tips.empty()) w.string_field(3, tips);
  if (float_pattern) w.message_field(8, [&](Writer& t) { t.string_field(2, *float_pattern); });
  return w.take();
}

webcast::BaseProtoMessage message(std::string type, Bytes payload, std::int64_t id) {
  webcast::BaseProtoMessage m;
  m.type = std::move(type);
  m.payload = std::move(payload);
  m.msg_id = id;
  return m;
}

DecodedWebcastFrame batch(std::vector<webcast::BaseProtoMessage> messages) {
  DecodedWebcastFrame f;
  f.payload_type = "msg";
  f.messages = std::move(messages);
  f.frame_len = 321;
  return f;
}

struct Forwarded {
  std::optional<bool> go_on;
  std::vector<CollectorEvent> events;
};

Forwarded forward(DecodedWebcastFrame frame, bool close_session_first = false) {
  VirtualTime vt;
  auto [tx, rx] = bounded_channel<CollectorEvent>(16);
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

TEST(ForwardWebcastMessages, PostsEachMessageInBatchOrderWithTheFrameLength) {
  auto out = forward(batch({message("WebcastGiftMessage", {1}, 11), message("WebcastChatMessage", {2, 3}, 12),
                            message("WebcastLikeMessage", {}, 13)}));
  EXPECT_EQ(out.go_on, true);
  ASSERT_EQ(out.events.size(), 3u);
  const char* types[] = {"WebcastGiftMessage", "WebcastChatMessage", "WebcastLikeMessage"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& m = std::get<Message>(out.events[i]);
    EXPECT_EQ(m.method, types[i]);
    EXPECT_EQ(m.msg_id, static_cast<std::int64_t>(11 + i));
    EXPECT_EQ(m.frame_len, 321u);
  }
  EXPECT_EQ(std::get<Message>(out.events[1]).payload, (Bytes{2, 3}));
}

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
    EXPECT_EQ(std::get<Message>(out.events[0]).method, "WebcastGiftMessage");
    const auto& closed = std::get<Closed>(out.events[1]);
    EXPECT_EQ(closed.detail, row.detail) << row.name;
    EXPECT_TRUE(std::holds_alternative<StreamEnded>(closed.reason));
  }
}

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
    EXPECT_EQ(std::get<Message>(out.events[0]).method, row.type) << row.name;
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

}  // namespace
}  // namespace zelto::collector
