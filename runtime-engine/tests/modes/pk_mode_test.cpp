/*
 * Checks the two-sided contest mode: how its settings are read, who wins a round, how a revive
 * runs after a lost streak, and how a running round is resumed. The settings and settlement tests
 * call the functions directly. The revive tests share a helper that plays a lost round on a fresh
 * manager, then prepare, start, pause, resume or finish the revive through jobs, in that order
 * where they need it. Time moves only through the millisecond values handed to the jobs, so
 * deadlines can be hit exactly, and state is read from a job's snapshot or the manager's last one.
 */
#include "runtime_engine/modes/pk.hpp"

#include <gtest/gtest.h>

#include "modes/mode_fixtures.hpp"
#include "runtime_engine/manager.hpp"
#include "runtime_engine/mode_commands.hpp"
#include "runtime_engine/model/session_payloads.hpp"
#include "runtime_engine/model/snapshot_runtime.hpp"

namespace zelto::engine {
namespace {

using Json = nlohmann::json;

// Parses first, so malformed JSON throws here; the odd values under test are all valid JSON of an
// unexpected type or size.
PkModeConfig settings(const char* text) { return parse_pk_mode_settings(Json::parse(text)); }

TEST(PkSettings, ReadsEveryValueTolerantly) {
  struct Row {
    const char* config;
    std::int64_t countdown;
  };
  // Texts are trimmed and parsed, halves round up, booleans count, nothing
  // below 1 is taken and huge values saturate.
  for (const Row& row : {Row{R"({"countdownDuration": "0"})", 180}, Row{R"({"countdownDuration": " 90.5 "})", 91},
                         Row{R"({"countdownDuration": "abc"})", 180}, Row{R"({"countdownDuration": true})", 1},
                         Row{R"({"countdownDuration": 1e300})", INT64_MAX}}) {
    EXPECT_EQ(settings(row.config).countdownDurationSeconds, row.countdown) << row.config;
  }
  // The match is exact: "Attacker" with a capital is not recognised and falls back to "defender".
  EXPECT_EQ(settings(R"({"advantage": "Attacker"})").advantage, "defender");
  EXPECT_EQ(settings(R"({"advantage": "draw"})").advantage, "draw");
  // The texts "true" and "false" are not switches. Each leaves its default in place, which is off
  // for the left streak and on for the current round.
  const auto display = settings(R"({"display": {"showLeftWinStreak": "true", "showCurrentRound": "false"}})").display;
  EXPECT_FALSE(display.showLeftWinStreak);
  EXPECT_TRUE(display.showCurrentRound);
  // The value is pasted unquoted, so the reader sees a number or a literal. 0 is raised to 1, 250
  // is cut to 99 and 7.9 loses its fraction; true gives the default 10, unlike the countdown,
  // which takes it as 1.
  for (auto [value, streak] : {std::pair{"0", 1}, {"250", 99}, {"7.9", 7}, {"true", 10}}) {
    auto config = settings((std::string(R"({"revive": {"requiredWinStreak": )") + value + "}}").c_str());
    EXPECT_EQ(config.revive.requiredWinStreak, streak) << value;
  }
  // A flat configuration is read as the PK object; an array gives defaults.
  EXPECT_FALSE(settings(R"({"countdownEnabled": false})").countdownEnabled);
  EXPECT_TRUE(settings("[1, 2]").countdownEnabled);
}

// No element is dropped: the bare 5 is not an object and still gives a rule of 1 percent and 1
// second, and a missing delay becomes 1. The result is sorted by percent, so 80, which came first,
// ends last.
TEST(PkSettings, DelayRulesAreOnePerElementSortedByPercent) {
  const Json rules = Json::parse(R"([{"triggerPercent": 80, "delaySeconds": 10}, {"triggerPercent": 20}, 5])");
  const auto parsed = parse_pk_revive_delay_rules(&rules);
  ASSERT_EQ(parsed.size(), 3u);
  EXPECT_EQ(parsed[0], (RuntimePkReviveDelayRule{1, 1}));
  EXPECT_EQ(parsed[1], (RuntimePkReviveDelayRule{20, 1}));
  EXPECT_EQ(parsed[2], (RuntimePkReviveDelayRule{80, 10}));
}

// A bare text and an object are both accepted. " rose " is trimmed, which makes the object with
// "rose" a duplicate, and the numeric id 5 is skipped. A blank name falls back to the id, and the
// icon is trimmed.
TEST(PkSettings, SideGiftsKeepTheFirstOfEachId) {
  const Json gifts = Json::parse(
      R"([" rose ", {"giftId": "rose"}, {"giftId": 5}, {"giftId": "star", "giftName": "  ", "giftIcon": " i.png "}])");
  const auto parsed = parse_pk_side_gifts(&gifts);
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0].giftId, "rose");
  EXPECT_EQ(parsed[0].giftName, "rose");
  EXPECT_FALSE(parsed[0].giftIcon);
  EXPECT_EQ(parsed[1].giftName, "star");
  EXPECT_EQ(parsed[1].giftIcon, "i.png");
}

