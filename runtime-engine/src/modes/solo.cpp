/*
 * Runs rounds in which one active anchor plays towards score levels, in a free variant or a stage
 * variant that can go on into a fever. The state lives in SoloModeState, and free functions work
 * on it. A command, gift or tick changes the state, then update_solo_stage() derives phase and
 * target, update_solo_clock() the shown clocks and finish_solo_step() the standings. That order
 * matters, because the stage reads score and countdown, and the fever clock reads the seconds that
 * the stage has set. At zero, a countdown leads to a pause, the fever, an end transition or the
 * end.
 */
#include "runtime_engine/modes/solo.hpp"

#include <algorithm>
#include <cmath>

#include "core/json/loose_numbers.hpp"
#include "runtime_engine/clock.hpp"
#include "runtime_engine/gift_intake.hpp"
#include "runtime_engine/rankings.hpp"
#include "mode_support.hpp"

namespace zelto::engine {

using Json = nlohmann::json;
using namespace mode_support;

namespace {

bool is_running(const RuntimeSnapshot& snap) { return snap.roundStatus == RuntimeRoundStatus::running; }

// Tells the three level phases from "breakthrough" and "fever". tick() holds the countdown for its
// last seconds just in these phases.
bool level_stage(std::string_view phase) { return phase == "lv1" || phase == "lv2" || phase == "lv3"; }

// Asks countdownPhase and not phase: phase is derived again from the score at each update, while
// countdownPhase changes with the entry into the fever or a fresh stage state.
bool in_fever(const SoloModeState& state) {
  return state.mode_snapshot.solo && state.mode_snapshot.solo->countdownPhase == "fever";
}

// Leaves snap.countdown as it is. Whoever wants to keep the remaining time has to store it there
// before calling this, as freeze_solo_clock() does.
void clear_deadlines(SoloModeState& state) {
  state.round_deadline.reset();
  state.fever_deadline.reset();
  state.end_transition_deadline.reset();
}

// Round and fever deadline from the countdown (the fever one only while the
// fever runs); no end transition.
void arm_solo_clocks(SoloModeState& state, std::int64_t now) {
  state.round_deadline = arm_deadline(state.mode_snapshot.countdown, now);
  // During the fever both deadlines hold the same moment, as they do after enter_solo_fever().
  state.fever_deadline = in_fever(state) ? state.round_deadline : std::nullopt;
  state.end_transition_deadline.reset();
}

// Writes both copies of the settings: the anchor choice reads mode_settings, while a later refresh
// builds its base snapshot from configure_payload.
void store_settings(SoloModeState& state, std::optional<RuntimeModeSettings> settings) {
  state.mode_settings = std::move(settings);
  state.configure_payload.modeSettings = state.mode_settings;
}

// Without an anchor each entry becomes inactive. An id that isn't in the list does the same to the
// flags but is still stored as the active one, so callers resolve or check it first.
void set_active_anchor(RuntimeSnapshot& snap, const std::optional<std::string>& anchor) {
  snap.activeAnchorId = anchor;
  for (auto& entry : snap.anchors) entry.isActive = anchor && entry.id == *anchor;
}

// The freeze of pause and end: the fever clock while the fever runs, else the
// round clock.
void freeze_solo_clock(SoloModeState& state, std::int64_t now) {
  auto& snap = state.mode_snapshot;
  if (in_fever(state)) {
    if (state.fever_deadline) {
      // Both fields get the same seconds, since update_solo_stage() derives feverRemainingSeconds
      // from the countdown. It has to happen before the deadlines are dropped, or the time left
      // would be lost. in_fever() has already established that the solo part exists.
      snap.countdown = remaining_seconds(*state.fever_deadline, now);
      snap.solo->feverRemainingSeconds = *snap.countdown;
    }
    clear_deadlines(state);
    return;
  }
  freeze_round_clock(snap.countdown, state.round_deadline, now);
}

// Takes a number or a text such as "12.5". Any other type, and text that doesn't parse, counts as
// 0, which avatar_effect_event() treats as a gift without value.
double read_float(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return loose::parse_decimal(loose::trim(value.get_ref<const std::string&>())).value_or(0.0);
  return 0.0;
}

// Judges a message by its own quantity times unit price and not by the booked deltas, so the
// effect doesn't depend on combo tracking. With the default thresholds of 500, 1000, 2000 and
// 5000, three gifts at 400 make 1200 and give level 2. The message that ends a repeat has no
// effect, nor does a sender without an avatar.
std::optional<RuntimeEvent> avatar_effect_event(const SoloModeState& state, const LiveGiftEvent& gift,
                                                const std::string& anchorId) {
  const auto& effect = state.config.userAvatarEffect;
  if (!effect.enabled || loose::truthy(gift.repeatEnd)) return std::nullopt;
  if (!gift.avatar || loose::trim(*gift.avatar).empty()) return std::nullopt;
  const double q = read_float(gift.quantity);
  const double u = read_float(gift.unitPrice);
  const double v = (q > 0 && u > 0) ? q * u : 0.0;
  if (!(v > 0)) return std::nullopt;
  auto reaches = [v](std::int64_t threshold) { return v >= static_cast<double>(threshold); };
  int level = 0;
  // Tested from the top down, so the highest level reached wins. The thresholds are not sorted
  // when they are read, so this order alone decides between them.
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

// An unsigned value is compared as unsigned, because one beyond the signed range would wrap to a
// negative number and could match by accident. Text such as "3" and floating-point values such as
// 3.0 never match.
bool json_integer_equals(const Json& value, std::int64_t expected) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    return expected >= 0 && number == static_cast<std::uint64_t>(expected);
  }
  return value.is_number_integer() && value.get<std::int64_t>() == expected;
}

// How many anchors come before the first one with `id`; absent when none has it.
std::optional<std::size_t> find_id_position(const std::vector<RuntimeAnchorSnapshot>& anchors, std::string_view id) {
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    if (anchors[i].id == id) return i;
  }
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings

SoloModeConfig read_solo_mode_config(const Json& section) {
  // Lives beyond the call so that root and part() can refer to it in place of a missing or wrongly
  // typed section. The reads below then find no member and take their fallbacks, with no separate
  // error path.
  static const Json empty = Json::object();
  const Json& root = section.is_object() ? section : empty;
  auto part = [&root](std::string_view key) -> const Json& {
    const Json* value = member(root, key);
    return value && value->is_object() ? *value : empty;
  };
  SoloModeConfig config;
  // Just the exact text "stage" selects the stage variant; any other value keeps the default.
  if (const Json* mode = member(root, "subMode"); mode && mode->is_string() && *mode == "stage") {
    config.subMode = "stage";
  }
  config.roundDuration = read_seconds_setting(member(root, "roundDuration"), 120);
  config.autoPauseOnTimeout = is_true(member(root, "autoPauseOnTimeout"));

  const Json& free = part("free");
  config.free.level2Score = read_score_setting(member(free, "level2Score"));
  // A level is raised to at least the one before it: a level2Score of 1000 with a level3Score of
  // 400 gives 1000 for both. update_solo_stage() tests the highest level first and counts on this
  // order. The stage scores below follow the same rule.
  config.free.level3Score = std::max(read_score_setting(member(free, "level3Score")), config.free.level2Score);

  const Json& stage = part("stage");
  auto truthy = [](const Json* value) { return value && loose::truthy(*value); };
  config.stage.level1Score = read_score_setting(member(stage, "level1Score"));
  config.stage.level2Score = std::max(read_score_setting(member(stage, "level2Score")), config.stage.level1Score);
  config.stage.level3Score = std::max(read_score_setting(member(stage, "level3Score")), config.stage.level2Score);
  config.stage.feverEnabled = truthy(member(stage, "feverEnabled"));
  config.stage.feverDuration = read_seconds_setting(member(stage, "feverDuration"), 60);
  config.stage.overflowToFever = truthy(member(stage, "overflowToFever"));

  // Text in the settings becomes a flag here. With "manual", tick() stops the countdown within its
  // last ten seconds, and countdown_step() takes it down from there.
  if (const Json* mode = member(root, "tenSecondsCountdownMode"); mode && mode->is_string() && *mode == "manual") {
    config.tenSecondsCountdownMode = true;
  }
  config.anchorNameVisible = read_display_switch(root, "anchorNameVisible");
  config.anchorAvatarVisible = read_display_switch(root, "anchorAvatarVisible");
  if (const Json* style = member(root, "numberStyle"); style && style->is_number_integer()) {
    // A large unsigned value is sorted out before the signed read, where it would not fit. Just 2
    // and 3 are taken over; any other number keeps the default style.
    const bool small = style->is_number_unsigned() ? style->get<std::uint64_t>() <= 3 : true;
    const std::int64_t value = small ? style->get<std::int64_t>() : 0;
    if (value == 2 || value == 3) config.numberStyle = value;
  }

  const Json& effect = part("userAvatarEffect");
  config.userAvatarEffect.enabled = read_display_switch(effect, "enabled");
  auto& thresholds = config.userAvatarEffect;
  thresholds.level1Threshold = read_seconds_setting(member(effect, "level1Threshold"), 500);
  thresholds.level2Threshold = read_seconds_setting(member(effect, "level2Threshold"), 1000);
  thresholds.level3Threshold = read_seconds_setting(member(effect, "level3Threshold"), 2000);
  thresholds.level4Threshold = read_seconds_setting(member(effect, "level4Threshold"), 5000);

  config.interactiveVote = parse_interactive_vote_config(member(root, "interactiveVote"));
  return config;
}

// state.config is a parsed copy that doesn't follow the payload by itself, so this has to run
// again after each change of the preset.
void parse_solo_mode_settings(SoloModeState& state) {
  state.config = read_solo_mode_config(solo_preset_section(state.configure_payload));
}

// ---------------------------------------------------------------------------
// Stage

SoloModeSnapshot init_solo_stage_state(const SoloModeState& state) {
  // Builds the state of a fresh round: level one, main countdown, no end transition and no hold.
  // The fever flags can be on just in the stage variant, whatever the settings say. Since the
  // result depends on the configuration alone, callers can replace the old solo part with it
  // without leftovers.
  const auto& config = state.config;
  const bool stage = config.subMode == "stage";
  SoloModeSnapshot part;
  part.subMode = config.subMode;
  part.phase = "lv1";
  part.countdownPhase = "main";
  part.endTransitionPhase = "none";
  part.endTransitionClockDurationSeconds = kEndTransitionClockSeconds;
  part.endTransitionClockRemainingSeconds = 0;
  part.feverDuration = config.stage.feverDuration;
  part.carriedCountdown = 0;
  part.feverTotalSeconds = 0;
  part.feverRemainingSeconds = 0;
  part.numberStyle = config.numberStyle;
  part.anchorNameVisible = config.anchorNameVisible;
  part.anchorAvatarVisible = config.anchorAvatarVisible;
  part.feverEnabled = stage && config.stage.feverEnabled;
  part.overflowToFever = stage && config.stage.overflowToFever;
  part.targetReached = false;
  part.countdownHold = false;
  return part;
}

// Gives the score that ends the given level. With stage scores of 100, 500 and 1000, "lv2" aims at
// 500. The free variant has two scores for three levels, so "lv1" aims at level2Score, and "lv2"
// and "lv3" both aim at level3Score. An unknown stage name is treated as level one.
std::int64_t get_solo_level_target(const SoloModeState& state, std::string_view stage) {
  const auto& config = state.config;
  if (config.subMode == "stage") {
    if (stage == "lv2") return config.stage.level2Score;
    if (stage == "lv3") return config.stage.level3Score;
    return config.stage.level1Score;
  }
  if (stage == "lv2" || stage == "lv3") return config.free.level3Score;
  return config.free.level2Score;
}

// The target shown when no further level is left to climb, which is the case in the breakthrough
// and the fever.
std::int64_t solo_fever_target(const SoloModeState& state) {
  return state.config.subMode == "stage" ? state.config.stage.level3Score : state.config.free.level2Score;
}

// Derives phase, progress and target from the round score and returns the target. It keeps no
// history, so a repeated call with the same input changes nothing. With stage scores of 100, 500
// and 1000, a score of 250 gives "lv2", target 500 and progress 0.5; a score of 1000 gives the
// breakthrough. During the fever the score no longer matters. Without the free or the solo part it
// returns 0 and writes nothing.
std::int64_t update_solo_stage(SoloModeState& state) {
  auto& snap = state.mode_snapshot;
  if (!snap.free || !snap.solo) return 0;
  auto& solo = *snap.solo;
  // Synced ahead of the early returns below, so the shown gifts are current in the fever and the
  // breakthrough too.
  state.gift_list.sync(state.pending_gift_details, state.finished_gift_details, solo.currentRoundGiftDetails);
  if (solo.countdownPhase == "fever") {
    solo.phase = "fever";
    // Keeps the shown seconds within the fever's length: with a total of 60, a countdown of 75
    // shows 60 and a negative one shows 0.
    solo.feverRemainingSeconds =
        snap.countdown ? std::min(std::max<std::int64_t>(*snap.countdown, 0), solo.feverTotalSeconds) : 0;
    snap.progress = 1.0;
    snap.free->targetScore = solo_fever_target(state);
    return snap.free->targetScore;
  }
  const std::int64_t e = snap.free->currentRoundScore;
  const auto& config = state.config;
  std::string stage = "lv1";
  if (solo.subMode == "free") {
    // A level score of 0 means that the level is off. Without the first test a score of 0 would
    // reach it at once.
    if (config.free.level3Score > 0 && e >= config.free.level3Score) {
      stage = "lv3";
    } else if (config.free.level2Score > 0 && e >= config.free.level2Score) {
      stage = "lv2";
    }
  } else {
    if (config.stage.level3Score > 0 && e >= config.stage.level3Score) {
      solo.phase = "breakthrough";
      solo.targetReached = true;
      snap.progress = 1.0;
      snap.free->targetScore = solo_fever_target(state);
      return snap.free->targetScore;
    }
    if (config.stage.level2Score > 0 && e >= config.stage.level2Score) {
      stage = "lv3";
    } else if (config.stage.level1Score > 0 && e >= config.stage.level1Score) {
      stage = "lv2";
    }
    // Derived anew each time, so the flag falls back when assign_gift() takes a gift away and the
    // score drops below the last target.
    solo.targetReached = false;
  }
  // Looked up before the next line moves the stage name into the solo part.
  const std::int64_t target = get_solo_level_target(state, stage);
  solo.phase = std::move(stage);
  double progress = 0.0;
  if (target >= 1) {
    // Without a target of at least 1 there is nothing to divide by, so the other branch measures
    // the score against a fixed number and the progress still moves.
    progress = static_cast<double>(e) / static_cast<double>(target);
  } else if (e >= 1) {
    progress = static_cast<double>(e) / 999999.0;
  }
  snap.progress = std::clamp(progress, 0.0, 1.0);
  snap.free->targetScore = target;
  return target;
}

// Picks the source of the shown round clock: the end transition comes first, then a held
// countdown, then the fever or round deadline. It reads the round status, so a status change has
// to come before this call.
void update_solo_clock(SoloModeState& state, std::int64_t now) {
  auto& snap = state.mode_snapshot;
  const bool running = is_running(snap);
  RuntimeClockSnapshot clock;
  clock.syncedAt = now;
  if (snap.solo && snap.solo->endTransitionPhase != "none") {
    if (running && state.end_transition_deadline) {
      clock.remainingSeconds = remaining_seconds(*state.end_transition_deadline, now);
      clock.endsAt = state.end_transition_deadline;
    } else {
      const std::int64_t left = std::max<std::int64_t>(snap.solo->endTransitionClockRemainingSeconds, 0);
      clock.remainingSeconds = left;
      if (running) clock.endsAt = deadline_after(left, now);
    }
  } else if (snap.solo && snap.solo->countdownHold) {
    // The hold sets remaining seconds but no end time, because a held countdown must not run down
    // on its own.
    clock.remainingSeconds = std::max<std::int64_t>(snap.countdown.value_or(0), 0);
  } else {
    clock = project_round_clock(snap.roundStatus, snap.countdown,
                                in_fever(state) ? state.fever_deadline : state.round_deadline, now);
  }
  snap.roundClock = clock;

  if (!snap.solo) return;
  // Outside the fever the old fever clock has to be removed, or the snapshot would go on showing
  // it.
  if (snap.solo->countdownPhase != "fever") {
    snap.solo->feverClock.reset();
    return;
  }
  RuntimeClockSnapshot fever = project_round_clock(snap.roundStatus, snap.solo->feverRemainingSeconds,
                                                   state.fever_deadline, now);
  snap.solo->feverClock = fever;
}

// Switches the main countdown to the fever. The length is the fever duration plus the carried
// seconds when overflow is on: a duration of 60 and 25 carried seconds make 85 if the cap allows
// it, and 60 with overflow off. At least one second remains in any case. The shown clocks are not
// written here, so callers run update_solo_clock() afterwards.
void enter_solo_fever(SoloModeState& state, std::int64_t carriedSeconds, std::int64_t now) {
  auto& snap = state.mode_snapshot;
  if (!snap.solo) return;
  auto& solo = *snap.solo;
  solo.countdownHold = false;
  // Cleared so that the fever's own zero can pause the round once more when auto pause is
  // configured.
  state.auto_paused_at_zero = false;
  const std::int64_t carried = solo.overflowToFever ? carriedSeconds : 0;
  const std::int64_t total =
      std::clamp<std::int64_t>(loose::sat_add(carried, state.config.stage.feverDuration), 1, kMaxFeverSeconds);
  solo.countdownPhase = "fever";
  solo.phase = "fever";
  solo.carriedCountdown = carried;
  solo.feverTotalSeconds = total;
  solo.feverRemainingSeconds = total;
  snap.countdown = total;
  state.fever_deadline = deadline_after(total, now);
  state.round_deadline = state.fever_deadline;
  reset_solo_end_transition(state);
  snap.progress = 1.0;
  if (snap.free) snap.free->targetScore = solo_fever_target(state);
}

// Phase and deadline are reset together. tick() and update_solo_clock() recognise a transition by
// endTransitionPhase, so dropping the deadline alone would leave it in progress.
void reset_solo_end_transition(SoloModeState& state) {
  if (auto& solo = state.mode_snapshot.solo) {
    solo->endTransitionPhase = "none";
    solo->endTransitionClockDurationSeconds = kEndTransitionClockSeconds;
    solo->endTransitionClockRemainingSeconds = 0;
  }
  state.end_transition_deadline.reset();
}

namespace {

// The round end at a countdown's zero or after the end transition.
void end_solo_round_on_timeout(SoloModeState& state, std::vector<RuntimeEvent>& events, std::int64_t now) {
  auto& snap = state.mode_snapshot;
  // Open gifts are closed first, so that their details are in the finished table when the round
  // record copies it.
  if (state.round_gifts.pendingGifts.has_open()) {
    for (auto& event : flush_solo_pending_gifts(state, FinalizationReason::timeout, true, now)) {
      events.push_back(std::move(event));
    }
  }
  for (auto& event : build_solo_round_end_event(state, "timeout", now)) events.push_back(std::move(event));
  // Follows the record and comes before update_solo_clock(), which has to project the clock for a
  // round that has ended.
  snap.roundStatus = RuntimeRoundStatus::ended;
  snap.countdown = 0;
  clear_deadlines(state);
  reset_solo_end_transition(state);
  if (snap.solo) snap.solo->countdownHold = false;
  update_solo_stage(state);
  update_solo_clock(state, now);
}

}  // namespace

// Decides what a countdown at zero leads to. An auto pause comes first, once for each countdown;
// after a resume the flag is set, so the next zero moves on to the cases below. A stage round with
// its target reached then enters the fever, a finished fever or a breakthrough without fever ends
// the round, and a round that missed its target goes into the end transition.
RuntimeStep emit_solo_timeout_events(SoloModeState& state, std::vector<RuntimeEvent> events, std::int64_t now) {
  auto& snap = state.mode_snapshot;
  const bool fever = in_fever(state);
  if (state.config.autoPauseOnTimeout && !state.auto_paused_at_zero && snap.solo &&
      (fever || snap.solo->countdownPhase == "main")) {
    state.auto_paused_at_zero = true;
    snap.countdown = 0;
    clear_deadlines(state);
    snap.roundStatus = RuntimeRoundStatus::paused;
    update_solo_stage(state);
    update_solo_clock(state, now);
    events.push_back(insert_event_anchor_id(make_runtime_event("ROUND_PAUSED"), snap.activeAnchorId));
  } else if (!snap.solo) {
    end_solo_round_on_timeout(state, events, now);
  } else if (snap.solo->subMode == "stage" && snap.solo->countdownPhase == "main" && snap.solo->feverEnabled &&
             snap.solo->targetReached) {
    // Nothing is carried over, since the countdown has run out; enter_fever() is the path that can
    // bring seconds along.
    enter_solo_fever(state, 0, now);
    update_solo_clock(state, now);
  } else if (snap.solo->subMode == "stage" && (snap.solo->phase == "breakthrough" || snap.solo->phase == "fever")) {
    end_solo_round_on_timeout(state, events, now);
  } else {
    auto& solo = *snap.solo;
    solo.countdownHold = false;
    snap.countdown = 0;
    state.round_deadline.reset();
    state.fever_deadline.reset();
    // The transition starts with "zero" for one second, after which tick() runs the "clock" part.
    // The round status stays running meanwhile, so gifts still count and can reach the target.
    solo.endTransitionPhase = "zero";
    solo.endTransitionClockDurationSeconds = kEndTransitionClockSeconds;
    solo.endTransitionClockRemainingSeconds = 1;
    state.end_transition_deadline = deadline_after(1, now);
    update_solo_stage(state);
    update_solo_clock(state, now);
  }
  return finish_solo_step(state, std::move(events));
}

// Does more than build an event: it stores the round's record, refreshes the round score and the
// contributions, and clears startedAt. That last step keeps a second call for the same round from
// adding another record. It has to run after the pending gifts are flushed and before the round's
// data is reset.
std::vector<RuntimeEvent> build_solo_round_end_event(SoloModeState& state, std::string_view reason,
                                                     std::int64_t now) {
  auto& snap = state.mode_snapshot;
  const RuntimeAnchorSnapshot* ended = snap.activeAnchorId ? find_anchor(snap, *snap.activeAnchorId) : nullptr;
  const std::optional<std::string> endedId = ended ? std::optional<std::string>(ended->id) : std::nullopt;
  const std::string endedName = ended ? ended->name : std::string();
  const std::int64_t score = ended ? ended->roundScore : 0;
  const std::int64_t roundNumber = snap.currentRound;
  // Brings the phase up to date before it is stored as phaseAtEnd.
  update_solo_stage(state);
  const bool votesShown =
      state.config.interactiveVote.enabled || loose::sat_add(state.comment_votes, state.like_votes) >= 1;
  const auto& config = state.config;
  const bool stage = config.subMode == "stage";

  if (ended && state.startedAt && snap.free) {
    FreeRoundRecord record;
    record.id = "solo-round-" + std::to_string(roundNumber) + "-" + std::to_string(now);
    record.roundNumber = roundNumber;
    record.anchorId = *endedId;
    record.anchorName = endedName;
    record.startedAt = *state.startedAt;
    record.endedAt = now;
    record.score = score;
    // Where there is no target to miss, as in the free variant or with a level3Score of 0, the
    // round counts as reached. With a stage target of 1000, a score of 999 gives false and 1000
    // gives true.
    record.targetReached = !(stage && config.stage.level3Score > 0) || score >= config.stage.level3Score;
    if (snap.solo) record.phaseAtEnd = snap.solo->phase;
    if (votesShown) {
      record.commentVotes = state.comment_votes;
      record.likeVotes = state.like_votes;
    }
    auto ranked = rank_user_contributions(state.round_gifts.userTotals);
    // Copied here because the same list is moved into the free part further down.
    record.contributions = ranked;
    record.giftDetails.assign(state.finished_gift_details.begin(), state.finished_gift_details.end());
    // The newest record goes to the front. The event below, clone_current_anchor_id() and
    // assign_gift() all look for the current round there.
    snap.free->roundRecords.insert(snap.free->roundRecords.begin(), std::move(record));
    snap.free->currentRoundScore =
        loose::sat_sub(state.round_gifts.totalScore, sum_scores_excluding_anchor(state));
    snap.free->currentRoundContributions = std::move(ranked);
    // The shown list was just replaced by a full ranking, so the incremental one has to forget
    // what it knew about the old list.
    state.contribution_ranking.clear();
  }
  state.startedAt.reset();

  RuntimeEvent event = make_runtime_event("ROUND_END");
  event["roundNumber"] = roundNumber;
  if (endedId) event["anchorId"] = *endedId;
  event["scoreDelta"] = score;
  // The round number is compared because the front record may belong to an earlier round when none
  // was stored for this one.
  if (snap.free && !snap.free->roundRecords.empty() && snap.free->roundRecords.front().roundNumber == roundNumber) {
    const auto& newest = snap.free->roundRecords.front();
    event["targetReached"] = newest.targetReached;
    if (newest.phaseAtEnd) event["phaseAtEnd"] = *newest.phaseAtEnd;
    event["subMode"] = config.subMode;
    event["lv1Score"] = stage ? config.stage.level1Score : 0;
    event["lv2Score"] = stage ? config.stage.level2Score : config.free.level2Score;
    event["lv3Score"] = stage ? config.stage.level3Score : config.free.level3Score;
  }
  if (votesShown && endedId) {
    event["commentVotes"] = state.comment_votes;
    event["likeVotes"] = state.like_votes;
  }
  event["reason"] = reason;
  return {std::move(event)};
}

// Derives leaderboard, total, roster, user ranking and vote display from the scores and tallies,
// so it belongs after the last change of a step. The vote display stays after voting was switched
// off as long as the round has votes; otherwise it is removed.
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
  if (vote.enabled || loose::sat_add(state.comment_votes, state.like_votes) > 0) {
    snap.free->interactiveVote = FreeInteractiveVoteSnapshot{vote.enabled, vote.showVotes, vote.bubbleEnabled,
                                                             state.comment_votes, state.like_votes, false};
  } else {
    snap.free->interactiveVote.reset();
  }
}

