// The timed-feature service against the loopback fake vendor service, on a
// manual clock: the room load and its snapshots, the throttled upload, the
// last upload at a room change and at logout, back-off and stale results.

#include "timed_features/timed_feature_service.hpp"

#include "fake_vendor/fake_vendor_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace zelto::app {
namespace {

using nlohmann::json;
using zelto::testing::FakeVendorService;
using zelto::testing::VendorCall;
using zelto::testing::VendorReply;
using namespace std::chrono_literals;

constexpr const char* kTimerList = "/api/additional-features/timer";
constexpr const char* kGiftRankList = "/api/additional-features/gift-rank";

// The service on a real runtime with a manual clock, its state events
// recorded so that a test can wait for the one it expects.
struct VendorFixture {
  // The service gets a pointer to the fixture's clock and a callback that captures the fixture, so
  // the fixture must stay in place and outlive the service.
  VendorFixture() {
    TimedFeatureServiceOptions options;
    options.executor = runtime.executor();
    options.clock = &clock;
    options.http.extra_ca_pem = fake.ca_pem();
    // Called from the runtime's threads while the test thread may be waiting, so the list is
    // guarded by the mutex and each new event wakes wait_event.
    options.emit = [this](const std::string& event, const json& payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(event, payload);
      changed.notify_all();
    };
    service = std::make_unique<TimedFeatureService>(std::move(options));
  }
  // The service goes first, while the runtime it works on still runs. Left to the member order,
  // the event list and mutex, declared after it, would be destroyed before the service whose
  // callback uses them.
  ~VendorFixture() {
    service.reset();
    runtime.shutdown();
  }

  /// Waits for a state event of `event` (after the first `from`) that satisfies `test`.
  json wait_event(const std::string& event, const std::function<bool(const json&)>& test, std::size_t from = 0) {
    // The whole range is scanned at each wake-up, so an event recorded before the call is found at
    // once. After 10 s without a match the result is null, which callers must check if they depend
    // on it.
    std::unique_lock lock(mutex);
    json found;
    changed.wait_for(lock, 10s, [&] {
      for (std::size_t i = from; i < events.size(); ++i)
        if (events[i].first == event && test(events[i].second)) {
          found = events[i].second;
          return true;
        }
      return false;
    });
    return found;
  }
  // Used as the `from` of a later wait_event, to leave out what was emitted up to now.
  std::size_t event_count() {
    std::lock_guard lock(mutex);
    return events.size();
  }
  // Turns the asynchronous send_command into a blocking call for the test thread.
  json command(const char* feature, const char* action, json payload) {
    auto answer = std::make_shared<std::promise<json>>();
    auto future = answer->get_future();
    // The coroutine captures nothing and takes its strings by value, because the lambda and the
    // arguments are gone once this statement ends. The shared promise stays valid even if the wait
    // below gives up first.
    spawn(runtime.executor(), [](TimedFeatureService& s, std::string f, std::string a, json p,
                                 std::shared_ptr<std::promise<json>> out) -> boost::asio::awaitable<void> {
      json result = co_await s.send_command(std::move(f), std::move(a), std::move(p));
      out->set_value(std::move(result));
    }(*service, feature, action, std::move(payload), answer));
    // A missing answer becomes a plain text after 10 s, so the test goes on to its checks instead
    // of hanging.
    return future.wait_for(10s) == std::future_status::ready ? future.get() : json("no answer");
  }
  json credentials() const { return {{"accessToken", "tok"}, {"serverBaseUrl", fake.base_url()}}; }
  /// Moves the clock on in ticks of 100 ms.
  void advance(std::chrono::milliseconds d) {
    // Small steps let the service act at each point in between instead of seeing one big jump; the
    // last step takes the rest, so 250 ms moves by 100, 100 and 50.
    for (auto left = d; left > 0ms; left -= 100ms) {
      clock.advance(std::min<std::chrono::milliseconds>(left, 100ms));
      std::this_thread::sleep_for(2ms);  // lets the runtime's threads take the tick
    }
  }
  std::string snapshot_path(const char* feature, const char* id) const {
    return std::string("/api/additional-features/") + feature + "/" + id + "/snapshot";
  }

