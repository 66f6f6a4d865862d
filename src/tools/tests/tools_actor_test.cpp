// What the actor form of the tools can get wrong: the order of a due timer
// against a message already waiting, and an end with work still queued.
#include "tools/tools_service.hpp"

#include "tools/tests/tools_fixture.hpp"

#include <gtest/gtest.h>

namespace zelto::app {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using testing::ToolsFixture;

Json vote_configs(int seconds) {
  return Json{{"configs", Json::array({{{"id", "v"},
                                        {"roomTiktokId", "room"},
                                        {"config",
                                         {{"durationSeconds", seconds},
                                          {"options", Json::array({{{"text", "A"}}, {{"text", "B"}}})}}}}})}};
}

// A running vote "v" of `seconds`, its events so far forgotten.
void start_vote(ToolsFixture& f, int seconds) {
  f.command(ToolCommand::voting_configure, vote_configs(seconds));
  f.command(ToolCommand::voting_start, {{"configId", "v"}});
  f.take("voting");
}

LiveChatRecord vote_chat(const char* user, const char* text) {
  LiveChatRecord c;
  c.user.userId = user;
  c.content = text;
  c.msgId = std::string("m-") + user;
  c.id = *c.msgId;
  return c;
}

LiveLikeRecord board_like(const char* user, const char* msg, int count) {
  LiveLikeRecord l;
  l.user.userId = user;
  l.msgId = msg;
  l.count = count;
  return l;
}

// Queued without running anything: it waits in the inbox until the clock's next drain.
void queue_command(ToolsService& service, ToolCommand command, Json payload) {
  ASSERT_TRUE(service.actor().post(ToolsMessage::Command{command, std::move(payload), {}}));
}

TEST(ToolsActorOrder, AVoteWaitingWhenTheLastTickComesDueIsCountedBeforeTheEnd) {
  ToolsFixture f;
  start_vote(f, 2);
  f.advance_ms(1000);
  f.take("voting");
  f.service->take_chat(vote_chat("u1", "2"), f.now());
  f.vt.clock.advance(1s);  // the final tick comes due with the vote still waiting
  const auto events = f.take("voting");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["runtimes"]["v"]["status"], "running");
  EXPECT_EQ(events[1]["runtimes"]["v"]["status"], "ended");
  EXPECT_EQ(events[1]["runtimes"]["v"]["results"][1]["votes"], 1);
}

TEST(ToolsActorOrder, ATickAlreadyOnItsWayWhenTheVoteWasResetOrStartedAgainIsDropped) {
  struct Row {
    ToolCommand command;
    const char* status;
    std::vector<std::int64_t> remaining_after_two_seconds;  // the next ticks' events
  };
  const Row rows[] = {{ToolCommand::voting_reset, "idle", {}}, {ToolCommand::voting_start, "running", {2, 1}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    ToolsFixture f;
    start_vote(f, 3);
    queue_command(*f.service, row.command, {{"configId", "v"}});
    // The countdown wakes behind the waiting command and still posts its tick.
    f.vt.clock.advance(1s);
    auto events = f.take("voting");
    ASSERT_EQ(events.size(), 1u);  // the command's own
    EXPECT_EQ(events[0]["runtimes"]["v"]["status"], row.status);
    EXPECT_EQ(events[0]["runtimes"]["v"]["remainingSeconds"], 3);
    f.advance_ms(1000);
    f.advance_ms(1000);
    std::vector<std::int64_t> remaining;
    for (const auto& e : f.take("voting"))
      remaining.push_back(e["runtimes"]["v"]["remainingSeconds"].get<std::int64_t>());
    EXPECT_EQ(remaining, row.remaining_after_two_seconds);
  }
}

TEST(ToolsActorOrder, AThrottledRunDueBehindACancelNeverReopensTheNextInterval) {
  ToolsFixture f;
  start_vote(f, 60);
  f.service->take_chat(vote_chat("u1", "1"), f.now());
  f.service->take_chat(vote_chat("u2", "1"), f.now());
  f.vt.run_ready();
  ASSERT_EQ(f.take("voting").size(), 1u);  // the first at once, the second folded
  queue_command(*f.service, ToolCommand::voting_clear, {{"configId", "v"}});
  f.service->take_chat(vote_chat("u3", "2"), f.now());
  f.vt.clock.advance(250ms);  // the folded run comes due behind the clear and a new vote
  auto events = f.take("voting");
  ASSERT_EQ(events.size(), 2u);  // the clear's, then the new vote at once
  EXPECT_EQ(events[1]["runtimes"]["v"]["results"][1]["votes"], 1);
  f.service->take_chat(vote_chat("u4", "2"), f.now());
  f.vt.run_ready();
  EXPECT_TRUE(f.take("voting").empty());  // inside the new interval: folded
  f.advance_ms(250);
  events = f.take("voting");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["runtimes"]["v"]["results"][1]["votes"], 2);
}