// Tries the settings first, then the snapshot's selection, then the active anchor, and at last the
// first one listed. Each candidate has to be in the anchor list, so an id left over from an
// earlier list falls through to the next choice. The result is empty just when there are no
// anchors.
std::optional<std::string> resolve_solo_current_anchor(const RuntimeSnapshot& snapshot,
                                                       const std::optional<RuntimeModeSettings>& settings) {
  if (settings && settings->free && settings->free->selectedAnchorId && !settings->free->selectedAnchorId->empty() &&
      has_anchor(snapshot, *settings->free->selectedAnchorId)) {
    return settings->free->selectedAnchorId;
  }
  if (snapshot.free && snapshot.free->selectedAnchorId && has_anchor(snapshot, *snapshot.free->selectedAnchorId)) {
    return snapshot.free->selectedAnchorId;
  }
  if (snapshot.activeAnchorId && has_anchor(snapshot, *snapshot.activeAnchorId)) return snapshot.activeAnchorId;
  if (snapshot.anchors.empty()) return std::nullopt;
  return snapshot.anchors.front().id;
}

// ---------------------------------------------------------------------------
// Gift bookkeeping

void upsert_solo_gift_contribution(SoloModeState& state, std::string_view key, const RuntimeGiftDetail& detail,
                                   std::int64_t quantity, std::int64_t score) {
  upsert_gift_contribution(state.pending_gift_details, state.gift_list, key, detail, quantity, score);
}