  // The fake, the clock and the runtime are declared before the service, so they are built before
  // it and destroyed after it.
  FakeVendorService fake;
  ManualClock clock;
  Runtime runtime;
  std::unique_ptr<TimedFeatureService> service;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, json>> events;
};

// The value at `pointer`, null when absent.
json at(const json& payload, const char* pointer) { return payload.value(json::json_pointer(pointer), json()); }

// The target of 100 is far above the single gift a test sends, so the goal is never completed. The
// room is fixed to "room"; a test for another room must overwrite it.
json goal_registration(const char* id) {
  return {{"id", id},
          {"roomTiktokId", "room"},
          {"config", {{"items", json::array({{{"id", "i1"}, {"gift_id", "5655"}, {"target_count", 100}}})}}}};
}

// The id serves as event id and as the gift's message id, so each new gift needs a new one to be
// counted. The numeric gift id matches the item's text "5655".
json gift_event(const char* msg_id) {
  return {{"id", msg_id}, {"user", {{"userId", "u1"}}}, {"gift", {{"msgId", msg_id}, {"giftId", 5655}}}};
}

// Loads two timers of which one has no snapshot, then follows three live changes through state
// event, throttled upload and acknowledgement.
TEST(TimedFeaturesVendor, RoomLoadRestoresSnapshotsAndUploadsLiveChangesOnceASecond) {
  VendorFixture f;
  f.fake.reply("GET", kTimerList,
               VendorReply::ok(json::array(
                   {{{"id", "t1"},
                     {"widgetToken", "w1"},
                     {"configJson", R"({"type":"marathon","followEnabled":true,"addLimitEnabled":false})"}},
                    {{"id", "t2"}}})));
  // The snapshot's sequence 7 makes the first live adjustment number 8, which is checked in the
  // upload.
  f.fake.reply("GET", f.snapshot_path("timer", "t1"),
               VendorReply::ok({{"status", "running"}, {"remainingMs", 45000}, {"eventSeq", 7}}));
  f.fake.reply("GET", f.snapshot_path("timer", "t2"), VendorReply::fail("no snapshot", 404));
  f.fake.reply("GET", kGiftRankList, VendorReply::ok(nullptr));
  // 3 differs from the restored 7 and the event numbers 8 to 10, so a runtime showing it has
  // certainly applied this answer.
  f.fake.reply("PUT", "/api/additional-features/timer/*", VendorReply::ok({{"seq", 3}}));

  // Returns before the load is done, so the test waits for its state event. The room's name holds
  // a space to show that the query is encoded: it arrives as "room+one".
  f.service->post_session_context("room one", "tok", f.fake.base_url());
  const json loaded = f.wait_event("additional-runtime-timer-state", [](const json& p) {
    return at(p, "/runtimes/t1").is_object();
  });
  ASSERT_FALSE(loaded.is_null());
  EXPECT_EQ(loaded["runtimes"]["t1"]["remainingMs"], 45000);
  EXPECT_EQ(loaded["configs"]["t1"]["widgetToken"], "w1");
  EXPECT_FALSE(loaded["runtimes"].contains("t2"));  // its snapshot failed
  EXPECT_EQ(loaded["roomTiktokId"], "room one");
  ASSERT_TRUE(f.fake.wait_calls(1, "GET", kGiftRankList));
  const auto lists = f.fake.calls("GET", kTimerList);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].query, "roomTiktokId=room+one");
  ASSERT_NE(lists[0].header("Authorization"), nullptr);
  EXPECT_EQ(*lists[0].header("Authorization"), "Bearer tok");

  // Only followEnabled is configured, so each follow adds the default 10 s: 45000 + 3 * 10000 =
  // 75000. Waiting for that sum makes sure all three are applied before the clock moves.
  for (const char* id : {"f1", "f2", "f3"}) f.service->push_live_event("room one", "follow", {{"id", id}});
  f.wait_event("additional-runtime-timer-state",
               [](const json& p) { return at(p, "/runtimes/t1/remainingMs") == 75000; });
  // At 900 ms the change is still held back; the next 200 ms cross the one-second mark.
  f.advance(900ms);
  EXPECT_TRUE(f.fake.calls("PUT", f.snapshot_path("timer", "t1")).empty());
  f.advance(200ms);
  ASSERT_TRUE(f.fake.wait_calls(1, "PUT", f.snapshot_path("timer", "t1")));
  const json body = f.fake.calls("PUT", f.snapshot_path("timer", "t1"))[0].json();
  // About 1.1 s of clock time has run off the 75000 ms, which leaves about 73900; the bound allows
  // for ticks taken a little late.
  EXPECT_GE(body["remainingMs"].get<std::int64_t>(), 73000);
  EXPECT_EQ(body["events"].size(), 3u);
  EXPECT_EQ(body["events"][0]["seq"], 8);
  // A timer's upload carries its state and events only, while a gift goal's upload includes its
  // configuration with the counts.
  EXPECT_FALSE(body.contains("config"));
  const json acked = f.wait_event("additional-runtime-timer-state", [](const json& p) {
    return at(p, "/runtimes/t1/seq") == 3;
  });
  // The upload carried all three events, so its acknowledgement empties the list.
  EXPECT_EQ(acked["runtimes"]["t1"]["events"], json::array());
}

