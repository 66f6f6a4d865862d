/*
 * Drives the voting, lucky draw and like board tools through ToolsService on virtual time and
 * checks both their command answers and the states they publish. Commands go through the fixture,
 * while live chats and likes enter through the dispatch fan-out that LiveTools sets up. A test
 * usually calls take() to drop the events of its setup, advances the clock, then checks exactly
 * which events came since, so the millisecond steps matter: each is chosen to fall before or after
 * a throttle interval, countdown tick or spin end. One test works on ConfigTaskMap alone, without
 * the service.
 */
#include "tools/tools_service.hpp"

#include "tools/tests/tools_fixture.hpp"

#include <gtest/gtest.h>

namespace zelto::app {
namespace {

using Json = nlohmann::json;
using testing::ToolsFixture;

// Options A and B sit at indexes 0 and 1; a chat of "1" votes for the first and "2" for the
// second. Members of extra replace config members of the same name, since update overwrites them.
Json vote(const char* id, int seconds, Json extra = Json::object()) {
  Json config{{"title", "Best"}, {"durationSeconds", seconds}, {"options", Json::array({{{"text", "A"}}, {{"text", "B"}}})}};
  config.update(extra);
  return Json{{"id", id}, {"roomTiktokId", "room"}, {"config", config}};
}

Json wheel(const char* id, int seconds) {
  return Json{{"id", id},
              {"roomTiktokId", "room"},
              {"config", {{"durationSeconds", seconds}, {"options", Json::array({{{"text", "x"}}, {{"text", "y"}}})}}}};
}

// Feeds live messages to the fixture's service the way a live room does, with the dispatch state
// reading the same virtual clock that the test advances.
struct LiveTools {
  explicit LiveTools(ToolsFixture& f) {
    ctx.state = std::make_shared<LiveDispatchState>();
    ctx.state->tools = f.service;
    ctx.state->clock = &f.vt.clock;
  }
  // One id serves as both msgId and id, so callers pass a fresh one for each message.
  void chat(const char* user, const char* text, const char* msg) {
    LiveChatRecord c;
    c.user.userId = user;
    c.content = text;
    c.msgId = msg;
    c.id = msg;
    fan_out_chat(ctx, c);
  }
  void like(const char* user, const char* msg, int count = 1) {
    LiveLikeRecord l;
    l.user.userId = user;
    l.msgId = msg;
    l.count = count;
    fan_out_like(ctx, l);
  }
  LiveDispatchContext ctx;
};

// Reads through the const operator[], which nlohmann does not check for missing keys, so each
// event must hold a runtime for id.
std::vector<std::int64_t> remaining(const std::vector<Json>& events, const char* id) {
  std::vector<std::int64_t> out;
  for (const auto& e : events) out.push_back(e["runtimes"][id]["remainingSeconds"].get<std::int64_t>());
  return out;
}

// The option is its index in the config, not the number that a viewer types; the same unchecked
// const access applies.
std::int64_t votes_of(const Json& state, const char* id, int option) {
  return state["runtimes"][id]["results"][option]["votes"].get<std::int64_t>();
}

// The start itself publishes 3, and the next three seconds publish 2, 1 and 0. The loop advances a
// fourth second to show that nothing follows the end.
TEST(VotingService, ThreeSecondVoteCountsDownOncePerSecondAndEnds) {
  ToolsFixture f;
  f.command(ToolCommand::voting_configure, {{"configs", Json::array({vote("v", 3)})}});
  f.take("voting");
  const Json answer = f.command(ToolCommand::voting_start, {{"configId", "v"}});
  EXPECT_EQ(answer["success"], true);
  EXPECT_EQ(answer["state"]["runningConfigId"], "v");
  for (int i = 0; i < 4; ++i) f.advance_ms(1000);
  const auto events = f.take("voting");
  EXPECT_EQ(remaining(events, "v"), (std::vector<std::int64_t>{3, 2, 1, 0}));
  EXPECT_EQ(events.back()["runtimes"]["v"]["status"], "ended");
  // The vote ended at the third second and the clock now stands at the fourth, hence the 1000 ms
  // difference.
  EXPECT_EQ(events.back()["runtimes"]["v"]["endedAt"], f.now() - 1000);
  f.advance_ms(5000);
  EXPECT_TRUE(f.take("voting").empty());
  EXPECT_EQ(f.vt.clock.sleepers(), 0u);
}

// Timeline from the first vote: votes arrive at 0 to 90 ms, the first is published at 0 and the
// other nine together at 250. The clock then stands at 260, inside the interval that runs to 500,
// so the late vote waits and the clear at 360 replaces it.
TEST(VotingService, LiveVotesPublishAtOnceThenOncePer250msAndACommandCancelsThePendingOne) {
  ToolsFixture f;
  LiveTools live(f);
  f.command(ToolCommand::voting_configure, {{"configs", Json::array({vote("v", 60)})}});
  f.command(ToolCommand::voting_start, {{"configId", "v"}});
  f.take("voting");
  for (int i = 0; i < 10; ++i) {
    live.chat(("u" + std::to_string(i)).c_str(), "1", ("m" + std::to_string(i)).c_str());
    f.advance_ms(10);
  }
  auto events = f.take("voting");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(votes_of(events[0], "v", 0), 1);
  f.advance_ms(160);  // 250 ms after the first vote
  events = f.take("voting");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(votes_of(events[0], "v", 0), 10);

  live.chat("late", "2", "m-late");  // the throttle still runs: folded
  f.advance_ms(100);
  f.command(ToolCommand::voting_clear, {{"configId", "v"}});
  events = f.take("voting");
  ASSERT_EQ(events.size(), 1u);  // the clear's own
  EXPECT_EQ(votes_of(events[0], "v", 1), 0);
  // This moves from 360 to 660 ms, past 500, when the pending publication would have come, yet
  // short of the first countdown tick at 1000, which would add an event of its own.
  f.advance_ms(300);
  EXPECT_TRUE(f.take("voting").empty());

  f.command(ToolCommand::voting_reset, {{"configId", "v"}});
  EXPECT_EQ(f.take("voting").back()["runtimes"]["v"]["status"], "idle");
  f.advance_ms(2000);  // the countdown is gone with the reset
  EXPECT_TRUE(f.take("voting").empty());
}

// Only one vote runs at a time. The refused start must leave a counting, so after three seconds it
// shows 30 - 3 = 27; the accepted start of b then puts a back to idle with its full 30 seconds.
TEST(VotingService, StartingAVoteResetsTheOtherRunningOneAndAnUnknownStartChangesNothing) {
  ToolsFixture f;
  f.command(ToolCommand::voting_configure, {{"configs", Json::array({vote("a", 30), vote("b", 5)})}});
  f.command(ToolCommand::voting_start, {{"configId", "a"}});
  f.advance_ms(2000);
  const Json unknown = f.command(ToolCommand::voting_start, {{"configId", "zz"}});
  EXPECT_EQ(unknown["success"], false);
  EXPECT_EQ(unknown["error"], "Voting config is not registered in runtime");
  f.advance_ms(1000);
  EXPECT_EQ(f.take("voting").back()["runtimes"]["a"]["remainingSeconds"], 27);  // still counting
  const Json b = f.command(ToolCommand::voting_start, {{"configId", "b"}});
  EXPECT_EQ(b["state"]["runtimes"]["a"]["status"], "idle");
  EXPECT_EQ(b["state"]["runtimes"]["a"]["remainingSeconds"], 30);
  f.take("voting");
  f.advance_ms(1000);
  const auto events = f.take("voting");
  ASSERT_EQ(events.size(), 1u);  // only b's countdown is left
  EXPECT_EQ(events[0]["runtimes"]["b"]["remainingSeconds"], 4);
}

// The number given at insert tells two tasks under one key apart. Without it, the older task's
// late cleanup would remove the newer task's entry, and abort could no longer reach that task.
TEST(ConfigTasks, AFinishedTaskRemovesOnlyItsOwnEntry) {
  VirtualTime vt;
  // The coroutines reach vt through this lambda's captures, so the lambda has to stay a named
  // local that outlives their run.
  auto sleeper = [&]() -> boost::asio::awaitable<void> { co_await vt.clock.sleep_for(std::chrono::hours(1)); };
  ConfigTaskMap map;
  map.insert("v", spawn(vt.executor(), sleeper()), 1);
  TaskHandle newer = spawn(vt.executor(), sleeper());
  map.insert("v", newer, 2);  // the older one is released, not aborted
  vt.run_ready();
  map.remove_own("v", 1);  // the older task ends by itself
  EXPECT_TRUE(map.contains("v"));
  map.abort("v");
  vt.run_ready();
  EXPECT_TRUE(newer.finished());
  EXPECT_EQ(vt.clock.sleepers(), 1u);  // the released one sleeps on
}

TEST(LuckyDrawService, SpinEndsAfterItsDurationUnlessResetOrDroppedByConfigure) {
  ToolsFixture f;
  // The fixture also draws 0 once this list is empty, so later starts see the same inputs. They
  // give a fraction of 0.508, and 0.508 times two options is 1.016, hence index 1.
  f.draws = {0, 0, 0};
  f.command(ToolCommand::lucky_draw_configure, {{"configs", Json::array({wheel("w", 3), wheel("q", 2)})}});
  const Json started = f.command(ToolCommand::lucky_draw_start, {{"configId", "w"}});
  EXPECT_EQ(started["success"], true);
  EXPECT_EQ(started["state"]["runtimes"]["w"]["winnerIndex"], 1);  // fraction 0.508 of 2
  const Json again = f.command(ToolCommand::lucky_draw_start, {{"configId", "w"}});
  EXPECT_EQ(again["error"], "Lucky draw is already drawing");
  f.take("lucky_draw");
  f.advance_ms(3000);
  auto events = f.take("lucky_draw");
  // A single event after three seconds also shows that the refused second start left no second
  // timer behind.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["runtimes"]["w"]["status"], "ended");

  f.command(ToolCommand::lucky_draw_start, {{"configId", "w"}});
  f.advance_ms(1000);
  const Json reset = f.command(ToolCommand::lucky_draw_reset, {{"configId", "w"}});
  EXPECT_EQ(reset["runtimes"]["w"]["status"], "idle");
  EXPECT_EQ(reset["runtimes"]["w"]["rotationDeg"], 0.0);
  // q is spinning when the new list, which holds only w, drops it. The five seconds below outlast
  // both q's two seconds and the two that w had left at its reset, so a surviving task would show
  // itself.
  f.command(ToolCommand::lucky_draw_start, {{"configId", "q"}});
  f.command(ToolCommand::lucky_draw_configure, {{"configs", Json::array({wheel("w", 3)})}});
  f.take("lucky_draw");
  f.advance_ms(5000);
  EXPECT_TRUE(f.take("lucky_draw").empty());
  EXPECT_EQ(f.vt.clock.sleepers(), 0u);
}

// A spin length past what a sleep can hold in nanoseconds once ended at once
// while the state announced it; the bound keeps the two in step.
TEST(LuckyDrawService, AnOverlongSpinIsCutToSevenDaysAndStillDrawsAfterADay) {
  ToolsFixture f;
  f.draws = {0, 0, 0};
  Json config = wheel("w", 3);
  // 1e10 seconds are 1e19 nanoseconds, more than the roughly 9.22e18 that a signed 64-bit count
  // can hold.
  config["config"]["durationSeconds"] = 1e10;
  f.command(ToolCommand::lucky_draw_configure, {{"configs", Json::array({config})}});
  const Json started = f.command(ToolCommand::lucky_draw_start, {{"configId", "w"}});
  ASSERT_EQ(started["success"], true);
  EXPECT_EQ(started["state"]["runtimes"]["w"]["durationSeconds"], 604800);
  f.take("lucky_draw");

  f.advance_ms(86'400'000);
  EXPECT_TRUE(f.take("lucky_draw").empty());
  EXPECT_EQ(f.command(ToolCommand::lucky_draw_start, {{"configId", "w"}})["error"], "Lucky draw is already drawing");
  // Drops whatever the refused start may have published, so that the count below covers the end of
  // the spin alone.
  f.take("lucky_draw");

  // One day has passed, and six more reach the bound exactly: 7 times 86,400 seconds is 604,800.
  f.advance_ms(6 * std::int64_t{86'400'000});
  auto events = f.take("lucky_draw");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["runtimes"]["w"]["status"], "ended");
}

// Ten likes of 2 make 20: the first is published at once, the rest together at 250 ms. Nothing
// arrives in the interval that follows, so it closes at 500 and the throttle is idle again by 560.
TEST(LikeBoardService, LikesPublishThroughThreeThrottlesAndALiveEndStopsTheBoard) {
  ToolsFixture f;
  LiveTools live(f);
  f.command(ToolCommand::like_board_configure, {{"config", {{"id", "b"}, {"roomTiktokId", "room"}}}});
  EXPECT_EQ(f.command(ToolCommand::like_board_start, Json::object())["success"], true);
  f.take("like_board");
  for (int i = 0; i < 10; ++i) {
    live.like("u1", ("m" + std::to_string(i)).c_str(), 2);
    f.advance_ms(10);
  }
  EXPECT_EQ(f.take("like_board").size(), 1u);
  f.advance_ms(160);
  auto events = f.take("like_board");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["snapshot"]["totalValue"], 20);
  f.advance_ms(300);
  EXPECT_TRUE(f.take("like_board").empty());  // the emit throttle went idle