bool finalize_solo_pending_gift(SoloModeState& state, const FinishedGift& finished) {
  return finalize_pending_gift(state.pending_gift_details, state.finished_gift_details, state.gift_list, finished);
}

GiftEventBinding build_solo_auto_binding(const SoloModeState& state, bool withAnchor, std::size_t index) {
  return auto_binding(state.mode_snapshot, withAnchor, index);
}

// Hands finalize_solo_pending_gift to the shared flush as a callback, through which the flush
// reaches this state's own detail tables.
std::vector<RuntimeEvent> flush_solo_pending_gifts(SoloModeState& state, FinalizationReason reason, bool all,
                                                   std::int64_t now) {
  return flush_pending_round_gifts(state, reason, all, now, finalize_solo_pending_gift);
}

// The common exit of a step, to be called after the stage and clock updates. A step without events
// still tells the caller that the snapshot may have changed, where an empty optional says that the
// input was not taken up.
RuntimeStep finish_solo_step(SoloModeState& state, std::vector<RuntimeEvent> events) {
  refresh_solo_standings(state);
  return RuntimeStep{std::move(events)};
}

// Names the anchor to whom the round's score belongs. After the end that is the one in the record,
// because select_solo_anchor() may already have moved activeAnchorId to the next player.
std::optional<std::string> clone_current_anchor_id(const SoloModeState& state) {
  const auto& snap = state.mode_snapshot;
  if (snap.roundStatus == RuntimeRoundStatus::ended && snap.free && !snap.free->roundRecords.empty() &&
      snap.free->roundRecords.front().roundNumber == snap.currentRound) {
    return snap.free->roundRecords.front().anchorId;
  }
  return snap.activeAnchorId;
}

