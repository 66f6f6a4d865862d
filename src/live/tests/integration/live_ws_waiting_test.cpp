// Waiting for the host to go live, through the connect command against the
// loopback room API and product server: the waiting details and when they
// turn, the authorization failures that end the wait, and the room API's
// cool-down as the waiting checks meet it. The service's timers run on the
// manual clock; the lookups keep the system clock for their time limits.
#include "live/live_ws_service.hpp"

#include "live/tests/live_lookup_peers.hpp"
#include "live/tests/live_ws_fixture.hpp"

#include <gtest/gtest.h>

namespace zelto::app {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using collector::testing::CannedReply;
using testing::LiveWsFixture;
using testing::LookupPeers;
using testing::no_room;
using testing::room_answer;
using testing::user_data;
using zelto::testing::eventually;

constexpr const char* kOffline = "waiting-for-live: offline";
constexpr const char* kUnknown = "waiting-for-live: status-unknown";

Json connect_payload(const LookupPeers& peers) {
  return Json{{"hostName", "anchor"}, {"authorization", "tok"}, {"serverBaseUrl", peers.product_base()}};
}

std::size_t published_with_detail(const LiveWsFixture& fx, const std::string& detail) {
  std::size_t n = 0;
  for (const auto& e : fx.published())
    if (e.value("detail", "") == detail) ++n;
  return n;
}

std::string trail(const LiveWsFixture& fx) {
  std::string out;
  for (const auto& e : fx.published()) out += e.dump() + "\n";
  return out;
}

// The wait task's 20 s pause, and whatever check it makes after it, done.
void next_check(LiveWsFixture& fx, const LookupPeers& peers) {
  const auto room_before = peers.room_requests();
  ASSERT_TRUE(fx.wait_sleepers_settled(1));
  fx.clock.advance(20s);
  ASSERT_TRUE(eventually([&] { return peers.room_requests() > room_before; }));
  ASSERT_TRUE(fx.wait_sleepers_settled(1));
}

TEST(LiveWsWaiting, TurnsToStatusUnknownOnceAfter180sWithoutAKnownLiveStatus) {
  struct Row {
    const char* name;
    CannedReply first_room;  // the connect command's own check
    int switch_after_s;      // seconds after the connect
  } rows[] = {
      // The check before the wait already knew nothing: the clock runs from the start.
      {"unknown from the start", no_room(), 180},
      // An offline answer first: the clock starts at the first check that knows nothing.
      {"offline first", room_answer("7001", 4), 200},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LookupPeers peers;
    peers.room = row.first_room;
    LiveWsFixture fx("live-ws-unknown", peers.settings(), {}, true);
    ASSERT_EQ(fx.call("live_ws_connect", Json{{"payload", connect_payload(peers)}}),
              (Json{{"success", true}, {"roomId", ""}}));
    ASSERT_TRUE(eventually([&] { return published_with_detail(fx, kOffline) == 1; })) << trail(fx);
    // The room API gives nothing, the product server says not live.
    peers.set([](LookupPeers& p) { p.room = no_room(); });

    for (int t = 20; t <= row.switch_after_s + 40; t += 20) {
      ASSERT_NO_FATAL_FAILURE(next_check(fx, peers)) << t;
      EXPECT_EQ(published_with_detail(fx, kUnknown), t >= row.switch_after_s ? 1u : 0u) << t << "\n" << trail(fx);
    }
    EXPECT_EQ(published_with_detail(fx, kOffline), 1u);
    EXPECT_EQ(fx.published().back(), (Json{{"status", "connecting"}, {"hostName", "anchor"}, {"detail", kUnknown}}));
    EXPECT_EQ(fx.call("live_ws_get_status"),
              (Json{{"status", "connecting"}, {"hostName", "anchor"}, {"detail", kUnknown}}));

    // Still waiting: one offline answer turns the detail back, published once.
    peers.set([](LookupPeers& p) { p.room = room_answer("7001", 4); });
    ASSERT_NO_FATAL_FAILURE(next_check(fx, peers));
    EXPECT_EQ(published_with_detail(fx, kOffline), 2u) << trail(fx);
    EXPECT_EQ(fx.call("live_ws_get_status"),
              (Json{{"status", "connecting"}, {"hostName", "anchor"}, {"detail", kOffline}}));
    EXPECT_EQ(fx.collector_statuses(), (std::vector<std::string>{"connecting"}));
    EXPECT_EQ(peers.connection_requests(), 0u);
  }
}

TEST(LiveWsWaiting, ARefusedTokenEndsTheWaitWhileOtherFailuresKeepItWaiting) {
  const CannedReply refused403{403, R"({"message":"no"})"};
  const CannedReply refused401{401, R"({"message":"no"})"};
  struct Row {
    const char* name;
    CannedReply room;        // at the check after the first pause
    CannedReply user_data;   // asked when the room API knows nothing
    CannedReply connection;  // asked when the room is live
    std::string error;       // the published detail when the wait ends; empty: it goes on
  } rows[] = {
      {"product server refuses the check", no_room(), refused403, {}, "liveUserData HTTP 403 Forbidden: {\"message\":\"no\"}"},
      {"product server's expired token at the check", no_room(), refused401, {}, ""},
      {"push channel refuses after the host went live", room_answer("7001", 2), {}, refused403,
       "获取 liveConnectionData 失败: liveConnectionData HTTP 403 Forbidden: {\"message\":\"no\"}"},
      {"push channel's expired token after the host went live", room_answer("7001", 2), {}, refused401,
       "获取 liveConnectionData 失败: liveConnectionData HTTP 401 Unauthorized: {\"message\":\"no\"}"},
      {"push channel fails otherwise", room_answer("7001", 2), {}, {500, R"({"message":"busy"})"}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LookupPeers peers;
    peers.room = room_answer("7001", 4);
    LiveWsFixture fx("live-ws-wait-auth", peers.settings(), {}, true);
    ASSERT_EQ(fx.call("live_ws_connect", Json{{"payload", connect_payload(peers)}}),
              (Json{{"success", true}, {"roomId", ""}}));
    ASSERT_TRUE(eventually([&] { return published_with_detail(fx, kOffline) == 1; }));
    peers.set([&](LookupPeers& p) {
      p.room = row.room;
      p.user_data_answers = {row.user_data};
      p.connection = row.connection;
    });
    const auto user_data_before = peers.user_data_requests();
    const auto connection_before = peers.connection_requests();
    ASSERT_TRUE(fx.wait_sleepers_settled(1));
    fx.clock.advance(20s);

    if (!row.error.empty()) {
      ASSERT_TRUE(eventually([&] { return fx.last_published_status() == "error"; })) << trail(fx);
      EXPECT_EQ(fx.published().back(), (Json{{"status", "error"}, {"hostName", "anchor"}, {"detail", row.error}}));
      EXPECT_EQ(fx.stored_status(), "error");
      EXPECT_EQ(fx.call("live_ws_get_status"), (Json{{"status", "error"}, {"hostName", "anchor"}}));
      EXPECT_EQ(fx.collector_statuses().back(), "error");
      // The wait has ended: no timer left, and no more checks however long.
      ASSERT_TRUE(eventually([&] { return fx.clock.sleepers() == 0; }));
      const auto room_after = peers.room_requests();
      const auto product_after = peers.product.requests().size();
      fx.clock.advance(120s);
      EXPECT_EQ(fx.clock.sleepers(), 0u);
      EXPECT_EQ(peers.room_requests(), room_after);
      EXPECT_EQ(peers.product.requests().size(), product_after);
      continue;
    }

    // The check (or the failed connect) happened, and the wait goes on.
    ASSERT_TRUE(eventually([&] {
      return peers.user_data_requests() > user_data_before || peers.connection_requests() > connection_before;
    }));
    ASSERT_TRUE(fx.wait_sleepers_settled(1));
    EXPECT_EQ(fx.last_published_status(), "connecting") << trail(fx);
    EXPECT_EQ(fx.call("live_ws_get_status"), fx.published().back()) << trail(fx);
    EXPECT_EQ(fx.published().back()["detail"], kOffline) << trail(fx);
    const auto room_before = peers.room_requests();
    fx.clock.advance(20s);
    EXPECT_TRUE(eventually([&] { return peers.room_requests() > room_before; }));
  }
}

TEST(LiveWsWaiting, TheConnectCheckFailsOnARefusalAndWaitsOnAnExpiredToken) {
  struct Row {
    unsigned code;
    Json answer;
    std::string status;  // published last, and stored
  } rows[] = {
      {403, Json{{"success", false}, {"error", "liveUserData HTTP 403 Forbidden: {\"message\":\"no\"}"}}, "error"},
      {401, Json{{"success", true}, {"roomId", ""}}, "connecting"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    LookupPeers peers;
    peers.user_data_answers = {CannedReply{row.code, R"({"message":"no"})"}};
    LiveWsFixture fx("live-ws-check-auth", peers.settings(), {}, true);
    EXPECT_EQ(fx.call("live_ws_connect", Json{{"payload", connect_payload(peers)}}), row.answer);
    ASSERT_TRUE(eventually([&] { return fx.last_published_status() == row.status; })) << trail(fx);
    EXPECT_EQ(fx.stored_status(), row.status);
    EXPECT_EQ(fx.call("live_ws_get_status")["status"], row.status);
    EXPECT_EQ(peers.connection_requests(), 0u);
  }
}

TEST(LiveWsWaiting, ATokenHandedOutWhileWaitingIsUsedFromTheNextCheckOn) {
  LookupPeers peers;
  LiveWsFixture fx("live-ws-wait-token", peers.settings(), {}, true);
  ASSERT_EQ(fx.call("live_ws_connect", Json{{"payload", connect_payload(peers)}}),
            (Json{{"success", true}, {"roomId", ""}}));
  ASSERT_NO_FATAL_FAILURE(next_check(fx, peers));
  EXPECT_EQ(*peers.product.requests().back().header("Authorization"), "Bearer tok");
  {
    std::lock_guard lock(fx.status().mutex);
    fx.status().accessToken = "fresh";
  }
  ASSERT_NO_FATAL_FAILURE(next_check(fx, peers));
  EXPECT_EQ(*peers.product.requests().back().header("Authorization"), "Bearer fresh");
}

TEST(LiveWsWaiting, ASlowRoomApiIsSkippedByTheChecksForSixtySeconds) {
  LookupPeers peers;
  peers.user_data_answers = {user_data("7001", false)};
  LiveWsFixture fx("live-ws-wait-cooldown", peers.settings(), {}, true);
  // The connect command's own check meets a room API that answers after 12 s.
  peers.hold_room();
  auto connect = fx.f.shell.invoke("main", shell::kAppOrigin, "live_ws_connect",
                                   Json{{"payload", connect_payload(peers)}});
  ASSERT_TRUE(peers.wait_room_held(1));
  fx.clock.advance(12s);
  peers.release_room(CannedReply{429, "{}"});
  ASSERT_EQ(connect.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(connect.get().json(), (Json{{"success", true}, {"roomId", ""}}));
  ASSERT_TRUE(eventually([&] { return published_with_detail(fx, kOffline) == 1; }));
  EXPECT_EQ(peers.room_requests(), 1u);
  EXPECT_EQ(peers.user_data_requests(), 1u);

  // Checks 20 s and 40 s after the slow answer ask the product server only.
  peers.set([](LookupPeers& p) { p.room = room_answer("7001", 4); });
  for (std::size_t check = 1; check <= 2; ++check) {
    ASSERT_TRUE(fx.wait_sleepers_settled(1));
    fx.clock.advance(20s);
    ASSERT_TRUE(eventually([&] { return peers.user_data_requests() == 1 + check; })) << check;
    ASSERT_TRUE(fx.wait_sleepers_settled(1));
    EXPECT_EQ(peers.room_requests(), 1u) << check;
  }
  // 60 s after it the room API is asked again; its quick answer ends the cool-down.
  ASSERT_NO_FATAL_FAILURE(next_check(fx, peers));
  EXPECT_EQ(peers.room_requests(), 2u);
  ASSERT_NO_FATAL_FAILURE(next_check(fx, peers));
  EXPECT_EQ(peers.room_requests(), 3u);
  EXPECT_EQ(peers.user_data_requests(), 3u);
}

TEST(LiveWsWaiting, AStopWhileTheWaitIsConnectingEndsItQuietly) {
  // The device name of the connection record is looked up on the blocking
  // pool; this one waits there until the test has stopped the connection.
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;
    void pass() {
      std::unique_lock lock(mutex);
      entered = true;
      cv.notify_all();
      cv.wait(lock, [&] { return open; });
    }
    void release() {
      std::lock_guard lock(mutex);
      open = true;
      cv.notify_all();
    }
    bool wait_entered() {
      std::unique_lock lock(mutex);
      return cv.wait_for(lock, std::chrono::seconds(5), [&] { return entered; });
    }
  };
  auto gate = std::make_shared<Gate>();
  LookupPeers peers;
  peers.room = room_answer("7001", 4);
  LiveWsFixture fx("live-ws-wait-stop", peers.settings(),
                   [gate](LiveWsHooks& h) {
                     h.device_name = [gate] {
                       gate->pass();
                       return std::string("test-pc");
                     };
                   },
                   true);
  struct Release {
    std::shared_ptr<Gate> gate;
    ~Release() { gate->release(); }
  } release_on_exit{gate};
  ASSERT_EQ(fx.call("live_ws_connect", Json{{"payload", connect_payload(peers)}}),
            (Json{{"success", true}, {"roomId", ""}}));
  peers.set([](LookupPeers& p) { p.room = room_answer("7001", 2); });
  ASSERT_TRUE(fx.wait_sleepers_settled(1));
  fx.clock.advance(20s);
  ASSERT_TRUE(gate->wait_entered());

  EXPECT_EQ(fx.call("live_ws_disconnect"), (Json{{"success", true}}));
  gate->release();
  // The stopped attempt goes no further: no push-channel request, no new status.
  ASSERT_TRUE(eventually([&] { return fx.clock.sleepers() == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(peers.connection_requests(), 0u);
  EXPECT_EQ(fx.published().back(), (Json{{"status", "disconnected"}, {"detail", "Runtime采集已断开"}}));
  EXPECT_EQ(fx.call("live_ws_get_status")["status"], "disconnected");
}

}  // namespace
}  // namespace zelto::app