// The advantage matters only on equal scores: 14 to 12 goes to the defender although the attacker
// has it. With "draw" a tie stays a tie, also below zero as with -3 to -3.
TEST(PkSettlement, TiesGoToTheAdvantage) {
  struct Row {
    std::int64_t defender, attacker;
    const char* advantage;
    const char* winner;
  };
  for (const Row& row : {Row{14, 12, "attacker", "defender"}, Row{14, 17, "defender", "attacker"},
                         Row{5, 5, "defender", "defender"}, Row{5, 5, "attacker", "attacker"},
                         Row{5, 5, "draw", "draw"}, Row{-3, -3, "draw", "draw"}}) {
    EXPECT_EQ(decide_pk_winner_of(row.defender, row.attacker, row.advantage), row.winner)
        << row.defender << ":" << row.attacker << " " << row.advantage;
  }
}

// The config is passed flat, without a "pk" object around it, which the settings reader accepts as
// well.
Json pk_preset(Json config) {
  return {{"id", "p"},
          {"name", "P"},
          {"mode", "pk"},
          {"anchors", Json::parse(R"([{"id": "a1", "name": "Ann"}, {"id": "a2", "name": "Bea"}])")},
          {"config", std::move(config)}};
}

// A defender on a streak of 3 loses round 1, so a revive is offered.
void lose_a_streak(RuntimeManager& manager, std::int64_t now) {
  const Json preset =
      pk_preset(Json::parse(R"({"attackerGiftIds": ["g"], "revive": {"enabled": true, "requiredWinStreak": 2}})"));
  ASSERT_TRUE(
      run_runtime_configure_job(manager, now, Json{{"sessionId", "s1"}, {"roomTiktokId", "room-1"}, {"preset", preset}})
          .success());
  // The streak is set before the round starts. 3 is enough for the required 2, so losing the round
  // has a streak to offer a revive for.
  ASSERT_TRUE(run_runtime_set_pk_win_streak_job(manager, now, 3).success());
  run_runtime_start_job(manager, now);
  LiveGiftEvent gift;
  gift.userId = "u1";
  gift.messageId = "m1";
  gift.giftId = "g";
  gift.unitPrice = 5;
  gift.quantity = 1;
  // This one gift makes it 5 to 0 for the attacker, since "g" is on the attacker's list; the end
  // job then settles the round against the defender.
  run_gift_event_job(manager, now, gift);
  run_runtime_end_job(manager, now);
  ASSERT_EQ(manager.last_snapshot->pk->revive->phase, "available");
}