// Adds up the finished gifts that were assigned to someone other than the round's anchor. Callers
// subtract the sum from the round total: with a total of 1000 and a gift of 300 assigned
// elsewhere, 700 stay with the anchor. A gift without an assignment belongs to the round's anchor
// and is skipped, and a negative price counts as 0.
std::int64_t sum_scores_excluding_anchor(const SoloModeState& state) {
  const auto current = clone_current_anchor_id(state);
  std::int64_t sum = 0;
  for (const auto& detail : state.finished_gift_details) {
    if (!detail.assignedAnchorId) continue;
    if (current && *detail.assignedAnchorId == *current) continue;
    sum = loose::sat_add(sum, std::max<std::int64_t>(detail.totalPrice, 0));
  }
  return sum;
}

// Returns 0 for the free variant, which assign_gift() reads as having no target to reach.
std::int64_t read_stage_level3_score(const SoloModeState& state) {
  return state.config.subMode == "stage" ? state.config.stage.level3Score : 0;
}

// ---------------------------------------------------------------------------
// Anchor selection

std::optional<RuntimeStep> select_solo_anchor(SoloModeState& state, const std::string& anchorId) {
  // An anchor can't be changed while a round is running or paused. An unlisted or already selected
  // anchor is turned down as well, before anything is written.
  auto& snap = state.mode_snapshot;
  if (!snap.free || !has_anchor(snap, anchorId) || running_or_paused(snap) ||
      snap.free->selectedAnchorId == anchorId) {
    return std::nullopt;
  }
  snap.roundPrepared = false;
  snap.free->selectedAnchorId = anchorId;
  // The selection goes into the settings too. The resolver asks them before the snapshot, so an
  // older id left there would win over the new one.
  store_settings(state, with_selected_anchor(state.mode_settings, anchorId));
  // The selection is who plays next, so the idle or ended round shows it as
  // its active anchor at once; the round start resolves it the same way.
  set_active_anchor(snap, resolve_solo_current_anchor(snap, state.mode_settings));
  return finish_solo_step(state, {});
}