// The clock is never advanced here, so a second upload cannot come from the one-second throttle
// and must be caused by the room change or the logout.
TEST(TimedFeaturesVendor, RoomChangeAndLogoutSendTheLastChangeAtOnce) {
  VendorFixture f;
  f.fake.reply("GET", kTimerList, VendorReply::ok(json::array()));
  f.fake.reply("GET", kGiftRankList, VendorReply::ok(nullptr));
  f.fake.reply("PUT", "/api/additional-features/gift-rank/*", VendorReply::ok());
  json configure = f.credentials();
  configure["roomTiktokId"] = "room";
  configure["configs"] = json::array({goal_registration("g1")});
  f.command("gift-rank", "configure", configure);
  f.command("gift-rank", "command", {{"configId", "g1"}, {"command", "start"}});
  ASSERT_TRUE(f.fake.wait_calls(1, "PUT", f.snapshot_path("gift-rank", "g1")));
  // Looks past the events recorded so far for the one that the first upload's answer brings. The
  // gift should meet a runtime with no upload under way.
  f.wait_event("additional-runtime-gift-rank-state", [](const json& p) { return at(p, "/runtimes/g1").is_object(); },
               f.event_count());

  // A gift, then the connection comes up for another room within the second.
  f.service->push_live_event("room", "gift", gift_event("m1"));
  f.service->post_session_context("room2", "tok", f.fake.base_url());
  ASSERT_TRUE(f.fake.wait_calls(2, "PUT", f.snapshot_path("gift-rank", "g1")));
  // The second upload already holds the gift, so the count was applied before the old room was
  // dropped.
  EXPECT_EQ(f.fake.calls("PUT", f.snapshot_path("gift-rank", "g1"))[1].json()["config"]["items"][0]["current_count"],
            1);
  // The goal of the old room must be gone, and the new room's list answers null, so no runtime is
  // left.
  const json moved = f.wait_event("additional-runtime-gift-rank-state",
                                  [](const json& p) { return at(p, "/roomTiktokId") == "room2"; });
  EXPECT_EQ(moved["runtimes"], json::object());

  // The same at logout.
  configure["roomTiktokId"] = "room2";
  // The helper writes the room "room", but a registration has to name the room that is configured
  // now.
  json registration = goal_registration("g2");
  registration["roomTiktokId"] = "room2";
  configure["configs"] = json::array({registration});
  f.command("gift-rank", "configure", configure);
  f.command("gift-rank", "command", {{"configId", "g2"}, {"command", "start"}});
  ASSERT_TRUE(f.fake.wait_calls(1, "PUT", f.snapshot_path("gift-rank", "g2")));
  f.wait_event("additional-runtime-gift-rank-state", [](const json& p) { return at(p, "/runtimes/g2").is_object(); },
               f.event_count());
  f.service->push_live_event("room2", "gift", gift_event("m2"));
  f.service->clear_user_state();
  ASSERT_TRUE(f.fake.wait_calls(2, "PUT", f.snapshot_path("gift-rank", "g2")));
  EXPECT_EQ(f.fake.calls("PUT", f.snapshot_path("gift-rank", "g2"))[1].json()["config"]["items"][0]["current_count"],
            1);
}

