// The interaction goals on the application's real services: the live
// connection's product server is the vendor service, so the goal service
// loads the room's goal from it once the connection is up; a loopback push
// server then sends likes, gifts and follows, the live room service hands
// them to the goal service, and both its state event and its snapshot
// upload show them counted, each gifter and follower once.
#include "app_context/command_dispatch.hpp"
#include "commands/commands.hpp"
#include "interaction_goals/interaction_goal_service.hpp"
#include "live/live_ws_service.hpp"
#include "runtime/runtime_service.hpp"
#include "core/testing/eventually.hpp"
#include "core/wire/gzip.hpp"
#include "core/wire/wire_encoder.hpp"
#include "fake_vendor/fake_vendor_service.hpp"
#include "frame_fixtures.hpp"
#include "live/tests/live_lookup_peers.hpp"
#include "live/tests/push_messages.hpp"
#include "support/fake_push_server.hpp"
#include "app_context/tests/test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace zelto::app {
namespace {

using Json = nlohmann::json;
using collector::testing::FakePushServer;
using fixtures::Writer;
using namespace testing::push;
using testing::LookupPeers;
using zelto::testing::eventually;
using zelto::testing::FakeVendorService;
using zelto::testing::VendorReply;

// The "g1" must match the id in the goal list reply and the key read from the state event's
// runtimes.
constexpr const char* kSnapshotPath = "/api/additional-features/interaction-goal/g1/snapshot";

// The order carries the test: the replies are in place before the services start, and the push
// batch waits until the goal reports ready, so its events meet a running goal. Then the state
// event, the upload and the list of counted viewers are polled in turn.
TEST(InteractionGoalsEndToEnd, LiveLikesGiftsAndFollowsReachTheGoalStateAndTheVendorSnapshot) {
  testing::AppFixture f("goals-end-to-end");
  LookupPeers tiktok;
  FakePushServer push({});
  tiktok.live_in("7001", push.url("/ws"));
  FakeVendorService vendor({.tls = false});
  vendor.reply("GET", "/api/live-client/liveUserData",
               VendorReply::ok({{"liveOnline", false}, {"roomInfo", {{"roomId", "7001"}}}}));
  vendor.reply("GET", "/api/live-client/liveConnectionData",
               VendorReply::ok({{"roomId", "7001"}, {"websocketUrl", push.url("/ws")}}));
  // Targets of 100, 10 and 20 turn the counts expected below into distinct fractions. The config
  // travels as text inside the reply, hence the dump() where it is sent.
  const Json goal_config = {{"goals",
                             {{"like", {{"enabled", true}, {"target", 100}}},
                              {"gift", {{"enabled", true}, {"target", 10}}},
                              {"follow", {{"enabled", true}, {"target", 20}}}}}};
  vendor.reply("GET", "/api/additional-features/interaction-goal",
               VendorReply::ok({{"id", "g1"}, {"widgetToken", "w-g1"}, {"configJson", goal_config.dump()}}));
  // The session to restore: status 1, no counts and nobody in the dedupe lists yet, so whatever is
  // counted later comes from this test's batch.
  vendor.reply("GET", kSnapshotPath, VendorReply::ok({{"status", 1}, {"session_id", "s1"}, {"dedupe", Json::object()}}));
  vendor.reply("PUT", kSnapshotPath, VendorReply::ok());

  testing::start_with_commands(f, std::make_shared<const CommandTable>(build_command_table()));
  // Runtime and goals start first because the live service is given their handles: one goal handle
  // for the session, the other for live events.
  f.shell.run_on_window_thread([&] {
    auto runtime = start_runtime_service(*f.app, RuntimeServiceDeps{});
    auto goals = start_interaction_goal_service(*f.app);
    start_live_ws_service(*f.app,
                          {.runtime = runtime,
                           .interaction_goal_sink = goals.session_sink,
                           .dispatch = {.interaction_goals = goals.live_input}},
                          tiktok.settings());
  });
  auto goal_states = [&] {
    std::vector<Json> out;
    for (const auto& e : f.shell.emitted())
      if (e.event == kInteractionGoalStateEvent) out.push_back(e.payload);
    return out;
  };
  // Gives a copy of the newest state, or null before the first event. Indexing that null yields
  // null again, so a poll simply fails its comparison and tries once more.
  auto last_goal = [&] {
    auto states = goal_states();
    return states.empty() ? Json() : states.back()["runtimes"]["g1"];
  };

  const Json connect = {{"hostName", "@@anchor"},
                        {"roomTiktokId", "room-1"},
                        {"authorization", "tok"},
                        {"serverBaseUrl", vendor.base_url()}};
  auto answer = f.shell.call("main", "live_ws_connect", Json{{"payload", connect}});
  ASSERT_TRUE(answer.ok) << answer.body;
  ASSERT_EQ(answer.json()["success"], true);
  ASSERT_TRUE(push.wait_connected());
  // The connection's session brings the room's goal, restored and running.
  ASSERT_TRUE(eventually([&] { return last_goal()["restore_state"] == "ready"; })) << last_goal().dump();
  const auto list = vendor.calls("GET", "/api/additional-features/interaction-goal");
  // One request is expected, and its query carries the roomTiktokId given to connect, not the room
  // id 7001 from the vendor.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].query, "roomTiktokId=room-1");
  EXPECT_EQ(last_goal()["status"], 1);

  // The seven messages carry different ids, 1 to 7, so the repeats from viewers 42 and 44 have to
  // be recognised by viewer, not by message id.
  Writer batch;
  fixtures::add_message(batch, "WebcastLikeMessage", like(1, 42, 5, 105), 1);
  fixtures::add_message(batch, "WebcastLikeMessage", like(2, 43, 9, 114), 2);
  fixtures::add_message(batch, "WebcastGiftMessage", gift(3, 42), 3);
  fixtures::add_message(batch, "WebcastGiftMessage", gift(4, 42), 4);
  fixtures::add_message(batch, "WebcastGiftMessage", gift(5, 43), 5);
  fixtures::add_message(batch, "WebcastSocialMessage", social(6, 44, 1), 6);
  fixtures::add_message(batch, "WebcastSocialMessage", social(7, 44, 1), 7);
  push.send_binary(fixtures::envelope(1, "pb", "msg", wire::gzip_compress(batch.take())));

  // Current and progress for each kind: likes add up, 5 + 9 = 14 of 100; three gifts come from two
  // senders, 2 of 10; two follows come from one viewer, 1 of 20.
  const Json expected = {{"like", {14, 0.14}}, {"gift", {2, 0.2}}, {"follow", {1, 0.05}}};
  auto counted = [&](const Json& goals) {
    for (const auto& [kind, want] : expected.items())
      if (goals[kind]["current"] != want[0] || goals[kind]["progress"] != want[1]) return false;
    return true;
  };
  EXPECT_TRUE(eventually([&] { return counted(last_goal()["goals"]); })) << last_goal().dump();
  // Kept outside the poll so that the last upload seen can be printed on failure and checked
  // further down.
  Json uploaded;
  EXPECT_TRUE(eventually([&] {
    auto puts = vendor.calls("PUT", kSnapshotPath);
    if (puts.empty()) return false;
    uploaded = puts.back().json();
    return counted(uploaded["goals"]);
  })) << uploaded.dump();
  auto puts = vendor.calls("PUT", kSnapshotPath);
  ASSERT_FALSE(puts.empty());
  ASSERT_NE(puts.back().header("Authorization"), nullptr);
  EXPECT_EQ(*puts.back().header("Authorization"), "Bearer tok");
  // The restored session goes on: the id served as session_id comes back as sessionId.
  EXPECT_EQ(uploaded["sessionId"], "s1");
  EXPECT_EQ(uploaded["status"], 1);
  // The viewers counted go up with a snapshot too, each once; lists are
  // spaced out, so a list sent between two of the events is followed by the
  // whole one later.
  const Json viewers = {{"gift_senders", {"42", "43"}}, {"followers", {"44"}}};
  // Looks through all uploads, since the full lists need not be in the newest one. Arrays compare
  // in order, so 42 has to come before 43.
  EXPECT_TRUE(eventually(
      [&] {
        for (const auto& put : vendor.calls("PUT", kSnapshotPath))
          if (put.json()["dedupe"] == viewers) return true;
        return false;
      },
      std::chrono::seconds(20)));
  (void)f.shell.call("main", "live_ws_disconnect", Json::object());
}

}  // namespace
}  // namespace zelto::app