// ---------------------------------------------------------------------------
// The state

std::unique_ptr<RuntimeModeState> make_solo_mode_state(const RuntimeConfigurePayload& payload, std::int64_t now,
                                                       ComboHighWaterHandle handle) {
  return std::make_unique<SoloModeState>(payload, now, std::move(handle));
}

// The configuration is parsed first, because the countdown, the target and the solo part are taken
// from it. The free and solo parts both have to exist before update_solo_stage(), which does
// nothing without them.
SoloModeState::SoloModeState(const RuntimeConfigurePayload& payload, std::int64_t now, ComboHighWaterHandle handle)
    : configure_payload(payload), mode_settings(payload.modeSettings), combo_high_water(std::move(handle)) {
  parse_solo_mode_settings(*this);
  mode_snapshot = build_base_snapshot(configure_payload, now);
  auto& snap = mode_snapshot;
  const auto current = resolve_solo_current_anchor(snap, mode_settings);
  const auto eliminated = dedupe_ids_preserving_order(snap, mode_settings);
  snap.mode = GameMode::solo;
  snap.roundStatus = RuntimeRoundStatus::idle;
  snap.countdown = config.roundDuration;
  snap.progress = 0.0;
  set_active_anchor(snap, current);
  mark_eliminated(snap, eliminated);

  FreeModeSnapshot part;
  part.selectedAnchorId = current;
  part.eliminatedAnchorIds = eliminated;
  part.targetScoreEnabled = true;
  part.targetScore = get_solo_level_target(*this, "lv1");
  part.scoreVisible = read_display_switch(solo_preset_section(configure_payload), "scoreVisible");
  snap.free = std::move(part);
  snap.solo = init_solo_stage_state(*this);
  update_solo_stage(*this);
  update_solo_clock(*this, now);
  refresh_solo_standings(*this);
}

void SoloModeState::refresh(std::int64_t) { refresh_solo_standings(*this); }

// Begins a round for the anchor that the resolver picks. Round scores go back to 0 while total
// scores stay, and the round count grows for the active anchor alone.
RuntimeStep SoloModeState::start_round(std::int64_t now) {
  auto& snap = mode_snapshot;
  const auto anchor = resolve_solo_current_anchor(snap, mode_settings);
  startedAt = now;
  snap.countdown = config.roundDuration;
  snap.progress = 0.0;
  snap.activeAnchorId = anchor;
  for (auto& entry : snap.anchors) {
    entry.isActive = anchor && entry.id == *anchor;
    entry.roundScore = 0;
    if (entry.isActive) entry.roundCount = loose::sat_add(entry.roundCount, 1);
  }
  if (snap.free) {
    snap.free->selectedAnchorId = anchor;
    snap.free->currentRoundScore = 0;
    snap.free->currentRoundContributions.clear();
  }
  reset_round();
  auto_paused_at_zero = false;
  // Replaced before the clocks are armed: a fever phase left from the last round would make
  // arm_solo_clocks() set a fever deadline. The countdown was set above for the same reason, as
  // the deadline is computed from it.
  snap.solo = init_solo_stage_state(*this);
  arm_solo_clocks(*this, now);
  snap.roundPrepared = false;
  snap.roundStatus = RuntimeRoundStatus::running;
  update_solo_stage(*this);
  update_solo_clock(*this, now);
  return finish_solo_step(*this, {insert_event_anchor_id(make_runtime_event("ROUND_START"), snap.activeAnchorId)});
}

RuntimeStep SoloModeState::resume_round(std::int64_t now) {
  auto& snap = mode_snapshot;
  // A held countdown moves through countdown_step() alone, and arming it here would let it run on
  // by itself.
  if (!(snap.solo && snap.solo->countdownHold)) arm_solo_clocks(*this, now);
  snap.roundPrepared = false;
  snap.roundStatus = RuntimeRoundStatus::running;
  update_solo_stage(*this);
  update_solo_clock(*this, now);
  return finish_solo_step(*this, {insert_event_anchor_id(make_runtime_event("ROUND_RESUMED"), snap.activeAnchorId)});
}

RuntimeStep SoloModeState::pause_round(std::int64_t now) {
  auto& snap = mode_snapshot;
  // Has to come first, since it turns the running deadline into plain seconds: with 45 seconds
  // left the countdown becomes 45, and resume_round() arms a new deadline from that.
  freeze_solo_clock(*this, now);
  snap.roundStatus = RuntimeRoundStatus::paused;
  update_solo_stage(*this);
  update_solo_clock(*this, now);
  return finish_solo_step(*this, {insert_event_anchor_id(make_runtime_event("ROUND_PAUSED"), snap.activeAnchorId)});
}

RuntimeStep SoloModeState::end_round(std::int64_t now) {
  auto& snap = mode_snapshot;
  snap.roundPrepared = false;
  // A paused round was frozen when it was paused, so its countdown already holds the time left.
  if (is_running(snap)) freeze_solo_clock(*this, now);
  // Closes the remaining gifts ahead of the record, which copies the finished details and ranks
  // the contributions.
  auto events = flush_solo_pending_gifts(*this, FinalizationReason::manual, true, now);
  for (auto& event : build_solo_round_end_event(*this, "manual", now)) events.push_back(std::move(event));
  snap.roundStatus = RuntimeRoundStatus::ended;
  clear_deadlines(*this);
  snap.countdown = 0;
  reset_solo_end_transition(*this);
  if (snap.solo) snap.solo->countdownHold = false;
  update_solo_stage(*this);
  update_solo_clock(*this, now);
  return finish_solo_step(*this, std::move(events));
}

// Shows the anchor that would play next, found with the same resolver that start_round() uses.
// Scores and countdown are not reset here, as that belongs to the start.
RuntimeStep SoloModeState::prepare_round(std::int64_t now) {
  auto& snap = mode_snapshot;
  snap.roundPrepared = true;
  const auto anchor = resolve_solo_current_anchor(snap, mode_settings);
  set_active_anchor(snap, anchor);
  if (snap.free) snap.free->selectedAnchorId = anchor;
  update_solo_stage(*this);
  update_solo_clock(*this, now);
  return finish_solo_step(*this, {});
}