  live.like("u2", "n1");
  f.advance_ms(50);
  live.like("u2", "n2");
  f.advance_ms(50);
  f.command(ToolCommand::like_board_reset, Json::object());
  events = f.take("like_board");
  // The first event is n1's, published at once; the second is the reset's. The reset also cancels
  // the publication that n2 left waiting, so the next 400 ms stay silent.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events.back()["snapshot"]["totalValue"], 0);
  f.advance_ms(400);
  EXPECT_TRUE(f.take("like_board").empty());

  f.command(ToolCommand::like_board_start, Json::object());
  f.service->end_running_like_board(f.now());
  // Ending the board is a message to the actor, which is handled only when the ready work runs.
  f.vt.run_ready();
  EXPECT_EQ(f.take("like_board").back()["snapshot"]["status"], "ended");
  live.like("u3", "k1");
  EXPECT_TRUE(f.take("like_board").empty());
}

TEST(ToolsService, LogoutEmptiesEveryToolAndStopsItsTasks) {
  ToolsFixture f;
  f.command(ToolCommand::voting_configure, {{"configs", Json::array({vote("v", 9)})}});
  f.command(ToolCommand::voting_start, {{"configId", "v"}});
  f.command(ToolCommand::lucky_draw_configure, {{"configs", Json::array({wheel("w", 3)})}});
  f.command(ToolCommand::lucky_draw_start, {{"configId", "w"}});
  f.command(ToolCommand::like_board_configure, {{"config", {{"id", "b"}, {"roomTiktokId", "r"}}}});
  f.take("voting");
  f.take("lucky_draw");
  f.take("like_board");
  f.service->logout();
  f.vt.run_ready();
  // Comparing whole lists checks that the logout published exactly one state for the tool, and
  // that it was empty.
  EXPECT_EQ(f.take("voting"), std::vector<Json>{Json::parse(R"({"configs":{},"runtimes":{}})")});
  EXPECT_EQ(f.take("lucky_draw"), std::vector<Json>{Json::parse(R"({"configs":{},"runtimes":{}})")});
  EXPECT_EQ(f.take("like_board"), std::vector<Json>{Json::object()});
  // Ten seconds outlast both the nine-second vote and the three-second spin.
  f.advance_ms(10000);
  EXPECT_TRUE(f.events.empty());
  EXPECT_EQ(f.command(ToolCommand::like_board_start, Json::object())["error"], "Like board config is not registered in runtime");
}


TEST(LikeBoardService, ALikeWhosePublicationThrowsLeavesTheThrottlesWorking) {
  ToolsFixture f;
  LiveTools live(f);
  f.command(ToolCommand::like_board_configure, {{"config", {{"id", "b"}, {"roomTiktokId", "room"}}}});
  f.command(ToolCommand::like_board_start, Json::object());
  f.take("like_board");
  // Only the next state event throws, which is the one m1 causes.
  f.emits_failing = 1;
  live.like("u1", "m1", 2);
  f.advance_ms(300);
  EXPECT_TRUE(f.take("like_board").empty());
  live.like("u1", "m2", 3);
  f.vt.run_ready();
  auto events = f.take("like_board");
  ASSERT_EQ(events.size(), 1u);  // published at once again: the emit throttle went idle
  // 2 + 3 = 5: the first like was counted although its publication failed.
  EXPECT_EQ(events[0]["snapshot"]["totalValue"], 5);
  EXPECT_EQ(f.await(f.service->like_board_value())["snapshot"]["totalValue"], 5);
}

}  // namespace
}  // namespace zelto::app
