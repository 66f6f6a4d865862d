/*
 * Runs the rounds of free mode, in which one active anchor collects gifts and votes against a
 * countdown and an optional target score. FreeModeState holds the published mode_snapshot and the
 * counters behind it: deadline, gift tables, votes and baselines. Its methods change these, gather
 * events and finish in make_step, which recomputes the standings. A round is started, may be
 * paused and resumed, and ends by call or by tick; next_round returns to idle. Progress and clock
 * aren't part of make_step, so each method sets them itself, after status, countdown and deadline.
 */
#include "runtime_engine/modes/free.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "core/json/loose_numbers.hpp"
#include "runtime_engine/clock.hpp"
#include "runtime_engine/gift_intake.hpp"
#include "mode_support.hpp"

namespace zelto::engine {

using Json = nlohmann::json;
using namespace mode_support;

namespace {

// Without a free part the gift score counts as 0 and only votes remain. The saturating sums stop
// at the limit of the type, where a plain signed addition would overflow, which is undefined.
std::int64_t score_with_votes(const FreeModeState& state) {
  const std::int64_t round = state.mode_snapshot.free ? state.mode_snapshot.free->currentRoundScore : 0;
  return loose::sat_add(loose::sat_add(round, state.comment_votes), state.like_votes);
}

// The round's target: the free part's, else the configured one.
std::pair<bool, std::int64_t> round_target(const FreeModeState& state) {
  // The free part comes first because start_round stores the target in force there, including a
  // one-time override that the configuration knows nothing about.
  if (const auto& part = state.mode_snapshot.free) return {part->targetScoreEnabled, part->targetScore};
  return {state.config.targetScoreEnabled, state.config.targetScore};
}

// Votes count toward the target like gifts: 60 from gifts and 20 votes against a target of 100
// give 0.8.
double current_progress(const FreeModeState& state) {
  const auto [enabled, target] = round_target(state);
  return free_round_progress(score_with_votes(state), enabled, target, state.config.roundDuration,
                             state.mode_snapshot.countdown);
}

// Reads status, countdown and deadline together, so it must run after all three have their final
// values.
void project_clock(FreeModeState& state, std::int64_t now) {
  auto& snap = state.mode_snapshot;
  snap.roundClock = project_round_clock(snap.roundStatus, snap.countdown, state.round_deadline, now);
}

// Without an active id every anchor becomes inactive. Round scores are cleared on request only,
// because a mere selection or a preset refresh has to keep them.
void set_active_flags(RuntimeSnapshot& snap, const std::optional<std::string>& active, bool resetRoundScore) {
  for (auto& anchor : snap.anchors) {
    anchor.isActive = active && anchor.id == *active;
    if (resetRoundScore) anchor.roundScore = 0;
  }
}

void store_settings(FreeModeState& state, std::optional<RuntimeModeSettings> settings) {
  // The payload carries a second copy of the settings, and both must change together or they would
  // disagree later. The copy is taken from the member, since the parameter has been moved from by
  // then.
  state.mode_settings = std::move(settings);
  state.configure_payload.modeSettings = state.mode_settings;
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings

FreeModeConfig read_free_mode_config(const Json& section) {
  FreeModeConfig config;
  config.roundDuration = read_seconds_setting(member(section, "roundDuration"), 180);
  // Unless the section is an object, the two switches keep the values of a newly made
  // FreeModeConfig.
  if (section.is_object()) {
    config.targetScoreEnabled = is_true(member(section, "targetScoreEnabled"));
    config.autoPauseOnTimeout = is_true(member(section, "autoPauseOnTimeout"));
  }
  config.targetScore = read_score_setting(member(section, "targetScore"));
  config.interactiveVote = parse_interactive_vote_config(member(section, "interactiveVote"));
  return config;
}

void parse_free_mode_settings(FreeModeState& state) {
  state.config = read_free_mode_config(free_preset_section(state.configure_payload));
}

// ---------------------------------------------------------------------------
// Standings

Leaderboard rank_anchor_leaderboard(const std::vector<RuntimeAnchorSnapshot>& anchors) {
  return build_leaderboard(anchors);
}

// Ranks by score plus baselines plus votes, working on copies so that the snapshot's own scores
// stay untouched. An anchor with score 100, score baseline 50, vote baseline 5, 3 comment votes
// and 2 like votes ranks with 160 but adds only 150 to the total.
Leaderboard build_anchor_leaderboard(const std::vector<RuntimeAnchorSnapshot>& anchors,
                                     const InsertionOrderedMap<std::int64_t>& scoreBaseline,
                                     const InsertionOrderedMap<std::int64_t>& voteBaseline,
                                     const InsertionOrderedMap<AnchorVotes>& votes) {
  // With nothing to add, the anchors can be ranked as they are and the copy is spared.
  if (scoreBaseline.empty() && voteBaseline.empty() && votes.empty()) return rank_anchor_leaderboard(anchors);
  std::vector<RuntimeAnchorSnapshot> copies = anchors;
  std::int64_t total = 0;
  for (auto& anchor : copies) {
    if (const auto* base = scoreBaseline.find(anchor.id)) anchor.score = loose::sat_add(anchor.score, *base);
    // Summed before any votes are added, because refresh_free_standings publishes this total as
    // totalDiamonds.
    total = loose::sat_add(total, anchor.score);
  }
  for (auto& anchor : copies) {
    if (const auto* base = voteBaseline.find(anchor.id)) anchor.score = loose::sat_add(anchor.score, *base);
    if (const auto* counted = votes.find(anchor.id)) {
      anchor.score = loose::sat_add(loose::sat_add(anchor.score, counted->comment), counted->like);
    }
  }
  Leaderboard board = rank_anchor_leaderboard(copies);
  // Ranking sees just the summed score, so the separate vote counts are put on the ranked entries
  // afterwards, matched by id. An anchor without votes gets zeros.
  for (auto& entry : board.entries) {
    const auto* counted = votes.find(entry.id);
    entry.commentVotes = counted ? counted->comment : 0;
    entry.likeVotes = counted ? counted->like : 0;
  }
  // Replaces the total that came from the copies, whose scores include votes by now.
  board.total = total;
  return board;
}

std::vector<RuntimeGiftDetail> list_round_gifts(const InsertionOrderedMap<RuntimeGiftDetail>& pending,
                                                const std::deque<RuntimeGiftDetail>& finished) {
  // Fills a new list without touching gift_list. The round end needs this, as the record keeps a
  // list of its own after the tables are cleared.
  std::vector<RuntimeGiftDetail> gifts;
  fill_round_gifts(pending, finished, gifts);
  return gifts;
}

std::vector<RuntimeGiftDetail> list_free_round_gifts(const FreeModeState& state) {
  return list_round_gifts(state.pending_gift_details, state.finished_gift_details);
}

// Recomputes what the snapshot derives from the counters. It runs in the constructor and in every
// make_step, so code that changes scores or votes only has to return through make_step. Progress
// and round clock are not updated here.
void refresh_free_standings(FreeModeState& state) {
  auto& snap = state.mode_snapshot;
  Leaderboard board = build_anchor_leaderboard(snap.anchors, state.score_baseline, state.vote_baseline,
                                               state.anchor_votes);
  snap.leaderboard = std::move(board.entries);
  snap.totalDiamonds = board.total;
  snap.roundRoster = build_round_roster(snap);
  set_user_ranking(snap, state.round_gifts.userTotals, state.contribution_ranking);
  if (!snap.free) return;
  auto& part = *snap.free;
  state.gift_list.sync(state.pending_gift_details, state.finished_gift_details, part.currentRoundGiftDetails);
  const auto& vote = state.config.interactiveVote;
  // Votes already counted stay visible after voting is switched off; the part is dropped only when
  // voting is off and the sum isn't above zero.
  if (vote.enabled || loose::sat_add(state.comment_votes, state.like_votes) > 0) {
    part.interactiveVote = FreeInteractiveVoteSnapshot{vote.enabled, vote.showVotes, vote.bubbleEnabled,
                                                       state.comment_votes, state.like_votes, true};
  } else {
    part.interactiveVote.reset();
  }
  // Only a paused round tells whether the clock caused the pause; in any other status the field is
  // absent.
  if (snap.roundStatus == RuntimeRoundStatus::paused) {
    part.autoPausedAtZero = state.auto_paused_at_zero;
  } else {
    part.autoPausedAtZero.reset();
  }
}

// ---------------------------------------------------------------------------
// Current anchor and progress

std::optional<std::string> resolve_free_current_anchor(const RuntimeSnapshot& snapshot,
                                                       const std::optional<RuntimeModeSettings>& settings,
                                                       const std::vector<std::string>& eliminated) {
  // Sources are tried in order: settings, free part, active anchor, then the first anchor not
  // eliminated. An id that is no longer among the anchors falls through to the next source.
  // Elimination matters only in that last search, not for an anchor that was selected explicitly.
  if (settings && settings->free && settings->free->selectedAnchorId && !settings->free->selectedAnchorId->empty() &&
      has_anchor(snapshot, *settings->free->selectedAnchorId)) {
    return settings->free->selectedAnchorId;
  }
  if (snapshot.free && snapshot.free->selectedAnchorId && has_anchor(snapshot, *snapshot.free->selectedAnchorId)) {
    return snapshot.free->selectedAnchorId;
  }
  if (snapshot.activeAnchorId && has_anchor(snapshot, *snapshot.activeAnchorId)) return snapshot.activeAnchorId;
  if (snapshot.anchors.empty()) return std::nullopt;
  // The set holds views into `eliminated`, which outlives it, so no id is copied.
  const std::unordered_set<std::string_view> out(eliminated.begin(), eliminated.end());
  for (const auto& anchor : snapshot.anchors) {
    if (!out.count(anchor.id)) return anchor.id;
  }
  // Reached when every anchor is eliminated. The first one is returned all the same, so a
  // non-empty list always gives a current anchor.
  return snapshot.anchors.front().id;
}

std::optional<std::string> current_free_anchor_id(const FreeModeState& state) {
  // A const list of the same type lets the conditional below yield a reference; with a temporary
  // it would copy the eliminated ids on each call.
  static const std::vector<std::string> none;
  const auto& snap = state.mode_snapshot;
  return resolve_free_current_anchor(snap, state.mode_settings, snap.free ? snap.free->eliminatedAnchorIds : none);
}

double free_round_progress(std::int64_t scoreWithVotes, bool targetEnabled, std::int64_t target,
                           std::int64_t roundDuration, std::optional<std::int64_t> countdown) {
  // A target takes precedence over the clock. Testing target > 0 also rules out a division by
  // zero, and the clamp keeps 150 of 100 at 1.0.
  if (targetEnabled && target > 0) {
    return std::clamp(static_cast<double>(scoreWithVotes) / static_cast<double>(target), 0.0, 1.0);
  }
  return clock_share_progress(roundDuration, countdown);
}

bool is_anchor_eliminated(const RuntimeSnapshot& snapshot, std::string_view anchorId) {
  if (!snapshot.free) return false;
  const auto& ids = snapshot.free->eliminatedAnchorIds;
  return std::find(ids.begin(), ids.end(), anchorId) != ids.end();
}

// ---------------------------------------------------------------------------
// Votes

std::vector<RuntimeEvent> apply_free_interaction_votes(FreeModeState& state, std::string_view anchorId,
                                                       std::int64_t commentVotes, std::int64_t likeVotes) {
  // Taken before the counters change, because the event further down needs the score on both sides
  // of the addition.
  const std::int64_t before = score_with_votes(state);
  state.comment_votes = loose::sat_add(state.comment_votes, commentVotes);
  state.like_votes = loose::sat_add(state.like_votes, likeVotes);
  add_anchor_votes(state.anchor_votes, anchorId, commentVotes, likeVotes);
  const std::int64_t after = score_with_votes(state);
  const auto [enabled, target] = round_target(state);
  state.mode_snapshot.progress = current_progress(state);
  std::vector<RuntimeEvent> events;
  // Only the step that crosses the target reports it: with a target of 100, going from 98 to 103
  // gives the event, going from 103 to 110 doesn't.
  if (enabled && target > 0 && after >= target && before < target) {
    // An id that isn't among the anchors still has its votes counted in the round, but there is no
    // name to put in an event.
    if (const auto* anchor = find_anchor(state.mode_snapshot, anchorId)) {
      events.push_back(build_target_reached_event(anchor->id, anchor->name));
    }
  }
  return events;
}

// ---------------------------------------------------------------------------
// Gift bookkeeping

void upsert_gift_contribution(InsertionOrderedMap<RuntimeGiftDetail>& pending, RoundGiftList& list,
                              std::string_view key, const RuntimeGiftDetail& detail, std::int64_t quantity,
                              std::int64_t score) {
  if (auto it = pending.find_entry(key); it != pending.end()) {
    RuntimeGiftDetail& stored = it->value;
    // Read before the refresh, so that the list is told which timestamp the entry had until now.
    const std::int64_t before = stored.messageTimestamp;
    // Score comes before quantity here, the reverse of this function's own parameters. Both have
    // the same integer type, so a swap would compile unnoticed.
    refresh_gift_detail(stored, detail, score, quantity);
    list.pending_booked(stored, it->seq, before);
    return;
  }
  // The first delta of a combo is its whole amount so far. The entry stays open, marked pending
  // and without repeatEnd, until mark_gift_detail_final closes it.
  RuntimeGiftDetail entry = detail;
  entry.comboKey = std::string(key);
  entry.quantity = quantity;
  entry.displayQuantity = quantity;
  entry.totalPrice = score;
  entry.repeatEnd = false;
  entry.pending = true;
  auto it = pending.insert_or_assign(key, std::move(entry));
  // nullopt tells the list that this entry is new and had no earlier timestamp.
  list.pending_booked(it->value, it->seq, std::nullopt);
}

void upsert_free_gift_contribution(FreeModeState& state, std::string_view key, const RuntimeGiftDetail& detail,
                                   std::int64_t quantity, std::int64_t score) {
  upsert_gift_contribution(state.pending_gift_details, state.gift_list, key, detail, quantity, score);
}

// The tracked key is preferred. Otherwise one is built from user, gift and group, for example
// "u1:g5:42"; it has to equal the key the combo was booked under, or finalize_pending_gift finds
// nothing. A gift that is no combo, or has no group id, has no key.
std::optional<std::string> finished_combo_key(const FinishedGift& finished) {
  if (auto key = normalize_combo_key(finished.key)) return key;
  const auto& gift = finished.gift;
  if (!gift.isCombo || gift.groupId.empty()) return std::nullopt;
  return gift.userId + ":" + gift.giftId + ":" + gift.groupId;
}

bool finalize_pending_gift(InsertionOrderedMap<RuntimeGiftDetail>& pending, std::deque<RuntimeGiftDetail>& finished,
                           RoundGiftList& list, const FinishedGift& gift) {
  // Without a key or a pending entry the result is false and both tables stay as they were.
  const auto key = finished_combo_key(gift);
  if (!key) return false;
  auto it = pending.find_entry(*key);
  if (it == pending.end()) return false;
  // The detail and its sequence number are taken out before the erase, because the entry they live
  // in is gone afterwards.
  RuntimeGiftDetail detail = std::move(it->value);
  const std::uint64_t seq = it->seq;
  pending.erase(it);
  // mark_gift_detail_final overwrites the timestamp, so the old one is saved for the list first.
  const std::int64_t before = detail.messageTimestamp;
  mark_gift_detail_final(detail, gift);
  finished.push_front(std::move(detail));
  // The list gets the element now stored in the deque, since the local detail has been moved from.
  list.pending_finished(*key, seq, before, finished.front());
  return true;
}

bool finalize_free_pending_gift(FreeModeState& state, const FinishedGift& finished) {
  return finalize_pending_gift(state.pending_gift_details, state.finished_gift_details, state.gift_list, finished);
}

void mark_gift_detail_final(RuntimeGiftDetail& detail, const FinishedGift& finished) {
  const TrackedGift& gift = finished.gift;
  detail.messageId = gift.messageId;
  detail.messageTimestamp = gift.messageTimestamp;
  // Optional fields overwrite only when present, so a closing message without an avatar, level or
  // icon keeps what an earlier message brought.
  if (gift.userAvatar) detail.userAvatar = gift.userAvatar;
  if (gift.level) detail.level = gift.level;
  if (gift.giftIcon) detail.giftIcon = gift.giftIcon;
  detail.sendType = gift.sendType;
  // The larger of the booked and the reported value wins: 5 booked and 3 reported stays 5. Closing
  // a combo can't lower what was already shown.
  detail.quantity = std::max(detail.quantity, finished.count);
  detail.totalPrice = std::max(detail.totalPrice, finished.score);
  detail.repeatCount = std::max(detail.repeatCount, gift.repeatCount);
  detail.displayQuantity = detail.quantity;
  detail.repeatEnd = true;
  detail.pending = false;
  detail.finalizationReason = std::string(finalization_reason_text(finished.reason));
}

GiftEventBinding build_free_auto_binding(const FreeModeState& state, bool withAnchor, std::size_t index) {
  return auto_binding(state.mode_snapshot, withAnchor, index);
}

std::vector<RuntimeEvent> flush_free_pending_gifts(FreeModeState& state, FinalizationReason reason, bool all,
                                                   std::int64_t now) {
  // The shared flush gets finalize_free_pending_gift so that entries move between this mode's own
  // tables. tick passes all = false on its regular pass and true once the time has run out.
  return flush_pending_round_gifts(state, reason, all, now, finalize_free_pending_gift);
}

// ---------------------------------------------------------------------------
// Round end

std::vector<RuntimeEvent> build_round_end_event(FreeModeState& state, std::string_view reason, std::int64_t now) {
  // The order of this function matters: the ended round is copied out and recorded first, then its
  // tables are cleared, then the next anchor is chosen, and the event is built last from the
  // copies.
  auto& snap = state.mode_snapshot;
  const RuntimeAnchorSnapshot* ended = nullptr;
  if (!snap.anchors.empty() && snap.activeAnchorId) ended = find_anchor(snap, *snap.activeAnchorId);
  // Id, name and score are copied because set_active_flags later zeroes roundScore in the very
  // anchor that `ended` points to.
  const std::optional<std::string> endedId = ended ? std::optional<std::string>(ended->id) : std::nullopt;
  const std::string endedName = ended ? ended->name : std::string();
  const std::int64_t roundScore = ended ? ended->roundScore : 0;

  const std::int64_t votes = loose::sat_add(state.comment_votes, state.like_votes);
  const auto [enabled, target] = round_target(state);
  // Uses the countdown as it stands now. end_round sets it to 0 only after this call, so a round
  // stopped early keeps its true share of time.
  const double progress = free_round_progress(loose::sat_add(roundScore, votes), enabled, target,
                                              state.config.roundDuration, snap.countdown);
  const std::int64_t roundNumber = snap.currentRound;
  // An enabled vote is reported even with no votes, as zeros; a disabled one only if votes were
  // counted.
  const bool votesShown = votes > 0 || state.config.interactiveVote.enabled;
  std::vector<RuntimeGiftDetail> giftDetails = list_free_round_gifts(state);

  if (ended && snap.free) {
    auto& part = *snap.free;
    // With the target switched off or below 1 the round counts as reached, whatever the score.
    const bool reached = loose::sat_add(roundScore, votes) >= target || target < 1 || !enabled;
    part.lastRoundResult = FreeRoundResult{roundNumber, *endedId, endedName, roundScore, enabled, target, progress,
                                           reached};
    // A record needs a start time. Without one only lastRoundResult is set, and the event below
    // may then lack its target fields.
    if (state.startedAt) {
      FreeRoundRecord record;
      record.id = "free-round-" + std::to_string(roundNumber) + "-" + std::to_string(now);
      record.roundNumber = roundNumber;
      record.anchorId = *endedId;
      record.anchorName = endedName;
      record.startedAt = *state.startedAt;
      record.endedAt = now;
      record.score = roundScore;
      record.targetScoreEnabled = enabled;
      record.targetScore = target;
      record.progressAtEnd = progress;
      record.targetReached = reached;
      if (votesShown) {
        record.commentVotes = state.comment_votes;
        record.likeVotes = state.like_votes;
      }
      record.contributions = rank_user_contributions(state.round_gifts.userTotals);
      record.giftDetails = std::move(giftDetails);
      // Records are kept newest first; the event below and refresh_preset_context rely on front()
      // being the latest.
      part.roundRecords.insert(part.roundRecords.begin(), std::move(record));
    }
  }

  // With the start time gone, another round end without a new start adds no second record.
  state.startedAt.reset();
  state.round_deadline.reset();
  reset_round_gift_tracking(state.round_gifts);
  state.clear_gift_tables();

  // A selection that update_mode_settings stored while the round was running takes effect here,
  // because the settings are the first source of the current anchor.
  const auto next = current_free_anchor_id(state);
  snap.activeAnchorId = next;
  set_active_flags(snap, next, true);

  RuntimeEvent event = make_runtime_event("ROUND_END");
  event["roundNumber"] = roundNumber;
  if (endedId) event["anchorId"] = *endedId;
  event["scoreDelta"] = roundScore;
  // When no record was written, the front one may belong to an earlier round. Comparing the round
  // number keeps that round's target data out of this event.
  if (snap.free && !snap.free->roundRecords.empty() && snap.free->roundRecords.front().roundNumber == roundNumber) {
    const auto& newest = snap.free->roundRecords.front();
    event["targetReached"] = newest.targetReached;
    if (newest.targetScoreEnabled) event["targetScoreEnabled"] = *newest.targetScoreEnabled;
    if (newest.targetScore) event["targetScore"] = *newest.targetScore;
    if (newest.progressAtEnd) event["progressAtEnd"] = finite_or_null(*newest.progressAtEnd);
  }
  if (votesShown && endedId) {
    event["commentVotes"] = state.comment_votes;
    event["likeVotes"] = state.like_votes;
  }
  event["reason"] = reason;
  return {std::move(event)};
}

// ---------------------------------------------------------------------------
// Anchor selection

std::optional<RuntimeStep> select_free_anchor(FreeModeState& state, const std::string& anchorId) {
  auto& snap = state.mode_snapshot;
  // An unknown or eliminated anchor is refused, and so is any switch while a round is running or
  // paused, since gifts go to the active anchor.
  if (!snap.free || !has_anchor(snap, anchorId) || is_anchor_eliminated(snap, anchorId) || running_or_paused(snap)) {
    return std::nullopt;
  }
  // Both ids must match for the call to be a repeat. If only the active anchor differs, the switch
  // goes ahead.
  if (snap.free->selectedAnchorId == anchorId && snap.activeAnchorId == anchorId) return std::nullopt;
  snap.free->selectedAnchorId = anchorId;
  snap.roundPrepared = false;
  snap.activeAnchorId = anchorId;
  // The settings must follow, because resolve_free_current_anchor looks there first; an older
  // selection left in them would win at the next start.
  store_settings(state, with_selected_anchor(state.mode_settings, anchorId));
  set_active_flags(snap, anchorId, false);
  RuntimeEvent event = make_runtime_event("ANCHOR_SWITCH");
  event["anchorId"] = anchorId;
  return state.make_step({std::move(event)});
}

// ---------------------------------------------------------------------------
// The state

std::unique_ptr<RuntimeModeState> make_free_mode_state(const RuntimeConfigurePayload& payload, std::int64_t now,
                                                       ComboHighWaterHandle handle) {
  return std::make_unique<FreeModeState>(payload, now, std::move(handle));
}

FreeModeState::FreeModeState(const RuntimeConfigurePayload& payload, std::int64_t now, ComboHighWaterHandle handle)
    : configure_payload(payload), mode_settings(payload.modeSettings), combo_high_water(std::move(handle)) {
  // Comes first because the duration and target read here fill the snapshot below.
  parse_free_mode_settings(*this);
  mode_snapshot = build_base_snapshot(configure_payload, now);
  auto& snap = mode_snapshot;
  // The eliminated ids are needed before the current anchor can be resolved, since the fallback
  // search skips them.
  const auto eliminated = dedupe_ids_preserving_order(snap, mode_settings);
  const auto current = resolve_free_current_anchor(snap, mode_settings, eliminated);
  snap.mode = GameMode::free;
  snap.roundStatus = RuntimeRoundStatus::idle;
  snap.countdown = config.roundDuration;
  snap.progress = 0.0;
  snap.activeAnchorId = current;
  set_active_flags(snap, current, false);
  mark_eliminated(snap, eliminated);

  const Json& section = free_preset_section(configure_payload);
  FreeModeSnapshot part;
  part.selectedAnchorId = current;
  part.eliminatedAnchorIds = eliminated;
  part.targetScoreEnabled = config.targetScoreEnabled;
  part.targetScore = config.targetScore;
  part.scoreVisible = read_display_switch(section, "scoreVisible");
  part.anchorNameVisible = read_display_switch(section, "anchorNameVisible");
  part.anchorAvatarVisible = read_display_switch(section, "anchorAvatarVisible");
  // Has to be in place before the refresh at the end, which returns early when there is no free
  // part.
  snap.free = std::move(part);

  snap.roundClock = RuntimeClockSnapshot{config.roundDuration, now, std::nullopt};
  refresh_free_standings(*this);
}

void FreeModeState::refresh(std::int64_t) { refresh_free_standings(*this); }

RuntimeStep FreeModeState::make_step(std::vector<RuntimeEvent> events) {
  // Runs even without events, so a silent change such as a new baseline still reaches the
  // published standings.
  refresh_free_standings(*this);
  return RuntimeStep{std::move(events)};
}

RuntimeStep FreeModeState::start_round(std::int64_t now) {
  auto& snap = mode_snapshot;
  const auto anchor = current_free_anchor_id(*this);
  // A stored `enabled` decides whether the override applies, so an override holding false switches
  // a configured target off for this round.
  const bool overridden = round_target_override.enabled.has_value();
  const bool targetEnabled = overridden ? *round_target_override.enabled : config.targetScoreEnabled;
  const std::int64_t target = overridden ? round_target_override.score : config.targetScore;
  // The override lasts for one start; the round after it uses the configured target unless a new
  // one is set.
  round_target_override = RoundTargetOverride{};
  if (snap.free) {
    snap.free->targetScoreEnabled = targetEnabled;
    snap.free->targetScore = target;
    snap.free->currentRoundScore = 0;
    snap.free->currentRoundContributions.clear();
  }
  startedAt = now;
  snap.countdown = config.roundDuration;
  snap.progress = 0.0;
  snap.activeAnchorId = anchor;
  for (auto& entry : snap.anchors) {
    entry.isActive = anchor && entry.id == *anchor;
    entry.roundScore = 0;
    // Rounds are counted when they start, so a round that is stopped early counts too.
    if (entry.isActive) entry.roundCount = loose::sat_add(entry.roundCount, 1);
  }
  reset_round();
  // Allows the automatic pause at zero once more in the new round.
  auto_paused_at_zero = false;
  // Armed from the countdown set above, so the two lines can't change places.
  round_deadline = arm_deadline(snap.countdown, now);
  snap.roundPrepared = false;
  snap.roundStatus = RuntimeRoundStatus::running;
  project_clock(*this, now);
  return make_step({insert_event_anchor_id(make_runtime_event("ROUND_START"), snap.activeAnchorId)});
}

RuntimeStep FreeModeState::resume_round(std::int64_t now) {
  auto& snap = mode_snapshot;
  // The new deadline starts from the countdown held since the pause, so paused time isn't charged.
  // auto_paused_at_zero stays as it is: a round resumed with no time left ends at the next tick
  // instead of pausing again.
  round_deadline = arm_deadline(snap.countdown, now);
  snap.roundPrepared = false;
  snap.roundStatus = RuntimeRoundStatus::running;
  project_clock(*this, now);
  return make_step({insert_event_anchor_id(make_runtime_event("ROUND_RESUMED"), snap.activeAnchorId)});
}

RuntimeStep FreeModeState::pause_round(std::int64_t now) {
  auto& snap = mode_snapshot;
  // Freezing comes before the progress, which depends on the countdown when no target is set.
  freeze_round_clock(snap.countdown, round_deadline, now);
  snap.progress = current_progress(*this);
  snap.roundStatus = RuntimeRoundStatus::paused;
  project_clock(*this, now);
  return make_step({insert_event_anchor_id(make_runtime_event("ROUND_PAUSED"), snap.activeAnchorId)});
}

RuntimeStep FreeModeState::end_round(std::int64_t now) {
  auto& snap = mode_snapshot;
  snap.roundPrepared = false;
  // A paused round already holds its remaining time; only a running clock has to be frozen.
  if (snap.roundStatus == RuntimeRoundStatus::running) {
    freeze_round_clock(snap.countdown, round_deadline, now);
    snap.progress = current_progress(*this);
  }
  // Open combos are closed first, so the round's record holds their final amounts and their events
  // precede ROUND_END.
  auto events = flush_free_pending_gifts(*this, FinalizationReason::manual, true, now);
  for (auto& event : build_round_end_event(*this, "manual", now)) events.push_back(std::move(event));
  snap.roundStatus = RuntimeRoundStatus::ended;
  round_deadline.reset();
  snap.countdown = 0;
  project_clock(*this, now);
  return make_step(std::move(events));
}

RuntimeStep FreeModeState::prepare_round(std::int64_t now) {
  auto& snap = mode_snapshot;
  snap.roundPrepared = true;
  // No status and no deadline are passed, so the prepared clock isn't tied to an earlier round.
  // roundStatus itself doesn't change here.
  snap.roundClock = project_round_clock(std::nullopt, snap.countdown, std::nullopt, now);
  return make_step({});
}

RuntimeStep FreeModeState::next_round(std::int64_t now) {
  auto& snap = mode_snapshot;
  // Resolved before selectedAnchorId is overwritten below, because that field is one of the
  // sources.
  const auto anchor = current_free_anchor_id(*this);
  startedAt.reset();
  round_deadline.reset();
  reset_round();
  snap.roundPrepared = false;
  snap.activeAnchorId = anchor;
  if (snap.free) {
    // Back to the configured target, which drops the override of the last round. One set for the
    // coming round is still held in round_target_override until start_round.
    snap.free->targetScoreEnabled = config.targetScoreEnabled;
    snap.free->targetScore = config.targetScore;
    snap.free->currentRoundScore = 0;
    snap.free->currentRoundContributions.clear();
    snap.free->selectedAnchorId = anchor;
  }
  snap.roundStatus = RuntimeRoundStatus::idle;
  snap.countdown = config.roundDuration;
  set_active_flags(snap, anchor, true);
  project_clock(*this, now);
  return make_step({});
}

std::optional<RuntimeStep> FreeModeState::tick(std::int64_t now) {
  auto& snap = mode_snapshot;
  if (snap.roundStatus != RuntimeRoundStatus::running) return std::nullopt;
  // Combos that have timed out are closed on each tick, even if no further gift arrives to trigger
  // it.
  auto events = flush_free_pending_gifts(*this, FinalizationReason::timeout, false, now);
  // The time left comes from the deadline and not from counting ticks, so late or skipped ticks
  // don't lengthen the round. Without a deadline the countdown stays where it is.
  std::int64_t remaining = round_deadline ? remaining_seconds(*round_deadline, now)
                                          : snap.countdown.value_or(config.roundDuration);
  remaining = std::max<std::int64_t>(remaining, 0);
  snap.countdown = remaining;
  snap.progress = current_progress(*this);
  if (remaining > 0) {
    project_clock(*this, now);
    // A step is returned even without events, because countdown and progress have moved on.
    return make_step(std::move(events));
  }
  // The first flush leaves some combos open. At zero these are closed as well, before the round is
  // paused or recorded.
  if (round_gifts.pendingGifts.has_open()) {
    for (auto& event : flush_free_pending_gifts(*this, FinalizationReason::timeout, true, now)) {
      events.push_back(std::move(event));
    }
  }
  // The first time at zero the round is paused instead of ended, and nothing is recorded. The flag
  // allows this once per round; after a resume with no time left the code below ends it.
  if (config.autoPauseOnTimeout && !auto_paused_at_zero) {
    auto_paused_at_zero = true;
    snap.countdown = 0;
    round_deadline.reset();
    snap.roundStatus = RuntimeRoundStatus::paused;
    snap.roundClock = RuntimeClockSnapshot{0, now, std::nullopt};
    events.push_back(insert_event_anchor_id(make_runtime_event("ROUND_PAUSED"), snap.activeAnchorId));
    return make_step(std::move(events));
  }
  // At this point the countdown is 0 and the combos are closed, so the record shows the final
  // state of the round.
  for (auto& event : build_round_end_event(*this, "timeout", now)) events.push_back(std::move(event));
  snap.roundStatus = RuntimeRoundStatus::ended;
  snap.countdown = 0;
  round_deadline.reset();
  snap.roundClock = RuntimeClockSnapshot{0, now, std::nullopt};
  return make_step(std::move(events));
}

std::optional<RuntimeStep> FreeModeState::apply_gift(const LiveGiftEvent& gift, std::int64_t now) {
  auto& snap = mode_snapshot;
  // Gifts count in a paused round as well; before the start and after the end they are dropped
  // without a step.
  if (!running_or_paused(snap) || !snap.free || !snap.activeAnchorId) return std::nullopt;
  const auto index = anchor_index(snap, *snap.activeAnchorId);
  if (!index) return std::nullopt;

  const RuntimeGiftDetail detail = build_runtime_gift_detail(gift, now, false);
  std::optional<GiftIntakeResult> r;
  {
    r = track_combo_high_water(round_gifts, gift, now, *combo_high_water);
  }
  if (!r) return std::nullopt;
  // The tracker's key is preferred, with one built from the detail as second choice. If both are
  // missing, the gift is booked as a single one.
  std::optional<std::string> comboKey = normalize_combo_key(r->key);
  if (!comboKey) comboKey = make_combo_key(detail);

  if (comboKey) {
    // A message without growth books nothing here, but it may still finish the combo below.
    if (r->scoreDelta > 0 || r->countDelta > 0) {
      upsert_free_gift_contribution(*this, *comboKey, detail, r->countDelta, r->scoreDelta);
    }
    // Comes after the upsert: a combo that begins and ends in one message needs its pending entry
    // before it can move to the finished ones.
    if (r->finished) finalize_free_pending_gift(*this, *r->finished);
  } else if (r->scoreDelta > 0) {
    add_single_gift(single_gift_detail(detail, *r));
  }

  const GiftEventBinding binding = build_free_auto_binding(*this, true, *index);
  std::vector<RuntimeEvent> events;
  auto& anchor = snap.anchors[*index];
  // The gift tables are booked already, but currentRoundScore isn't raised yet, so this is still
  // the score before the gift.
  const std::int64_t before = score_with_votes(*this);
  if (r->scoreDelta > 0) {
    anchor.score = loose::sat_add(anchor.score, r->scoreDelta);
    anchor.roundScore = loose::sat_add(anchor.roundScore, r->scoreDelta);
    rank_sender(r->gift.userId, true, snap.free->currentRoundContributions);
    // Copied from the tracker's total instead of being added up a second time, so the two can't
    // drift apart. Votes aren't part of it.
    snap.free->currentRoundScore = round_gifts.totalScore;
    snap.progress = current_progress(*this);
    events.push_back(build_gift_score_delta_event(r->gift, r->scoreDelta, r->countDelta, binding));
  } else {
    rank_sender(r->gift.userId, false, snap.free->currentRoundContributions);
  }
  if (r->finished) {
    // The received event gets the score of the whole finished combo, while the delta event above
    // reports only what this message added.
    GiftEventBinding bound = binding;
    bound.scoreOverride = r->finished->score;
    events.push_back(build_gift_received_event(*r->finished, bound));
  }
  const auto [enabled, target] = round_target(*this);
  const std::int64_t after = score_with_votes(*this);
  // Works like the crossing test for votes: with a target of 100, a gift that lifts the round from
  // 90 to 120 reports it, and the next gift doesn't.
  if (r->scoreDelta > 0 && enabled && target > 0 && before < target && after >= target) {
    events.push_back(build_target_reached_event(anchor.id, anchor.name));
  }
  return make_step(std::move(events));
}

std::optional<RuntimeStep> FreeModeState::apply_like(const LiveLikeEvent& like, std::int64_t now) {
  auto& snap = mode_snapshot;
  const auto vote = count_active_like(snap, config.interactiveVote, vote_tallies, like, now);
  if (!vote) return std::nullopt;
  const std::string& anchor = vote->anchorId;
  const VoteCount& counted = vote->counted;
  std::vector<RuntimeEvent> events;
  // `completed` and `votes` are tested separately, and the vote event is queued before a target
  // event that the same like may cause.
  if (counted.completed) {
    events.push_back(build_interaction_vote_event(kInteractionVote, anchor, find_anchor_name(snap.anchors, anchor),
                                                  "like", like));
  }
  if (counted.votes > 0) {
    // Like votes go in the last argument and comment votes in the one before. Both are plain
    // integers, so the compiler wouldn't notice a swap.
    for (auto& event : apply_free_interaction_votes(*this, anchor, 0, counted.votes)) events.push_back(std::move(event));
  }
  return make_step(std::move(events));
}

std::optional<RuntimeStep> FreeModeState::apply_comment(const LiveCommentEvent& comment, std::int64_t now) {
  auto& snap = mode_snapshot;
  const auto vote = count_active_comment(snap, config.interactiveVote, vote_tallies, comment, now);
  if (!vote) return std::nullopt;
  const std::string& anchor = vote->anchorId;
  const VoteCount& counted = vote->counted;
  std::vector<RuntimeEvent> events;
  if (counted.completed) events.push_back(build_comment_vote_event(snap.anchors, anchor, comment));
  if (counted.votes >= 1) {
    // The mirror of apply_like: the votes go in as comment votes and the like count is 0.
    for (auto& event : apply_free_interaction_votes(*this, anchor, counted.votes, 0)) events.push_back(std::move(event));
  }
  return make_step(std::move(events));
}

std::optional<RuntimeStep> FreeModeState::select_anchor(const std::string& anchorId, std::int64_t) {
  return select_free_anchor(*this, anchorId);
}

std::optional<RuntimeStep> FreeModeState::update_mode_settings(const std::optional<RuntimeModeSettings>& settings,
                                                               std::int64_t) {
  auto& snap = mode_snapshot;
  store_settings(*this, merge_mode_settings(mode_settings, settings));
  // Copied because the list in the free part is replaced a few lines further down.
  const std::vector<std::string> old = snap.free ? snap.free->eliminatedAnchorIds : std::vector<std::string>{};
  std::vector<std::string> eliminated = dedupe_ids_preserving_order(snap, mode_settings);
  mark_eliminated(snap, eliminated);
  // Compared as sets, so a new order alone is no change. This has to happen before `eliminated` is
  // moved from.
  const bool changed = !same_id_set(old, eliminated);
  if (snap.free) snap.free->eliminatedAnchorIds = std::move(eliminated);
  if (changed) snap.roundPrepared = false;

  if (mode_settings && mode_settings->free && mode_settings->free->selectedAnchorId) {
    // A copy and not a reference, because select_free_anchor replaces mode_settings, which owns
    // this string.
    const std::string id = *mode_settings->free->selectedAnchorId;
    const bool same = snap.free && snap.free->selectedAnchorId == id && snap.activeAnchorId == id;
    if (!same && !running_or_paused(snap) && !is_anchor_eliminated(snap, id)) {
      // The step returned here also covers a changed eliminated list, since make_step refreshes
      // the whole snapshot. An id that isn't among the anchors gives no step and falls through.
      if (auto step = select_free_anchor(*this, id)) return step;
    } else if (has_anchor(snap, id)) {
      // Recorded without an event, even for an eliminated or repeated id; a
      // running round keeps its active anchor.
      if (snap.free) snap.free->selectedAnchorId = id;
      if (!running_or_paused(snap)) {
        snap.activeAnchorId = id;
        set_active_flags(snap, id, false);
      }
    }
  }
  if (!changed) return std::nullopt;
  return make_step({});
}

std::optional<RuntimeStep> FreeModeState::refresh_preset_context(RuntimeRefreshPresetContextPayload payload,
                                                                 std::int64_t now) {
  auto preset = payload.preset ? payload.preset : configure_payload.preset;
  // A preset for another mode is refused before any state has been touched. Without a preset in
  // the payload, the stored one is used again.
  if (!preset || preset->mode != GameMode::free) return std::nullopt;
  apply_preset_context(configure_payload, mode_settings, payload, std::move(*preset));

  // Must follow apply_preset_context, because the configuration is read from the updated payload.
  parse_free_mode_settings(*this);
  // A full copy, since mode_snapshot is overwritten field by field below while the old values are
  // still needed.
  const RuntimeSnapshot previous = mode_snapshot;
  RuntimeSnapshot base = build_base_snapshot(configure_payload, now);
  const auto eliminated = dedupe_ids_preserving_order(base, mode_settings);
  const auto selected = resolve_free_current_anchor(base, mode_settings, eliminated);
  std::optional<std::string> current = selected;
  // A round in progress keeps its anchor as long as the new context still has it. `selected` is
  // kept apart and goes into the free part as the selection.
  if (running_or_paused(previous) && previous.activeAnchorId && has_anchor(base, *previous.activeAnchorId)) {
    current = previous.activeAnchorId;
  }
  const RuntimeRoundStatus status = previous.roundStatus.value_or(RuntimeRoundStatus::idle);
  const bool idle = status == RuntimeRoundStatus::idle;
  bool targetEnabled = config.targetScoreEnabled;
  std::int64_t target = config.targetScore;
  // A round that has begun, or has ended, keeps the target it was played with; only an idle one
  // takes the new target.
  if (!idle && previous.free) {
    targetEnabled = previous.free->targetScoreEnabled;
    target = previous.free->targetScore;
  }

  auto& snap = mode_snapshot;
  snap.roomId = base.roomId;
  snap.roomTiktokId = base.roomTiktokId;
  snap.sessionId = base.sessionId;
  snap.configId = base.configId;
  snap.title = base.title;
  snap.mode = GameMode::free;
  snap.status = base.status;
  snap.roundStatus = status;
  snap.roundPrepared = idle && previous.roundPrepared == true;
  // The round number changes only when the payload names one; otherwise counting goes on from the
  // old snapshot.
  snap.currentRound = payload.currentRound.is_null() ? previous.currentRound : base.currentRound;
  snap.activeAnchorId = current;
  snap.anchors = carry_over_anchors(std::move(base.anchors), previous.anchors, !idle);
  set_active_flags(snap, current, false);
  mark_eliminated(snap, eliminated);
  snap.config = std::move(base.config);
  if (idle) {
    clear_gift_tables();
  } else {
    // The free part is written afresh below: its views are rebuilt.
    gift_list.invalidate();
    contribution_ranking.clear();
  }

  const Json& section = free_preset_section(configure_payload);
  FreeModeSnapshot part;
  // Contributions and round score carry over only when the status isn't idle, whereas the records
  // and the last result below survive in any status.
  if (!idle && previous.free) {
    part.currentRoundContributions = previous.free->currentRoundContributions;
    part.currentRoundScore = previous.free->currentRoundScore;
  }
  if (previous.free) {
    part.roundRecords = previous.free->roundRecords;
    part.lastRoundResult = previous.free->lastRoundResult;
  }
  part.eliminatedAnchorIds = eliminated;
  part.selectedAnchorId = selected;
  part.targetScoreEnabled = targetEnabled;
  part.targetScore = target;
  part.scoreVisible = read_display_switch(section, "scoreVisible");
  part.anchorNameVisible = read_display_switch(section, "anchorNameVisible");
  part.anchorAvatarVisible = read_display_switch(section, "anchorAvatarVisible");
  snap.free = std::move(part);

  // Combines the old countdown and deadline with the new duration, which is why neither has been
  // changed up to this point.
  const RebasedRoundClock clock = rebase_round_clock(
      RoundClockState{snap.countdown, round_deadline, config.roundDuration, true, true, status}, now);
  snap.countdown = clock.remainingSeconds;
  round_deadline = clock.deadlineMs;

  switch (status) {
    case RuntimeRoundStatus::ended:
      // An ended round shows the progress it finished with and isn't recalculated. The last result
      // is asked first, then the newest record, then the old snapshot.
      if (snap.free->lastRoundResult) {
        snap.progress = snap.free->lastRoundResult->progressAtEnd;
      } else if (!snap.free->roundRecords.empty() && snap.free->roundRecords.front().progressAtEnd) {
        snap.progress = *snap.free->roundRecords.front().progressAtEnd;
      } else {
        snap.progress = previous.progress;
      }
      break;
    case RuntimeRoundStatus::idle: snap.progress = 0.0; break;
    case RuntimeRoundStatus::running:
    // Has to follow the rebased countdown and the new free part, because current_progress reads
    // both.
    case RuntimeRoundStatus::paused: snap.progress = current_progress(*this); break;
  }
  project_clock(*this, now);
  return make_step({});
}

void FreeModeState::set_round_target(std::optional<bool> enabled, std::int64_t score) {
  round_target_override.enabled = enabled;
  // Held for the next start_round; the present round isn't affected. Without `enabled` the
  // override is cleared. A negative score becomes 0, and a target of 0 is never reported as
  // reached, since the checks require it to be above zero.
  round_target_override.score = enabled ? std::clamp<std::int64_t>(score, 0, kMaxTargetScore) : 0;
}

std::optional<RuntimeStep> FreeModeState::set_score_baseline(
    const std::vector<std::pair<std::string, std::int64_t>>& scores,
    const std::vector<std::pair<std::string, std::int64_t>>& votes) {
  // Both maps are built first and compared with the stored ones, so an unchanged baseline causes
  // no step. New values replace the old ones and are not added to them.
  auto scoreMap = build_baseline(scores);
  auto voteMap = build_baseline(votes);
  if (same_baseline(scoreMap, score_baseline) && same_baseline(voteMap, vote_baseline)) return std::nullopt;
  score_baseline = std::move(scoreMap);
  vote_baseline = std::move(voteMap);
  return make_step({});
}

}  // namespace zelto::engine
