// The TikTok collector against loopback push servers and proxies.
#include "live_collector/tiktok_collector.hpp"

#include "core/testing/eventually.hpp"
#include "core/wire/gzip.hpp"
#include "frame_fixtures.hpp"
#include "live_collector/client_frames.hpp"
#include "support/closed_port.hpp"
#include "support/collector_harness.hpp"
#include "support/fake_connect_proxy.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_push_server.hpp"

#include <gtest/gtest.h>

namespace zelto::collector {
namespace {

using namespace std::chrono_literals;
using fixtures::Bytes;
using fixtures::Writer;
using testing::CollectorHarness;
using testing::FakeConnectProxy;
using testing::FakeHttpServer;
using testing::FakePushServer;

Bytes gzip_batch_frame(std::uint64_t log_id, bool needs_ack) {
  Writer batch;
  fixtures::add_message(batch, "WebcastGiftMessage", fixtures::hex("08 01"), 11);
  fixtures::add_message(batch, "WebcastChatMessage", fixtures::bytes("hi"), 12);
  batch.string_field(5, "cursor-x");
  if (needs_ack) batch.varint_field(9, 1);
  return fixtures::envelope(log_id, "pb", "msg", wire::gzip_compress(batch.take()));
}

CollectorConnectArgs tiktok_args_for(std::string url, std::string room_id = "7123", std::string cookie = "") {
  CollectorConnectArgs args;
  args.room_id = std::move(room_id);
  args.websocket_url = std::move(url);
  args.cookie = std::move(cookie);
  return args;
}

std::string closed_detail(const std::optional<CollectorEvent>& e) {
  if (!e || !std::holds_alternative<Closed>(*e)) return "<not a Closed event>";
  return std::get<Closed>(*e).detail;
}

TEST(TikTokCollector, FollowsARoomOverTlsWithHeartbeatsAndAcks) {
  FakePushServer server({.tls = true});
  CollectorHarness h;
  h.start(run_tiktok_ws_collector,
          tiktok_args_for(server.url("/webcast/im/push/v2/?room_id=7123&compress=gzip"), "7123", "ttwid=abc; sid=1"));
  ASSERT_TRUE(server.wait_connected());

  EXPECT_EQ(server.handshake_target(), "/webcast/im/push/v2/?room_id=7123&compress=gzip");
  std::vector<std::pair<std::string, std::string>> browser;
  for (const auto& [name, value] : server.handshake_headers()) {
    static const std::string ours[] = {"Cache-Control", "Accept", "User-Agent", "Referer",
                                       "Origin",        "Accept-Language", "Cookie"};
    if (std::find(std::begin(ours), std::end(ours), name) != std::end(ours)) browser.emplace_back(name, value);
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Cache-Control", "max-age=0"},
      {"Accept", "text/html,application/json,application/protobuf"},
      {"User-Agent",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/102.0.5005.63 "
       "Safari/537.36"},
      {"Referer", "https://www.tiktok.com/"},
      {"Origin", "https://www.tiktok.com"},
      {"Accept-Language", "en-US,en; q=0.9"},
      {"Cookie", "ttwid=abc; sid=1"},
  };
  EXPECT_EQ(browser, expected);

  auto connected = h.next_event();
  ASSERT_TRUE(connected && std::holds_alternative<Connected>(*connected));
  EXPECT_EQ(std::get<Connected>(*connected).room_id, "7123");
  EXPECT_EQ(server.next_binary(), tiktok_enter_room_frame(7123)) << "the enter-room frame comes first";
  EXPECT_EQ(server.next_binary(), tiktok_heartbeat_frame(7123)) << "then the first heartbeat, at once";
  EXPECT_TRUE(h.wait_counter(h.pong_received, 1)) << "the server answered the heartbeat's Ping";

  const Bytes frame = gzip_batch_frame(77, true);
  server.send_binary(frame);
  const std::string ext = "cursor-x";
  EXPECT_EQ(server.next_binary(),
            encode_webcast_push_frame("ack", {reinterpret_cast<const std::uint8_t*>(ext.data()), ext.size()}, 77));
  for (const char* method : {"WebcastGiftMessage", "WebcastChatMessage"}) {
    auto e = h.next_event();
    ASSERT_TRUE(e && std::holds_alternative<Message>(*e)) << method;
    EXPECT_EQ(std::get<Message>(*e).method(), method);
    EXPECT_EQ(std::get<Message>(*e).frame_len, frame.size());
  }

  // Each heartbeat's Ping is answered before time moves on: after the first
  // Pong, 20 s without any frame would end the connection.
  h.clock.advance(10s);
  EXPECT_EQ(server.next_binary(), tiktok_heartbeat_frame(7123)) << "every 10 s";
  ASSERT_TRUE(h.wait_counter(h.pong_received, 2));
  h.clock.advance(10s);
  EXPECT_EQ(server.next_binary(), tiktok_heartbeat_frame(7123));
  ASSERT_TRUE(h.wait_counter(h.pong_received, 3));

  server.send_text("ignored");
  server.send_ping();
  server.send_binary({0xff, 0xff});
  auto failure = h.next_event();
  ASSERT_TRUE(failure && std::holds_alternative<DecodeFailure>(*failure));
  EXPECT_TRUE(std::get<DecodeFailure>(*failure).text.starts_with("container decode failed: 解码 WebcastPushFrame 失败"))
      << std::get<DecodeFailure>(*failure).text;
  EXPECT_EQ(h.container_decode_failures.load(), 1u);

  server.send_close(1000, "bye");
  auto closed = h.next_event();
  EXPECT_EQ(closed_detail(closed), "remote close: code=1000 reason=\"bye\"");
  const auto& reason = std::get<RemoteClose>(std::get<Closed>(*closed).reason);
  EXPECT_EQ(reason.code, 1000);
  EXPECT_EQ(reason.reason, "bye");
  auto result = h.result();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->ok()) << result->error();
}

TEST(TikTokCollector, ANonNumericRoomIdAndNoCookieStillConnect) {
  FakePushServer server({});
  CollectorHarness h;
  h.start(run_tiktok_ws_collector, tiktok_args_for(server.url("/ws"), "room-abc", ""));
  ASSERT_TRUE(server.wait_connected());
  auto connected = h.next_event();
  ASSERT_TRUE(connected && std::holds_alternative<Connected>(*connected));
  EXPECT_EQ(std::get<Connected>(*connected).room_id, "room-abc");
  EXPECT_EQ(server.next_binary(), tiktok_enter_room_frame(0));
  EXPECT_EQ(server.next_binary(), tiktok_heartbeat_frame(0));
  for (const auto& [name, value] : server.handshake_headers()) EXPECT_NE(name, "Cookie");
}

TEST(TikTokCollector, ReportsHowTheConnectionEnded) {
  struct Row {
    const char* name;
    void (*end)(FakePushServer&);
    std::string detail;
    bool end_of_stream;
  } rows[] = {
      {"Close without payload", [](FakePushServer& s) { s.send_close_without_payload(); },
       "remote close: no close frame payload", false},
      {"TCP dropped", [](FakePushServer& s) { s.drop(); }, "stream ended without close frame", true},
  };
  for (const auto& row : rows) {
    FakePushServer server({});
    CollectorHarness h;
    h.start(run_tiktok_ws_collector, tiktok_args_for(server.url("/ws")));
    ASSERT_TRUE(server.wait_connected());
    ASSERT_TRUE(h.next_event().has_value());  // Connected
    ASSERT_TRUE(server.next_binary().has_value());
    row.end(server);
    auto closed = h.next_event();
    EXPECT_EQ(closed_detail(closed), row.detail) << row.name;
    if (row.end_of_stream) {
      EXPECT_TRUE(std::holds_alternative<EndOfStream>(std::get<Closed>(*closed).reason)) << row.name;
    } else {
      const auto& reason = std::get<RemoteClose>(std::get<Closed>(*closed).reason);
      EXPECT_EQ(reason.code, std::nullopt) << row.name;
      EXPECT_EQ(reason.reason, "") << row.name;
    }
    auto result = h.result();
    ASSERT_TRUE(result && result->ok()) << row.name;
  }
}

TEST(TikTokCollector, WatchdogEndsASilentConnectionAfter120SecondsWithoutPong) {
  FakePushServer server({.read_limit = 1});  // reads the enter-room frame, never answers a Ping
  CollectorHarness h;
  h.start(run_tiktok_ws_collector, tiktok_args_for(server.url("/ws")));
  ASSERT_TRUE(h.next_event().has_value());
  ASSERT_TRUE(server.next_binary().has_value());
  ASSERT_TRUE(h.wait_sleepers(2)) << "heartbeat and watchdog wait";
  h.clock.advance(119s);
  EXPECT_FALSE(h.result(50ms).has_value());
  h.clock.advance(1s);
  auto closed = h.next_event();
  EXPECT_EQ(closed_detail(closed), "ws-stale: live collection disconnected");
  EXPECT_TRUE(std::holds_alternative<WsStale>(std::get<Closed>(*closed).reason));
  EXPECT_EQ(h.stale_trips.load(), 1u);
  EXPECT_EQ(h.pong_received.load(), 0u);
  auto result = h.result();
  ASSERT_TRUE(result && result->ok());
}

TEST(TikTokCollector, WatchdogEndsAConnectionSilentFor20SecondsAfterAPong) {
  // Reads the enter-room frame and the first heartbeat, answers its Ping
  // while waiting for the third message, then stops reading.
  FakePushServer server({.read_limit = 3});
  CollectorHarness h;
  h.start(run_tiktok_ws_collector, tiktok_args_for(server.url("/ws")));
  ASSERT_TRUE(h.next_event().has_value());
  ASSERT_TRUE(h.wait_counter(h.pong_received, 1));
  h.clock.advance(10s);
  zelto::testing::eventually([&] { return server.messages_read() >= 3; });
  ASSERT_EQ(server.messages_read(), 3u);
  EXPECT_FALSE(h.result(50ms).has_value());
  h.clock.advance(10s);
  auto closed = h.next_event();
  EXPECT_EQ(closed_detail(closed), "ws-stale: live collection disconnected");
  EXPECT_EQ(h.stale_trips.load(), 1u);
}

TEST(TikTokCollector, AnAttemptThatRunsOutOfTimeFailsAfterEightSeconds) {
  FakeHttpServer silent(testing::reply_with({.hold = true}));  // takes the upgrade request, never answers
  CollectorHarness h;
  h.start(run_tiktok_ws_collector, tiktok_args_for("ws://" + silent.authority() + "/ws"));
  ASSERT_TRUE(silent.wait_requests(1));
  ASSERT_TRUE(h.wait_sleepers(1));
  h.clock.advance(7999ms);
  EXPECT_FALSE(h.result(50ms).has_value());
  h.clock.advance(1ms);
  auto result = h.result();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->ok());
  EXPECT_EQ(result->error(), "WS handshake timed out");
}

