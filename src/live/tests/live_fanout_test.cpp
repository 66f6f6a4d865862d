/*
 * Checks which consumers a like, chat, follow or share reaches, in what order and with what
 * payload. A test builds a Rig of fakes, passes a hand-made record to a fan-out function through
 * rig.ctx, then compares rig.order(), one log shared by the fakes, and the payloads they kept.
 * Switches on the fakes, such as like_board_changes or relay, must be set before the call they
 * steer. The runtime step only queues a job, whose outcome shows once run_jobs hands it to a
 * RuntimeManager.
 */
#include "live/live_fanout.hpp"

#include <gtest/gtest.h>

#include "core/virtual_time.hpp"
#include "live/tests/live_fakes.hpp"
#include "runtime_engine/manager.hpp"

namespace {

using namespace live_fakes;
using Strings = std::vector<std::string>;

// The count is Json rather than an integer so that a test can also pass null, text or a negative
// number.
LiveLikeRecord like(std::string msg_id, Json count) {
  LiveLikeRecord l;
  l.user.userId = "42";
  l.user.nickname = "Ann";
  l.user.displayName = "Ann";
  l.msgId = std::move(msg_id);
  l.roomId = "9";
  l.count = std::move(count);
  l.total = 100;
  return l;
}

// Nickname and avatar are padded so that the label record proves they get trimmed. Without a
// message id every chat has the same id "fallback", yet two such chats must still print two
// labels, so that id must not serve as the duplicate key.
LiveChatRecord chat(std::optional<std::string> msg_id, std::string text) {
  LiveChatRecord c;
  c.user.userId = "42";
  c.user.nickname = " Ann ";
  c.user.avatar = " https://a ";
  c.content = std::move(text);
  c.msgId = msg_id;
  c.id = msg_id.value_or("fallback");
  return c;
}

TEST(LiveFanOutLike, ReachesEveryConsumerInOrderWithTheirPayloads) {
  Rig rig;
  fan_out_like(rig.ctx, like("7", 5));
  EXPECT_EQ(rig.order(), (Strings{"timed:like", "like-board:7", "like-board-emit", "like-board-throttle",
                                  "like-board-sync", "like-board-likers-sync", "goals:like", "fountain:like",
                                  "runtime"}));
  // The timed consumer gets the room text with its padding, while the label printer is expected to
  // get "room-1".
  EXPECT_EQ(rig.timed->posted[0].room, " room-1 ");
  EXPECT_EQ(rig.timed->posted[0].payload, Json::parse(R"({"id":"7","like":{"count":5},
      "user":{"avatar":null,"displayName":"Ann","nickname":"Ann","uniqueId":null,"userId":"42"}})"));
  EXPECT_EQ(rig.goals->posted[0].payload, Json::parse(R"({"id":"7","like":{"count":5,"roomId":"9","total":100}})"));
  EXPECT_EQ(rig.relays->fountain_frames[0].payload, Json::parse(R"({"count":5,"kind":"like","userId":"42"})"));

  // The runtime job is the engine's like job: without a game it changes nothing.
  zelto::engine::RuntimeManager manager;
  auto outputs = rig.run_jobs(manager, 1);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_TRUE(outputs[0].success());
}

TEST(LiveFanOutLike, UnusableCountsSkipOnlyTheFountain) {
  for (const Json& count : {Json(0), Json(nullptr), Json("many"), Json(-3)}) {
    Rig rig;
    fan_out_like(rig.ctx, like("7", count));
    const Strings order = rig.order();
    EXPECT_EQ(std::count(order.begin(), order.end(), "fountain:like"), 0) << count.dump();
    // The runtime step still comes last, so a bad count must not end the fan-out early.
    EXPECT_EQ(order.back(), "runtime") << count.dump();
    EXPECT_EQ(rig.goals->posted.size(), 1u);
  }
  Rig rig;
  rig.relays->fountain = false;  // no fountain page connected
  fan_out_like(rig.ctx, like("7", 5));
  EXPECT_TRUE(rig.relays->fountain_frames.empty());
}

TEST(LiveFanOutLike, UnchangedBoardEmitsNothingAndRequestsNoSync) {
  Rig rig;
  // An unchanged board drops the four steps that follow "like-board:7": emit, throttle and both
  // syncs.
  rig.tools->like_board_changes = false;
  fan_out_like(rig.ctx, like("7", 5));
  EXPECT_EQ(rig.order(), (Strings{"timed:like", "like-board:7", "goals:like", "fountain:like", "runtime"}));
}

TEST(LiveFanOutLike, ABurstEmitsOnceAndMarksTheRestDirty) {
  Rig rig;
  // No time passes between the likes. The first emits and starts the throttle for generation 0;
  // the other nine find the slot running and only mark it dirty, though each still requests a
  // board sync.
  for (int i = 0; i < 10; ++i) fan_out_like(rig.ctx, like(std::to_string(i), 1));
  EXPECT_EQ(rig.tools->board_emits.size(), 1u);
  EXPECT_EQ(rig.tools->started_generations, (std::vector<std::uint64_t>{0}));
  EXPECT_TRUE(rig.tools->board_slot.running);
  EXPECT_TRUE(rig.tools->board_slot.dirty);
  const Strings order = rig.order();
  EXPECT_EQ(std::count(order.begin(), order.end(), "like-board-sync"), 10);
}

TEST(LiveFanOutLike, AThrottleTaskStartedAcrossACancelIsAbortedNotKept) {
  zelto::VirtualTime vt;
  // The coroutine reaches vt through the lambda object, so sleeper must outlive the tasks made
  // from it.
  auto sleeper = [&vt]() -> boost::asio::awaitable<void> { co_await vt.clock.sleep_for(std::chrono::seconds(60)); };
  Rig rig;
  rig.tools->next_task = zelto::spawn(vt.executor(), sleeper(), "throttle");
  // The slot is cancelled while the task starts (as the like board's stop does).
  rig.tools->on_start = [](ThrottleSlot& slot) {
    // Moves the slot on to a new generation while the fan-out is still starting a task for the old
    // one, so the returned handle is already stale.
    std::lock_guard lock(slot.mutex);
    ++slot.generation;
    slot.running = false;
  };
  fan_out_like(rig.ctx, like("7", 1));
  // Lets the abort take effect. The virtual clock is not advanced, so the 60-second sleep cannot
  // have ended by itself and a finished task means an aborted one.
  vt.run_ready();
  EXPECT_TRUE(rig.tools->next_task.finished());
  EXPECT_FALSE(rig.tools->board_slot.task);

  // Without a cancel the handle is kept and the task runs on.
  Rig kept;
  kept.tools->next_task = zelto::spawn(vt.executor(), sleeper(), "throttle");
  fan_out_like(kept.ctx, like("8", 1));
  vt.run_ready();
  EXPECT_FALSE(kept.tools->next_task.finished());
  EXPECT_TRUE(kept.tools->board_slot.task);
  // Ends the sleeping task while sleeper and vt still exist.
  kept.tools->next_task.abort();
  vt.run_ready();
}

TEST(LiveFanOutChat, VoteRuntimeCheckInThenLabelPrinter) {
  Rig rig;
  fan_out_chat(rig.ctx, chat("42", "a1"));
  EXPECT_EQ(rig.order(), (Strings{"vote:a1", "vote-emit", "vote-throttle", "runtime", "check-in:comment", "label:1"}));
  EXPECT_EQ(rig.check_in->actions[0].userId, "42");
  EXPECT_EQ(rig.check_in->actions[0].extra1, "");
  ASSERT_EQ(rig.relays->labels.size(), 1u);
  EXPECT_EQ(rig.relays->labels[0].room, "room-1");
  EXPECT_EQ(rig.relays->labels[0].record,
            Json::parse(R"({"avatarUrl":"https://a","kind":"chat","text":"a1","userId":"42","userName":"Ann"})"));
}

TEST(LiveFanOutChat, LabelsArePrintedOncePerMessageIdOnlyWhenTheIdIsUsable) {
  struct Row {
    std::optional<std::string> id;
    std::size_t labels_after_two;
  };
  // Padding does not make an id new to the duplicate check. "0", a missing id and a blank one are
  // unusable as keys, so both chats print.
  const Row rows[] = {{"42", 1}, {" 42 ", 1}, {"0", 2}, {std::nullopt, 2}, {"  ", 2}};
  for (const Row& row : rows) {
    Rig rig;
    fan_out_chat(rig.ctx, chat(row.id, "x"));
    fan_out_chat(rig.ctx, chat(row.id, "x"));
    EXPECT_EQ(rig.relays->labels.size(), row.labels_after_two) << row.id.value_or("<none>");
    // The duplicate check covers labels only; the check-in sees both chats.
    EXPECT_EQ(rig.check_in->actions.size(), 2u);
  }
  Rig none;
  none.relays->relay = nullptr;  // no label-printer page
  fan_out_chat(none.ctx, chat("1", "x"));
  EXPECT_TRUE(none.relays->labels.empty());
}

TEST(LiveFanOutSocial, FollowCarriesTheCollectorIdAndPrintsOncePerRoomAndUser) {
  Rig rig;
  LiveUserRef user;
  user.userId = "42";
  user.nickname = "Ann";
  fan_out_follow(rig.ctx, user, 9001);
  // The new collector id 9002 does not make this a new follow: the label key is room and user. The
  // repeat is logged as "label:0" and keeps no label, while the timed and goals consumers get it
  // again.
  fan_out_follow(rig.ctx, user, 9002);
  EXPECT_EQ(rig.order(), (Strings{"timed:follow", "goals:follow", "label:1", "timed:follow", "goals:follow",
                                  "label:0"}));
  EXPECT_EQ(rig.timed->posted[0].payload, Json::parse(R"({"id":9001,"user":{"uniqueId":null,"userId":"42"}})"));
  EXPECT_EQ(rig.relays->labels[0].record,
            Json::parse(R"({"avatarUrl":"","kind":"follow","userId":"42","userName":"Ann"})"));

  rig.ctx.room_key = "room-2";
  fan_out_follow(rig.ctx, user, 9003);
  EXPECT_EQ(rig.relays->labels.size(), 2u);
}

TEST(LiveFanOutSocial, ShareGoesToCheckInOnlyForAKnownUser) {
  Rig rig;
  LiveUserRef user;
  user.uniqueId = "ann_1";
  fan_out_share(rig.ctx, user);
  fan_out_share(rig.ctx, LiveUserRef{});
  EXPECT_EQ(rig.order(), (Strings{"check-in:share"}));
  EXPECT_EQ(rig.check_in->actions[0].userId, "ann_1");  // the handle stands in for the id
}

}  // namespace
