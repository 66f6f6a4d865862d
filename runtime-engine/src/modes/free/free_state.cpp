/*
 * Keeps the score, target and clock of a round in which one anchor is active at a time. Gifts,
 * likes and comments first change the counters, then the progress, and are then published together
 * with the events they caused. The settings from the preset live in config, while the snapshot's
 * free part holds the target of the present round, so the two can differ until the next round is
 * entered. A tick drives the countdown and, at zero, either pauses the round or settles it into a
 * result and a record. Settling clears the gift tables, so whatever the result needs is read
 * before that.
 */
#include "runtime_engine/modes/free.hpp"

#include <algorithm>

#include "core/json/loose_numbers.hpp"
#include "runtime_engine/clock.hpp"
#include "free_rules.hpp"
#include "modes/mode_support.hpp"

namespace zelto::engine {

using Json = nlohmann::json;
using namespace mode_support;

// ---------------------------------------------------------------------------
// Settings and progress

FreeModeConfig read_free_mode_config(const Json& section) {
  // The two switches are read only from an object section; otherwise they keep the defaults of
  // FreeModeConfig. The remaining settings go through readers that are called whatever the section
  // is.
  FreeModeConfig config;
  config.roundDuration = read_seconds_setting(member(section, "roundDuration"), 180);
  if (section.is_object()) {
    config.targetScoreEnabled = is_true(member(section, "targetScoreEnabled"));
    config.autoPauseOnTimeout = is_true(member(section, "autoPauseOnTimeout"));
  }
  config.targetScore = read_score_setting(member(section, "targetScore"));
  config.interactiveVote = parse_interactive_vote_config(member(section, "interactiveVote"));
  return config;
}

double free_round_progress(std::int64_t scoreWithVotes, bool targetEnabled, std::int64_t target,
                           std::int64_t roundDuration, std::optional<std::int64_t> countdown) {
  // An enabled target of 0 would divide by zero, so it falls through to the clock. With a target
  // of 200, a score of 50 gives 0.25, 300 is clamped to 1.0, and a negative score gives 0.0.
  if (targetEnabled && target > 0) {
    return std::clamp(static_cast<double>(scoreWithVotes) / static_cast<double>(target), 0.0, 1.0);
  }
  // By the formula in the header, a round of 180 seconds with 90 left shows 0.1 + 0.9 × 0.5 =
  // 0.55.
  return clock_share_progress(roundDuration, countdown);
}

void FreeModeState::read_mode_config() { config = read_free_mode_config(free_preset_section(configure_payload)); }

// Votes are added on reading and kept out of currentRoundScore, because apply_gift overwrites that
// field with the gift total and would wipe out votes stored there.
std::int64_t FreeModeState::score_with_votes() const {
  const std::int64_t round = mode_snapshot.free ? mode_snapshot.free->currentRoundScore : 0;
  return loose::sat_add(loose::sat_add(round, comment_votes), like_votes);
}

// The snapshot's target wins because it may come from a one-round override or have been kept
// through a preset refresh. The settings serve only when there is no free part.
std::pair<bool, std::int64_t> FreeModeState::round_target() const {
  if (const auto& part = mode_snapshot.free) return {part->targetScoreEnabled, part->targetScore};
  return {config.targetScoreEnabled, config.targetScore};
}

// Reads the countdown from the snapshot, so a caller that changes the countdown or the score must
// store it there before calling this.
double FreeModeState::current_progress() const {
  const auto [enabled, target] = round_target();
  return free_round_progress(score_with_votes(), enabled, target, config.roundDuration, mode_snapshot.countdown);
}

// ---------------------------------------------------------------------------
// Standings and the round view

void FreeModeState::refresh_standings() {
  auto& snap = mode_snapshot;
  Leaderboard board = build_anchor_leaderboard(snap.anchors, score_baseline, vote_baseline, anchor_votes);
  snap.leaderboard = std::move(board.entries);
  snap.totalDiamonds = board.total;
  snap.roundRoster = build_round_roster(snap);
  set_user_ranking(snap, round_gifts.userTotals, contribution_ranking);
  if (!snap.free) return;
  auto& part = *snap.free;
  gift_list.sync(pending_gift_details, finished_gift_details, part.currentRoundGiftDetails);
  const auto& vote = config.interactiveVote;
  // The vote view also stays when voting is switched off but votes were already counted, since
  // those still add to the score. With voting off and 3 comment votes, it is shown with its
  // enabled flag false.
  if (vote.enabled || loose::sat_add(comment_votes, like_votes) > 0) {
    part.interactiveVote = FreeInteractiveVoteSnapshot{vote.enabled, vote.showVotes, vote.bubbleEnabled,
                                                       comment_votes, like_votes, true};
  } else {
    part.interactiveVote.reset();
  }
  // The flag is published only for a paused round, and cleared in any other status so that no
  // stale value remains from an earlier pause.
  if (snap.roundStatus == RuntimeRoundStatus::paused) {
    part.autoPausedAtZero = auto_paused_at_zero;
  } else {
    part.autoPausedAtZero.reset();
  }
}

void FreeModeState::refresh_round_view(std::int64_t now) {
  auto& snap = mode_snapshot;
  snap.roundClock = project_round_clock(snap.roundStatus, snap.countdown, round_deadline, now);
}

// ---------------------------------------------------------------------------
// Votes

std::vector<RuntimeEvent> FreeModeState::add_interaction_votes(std::string_view anchorId, std::int64_t commentVotes,
                                                               std::int64_t likeVotes) {
  // The total is taken before and after the votes are booked, as the target event depends on
  // crossing the target and not on being above it.
  const std::int64_t before = score_with_votes();
  add_votes(anchorId, commentVotes, likeVotes);
  const std::int64_t after = score_with_votes();
  const auto [enabled, target] = round_target();
  mode_snapshot.progress = current_progress();
  std::vector<RuntimeEvent> events;
  // With a target of 100, going from 95 to 105 raises the event, and going on from 105 to 110 does
  // not. A target of 0 raises none. If the anchor is not found, the votes and progress still stand
  // but no event is made.
  if (enabled && target > 0 && after >= target && before < target) {
    if (const auto* anchor = find_anchor(mode_snapshot, anchorId)) {
      events.push_back(build_target_reached_event(anchor->id, anchor->name));
    }
  }
  return events;
}

// ---------------------------------------------------------------------------
// Round end

RuntimeEvent FreeModeState::settle_round(std::string_view reason, std::int64_t now) {
  auto& snap = mode_snapshot;
  // Captured first, because the resets further down clear the gift tracking and may change the
  // active anchor. The round's status is left for the caller to set, as tick does after this call.
  const EndedRound ended = ended_round();
  const std::int64_t votes = loose::sat_add(comment_votes, like_votes);
  const std::int64_t withVotes = loose::sat_add(ended.score, votes);
  const auto [enabled, target] = round_target();
  const double progress = free_round_progress(withVotes, enabled, target, config.roundDuration, snap.countdown);

  if (ended.anchorId && snap.free) {
    auto& part = *snap.free;
    // A round without an active target counts as reached. With an enabled target of 500, a gift
    // score of 480 plus 20 votes is also reached, although the result stores the 480 without the
    // votes.
    const bool reached = withVotes >= target || target < 1 || !enabled;
    part.lastRoundResult = FreeRoundResult{ended.roundNumber, *ended.anchorId, ended.anchorName, ended.score,
                                           enabled,           target,          progress,         reached};
    // The history record needs a start time; without one, only lastRoundResult is written.
    if (round_started_at) {
      FreeRoundRecord record = round_record("free-round-", ended, now);
      record.targetScoreEnabled = enabled;
      record.targetScore = target;
      record.progressAtEnd = progress;
      record.targetReached = reached;
      // The gift details must be listed before clear_gift_tables empties their sources.
      record.giftDetails = list_round_gifts(pending_gift_details, finished_gift_details);
      // The newest record goes to the front, which refresh_preset_context relies on when it reads
      // the first record for an ended round.
      part.roundRecords.insert(part.roundRecords.begin(), std::move(record));
    }
  }

  round_started_at.reset();
  round_deadline.reset();
  reset_round_gift_tracking(round_gifts);
  clear_gift_tables();

  const auto next = current_anchor_id();
  snap.activeAnchorId = next;
  set_active_flags(snap, next, true);

  RuntimeEvent event = round_end_event(ended, reason);
  // The target fields come from the stored record, so the event and the history agree. Without a
  // record for this round the event goes out without them.
  if (const auto* newest = newest_record_of_round()) {
    event["targetReached"] = newest->targetReached;
    if (newest->targetScoreEnabled) event["targetScoreEnabled"] = *newest->targetScoreEnabled;
    if (newest->targetScore) event["targetScore"] = *newest->targetScore;
    // JSON has no form for NaN or infinity, so the value passes through a filter first.
    if (newest->progressAtEnd) event["progressAtEnd"] = finite_or_null(*newest->progressAtEnd);
  }
  return event;
}

// ---------------------------------------------------------------------------
// Anchor selection

std::optional<RuntimeStep> FreeModeState::switch_to_anchor(const std::string& anchorId) {
  auto& snap = mode_snapshot;
  // The switch is refused for an unknown or eliminated anchor, and during a running or paused
  // round, whose score belongs to the anchor already playing.
  if (!snap.free || !has_anchor(snap, anchorId) || is_anchor_eliminated(snap, anchorId) || running_or_paused(snap)) {
    return std::nullopt;
  }
  // Both ids must match for the call to be a repeat. If the selection was recorded but another
  // anchor is still active, the switch goes ahead.
  if (snap.free->selectedAnchorId == anchorId && snap.activeAnchorId == anchorId) return std::nullopt;
  snap.free->selectedAnchorId = anchorId;
  snap.roundPrepared = false;
  snap.activeAnchorId = anchorId;
  // The choice is stored in the settings too, because update_mode_settings applies the selected id
  // found there and would otherwise bring back the former one.
  store_settings(with_selected_anchor(mode_settings, anchorId));
  set_active_flags(snap, anchorId, false);
  RuntimeEvent event = make_runtime_event("ANCHOR_SWITCH");
  event["anchorId"] = anchorId;
  return publish({std::move(event)});
}

// ---------------------------------------------------------------------------
// The state

std::unique_ptr<RuntimeModeState> make_free_mode_state(const RuntimeConfigurePayload& payload, std::int64_t now,
                                                       ComboHighWaterHandle handle) {
  return std::make_unique<FreeModeState>(payload, now, std::move(handle));
}

// The order matters: the settings must be read before configure_round, which takes the round
// duration from them, and configure_round must have created the snapshot's free part before it is
// dereferenced here.
FreeModeState::FreeModeState(const RuntimeConfigurePayload& payload, std::int64_t now, ComboHighWaterHandle handle)
    : RoundBook(payload, std::move(handle)) {
  read_mode_config();
  configure_round(GameMode::free, config.roundDuration, now);
  const Json& section = free_preset_section(configure_payload);
  auto& part = *mode_snapshot.free;
  part.targetScoreEnabled = config.targetScoreEnabled;
  part.targetScore = config.targetScore;
  part.scoreVisible = read_display_switch(section, "scoreVisible");
  part.anchorNameVisible = read_display_switch(section, "anchorNameVisible");
  part.anchorAvatarVisible = read_display_switch(section, "anchorAvatarVisible");
  refresh_round_view(now);
  refresh_standings();
}

void FreeModeState::refresh(std::int64_t) { refresh_standings(); }

void FreeModeState::reset_for_start(std::int64_t) {
  auto& snap = mode_snapshot;
  // The test is whether an override exists, not whether it is true: an override of false switches
  // the target off for this round even if the settings enable it.
  const bool overridden = round_target_override.enabled.has_value();
  const bool targetEnabled = overridden ? *round_target_override.enabled : config.targetScoreEnabled;
  const std::int64_t target = overridden ? round_target_override.score : config.targetScore;
  // Cleared once its values are copied, so it applies to a single start and the following one uses
  // the settings again.
  round_target_override = RoundTargetOverride{};
  if (snap.free) {
    snap.free->targetScoreEnabled = targetEnabled;
    snap.free->targetScore = target;
  }
  reset_round_for(current_anchor_id(), config.roundDuration);
}

void FreeModeState::freeze_round(std::int64_t now) {
  RoundLifeCycle::freeze_round(now);
  // Computed after the base class has frozen the round, so that it matches the countdown left in
  // the snapshot.
  mode_snapshot.progress = current_progress();
}

void FreeModeState::before_round_end(std::int64_t now) {
  if (mode_snapshot.roundStatus == RuntimeRoundStatus::running) freeze_round(now);
}

void FreeModeState::enter_next_round(std::vector<RuntimeEvent>&, std::int64_t) {
  auto& snap = mode_snapshot;
  // Read before the reset and written back after it, so the same anchor stays active and selected
  // in the next round.
  const auto anchor = current_anchor_id();
  reset_round();
  snap.activeAnchorId = anchor;
  if (snap.free) {
    // Returns to the settings' target, which ends any override that held for the previous round.
    snap.free->targetScoreEnabled = config.targetScoreEnabled;
    snap.free->targetScore = config.targetScore;
    snap.free->currentRoundScore = 0;
    snap.free->currentRoundContributions.clear();
    snap.free->selectedAnchorId = anchor;
  }
  snap.countdown = config.roundDuration;
  set_active_flags(snap, anchor, true);
}

std::optional<RuntimeStep> FreeModeState::tick(std::int64_t now) {
  auto& snap = mode_snapshot;
  if (snap.roundStatus != RuntimeRoundStatus::running) return std::nullopt;
  auto events = flush_pending_gifts(FinalizationReason::timeout, false, now);
  // Counting from the deadline keeps late or skipped ticks from stretching the round. Without a
  // deadline, the last countdown is used, or the full duration if there is none.
  std::int64_t remaining = round_deadline ? remaining_seconds(*round_deadline, now)
                                          : snap.countdown.value_or(config.roundDuration);
  remaining = std::max<std::int64_t>(remaining, 0);
  // Stored before the progress is computed, since current_progress reads it from the snapshot.
  snap.countdown = remaining;
  snap.progress = current_progress();
  if (remaining > 0) return publish_round(std::move(events), now);
  // Gifts still open at zero are flushed before the round is paused or settled, because settling
  // resets the gift tracking.
  if (round_gifts.pendingGifts.has_open()) {
    for (auto& event : flush_pending_gifts(FinalizationReason::timeout, true, now)) events.push_back(std::move(event));
  }
  // The flag lets a round pause at zero only once. The first arrival at zero pauses it and later
  // ticks return early; if it runs again and reaches zero with the flag still set, it is settled
  // below.
  if (config.autoPauseOnTimeout && !auto_paused_at_zero) {
    auto_paused_at_zero = true;
    snap.countdown = 0;
    round_deadline.reset();
    snap.roundStatus = RuntimeRoundStatus::paused;
    events.push_back(insert_event_anchor_id(make_runtime_event("ROUND_PAUSED"), snap.activeAnchorId));
    return publish_round(std::move(events), now);
  }
  events.push_back(settle_round("timeout", now));
  snap.roundStatus = RuntimeRoundStatus::ended;
  snap.countdown = 0;
  round_deadline.reset();
  return publish_round(std::move(events), now);
}

std::optional<RuntimeStep> FreeModeState::apply_gift(const LiveGiftEvent& gift, std::int64_t now) {
  auto& snap = mode_snapshot;
  const std::int64_t before = score_with_votes();
  const auto booking = book_gift(gift, now);
  if (!booking || !booking->intake) return std::nullopt;
  std::vector<RuntimeEvent> events;
  if (booking->scored()) {
    // The running total is copied, not added to. This must come before the progress and the second
    // total are computed, as both read this field.
    snap.free->currentRoundScore = round_gifts.totalScore;
    snap.progress = current_progress();
    events.push_back(*booking->score_delta_event());
  }
  if (auto received = booking->received_event()) events.push_back(std::move(*received));
  const auto [enabled, target] = round_target();
  const std::int64_t after = score_with_votes();
  if (booking->scored() && enabled && target > 0 && before < target && after >= target) {
    const auto& anchor = snap.anchors[booking->anchorIndex];
    events.push_back(build_target_reached_event(anchor.id, anchor.name));
  }
  return publish(std::move(events));
}

std::optional<RuntimeStep> FreeModeState::apply_like(const LiveLikeEvent& like, std::int64_t now) {
  const auto vote = count_like_vote(like, now);
  if (!vote) return std::nullopt;
  std::vector<RuntimeEvent> events;
  // The vote event and the votes are handled separately, so either can occur without the other.
  // The vote event is queued first, ahead of a target event that its votes may cause.
  if (vote->counted.completed) {
    events.push_back(build_interaction_vote_event(kInteractionVote, vote->anchorId,
                                                  find_anchor_name(mode_snapshot.anchors, vote->anchorId), "like",
                                                  like));
  }
  if (vote->counted.votes > 0) {
    for (auto& event : add_interaction_votes(vote->anchorId, 0, vote->counted.votes)) events.push_back(std::move(event));
  }
  return publish(std::move(events));
}

std::optional<RuntimeStep> FreeModeState::apply_comment(const LiveCommentEvent& comment, std::int64_t now) {
  const auto vote = count_comment_vote(comment, now);
  if (!vote) return std::nullopt;
  std::vector<RuntimeEvent> events;
  if (vote->counted.completed) events.push_back(build_comment_vote_event(mode_snapshot.anchors, vote->anchorId, comment));
  if (vote->counted.votes >= 1) {
    for (auto& event : add_interaction_votes(vote->anchorId, vote->counted.votes, 0)) events.push_back(std::move(event));
  }
  return publish(std::move(events));
}

std::optional<RuntimeStep> FreeModeState::select_anchor(const std::string& anchorId, std::int64_t) {
  return switch_to_anchor(anchorId);
}

std::optional<RuntimeStep> FreeModeState::update_mode_settings(const std::optional<RuntimeModeSettings>& settings,
                                                               std::int64_t) {
  auto& snap = mode_snapshot;
  // Merged and stored first, because the eliminated ids and the selected anchor below are both
  // read from mode_settings.
  store_settings(merge_mode_settings(mode_settings, settings));
  const std::vector<std::string> old = snap.free ? snap.free->eliminatedAnchorIds : std::vector<std::string>{};
  std::vector<std::string> eliminated = dedupe_ids_preserving_order(snap, mode_settings);
  mark_eliminated(snap, eliminated);
  // Compared as sets, so a mere change of order does not undo the round's preparation or cause a
  // publish.
  const bool changed = !same_id_set(old, eliminated);
  if (snap.free) snap.free->eliminatedAnchorIds = std::move(eliminated);
  if (changed) snap.roundPrepared = false;

  bool activeChanged = false;
  if (mode_settings && mode_settings->free && mode_settings->free->selectedAnchorId) {
    // A copy is needed, as switch_to_anchor replaces mode_settings while still using the id; a
    // reference into the old settings could dangle.
    const std::string id = *mode_settings->free->selectedAnchorId;
    const bool same = snap.free && snap.free->selectedAnchorId == id && snap.activeAnchorId == id;
    if (!same && !running_or_paused(snap) && !is_anchor_eliminated(snap, id)) {
      // A successful switch publishes its own step, which also carries the elimination change made
      // above. A refused one, such as for an unknown id, falls through to the final check.
      if (auto step = switch_to_anchor(id)) return step;
    } else if (has_anchor(snap, id)) {
      // Recorded without an event, even for an eliminated or repeated id; a
      // running round keeps its active anchor.
      if (snap.free) snap.free->selectedAnchorId = id;
      if (!running_or_paused(snap)) {
        activeChanged = snap.activeAnchorId != id;
        snap.activeAnchorId = id;
        set_active_flags(snap, id, false);
      }
    }
  }
  // A new active anchor is published even without an elimination change, so
  // the user interface and the widgets show who plays next.
  if (!changed && !activeChanged) return std::nullopt;
  return publish({});
}

std::optional<RuntimeStep> FreeModeState::refresh_preset_context(RuntimeRefreshPresetContextPayload payload,
                                                                 std::int64_t now) {
  const auto refreshed = refresh_round_context(std::move(payload), GameMode::free, now);
  if (!refreshed) return std::nullopt;
  const RuntimeSnapshot& previous = refreshed->previous;
  auto& snap = mode_snapshot;
  const RuntimeRoundStatus status = snap.roundStatus.value_or(RuntimeRoundStatus::idle);

  auto& part = *snap.free;
  part.targetScoreEnabled = config.targetScoreEnabled;
  part.targetScore = config.targetScore;
  // A round that is not idle keeps the target it had. If it was started with 500 and the new
  // preset says 1000, it goes on with 500, and 1000 applies once the next round is entered.
  if (!refreshed->idle && previous.free) {
    part.targetScoreEnabled = previous.free->targetScoreEnabled;
    part.targetScore = previous.free->targetScore;
  }
  const Json& section = free_preset_section(configure_payload);
  part.scoreVisible = read_display_switch(section, "scoreVisible");
  part.anchorNameVisible = read_display_switch(section, "anchorNameVisible");
  part.anchorAvatarVisible = read_display_switch(section, "anchorAvatarVisible");

  // The clock is rebased before the progress is chosen, because a running or paused round computes
  // its progress from the new countdown.
  const RebasedRoundClock clock = rebase_round_clock(
      RoundClockState{snap.countdown, round_deadline, config.roundDuration, true, true, status}, now);
  snap.countdown = clock.remainingSeconds;
  round_deadline = clock.deadlineMs;

  switch (status) {
    case RuntimeRoundStatus::ended:
      // An ended round keeps the progress it was settled with instead of having it recomputed
      // against the new settings. The last result is preferred, then the newest record, then the
      // previous snapshot.
      if (part.lastRoundResult) {
        snap.progress = part.lastRoundResult->progressAtEnd;
      } else if (const auto& records = std::as_const(part).roundRecords;
                 !records.empty() && records.front().progressAtEnd) {
        snap.progress = *records.front().progressAtEnd;
      } else {
        snap.progress = previous.progress;
      }
      break;
    // Set directly, as the clock formula would show 0.1 for a round that has not started.
    case RuntimeRoundStatus::idle: snap.progress = 0.0; break;
    case RuntimeRoundStatus::running:
    case RuntimeRoundStatus::paused: snap.progress = current_progress(); break;
  }
  return publish_round({}, now);
}

void FreeModeState::restore_booked_scores(const BookedScores& scores) {
  RoundBook::restore_booked_scores(scores);
  mode_snapshot.progress = current_progress();
}

// Takes effect at the next reset_for_start, not in the present round. An absent enabled value
// removes the override and zeroes its score; otherwise the score is clamped, so -5 becomes 0.
void FreeModeState::set_round_target(std::optional<bool> enabled, std::int64_t score) {
  round_target_override.enabled = enabled;
  round_target_override.score = enabled ? std::clamp<std::int64_t>(score, 0, kMaxTargetScore) : 0;
}

std::optional<RuntimeStep> FreeModeState::set_score_baseline(
    const std::vector<std::pair<std::string, std::int64_t>>& scores,
    const std::vector<std::pair<std::string, std::int64_t>>& votes) {
  auto scoreMap = build_baseline(scores);
  auto voteMap = build_baseline(votes);
  // Nothing is published unless one of the two baselines differs. They feed the leaderboard, and
  // neither the round's score nor its target progress reads them.
  if (same_baseline(scoreMap, score_baseline) && same_baseline(voteMap, vote_baseline)) return std::nullopt;
  score_baseline = std::move(scoreMap);
  vote_baseline = std::move(voteMap);
  return publish({});
}

}  // namespace zelto::engine