TEST(TikTokCollector, TunnelsThroughTheConfiguredProxyWithBasicCredentials) {
  FakePushServer server({});
  FakeConnectProxy proxy({.upstream_port = server.port(), .required_authorization = "Basic dXNAZXI6cDp3"});
  CollectorHarness h;
  auto args = tiktok_args_for(server.url("/ws"));
  args.proxy = ProxySettings{std::nullopt, " http://us%40er:p%3Aw@127.0.0.1:" + std::to_string(proxy.port()) + " "};
  h.start(run_tiktok_ws_collector, std::move(args));
  auto connected = h.next_event();
  ASSERT_TRUE(connected && std::holds_alternative<Connected>(*connected));
  ASSERT_EQ(proxy.heads().size(), 1u);
  const std::string target = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(proxy.heads()[0], "CONNECT " + target + " HTTP/1.1\r\nHost: " + target +
                                  "\r\nProxy-Connection: Keep-Alive\r\nProxy-Authorization: Basic dXNAZXI6cDp3\r\n\r\n");
  EXPECT_EQ(server.next_binary(), tiktok_enter_room_frame(7123));
}

TEST(TikTokCollector, AProxyThatRefusesEndsTheCollectorWithItsText) {
  FakePushServer server({});
  FakeConnectProxy strict({.upstream_port = server.port(), .required_authorization = "Basic dXNAZXI6cDp3"});
  FakeConnectProxy rude({.upstream_port = server.port(), .hang_up = true});
  testing::ClosedPort refusing;
  const std::string closed_port = std::to_string(refusing.port());
  const std::string strict_port = std::to_string(strict.port());
  struct Row {
    std::string proxy;
    std::string error;
  } rows[] = {
      {"http://us%40er:wrong@127.0.0.1:" + strict_port,
       "HTTP 代理 CONNECT(Basic Auth)失败: The HTTP code is not equal 200: 407"},
      {"http://127.0.0.1:" + strict_port, "HTTP 代理 CONNECT 失败: The HTTP code is not equal 200: 407"},
      {"http://127.0.0.1:" + std::to_string(rude.port()), "HTTP 代理 CONNECT 失败: The end of file is reached"},
      {"http://127.0.0.1:" + closed_port, "连接代理 127.0.0.1:" + closed_port + " 失败: Connection refused"},
      {"socks5://127.0.0.1:1080", "wsProxyUrl 暂不支持 socks5:// 代理(仅 http)"},
      {"http://", "wsProxyUrl 缺少 host"},
      {"127.0.0.1:8080", "解析 wsProxyUrl 失败: relative URL without a base"},
  };
  for (const auto& row : rows) {
    CollectorHarness h;
    auto args = tiktok_args_for(server.url("/ws"));
    args.proxy = ProxySettings{std::nullopt, row.proxy};
    h.start(run_tiktok_ws_collector, std::move(args));
    auto result = h.result();
    ASSERT_TRUE(result.has_value()) << row.proxy;
    ASSERT_FALSE(result->ok()) << row.proxy;
    EXPECT_EQ(result->error(), row.error) << row.proxy;
  }
  EXPECT_FALSE(server.wait_connected(50ms)) << "no direct attempt after a configured proxy failed";
}

