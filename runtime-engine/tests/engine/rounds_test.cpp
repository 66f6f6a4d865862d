/*
 * Checks how a round moves between idle, running, paused and ended, and which events and snapshots
 * come with each move. The first tests ask round_command_applies and decide_start directly, with
 * hand-built snapshots from snapshot_in and no manager. The others configure a RuntimeManager and
 * run jobs on it at explicit millisecond times counted from kT0, so nothing waits on a real clock.
 * Jobs in a test share state through that manager and their order matters: configure comes first,
 * and a round must be started before a pause, an end or a tick can act on it.
 */
#include "runtime_engine/manager.hpp"

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "engine/engine_fixtures.hpp"
#include "model/record_tables.hpp"

// Round operations and the tick: which command applies in which mode and
// status, and what the manager makes of it.

namespace zelto::engine {
namespace {

using Json = nlohmann::json;
using testing::configure;
using testing::configure_payload;
using testing::event_types;
using testing::kT0;
using testing::live_gift;
using S = RuntimeRoundStatus;
using Types = std::vector<std::string>;

// The command table is read with modes.at(mode), which throws for a missing key, so a mode added
// here needs an entry under each command there.
const GameMode kModes[] = {GameMode::free, GameMode::solo, GameMode::pk, GameMode::multi_pk, GameMode::sticker};
// nullopt stands for a snapshot that carries no round status and is tried alongside the four real
// ones.
const std::optional<S> kStatuses[] = {std::nullopt, S::idle, S::running, S::paused, S::ended};

// The text for nullopt, "absent", is in none of the expected sets, so a snapshot without a status
// must refuse all four commands.
std::string status_name(std::optional<S> status) {
  return status ? std::string(runtime_round_status_text(*status)) : "absent";
}

// Fills only the views that the rules under test look at. Solo gets the free view as well as its
// own, because decide_start answers unchanged for solo when the free view is missing.
RuntimeSnapshot snapshot_in(GameMode mode, std::optional<S> status) {
  RuntimeSnapshot snapshot;
  snapshot.mode = mode;
  snapshot.roundStatus = status;
  if (mode == GameMode::free || mode == GameMode::solo) snapshot.free = FreeModeSnapshot{};
  if (mode == GameMode::solo) snapshot.solo = SoloModeSnapshot{};
  if (mode == GameMode::multi_pk) {
    snapshot.multiPk = MultiPkModeSnapshot{};
    // Pause is refused in the "zero" and "clock" phases, so the table needs a phase outside the
    // end transition.
    snapshot.multiPk->countdownPhase = "main";
  }
  return snapshot;
}

TEST(RoundCommands, ApplicabilityByCommandModeAndStatus) {
  using Set = std::set<std::string>;
  const Set running{"running"}, live{"running", "paused"}, idle{"idle"}, ended{"ended"}, none{};
  // The two PK modes may move on from a round that is still running or paused; the other modes
  // must end it first.
  const Set pkNext{"running", "paused", "ended"};
  const std::map<RoundCommand, std::map<GameMode, Set>> table = {
      {RoundCommand::pause,
       {{GameMode::free, running}, {GameMode::solo, running}, {GameMode::pk, running}, {GameMode::multi_pk, running},
        {GameMode::sticker, running}}},
      {RoundCommand::end,
       {{GameMode::free, live}, {GameMode::solo, live}, {GameMode::pk, live}, {GameMode::multi_pk, live},
        {GameMode::sticker, live}}},
      {RoundCommand::prepare,
       {{GameMode::free, idle}, {GameMode::solo, idle}, {GameMode::pk, idle}, {GameMode::multi_pk, idle},
        {GameMode::sticker, none}}},
      {RoundCommand::next_round,
       {{GameMode::free, ended}, {GameMode::solo, ended}, {GameMode::pk, pkNext}, {GameMode::multi_pk, pkNext},
        {GameMode::sticker, ended}}},
  };
  for (const auto& [command, modes] : table) {
    for (const auto mode : kModes) {
      for (const auto status : kStatuses) {
        // For example, next_round in pk while paused finds "paused" in pkNext, so true is
        // expected; prepare in sticker while idle looks in an empty set, so false is expected.
        const bool expected = modes.at(mode).count(status_name(status)) > 0;
        EXPECT_EQ(round_command_applies(command, mode, snapshot_in(mode, status)), expected)
            << "command " << static_cast<int>(command) << ", mode " << game_mode_text(mode) << ", status "
            << status_name(status);
      }
    }
  }
}

// The status stays running during an end transition, so pause has to look at the phase as well. In
// solo, end is still accepted in those same phases.
TEST(RoundCommands, PauseWaitsOutTheSoloAndMultiPkEndTransitions) {
  auto solo = snapshot_in(GameMode::solo, S::running);
  for (auto phase : {SoloEndTransitionPhase::zero, SoloEndTransitionPhase::clock}) {
    solo.solo->endTransitionPhase = phase;
    EXPECT_FALSE(round_command_applies(RoundCommand::pause, GameMode::solo, solo)) << json::enum_text(phase);
    EXPECT_TRUE(round_command_applies(RoundCommand::end, GameMode::solo, solo)) << json::enum_text(phase);
  }
  auto multi = snapshot_in(GameMode::multi_pk, S::running);
  for (const char* phase : {"zero", "clock"}) {
    multi.multiPk->countdownPhase = phase;
    EXPECT_FALSE(round_command_applies(RoundCommand::pause, GameMode::multi_pk, multi)) << phase;
  }
  // Only the phase changes back on the same snapshot, which shows that the phase alone caused the
  // refusals above.
  multi.multiPk->countdownPhase = "main";
  EXPECT_TRUE(round_command_applies(RoundCommand::pause, GameMode::multi_pk, multi));
}

TEST(RoundCommands, StartResumesAPausedRoundAndLeavesARunningOneAlone) {
  for (const auto mode : kModes) {
    for (const auto status : kStatuses) {
      // Absent, idle and ended all fall through to fresh_start; only running and paused are
      // special.
      const auto expected = status == S::running  ? StartOutcome::unchanged
                            : status == S::paused ? StartOutcome::resume
                                                  : StartOutcome::fresh_start;
      EXPECT_EQ(decide_start(mode, snapshot_in(mode, status)), expected)
          << game_mode_text(mode) << " " << status_name(status);
    }
  }
  // Free and solo without their round view have nothing to start.
  for (const auto mode : {GameMode::free, GameMode::solo}) {
    // With its free view an idle round would give fresh_start, so the answer below comes from the
    // missing view alone. For solo, the solo view is still present.
    auto snapshot = snapshot_in(mode, S::idle);
    snapshot.free.reset();
    EXPECT_EQ(decide_start(mode, snapshot), StartOutcome::unchanged) << game_mode_text(mode);
  }
}

// The manager's answers for every command in every round status, with the
// test mode standing in for a game.
TEST(RoundCommands, CommandTableThroughTheManager) {
  // Idle and prepared share the round status idle and are told apart by the roundPrepared flag.
  // The number of the setup appears in failure texts, counted from 0 for idle to 4 for ended.
  enum class Setup { idle, prepared, running, paused, ended };
  const struct {
    Setup from;
    const char* command;
    std::optional<S> to;
    Types events;
    bool stored;  // the answer became the last snapshot
  } rows[] = {
      {Setup::idle, "start", S::running, {"ROUND_START"}, true},
      {Setup::prepared, "start", S::running, {"ROUND_START"}, true},
      {Setup::running, "start", S::running, {}, false},
      {Setup::paused, "start", S::running, {"ROUND_RESUMED"}, true},
      {Setup::ended, "start", S::running, {"ROUND_START"}, true},
      {Setup::idle, "pause", S::idle, {}, false},
      {Setup::running, "pause", S::paused, {"ROUND_PAUSED"}, true},
      {Setup::paused, "pause", S::paused, {}, false},
      {Setup::ended, "pause", S::ended, {}, false},
      {Setup::idle, "end", S::idle, {}, false},
      {Setup::running, "end", S::ended, {"ROUND_END"}, true},
      {Setup::paused, "end", S::ended, {"ROUND_END"}, true},
      {Setup::ended, "end", S::ended, {}, false},
      {Setup::idle, "prepare", S::idle, {}, true},
      {Setup::prepared, "prepare", S::idle, {}, true},
      {Setup::running, "prepare", S::running, {}, false},
      {Setup::ended, "prepare", S::ended, {}, false},
      {Setup::idle, "next_round", S::idle, {}, false},
      {Setup::running, "next_round", S::running, {}, false},
      {Setup::ended, "next_round", S::idle, {}, true},
  };
  for (const auto& row : rows) {
    // A new manager for each row keeps the state left by one command out of the next row.
    RuntimeManager manager(testing::test_mode_builders());
    configure(manager);
    std::int64_t now = kT0 + 1000;
    switch (row.from) {
      case Setup::idle: break;
      case Setup::prepared: run_runtime_prepare_job(manager, now); break;
      case Setup::running: run_runtime_start_job(manager, now); break;
      case Setup::paused:
        run_runtime_start_job(manager, now);
        run_runtime_pause_job(manager, now + 500);
        break;
      case Setup::ended:
        run_runtime_start_job(manager, now);
        run_runtime_end_job(manager, now + 500);
        break;
    }
    // Taken after the setup and before the command, so that a refused command can be shown to
    // leave the manager's snapshot as it was.
    const auto before = manager.last_snapshot;
    RuntimeJobOutput out;
    const std::string command = row.command;
    // The command runs at kT0 + 3000, two seconds after any start in the setup. The default round
    // lasts 60 s, so no row runs into a timeout.
    now += 2000;
    if (command == "start") out = run_runtime_start_job(manager, now);
    if (command == "pause") out = run_runtime_pause_job(manager, now);
    if (command == "end") out = run_runtime_end_job(manager, now);
    if (command == "prepare") out = run_runtime_prepare_job(manager, now);
    if (command == "next_round") out = run_runtime_next_round_job(manager, now);
    const std::string where = std::string(command) + " from setup " + std::to_string(static_cast<int>(row.from));
    // A command that does not apply is not an error: it still succeeds and answers a snapshot with
    // the unchanged status. The status and the events, not success(), tell a caller whether
    // anything happened.
    ASSERT_TRUE(out.success()) << where;
    ASSERT_TRUE(out.snapshot) << where;
    EXPECT_EQ(out.snapshot->roundStatus, row.to) << where;
    EXPECT_EQ(event_types(out), row.events) << where;
    // Both sides are pointers, so this holds only when the manager kept the very object it
    // answered with, not an equal copy.
    EXPECT_EQ(manager.last_snapshot == out.snapshot, row.stored) << where;
    if (!row.stored) {
      EXPECT_EQ(manager.last_snapshot, before) << where;
    }
    if (command != "prepare") {
      // The only prepared row outside prepare is a start that is stored, so the expectation comes
      // to false in each of these rows: starting uses up the flag.
      EXPECT_EQ(out.snapshot->roundPrepared, row.from == Setup::prepared && !row.stored) << where;
    } else if (row.stored) {
      // Covers both a first and a repeated prepare; the second one is accepted and keeps the flag
      // set.
      EXPECT_EQ(out.snapshot->roundPrepared, true) << where;
    }
  }
}

TEST(RoundCommands, StartAndResumeEventsNameTheActiveAnchor) {
  RuntimeManager manager(testing::test_mode_builders());
  configure(manager);
  auto out = run_runtime_start_job(manager, kT0 + 1000);
  EXPECT_EQ(out.events, std::vector<Json>{Json::parse(R"({"eventType": "ROUND_START", "anchorId": "a1"})")});
  // Started at kT0 + 1000 with the default 60 s, so the deadline is 1000 + 60000.
  EXPECT_EQ(out.snapshot->roundClock.endsAt, kT0 + 61000);
  out = run_runtime_pause_job(manager, kT0 + 23800);  // 37.2 s left
  // Remaining time is rounded up to whole seconds: 61000 - 23800 = 37200 ms gives 38.
  EXPECT_EQ(out.snapshot->countdown, 38);
  EXPECT_EQ(out.snapshot->roundClock.remainingSeconds, 38);
  // A paused clock holds only the seconds left. Dropping the deadline is what lets a pause last
  // for any length of time.
  EXPECT_EQ(out.snapshot->roundClock.endsAt, std::nullopt);
  out = run_runtime_start_job(manager, kT0 + 90000);
  EXPECT_EQ(out.events, std::vector<Json>{Json::parse(R"({"eventType": "ROUND_RESUMED", "anchorId": "a1"})")});
  // The new deadline counts from the moment of resuming and uses the rounded 38 s, so the round
  // gains the 800 ms that the rounding added.
  EXPECT_EQ(out.snapshot->roundClock.endsAt, kT0 + 90000 + 38000);
}

// The combo stays open through the pause and is closed by the end command. Its GIFT_RECEIVED must
// come before ROUND_END, so that a consumer sees the gift while the round is still open. The
// reason "manual" on both events separates this path from a timeout.
TEST(RoundCommands, EndingFlushesTheOpenCombosFirst) {
  RuntimeManager manager(testing::test_mode_builders());
  configure(manager);
  run_runtime_start_job(manager, kT0 + 1000);
  run_gift_event_job(manager, kT0 + 2000, testing::combo_gift("m1", 2, 1));
  run_runtime_pause_job(manager, kT0 + 3000);
  const auto out = run_runtime_end_job(manager, kT0 + 4000);
  ASSERT_EQ(event_types(out), (Types{"GIFT_RECEIVED", "ROUND_END"}));
  EXPECT_EQ(out.events[0]["finalizationReason"], "manual");
  EXPECT_EQ(out.events[1]["reason"], "manual");
}

TEST(RoundTick, ARunningRoundPublishesEverySecondUntilItsTimeRunsOut) {
  RuntimeManager manager(testing::test_mode_builders());
  configure(manager, configure_payload({{"preset", {{"id", "p"}, {"name", "n"}, {"mode", "free"},
                                                    {"anchors", {{{"id", "a1"}, {"name", "A"}}}},
                                                    {"config", {{"roundDuration", 3}}}}}}));
  run_runtime_start_job(manager, kT0);
  // The countdown rounds up: at 1999 there are 1001 ms left, shown as 2, and at 2000 exactly 1000
  // ms, shown as 1. The second tick within the same second still publishes a snapshot. At 3000
  // nothing is left and the round ends on that very tick.
  const struct {
    std::int64_t at;
    std::int64_t countdown;
    Types events;
  } ticks[] = {{kT0 + 1000, 2, {}}, {kT0 + 1999, 2, {}}, {kT0 + 2000, 1, {}}, {kT0 + 3000, 0, {"ROUND_END"}}};
  for (const auto& tick : ticks) {
    const auto out = run_runtime_tick_job(manager, tick.at);
    ASSERT_TRUE(out.snapshot) << tick.at - kT0;
    EXPECT_EQ(out.snapshot->countdown, tick.countdown) << tick.at - kT0;
    EXPECT_EQ(event_types(out), tick.events) << tick.at - kT0;
  }
  EXPECT_EQ(manager.last_snapshot->roundStatus, S::ended);
  // An ended round publishes nothing on a tick.
  EXPECT_EQ(run_runtime_tick_job(manager, kT0 + 4000).snapshot, nullptr);
}

TEST(RoundTick, AfterAStallTheFirstLateTickEndsTheRoundOnce) {
  RuntimeManager manager(testing::test_mode_builders());
  configure(manager);
  run_runtime_start_job(manager, kT0);
  // The 60 s round is 540 s overdue here. The missed seconds are not replayed, and the countdown
  // stops at 0 instead of going negative.
  auto out = run_runtime_tick_job(manager, kT0 + 600000);
  EXPECT_EQ(event_types(out), Types{"ROUND_END"});
  EXPECT_EQ(out.events[0]["reason"], "timeout");
  EXPECT_EQ(out.snapshot->countdown, 0);
  EXPECT_EQ(out.snapshot->roundClock.remainingSeconds, 0);
  // Once the status is ended, further ticks find nothing to do; a second ROUND_END would report
  // the same round twice.
  for (int i = 1; i <= 3; ++i) {
    out = run_runtime_tick_job(manager, kT0 + 600000 + i);
    EXPECT_EQ(out.snapshot, nullptr);
    EXPECT_TRUE(out.events.empty());
  }
}

TEST(RoundTick, IdlePausedAndPreparedRoundsPublishNothing) {
  RuntimeManager manager(testing::test_mode_builders());
  configure(manager);
  EXPECT_EQ(run_runtime_tick_job(manager, kT0 + 1000).snapshot, nullptr);
  run_runtime_prepare_job(manager, kT0 + 1500);
  EXPECT_EQ(run_runtime_tick_job(manager, kT0 + 2000).snapshot, nullptr);
  run_runtime_start_job(manager, kT0 + 2500);
  run_runtime_pause_job(manager, kT0 + 3000);
  // The start at 2500 had set a deadline of 62500, long past by now. The pause removed it, so the
  // tick must not end the round.
  const auto out = run_runtime_tick_job(manager, kT0 + 500000);
  EXPECT_EQ(out.snapshot, nullptr);
  EXPECT_TRUE(out.events.empty());
}

// With autoPauseOnTimeout the first timeout pauses the round instead of ending it. Resuming leaves
// 0 seconds, so the next tick is a timeout again, and this one must end the round; pausing each
// time would keep it from ever finishing.
TEST(RoundTick, AnAutomaticPauseAtZeroComesOncePerRound) {
  RuntimeManager manager(testing::test_mode_builders());
  auto payload = configure_payload();
  payload["preset"]["config"] = {{"roundDuration", 2}, {"autoPauseOnTimeout", true}};
  configure(manager, payload);
  run_runtime_start_job(manager, kT0);
  auto out = run_runtime_tick_job(manager, kT0 + 2000);
  EXPECT_EQ(event_types(out), Types{"ROUND_PAUSED"});
  EXPECT_EQ(out.events[0]["anchorId"], "a1");
  EXPECT_EQ(out.snapshot->roundStatus, S::paused);
  out = run_runtime_start_job(manager, kT0 + 5000);
  EXPECT_EQ(event_types(out), Types{"ROUND_RESUMED"});
  EXPECT_EQ(out.snapshot->countdown, 0);
  out = run_runtime_tick_job(manager, kT0 + 6000);
  EXPECT_EQ(event_types(out), Types{"ROUND_END"});
  EXPECT_EQ(out.events[0]["reason"], "timeout");
}

// An entry is dropped only when it has been idle for more than 30000 ms, so the tick at exactly
// that age keeps it and the one a millisecond later removes it. Both ticks fall inside the 60 s
// round.
TEST(RoundTick, HighWaterEntriesIdleForExactly30000MsSurviveTheTick) {
  RuntimeManager manager(testing::test_mode_builders());
  configure(manager);
  run_runtime_start_job(manager, kT0);
  run_gift_event_job(manager, kT0 + 100, testing::combo_gift("m1", 2, 1));
  run_runtime_tick_job(manager, kT0 + 100 + 30000);
  EXPECT_EQ(manager.combo_high_water.table.size(), 1u);
  run_runtime_tick_job(manager, kT0 + 100 + 30001);
  EXPECT_TRUE(manager.combo_high_water.table.empty());
}

TEST(RoundTick, TheTickClosesTheModesStaleCombos) {
  RuntimeManager manager(testing::test_mode_builders());
  // The 600 s round keeps its end far away, so the combo below can only be closed by its own idle
  // limit.
  configure(manager, configure_payload({{"preset", {{"id", "p"}, {"name", "n"}, {"mode", "free"},
                                                    {"anchors", {{{"id", "a1"}, {"name", "A"}}}},
                                                    {"config", {{"roundDuration", 600}}}}}}));
  run_runtime_start_job(manager, kT0);
  run_gift_event_job(manager, kT0 + 1000, testing::combo_gift("m1", 5, 1));
  // The combo has been idle for exactly 30000 ms and stays open; the limit has to be exceeded, as
  // the tick one millisecond later shows.
  EXPECT_TRUE(run_runtime_tick_job(manager, kT0 + 31000).events.empty());
  const auto out = run_runtime_tick_job(manager, kT0 + 31001);
  ASSERT_EQ(event_types(out), Types{"GIFT_RECEIVED"});
  EXPECT_EQ(out.events[0]["finalizationReason"], "timeout");
  EXPECT_EQ(out.events[0]["scoreDelta"], 50);
}

// The free and solo modes start every fresh round the same way: the active
// anchor plays one more round, every anchor's round score starts again at 0
// while the scores stay; the next round moves the round number on in solo
// only.
TEST(RoundCommandsPerMode, FreeAndSoloFreshStartsCountTheActiveAnchorsRounds) {
  struct Row {
    const char* mode;
    // The expected currentRound after next_round: free stays at 1, solo goes from 1 to 2.
    std::int64_t roundAfterNext;
  };
  const Row rows[] = {{"free", 1}, {"solo", 2}};
  for (const auto& row : rows) {
    // Built without the test mode's builders, unlike the managers above, because the counting
    // checked here belongs to the free and solo modes themselves.
    RuntimeManager manager;
    auto payload = configure_payload();
    payload["preset"]["mode"] = row.mode;
    configure(manager, payload);
    run_runtime_start_job(manager, kT0);
    ASSERT_EQ(event_types(run_gift_event_job(manager, kT0 + 1000, live_gift({{"msgId", "m1"}}))).front(),
              "GIFT_SCORE_DELTA")
        << row.mode;
    // ROUND_END comes alone, so the gift left no open combo to be flushed.
    ASSERT_EQ(event_types(run_runtime_end_job(manager, kT0 + 2000)), Types{"ROUND_END"}) << row.mode;
    const auto next = run_runtime_next_round_job(manager, kT0 + 3000);
    ASSERT_TRUE(next.snapshot) << row.mode;
    EXPECT_EQ(next.snapshot->currentRound, row.roundAfterNext) << row.mode;

    const auto started = run_runtime_start_job(manager, kT0 + 4000);
    ASSERT_TRUE(started.snapshot) << row.mode;
    const auto& anchors = started.snapshot->anchors;
    // Asserted, not just expected, because the lines below index both anchors.
    ASSERT_EQ(anchors.size(), 2u);
    EXPECT_EQ(started.snapshot->activeAnchorId, "a1") << row.mode;
    EXPECT_TRUE(anchors[0].isActive) << row.mode;
    // Two starts, at kT0 and at kT0 + 4000, make 2; the next_round between them counts nothing.
    EXPECT_EQ(anchors[0].roundCount, 2) << row.mode;
    // The gift of the first round was worth 10. The fresh start clears it from roundScore, while
    // score keeps it.
    EXPECT_EQ(anchors[0].roundScore, 0) << row.mode;
    EXPECT_EQ(anchors[0].score, 10) << row.mode;
    EXPECT_FALSE(anchors[1].isActive) << row.mode;
    // The second anchor was not active in either round, so neither start counted for it.
    EXPECT_EQ(anchors[1].roundCount, 0) << row.mode;
  }
}

}  // namespace
}  // namespace zelto::engine
