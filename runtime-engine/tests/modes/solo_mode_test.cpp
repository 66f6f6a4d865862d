/*
 * Drives the solo mode through the runtime's own jobs and compares the answers with hand-computed
 * values. Cases that need a runtime build a RuntimeManager, configure it with a preset, start the
 * round and then send gifts, ticks or host commands. Job times are passed as offsets from kT0, so
 * elapsed time is whatever the arguments say. The answer is turned into JSON by written(), and
 * mismatch() compares it with a partial tree, an empty string meaning agreement. A command that
 * does not apply is expected to succeed and answer the snapshot already stored. Some cases shorten
 * the path to a situation by editing the state between jobs through solo_state().
 */
#include "runtime_engine/modes/solo.hpp"

#include <gtest/gtest.h>

#include "modes/mode_fixtures.hpp"
#include "modes/solo/solo_rules.hpp"
#include "runtime_engine/mode_commands.hpp"
#include "model/record_tables.hpp"

// Solo mode: settings, stages, the clocks at zero (fever, end transition,
// pause, end), the manual ten-second countdown, gifts with the avatar effect,
// the manual gift assignment, selection and the preset refresh.

namespace zelto::engine {
namespace {

using Json = nlohmann::json;
using namespace mode_testing;
using Types = std::vector<std::string>;

// The tests edit the state between jobs: freeze the answered snapshot first,
// as every job does before it changes the state.
SoloModeState& solo_state(RuntimeManager& manager) {
  freeze_last_snapshot(manager);
  auto* state = dynamic_cast<SoloModeState*>(manager.mode.state());
  // A fatal ASSERT expands to a plain return, which does not compile in a function that returns a
  // reference, so the cast is checked with EXPECT here.
  EXPECT_NE(state, nullptr);
  return *state;
}

// Builds a 60 s stage round. The keys of `extra` are written last and at the top level, so they
// replace the defaults: passing roundDuration 5 gives a 5 s round. They replace whole values and
// do not merge into the nested `stage` object.
Json stage_config(Json stage, Json extra = Json::object()) {
  Json config = {{"subMode", "stage"}, {"roundDuration", 60}, {"stage", std::move(stage)}};
  for (auto& [key, value] : extra.items()) config[key] = value;
  return config;
}

TEST(SoloModeSettings, ReadsLevelsInOrderAndStrictSwitches) {
  auto config = read_solo_mode_config(Json::parse(R"({"subMode": "stage",
      "stage": {"level1Score": 300, "level2Score": 100, "level3Score": "50", "feverEnabled": "no",
                "feverDuration": 0, "overflowToFever": 0},
      "free": {"level2Score": 70, "level3Score": 20},
      "numberStyle": 2.0, "tenSecondsCountdownMode": "manual", "anchorNameVisible": 0,
      "userAvatarEffect": {"enabled": false, "level1Threshold": 0, "level2Threshold": "1500",
                           "level3Threshold": 0.5, "level4Threshold": -1}})"));
  EXPECT_EQ(config.subMode, SoloSubMode::stage);
  // Levels may not fall below the one before them. Level 1 is 300, so 100 and the text "50" are
  // both lifted to 300. The free section follows the same rule further down, where level 3 goes
  // from 20 to level 2's 70.
  EXPECT_EQ(config.stage.level1Score, 300);
  EXPECT_EQ(config.stage.level2Score, 300);
  EXPECT_EQ(config.stage.level3Score, 300);
  EXPECT_TRUE(config.stage.feverEnabled) << "a non-empty text is truthy";
  // A fever duration of 0 is not taken as "no fever": it falls back to the default of 60 seconds.
  EXPECT_EQ(config.stage.feverDuration, 60);
  EXPECT_FALSE(config.stage.overflowToFever);
  EXPECT_EQ(config.free.level3Score, 70);
  // Only a JSON integer selects a number style. The 2.0 here and the text "3" below both give
  // style 1, while the integer 3 in the last check is accepted.
  EXPECT_EQ(config.numberStyle, 1);
  EXPECT_TRUE(config.tenSecondsCountdownMode);
  // The switches do not share one reading of 0. It turns overflowToFever off above, but it leaves
  // anchorNameVisible at its default of true. Changing one reader to match the other would change
  // how stored presets behave.
  EXPECT_TRUE(config.anchorNameVisible);
  EXPECT_FALSE(config.userAvatarEffect.enabled);
  // Each threshold is read by the round-half-up rule, a result below 1 giving
  // its default: 0 and -1 fall back, 0.5 rounds up to 1.
  EXPECT_EQ(config.userAvatarEffect.level1Threshold, 500);
  EXPECT_EQ(config.userAvatarEffect.level2Threshold, 1500);
  EXPECT_EQ(config.userAvatarEffect.level3Threshold, 1);
  EXPECT_EQ(config.userAvatarEffect.level4Threshold, 5000);

  // Sub-mode names are case-sensitive, so "Stage" gives the free sub-mode. A section that is an
  // array or a plain text must yield the defaults as well, without throwing.
  const Json others[] = {Json::parse(R"({"subMode": "Stage", "numberStyle": "3"})"), Json::array(), Json("solo")};
  for (const auto& section : others) {
    const auto defaults = read_solo_mode_config(section);
    EXPECT_EQ(defaults.subMode, SoloSubMode::free) << section;
    EXPECT_EQ(defaults.roundDuration, 120) << section;
    EXPECT_EQ(defaults.numberStyle, 1) << section;
  }
  EXPECT_EQ(read_solo_mode_config(Json::parse(R"({"numberStyle": 3})")).numberStyle, 3);
}

TEST(SoloStage, PhaseTargetAndProgressFollowTheRoundScore) {
  struct Row {
    const char* subMode;
    std::int64_t l1, l2, l3;
    std::int64_t score;
    const char* phase;
    std::int64_t target;
    double progress;
    bool reached;
  };
  // Progress is the score over the next target: 150 of 300 is 0.5, and 250 of 400 is 0.625.
  // Reaching the last stage level gives breakthrough and sets targetReached, whereas the free
  // sub-mode stays at lv3 with targetReached false even at 400 of 400. Without free levels the
  // target is 0, yet progress still moves: 333333 gives one third, which fits a scale of 999999.
  const Row rows[] = {
      {"stage", 100, 300, 600, 0, "lv1", 100, 0.0, false},
      {"stage", 100, 300, 600, 150, "lv2", 300, 0.5, false},
      {"stage", 100, 300, 600, 450, "lv3", 600, 0.75, false},
      {"stage", 100, 300, 600, 600, "breakthrough", 600, 1.0, true},
      {"free", 0, 0, 0, 0, "lv1", 0, 0.0, false},
      {"free", 0, 0, 0, 333333, "lv1", 0, 1.0 / 3.0, false},
      {"free", 0, 200, 400, 250, "lv2", 400, 0.625, false},
      {"free", 0, 200, 400, 400, "lv3", 400, 1.0, false},
  };
  for (const auto& row : rows) {
    // Both sections get the row's levels, so one table serves both sub-modes and subMode alone
    // decides which section counts.
    Json config = {{"subMode", row.subMode},
                   {"stage", {{"level1Score", row.l1}, {"level2Score", row.l2}, {"level3Score", row.l3}}},
                   {"free", {{"level2Score", row.l2}, {"level3Score", row.l3}}}};
    RuntimeManager manager;
    configure(manager, preset_payload("solo", config));
    auto& state = solo_state(manager);
    // The score is set directly, without gifts, so this covers the stage calculation alone.
    // update_solo_stage() must run before the checks that follow, because it writes phase,
    // progress, targetReached and the free target as well as returning the target.
    state.mode_snapshot.free->currentRoundScore = row.score;
    EXPECT_EQ(update_solo_stage(state), row.target) << row.subMode << " " << row.score;
    EXPECT_EQ(zelto::json::enum_text(state.mode_snapshot.solo->phase), row.phase) << row.subMode << " " << row.score;
    EXPECT_DOUBLE_EQ(state.mode_snapshot.progress, row.progress) << row.subMode << " " << row.score;
    EXPECT_EQ(state.mode_snapshot.solo->targetReached, row.reached) << row.subMode << " " << row.score;
    EXPECT_EQ(state.mode_snapshot.free->targetScore, row.target);
  }
}

// Plays a stage round to the given score with gifts of `unit` diamonds.
void score_to(RuntimeManager& manager, std::int64_t total, std::int64_t now, std::int64_t unit = 100) {
  // Sends the total divided by the unit, rounded up: 300 in units of 100 is three gifts. A total
  // that is not a multiple of the unit is therefore overshot.
  for (std::int64_t i = 0; i * unit < total; ++i) {
    // The id joins the time and the index because a repeated message scores only once. Two calls
    // for the same manager need different times, or the second call's gifts would count as
    // repeats.
    const std::string id = "g" + std::to_string(now) + "-" + std::to_string(i);
    run_gift_event_job(manager, now, gift({{"msgId", id}, {"messageId", id}, {"unitPrice", unit}}));
  }
}

TEST(SoloFever, ManualEntryCarriesSecondsOnlyWithOverflowAndIsClamped) {
  struct Row {
    bool overflow;
    std::int64_t feverDuration;
    std::int64_t expected;
  };
  // Fever is entered 20 s into a 60 s round, so 40 s are left. With overflow they are added, 40 +
  // 60 = 100; without it the fever lasts its own 60 s. In the last row 40 + 10000 is cut to 7200.
  const Row rows[] = {{true, 60, 100}, {false, 60, 60}, {true, 10000, 7200}};
  for (const auto& row : rows) {
    RuntimeManager manager;
    configure(manager, preset_payload("solo", stage_config({{"level1Score", 100}, {"level2Score", 200},
                                                            {"level3Score", 300}, {"feverEnabled", true},
                                                            {"feverDuration", row.feverDuration},
                                                            {"overflowToFever", row.overflow}})));
    run_runtime_start_job(manager, kT0);
    // The round is running but its score is still 0, so the command must be ignored until the last
    // stage level has been reached.
    EXPECT_EQ(run_runtime_enter_solo_fever_job(manager, kT0).snapshot, manager.last_snapshot) << "before breakthrough";
    score_to(manager, 300, kT0 + 1000);
    EXPECT_EQ(solo_state(manager).mode_snapshot.solo->phase, SoloPhase::breakthrough);
    // The tick brings the countdown down to 40 at the moment the fever is entered, which is the
    // amount the overflow rows carry over.
    run_runtime_tick_job(manager, kT0 + 20000);
    auto out = run_runtime_enter_solo_fever_job(manager, kT0 + 20000);
    EXPECT_TRUE(out.events.empty());
    // The deadline is the entry time plus the fever's full length, 100 s in the first row.
    // carriedCountdown stays 40 in the clamped row too: it holds the seconds taken over, not the
    // part that fitted under the limit.
    EXPECT_EQ(mismatch({{"countdown", row.expected},
                        {"roundClock", {{"remainingSeconds", row.expected}, {"endsAt", kT0 + 20000 + row.expected * 1000}}},
                        {"solo", {{"phase", "fever"}, {"countdownPhase", "fever"}, {"feverTotalSeconds", row.expected},
                                  {"carriedCountdown", row.overflow ? 40 : 0},
                                  {"feverClock", {{"remainingSeconds", row.expected}}}}}},
                       written(out)),
              "");
    // Copied before the second call, so the comparison is with the state as it was before that
    // job. Entering again one second later must not restart the fever or add the remaining seconds
    // a second time.
    const auto stored = manager.last_snapshot;
    EXPECT_EQ(run_runtime_enter_solo_fever_job(manager, kT0 + 21000).snapshot, stored) << "already in fever";
  }
  RuntimeManager none;
  EXPECT_EQ(run_runtime_enter_solo_fever_job(none, kT0).error, "Runtime is not configured");
}

TEST(SoloTimeout, BelowBreakthroughRunsTheEndTransitionThenEnds) {
  RuntimeManager manager;
  configure(manager, preset_payload("solo", stage_config({{"level1Score", 100}, {"level2Score", 300},
                                                          {"level3Score", 600}, {"feverEnabled", true}},
                                                         {{"roundDuration", 5}})));
  run_runtime_start_job(manager, kT0);
  score_to(manager, 150, kT0 + 100, 150);
  // The score of 150 lies between 100 and 300, so the stage is lv2 and the enabled fever does not
  // apply. Time zero does not end the round: it stays running through a "zero" step of 1 s until
  // 6000 ms and a "clock" step of 5 s until 11000 ms. ROUND_END comes only after both.
  auto zero = run_runtime_tick_job(manager, kT0 + 5000);
  EXPECT_TRUE(zero.events.empty());
  EXPECT_EQ(mismatch({{"roundStatus", "running"}, {"countdown", 0},
                      {"roundClock", {{"remainingSeconds", 1}, {"endsAt", kT0 + 6000}}},
                      {"solo", {{"phase", "lv2"}, {"endTransitionPhase", "zero"},
                                {"endTransitionClockRemainingSeconds", 1}}}},
                     written(zero)),
            "");
  // A pause here must have no effect, so the transition keeps its deadlines and the next tick at
  // 6000 ms still finds the first step finished.
  EXPECT_TRUE(run_runtime_pause_job(manager, kT0 + 5500).events.empty()) << "no pause in the end transition";
  auto clock = run_runtime_tick_job(manager, kT0 + 6000);
  EXPECT_EQ(mismatch({{"solo", {{"endTransitionPhase", "clock"}, {"endTransitionClockRemainingSeconds", 5}}},
                      {"roundClock", {{"remainingSeconds", 5}, {"endsAt", kT0 + 11000}}}},
                     written(clock)),
            "");
  // Between the steps a tick only counts down against the deadline: 11000 - 8000 leaves 3 s.
  auto counting = run_runtime_tick_job(manager, kT0 + 8000);
  EXPECT_EQ(written(counting)["solo"]["endTransitionClockRemainingSeconds"], 3);
  auto ended = run_runtime_tick_job(manager, kT0 + 11000);
  ASSERT_EQ(event_types(ended), (Types{"ROUND_END"}));
  EXPECT_EQ(ended.events[0], Json::parse(R"({"anchorId": "a1", "eventType": "ROUND_END", "lv1Score": 100,
      "lv2Score": 300, "lv3Score": 600, "phaseAtEnd": "lv2", "reason": "timeout", "roundNumber": 1,
      "scoreDelta": 150, "subMode": "stage", "targetReached": false})"));
  // The record's id joins the mode, the round number and the time at which the transition
  // finished, 11000 ms, not the time the countdown reached zero.
  EXPECT_EQ(mismatch({{"roundStatus", "ended"}, {"solo", {{"endTransitionPhase", "none"}}},
                      {"free", {{"roundRecords", {{{"id", "solo-round-1-" + std::to_string(kT0 + 11000)},
                                                   {"phaseAtEnd", "lv2"}, {"score", 150}, {"targetReached", false}}}}}}},
                     written(ended)),
            "");
  // mismatch() looks only at the fields it is given, so a field that must be absent needs its own
  // check.
  EXPECT_FALSE(written(ended)["free"]["roundRecords"][0].contains("targetScore"));
}

TEST(SoloTimeout, BreakthroughWithFeverEntersTheFeverAndItsZeroEndsTheRound) {
  RuntimeManager manager;
  configure(manager, preset_payload("solo", stage_config({{"level1Score", 100}, {"level2Score", 200},
                                                          {"level3Score", 300}, {"feverEnabled", true},
                                                          {"feverDuration", 10}},
                                                         {{"roundDuration", 5}})));
  run_runtime_start_job(manager, kT0);
  // One gift of 300 jumps over the lower levels straight to breakthrough. TARGET_REACHED must come
  // after the score change that caused it and before the gift's own event.
  auto reached = run_gift_event_job(manager, kT0 + 100, gift({{"msgId", "big"}, {"unitPrice", 300}}));
  EXPECT_EQ(event_types(reached), (Types{"GIFT_SCORE_DELTA", "TARGET_REACHED", "GIFT_RECEIVED"}));
  // With the breakthrough reached and fever enabled, time zero leads straight into a 10 s fever,
  // with a deadline at 15000 ms, instead of the end transition.
  auto fever = run_runtime_tick_job(manager, kT0 + 5000);
  EXPECT_TRUE(fever.events.empty());
  EXPECT_EQ(mismatch({{"countdown", 10}, {"solo", {{"phase", "fever"}, {"feverRemainingSeconds", 10}}}}, written(fever)), "");
  // At 7500 ms there are 7.5 s left, which round up to 8. A paused clock has no deadline, only
  // remaining seconds, so the pause can last any time without using up the fever.
  auto paused = run_runtime_pause_job(manager, kT0 + 7500);
  EXPECT_EQ(mismatch({{"countdown", 8}, {"solo", {{"feverRemainingSeconds", 8}, {"feverClock", {{"remainingSeconds", 8}, {"endsAt", nullptr}}}}}},
                     written(paused)),
            "");
  // Resuming counts the 8 stored seconds from the new time, 20000 + 8000 = 28000 ms, which is why
  // the next tick ends the round. The end of a fever raises ROUND_END at once, with no end
  // transition after it.
  run_runtime_start_job(manager, kT0 + 20000);
  auto ended = run_runtime_tick_job(manager, kT0 + 28000);
  ASSERT_EQ(event_types(ended), (Types{"ROUND_END"}));
  EXPECT_EQ(ended.events[0]["phaseAtEnd"], "fever");
  EXPECT_EQ(ended.events[0]["targetReached"], true);
}

TEST(SoloTimeout, AutoPauseFirstThenTheNextZeroTransitions) {
  RuntimeManager manager;
  configure(manager, preset_payload("solo", {{"roundDuration", 3}, {"autoPauseOnTimeout", true}}));
  run_runtime_start_job(manager, kT0);
  // The first zero is taken by the automatic pause. Once the host starts again with nothing left
  // on the clock, the next tick must go on to the end transition; if it paused again, the round
  // could not finish by itself.
  auto paused = run_runtime_tick_job(manager, kT0 + 3000);
  ASSERT_EQ(event_types(paused), (Types{"ROUND_PAUSED"}));
  EXPECT_EQ(paused.events[0]["anchorId"], "a1");
  run_runtime_start_job(manager, kT0 + 4000);
  auto zero = run_runtime_tick_job(manager, kT0 + 4001);
  EXPECT_TRUE(zero.events.empty());
  EXPECT_EQ(written(zero)["solo"]["endTransitionPhase"], "zero") << "the free sub-mode always transitions";
}

TEST(SoloCountdownHold, ManualModeHoldsTheLastTenSecondsForTheHost) {
  RuntimeManager manager;
  configure(manager, preset_payload("solo", {{"roundDuration", 12}, {"tenSecondsCountdownMode", "manual"}}));
  EXPECT_EQ(run_runtime_solo_countdown_step_job(manager, kT0).snapshot, manager.last_snapshot) << "no hold yet";
  run_runtime_start_job(manager, kT0);
  // After 1 s of the 12 s round 11 s are left, which is too early for the hold. It begins on the
  // next tick, at exactly 10, and removes the deadline so that later ticks cannot count further.
  EXPECT_FALSE(written(run_runtime_tick_job(manager, kT0 + 1000))["solo"]["countdownHold"]);
  auto held = run_runtime_tick_job(manager, kT0 + 2000);
  EXPECT_EQ(mismatch({{"countdown", 10}, {"roundClock", {{"remainingSeconds", 10}, {"endsAt", nullptr}}},
                      {"solo", {{"countdownHold", true}}}},
                     written(held)),
            "");
  EXPECT_EQ(written(run_runtime_tick_job(manager, kT0 + 60000))["countdown"], 10) << "held against the clock";

  EXPECT_EQ(written(run_runtime_solo_countdown_step_job(manager, kT0 + 61000))["countdown"], 9);
  EXPECT_EQ(written(run_runtime_solo_countdown_reset_job(manager, kT0 + 62000))["countdown"], 10);
  // Setting the countdown to 1 by hand saves eight more steps. The step to 0 must release the hold
  // and start the end transition, just as a clock running out does. After that a reset no longer
  // applies.
  auto& state = solo_state(manager);
  state.mode_snapshot.countdown = 1;
  auto zero = run_runtime_solo_countdown_step_job(manager, kT0 + 63000);
  EXPECT_EQ(mismatch({{"countdown", 0}, {"solo", {{"countdownHold", false}, {"endTransitionPhase", "zero"}}}},
                     written(zero)),
            "");
  EXPECT_EQ(run_runtime_solo_countdown_reset_job(manager, kT0 + 64000).snapshot, manager.last_snapshot);
}

TEST(SoloCountdownHold, ResetUsesAShortRoundDurationAndAPausedStepStaysAtZero) {
  RuntimeManager manager;
  configure(manager, preset_payload("solo", {{"roundDuration", 8}, {"tenSecondsCountdownMode", "manual"}}));
  run_runtime_start_job(manager, kT0);
  run_runtime_tick_job(manager, kT0 + 1000);
  // A reset goes back to ten seconds or to the round's length if that is shorter, so an 8 s round
  // returns to 8.
  EXPECT_EQ(written(run_runtime_solo_countdown_reset_job(manager, kT0 + 1500))["countdown"], 8);
  run_runtime_pause_job(manager, kT0 + 1600);
  solo_state(manager).mode_snapshot.countdown = 1;
  // In a paused round the step to 0 must not start the end transition: the round stays paused and
  // held. Starting again then gives a clock with 0 s left and no deadline.
  auto step = run_runtime_solo_countdown_step_job(manager, kT0 + 2000);
  EXPECT_EQ(mismatch({{"countdown", 0}, {"roundStatus", "paused"}, {"solo", {{"countdownHold", true}}}}, written(step)),
            "");
  auto resumed = run_runtime_start_job(manager, kT0 + 3000);
  EXPECT_EQ(mismatch({{"roundClock", {{"remainingSeconds", 0}, {"endsAt", nullptr}}}}, written(resumed)), "");
}

TEST(SoloGifts, AvatarEffectLevelsFollowTheGiftValue) {
  struct Row {
    Json fields;
    std::optional<int> level;
  };
  // The value is unit price times quantity, so 600 x 2 = 1200 gives level 2, and a price sent as
  // text counts too. Just under the first threshold, 499 gives no effect. Neither does a gift that
  // closes a streak, where even an empty array counts as set, nor one with a blank or absent
  // avatar.
  const Row rows[] = {
      {{{"unitPrice", 500}, {"avatar", "u.png"}}, 1},
      {{{"unitPrice", 600}, {"quantity", 2}, {"avatar", "u.png"}}, 2},
      {{{"unitPrice", "5000"}, {"avatar", "u.png"}}, 4},
      {{{"unitPrice", 499}, {"avatar", "u.png"}}, std::nullopt},
      {{{"unitPrice", 5000}, {"avatar", "u.png"}, {"repeatEnd", true}}, std::nullopt},
      {{{"unitPrice", 5000}, {"avatar", "u.png"}, {"repeatEnd", Json::array()}}, std::nullopt},
      {{{"unitPrice", 5000}, {"avatar", "  "}}, std::nullopt},
      {{{"unitPrice", 5000}}, std::nullopt},
  };
  int n = 0;
  for (const auto& row : rows) {
    RuntimeManager manager;
    configure(manager, preset_payload("solo", Json::object()));
    run_runtime_start_job(manager, kT0);
    Json fields = row.fields;
    fields["msgId"] = "m" + std::to_string(n++);
    auto out = run_gift_event_job(manager, kT0 + 10, gift(fields));
    // The effect comes after the gift's other events, so only the last one is examined. The
    // conditional yields a temporary Json, which the const reference keeps alive until the end of
    // the loop body.
    const Json& last = out.events.empty() ? Json() : out.events.back();
    if (!row.level) {
      EXPECT_NE(last.value("eventType", ""), "SOLO_USER_AVATAR_EFFECT") << row.fields;
      continue;
    }
    EXPECT_EQ(last, (Json{{"eventType", "SOLO_USER_AVATAR_EFFECT"}, {"anchorId", "a1"}, {"userId", "u1"},
                          {"userName", "Uma"}, {"userAvatar", "u.png"}, {"avatarEffectLevel", *row.level}}))
        << row.fields;
  }
}

TEST(SoloGifts, ARepeatedMessageScoresOnceButShowsTheEffectAgain) {
  RuntimeManager manager;
  configure(manager, preset_payload("solo", Json::object()));
  run_runtime_start_job(manager, kT0);
  const auto big = gift({{"msgId", "m1"}, {"unitPrice", 1000}, {"avatar", "u.png"}});
  EXPECT_EQ(event_types(run_gift_event_job(manager, kT0, big)),
            (Types{"GIFT_SCORE_DELTA", "GIFT_RECEIVED", "SOLO_USER_AVATAR_EFFECT"}));
  // The repeat is recognised by its msgId and books nothing, but the effect is decided apart from
  // the booking and is raised again. The score stays at 1000.
  EXPECT_EQ(event_types(run_gift_event_job(manager, kT0, big)), (Types{"SOLO_USER_AVATAR_EFFECT"}));
  EXPECT_EQ(solo_state(manager).mode_snapshot.anchors[0].score, 1000);
  // The same id without an avatar has neither a booking nor an effect, and then the job answers
  // without a snapshot. This differs from the host commands, which answer the stored one.
  EXPECT_FALSE(run_gift_event_job(manager, kT0, gift({{"msgId", "m1"}})).snapshot) << "nothing booked, no event";
}

// roundNumber is passed as Json so that tests can send 3.0, a text or null. `extra` is applied
// last and can therefore override a field such as scope.
Json assign(const char* id, const char* anchor, Json roundNumber, Json extra = Json::object()) {
  Json payload = {{"giftDetailId", id}, {"anchorId", anchor}, {"scope", "single"}, {"roundNumber", roundNumber}};
  for (auto& [key, value] : extra.items()) payload[key] = value;
  return payload;
}

TEST(SoloAssignment, MovesAFinishedGiftBetweenAnchorsAndBack) {
  RuntimeManager manager;
  // The payload is validated before the runtime is looked at: even an unconfigured manager reports
  // the absent field first, and only a well-formed payload gets the configuration error.
  EXPECT_EQ(run_runtime_assign_gift_job(manager, kT0, Json{{"giftDetailId", "x"}, {"scope", "single"}}).error,
            "invalid assign_gift payload: missing field `anchorId`");
  EXPECT_EQ(run_runtime_assign_gift_job(manager, kT0, assign("x", "a2", 3)).error, "Runtime is not configured");
  configure(manager, preset_payload("solo", Json::object(), {{"currentRound", 3}}));
  run_runtime_start_job(manager, kT0);
  auto& state = solo_state(manager);
  // Starting totals make the overall score differ from the round score: 400 + 500 + 300 = 1200
  // overall, but 800 in this round. A move has to adjust both.
  state.mode_snapshot.anchors[0].score = 400;
  state.mode_snapshot.anchors[1].score = 100;
  run_gift_event_job(manager, kT0 + 10, gift({{"msgId", "m500"}, {"messageId", "m500"}, {"unitPrice", 500}}));
  run_gift_event_job(manager, kT0 + 20, gift({{"msgId", "m300"}, {"messageId", "m300"}, {"unitPrice", 300}}));
  ASSERT_EQ(state.mode_snapshot.anchors[0].score, 1200);

  const auto before = manager.last_snapshot;
  // These are refused without an error: a round number that is not an integer, a record id during
  // a running round, another scope, an unknown gift or anchor, and a move to the anchor that
  // already has the gift.
  for (const Json& refused : {assign("m500", "a2", 3.0), assign("m500", "a2", "3"), assign("m500", "a2", nullptr),
                              assign("m500", "a2", 3, {{"roundRecordId", "r"}}),
                              assign("m500", "a2", 3, {{"scope", "user_follow"}}), assign("nope", "a2", 3),
                              assign("m500", "ghost", 3), assign("m500", "a1", 3)}) {
    auto out = run_runtime_assign_gift_job(manager, kT0 + 30, refused);
    EXPECT_TRUE(out.success()) << refused;
    EXPECT_EQ(out.snapshot, before) << refused;
  }

  // Moving 500 takes a1 from 1200 to 700 and its round score from 800 to 300, while a2 rises from
  // 100 to 600. The round's score falls with it. The gift keeps its place in the list and only
  // gains the assignment fields.
  auto moved = run_runtime_assign_gift_job(manager, kT0 + 40, assign("m500", "a2", 3));
  EXPECT_TRUE(moved.events.empty());
  EXPECT_EQ(mismatch({{"anchors", {{{"score", 700}, {"roundScore", 300}}, {{"score", 600}}, {{"score", 0}}}},
                      {"free", {{"currentRoundScore", 300}}},
                      {"solo", {{"currentRoundGiftDetails", {{{"messageId", "m300"}},
                                                             {{"messageId", "m500"}, {"assignedAnchorId", "a2"},
                                                              {"assignedAnchorName", "Bea"}}}}}}},
                     written(moved)),
            "");
  // Returning the gift to its first anchor restores the numbers and must also remove the
  // assignment fields, so that the gift looks as if it had not been moved.
  auto back = run_runtime_assign_gift_job(manager, kT0 + 50, assign("m500", "a1", 3));
  EXPECT_EQ(mismatch({{"anchors", {{{"score", 1200}, {"roundScore", 800}}, {{"score", 100}}, {{"score", 0}}}},
                      {"free", {{"currentRoundScore", 800}}}},
                     written(back)),
            "");
  EXPECT_FALSE(written(back)["solo"]["currentRoundGiftDetails"][1].contains("assignedAnchorId"));

  // The source clamps at zero while the target gains the whole value.
  state.mode_snapshot.anchors[0].score = 100;
  auto clamped = run_runtime_assign_gift_job(manager, kT0 + 60, assign("m500", "a3", 3));
  EXPECT_EQ(mismatch({{"anchors", {{{"score", 0}}, {{"score", 100}}, {{"score", 500}}}}}, written(clamped)), "");
}

TEST(SoloAssignment, AfterTheRoundEndedTheNewestRecordIsRewritten) {
  RuntimeManager manager;
  configure(manager, preset_payload("solo", stage_config({{"level1Score", 100}, {"level2Score", 500},
                                                          {"level3Score", 1000}})));
  run_runtime_start_job(manager, kT0);
  run_gift_event_job(manager, kT0 + 10, gift({{"msgId", "m900"}, {"messageId", "m900"}, {"unitPrice", 900}}));
  run_gift_event_job(manager, kT0 + 20, gift({{"msgId", "m200"}, {"messageId", "m200"}, {"unitPrice", 200}}));
  auto ended = run_runtime_end_job(manager, kT0 + 1000);
  EXPECT_EQ(mismatch({{"free", {{"roundRecords", {{{"score", 1100}, {"targetReached", true}}}}}}}, written(ended)), "");
  // The finished round's record is recalculated: 1100 - 200 = 900 falls below the last level of
  // 1000, so targetReached goes back to false. The record's own gift list has to show the new
  // anchor too.
  auto moved = run_runtime_assign_gift_job(manager, kT0 + 2000, assign("m200", "a2", 1));
  EXPECT_EQ(mismatch({{"free", {{"currentRoundScore", 900},
                                {"roundRecords", {{{"score", 900}, {"targetReached", false},
                                                   {"giftDetails", {{{"messageId", "m200"}, {"assignedAnchorId", "a2"}},
                                                                    {{"messageId", "m900"}}}}}}}}}},
                     written(moved)),
            "");
  run_runtime_next_round_job(manager, kT0 + 3000);
  // Once the next round has begun, a gift of round 1 cannot be moved under round number 2.
  EXPECT_EQ(run_runtime_assign_gift_job(manager, kT0 + 4000, assign("m200", "a1", 2)).snapshot, manager.last_snapshot);
}

TEST(SoloRounds, NextRoundAdvancesTheRoundAndAnnouncesANewAnchor) {
  RuntimeManager manager;
  configure(manager, preset_payload("solo", Json::object()));
  run_runtime_start_job(manager, kT0);
  run_runtime_end_job(manager, kT0 + 1000);
  auto same = run_runtime_next_round_job(manager, kT0 + 2000);
  EXPECT_TRUE(same.events.empty());
  EXPECT_EQ(mismatch({{"currentRound", 2}, {"roundStatus", "idle"}, {"countdown", 120}, {"solo", {{"phase", "lv1"}}}},
                     written(same)),
            "");

  auto selected = run_runtime_select_anchor_job(manager, kT0 + 3000, "a3");
  EXPECT_TRUE(selected.events.empty()) << "solo selections raise no event";
  EXPECT_EQ(mismatch({{"activeAnchorId", "a3"}, {"free", {{"selectedAnchorId", "a3"}}}}, written(selected)), "");
  EXPECT_EQ(run_runtime_select_anchor_job(manager, kT0 + 3000, "a3").snapshot, manager.last_snapshot);
  auto started = run_runtime_start_job(manager, kT0 + 4000);
  EXPECT_EQ(started.events[0]["anchorId"], "a3");
  run_runtime_end_job(manager, kT0 + 5000);

  RuntimeModeSettings settings;
  settings.free = FreeModeSettings{std::string("a2"), std::nullopt};
  // The choice is stored while the round is ended and takes effect in the next-round job. a2
  // differs from the selected a3, so ANCHOR_SWITCH is raised; the earlier call kept its anchor and
  // raised nothing.
  solo_state(manager).mode_settings = settings;
  auto switched = run_runtime_next_round_job(manager, kT0 + 6000);
  ASSERT_EQ(event_types(switched), (Types{"ANCHOR_SWITCH"}));
  EXPECT_EQ(switched.events[0]["anchorId"], "a2");
  EXPECT_EQ(written(switched)["currentRound"], 3);
}

TEST(SoloVotes, VotesAreTotalledWithoutCountingInTheScore) {
  RuntimeManager manager;
  configure(manager, preset_payload("solo", {{"interactiveVote", {{"enabled", true}, {"likesPerVote", 50}}}}));
  run_runtime_start_job(manager, kT0);
  // At 50 likes per vote, 120 likes make 2 votes. With one comment vote, a1 shows 3 on the
  // leaderboard while the round's score stays 0.
  auto liked = run_like_event_job(manager, kT0, like("v1", "l1", 120));
  EXPECT_EQ(event_types(liked), (Types{"INTERACTION_VOTE"}));
  auto commented = run_comment_event_job(manager, kT0, comment("v2", "c1", "anna!"));
  EXPECT_EQ(event_types(commented), (Types{"INTERACTION_VOTE"}));
  const Json snapshot = written(commented);
  EXPECT_EQ(mismatch({{"free", {{"currentRoundScore", 0}, {"interactiveVote", {{"likeVotes", 2}, {"commentVotes", 1}}}}},
                      {"leaderboard", {{{"id", "a1"}, {"score", 3}, {"likeVotes", 2}, {"commentVotes", 1}}, {{"id", "a2"}}, {{"id", "a3"}}}}},
                     snapshot),
            "");
  EXPECT_FALSE(snapshot["free"]["interactiveVote"].contains("countedInScore"));
}

TEST(SoloSettingsUpdate, EliminationsAndSelectionWithoutEvents) {
  RuntimeManager manager;
  configure(manager, preset_payload("solo", Json::object()));
  RuntimeModeSettings settings;
  // The repeated id must be stored once. In the expected anchors, the empty object holds the third
  // place without checking anything in it.
  settings.free = FreeModeSettings{std::nullopt, Types{"a2", "a2"}};
  auto out = update_runtime_mode_settings(manager, settings, kT0);
  EXPECT_EQ(mismatch({{"free", {{"eliminatedAnchorIds", {"a2"}}}}, {"anchors", {{{"isEliminated", false}}, {{"isEliminated", true}}, Json::object()}}},
                     written(out)),
            "");
  settings.free = FreeModeSettings{std::string("a3"), std::nullopt};
  auto selected = update_runtime_mode_settings(manager, settings, kT0);
  EXPECT_TRUE(selected.events.empty());
  EXPECT_EQ(written(selected)["free"]["selectedAnchorId"], "a3");
  EXPECT_EQ(update_runtime_mode_settings(manager, std::nullopt, kT0).snapshot, manager.last_snapshot);
}

// After a restart the vendor's running round plays on from its start with
// what it booked, in the stage its score had reached; a target reached before
// the restart is not announced again.
TEST(SoloCommands, ResumedRoundTakesTheStageOfItsBookedScore) {
  struct Row {
    const char* name;
    std::int64_t startedAgoMs;
    std::int64_t booked;
    Types events;
    Json expected;
  };
  const Row rows[] = {
      {"20 s into a 60 s stage round", 20000, 450, {"ROUND_START"},
       {{"roundStatus", "running"}, {"countdown", 40}, {"progress", 0.75},
        {"anchors", {{{"id", "a1"}, {"score", 450}, {"roundScore", 450}, {"isActive", true}}, {{"id", "a2"}}, {{"id", "a3"}}}},
        {"free", {{"currentRoundScore", 450}, {"targetScore", 600}}},
        {"solo", {{"phase", "lv3"}, {"targetReached", false}}}}},
      {"its main time over after a breakthrough", 61000, 600, {"ROUND_START"},
       {{"roundStatus", "running"}, {"countdown", 10},
        {"free", {{"currentRoundScore", 600}}},
        {"solo", {{"phase", "fever"}, {"countdownPhase", "fever"}, {"feverRemainingSeconds", 10}}}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RuntimeManager manager;
    // Configured 90 s before kT0, so that the runtime already exists at the earlier of the two
    // round starts, 61 s before kT0.
    configure(manager, preset_payload("solo", stage_config({{"level1Score", 100}, {"level2Score", 300},
                                                            {"level3Score", 600}, {"feverEnabled", true},
                                                            {"feverDuration", 10}})),
              kT0 - 90000);
    // In the first row 60 - 20 leaves 40 s, and 450 of 600 is 0.75. In the second the main time
    // ran out a second ago, but the fever still begins with its full 10 s, counted from the
    // resume.
    auto out = run_runtime_resume_round_job(manager, kT0, StartedRoundArgs{kT0 - row.startedAgoMs, {{"a1", row.booked}}});
    ASSERT_TRUE(out.success()) << out.error.value_or("");
    EXPECT_EQ(event_types(out), row.events);
    EXPECT_EQ(mismatch(row.expected, written(out)), "");
  }
}

TEST(ModeCommands, EachCommandLeavesTheOtherGameUnchanged) {
  RuntimeManager solo;
  configure(solo, preset_payload("solo", Json::object()));
  const auto stored = solo.last_snapshot;
  EXPECT_EQ(run_runtime_set_free_round_target_job(solo, kT0, true, 50).snapshot, stored);
  EXPECT_EQ(run_runtime_set_free_score_baseline_job(solo, kT0, {{"a1", 5}}, {}).snapshot, stored);
  EXPECT_EQ(solo_state(solo).mode_snapshot.leaderboard[0].score, 0);

  RuntimeManager free;
  configure(free, preset_payload("free", Json::object()));
  run_runtime_start_job(free, kT0);
  const auto freeStored = free.last_snapshot;
  // The three jobs have the same signature, so their addresses can share one loop. In a free round
  // each must succeed and leave the snapshot alone, whereas an unconfigured runtime gives an
  // error.
  for (auto* job : {&run_runtime_enter_solo_fever_job, &run_runtime_solo_countdown_step_job,
                    &run_runtime_solo_countdown_reset_job}) {
    const auto out = job(free, kT0);
    EXPECT_TRUE(out.success());
    EXPECT_EQ(out.snapshot, freeStored);
  }
  EXPECT_EQ(run_runtime_assign_gift_job(free, kT0, assign("x", "a2", 1)).snapshot, freeStored);
  RuntimeManager none;
  EXPECT_EQ(run_runtime_set_free_score_baseline_job(none, kT0, {}, {}).error, "Runtime is not configured");
  EXPECT_EQ(run_runtime_solo_countdown_step_job(none, kT0).error, "Runtime is not configured");
}

TEST(SoloPresetRefresh, FreeSubModeDropsFeverAndReleasingTheHoldRestartsTheDeadline) {
  RuntimeManager manager;
  configure(manager, preset_payload("solo", {{"roundDuration", 12}, {"tenSecondsCountdownMode", "manual"}}));
  Json idleBody = {{"preset", preset_payload("solo", {{"roundDuration", 30},
                                                      {"stage", {{"feverEnabled", true}, {"overflowToFever", true}}}})["preset"]}};
  auto read = read_refresh_preset_context_payload(idleBody);
  ASSERT_TRUE(read.ok());
  // Before the round starts, the refresh also resets the countdown to the new duration of 30. The
  // preset names no sub-mode, so the free one applies and the fever switches of its stage section
  // are dropped.
  auto idle = run_runtime_refresh_preset_context_job(manager, kT0, *read);
  EXPECT_EQ(mismatch({{"countdown", 30}, {"progress", 0.0},
                      {"solo", {{"subMode", "free"}, {"feverEnabled", false}, {"overflowToFever", false}}}},
                     written(idle)),
            "");

  RuntimeManager held;
  configure(held, preset_payload("solo", {{"roundDuration", 12}, {"tenSecondsCountdownMode", "manual"}}));
  run_runtime_start_job(held, kT0);
  run_runtime_tick_job(held, kT0 + 3000);
  ASSERT_TRUE(solo_state(held).mode_snapshot.solo->countdownHold);
  Json body = {{"preset", preset_payload("solo", {{"roundDuration", 12}})["preset"]}};
  // The hold began with 12 - 3 = 9 s left. The refreshed preset no longer asks for manual
  // counting, so the clock runs again from those 9 s at the refresh time: 5000 + 9000 = 14000 ms.
  // The 2 s spent in the hold are not deducted.
  auto released = run_runtime_refresh_preset_context_job(held, kT0 + 5000, *read_refresh_preset_context_payload(body));
  EXPECT_EQ(mismatch({{"roundStatus", "running"}, {"countdown", 9},
                      {"roundClock", {{"remainingSeconds", 9}, {"endsAt", kT0 + 14000}}},
                      {"solo", {{"countdownHold", false}}}},
                     written(released)),
            "");
  // A refresh does not switch modes: a free preset sent to a solo runtime is answered with the
  // stored snapshot.
  Json free = {{"preset", preset_payload("free", Json::object())["preset"]}};
  EXPECT_EQ(run_runtime_refresh_preset_context_job(held, kT0, *read_refresh_preset_context_payload(free)).snapshot,
            held.last_snapshot);
}

}  // namespace
}  // namespace zelto::engine
