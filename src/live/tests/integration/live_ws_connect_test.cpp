// The live room service against loopback peers: the TikTok web host (room
// API), the product server and push servers, on the manual clock.
#include "live/live_ws_service.hpp"

#include "live/tests/live_lookup_peers.hpp"
#include "live/tests/live_ws_fixture.hpp"
#include "support/fake_push_server.hpp"

#include <gtest/gtest.h>

namespace zelto::app {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using collector::testing::CannedReply;
using collector::testing::FakePushServer;
using testing::LiveWsFixture;
using testing::LookupPeers;
using testing::room_answer;
using zelto::testing::eventually;

// The connect command's payload for `host`, against the loopback product server.
Json payload(const LookupPeers& vendor, std::string host = "@@anchor") {
  // The host carries two at signs while the statuses and requests later show plain "anchor", so a
  // connect with this payload also covers the cleanup of the handle. There is no roomId in it: the
  // service has to find the room by name unless a test adds one.
  return Json{{"hostName", host}, {"authorization", "tok"}, {"serverBaseUrl", vendor.product_base()}};
}

// A liveConnectionData failure with `status`.
CannedReply refused(unsigned status) { return {status, R"({"message":"no"})"}; }

// One "status:detail" text per published event, oldest first, for failure messages. A missing
// field becomes an empty text, so a connected event without detail reads "connected:".
std::vector<std::string> details(const LiveWsFixture& fx) {
  std::vector<std::string> out;
  for (const auto& e : fx.published()) out.push_back(e.value("status", "") + ":" + e.value("detail", ""));
  return out;
}

// Counts over the whole history on every poll, not from the moment of the call. A detail that was
// already published once therefore satisfies the default at once; to see it come again, pass
// `times` = 2.
bool published_detail(const LiveWsFixture& fx, const std::string& detail, std::size_t times = 1) {
  return eventually([&] {
    std::size_t n = 0;
    for (const auto& e : fx.published())
      if (e.value("detail", "") == detail) ++n;
    return n >= times;
  });
}

// The status the query answers is the one last published.
void expect_query_matches_published(LiveWsFixture& fx) {
  // The query and the published list are read one after the other, so this holds only once the
  // session has come to rest. Callers first wait for the status or detail they expect.
  EXPECT_EQ(fx.call("live_ws_get_status")["status"], fx.last_published_status()) << ::testing::PrintToString(details(fx));
}

TEST(LiveWsConnect, ConnectsByNameToALiveRoom) {
  LookupPeers vendor;
  FakePushServer push({});
  vendor.live_in("7001", push.url("/ws"));
  LiveWsFixture fx("live-ws-connect", vendor.settings());

  // The payload names no room, so the "7001" in the answer can only come from the lookup by name.
  EXPECT_EQ(fx.call("live_ws_connect", Json{{"payload", payload(vendor)}}), (Json{{"success", true}, {"roomId", "7001"}}));
  ASSERT_TRUE(push.wait_connected());
  ASSERT_TRUE(eventually([&] { return fx.last_published_status() == "connected"; }));
  const auto connected = fx.published().back();
  EXPECT_EQ(connected["hostName"], "anchor");
  EXPECT_EQ(connected["roomId"], "7001");
  // The exact comparison also shows that the first event has no roomId key: "connecting" goes out
  // with the cleaned host name alone, and the room first matters in the later "connected" event.
  EXPECT_EQ(fx.published().front(), (Json{{"status", "connecting"}, {"hostName", "anchor"}}));
  expect_query_matches_published(fx);
  EXPECT_EQ(fx.call("live_ws_get_status")["hostName"], "anchor");

  const auto requests = vendor.product.requests();
  // The room API answered the room, so the product server is asked once, for the connection data,
  // and not for user data.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/live-client/liveConnectionData?roomId=7001&hostName=anchor");
  EXPECT_EQ(*requests[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(*requests[0].header("X-Device-Id"), "prod-test");
  EXPECT_EQ(fx.log->snapshot(), (std::vector<std::string>{"start MANUAL direct leading=false token=tok", "room 7001",
                                                         "room 7001", "opened 7001"}));
  EXPECT_EQ(fx.collector_statuses(), (std::vector<std::string>{"connecting", "connected"}));
}

TEST(LiveWsConnect, AnOfflineHostIsAwaitedThenConnectedOnceLive) {
  LookupPeers vendor;
  FakePushServer push({});
  vendor.live_in("7001", push.url("/ws"));
  // This overrides the live state that live_in set up and keeps the push URL for 7001. Status 4
  // makes the service wait as offline; the switch to 2 further down is then enough to connect.
  vendor.room = room_answer("7001", 4);
  LiveWsFixture fx("live-ws-offline", vendor.settings(), {}, true);

  // Waiting for an offline host is a success, with an empty roomId because nothing is connected
  // yet.
  EXPECT_EQ(fx.call("live_ws_connect", Json{{"payload", payload(vendor)}}), (Json{{"success", true}, {"roomId", ""}}));
  ASSERT_TRUE(published_detail(fx, "waiting-for-live: offline"));
  EXPECT_EQ(fx.call("live_ws_get_status"),
            (Json{{"status", "connecting"}, {"hostName", "anchor"}, {"detail", "waiting-for-live: offline"}}));
  // Still offline at the first check: nothing new is published.
  ASSERT_TRUE(fx.wait_sleepers_settled(1));
  // Both counts are taken while the wait for the next check is already parked on the clock.
  // Advancing before that would move the time first, and the sleep would then start late and miss
  // its 20 s.
  const auto before = fx.published().size();
  const auto web_before = vendor.web.requests().size();
  fx.clock.advance(20s);
  ASSERT_TRUE(vendor.web.wait_requests(web_before + 1));
  // A parked sleeper after the request means the check has been worked through and the next pause
  // has begun. Without this wait the count below could be compared before a wrong event had a
  // chance to appear.
  ASSERT_TRUE(fx.wait_sleepers_settled(1));
  EXPECT_EQ(fx.published().size(), before);

  // The new answer has to be in place before the clock moves, because the check that the next 20 s
  // wake reads it.
  vendor.set([](LookupPeers& v) { v.room = room_answer("7001", 2); });
  fx.clock.advance(20s);
  ASSERT_TRUE(push.wait_connected());
  ASSERT_TRUE(eventually([&] { return fx.last_published_status() == "connected"; }));
  expect_query_matches_published(fx);
  // Connection data was asked for once in total, so neither the offline connect nor the fruitless
  // check requested it.
  EXPECT_EQ(vendor.connection_requests(), 1u);
}

TEST(LiveWsConnect, ADroppedConnectionReconnectsWithDoublingDelaysThenGivesUp) {
  LookupPeers vendor;
  FakePushServer push({});
  vendor.live_in("7001", push.url("/ws"));
  LiveWsFixture fx("live-ws-reconnect", vendor.settings(), {}, true);
  EXPECT_EQ(fx.call("live_ws_connect", Json{{"payload", payload(vendor)}})["success"], true);
  ASSERT_TRUE(push.wait_connected());
  ASSERT_TRUE(eventually([&] { return fx.last_published_status() == "connected"; }));

  // The refusal is set before the drop, so no reconnect can slip through with the old, working
  // answer. A 503 uses up an attempt, unlike the 401 in the next test.
  vendor.set([](LookupPeers& v) { v.connection = refused(503); });
  push.drop();
  // The pause before each attempt doubles from 500 ms and stops growing at 8000 ms: attempt 5
  // waits 500 * 16 = 8000, and attempt 6 would be 16000 but stays at 8000.
  const std::int64_t delays_ms[] = {500, 1000, 2000, 4000, 8000, 8000, 8000, 8000, 8000, 8000};
  for (int attempt = 1; attempt <= 10; ++attempt) {
    const std::string detail = "Reconnecting (attempt " + std::to_string(attempt) + "/10) reason=REMOTE_CLOSE";
    ASSERT_TRUE(published_detail(fx, detail)) << ::testing::PrintToString(details(fx));
    expect_query_matches_published(fx);
    // Only the reconnect pause sleeps now; it ends exactly at its delay.
    ASSERT_TRUE(fx.wait_sleepers_settled(1)) << attempt;
    // One millisecond short of the delay the pause must still be parked and no new request sent.
    // The expected count is the first connect plus the attempts already made: in attempt 3 the
    // clock moves 1999 ms with 3 requests on record, and the last millisecond brings the fourth.
    fx.clock.advance(std::chrono::milliseconds(delays_ms[attempt - 1] - 1));
    EXPECT_EQ(fx.clock.sleepers(), 1u) << attempt;
    EXPECT_EQ(vendor.connection_requests(), static_cast<std::size_t>(attempt));
    fx.clock.advance(1ms);
    ASSERT_TRUE(eventually([&] { return vendor.connection_requests() == static_cast<std::size_t>(attempt + 1); }));
  }
  // The tenth refusal leads to no eleventh pause. The session ends as disconnected, with a detail
  // of its own instead of the last HTTP error.
  ASSERT_TRUE(published_detail(fx, "ws-stale: live collection disconnected"));
  EXPECT_EQ(fx.published().back(), (Json{{"status", "disconnected"}, {"hostName", "anchor"},
                                         {"detail", "ws-stale: live collection disconnected"}}));
  expect_query_matches_published(fx);
  const LiveWsState stored = fx.state();
  // Giving up puts the attempt counter back to 0, so the ten spent attempts do not remain in the
  // stored state.
  EXPECT_EQ(stored.reconnectAttempts, 0u);
}

TEST(LiveWsConnect, ReconnectWaitsOutAnExpiredTokenAndStopsWhenRefused) {
  LookupPeers vendor;
  FakePushServer push({});
  vendor.live_in("7001", push.url("/ws"));
  LiveWsFixture fx("live-ws-refused", vendor.settings(), {}, true);
  EXPECT_EQ(fx.call("live_ws_connect", Json{{"payload", payload(vendor)}})["success"], true);
  ASSERT_TRUE(push.wait_connected());
  ASSERT_TRUE(eventually([&] { return fx.last_published_status() == "connected"; }));

  // A 401 during a reconnect is treated as a token that may still be renewed, so the session waits
  // instead of ending.
  vendor.set([](LookupPeers& v) { v.connection = refused(401); });
  push.drop();
  const std::string first = "Reconnecting (attempt 1/10) reason=REMOTE_CLOSE";
  ASSERT_TRUE(published_detail(fx, first));
  ASSERT_TRUE(fx.wait_sleepers_settled(1));
  fx.clock.advance(500ms);
  ASSERT_TRUE(eventually([&] { return vendor.connection_requests() == 2; }));
  // The expired token costs no attempt: 5 s later the same attempt again.
  ASSERT_TRUE(fx.wait_sleepers_settled(1));
  // Changed while the 5 s pause is parked, so the next request is the one that meets the 403.
  vendor.set([](LookupPeers& v) { v.connection = refused(403); });
  fx.clock.advance(5s);
  // The same text has to appear a second time: the attempt number is still 1 after the 401. The
  // repeated attempt also takes its full pause again, which makes 500 + 5000 + 500 ms between the
  // drop and the last request.
  ASSERT_TRUE(published_detail(fx, first, 2));
  ASSERT_TRUE(fx.wait_sleepers_settled(1));
  fx.clock.advance(500ms);
  ASSERT_TRUE(eventually([&] { return fx.last_published_status() == "disconnected"; }));
  // A 403 ends the reconnecting at once although nine attempts are left, and the detail names the
  // attempt it happened in.
  EXPECT_EQ(fx.published().back()["detail"],
            "自动重连失败(第 1 次): 获取 liveConnectionData 失败: liveConnectionData HTTP 403 Forbidden: "
            "{\"message\":\"no\"}");
  expect_query_matches_published(fx);
  // With no sleeper left, no further attempt is scheduled. The three requests below are the
  // connect, the 401 and the 403.
  EXPECT_TRUE(eventually([&] { return fx.clock.sleepers() == 0; }));
  EXPECT_EQ(vendor.connection_requests(), 3u);
}

TEST(LiveWsConnect, AnUnauthorizedConnectFailsWithTheNoticeAndAnErrorStatus) {
  LookupPeers vendor;
  // Only the room and the refusal are set up. The connect fails before it has a push URL, so this
  // test needs no push server.
  vendor.room = room_answer("7001", 2);
  vendor.connection = refused(401);
  LiveWsFixture fx("live-ws-401", vendor.settings());
  auto answer = fx.call("live_ws_connect", Json{{"payload", payload(vendor)}});
  EXPECT_EQ(answer, (Json{{"success", false},
                          {"error", "获取 liveConnectionData 失败: liveConnectionData HTTP 401 Unauthorized: "
                                    "{\"message\":\"no\"}"}}));
  // The notice is a shell event of its own next to the published status, and one failed connect
  // must raise it exactly once.
  int notices = 0;
  for (const auto& e : fx.f.shell.emitted())
    if (e.event == "auth-unauthorized") ++notices;
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(fx.published().back()["status"], "error");
  // The error status repeats the host name as the caller sent it, at signs included, while the
  // statuses of a successful connect carry the cleaned "anchor".
  EXPECT_EQ(fx.published().back()["hostName"], "@@anchor");
  expect_query_matches_published(fx);
  // The log line names the stage and the bare HTTP failure, without the prefix that the caller's
  // error text has.
  EXPECT_EQ(fx.log->snapshot().back(),
            "connect-failure FETCH_WS_LINK CONNECT_FAILED liveConnectionData HTTP 401 Unauthorized: "
            "{\"message\":\"no\"}");
}

TEST(LiveWsConnect, ASecondConnectReplacesTheFirstAndStopsItsCollector) {
  LookupPeers vendor;
  FakePushServer first_push({});
  FakePushServer second_push({});
  vendor.live_in("7001", first_push.url("/ws"));
  // The second connect brings its roomId in the payload, so 7002 needs just a push URL and no
  // answer from the room API.
  vendor.push_urls["7002"] = second_push.url("/ws");
  LiveWsFixture fx("live-ws-replace", vendor.settings());
  EXPECT_EQ(fx.call("live_ws_connect", Json{{"payload", payload(vendor)}})["roomId"], "7001");
  ASSERT_TRUE(first_push.wait_connected());
  // Both frames are taken out of the queue here, so that a frame left over from the start cannot
  // be mistaken for a sign of life in the silence check at the end.
  ASSERT_TRUE(first_push.next_binary());  // the enter-room frame
  ASSERT_TRUE(first_push.next_binary());  // the first heartbeat
  // The push server sees the client before the session has handled its
  // Connected: the first room's status may still be on its way until then.
  ASSERT_TRUE(eventually([&] { return fx.last_published_status() == "connected"; }));
  EXPECT_EQ(fx.published().back()["roomId"], "7001");

  // Taken after the first session's "connected" has arrived. Every event from this index on
  // belongs to the time after the replacement and must not name 7001.
  const auto before_second = fx.published().size();
  auto second = payload(vendor, "other");
  second["roomId"] = "7002";
  EXPECT_EQ(fx.call("live_ws_connect", Json{{"payload", second}}), (Json{{"success", true}, {"roomId", "7002"}}));
  ASSERT_TRUE(second_push.wait_connected());
  // Drained for the same reason as on the first server: otherwise the heartbeat loop below would
  // be satisfied by an old frame without any clock advance.
  ASSERT_TRUE(second_push.next_binary());
  ASSERT_TRUE(second_push.next_binary());
  ASSERT_TRUE(eventually([&] { return fx.last_published_status() == "connected"; }));
  EXPECT_EQ(fx.published().back()["roomId"], "7002");

  // A heartbeat later only the second connection still speaks.
  // The heartbeat parks its next sleep on the clock only after it sent the
  // first one: advance until the next heartbeat comes.
  EXPECT_TRUE(eventually([&] {
    fx.clock.advance(10s);
    return second_push.next_binary(100ms);
  }));
  EXPECT_FALSE(first_push.next_binary(300ms));
  const auto events = fx.published();
  // Events without a roomId, such as "connecting", read as an empty text and pass; only a late
  // status of the replaced room fails.
  for (std::size_t i = before_second; i < events.size(); ++i) EXPECT_NE(events[i].value("roomId", ""), "7001");
  expect_query_matches_published(fx);
}

TEST(LiveWsConnect, AConnectOvertakenDuringItsLookupAnswersReplacedAndStartsNothing) {
  LookupPeers vendor;
  vendor.room = room_answer("7001", 2);
  // The product server keeps the connection data back, which leaves the first connect hanging in
  // the middle of its lookup.
  vendor.connection.hold = true;
  LiveWsFixture fx("live-ws-overtaken", vendor.settings());
  auto first_payload = payload(vendor);
  first_payload["roomId"] = "7001";
  // invoke hands back a future and does not block, which a held lookup requires. The wait for the
  // product request that follows makes sure the first connect is really inside its lookup when the
  // second one starts.
  auto first = fx.f.shell.invoke("main", shell::kAppOrigin, "live_ws_connect", Json{{"payload", first_payload}});
  ASSERT_TRUE(vendor.product.wait_requests(1));

  // The second connect names no room and finds the host offline, so it settles into waiting and
  // does not run into the held connection data itself.
  vendor.set([](LookupPeers& v) { v.room = room_answer("7001", 4); });
  EXPECT_EQ(fx.call("live_ws_connect", Json{{"payload", payload(vendor)}}), (Json{{"success", true}, {"roomId", ""}}));
  ASSERT_TRUE(published_detail(fx, "waiting-for-live: offline"));
  const auto published = fx.published().size();
  // The held lookup runs out of time after 40 s, long after it was replaced.
  ASSERT_TRUE(eventually([&] { return fx.clock.sleepers() >= 2; }));
  // The 40 s also pass the second session's 20 s check. The room is still offline then, which
  // publishes nothing, so the event count can be compared exactly.
  fx.clock.advance(40s);
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(first.get().json(), (Json{{"success", false}, {"error", "Connection replaced"}, {"replaced", true}}));
  // The overtaken connect reports only to its own caller. Its late failure must not publish an
  // error over the status of the session that replaced it.
  EXPECT_EQ(fx.published().size(), published);
  EXPECT_EQ(fx.call("live_ws_get_status"),
            (Json{{"status", "connecting"}, {"hostName", "anchor"}, {"detail", "waiting-for-live: offline"}}));
}

}  // namespace
}  // namespace zelto::app