RuntimeStep SoloModeState::next_round(std::int64_t now) {
  auto& snap = mode_snapshot;
  const auto anchor = resolve_solo_current_anchor(snap, mode_settings);
  // Kept before the active anchor is replaced, so that a switch is announced just when the anchor
  // differs.
  const auto previous = snap.activeAnchorId;
  snap.currentRound = loose::sat_add(snap.currentRound, 1);
  // Without a start time build_solo_round_end_event() stores no record, so the new round can't
  // leave one before it has been started.
  startedAt.reset();
  clear_deadlines(*this);
  reset_round();
  snap.roundStatus = RuntimeRoundStatus::idle;
  snap.roundPrepared = false;
  snap.countdown = config.roundDuration;
  snap.solo = init_solo_stage_state(*this);
  // The announced switch shows in the snapshot too.
  set_active_anchor(snap, anchor);
  update_solo_stage(*this);
  update_solo_clock(*this, now);
  std::vector<RuntimeEvent> events;
  if (anchor && anchor != previous) {
    RuntimeEvent event = make_runtime_event("ANCHOR_SWITCH");
    event["anchorId"] = *anchor;
    events.push_back(std::move(event));
  }
  return finish_solo_step(*this, std::move(events));
}

// Advances a running round; in any other status it does nothing. Stale gifts are flushed first,
// then one of three paths is taken: the end transition, a held countdown or the ordinary
// countdown. Each call on a running round returns a step even without events, so the shown clocks
// stay current.
std::optional<RuntimeStep> SoloModeState::tick(std::int64_t now) {
  auto& snap = mode_snapshot;
  if (!is_running(snap)) return std::nullopt;
  auto events = flush_solo_pending_gifts(*this, FinalizationReason::timeout, false, now);
  // Flushed gifts have changed the detail tables, so the stage and its gift list are updated
  // before the branches below read them.
  if (!events.empty()) update_solo_stage(*this);
  // Moves the events out of the local list, so it may be called once and has to be the last act
  // before the return.
  auto publish = [this, &events, now]() {
    update_solo_stage(*this);
    update_solo_clock(*this, now);
    return finish_solo_step(*this, std::move(events));
  };

  if (snap.solo && (snap.solo->endTransitionPhase == "zero" || snap.solo->endTransitionPhase == "clock")) {
    auto& solo = *snap.solo;
    // A gift during the transition may still have reached the last target. The fever then begins
    // in place of the round's end.
    if (solo.subMode == "stage" && solo.countdownPhase == "main" && solo.feverEnabled && solo.targetReached) {
      reset_solo_end_transition(*this);
      enter_solo_fever(*this, 0, now);
      return publish();
    }
    if (solo.endTransitionPhase == "zero") {
      // A missing deadline counts as expired, so the transition moves on to its clock part and
      // can't get stuck.
      const std::int64_t left = end_transition_deadline ? remaining_seconds(*end_transition_deadline, now) : 0;
      if (left > 0) {
        solo.endTransitionClockRemainingSeconds = left;
      } else {
        solo.endTransitionPhase = "clock";
        solo.endTransitionClockRemainingSeconds = solo.endTransitionClockDurationSeconds;
        end_transition_deadline = deadline_after(solo.endTransitionClockDurationSeconds, now);
      }
      return publish();
    }
    std::int64_t left = end_transition_deadline ? remaining_seconds(*end_transition_deadline, now)
                                                : solo.endTransitionClockRemainingSeconds;
    left = std::max<std::int64_t>(left, 0);
    solo.endTransitionClockRemainingSeconds = left;
    if (left > 0) return publish();
    // Updates stage and clock itself, so just the standings remain to be refreshed and publish()
    // is not needed.
    end_solo_round_on_timeout(*this, events, now);
    return finish_solo_step(*this, std::move(events));
  }

  if (snap.solo && snap.solo->countdownHold) {
    if (snap.solo->countdownPhase == "main" && level_stage(snap.solo->phase)) {
      if (snap.countdown && *snap.countdown > 0) return publish();
      // A held countdown can stand at zero here when its last step was taken while the round was
      // paused. The timeout that countdown_step() left open then happens on the first tick after
      // the resume.
      snap.solo->countdownHold = false;
      return emit_solo_timeout_events(*this, std::move(events), now);
    }
    // Reached when the phase has left the levels during the hold, for instance because a gift
    // brought the breakthrough. The clock then runs on from the held seconds.
    snap.solo->countdownHold = false;
    arm_solo_clocks(*this, now);
  }

  const auto& active = in_fever(*this) ? fever_deadline : round_deadline;
  // Without a deadline the stored countdown decides, and the full round duration if there is none.
  std::int64_t remaining = active ? remaining_seconds(*active, now) : snap.countdown.value_or(config.roundDuration);
  remaining = std::max<std::int64_t>(remaining, 0);
  snap.countdown = remaining;
  if (remaining == 0) return emit_solo_timeout_events(*this, std::move(events), now);
  if (config.tenSecondsCountdownMode && snap.solo && snap.solo->countdownPhase == "main" &&
      level_stage(snap.solo->phase) && remaining <= 10) {
    // Dropping the deadlines stops the clock while snap.countdown keeps its value. The hold begins
    // at the first tick with ten seconds or fewer, so after a gap between ticks it may stand at 8
    // instead of 10.
    clear_deadlines(*this);
    snap.solo->countdownHold = true;
  }
  return publish();
}

// Books a gift for the active anchor and adds the events in a fixed order: score change, target
// reached, gift received, avatar effect. The avatar effect is judged by the message itself, so it
// can make up a step on its own when the tracker reports nothing. Without a booking or an event
// the result is empty.
std::optional<RuntimeStep> SoloModeState::apply_gift(const LiveGiftEvent& gift, std::int64_t now) {
  auto& snap = mode_snapshot;
  if (!running_or_paused(snap) || !snap.free || !snap.solo || !snap.activeAnchorId) return std::nullopt;
  const auto index = anchor_index(snap, *snap.activeAnchorId);
  if (!index) return std::nullopt;
  // Remembered before the gift is booked, so that the target event goes out when the flag turns
  // from false to true and not again with each later gift.
  const bool reachedBefore = snap.solo->targetReached;

  const RuntimeGiftDetail detail = build_runtime_gift_detail(gift, now, false);
  std::optional<GiftIntakeResult> r;
  {
    r = track_combo_high_water(round_gifts, gift, now, *combo_high_water);
  }
  std::optional<std::string> comboKey = r ? normalize_combo_key(r->key) : std::nullopt;
  if (!comboKey) comboKey = make_combo_key(detail);

  bool booked = false;
  if (r && comboKey) {
    if (r->scoreDelta > 0 || r->countDelta > 0) {
      upsert_solo_gift_contribution(*this, *comboKey, detail, r->countDelta, r->scoreDelta);
      booked = true;
    }
    // Runs after the delta was added, so that the entry being closed includes this message.
    if (r->finished && finalize_solo_pending_gift(*this, *r->finished)) booked = true;
  } else if (r && r->scoreDelta > 0) {
    add_single_gift(single_gift_detail(detail, *r));
    booked = true;
  }

  const GiftEventBinding binding = build_solo_auto_binding(*this, true, *index);
  std::vector<RuntimeEvent> events;
  auto& anchor = snap.anchors[*index];
  if (r && r->scoreDelta > 0) {
    anchor.score = loose::sat_add(anchor.score, r->scoreDelta);
    anchor.roundScore = loose::sat_add(anchor.roundScore, r->scoreDelta);
    rank_sender(r->gift.userId, true, snap.free->currentRoundContributions);
    // Computed from the total minus what was assigned elsewhere, so earlier assignments hold: a
    // total of 1500 with 300 given away makes 1200. It has to precede update_solo_stage(), which
    // reads this score to find the level.
    snap.free->currentRoundScore = loose::sat_sub(round_gifts.totalScore, sum_scores_excluding_anchor(*this));
    update_solo_stage(*this);
    events.push_back(build_gift_score_delta_event(r->gift, r->scoreDelta, r->countDelta, binding));
    if (!reachedBefore && snap.solo->targetReached) {
      events.push_back(build_target_reached_event(anchor.id, anchor.name));
    }
  }
  if (r && r->scoreDelta <= 0) rank_sender(r->gift.userId, false, snap.free->currentRoundContributions);
  if (r && r->finished) {
    GiftEventBinding bound = binding;
    bound.scoreOverride = r->finished->score;
    events.push_back(build_gift_received_event(*r->finished, bound));
  }
  if (auto effect = avatar_effect_event(*this, gift, anchor.id)) events.push_back(std::move(*effect));
  if (!booked && events.empty()) return std::nullopt;
  // After a scoring message the stage is current already; nothing since
  // changed the lists it reads.
  if (!(r && r->scoreDelta > 0)) update_solo_stage(*this);
  return finish_solo_step(*this, std::move(events));
}

