// The goal actor against the loopback vendor fake on virtual time: restore
// retries, the inline restore's limit, upload back-off and the dedupe
// lists, the room change and logout, the auto-load, and live events from
// the fan-out reaching the vendor's snapshot.

#include "interaction_goals/tests/goal_service_harness.hpp"
#include "live/live_fanout.hpp"

#include "fake_vendor/fake_vendor_service.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>

namespace zelto::app::testing {
namespace {

using Json = nlohmann::json;
using zelto::testing::FakeVendorService;
using zelto::testing::VendorReply;
using std::chrono::milliseconds;

// The path contains the id c1, so the helpers built on it only see traffic of a registration with
// that id.
constexpr const char* kSnapshotPath = "/api/additional-features/interaction-goal/c1/snapshot";
constexpr const char* kListPath = "/api/additional-features/interaction-goal";

struct GoalSyncTest : ::testing::Test {
  // The actor is given the fake vendor's CA certificate, without which its TLS calls to the
  // loopback server would fail verification.
  GoalSyncTest() : h("goal-sync") { h.start({.extra_ca_pem = vendor.ca_pem()}); }

  Json credentials(Json payload) {
    payload["accessToken"] = "tok-1";
    // The trailing slash is deliberate input: the client has to join it with the path without
    // doubling the slash, or calls would not be found under the expected path. The session context
    // tests pass the URL without it.
    payload["serverBaseUrl"] = vendor.base_url() + "/";
    return payload;
  }
  Json configure(Json configs, const std::string& room = "r") {
    return h.invoke("additional_runtime_interaction_goal_configure",
                    credentials({{"roomTiktokId", room}, {"configs", std::move(configs)}}));
  }
  std::size_t calls(const char* method, const char* path = kSnapshotPath) const {
    return vendor.calls(method, path).size();
  }
  /// Waits for the vendor to have seen `n` calls and the actor to have
  /// handled `results` answers of that direction.
  void settle(const char* method, std::size_t n, int results) {
    // Both counts are needed. The vendor records a call before the actor has handled its answer,
    // and a timer that starts with the answer would be missed if virtual time moved on in between.
    ASSERT_TRUE(h.pump_until([&] {
      return calls(method) >= n && (std::string(method) == "GET" ? h.restore_results() : h.upload_results()) >= results;
    })) << method << " " << n;
  }
  /// Advances virtual time step by step, checking that no new call comes
  /// before `delay` and that one comes at it.
  void expect_next_call_after(const char* method, std::int64_t delay, int results) {
    const std::size_t before = calls(method);
    // For a delay of 2,000 this goes to 1,500 and looks for an early call, then adds the last 500.
    // Delays must therefore be at least 500.
    h.vt.advance(milliseconds(delay - 500));
    // The condition is never true, so the pump runs its full 20 ms and gives an unwanted call time
    // to arrive.
    h.pump_until([] { return false; }, milliseconds(20));
    EXPECT_EQ(calls(method), before) << "too early, delay " << delay;
    h.vt.advance(milliseconds(500));
    settle(method, before + 1, results);
  }
  // Needs at least one recorded upload, so settle has to come first.
  Json last_body() const { return vendor.calls("PUT", kSnapshotPath).back().json(); }

  /// Snapshot uploads are answered only once the gate opens, so that the
  /// test knows an upload is still on its way.
  void gate_uploads() {
    {
      std::lock_guard lock(gate_mutex);
      gate_open = false;
    }
    vendor.on("PUT", kSnapshotPath, [this](const zelto::testing::VendorCall&) {
      std::unique_lock lock(gate_mutex);
      // The wait is limited so that a test that fails before opening the gate does not hang the
      // vendor for good.
      gate_cv.wait_for(lock, std::chrono::seconds(5), [this] { return gate_open; });
      return VendorReply::ok();
    });
  }
  void open_gate() {
    {
      // The flag changes under the mutex, since otherwise a handler that has just found the gate
      // closed could miss the notification and sleep until its limit.
      std::lock_guard lock(gate_mutex);
      gate_open = true;
    }
    gate_cv.notify_all();
  }