TEST(TikTokCollector, FallsBackToTheSystemProxyWhenTheDirectAttemptFails) {
  FakePushServer server({.tls = true});
  FakeConnectProxy proxy({.upstream_port = server.port()});
  CollectorHarness h;
  h.env["https_proxy"] = "http://127.0.0.1:" + std::to_string(proxy.port());
  // The name does not resolve: only the proxy can reach it (and the test
  // certificate names it).
  const std::string url = "wss://push.example.invalid:" + std::to_string(server.port()) + "/ws";
  h.start(run_tiktok_ws_collector, tiktok_args_for(url));
  auto connected = h.next_event();
  ASSERT_TRUE(connected && std::holds_alternative<Connected>(*connected));
  ASSERT_EQ(proxy.heads().size(), 1u);
  EXPECT_TRUE(proxy.heads()[0].starts_with("CONNECT push.example.invalid:" + std::to_string(server.port()) +
                                           " HTTP/1.1\r\n"))
      << proxy.heads()[0];

  CollectorHarness failing;
  testing::ClosedPort refusing;
  failing.env["https_proxy"] = "http://" + refusing.authority();
  failing.start(run_tiktok_ws_collector, tiktok_args_for(url));
  auto result = failing.result();
  ASSERT_TRUE(result && !result->ok());
  EXPECT_TRUE(result->error().starts_with("WS 连接失败: ")) << "the direct error is reported: " << result->error();
}

