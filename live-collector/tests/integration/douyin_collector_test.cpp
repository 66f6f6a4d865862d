// The Douyin collector against loopback push servers and proxies.
#include "live_collector/douyin_collector.hpp"

#include "core/wire/gzip.hpp"
#include "frame_fixtures.hpp"
#include "live_collector/client_frames.hpp"
#include "support/collector_harness.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_push_server.hpp"

#include <gtest/gtest.h>

namespace zelto::collector {
namespace {

using namespace std::chrono_literals;
using fixtures::Bytes;
using fixtures::Writer;
using testing::CollectorHarness;
using testing::FakePushServer;

// One message of a batch: its method name, its encoded body and its message id.
struct Entry {
  std::string method;
  Bytes body;
  std::uint64_t id;
};

// Builds a push frame from the inside out: the entries become a batch, the batch is gzipped and
// the result is the payload of a "msg" envelope. An empty ext, a false need_ack and a log id of 0
// are left out of the encoding, so such a frame also tests the defaults. Even an empty batch gives
// a nonempty payload, because gzip adds its own header and trailer.
Bytes douyin_frame(std::uint64_t log_id, const std::vector<Entry>& entries, std::string_view ext, bool need_ack) {
  Writer response;
  for (const auto& e : entries) fixtures::add_message(response, e.method, e.body, e.id);
  if (!ext.empty()) response.string_field(5, ext);
  if (need_ack) response.varint_field(9, 1);
  return fixtures::envelope(log_id, "", "msg", wire::gzip_compress(response.take()));
}

// Encodes a control message body: the describe text goes inside the nested header and the status
// beside it. The tests use status 3 for the end of the live and 4 for an ordinary message.
Bytes live_end(int status, std::string_view describe) {
  Writer w;
  w.message_field(1, [&](Writer& common) { common.string_field(7, describe); });
  w.varint_field(2, static_cast<std::uint64_t>(status));
  return w.take();
}

CollectorConnectArgs args_for(std::string url, std::string cookie = "") {
  CollectorConnectArgs args;
  args.room_id = "7400";
  args.websocket_url = std::move(url);
  args.cookie = std::move(cookie);
  return args;
}

// Copies the viewed bytes into an owned vector, which can be compared with what the server
// received.
Bytes span_bytes(std::span<const std::uint8_t> s) { return Bytes(s.begin(), s.end()); }

TEST(DouyinCollector, FollowsARoomAcknowledgesAndEndsOnTheLiveEndMessage) {
  FakePushServer server({});
  CollectorHarness h;
  h.start(run_douyin_ws_collector, args_for(server.url("/webcast/im/push/v2/?room_id=7400"), "ttwid=1"));
  // The handshake headers are read after this wait, since before it there may be none. A header
  // that was not sent shows up below as an empty string from the map, and so as a failed
  // comparison.
  ASSERT_TRUE(server.wait_connected());
  const auto headers = server.handshake_headers();
  std::map<std::string, std::string> seen(headers.begin(), headers.end());
  EXPECT_EQ(seen["User-Agent"],
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/125.0.0.0 "
            "Safari/537.36");
  EXPECT_EQ(seen["Referer"], "https://live.douyin.com/");
  EXPECT_EQ(seen["Origin"], "https://live.douyin.com");
  EXPECT_EQ(seen["Accept-Language"], "zh-CN,zh;q=0.9");
  EXPECT_EQ(seen["Cookie"], "ttwid=1");

  auto connected = h.next_event();
  ASSERT_TRUE(connected && std::holds_alternative<Connected>(*connected));
  EXPECT_EQ(std::get<Connected>(*connected).room_id, "7400");
  EXPECT_EQ(server.next_binary(), span_bytes(douyin_heartbeat_frame())) << "a first heartbeat, without Ping";

  // The frame asks for an acknowledgement, which has to carry back both the log id 9 and the ext
  // text "ie".
  const Bytes frame = douyin_frame(9, {{"WebcastGiftMessage", {1}, 21}, {"WebcastChatMessage", {2}, 22}}, "ie", true);
  server.send_binary(frame);
  EXPECT_EQ(server.next_binary(), douyin_ack_frame(9, "ie"));
  for (const char* method : {"WebcastGiftMessage", "WebcastChatMessage"}) {
    auto e = h.next_event();
    ASSERT_TRUE(e && std::holds_alternative<Message>(*e)) << method;
    EXPECT_EQ(std::get<Message>(*e).method(), method);
    // The length is that of the whole compressed frame, so both messages report the same number
    // although their bodies are one byte each.
    EXPECT_EQ(std::get<Message>(*e).frame_len, frame.size());
  }
  EXPECT_EQ(server.pings_answered(), 0u);

  // Both tasks must be asleep on the fake clock before it moves. A task that began its wait after
  // the advance would count its 10 seconds from the new time, and the expected heartbeat would not
  // come.
  ASSERT_TRUE(h.wait_sleepers(2)) << "heartbeat and watchdog wait";
  h.clock.advance(10s);
  EXPECT_EQ(server.next_binary(), span_bytes(douyin_heartbeat_frame())) << "the task's first, 10 s later";
  ASSERT_TRUE(h.wait_counter(h.pong_received, 1)) << "with its Ping";

  server.send_binary(douyin_frame(0, {}, "", false));  // no messages, no ack: nothing happens
  // Three messages in one frame test the end inside a batch: the first is delivered, the second
  // ends the collector and the third must not appear. The blank describe of the second leads to
  // the text "stream-ended" after the colon in the detail.
  server.send_binary(douyin_frame(0,
                                  {{"WebcastControlMessage", live_end(4, "paused"), 30},
                                   {"WebcastControlMessage", live_end(3, "   "), 31},
                                   {"WebcastGiftMessage", {1}, 32}},
                                  "", false));
  auto paused = h.next_event();
  ASSERT_TRUE(paused && std::holds_alternative<Message>(*paused)) << "status 4 is an ordinary message";
  EXPECT_EQ(std::get<Message>(*paused).msg_id, 30);
  auto ended = h.next_event();
  ASSERT_TRUE(ended && std::holds_alternative<Closed>(*ended));
  EXPECT_EQ(std::get<Closed>(*ended).detail, "Live ended (stream-ended): stream-ended");
  EXPECT_TRUE(std::holds_alternative<StreamEnded>(std::get<Closed>(*ended).reason));
  // The result is taken before the last check, so the collector has already finished when the
  // short wait looks for a stray event.
  auto result = h.result();
  ASSERT_TRUE(result && result->ok());
  EXPECT_FALSE(h.next_event(50ms).has_value()) << "the message after the live end is dropped";
}

TEST(DouyinCollector, UndecodableFramesAreCountedAndTheLoopGoesOn) {
  FakePushServer server({});
  CollectorHarness h;
  h.start(run_douyin_ws_collector, args_for(server.url("/ws")), 1);
  // The connect event has to be taken out first, because the channel is started with room for one
  // event. The first failure can then fill it.
  ASSERT_TRUE(h.next_event().has_value());
  ASSERT_TRUE(server.next_binary().has_value());
  // Both bytes have the varint continuation bit set, so the input ends in the middle of the first
  // tag.
  server.send_binary({0xff, 0xff});
  server.send_binary({0xff, 0xff});  // dropped from the full channel, still counted
  // The count is awaited before an event is read. Reading earlier could free the slot and let the
  // second failure in, and the next event would then not be the close.
  ASSERT_TRUE(h.wait_counter(h.container_decode_failures, 2));
  auto failure = h.next_event();
  ASSERT_TRUE(failure && std::holds_alternative<DecodeFailure>(*failure));
  EXPECT_TRUE(std::get<DecodeFailure>(*failure).text.starts_with("douyin container decode failed: "));
  server.send_close(4000, "room closed");
  auto closed = h.next_event();
  ASSERT_TRUE(closed && std::holds_alternative<Closed>(*closed));
  EXPECT_EQ(std::get<Closed>(*closed).detail, "remote close: code=4000 reason=\"room closed\"");
}

TEST(DouyinCollector, RefusesBadSettingsBeforeAnyTraffic) {
  FakePushServer server({});
  struct Row {
    std::string url, cookie;
    std::optional<std::string> proxy;
    std::string error;
  } rows[] = {
      {server.url("/ws"), "a=1\nb=2", std::nullopt, "failed to parse header value"},
      {"http://127.0.0.1/ws", "", std::nullopt, "构造抖音 WS 请求失败: URL scheme not supported: http"},
      {server.url("/ws"), "", "socks5://127.0.0.1:1080", "wsProxyUrl 暂不支持 socks5:// 代理(仅 http)"},
  };
  // Every row gets its own harness, and the run must end with the exact error text.
  for (const auto& row : rows) {
    CollectorHarness h;
    auto args = args_for(row.url, row.cookie);
    if (row.proxy) args.proxy = ProxySettings{std::nullopt, row.proxy};
    h.start(run_douyin_ws_collector, std::move(args));
    auto result = h.result();
    ASSERT_TRUE(result && !result->ok()) << row.error;
    EXPECT_EQ(result->error(), row.error);
  }
  // The cookie and proxy rows use the address of this server, so a connection made in spite of the
  // bad setting would be noticed here.
  EXPECT_FALSE(server.wait_connected(50ms));
}

TEST(DouyinCollector, ASilentPeerIsAConnectErrorAfterEightSeconds) {
  testing::FakeHttpServer silent(testing::reply_with({.hold = true}));
  CollectorHarness h;
  h.start(run_douyin_ws_collector, args_for("ws://" + silent.authority() + "/ws"));
  // Waiting for the request shows that the connection is open and the handshake was sent, so the
  // timeout under test is the one for the missing answer. The wait for a sleeper then makes sure
  // the timer is running before the clock jumps 8 seconds.
  ASSERT_TRUE(silent.wait_requests(1));
  ASSERT_TRUE(h.wait_sleepers(1));
  h.clock.advance(8s);
  auto result = h.result();
  ASSERT_TRUE(result && !result->ok());
  EXPECT_EQ(result->error(), "抖音 WS 连接失败: WS handshake timed out");
}

TEST(DouyinCollector, WatchdogUsesItsOwnLogTextsAndEndsStale) {
  FakePushServer server({.read_limit = 1});
  CollectorHarness h;
  h.start(run_douyin_ws_collector, args_for(server.url("/ws")));
  ASSERT_TRUE(h.next_event().has_value());
  ASSERT_TRUE(server.next_binary().has_value());
  // The first event and heartbeat are taken and both tasks are asleep before the clock jumps by
  // 120 seconds, so the next event can be the stale close. The counter confirms that the watchdog
  // tripped exactly once.
  ASSERT_TRUE(h.wait_sleepers(2));
  h.clock.advance(120s);
  auto closed = h.next_event();
  ASSERT_TRUE(closed && std::holds_alternative<Closed>(*closed));
  EXPECT_EQ(std::get<Closed>(*closed).detail, "ws-stale: live collection disconnected");
  EXPECT_EQ(h.stale_trips.load(), 1u);
}

}  // namespace
}  // namespace zelto::collector