// INT64_MAX seconds times 1000 does not fit 64 bits. Wrapped, the product would be -1000 ms, a
// deadline one second before t0, and the first tick would end the revive; held at the limit it is
// still running after a second.
TEST(PkRevive, AHugeCountdownSaturatesInsteadOfEndingAtOnce) {
  RuntimeManager manager;
  const std::int64_t t0 = 1'700'000'000'000;
  lose_a_streak(manager, t0);
  const Json prepare = {{"targetScore", 100}, {"countdownSeconds", INT64_MAX}};
  ASSERT_TRUE(run_runtime_prepare_revive_job(manager, t0, prepare).success());
  ASSERT_TRUE(run_runtime_start_revive_job(manager, t0).success());
  auto ticked = run_runtime_tick_job(manager, t0 + 1000);
  ASSERT_TRUE(ticked.snapshot);
  EXPECT_EQ(ticked.snapshot->pk->revive->phase, "running");
  EXPECT_TRUE(ticked.events.empty());
  EXPECT_GT(ticked.snapshot->pk->revive->remainingSeconds, 1'000'000'000);
}

TEST(PkRevive, APausedReviveKeepsItsSecondsUntilItIsResumed) {
  RuntimeManager manager;
  const std::int64_t t0 = 1'700'000'000'000;
  lose_a_streak(manager, t0);
  // With the auto-pause off, running out ends the revive, so the last tick can tell a deadline
  // that was reached from a pause.
  const Json prepare = {{"targetScore", 100}, {"countdownSeconds", 30}, {"autoPauseOnTimeout", false}};
  ASSERT_TRUE(run_runtime_prepare_revive_job(manager, t0, prepare).success());
  // Not running yet: the pause has nothing to stop.
  auto early = run_runtime_pause_revive_job(manager, t0);
  ASSERT_TRUE(early.success());
  EXPECT_EQ(early.snapshot->pk->revive->phase, "configured");
  ASSERT_TRUE(run_runtime_start_revive_job(manager, t0).success());

  // 17.6 s left of 30: the pause keeps the started second, 18.
  auto paused = run_runtime_pause_revive_job(manager, t0 + 12'400);
  ASSERT_TRUE(paused.success()) << *paused.error;
  EXPECT_TRUE(paused.events.empty());
  EXPECT_EQ(paused.snapshot->pk->revive->phase, "paused");
  EXPECT_EQ(paused.snapshot->pk->revive->remainingSeconds, 18);

  // Long past the old deadline the paused revive neither counts down nor
  // ends, and a second pause changes nothing.
  auto ticked = run_runtime_tick_job(manager, t0 + 90'000);
  // Only the end of the revive is ruled out here; the tick may send other events.
  for (const auto& event : ticked.events) EXPECT_NE(event["eventType"], "REVIVE_END") << event.dump();
  auto again = run_runtime_pause_revive_job(manager, t0 + 90'000);
  ASSERT_TRUE(again.success());
  EXPECT_EQ(again.snapshot->pk->revive->phase, "paused");
  EXPECT_EQ(again.snapshot->pk->revive->remainingSeconds, 18);

  // Resumed, it runs its 18 s from then on, and fails only at their end.
  const std::int64_t resumed_at = t0 + 100'000;
  auto resumed = run_runtime_resume_revive_job(manager, resumed_at);
  ASSERT_TRUE(resumed.success());
  EXPECT_EQ(resumed.snapshot->pk->revive->phase, "running");
  // The deadline is counted anew from the resume: 17 s later one of the 18 is left, and at exactly
  // 18 s the revive ends. No gift came in, so the target of 100 is missed and the result is
  // "failed".
  auto running = run_runtime_tick_job(manager, resumed_at + 17'000);
  ASSERT_TRUE(running.snapshot);
  EXPECT_EQ(running.snapshot->pk->revive->phase, "running");
  EXPECT_EQ(running.snapshot->pk->revive->remainingSeconds, 1);
  auto ended = run_runtime_tick_job(manager, resumed_at + 18'000);
  ASSERT_TRUE(ended.snapshot);
  EXPECT_EQ(ended.snapshot->pk->revive->phase, "ended");
  EXPECT_EQ(ended.snapshot->pk->revive->result, "failed");
  ASSERT_EQ(ended.events.size(), 1u);
  EXPECT_EQ(ended.events[0]["eventType"], "REVIVE_END");
}

TEST(PkRevive, OnlyARevivePlayedOrSetUpCanBeFinished) {
  RuntimeManager manager;
  const std::int64_t t0 = 1'700'000'000'000;
  lose_a_streak(manager, t0);
  // Offered, never prepared: nothing to finish, nothing recorded.
  auto offered = run_runtime_finish_revive_job(manager, t0 + 1, std::nullopt);
  EXPECT_TRUE(offered.success());
  EXPECT_TRUE(offered.events.empty());
  EXPECT_EQ(offered.snapshot->pk->revive->phase, "available");
  // The streak of 3 was lost with round 1, and finishing a revive that was only offered does not
  // bring it back.
  EXPECT_EQ(offered.snapshot->pk->defenderWinStreak, 0);
  // Prepared and finished without a result: the score decides.
  ASSERT_TRUE(run_runtime_prepare_revive_job(manager, t0 + 2, Json{{"targetScore", 10}}).success());
  // It was prepared but never started, and can still be finished. Nothing was scored towards the
  // target of 10, so the missing result becomes "failed".
  auto finished = run_runtime_finish_revive_job(manager, t0 + 3, std::nullopt);
  ASSERT_EQ(finished.events.size(), 1u);
  EXPECT_EQ(finished.events[0]["result"], "failed");
  EXPECT_EQ(finished.snapshot->pk->revive->records.size(), 1u);
  // Ended: a second finish writes no second record and no second event.
  auto again = run_runtime_finish_revive_job(manager, t0 + 4, std::string("success"));
  // The "success" passed this time is ignored: the first result stands.
  EXPECT_TRUE(again.events.empty());
  EXPECT_EQ(again.snapshot->pk->revive->records.size(), 1u);
  EXPECT_EQ(again.snapshot->pk->revive->result, "failed");
}

TEST(PkRevive, ARefreshedPresetGivesTheReviveItsOwnAutoPause) {
  struct Row {
    bool roundSwitch, reviveSwitch;
  };
  // A set-up revive takes the revive's switch from the refreshed preset; the
  // round's switch never decides what the revive does at zero.
  for (const Row& row : {Row{true, false}, Row{false, true}, Row{true, true}}) {
    RuntimeManager manager;
    const std::int64_t t0 = 1'700'000'000'000;
    lose_a_streak(manager, t0);
    // Prepared without an auto-pause of its own, so the value checked after the refresh has to
    // come from the preset.
    ASSERT_TRUE(run_runtime_prepare_revive_job(manager, t0, Json{{"targetScore", 10}, {"countdownSeconds", 5}}).success());
    const Json config = {{"attackerGiftIds", {"g"}},
                         {"autoPauseOnTimeout", row.roundSwitch},
                         {"revive", {{"enabled", true}, {"requiredWinStreak", 2}, {"autoPauseOnTimeout", row.reviveSwitch}}}};
    RuntimeRefreshPresetContextPayload refresh;
    refresh.preset = read_runtime_preset_snapshot(pk_preset(config)).value();
    ASSERT_TRUE(run_runtime_refresh_preset_context_job(manager, t0 + 1, refresh).success());
    EXPECT_EQ(manager.last_snapshot->pk->revive->autoPauseOnTimeout, row.reviveSwitch) << row.roundSwitch;
    ASSERT_TRUE(run_runtime_start_revive_job(manager, t0 + 2).success());
    // Five seconds from t0 + 2 end at t0 + 5002, so this tick is well past zero and shows what the
    // switch does there.
    const auto atZero = run_runtime_tick_job(manager, t0 + 8000);
    ASSERT_TRUE(atZero.snapshot);
    EXPECT_EQ(atZero.snapshot->pk->revive->phase, row.reviveSwitch ? "paused" : "ended") << row.roundSwitch;
  }
}


// After a restart the vendor's running round plays on from its start with
// what each seat's anchor was booked, credited as the scoring method says.
TEST(PkCommands, ResumedRoundKeepsTheVendorsStartAndTheSeatsBookedScores) {
  namespace mt = mode_testing;
  struct Row {
    const char* name;
    const char* method;
    std::int64_t startedAgoMs;
    std::vector<std::string> events;
    Json expected;
  };
  // 100 s into the default 180 s leaves 80. Under "split" the 500 points of both seats are shared
  // as 250 per anchor, while the sides keep 300 and 200. After 181 s the countdown is 0 and the
  // round is settling, with no pause event because auto-pause was not set.
  const Row rows[] = {
      {"100 s into a 180 s round", "individual", 100000, {"ROUND_START"},
       {{"roundStatus", "running"}, {"countdown", 80},
        {"anchors", {{{"id", "a1"}, {"score", 300}, {"roundScore", 300}}, {{"id", "a2"}, {"score", 200}, {"roundScore", 200}},
                     {{"id", "a3"}, {"score", 0}}}},
        {"pk", {{"defenderScore", 300}, {"attackerScore", 200}, {"countdownPhase", "main"}}}}},
      {"split between the seats", "split", 100000, {"ROUND_START"},
       {{"anchors", {{{"id", "a1"}, {"score", 250}}, {{"id", "a2"}, {"score", 250}}, {{"id", "a3"}, {"score", 0}}}},
        {"pk", {{"defenderScore", 300}, {"attackerScore", 200}}}}},
      {"its time is over", "individual", 181000, {"ROUND_START"},
       {{"countdown", 0}, {"pk", {{"defenderScore", 300}, {"attackerScore", 200}, {"countdownPhase", "settling"}}}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RuntimeManager manager;
    mt::configure(manager, mt::preset_payload("pk", {{"pk", {{"scoringMethod", row.method}}}}), mt::kT0 - 200000);
    // a3 is an anchor of the preset but holds neither side, so its 50 points are not credited;
    // "nobody" is no anchor at all.
    const StartedRoundArgs round{mt::kT0 - row.startedAgoMs, {{"a1", 300}, {"a2", 200}, {"a3", 50}, {"nobody", 7}}};
    auto out = run_runtime_resume_round_job(manager, mt::kT0, round);
    ASSERT_TRUE(out.success()) << out.error.value_or("");
    EXPECT_EQ(mt::event_types(out), row.events);
    EXPECT_EQ(mt::mismatch(row.expected, mt::written(out)), "");
  }

  // New gifts count on top, and a second resume books nothing twice.
  RuntimeManager manager;
  // Gift 5655 is what the gift fixture sends by default, at 10 points, so putting it on the
  // defender's list brings the side from 300 to 310.
  mt::configure(manager, mt::preset_payload("pk", {{"pk", {{"defenderGiftIds", {"5655"}}}}}));
  run_runtime_resume_round_job(manager, mt::kT0 + 1000, StartedRoundArgs{mt::kT0, {{"a1", 300}}});
  run_gift_event_job(manager, mt::kT0 + 2000, mt::gift({{"msgId", "m1"}, {"messageId", "m1"}}));
  // Same start and bookings while the round is running: there is no new ROUND_START, and the score
  // stays at 310 instead of falling back to 300 or rising to 610.
  auto again = run_runtime_resume_round_job(manager, mt::kT0 + 3000, StartedRoundArgs{mt::kT0, {{"a1", 300}}});
  EXPECT_TRUE(again.events.empty());
  EXPECT_EQ(mt::mismatch({{"pk", {{"defenderScore", 310}}}}, mt::last_written(manager)), "");
}

}  // namespace
}  // namespace zelto::engine
