// The room probe beside a running session: a collector that only reports
// `Connected` (no traffic, no watchdog), the room API on a loopback TLS
// server, and the probe's cycles on the manual clock.
#include "live/live_ws_service.hpp"

#include "core/event.hpp"
#include "live/tests/live_ws_fixture.hpp"
#include "support/fake_http_server.hpp"
#include "support/test_certificate.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace zelto::app {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using collector::testing::CannedReply;
using collector::testing::FakeHttpServer;
using collector::testing::RecordedRequest;
using testing::LiveWsFixture;
using zelto::testing::eventually;

// Stands in for the real collector so that the probe is the only thing that can end the session.
// It reports the room it was given, then waits on a local event that nothing sets, and thereby
// adds no sleeper to the manual clock.
boost::asio::awaitable<Status> silent_collector(bool, collector::CollectorConnectArgs args,
                                                collector::CollectorContext) {
  collector::CollectorEvent connected = collector::Connected{args.room_id};
  (void)co_await args.events.async_send(std::move(connected));
  // Stays until the session ends and aborts it.
  AsyncEvent never;
  co_await never.wait();
  co_return Status();
}

// The queue and its mutex are declared before the server whose handler uses them. Members are
// destroyed in reverse order, so the server goes first and its handler cannot reach a queue that
// is already gone.
struct ProbePeers {
  std::mutex mutex;
  std::deque<std::pair<std::string, int>> rooms;  // answers of the room API, in order
  FakeHttpServer web{[this](const RecordedRequest&) {
                       std::lock_guard lock(mutex);
                       auto [room, status] = rooms.front();
                       // The last answer is never removed, so further lookups repeat it. The queue
                       // must be filled before the first request, because front() on an empty
                       // deque is undefined.
                       if (rooms.size() > 1) rooms.pop_front();
                       return CannedReply{200, Json{{"data", {{"user", {{"roomId", room}, {"status", status}}}}}}.dump()};
                     },
                     true};
  FakeHttpServer product{[](const RecordedRequest&) {
    return CannedReply{200, R"({"data":{"roomId":"7001","websocketUrl":"ws://127.0.0.1:1/ws"}})"};
  }};

  // The room API speaks TLS with the test certificate, which no system store knows, so it has to
  // be passed as an extra CA or the lookups would fail.
  LiveWsSettings settings() const {
    LiveWsSettings s;
    s.collector.tiktok_web_host = web.authority();
    s.collector.extra_ca_pem = collector::testing::test_certificate().cert_pem;
    return s;
  }
};

TEST(LiveWsProbe, TwoAgreeingLookupsCloseTheSessionWithTheirVerdict) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, int>> rooms;
    std::string status;  // published after the second lookup
    std::string detail;
  } rows[] = {
      {"stream ended", {{"7001", 4}, {"7001", 4}}, "disconnected", "Live ended (stream-ended): 平台回报主播已下播"},
      {"room changed", {{"8002", 2}, {"8002", 2}}, "reconnecting", "Reconnecting (attempt 1/10) reason=SWITCHED_ROOM"},
      {"silent connection", {{"7001", 2}, {"7001", 2}}, "reconnecting",
       "Reconnecting (attempt 1/10) reason=WS_STALE"},
  };
  for (const auto& row : rows) {
    ProbePeers peers;
    peers.rooms.assign(row.rooms.begin(), row.rooms.end());
    LiveWsFixture fx("live-ws-probe", peers.settings(), [](LiveWsHooks& h) { h.ws_collector = silent_collector; },
                     true);
    // The roomId spares the connect its own lookup. Otherwise it would use up the first entry of
    // the queue, and the request counts below would no longer be those of the probe.
    Json payload{{"hostName", "anchor"}, {"authorization", "tok"}, {"roomId", "7001"},
                 {"serverBaseUrl", "http://" + peers.product.authority()}};
    ASSERT_EQ(fx.call("live_ws_connect", Json{{"payload", payload}})["roomId"], "7001") << row.name;
    ASSERT_TRUE(eventually([&] { return fx.last_published_status() == "connected"; })) << row.name;

    // The silent collector sleeps on nothing, so the one sleeper is the probe's pause. It has to
    // be parked before the clock moves.
    ASSERT_TRUE(fx.wait_sleepers_settled(1)) << row.name;
    fx.clock.advance(180s);
    ASSERT_TRUE(peers.web.wait_requests(1)) << row.name;
    // The probe is now in its shorter pause, with the first answer evaluated. One lookup alone
    // must change nothing, even when it says the stream has ended; the second follows 45 s later,
    // 225 s after the start.
    ASSERT_TRUE(fx.wait_sleepers_settled(1)) << row.name;
    EXPECT_EQ(fx.last_published_status(), "connected") << row.name;
    fx.clock.advance(45s);
    ASSERT_TRUE(peers.web.wait_requests(2)) << row.name;
    // Compares the newest event, which stays the same because the clock now stands still: a
    // reconnect remains in the pause of its first attempt.
    ASSERT_TRUE(eventually([&] { return fx.published().back().value("detail", "") == row.detail; }))
        << row.name << ": " << fx.published().back().dump();
    EXPECT_EQ(fx.published().back()["status"], row.status) << row.name;
    EXPECT_EQ(fx.call("live_ws_get_status")["status"], row.status) << row.name;
    // The session may still be writing its state, so the fields are read under its mutex. The
    // guard is declared after the fixture and is released before the fixture is torn down.
    std::lock_guard lock(fx.status().mutex);
    if (std::string(row.name) == "room changed") {
      // The reconnect has to go to the room the probe found, not to the one the caller once
      // passed.
      EXPECT_EQ(fx.status().roomId, "8002");
    }
    if (std::string(row.name) == "silent connection") {
      // Two lookups have been made and the counter stands at 1, so it does not count single
      // requests.
      EXPECT_EQ(fx.status().roomProbeCount, 1u);
    }
  }
}

TEST(LiveWsProbe, DisagreeingLookupsLeaveTheSessionRunning) {
  ProbePeers peers;
  // The first answer would end the stream and the second finds the same room live. Without
  // agreement there is no verdict, not even the stale one that two live answers give.
  peers.rooms = {{"7001", 4}, {"7001", 2}};
  LiveWsFixture fx("live-ws-probe-jitter", peers.settings(), [](LiveWsHooks& h) { h.ws_collector = silent_collector; },
                     true);
  Json payload{{"hostName", "anchor"}, {"authorization", "tok"}, {"roomId", "7001"},
               {"serverBaseUrl", "http://" + peers.product.authority()}};
  ASSERT_EQ(fx.call("live_ws_connect", Json{{"payload", payload}})["roomId"], "7001");
  ASSERT_TRUE(eventually([&] { return fx.last_published_status() == "connected"; }));
  ASSERT_TRUE(fx.wait_sleepers_settled(1));
  fx.clock.advance(180s);
  ASSERT_TRUE(fx.wait_sleepers_settled(1));
  fx.clock.advance(45s);
  ASSERT_TRUE(peers.web.wait_requests(2));
  // Back to the next cycle's pause, still connected.
  ASSERT_TRUE(fx.wait_sleepers_settled(1));
  EXPECT_EQ(fx.last_published_status(), "connected");
  EXPECT_EQ(fx.call("live_ws_get_status")["status"], "connected");
}

}  // namespace
}  // namespace zelto::app