// Votes and completion are handled apart: the votes raise the totals, while the completed flag
// alone decides whether an event is sent. A like can therefore change the snapshot without an
// event.
std::optional<RuntimeStep> SoloModeState::apply_like(const LiveLikeEvent& like, std::int64_t now) {
  auto& snap = mode_snapshot;
  const auto vote = count_active_like(snap, config.interactiveVote, vote_tallies, like, now);
  if (!vote) return std::nullopt;
  const std::string& anchor = vote->anchorId;
  const VoteCount& counted = vote->counted;
  if (counted.votes > 0) {
    like_votes = loose::sat_add(like_votes, counted.votes);
    add_anchor_votes(anchor_votes, anchor, 0, counted.votes);
  }
  std::vector<RuntimeEvent> events;
  if (counted.completed) {
    events.push_back(build_interaction_vote_event(kInteractionVote, anchor, find_anchor_name(snap.anchors, anchor),
                                                  "like", like));
  }
  return finish_solo_step(*this, std::move(events));
}

// The counterpart of apply_like() for comments. The votes go into comment_votes and into the
// comment column of the anchor's votes, which is the argument before the like column.
std::optional<RuntimeStep> SoloModeState::apply_comment(const LiveCommentEvent& comment, std::int64_t now) {
  auto& snap = mode_snapshot;
  const auto vote = count_active_comment(snap, config.interactiveVote, vote_tallies, comment, now);
  if (!vote) return std::nullopt;
  const std::string& anchor = vote->anchorId;
  const VoteCount& counted = vote->counted;
  if (counted.votes >= 1) {
    comment_votes = loose::sat_add(comment_votes, counted.votes);
    add_anchor_votes(anchor_votes, anchor, counted.votes, 0);
  }
  std::vector<RuntimeEvent> events;
  if (counted.completed) events.push_back(build_comment_vote_event(snap.anchors, anchor, comment));
  return finish_solo_step(*this, std::move(events));
}

std::optional<RuntimeStep> SoloModeState::select_anchor(const std::string& anchorId, std::int64_t) {
  return select_solo_anchor(*this, anchorId);
}

// Merges the given settings into the present ones. Eliminations are applied before the selection
// is tried, so a step from the selection carries both changes. If the selection is refused, for
// example because a round is running, a changed elimination list still makes a step of its own.
std::optional<RuntimeStep> SoloModeState::update_mode_settings(const std::optional<RuntimeModeSettings>& settings,
                                                               std::int64_t) {
  auto& snap = mode_snapshot;
  const std::vector<std::string> old = snap.free ? snap.free->eliminatedAnchorIds : std::vector<std::string>{};
  store_settings(*this, merge_mode_settings(mode_settings, settings));
  std::vector<std::string> eliminated = dedupe_ids_preserving_order(snap, mode_settings);
  // Compared as sets, so the same ids in another order don't count as a change and don't take back
  // a prepared round.
  const bool changed = !same_id_set(old, eliminated);
  if (changed) {
    snap.roundPrepared = false;
    // Has to come before the list is moved into the free part.
    mark_eliminated(snap, eliminated);
    if (snap.free) snap.free->eliminatedAnchorIds = std::move(eliminated);
  }
  if (mode_settings && mode_settings->free && mode_settings->free->selectedAnchorId) {
    if (auto step = select_solo_anchor(*this, *mode_settings->free->selectedAnchorId)) return step;
  }
  if (!changed) return std::nullopt;
  return finish_solo_step(*this, {});
}

// Takes over a changed preset without breaking off a round. A missing preset falls back to the
// stored one, and one of another mode is turned down before anything is written. An ended round is
// treated like a running one here and keeps its data; just an idle one starts afresh.
std::optional<RuntimeStep> SoloModeState::refresh_preset_context(RuntimeRefreshPresetContextPayload payload,
                                                                 std::int64_t now) {
  auto preset = payload.preset ? payload.preset : configure_payload.preset;
  if (!preset || preset->mode != GameMode::solo) return std::nullopt;
  apply_preset_context(configure_payload, mode_settings, payload, std::move(*preset));

  parse_solo_mode_settings(*this);
  // A full copy, because the merge below writes to mode_snapshot while it still needs the old
  // anchors, scores and stage.
  const RuntimeSnapshot previous = mode_snapshot;
  RuntimeSnapshot base = build_base_snapshot(configure_payload, now);
  const auto selected = resolve_solo_current_anchor(base, mode_settings);
  const auto eliminated = dedupe_ids_preserving_order(base, mode_settings);
  std::optional<std::string> current = selected;
  // A round in play keeps its anchor if the new list still has it, even when the settings now
  // select someone else.
  if (running_or_paused(previous) && previous.activeAnchorId && has_anchor(base, *previous.activeAnchorId)) {
    current = previous.activeAnchorId;
  }
  const bool idle = previous.roundStatus.value_or(RuntimeRoundStatus::idle) == RuntimeRoundStatus::idle;

  auto& snap = mode_snapshot;
  snap.roomId = base.roomId;
  snap.roomTiktokId = base.roomTiktokId;
  snap.sessionId = base.sessionId;
  snap.configId = base.configId;
  snap.title = base.title;
  snap.mode = GameMode::solo;
  snap.status = base.status;
  snap.roundPrepared = idle && previous.roundPrepared == true;
  // Without a number in the payload the round count reached so far is kept.
  snap.currentRound = payload.currentRound.is_null() ? previous.currentRound : base.currentRound;
  snap.anchors = carry_over_anchors(std::move(base.anchors), previous.anchors, !idle);
  set_active_anchor(snap, current);
  mark_eliminated(snap, eliminated);
  snap.config = std::move(base.config);

  FreeModeSnapshot part;
  if (!idle && previous.free) {
    part.currentRoundContributions = previous.free->currentRoundContributions;
    part.currentRoundScore = previous.free->currentRoundScore;
  }
  if (previous.free) part.roundRecords = previous.free->roundRecords;
  part.eliminatedAnchorIds = eliminated;
  part.selectedAnchorId = selected;
  // The old target is a starting value; update_solo_stage() at the end derives it again from the
  // new configuration.
  part.targetScore = (!idle && previous.free) ? previous.free->targetScore : get_solo_level_target(*this, "lv1");
  part.targetScoreEnabled = true;
  part.scoreVisible = read_display_switch(solo_preset_section(configure_payload), "scoreVisible");
  snap.free = std::move(part);

  // A round that has begun keeps its phase and fever state, and the fields that come from settings
  // are then overwritten one by one. New switches so take effect in mid-round, while a running
  // fever keeps its total length: the new duration applies when a fever is next entered.
  SoloModeSnapshot solo = (!idle && previous.solo) ? *previous.solo : init_solo_stage_state(*this);
  const bool stage = config.subMode == "stage";
  solo.subMode = config.subMode;
  solo.feverEnabled = stage && config.stage.feverEnabled;
  solo.overflowToFever = stage && config.stage.overflowToFever;
  solo.feverDuration = config.stage.feverDuration;
  solo.currentRoundGiftDetails = (!idle && previous.solo) ? previous.solo->currentRoundGiftDetails
                                                          : GiftDetailList{};
  solo.anchorNameVisible = config.anchorNameVisible;
  solo.anchorAvatarVisible = config.anchorAvatarVisible;
  solo.numberStyle = config.numberStyle;
  // With the manual countdown switched off, the hold has to be lifted too. A running round goes on
  // from the held seconds at once, while a paused one gets its deadline from resume_round().
  if (solo.countdownHold && !config.tenSecondsCountdownMode) {
    solo.countdownHold = false;
    if (is_running(snap)) {
      round_deadline = arm_deadline(snap.countdown, now);
      // Asks the local solo part, since snap.solo is replaced further down and arm_solo_clocks()
      // would read the old one.
      fever_deadline = solo.countdownPhase == "fever" ? round_deadline : std::nullopt;
      end_transition_deadline.reset();
    }
  }
  if (idle) {
    clear_gift_tables();
  } else {
    // Both parts are written afresh here: their views are rebuilt.
    gift_list.invalidate();
    contribution_ranking.clear();
  }
  snap.solo = std::move(solo);
  // A waiting round takes the new duration at once. One that has begun keeps the countdown it has.
  if (snap.roundStatus.value_or(RuntimeRoundStatus::idle) == RuntimeRoundStatus::idle) {
    snap.countdown = config.roundDuration;
    snap.progress = 0.0;
  }
  update_solo_stage(*this);
  update_solo_clock(*this, now);
  return finish_solo_step(*this, {});
}