// The live room posts the board's end among the likes its fan-out posts and
// never waits for it: the actor takes them by arrival.
TEST(ToolsActorOrder, ALiveEndPostedAmongLikesCountsThoseBeforeItAndNoneAfter) {
  ToolsFixture f;
  f.command(ToolCommand::like_board_configure, {{"config", {{"id", "b"}, {"roomTiktokId", "room"}}}});
  ASSERT_EQ(f.command(ToolCommand::like_board_start, Json::object())["success"], true);
  f.take("like_board");
  f.service->take_like(board_like("u1", "m1", 3), f.now());
  f.service->take_like(board_like("u2", "m2", 4), f.now());
  f.service->end_running_like_board(f.now());
  f.service->take_like(board_like("u3", "m3", 5), f.now());
  f.service->end_running_like_board(f.now());  // a second closing status ends nothing more
  f.vt.run_ready();
  auto events = f.take("like_board");
  ASSERT_EQ(events.size(), 2u);  // the first like at once, then the end (the throttled one folded into it)
  EXPECT_EQ(events[0]["snapshot"]["totalValue"], 3);
  EXPECT_EQ(events[1]["snapshot"]["status"], "ended");
  EXPECT_EQ(events[1]["snapshot"]["totalValue"], 7);
  const Json board = f.await(f.service->like_board_value());
  EXPECT_EQ(board["snapshot"]["status"], "ended");
  EXPECT_EQ(board["snapshot"]["totalValue"], 7);
  f.advance_ms(2000);
  EXPECT_TRUE(f.take("like_board").empty());  // the end cancelled the pending publication
}

TEST(ToolsActorEnd, StopHandlesWhatWaitsThenEndsEveryTaskAndCommandsStillAnswer) {
  ToolsFixture f;
  start_vote(f, 60);
  f.service->take_chat(vote_chat("u1", "1"), f.now());
  f.service->take_chat(vote_chat("u2", "1"), f.now());
  (void)f.vt.run(f.service->stop());
  const auto events = f.take("voting");  // the waiting votes were handled before the stop
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["runtimes"]["v"]["results"][0]["votes"], 1);
  EXPECT_EQ(f.vt.clock.sleepers(), 0u);  // countdown and throttle ended
  f.advance_ms(5000);
  EXPECT_TRUE(f.take("voting").empty());

  const Json reset = f.command(ToolCommand::voting_reset, {{"configId", "v"}});
  EXPECT_EQ(reset["runtimes"]["v"]["status"], "idle");
  EXPECT_EQ(f.command(ToolCommand::voting_start, {{"configId", "v"}})["success"], true);
  f.advance_ms(3000);
  EXPECT_EQ(f.take("voting").size(), 2u);  // the two commands' own, no countdown after a stop
  EXPECT_EQ(f.vt.clock.sleepers(), 0u);
}

// A loop that ended (a handler threw what no failure hook takes: the
// actor's hook takes std::exception) leaves no asker waiting: the ask
// queued behind the failure and every later one get the stopped text, the
// stop completes, the reads give their empty value.
TEST(ToolsActorEnd, AfterTheLoopEndedEveryAskAnswersAtOnceWithTheStoppedText) {
  ToolsFixture f;
  start_vote(f, 60);
  const Json stopped{{"error", kToolsStopped}, {"success", false}};
  ASSERT_TRUE(f.service->actor().post(ToolsMessage::Inspect{[](ToolsActorState&) { throw 42; }, {}}));
  auto queued = f.service->command(ToolCommand::voting_reset, {{"configId", "v"}});
  EXPECT_EQ(f.vt.run(std::move(queued)), std::optional<Json>(stopped));
  EXPECT_TRUE(f.service->actor().stopped());
  EXPECT_EQ(f.command(ToolCommand::voting_start, {{"configId", "v"}}), stopped);
  EXPECT_TRUE(f.vt.run(f.service->stop()).has_value());
  EXPECT_EQ(f.await(f.service->like_board_value()), Json::object());
  EXPECT_EQ(f.await(f.service->sync_state()).pending_count(), 0u);
  EXPECT_EQ(f.vt.clock.sleepers(), 0u);  // the countdown went with the state
}

TEST(ToolsActorEnd, TheLastHandleGoneHandlesTheQueueThenEndsTheActorAndItsTasks) {
  VirtualTime vt;
  std::vector<Json> events;
  ToolsServiceDeps deps;
  deps.executor = vt.executor();
  deps.clock = &vt.clock;
  deps.emitter.voting = [&](const engine::VotingToolRuntimeState& s) {
    events.push_back(engine::write_voting_tool_state_value(s));
  };
  deps.emitter.lucky_draw = [](const engine::LuckyDrawRuntimeState&) {};
  deps.emitter.like_board = [](const engine::LikeBoardRuntimeState&) {};
  auto service = ToolsService::create(std::move(deps));
  testing::run_command(vt, *service, ToolCommand::voting_configure, vote_configs(60));
  testing::run_command(vt, *service, ToolCommand::voting_start, {{"configId", "v"}});
  events.clear();
  service->take_chat(vote_chat("u1", "2"), vt.clock.now_ms());
  service.reset();
  vt.run_ready();
  ASSERT_EQ(events.size(), 1u);  // the queued vote, counted
  EXPECT_EQ(events[0]["runtimes"]["v"]["results"][1]["votes"], 1);
  EXPECT_EQ(vt.clock.sleepers(), 0u);  // the countdown and the throttle went with the actor
  vt.advance(120s);
  EXPECT_EQ(events.size(), 1u);
}

}  // namespace
}  // namespace zelto::app
