/*
 * Drives the solo round: while it runs, tick turns the active deadline into the snapshot's
 * countdown, and a countdown at zero goes to handle_solo_countdown_zero, which pauses, starts the
 * fever, begins an end transition or settles the round. A booked gift changes the round score,
 * from which update_solo_stage derives phase, target, progress and targetReached; these then
 * decide what the next zero does. The steps share the snapshot's solo part and three deadlines, of
 * which the fever one repeats the round one. A set countdownHold means that no deadline runs and
 * the countdown moves by countdown_step and countdown_reset instead. The score has to be written
 * before the stage is updated, and the stage before the clock is projected.
 */
#include "runtime_engine/modes/solo.hpp"

#include <algorithm>
#include <cmath>

#include "core/json/loose_numbers.hpp"
#include "runtime_engine/clock.hpp"
#include "runtime_engine/gift_intake.hpp"
#include "runtime_engine/rankings.hpp"
#include "modes/mode_support.hpp"
#include "solo_rules.hpp"
#include "model/record_tables.hpp"

namespace zelto::engine {

using Json = nlohmann::json;
using namespace mode_support;

namespace {

bool is_running(const RuntimeSnapshot& snap) { return snap.roundStatus == RuntimeRoundStatus::running; }

// Breakthrough and fever are not level stages, so a round that has reached its target is never
// held for the manual countdown.
bool level_stage(SoloPhase phase) {
  return phase == SoloPhase::lv1 || phase == SoloPhase::lv2 || phase == SoloPhase::lv3;
}

// A true answer implies that the solo part exists; freeze_solo_clock dereferences it on that
// ground.
bool in_fever(const SoloModeState& state) {
  return state.mode_snapshot.solo && state.mode_snapshot.solo->countdownPhase == SoloCountdownPhase::fever;
}

// Without deadlines tick reads the stored countdown, so time stands still until a clock is armed
// again.
void clear_deadlines(SoloModeState& state) {
  state.round_deadline.reset();
  state.fever_deadline.reset();
  state.end_transition_deadline.reset();
}

// Round and fever deadline from the countdown (the fever one only while the
// fever runs); no end transition.
void arm_solo_clocks(SoloModeState& state, std::int64_t now) {
  state.round_deadline = arm_deadline(state.mode_snapshot.countdown, now);
  // In the fever both deadlines are the same instant, so code that looks at either one sees the
  // same end.
  state.fever_deadline = in_fever(state) ? state.round_deadline : std::nullopt;
  state.end_transition_deadline.reset();
}

// Keeps the id and the per-anchor flags in step; with no anchor every flag becomes false.
void set_active_anchor(RuntimeSnapshot& snap, const std::optional<std::string>& anchor) {
  snap.activeAnchorId = anchor;
  for (auto& entry : snap.anchors) entry.isActive = anchor && entry.id == *anchor;
}

// The freeze of pause and end: the fever clock while the fever runs, else the
// round clock.
void freeze_solo_clock(SoloModeState& state, std::int64_t now) {
  auto& snap = state.mode_snapshot;
  if (in_fever(state)) {
    // Without a deadline the fever is frozen already, and the countdown last written stands.
    if (state.fever_deadline) {
      snap.countdown = remaining_seconds(*state.fever_deadline, now);
      // The fever clock is projected from this field and the round clock from the countdown, so
      // both take the same frozen value.
      snap.solo->feverRemainingSeconds = *snap.countdown;
    }
    clear_deadlines(state);
    return;
  }
  freeze_round_clock(snap.countdown, state.round_deadline, now);
}

// Takes numbers and decimal strings; anything else, or text that does not parse, becomes 0, which
// the avatar effect treats as no value.
double read_float(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return loose::parse_decimal(loose::trim(value.get_ref<const std::string&>())).value_or(0.0);
  return 0.0;
}

// The level comes from the value of this one message, not from a running total. With thresholds
// 500, 1000, 2000 and 5000, a quantity of 10 at unit price 150 is worth 1500, which reaches 1000
// but not 2000, so the level is 2.
std::optional<RuntimeEvent> avatar_effect_event(const SoloModeState& state, const LiveGiftEvent& gift,
                                                const std::string& anchorId) {
  const auto& effect = state.config.userAvatarEffect;
  if (!effect.enabled || loose::truthy(gift.repeatEnd)) return std::nullopt;
  if (!gift.avatar || loose::trim(*gift.avatar).empty()) return std::nullopt;
  const double q = read_float(gift.quantity);
  const double u = read_float(gift.unitPrice);
  // Both factors must be positive; otherwise two negative numbers would multiply to a positive
  // value.
  const double v = (q > 0 && u > 0) ? q * u : 0.0;
  if (!(v > 0)) return std::nullopt;
  auto reaches = [v](std::int64_t threshold) { return v >= static_cast<double>(threshold); };
  int level = 0;
  // Tested from the top, so the highest level reached wins. The thresholds are not put in order
  // anywhere: with level 4 at 100 and level 1 at 500, a value of 200 gives level 4.
  if (reaches(effect.level4Threshold)) {
    level = 4;
  } else if (reaches(effect.level3Threshold)) {
    level = 3;
  } else if (reaches(effect.level2Threshold)) {
    level = 2;
  } else if (reaches(effect.level1Threshold)) {
    level = 1;
  }
  if (level == 0) return std::nullopt;
  RuntimeEvent event = make_runtime_event("SOLO_USER_AVATAR_EFFECT");
  event["anchorId"] = anchorId;
  event["userId"] = gift.userId.value_or(std::string());
  event["userName"] = gift.nickname ? *gift.nickname : gift.displayName.value_or(std::string());
  event["userAvatar"] = *gift.avatar;
  event["avatarEffectLevel"] = level;
  return event;
}

// Unsigned numbers are compared as unsigned, because read as signed the value 18446744073709551615
// would turn into -1 and equal an expected -1. Strings and floating numbers such as 3.0 do not
// match.
bool json_integer_equals(const Json& value, std::int64_t expected) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    return expected >= 0 && number == static_cast<std::uint64_t>(expected);
  }
  return value.is_number_integer() && value.get<std::int64_t>() == expected;
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings

SoloModeConfig read_solo_mode_config(const Json& section) {
  // Static, because root and part hand out references to it. A section that is not an object reads
  // as this empty one, so a malformed preset is treated like one without settings.
  static const Json empty = Json::object();
  const Json& root = section.is_object() ? section : empty;
  auto part = [&root](std::string_view key) -> const Json& {
    const Json* value = member(root, key);
    return value && value->is_object() ? *value : empty;
  };
  SoloModeConfig config;
  if (const Json* mode = member(root, "subMode"); mode && mode->is_string()) {
    // Text that names no sub-mode falls back to free; a missing or non-text entry leaves the
    // default of SoloModeConfig.
    config.subMode = json::enum_of<SoloSubMode>.from_text(mode->get_ref<const std::string&>()).value_or(SoloSubMode::free);
  }
  config.roundDuration = read_seconds_setting(member(root, "roundDuration"), 120);
  config.autoPauseOnTimeout = is_true(member(root, "autoPauseOnTimeout"));

  const Json& free = part("free");
  config.free.level2Score = read_score_setting(member(free, "level2Score"));
  // Level 3 is raised to level 2 at least, so the levels never decrease: 500 and 300 become 500
  // and 500. A round then goes from lv1 straight to lv3 at 500.
  config.free.level3Score = std::max(read_score_setting(member(free, "level3Score")), config.free.level2Score);

  const Json& stage = part("stage");
  auto truthy = [](const Json* value) { return value && loose::truthy(*value); };
  config.stage.level1Score = read_score_setting(member(stage, "level1Score"));
  // Each level is raised to the one already corrected before it, so the order of these lines
  // matters: 100, 50 and 0 become 100, 100 and 100.
  config.stage.level2Score = std::max(read_score_setting(member(stage, "level2Score")), config.stage.level1Score);
  config.stage.level3Score = std::max(read_score_setting(member(stage, "level3Score")), config.stage.level2Score);
  config.stage.feverEnabled = truthy(member(stage, "feverEnabled"));
  config.stage.feverDuration = read_seconds_setting(member(stage, "feverDuration"), 60);
  config.stage.overflowToFever = truthy(member(stage, "overflowToFever"));

  if (const Json* mode = member(root, "tenSecondsCountdownMode"); mode && mode->is_string() && *mode == "manual") {
    config.tenSecondsCountdownMode = true;
  }
  config.anchorNameVisible = read_display_switch(root, "anchorNameVisible");
  config.anchorAvatarVisible = read_display_switch(root, "anchorAvatarVisible");
  if (const Json* style = member(root, "numberStyle"); style && style->is_number_integer()) {
    // A large unsigned number is ruled out before the signed read. Values other than 2 and 3 leave
    // the default in place.
    const bool small = style->is_number_unsigned() ? style->get<std::uint64_t>() <= 3 : true;
    const std::int64_t value = small ? style->get<std::int64_t>() : 0;
    if (value == 2 || value == 3) config.numberStyle = value;
  }

  const Json& effect = part("userAvatarEffect");
  config.userAvatarEffect.enabled = read_display_switch(effect, "enabled");
  auto& thresholds = config.userAvatarEffect;
  // The thresholds are gift values, although they go through the same reader as the durations.
  thresholds.level1Threshold = read_seconds_setting(member(effect, "level1Threshold"), 500);
  thresholds.level2Threshold = read_seconds_setting(member(effect, "level2Threshold"), 1000);
  thresholds.level3Threshold = read_seconds_setting(member(effect, "level3Threshold"), 2000);
  thresholds.level4Threshold = read_seconds_setting(member(effect, "level4Threshold"), 5000);

  config.interactiveVote = parse_interactive_vote_config(member(root, "interactiveVote"));
  return config;
}

void SoloModeState::read_mode_config() { config = read_solo_mode_config(solo_preset_section(configure_payload)); }

// ---------------------------------------------------------------------------
// Stage

SoloModeSnapshot init_solo_stage_state(const SoloModeState& state) {
  const auto& config = state.config;
  const bool stage = config.subMode == SoloSubMode::stage;
  SoloModeSnapshot part;
  part.subMode = config.subMode;
  part.phase = SoloPhase::lv1;
  part.countdownPhase = SoloCountdownPhase::main;
  part.endTransitionPhase = SoloEndTransitionPhase::none;
  part.endTransitionClockDurationSeconds = kEndTransitionClockSeconds;
  part.endTransitionClockRemainingSeconds = 0;
  part.feverDuration = config.stage.feverDuration;
  part.carriedCountdown = 0;
  part.feverTotalSeconds = 0;
  part.feverRemainingSeconds = 0;
  part.numberStyle = config.numberStyle;
  part.anchorNameVisible = config.anchorNameVisible;
  part.anchorAvatarVisible = config.anchorAvatarVisible;
  // Both flags are forced off in the free sub-mode, whatever the stage section says, so no fever
  // can start there.
  part.feverEnabled = stage && config.stage.feverEnabled;
  part.overflowToFever = stage && config.stage.overflowToFever;
  part.targetReached = false;
  part.countdownHold = false;
  return part;
}

std::int64_t get_solo_level_target(const SoloModeState& state, SoloPhase stage) {
  const auto& config = state.config;
  if (config.subMode == SoloSubMode::stage) {
    // In the stage sub-mode a level aims at its own score: lv1 is completed at level1Score.
    if (stage == SoloPhase::lv2) return config.stage.level2Score;
    if (stage == SoloPhase::lv3) return config.stage.level3Score;
    return config.stage.level1Score;
  }
  // In the free sub-mode a level aims at the score of the next one, so lv1 aims at level2Score.
  // With nothing above lv3, it keeps level3Score and its progress stays full.
  if (stage == SoloPhase::lv2 || stage == SoloPhase::lv3) return config.free.level3Score;
  return config.free.level2Score;
}

std::int64_t solo_fever_target(const SoloModeState& state) {
  return state.config.subMode == SoloSubMode::stage ? state.config.stage.level3Score : state.config.free.level2Score;
}

std::int64_t update_solo_stage(SoloModeState& state) {
  auto& snap = state.mode_snapshot;
  if (!snap.free || !snap.solo) return 0;
  auto& solo = *snap.solo;
  state.gift_list.sync(state.pending_gift_details, state.finished_gift_details, solo.currentRoundGiftDetails);
  // Once the fever runs, the score no longer decides the phase, so a gift moved to another anchor
  // cannot end it. Only the remaining seconds follow the countdown, held between 0 and the fever's
  // total.
  if (solo.countdownPhase == SoloCountdownPhase::fever) {
    solo.phase = SoloPhase::fever;
    solo.feverRemainingSeconds =
        snap.countdown ? std::min(std::max<std::int64_t>(*snap.countdown, 0), solo.feverTotalSeconds) : 0;
    snap.progress = 1.0;
    snap.free->targetScore = solo_fever_target(state);
    return snap.free->targetScore;
  }
  // The score is taken as it stands; whoever changes the gifts must write currentRoundScore before
  // calling this.
  const std::int64_t e = snap.free->currentRoundScore;
  const auto& config = state.config;
  SoloPhase stage = SoloPhase::lv1;
  if (solo.subMode == SoloSubMode::free) {
    // A level score of 0 counts as not set and is passed over. With level 2 at 100 and level 3 at
    // 300, a score of 150 gives lv2, target 300 and progress 0.5.
    if (config.free.level3Score > 0 && e >= config.free.level3Score) {
      stage = SoloPhase::lv3;
    } else if (config.free.level2Score > 0 && e >= config.free.level2Score) {
      stage = SoloPhase::lv2;
    }
  } else {
    // In the stage sub-mode the phase names the level being worked on, one above the last one
    // completed. With 100, 200 and 300, a score of 150 gives lv2, target 200 and progress 0.75,
    // and a score of 300 gives the breakthrough.
    if (config.stage.level3Score > 0 && e >= config.stage.level3Score) {
      solo.phase = SoloPhase::breakthrough;
      solo.targetReached = true;
      snap.progress = 1.0;
      snap.free->targetScore = solo_fever_target(state);
      return snap.free->targetScore;
    }
    if (config.stage.level2Score > 0 && e >= config.stage.level2Score) {
      stage = SoloPhase::lv3;
    } else if (config.stage.level1Score > 0 && e >= config.stage.level1Score) {
      stage = SoloPhase::lv2;
    }
    // The breakthrough can be taken back: when a gift is assigned to another anchor and the score
    // falls below level 3, the flag clears and the level stages return.
    solo.targetReached = false;
  }
  const std::int64_t target = get_solo_level_target(state, stage);
  solo.phase = stage;
  double progress = 0.0;
  // Guards the division when no target is set; the progress is then the share of a fixed 999999,
  // so 500 points show as about 0.0005.
  if (target >= 1) {
    progress = static_cast<double>(e) / static_cast<double>(target);
  } else if (e >= 1) {
    progress = static_cast<double>(e) / 999999.0;
  }
  // Holds the progress at 1 above the target and at 0 for a negative score.
  snap.progress = std::clamp(progress, 0.0, 1.0);
  snap.free->targetScore = target;
  return target;
}

void update_solo_clock(SoloModeState& state, std::int64_t now) {
  auto& snap = state.mode_snapshot;
  const bool running = is_running(snap);
  RuntimeClockSnapshot clock;
  clock.syncedAt = now;
  // The end transition comes first, then the held countdown, then the ordinary clock. The
  // countdown is already 0 during the transition, so the other branches would show nothing left.
  if (snap.solo && snap.solo->endTransitionPhase != SoloEndTransitionPhase::none) {
    if (running && state.end_transition_deadline) {
      clock.remainingSeconds = remaining_seconds(*state.end_transition_deadline, now);
      clock.endsAt = state.end_transition_deadline;
    } else {
      // A transition without a usable deadline shows its stored seconds, with an end time only
      // while the round runs.
      const std::int64_t left = std::max<std::int64_t>(snap.solo->endTransitionClockRemainingSeconds, 0);
      clock.remainingSeconds = left;
      if (running) clock.endsAt = deadline_after(left, now);
    }
  } else if (snap.solo && snap.solo->countdownHold) {
    // A held countdown gets no end time, because it does not move with the clock.
    clock.remainingSeconds = std::max<std::int64_t>(snap.countdown.value_or(0), 0);
  } else {
    clock = project_round_clock(snap.roundStatus, snap.countdown,
                                in_fever(state) ? state.fever_deadline : state.round_deadline, now);
  }
  snap.roundClock = clock;

  if (!snap.solo) return;
  // The fever clock exists only during the fever; a stale one is removed here as soon as the phase
  // is another.
  if (snap.solo->countdownPhase != SoloCountdownPhase::fever) {
    snap.solo->feverClock.reset();
    return;
  }
  RuntimeClockSnapshot fever = project_round_clock(snap.roundStatus, snap.solo->feverRemainingSeconds,
                                                   state.fever_deadline, now);
  snap.solo->feverClock = fever;
}

void enter_solo_fever(SoloModeState& state, std::int64_t carriedSeconds, std::int64_t now) {
  auto& snap = state.mode_snapshot;
  if (!snap.solo) return;
  auto& solo = *snap.solo;
  solo.countdownHold = false;
  // Lets the automatic pause happen once more, at the fever's own zero.
  state.auto_paused_at_zero = false;
  const std::int64_t carried = solo.overflowToFever ? carriedSeconds : 0;
  // With overflow, 15 carried seconds and a duration of 60 give 75; without it the fever lasts 60.
  // The lower bound of 1 keeps a fever with a duration of 0 from starting at zero, and the
  // saturating sum cannot overflow before the upper bound applies.
  const std::int64_t total =
      std::clamp<std::int64_t>(loose::sat_add(carried, state.config.stage.feverDuration), 1, kMaxFeverSeconds);
  solo.countdownPhase = SoloCountdownPhase::fever;
  solo.phase = SoloPhase::fever;
  solo.carriedCountdown = carried;
  solo.feverTotalSeconds = total;
  solo.feverRemainingSeconds = total;
  snap.countdown = total;
  state.fever_deadline = deadline_after(total, now);
  // Both deadlines must match here as in arm_solo_clocks, or the old round end would stay behind
  // under the running fever.
  state.round_deadline = state.fever_deadline;
  reset_solo_end_transition(state);
  snap.progress = 1.0;
  if (snap.free) snap.free->targetScore = solo_fever_target(state);
}

void reset_solo_end_transition(SoloModeState& state) {
  if (auto& solo = state.mode_snapshot.solo) {
    solo->endTransitionPhase = SoloEndTransitionPhase::none;
    solo->endTransitionClockDurationSeconds = kEndTransitionClockSeconds;
    solo->endTransitionClockRemainingSeconds = 0;
  }
  state.end_transition_deadline.reset();
}

namespace {

// The round end at a countdown's zero or after the end transition; the
// caller publishes the round.
void end_solo_round_on_timeout(SoloModeState& state, std::vector<RuntimeEvent>& events, std::int64_t now) {
  auto& snap = state.mode_snapshot;
  // Open gifts are finalized before the settlement, since the round record copies the list of
  // finished gifts.
  if (state.round_gifts.pendingGifts.has_open()) {
    for (auto& event : state.flush_pending_gifts(FinalizationReason::timeout, true, now)) {
      events.push_back(std::move(event));
    }
  }
  // Settled before the status becomes ended, so that solo_round_anchor_id still answers the active
  // anchor, and before the clocks are reset.
  events.push_back(settle_solo_round(state, "timeout", now));
  snap.roundStatus = RuntimeRoundStatus::ended;
  snap.countdown = 0;
  clear_deadlines(state);
  reset_solo_end_transition(state);
  if (snap.solo) snap.solo->countdownHold = false;
}

}  // namespace

RuntimeStep handle_solo_countdown_zero(SoloModeState& state, std::vector<RuntimeEvent> events, std::int64_t now) {
  auto& snap = state.mode_snapshot;
  const bool fever = in_fever(state);
  // The flag makes the pause happen once: when the round runs again and comes back to zero, the
  // branches below decide.
  if (state.config.autoPauseOnTimeout && !state.auto_paused_at_zero && snap.solo &&
      (fever || snap.solo->countdownPhase == SoloCountdownPhase::main)) {
    state.auto_paused_at_zero = true;
    snap.countdown = 0;
    clear_deadlines(state);
    snap.roundStatus = RuntimeRoundStatus::paused;
    events.push_back(insert_event_anchor_id(make_runtime_event("ROUND_PAUSED"), snap.activeAnchorId));
  } else if (!snap.solo) {
    end_solo_round_on_timeout(state, events, now);
  } else if (snap.solo->subMode == SoloSubMode::stage && snap.solo->countdownPhase == SoloCountdownPhase::main &&
             snap.solo->feverEnabled && snap.solo->targetReached) {
    // Nothing is carried over, because the countdown has run out; the fever gets its configured
    // duration only.
    enter_solo_fever(state, 0, now);
  } else if (snap.solo->subMode == SoloSubMode::stage &&
             (snap.solo->phase == SoloPhase::breakthrough || snap.solo->phase == SoloPhase::fever)) {
    // A breakthrough with the fever switched off, or a fever that has run out, ends the round at
    // once without an end transition.
    end_solo_round_on_timeout(state, events, now);
  } else {
    // The round is not over yet: the status stays running, the transition shows zero for one
    // second, and tick then moves it on to its clock phase. Gifts arriving meanwhile still count
    // and can still lead into the fever.
    auto& solo = *snap.solo;
    solo.countdownHold = false;
    snap.countdown = 0;
    state.round_deadline.reset();
    state.fever_deadline.reset();
    solo.endTransitionPhase = SoloEndTransitionPhase::zero;
    solo.endTransitionClockDurationSeconds = kEndTransitionClockSeconds;
    solo.endTransitionClockRemainingSeconds = 1;
    state.end_transition_deadline = deadline_after(1, now);
  }
  return state.publish_round(std::move(events), now);
}

RuntimeEvent settle_solo_round(SoloModeState& state, std::string_view reason, std::int64_t now) {
  auto& snap = state.mode_snapshot;
  // Taken before the start time and the contribution ranking are cleared below.
  const EndedRound ended = state.ended_round();
  // Brings the phase in line with the final score, because the record keeps it as phaseAtEnd.
  update_solo_stage(state);
  const auto& config = state.config;
  const bool stage = config.subMode == SoloSubMode::stage;

  // Without an anchor, a start time or the free part there is no record; the event is still
  // answered.
  if (ended.anchorId && state.round_started_at && snap.free) {
    FreeRoundRecord record = state.round_record("solo-round-", ended, now);
    // Only the stage sub-mode with a level 3 score can miss its target: at 300, a score of 250
    // gives false. The free sub-mode gives true at any score.
    record.targetReached = !(stage && config.stage.level3Score > 0) || ended.score >= config.stage.level3Score;
    if (snap.solo) record.phaseAtEnd = std::string(json::enum_text(snap.solo->phase));
    const GiftDetailList& finished = state.finished_gift_details;
    record.giftDetails = finished;
    // Copied before the record is moved into the list, because the snapshot needs the same
    // contributions.
    auto ranked = record.contributions;
    // Newest first: solo_round_anchor_id and assign_gift look for the current round at the front.
    snap.free->roundRecords.insert(snap.free->roundRecords.begin(), std::move(record));
    snap.free->currentRoundScore = solo_round_score(state);
    snap.free->currentRoundContributions = std::move(ranked);
    state.contribution_ranking.clear();
  }
  // Cleared even when no record was made; a second settlement of the same round then adds none.
  state.round_started_at.reset();

  RuntimeEvent event = state.round_end_event(ended, reason);
  if (const auto* newest = state.newest_record_of_round()) {
    event["targetReached"] = newest->targetReached;
    if (newest->phaseAtEnd) event["phaseAtEnd"] = *newest->phaseAtEnd;
    event["subMode"] = json::enum_text(config.subMode);
    // The free sub-mode has no level 1 score, so it reports 0.
    event["lv1Score"] = stage ? config.stage.level1Score : 0;
    event["lv2Score"] = stage ? config.stage.level2Score : config.free.level2Score;
    event["lv3Score"] = stage ? config.stage.level3Score : config.free.level3Score;
  }
  return event;
}

void refresh_solo_standings(SoloModeState& state) {
  static const InsertionOrderedMap<std::int64_t> noBaseline;
  auto& snap = state.mode_snapshot;
  Leaderboard board = build_anchor_leaderboard(snap.anchors, noBaseline, noBaseline, state.anchor_votes);
  snap.leaderboard = std::move(board.entries);
  snap.totalDiamonds = board.total;
  snap.roundRoster = build_round_roster(snap);
  set_user_ranking(snap, state.round_gifts.userTotals, state.contribution_ranking);
  if (!snap.free) return;
  const auto& vote = state.config.interactiveVote;
  // Votes already counted stay visible after voting is switched off: 0 comment votes and 3 like
  // votes keep the section, with its enabled flag false.
  if (vote.enabled || loose::sat_add(state.comment_votes, state.like_votes) > 0) {
    snap.free->interactiveVote = FreeInteractiveVoteSnapshot{vote.enabled, vote.showVotes, vote.bubbleEnabled,
                                                             state.comment_votes, state.like_votes, false};
  } else {
    snap.free->interactiveVote.reset();
  }
}

std::optional<std::string> solo_round_anchor_id(const SoloModeState& state) {
  const auto& snap = state.mode_snapshot;
  // After the end a new selection may already have changed the active anchor, while the round's
  // gifts still belong to the recorded one. The round number check keeps an older record from
  // answering for a round that ended without its own.
  if (snap.roundStatus == RuntimeRoundStatus::ended && snap.free && !snap.free->roundRecords.empty() &&
      snap.free->roundRecords.front().roundNumber == snap.currentRound) {
    return snap.free->roundRecords.front().anchorId;
  }
  return snap.activeAnchorId;
}

std::int64_t score_assigned_to_other_anchors(const SoloModeState& state) {
  const auto current = solo_round_anchor_id(state);
  std::int64_t sum = 0;
  for (const auto& detail : state.finished_gift_details) {
    // A gift without an assignment belongs to the round's anchor, as does one assigned to that
    // anchor by id. If no round anchor is known, every assigned gift counts as another's.
    if (!detail.assignedAnchorId) continue;
    if (current && *detail.assignedAnchorId == *current) continue;
    sum = loose::sat_add(sum, std::max<std::int64_t>(detail.totalPrice, 0));
  }
  return sum;
}

// A round total of 1000 with a gift of 300 assigned to another anchor gives 700. The result
// follows from the gift list each time, so it cannot drift from the assignments.
std::int64_t solo_round_score(const SoloModeState& state) {
  return loose::sat_sub(state.round_gifts.totalScore, score_assigned_to_other_anchors(state));
}

std::int64_t read_stage_level3_score(const SoloModeState& state) {
  return state.config.subMode == SoloSubMode::stage ? state.config.stage.level3Score : 0;
}

// ---------------------------------------------------------------------------
// Anchor selection

std::optional<RuntimeStep> select_solo_anchor(SoloModeState& state, const std::string& anchorId) {
  auto& snap = state.mode_snapshot;
  // Refused while a round runs or is paused, so the active anchor cannot change under its gifts.
  // Selecting the same anchor again is no change and answers nothing.
  if (!snap.free || !has_anchor(snap, anchorId) || running_or_paused(snap) ||
      snap.free->selectedAnchorId == anchorId) {
    return std::nullopt;
  }
  snap.roundPrepared = false;
  snap.free->selectedAnchorId = anchorId;
  state.store_settings(with_selected_anchor(state.mode_settings, anchorId));
  // The selection is who plays next, so the idle or ended round shows it as
  // its active anchor at once; the round start resolves it the same way.
  set_active_anchor(snap, state.current_anchor_id());
  return state.publish({});
}

// ---------------------------------------------------------------------------
// The state

std::unique_ptr<RuntimeModeState> make_solo_mode_state(const RuntimeConfigurePayload& payload, std::int64_t now,
                                                       ComboHighWaterHandle handle) {
  return std::make_unique<SoloModeState>(payload, now, std::move(handle));
}

SoloModeState::SoloModeState(const RuntimeConfigurePayload& payload, std::int64_t now, ComboHighWaterHandle handle)
    : RoundBook(payload, std::move(handle)) {
  // Has to come first: the round is configured with the duration read here, and the target below
  // needs the level scores.
  read_mode_config();
  configure_round(GameMode::solo, config.roundDuration, now);
  auto& part = *mode_snapshot.free;
  part.targetScoreEnabled = true;
  part.targetScore = get_solo_level_target(*this, SoloPhase::lv1);
  part.scoreVisible = read_display_switch(solo_preset_section(configure_payload), "scoreVisible");
  // Needed before the view is refreshed, because update_solo_stage does nothing without a solo
  // part.
  mode_snapshot.solo = init_solo_stage_state(*this);
  refresh_round_view(now);
  refresh_standings();
}

void SoloModeState::refresh(std::int64_t) { refresh_standings(); }

void SoloModeState::refresh_standings() { refresh_solo_standings(*this); }

void SoloModeState::refresh_round_view(std::int64_t now) {
  // The stage comes before the clock, since it writes the remaining fever seconds from which the
  // fever clock is projected.
  update_solo_stage(*this);
  update_solo_clock(*this, now);
}

void SoloModeState::reset_for_start(std::int64_t) {
  auto& snap = mode_snapshot;
  const auto anchor = current_anchor_id();
  reset_round_for(anchor, config.roundDuration);
  if (snap.free) snap.free->selectedAnchorId = anchor;
  // A fresh part drops any fever, hold or end transition left from the previous round.
  snap.solo = init_solo_stage_state(*this);
}

void SoloModeState::restore_booked_scores(const BookedScores& scores) {
  RoundBook::restore_booked_scores(scores);
  // Phase, target and progress are derived from the score, so they are worked out again once the
  // scores are back.
  update_solo_stage(*this);
}

void SoloModeState::arm_round_clock(std::int64_t now) { arm_solo_clocks(*this, now); }

void SoloModeState::rearm_round_clock(std::int64_t now) {
  // A held countdown must stay without a deadline; arming one would let it run on by itself.
  if (!(mode_snapshot.solo && mode_snapshot.solo->countdownHold)) arm_solo_clocks(*this, now);
}

void SoloModeState::freeze_round(std::int64_t now) { freeze_solo_clock(*this, now); }

void SoloModeState::before_round_end(std::int64_t now) {
  // A round that is not running keeps the countdown it has; a paused one was frozen at its pause.
  if (is_running(mode_snapshot)) freeze_solo_clock(*this, now);
}

RuntimeEvent SoloModeState::settle_round(std::string_view reason, std::int64_t now) {
  return settle_solo_round(*this, reason, now);
}

void SoloModeState::clear_round_clock() {
  clear_deadlines(*this);
  mode_snapshot.countdown = 0;
  reset_solo_end_transition(*this);
  if (mode_snapshot.solo) mode_snapshot.solo->countdownHold = false;
}

void SoloModeState::on_prepare(std::int64_t) {
  auto& snap = mode_snapshot;
  const auto anchor = current_anchor_id();
  set_active_anchor(snap, anchor);
  if (snap.free) snap.free->selectedAnchorId = anchor;
}

void SoloModeState::enter_next_round(std::vector<RuntimeEvent>& events, std::int64_t) {
  auto& snap = mode_snapshot;
  const auto anchor = current_anchor_id();
  // Kept before the active anchor is overwritten, so that the switch is announced only when the
  // anchor really changes.
  const auto previous = snap.activeAnchorId;
  snap.currentRound = loose::sat_add(snap.currentRound, 1);
  clear_deadlines(*this);
  reset_round();
  // The new round shows its full duration, but with the deadlines cleared it does not count down
  // until its clock is armed.
  snap.countdown = config.roundDuration;
  snap.solo = init_solo_stage_state(*this);
  // The announced switch shows in the snapshot too.
  set_active_anchor(snap, anchor);
  if (anchor && anchor != previous) {
    RuntimeEvent event = make_runtime_event("ANCHOR_SWITCH");
    event["anchorId"] = *anchor;
    events.push_back(std::move(event));
  }
}

std::optional<RuntimeStep> SoloModeState::tick(std::int64_t now) {
  auto& snap = mode_snapshot;
  if (!is_running(snap)) return std::nullopt;
  // Gifts that become final now are flushed first, and the stage updated with them, so that they
  // count before a zero is judged in the same tick.
  auto events = flush_pending_gifts(FinalizationReason::timeout, false, now);
  if (!events.empty()) update_solo_stage(*this);

  if (snap.solo && snap.solo->endTransitionPhase != SoloEndTransitionPhase::none) {
    auto& solo = *snap.solo;
    // A gift during the end transition can still reach the target; the round then turns to the
    // fever instead of ending.
    if (solo.subMode == SoloSubMode::stage && solo.countdownPhase == SoloCountdownPhase::main && solo.feverEnabled &&
        solo.targetReached) {
      reset_solo_end_transition(*this);
      enter_solo_fever(*this, 0, now);
      return publish_round(std::move(events), now);
    }
    if (solo.endTransitionPhase == SoloEndTransitionPhase::zero) {
      // In this phase a missing deadline counts as elapsed, so the transition moves on rather than
      // getting stuck at zero.
      const std::int64_t left = end_transition_deadline ? remaining_seconds(*end_transition_deadline, now) : 0;
      if (left > 0) {
        solo.endTransitionClockRemainingSeconds = left;
      } else {
        solo.endTransitionPhase = SoloEndTransitionPhase::clock;
        // The clock phase starts with its full duration, and the round ends when that has passed.
        // From the countdown's zero, the end therefore comes one second plus that duration later,
        // to the accuracy of the ticks.
        solo.endTransitionClockRemainingSeconds = solo.endTransitionClockDurationSeconds;
        end_transition_deadline = deadline_after(solo.endTransitionClockDurationSeconds, now);
      }
      return publish_round(std::move(events), now);
    }
    // Here a missing deadline falls back to the stored seconds instead, so the clock stands still
    // and the round ends only if those are 0.
    std::int64_t left = end_transition_deadline ? remaining_seconds(*end_transition_deadline, now)
                                                : solo.endTransitionClockRemainingSeconds;
    left = std::max<std::int64_t>(left, 0);
    solo.endTransitionClockRemainingSeconds = left;
    if (left > 0) return publish_round(std::move(events), now);
    end_solo_round_on_timeout(*this, events, now);
    return publish_round(std::move(events), now);
  }

  if (snap.solo && snap.solo->countdownHold) {
    if (snap.solo->countdownPhase == SoloCountdownPhase::main && level_stage(snap.solo->phase)) {
      // Time does not lower a held countdown; tick only publishes it. One stepped down to zero
      // while the round was paused is handled here, once the round runs again.
      if (snap.countdown && *snap.countdown > 0) return publish_round(std::move(events), now);
      snap.solo->countdownHold = false;
      return handle_solo_countdown_zero(*this, std::move(events), now);
    }
    // The phase left the level stages during the hold, for example through a gift that brought the
    // breakthrough. The countdown is released and runs on from where it stood: held at 7, it ends
    // 7 seconds from now.
    snap.solo->countdownHold = false;
    arm_solo_clocks(*this, now);
  }

  const auto& active = in_fever(*this) ? fever_deadline : round_deadline;
  // Without a deadline the stored countdown stands, or the full round duration if there is none.
  std::int64_t remaining = active ? remaining_seconds(*active, now) : snap.countdown.value_or(config.roundDuration);
  remaining = std::max<std::int64_t>(remaining, 0);
  snap.countdown = remaining;
  // Checked before the hold below, so a countdown that is already over is never held at zero.
  if (remaining == 0) return handle_solo_countdown_zero(*this, std::move(events), now);
  // From 10 seconds down the countdown waits for manual steps. The reading just stored is where it
  // stops: if a late tick finds 8 seconds left, it is held at 8.
  if (config.tenSecondsCountdownMode && snap.solo && snap.solo->countdownPhase == SoloCountdownPhase::main &&
      level_stage(snap.solo->phase) && remaining <= 10) {
    clear_deadlines(*this);
    snap.solo->countdownHold = true;
  }
  return publish_round(std::move(events), now);
}

std::optional<RuntimeStep> SoloModeState::apply_gift(const LiveGiftEvent& gift, std::int64_t now) {
  auto& snap = mode_snapshot;
  if (!snap.solo) return std::nullopt;
  // Read before the booking, so that the event below marks the change from not reached to reached.
  // If an assignment takes the target back and a later gift regains it, the event is sent again.
  const bool reachedBefore = snap.solo->targetReached;
  const auto booking = book_gift(gift, now);
  if (!booking) return std::nullopt;

  std::vector<RuntimeEvent> events;
  const auto& anchor = snap.anchors[booking->anchorIndex];
  if (booking->scored()) {
    // The base class total includes gifts assigned to other anchors, so the score is derived again
    // here, ahead of the stage that reads it.
    snap.free->currentRoundScore = solo_round_score(*this);
    update_solo_stage(*this);
    events.push_back(*booking->score_delta_event());
    if (!reachedBefore && snap.solo->targetReached) {
      events.push_back(build_target_reached_event(anchor.id, anchor.name));
    }
  }
  if (auto received = booking->received_event()) events.push_back(std::move(*received));
  if (auto effect = avatar_effect_event(*this, gift, anchor.id)) events.push_back(std::move(*effect));
  // A message that was neither booked nor led to an event has changed nothing worth publishing.
  if (!booking->booked && events.empty()) return std::nullopt;
  // After a scoring message the stage is current already; nothing since
  // changed the lists it reads.
  if (!booking->scored()) update_solo_stage(*this);
  return publish(std::move(events));
}

std::optional<RuntimeStep> SoloModeState::apply_like(const LiveLikeEvent& like, std::int64_t now) {
  const auto vote = count_like_vote(like, now);
  if (!vote) return std::nullopt;
  // Likes go into the last count and comments into the one before it; apply_comment passes them
  // the other way round.
  if (vote->counted.votes > 0) add_votes(vote->anchorId, 0, vote->counted.votes);
  std::vector<RuntimeEvent> events;
  if (vote->counted.completed) {
    events.push_back(build_interaction_vote_event(kInteractionVote, vote->anchorId,
                                                  find_anchor_name(mode_snapshot.anchors, vote->anchorId), "like",
                                                  like));
  }
  return publish(std::move(events));
}

std::optional<RuntimeStep> SoloModeState::apply_comment(const LiveCommentEvent& comment, std::int64_t now) {
  const auto vote = count_comment_vote(comment, now);
  if (!vote) return std::nullopt;
  if (vote->counted.votes >= 1) add_votes(vote->anchorId, vote->counted.votes, 0);
  std::vector<RuntimeEvent> events;
  if (vote->counted.completed) events.push_back(build_comment_vote_event(mode_snapshot.anchors, vote->anchorId, comment));
  return publish(std::move(events));
}

std::optional<RuntimeStep> SoloModeState::select_anchor(const std::string& anchorId, std::int64_t) {
  return select_solo_anchor(*this, anchorId);
}

std::optional<RuntimeStep> SoloModeState::update_mode_settings(const std::optional<RuntimeModeSettings>& settings,
                                                               std::int64_t) {
  auto& snap = mode_snapshot;
  // Copied before the settings are stored, as the comparison below needs the list from before the
  // change.
  const std::vector<std::string> old = snap.free ? snap.free->eliminatedAnchorIds : std::vector<std::string>{};
  store_settings(merge_mode_settings(mode_settings, settings));
  std::vector<std::string> eliminated = dedupe_ids_preserving_order(snap, mode_settings);
  const bool changed = !same_id_set(old, eliminated);
  if (changed) {
    snap.roundPrepared = false;
    mark_eliminated(snap, eliminated);
    if (snap.free) snap.free->eliminatedAnchorIds = std::move(eliminated);
  }
  if (mode_settings && mode_settings->free && mode_settings->free->selectedAnchorId) {
    // A successful selection publishes the snapshot with the new eliminations already in it. A
    // refused one falls through, so that a changed elimination list is still published.
    if (auto step = select_solo_anchor(*this, *mode_settings->free->selectedAnchorId)) return step;
  }
  if (!changed) return std::nullopt;
  return publish({});
}

std::optional<RuntimeStep> SoloModeState::refresh_preset_context(RuntimeRefreshPresetContextPayload payload,
                                                                 std::int64_t now) {
  const auto refreshed = refresh_round_context(std::move(payload), GameMode::solo, now);
  if (!refreshed) return std::nullopt;
  const RuntimeSnapshot& previous = refreshed->previous;
  const bool idle = refreshed->idle;
  auto& snap = mode_snapshot;

  auto& part = *snap.free;
  // A round in progress keeps its target and solo part across a new preset; an idle one starts
  // from the new configuration.
  part.targetScore = (!idle && previous.free) ? previous.free->targetScore : get_solo_level_target(*this, SoloPhase::lv1);
  part.targetScoreEnabled = true;
  part.scoreVisible = read_display_switch(solo_preset_section(configure_payload), "scoreVisible");

  SoloModeSnapshot solo = (!idle && previous.solo) ? *previous.solo : init_solo_stage_state(*this);
  const bool stage = config.subMode == SoloSubMode::stage;
  // These settings take effect even in a round in progress. A running fever keeps its length,
  // because feverTotalSeconds is not among them.
  solo.subMode = config.subMode;
  solo.feverEnabled = stage && config.stage.feverEnabled;
  solo.overflowToFever = stage && config.stage.overflowToFever;
  solo.feverDuration = config.stage.feverDuration;
  solo.currentRoundGiftDetails = (!idle && previous.solo) ? previous.solo->currentRoundGiftDetails
                                                          : GiftDetailList{};
  solo.anchorNameVisible = config.anchorNameVisible;
  solo.anchorAvatarVisible = config.anchorAvatarVisible;
  solo.numberStyle = config.numberStyle;
  // With the manual countdown switched off nobody would step a held countdown any more, so it is
  // released and a running round goes on from the held value.
  if (solo.countdownHold && !config.tenSecondsCountdownMode) {
    solo.countdownHold = false;
    if (is_running(snap)) {
      round_deadline = arm_deadline(snap.countdown, now);
      // The phase is read from the local copy, because the snapshot's solo part, which in_fever
      // looks at, is replaced only below.
      fever_deadline = solo.countdownPhase == SoloCountdownPhase::fever ? round_deadline : std::nullopt;
      end_transition_deadline.reset();
    }
  }
  snap.solo = std::move(solo);
  // Only an idle round takes over the new duration; one in progress keeps its countdown.
  if (idle) {
    snap.countdown = config.roundDuration;
    snap.progress = 0.0;
  }
  return publish_round({}, now);
}

std::optional<RuntimeStep> SoloModeState::assign_gift(const AssignRuntimeGiftPayload& payload, std::int64_t) {
  auto& snap = mode_snapshot;
  // Handles single gifts of the current round only; a request that names a round record is
  // refused.
  if (!snap.free || !snap.solo || payload.scope != "single" || payload.roundRecordId) return std::nullopt;
  // A request made for an earlier round must not touch a gift of this one.
  if (!json_integer_equals(payload.roundNumber, snap.currentRound)) return std::nullopt;
  // Searched through a constant view: a mutable access copies a shared node,
  // and only the one found changes.
  const GiftDetailList& finished = finished_gift_details;
  const auto found = std::find_if(finished.begin(), finished.end(), [&](const RuntimeGiftDetail& detail) {
    return (detail.giftDetailKey && *detail.giftDetailKey == payload.giftDetailId) ||
           detail.messageId == payload.giftDetailId;
  });
  if (found == finished.end() || found->pending == true) return std::nullopt;
  const auto entry = finished_gift_details.begin() + (found - finished.begin());
  // A final gift changes in place: the listed copy is rebuilt.
  gift_list.invalidate();
  const auto roundAnchor = solo_round_anchor_id(*this);
  if (!roundAnchor) return std::nullopt;
  // A gift assigned before moves from its present holder, not from the round's anchor, so it can
  // go from one other anchor directly to a third.
  const std::string source = entry->assignedAnchorId.value_or(*roundAnchor);
  const auto from = anchor_index(snap, source);
  const auto to = anchor_index(snap, payload.anchorId);
  if (!from || !to || *from == *to) return std::nullopt;

  const std::int64_t delta = std::max<std::int64_t>(entry->totalPrice, 0);
  // Giving a gift back to the round's anchor removes the assignment, since an unassigned gift
  // already belongs to it.
  if (payload.anchorId == *roundAnchor) {
    entry->assignedAnchorId.reset();
    entry->assignedAnchorName.reset();
  } else {
    entry->assignedAnchorId = payload.anchorId;
    entry->assignedAnchorName = snap.anchors[*to].name;
  }
  auto& fromAnchor = snap.anchors[*from];
  // The value moves from one total to the other: with 1000 and 0, a gift of 300 leaves 700 and
  // 300. Neither the result here nor the amount moved can be negative.
  fromAnchor.score = std::max<std::int64_t>(loose::sat_sub(fromAnchor.score, delta), 0);
  auto& toAnchor = snap.anchors[*to];
  toAnchor.score = loose::sat_add(toAnchor.score, delta);

  // Derived from the gift list rather than from the moved amount, so the assignment above has to
  // be written first.
  const std::int64_t roundScore = std::max<std::int64_t>(solo_round_score(*this), 0);
  snap.free->currentRoundScore = roundScore;
  if (auto* anchor = find_anchor(snap, *roundAnchor)) anchor->roundScore = roundScore;
  update_solo_stage(*this);
  // An ended round already has its record, so score, target flag and gift list are updated there
  // too; otherwise the record would contradict the snapshot.
  if (snap.roundStatus == RuntimeRoundStatus::ended && !snap.free->roundRecords.empty() &&
      snap.free->roundRecords.front().roundNumber == snap.currentRound) {
    auto& record = snap.free->roundRecords.front();
    const std::int64_t level3 = read_stage_level3_score(*this);
    record.score = roundScore;
    // The rule of settle_solo_round: without a level 3 score the target counts as reached.
    record.targetReached = level3 < 1 || roundScore >= level3;
    record.giftDetails = finished;
  }
  return publish({});
}

std::optional<RuntimeStep> SoloModeState::enter_fever(std::int64_t now) {
  auto& snap = mode_snapshot;
  if (!snap.solo || !running_or_paused(snap)) return std::nullopt;
  const auto& solo = *snap.solo;
  if (solo.subMode != SoloSubMode::stage || solo.countdownPhase != SoloCountdownPhase::main || !solo.feverEnabled ||
      !solo.targetReached) {
    return std::nullopt;
  }
  // The seconds come from the countdown last written, not from the deadline. They are passed on in
  // any case; enter_solo_fever drops them when overflow is off.
  const std::int64_t carried = snap.countdown && *snap.countdown > 0 ? *snap.countdown : 0;
  enter_solo_fever(*this, carried, now);
  return publish_round({}, now);
}

std::optional<RuntimeStep> SoloModeState::countdown_step(std::int64_t now) {
  auto& snap = mode_snapshot;
  // Manual steps work only on a held countdown; one driven by a deadline would be overwritten by
  // the next tick.
  if (!snap.solo || !snap.solo->countdownHold) return std::nullopt;
  // A missing countdown counts as 1 and so goes to 0; it never falls below that.
  snap.countdown = std::max<std::int64_t>(loose::sat_sub(snap.countdown.value_or(1), 1), 0);
  // In a paused round the zero is only shown and the hold stays on, so that tick can handle it
  // after the round runs again.
  if (*snap.countdown == 0 && is_running(snap)) {
    snap.solo->countdownHold = false;
    auto events = flush_pending_gifts(FinalizationReason::timeout, false, now);
    return handle_solo_countdown_zero(*this, std::move(events), now);
  }
  return publish_round({}, now);
}

std::optional<RuntimeStep> SoloModeState::countdown_reset(std::int64_t now) {
  auto& snap = mode_snapshot;
  if (!snap.solo || !snap.solo->countdownHold) return std::nullopt;
  // Back to 10 seconds, or to the whole round if that is shorter: a round of 120 gives 10, one of
  // 8 gives 8. The hold stays on.
  snap.countdown = std::min<std::int64_t>(config.roundDuration, 10);
  return publish_round({}, now);
}

}  // namespace zelto::engine