// Moves a finished gift of the current round to another anchor. The total scores shift by the
// gift's value: a gift of 300 from A to B takes A from 1000 to 700 and B from 50 to 350. The round
// score is not shifted but computed again from the details. A gift that is still pending is
// refused, as its entry has not been closed yet.
std::optional<RuntimeStep> SoloModeState::assign_gift(const AssignRuntimeGiftPayload& payload, std::int64_t) {
  auto& snap = mode_snapshot;
  if (!snap.free || !snap.solo || payload.scope != "single" || payload.roundRecordId) return std::nullopt;
  if (!json_integer_equals(payload.roundNumber, snap.currentRound)) return std::nullopt;
  auto entry = std::find_if(finished_gift_details.begin(), finished_gift_details.end(),
                            [&](const RuntimeGiftDetail& detail) {
                              return (detail.giftDetailKey && *detail.giftDetailKey == payload.giftDetailId) ||
                                     detail.messageId == payload.giftDetailId;
                            });
  if (entry == finished_gift_details.end() || entry->pending == true) return std::nullopt;
  // A final gift changes in place: the listed copy is rebuilt.
  gift_list.invalidate();
  const auto roundAnchor = clone_current_anchor_id(*this);
  if (!roundAnchor) return std::nullopt;
  // A gift without an assignment belongs to the round's anchor, so that is where its value is
  // taken from.
  const std::string source = entry->assignedAnchorId.value_or(*roundAnchor);
  const auto from = find_id_position(snap.anchors, source);
  const auto to = find_id_position(snap.anchors, payload.anchorId);
  if (!from || !to || *from == *to) return std::nullopt;

  const std::int64_t delta = std::max<std::int64_t>(entry->totalPrice, 0);
  if (payload.anchorId == *roundAnchor) {
    // Handing a gift back to the round's anchor removes the assignment, so that it looks like one
    // that was never moved.
    entry->assignedAnchorId.reset();
    entry->assignedAnchorName.reset();
  } else {
    entry->assignedAnchorId = payload.anchorId;
    entry->assignedAnchorName = snap.anchors[*to].name;
  }
  auto& fromAnchor = snap.anchors[*from];
  fromAnchor.score = std::max<std::int64_t>(loose::sat_sub(fromAnchor.score, delta), 0);
  auto& toAnchor = snap.anchors[*to];
  toAnchor.score = loose::sat_add(toAnchor.score, delta);

  // Must follow the change of assignment above, because the excluded sum is read from the details.
  // The result is kept from going below 0.
  const std::int64_t roundScore =
      std::max<std::int64_t>(loose::sat_sub(round_gifts.totalScore, sum_scores_excluding_anchor(*this)), 0);
  snap.free->currentRoundScore = roundScore;
  // The round score belongs to the round's anchor. Another anchor who receives the gift gains in
  // total score alone.
  if (auto* anchor = find_anchor(snap, *roundAnchor)) anchor->roundScore = roundScore;
  update_solo_stage(*this);
  // An ended round has its record already, so score, target flag and gift details are brought up
  // to date there as well. The number test keeps a record of an earlier round from being altered.
  if (snap.roundStatus == RuntimeRoundStatus::ended && !snap.free->roundRecords.empty() &&
      snap.free->roundRecords.front().roundNumber == snap.currentRound) {
    auto& record = snap.free->roundRecords.front();
    const std::int64_t level3 = read_stage_level3_score(*this);
    record.score = roundScore;
    record.targetReached = level3 < 1 || roundScore >= level3;
    record.giftDetails.assign(finished_gift_details.begin(), finished_gift_details.end());
  }
  return finish_solo_step(*this, {});
}

// Enters the fever on request, before the main countdown is over. It needs the stage variant with
// the fever enabled and the last target reached, and it is refused once the fever has begun.
std::optional<RuntimeStep> SoloModeState::enter_fever(std::int64_t now) {
  auto& snap = mode_snapshot;
  if (!snap.solo || !running_or_paused(snap)) return std::nullopt;
  const auto& solo = *snap.solo;
  if (solo.subMode != "stage" || solo.countdownPhase != "main" || !solo.feverEnabled || !solo.targetReached) {
    return std::nullopt;
  }
  // The seconds left are offered as a carry; enter_solo_fever() uses them just when overflow is
  // on.
  const std::int64_t carried = snap.countdown && *snap.countdown > 0 ? *snap.countdown : 0;
  enter_solo_fever(*this, carried, now);
  update_solo_clock(*this, now);
  return finish_solo_step(*this, {});
}

// Takes one second off a held countdown and does nothing without a hold. A missing countdown is
// read as 1, so the step leads to 0. At zero a running round leaves the hold and goes through the
// same timeout as in tick(); a paused one stays held, and the first tick after the resume
// completes it.
std::optional<RuntimeStep> SoloModeState::countdown_step(std::int64_t now) {
  auto& snap = mode_snapshot;
  if (!snap.solo || !snap.solo->countdownHold) return std::nullopt;
  snap.countdown = std::max<std::int64_t>(loose::sat_sub(snap.countdown.value_or(1), 1), 0);
  if (*snap.countdown == 0 && is_running(snap)) {
    snap.solo->countdownHold = false;
    auto events = flush_solo_pending_gifts(*this, FinalizationReason::timeout, false, now);
    return emit_solo_timeout_events(*this, std::move(events), now);
  }
  update_solo_stage(*this);
  update_solo_clock(*this, now);
  return finish_solo_step(*this, {});
}

// Puts a held countdown back to ten seconds, or to the round duration if that is shorter: a
// duration of 8 gives 8. The hold remains, so the clock waits for the next countdown_step().
std::optional<RuntimeStep> SoloModeState::countdown_reset(std::int64_t now) {
  auto& snap = mode_snapshot;
  if (!snap.solo || !snap.solo->countdownHold) return std::nullopt;
  snap.countdown = std::min<std::int64_t>(config.roundDuration, 10);
  update_solo_stage(*this);
  update_solo_clock(*this, now);
  return finish_solo_step(*this, {});
}

}  // namespace zelto::engine