TEST(TikTokCollector, EndsWithItsHeartbeatWhenTheSessionIsGone) {
  FakePushServer server({});
  CollectorHarness h;
  h.start(run_tiktok_ws_collector, tiktok_args_for(server.url("/ws")));
  ASSERT_TRUE(h.next_event().has_value());
  ASSERT_TRUE(server.next_binary().has_value());
  ASSERT_TRUE(server.next_binary().has_value());
  h.close_events();
  server.send_binary(gzip_batch_frame(1, false));
  auto result = h.result();
  ASSERT_TRUE(result && result->ok());
  while (server.next_binary(50ms)) {
  }
  h.clock.advance(30s);
  EXPECT_FALSE(server.next_binary(100ms).has_value()) << "no heartbeat after the collector ended";
}

TEST(TikTokCollector, ARequestThatCannotBeBuiltFailsBeforeAnyTraffic) {
  FakePushServer server({});
  struct Row {
    std::string url, cookie, error;
  } rows[] = {
      {"https://127.0.0.1:" + std::to_string(server.port()) + "/ws", "", "构造 WS 请求失败: URL scheme not supported: https"},
      {"not a url", "", "构造 WS 请求失败: "},
      {server.url("/ws"), "a=1\r\nX-Evil: 1", "failed to parse header value"},
  };
  for (const auto& row : rows) {
    CollectorHarness h;
    h.start(run_tiktok_ws_collector, tiktok_args_for(row.url, "1", row.cookie));
    auto result = h.result();
    ASSERT_TRUE(result && !result->ok()) << row.url;
    EXPECT_TRUE(result->error().starts_with(row.error)) << result->error();
  }
  EXPECT_FALSE(server.wait_connected(50ms));
}

}  // namespace
}  // namespace zelto::collector