// Checks both sides of the first back-off of 5 s: nothing more at 4.9 s, a second upload by 5.1 s.
TEST(TimedFeaturesVendor, AFailingServerIsAskedAgainAfterTheBackOff) {
  VendorFixture f;
  f.fake.reply("PUT", "/api/additional-features/timer/*", VendorReply::fail("down", 503));
  json configure = f.credentials();
  configure["roomTiktokId"] = "room";
  configure["configs"] = json::array({{{"id", "t1"}, {"roomTiktokId", "room"}}});
  f.command("timer", "configure", configure);
  const std::size_t before = f.event_count();
  f.command("timer", "command", {{"configId", "t1"}, {"command", "start"}});
  ASSERT_TRUE(f.fake.wait_calls(1, "PUT", f.snapshot_path("timer", "t1")));
  // The failed result is applied (and emitted) before time moves on.
  std::size_t seen = before + 1;
  // The start command emits one state event of its own; the search begins behind it, so that the
  // match is the event of the failed upload.
  f.wait_event("additional-runtime-timer-state", [](const json&) { return true; }, seen);
  f.advance(4900ms);
  EXPECT_EQ(f.fake.calls("PUT", f.snapshot_path("timer", "t1")).size(), 1u);
  f.advance(200ms);
  ASSERT_TRUE(f.fake.wait_calls(2, "PUT", f.snapshot_path("timer", "t1")));
}

// Holds an upload open across a configure and tells the two answers apart by their sequence: 1
// must never show up in a state event, 2 must.
TEST(TimedFeaturesVendor, AnUploadAnsweredAfterAReconfigurationIsDiscarded) {
  VendorFixture f;
  std::promise<void> release;
  // A shared future can be copied into the handler and waited on by each request; once released,
  // later uploads pass straight through.
  std::shared_future<void> released = release.get_future().share();
  auto entered = std::make_shared<std::promise<void>>();
  std::future<void> first_entered = entered->get_future();
  auto answered = std::make_shared<std::atomic<int>>(0);
  // The first upload is held inside the fake's handler.
  f.fake.on("PUT", "/api/additional-features/timer/*", [released, entered, answered](const VendorCall&) {
    // Only the first request may set the promise, since setting it twice throws. The counter is
    // still 0 until that request has been answered.
    if (answered->load() == 0) entered->set_value();
    // The limit keeps the server's handler from blocking for good if the test stops before the
    // release.
    released.wait_for(10s);
    return VendorReply::ok({{"seq", ++*answered}});
  });
  json configure = f.credentials();
  configure["roomTiktokId"] = "room";
  configure["configs"] = json::array({{{"id", "t1"}, {"roomTiktokId", "room"}}});
  f.command("timer", "configure", configure);
  f.command("timer", "command", {{"configId", "t1"}, {"command", "start"}});
  // Without this wait the configure could overtake the upload, and there would be no outdated
  // answer to discard.
  ASSERT_EQ(first_entered.wait_for(10s), std::future_status::ready);
  f.command("timer", "configure", configure);  // a new configuration set while the upload waits
  release.set_value();
  // The held answer is discarded; the runtime, dirty from the configure,
  // uploads again once the discarded result has freed it.
  for (int i = 0; i < 100 && f.fake.calls("PUT", f.snapshot_path("timer", "t1")).size() < 2; ++i) {
    // At most 100 rounds, or 10 s of clock time; the loop ends as soon as a second upload is
    // recorded.
    f.advance(100ms);
    std::this_thread::sleep_for(10ms);  // the discarded answer travels in real time
  }
  ASSERT_TRUE(f.fake.wait_calls(2, "PUT", f.snapshot_path("timer", "t1")));
  const json after = f.wait_event("additional-runtime-timer-state",
                                  [](const json& p) { return at(p, "/runtimes/t1/seq") == 2; });
  ASSERT_FALSE(after.is_null());
  // The service is still alive and may emit, so the list is read under its lock. Events without
  // the runtime give null, which also differs from 1.
  std::lock_guard lock(f.mutex);
  for (const auto& [event, payload] : f.events) EXPECT_NE(at(payload, "/runtimes/t1/seq"), 1) << event;
}

}  // namespace
}  // namespace zelto::app