  // The order of these members matters for destruction, which runs backwards: first the harness
  // with the actor, then the vendor, and last the gate that the vendor's handlers may still be
  // waiting on.
  std::mutex gate_mutex;
  std::condition_variable gate_cv;
  bool gate_open = true;
  FakeVendorService vendor;
  GoalServiceHarness h;
};

TEST_F(GoalSyncTest, RestoreRetriesWaitTwoFiveTenThenThirtySeconds) {
  // Five failures and then a success: the first fetch comes at once, and the retries after 2, 5,
  // 10, 30 and 30 seconds make six calls, the last of which restores the state.
  std::vector<VendorReply> replies(5, VendorReply::fail("snapshot store down"));
  replies.push_back(VendorReply::ok({{"status", 2}, {"session_id", "s9"}, {"goals", {{"like", {{"current", 8}}}}},
                                    {"seq", 3}, {"dedupe", {{"followers", {"f1"}}}}}));
  vendor.reply_in_turn("GET", kSnapshotPath, std::move(replies));
  configure({goal_config("c1", false)});
  settle("GET", 1, 1);
  EXPECT_EQ(h.runtime_view("c1")["restore_state"], "restoring");
  int results = 1;
  for (std::int64_t delay : {2'000, 5'000, 10'000, 30'000, 30'000}) expect_next_call_after("GET", delay, ++results);
  const Json view = h.runtime_view("c1");
  EXPECT_EQ(view["restore_state"], "ready");
  EXPECT_EQ(view["status"], 2);
  EXPECT_EQ(view["session_id"], "s9");
  EXPECT_EQ(view["goals"]["like"]["current"], 8);
  EXPECT_EQ(view["seq"], 3);
  const auto first = vendor.calls("GET", kSnapshotPath).front();
  ASSERT_NE(first.header("Authorization"), nullptr);
  EXPECT_EQ(*first.header("Authorization"), "Bearer tok-1");
  // 60 seconds is twice the longest retry delay, so a leftover timer would show up as a seventh
  // call.
  h.vt.advance(milliseconds(60'000));
  h.pump_until([] { return false; }, milliseconds(20));
  EXPECT_EQ(calls("GET"), 6u) << "a restored registration is never fetched again";
}

TEST_F(GoalSyncTest, WithoutATokenNoTaskStarts) {
  // This calls the harness directly, because the fixture's own configure would add the token whose
  // absence is tested.
  h.configure({goal_config("c1", false)});
  h.vt.advance(milliseconds(5'000));
  h.pump_until([] { return false; }, milliseconds(20));
  EXPECT_TRUE(vendor.calls().empty());
  EXPECT_EQ(h.runtime_view("c1")["restore_state"], "restoring");
}

TEST_F(GoalSyncTest, TheInlineRestoreGivesUpAfterThreeSeconds) {
  // The vendor takes the request but never answers, so only the actor's own time limit can end the
  // restore.
  vendor.reply("GET", kSnapshotPath, VendorReply::never());
  configure({goal_config("c1", false)});
  // The command is started without waiting for its answer, because virtual time has to move while
  // it is pending: 2,900 + 100 ms reaches the limit of 3,000.
  auto pending = h.start_invoke("additional_runtime_interaction_goal_command",
                                {{"payload", {{"configId", "c1"}, {"command", "start"}}}});
  ASSERT_TRUE(h.pump_until([&] { return calls("GET") >= 2; })) << "the tick's restore and the inline one";
  h.vt.advance(milliseconds(2'900));
  EXPECT_FALSE(pending->has_value()) << "the actor waits for the inline restore";
  h.vt.advance(milliseconds(100));
  const Json answer = h.finish(pending);
  EXPECT_EQ(answer["error"], "not_ready");
  EXPECT_EQ(answer["state"]["runtimes"]["c1"]["restore_state"], "restoring");
}

TEST_F(GoalSyncTest, FailedUploadsBackOffFromFiveToSixtySecondsAndASuccessResets) {
  // Six failures need six waits: 5, 10, 20 and 40 seconds double each time, and the next would be
  // 80 but is held at 60. The seventh upload succeeds and brings seq 41.
  std::vector<VendorReply> replies(6, VendorReply::fail("busy", 503));
  replies.push_back(VendorReply::ok({{"seq", 41}}));
  vendor.reply_in_turn("PUT", kSnapshotPath, std::move(replies));
  configure({goal_config("c1", true)});
  h.set_current("c1", "like", 5);
  settle("PUT", 1, 1);
  int results = 1;
  for (std::int64_t delay : {5'000, 10'000, 20'000, 40'000, 60'000, 60'000})
    expect_next_call_after("PUT", delay, ++results);
  EXPECT_EQ(h.runtime_view("c1")["seq"], 41);
  EXPECT_EQ(last_body()["goals"]["like"]["current"], 5);

  // Back-off gone: the next change goes out at once.
  h.set_current("c1", "like", 6);
  // Seven uploads have gone out so far, so the new change is the eighth.
  settle("PUT", 8, ++results);
  EXPECT_EQ(last_body()["goals"]["like"]["current"], 6);
}

TEST_F(GoalSyncTest, DedupeListsTravelAtMostEveryFifteenSecondsAndOnRequest) {
  vendor.reply("PUT", kSnapshotPath, VendorReply::ok({{"seq", 1}}));
  configure({goal_config("c1", true)});
  h.command("c1", "start");
  settle("PUT", 1, 1);
  EXPECT_EQ(last_body()["dedupe"], (Json{{"gift_senders", Json::array()}, {"followers", Json::array()}}))
      << "a new session sends its empty lists";
  EXPECT_EQ(last_body()["status"], 1);
  EXPECT_EQ(last_body()["sessionId"], h.runtime_view("c1")["session_id"]);

  h.service->push_live_event("r", "gift", {{"user", {{"userId", "u1"}}}});
  h.vt.run_ready();
  h.vt.advance(milliseconds(1'000));
  settle("PUT", 2, 2);
  EXPECT_FALSE(last_body().contains("dedupe")) << "within 15 s of the last lists";
  EXPECT_EQ(last_body()["goals"]["gift"]["current"], 1);

  // 1,000 + 14,000 ms reaches exactly 15 seconds after the first lists, so the sender held back
  // from the second upload now travels.
  h.vt.advance(milliseconds(14'000));
  settle("PUT", 3, 3);
  EXPECT_EQ(last_body()["dedupe"]["gift_senders"], Json::array({"u1"}));

  // The server asks for the lists again although nothing changed.
  vendor.reply("PUT", kSnapshotPath, VendorReply::ok({{"dedupe_resync", true}}));
  h.set_current("c1", "like", 2);
  settle("PUT", 4, 4);
  EXPECT_FALSE(last_body().contains("dedupe"));
  // The resync request is taken back only after the fourth upload has been handled, so the actor
  // is asked once and the fifth upload must carry the lists because of that one request.
  vendor.reply("PUT", kSnapshotPath, VendorReply::ok());
  h.vt.advance(milliseconds(1'000));
  settle("PUT", 5, 5);
  EXPECT_EQ(last_body()["dedupe"]["gift_senders"], Json::array({"u1"}));
}

TEST_F(GoalSyncTest, AChangeDuringAnUploadGoesOutWithTheNextOne) {
  gate_uploads();
  configure({goal_config("c1", true)});
  h.command("c1", "start");
  // The like arrives while the upload started by the command is held at the gate. That upload was
  // built with a count of 0, so the 4 must mark the registration as changed again and not be wiped
  // by the first success.
  h.service->push_live_event("r", "like", {{"id", "m1"}, {"like", {{"count", 4}}}});
  h.vt.run_ready();
  open_gate();
  settle("PUT", 1, 1);
  EXPECT_EQ(last_body()["goals"]["like"]["current"], 0);
  h.vt.advance(milliseconds(500));
  settle("PUT", 2, 2);
  EXPECT_EQ(last_body()["goals"]["like"]["current"], 4);
}

// A registration whose upload is in flight when its room goes (room change
// or logout) still gets its later change out, after the upload in flight.
TEST_F(GoalSyncTest, TheLastChangeBeforeARoomChangeOrLogoutIsUploaded) {
  struct Row {
    const char* name;
    std::function<void(GoalSyncTest&)> leave;
  };
  const Row rows[] = {
      {"room change",
       [](GoalSyncTest& t) { t.h.service->post_session_context("r2", "tok-1", t.vendor.base_url()); }},
      {"logout", [](GoalSyncTest& t) { t.h.service->clear_user_state(); }},
  };
  // The room change also looks up a configuration for the new room; the empty answer keeps that
  // lookup from registering anything.
  vendor.reply("GET", kListPath, VendorReply::ok(nullptr));
  for (const Row& row : rows) {
    gate_uploads();
    // Old calls are cleared so that the counts start at zero for each row.
    vendor.clear_calls();
    configure({goal_config("c1", true)});
    h.command("c1", "start");
    // The message id differs per row, so the second row's like cannot be taken for a repeat of the
    // first.
    h.service->push_live_event("r", "like", {{"id", std::string("m-") + row.name}, {"like", {{"count", 3}}}});
    // Leaving is posted before the actor runs, so both the like and the departure are handled
    // while the first upload is still at the gate.
    row.leave(*this);
    h.vt.run_ready();
    open_gate();
    ASSERT_TRUE(h.pump_until([&] { return calls("PUT") >= 2; })) << row.name;
    // The extra pump gives a third upload time to appear; exactly two are allowed.
    h.pump_until([] { return false; }, milliseconds(20));
    const auto puts = vendor.calls("PUT", kSnapshotPath);
    ASSERT_EQ(puts.size(), 2u) << row.name;
    EXPECT_EQ(puts[0].json()["goals"]["like"]["current"], 0) << row.name;
    EXPECT_EQ(puts[1].json()["goals"]["like"]["current"], 3) << row.name;
  }
}

TEST_F(GoalSyncTest, TheSessionContextLoadsTheRoomsConfigurationOnce) {
  // configJson is text that itself holds JSON, so the opacity of 30 only shows up if it is parsed
  // a second time.
  vendor.reply("GET", kListPath,
               VendorReply::ok({{"id", "c1"}, {"widgetToken", "wt"}, {"configJson", R"({"opacity": 30})"}}));
  vendor.reply("GET", kSnapshotPath,
               VendorReply::ok({{"status", 1}, {"goals", {{"like", {{"current", 4}}}}}, {"dedupe", Json::object()}}));
  h.service->post_session_context("host a", "tok-1", vendor.base_url());
  ASSERT_TRUE(h.pump_until([&] { return !h.states().empty(); }));
  const auto list = vendor.calls("GET", kListPath);
  ASSERT_EQ(list.size(), 1u);
  // In the query a space is encoded as a plus sign.
  EXPECT_EQ(list[0].query, "roomTiktokId=host+a");
  const Json state = h.last_state();
  EXPECT_EQ(state["roomTiktokId"], "host a");
  EXPECT_EQ(state["configs"]["c1"]["widgetToken"], "wt");
  EXPECT_EQ(state["runtimes"]["c1"]["opacity"], 30);
  EXPECT_EQ(state["runtimes"]["c1"]["status"], 1);
  EXPECT_EQ(state["runtimes"]["c1"]["goals"]["like"]["current"], 4);
  EXPECT_EQ(state["runtimes"]["c1"]["restore_state"], "ready");

  const auto events = h.states().size();
  h.service->post_session_context("host a", "tok-1", vendor.base_url());
  // The list is asked for again, but since c1 is already registered there must be no second
  // snapshot fetch and no new state.
  ASSERT_TRUE(h.pump_until([&] { return calls("GET", kListPath) >= 2; }));
  h.pump_until([] { return false; }, milliseconds(20));
  EXPECT_EQ(calls("GET"), 1u) << "a registered configuration is not loaded again";
  EXPECT_EQ(h.states().size(), events);

  h.service->post_session_context("host b", "", vendor.base_url());
  h.pump_until([] { return false; }, milliseconds(20));
  EXPECT_EQ(vendor.calls("GET", kListPath).size(), 2u) << "a context without a token changes nothing";
}

TEST_F(GoalSyncTest, IdsAreOneEncodedPathSegment) {
  // A wildcard answers whatever path arrives, so that an id encoded wrongly shows up in the
  // comparison below and not as an unmatched call.
  vendor.reply("GET", "/api/*", VendorReply::ok(nullptr));
  configure({goal_config("../x?y#z", false)});
  ASSERT_TRUE(h.pump_until([&] { return !vendor.calls().empty(); }));
  // The slash, question mark and hash have to be escaped. Left as they are, "../" would climb out
  // of the resource path and the rest would be read as query and fragment.
  EXPECT_EQ(vendor.calls().front().path, "/api/additional-features/interaction-goal/..%2Fx%3Fy%23z/snapshot");
}

TEST_F(GoalSyncTest, LiveLikesAndFollowsFromTheFanOutReachTheVendorSnapshot) {
  vendor.reply("PUT", kSnapshotPath, VendorReply::ok());
  configure({goal_config("c1", true)});
  h.command("c1", "start");
  settle("PUT", 1, 1);

  LiveDispatchContext ctx;
  // The room key must equal the configured room, because events for other rooms are ignored.
  ctx.room_key = "r";
  ctx.state = std::make_shared<LiveDispatchState>();
  ctx.state->interaction_goals = h.f.app->services().get<InteractionGoalInput>();
  ASSERT_NE(ctx.state->interaction_goals, nullptr);
  LiveLikeRecord like;
  like.msgId = "l1";
  like.count = 7;
  like.total = 0;
  fan_out_like(ctx, like);
  // The same record goes out twice, so the count must be 7 and not 14. The repeated follow from f1
  // below likewise counts once, which against the default target of 20 gives a progress of 0.05.
  fan_out_like(ctx, like);
  LiveUserRef fan;
  fan.userId = "f1";
  fan_out_follow(ctx, fan, 1);
  fan_out_follow(ctx, fan, 2);
  h.vt.run_ready();
  h.vt.advance(milliseconds(1'000));
  settle("PUT", 2, 2);
  EXPECT_EQ(last_body()["goals"]["like"]["current"], 7);
  EXPECT_EQ(last_body()["goals"]["follow"]["current"], 1);
  EXPECT_EQ(last_body()["goals"]["follow"]["progress"], 0.05);
}

}  // namespace
}  // namespace zelto::app::testing
