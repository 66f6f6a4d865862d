/*
 * Keeps the books of a round that one active anchor plays: its gifts, votes, scores, standings and
 * final record. A gift goes through the combo tracker, whose deltas feed the pending or finished
 * detail table, the anchor's scores and the contribution ranking; the returned GiftBooking then
 * builds the matching events. Votes are first counted against the tallies and added by a separate
 * call. The gift list and the ranking are views that write into mode_snapshot, so code that
 * replaces a part of the snapshot has to invalidate them. publish() refreshes the standings as the
 * last act of a step.
 */
#include "runtime_engine/modes/round_book.hpp"

#include "core/json/loose_numbers.hpp"
#include "runtime_engine/gift_intake.hpp"
#include "runtime_engine/mode_hooks.hpp"
#include "mode_support.hpp"

namespace zelto::engine {

using namespace mode_support;

// Dereferences intake right after scored(), so scored() has to be false whenever intake is empty.
std::optional<RuntimeEvent> GiftBooking::score_delta_event() const {
  if (!scored()) return std::nullopt;
  return build_gift_score_delta_event(intake->gift, intake->scoreDelta, intake->countDelta, binding);
}

// Yields an event just for a message that closed a gift. The finished gift's score goes into a
// copy of the binding, so the stored binding stays without an override and can serve
// score_delta_event() as well.
std::optional<RuntimeEvent> GiftBooking::received_event() const {
  if (!intake || !intake->finished) return std::nullopt;
  GiftEventBinding bound = binding;
  bound.scoreOverride = intake->finished->score;
  return build_gift_received_event(*intake->finished, bound);
}

// Stores the inputs with an empty body; the playable snapshot is built by configure_round(), which
// reads the payload and settings kept here.
RoundBook::RoundBook(const RuntimeConfigurePayload& payload, ComboHighWaterHandle handle)
    : configure_payload(payload), mode_settings(payload.modeSettings), combo_high_water(std::move(handle)) {}

// Empties the round's gift tracking, vote counters and tallies, and the gift tables. The anchors'
// scores and the free part are left alone; reset_round_for() handles those and then calls this.
void RoundBook::reset_round() {
  reset_round_gift_tracking(round_gifts);
  comment_votes = 0;
  like_votes = 0;
  reset_round_tallies(vote_tallies);
  clear_gift_tables();
}

// The two detail tables and the views derived from them are emptied together. A view kept after
// its tables were cleared would go on showing gifts of the old round.
void RoundBook::clear_gift_tables() {
  pending_gift_details.clear();
  finished_gift_details.clear();
  gift_list.invalidate();
  contribution_ranking.clear();
}

// Builds an idle snapshot from the stored payload. The eliminated ids are worked out before the
// current anchor, because a mode whose rotation skips eliminated anchors needs that list to
// choose.
void RoundBook::configure_round(GameMode mode, std::int64_t roundDuration, std::int64_t now) {
  // A named empty list lets the conditional below pass a reference either way, where a temporary
  // would force a copy.
  static const std::vector<std::string> none;
  mode_snapshot = build_base_snapshot(configure_payload, now);
  auto& snap = mode_snapshot;
  const auto eliminated = dedupe_ids_preserving_order(snap, mode_settings);
  const auto current = resolve_current_anchor(snap, mode_settings, rotation_skips_eliminated() ? eliminated : none);
  snap.mode = mode;
  snap.roundStatus = RuntimeRoundStatus::idle;
  snap.countdown = roundDuration;
  snap.progress = 0.0;
  snap.activeAnchorId = current;
  set_active_flags(snap, current, false);
  mark_eliminated(snap, eliminated);
  FreeModeSnapshot part;
  part.selectedAnchorId = current;
  part.eliminatedAnchorIds = eliminated;
  snap.free = std::move(part);
}

// The settings are held twice. Both copies are written together, so that a snapshot built later
// from configure_payload starts from the same settings that the anchor choice reads in
// mode_settings.
void RoundBook::store_settings(std::optional<RuntimeModeSettings> settings) {
  mode_settings = std::move(settings);
  configure_payload.modeSettings = mode_settings;
}

// Works the choice out afresh at each call and stores nothing. The ids to skip come from the free
// part, so without one no anchor is passed over.
std::optional<std::string> RoundBook::current_anchor_id() const {
  static const std::vector<std::string> none;
  const auto& snap = mode_snapshot;
  const bool skip = rotation_skips_eliminated() && snap.free;
  return resolve_current_anchor(snap, mode_settings, skip ? snap.free->eliminatedAnchorIds : none);
}

// Round scores drop to 0 while the anchors' total scores stay. Without an anchor each entry
// becomes inactive. The contribution list is cleared here and the ranking that fills it in
// reset_round(), so that both start the round empty.
void RoundBook::reset_round_for(const std::optional<std::string>& anchor, std::int64_t roundDuration) {
  auto& snap = mode_snapshot;
  snap.countdown = roundDuration;
  snap.progress = 0.0;
  snap.activeAnchorId = anchor;
  for (auto& entry : snap.anchors) {
    entry.isActive = anchor && entry.id == *anchor;
    entry.roundScore = 0;
  }
  if (snap.free) {
    snap.free->currentRoundScore = 0;
    snap.free->currentRoundContributions.clear();
  }
  reset_round();
}

// Reads activeAnchorId at the moment of the call, so the anchor has to be chosen before the event
// is built.
RuntimeEvent RoundBook::round_event(std::string_view type) const {
  return insert_event_anchor_id(make_runtime_event(type), mode_snapshot.activeAnchorId);
}

// Closes gifts that are not stale yet as well, since a round about to be settled can't wait for
// their combos to run out.
std::vector<RuntimeEvent> RoundBook::flush_round_gifts(std::int64_t now) {
  return flush_pending_gifts(FinalizationReason::manual, true, now);
}

// Books a gift for the active anchor. An empty result means that no round could take it; a booking
// with an empty intake means that the tracker had nothing to report. Count and score are treated
// apart: a countDelta of 2 with a scoreDelta of 0 updates the pending detail and marks the gift as
// booked, but leaves the anchor's scores as they are.
std::optional<GiftBooking> RoundBook::book_gift(const LiveGiftEvent& gift, std::int64_t now) {
  auto& snap = mode_snapshot;
  if (!running_or_paused(snap) || !snap.free || !snap.activeAnchorId) return std::nullopt;
  const auto index = anchor_index(snap, *snap.activeAnchorId);
  if (!index) return std::nullopt;

  GiftBooking booking;
  booking.anchorIndex = *index;
  booking.binding = auto_binding(snap, true, *index);
  const RuntimeGiftDetail detail = build_runtime_gift_detail(gift, now, false);
  booking.intake = track_combo_high_water(round_gifts, gift, now, *combo_high_water);
  // The anchor index and the binding are filled in by now, so the caller can tell this case from a
  // gift that met no round.
  if (!booking.intake) return booking;
  const GiftIntakeResult& r = *booking.intake;
  // The tracker's key is preferred, and one made from the detail stands in for it. A gift with
  // neither is treated as a single gift below.
  std::optional<std::string> comboKey = normalize_combo_key(r.key);
  if (!comboKey) comboKey = make_combo_key(detail);

  if (comboKey) {
    if (r.scoreDelta > 0 || r.countDelta > 0) {
      upsert_gift_contribution(pending_gift_details, gift_list, *comboKey, detail, r.countDelta, r.scoreDelta);
      booking.booked = true;
    }
    // Comes after the delta was booked: a message that both adds to a combo and closes it must
    // find its own share in the pending entry.
    if (r.finished && finalize_pending_gift(pending_gift_details, finished_gift_details, gift_list, *r.finished)) {
      booking.booked = true;
    }
  } else if (r.scoreDelta > 0) {
    // Without a combo key nothing could find the gift again to close it, so it skips the pending
    // table. The list view is told of the new front node and needs no full rebuild.
    finished_gift_details.push_front(single_gift_detail(detail, r));
    gift_list.finished_added(finished_gift_details.node(0));
    booking.booked = true;
  }

  auto& anchor = snap.anchors[*index];
  if (r.scoreDelta > 0) {
    // Saturating addition holds a score at the integer limit, where plain signed addition would
    // overflow.
    anchor.score = loose::sat_add(anchor.score, r.scoreDelta);
    anchor.roundScore = loose::sat_add(anchor.roundScore, r.scoreDelta);
    contribution_ranking.update(round_gifts.userTotals, r.gift.userId, snap.free->currentRoundContributions);
  } else {
    // Nothing scored: the ranking notes the sender for its next re-ranking.
    contribution_ranking.note(round_gifts.userTotals, r.gift.userId, snap.free->currentRoundContributions);
  }
  return booking;
}

// Closes pending gifts and builds one received event for each. With all set, the given reason
// applies; otherwise just the stale ones are taken and the reason is not used. The anchors' scores
// stay untouched here, because book_gift() added each delta when it arrived.
std::vector<RuntimeEvent> RoundBook::flush_pending_gifts(FinalizationReason reason, bool all, std::int64_t now) {
  const auto& snap = mode_snapshot;
  const auto index = snap.activeAnchorId ? anchor_index(snap, *snap.activeAnchorId) : std::nullopt;
  // An index of 0 stands in when there is no listed active anchor; the flag before it tells the
  // binding that it means nothing.
  const GiftEventBinding binding = auto_binding(snap, index.has_value(), index.value_or(0));
  auto finished = all ? flush_all_pending_gifts(round_gifts.pendingGifts, reason, now)
                      : flush_stale_pending_gifts(round_gifts.pendingGifts, now);
  std::vector<RuntimeEvent> events;
  events.reserve(finished.size());
  for (const auto& gift : finished) {
    finalize_pending_gift(pending_gift_details, finished_gift_details, gift_list, gift);
    // A fresh copy for each gift, so that one gift's score can't leak into the next event.
    GiftEventBinding bound = binding;
    bound.scoreOverride = gift.score;
    bound.roundNumber = snap.currentRound;
    events.push_back(build_gift_received_event(gift, bound));
  }
  return events;
}

// Updates the tallies but not the vote totals; the returned votes still have to go through
// add_votes(). The conditions are tested before the count, so a like that arrives outside a round,
// or without a viewer id, leaves the tallies alone. An empty result can also follow a counted like
// that yielded neither votes nor a completion.
std::optional<ActiveAnchorVote> RoundBook::count_like_vote(const LiveLikeEvent& like, std::int64_t now) {
  const auto& snap = mode_snapshot;
  const auto& vote = vote_config();
  const auto viewer = vote_viewer_id(like);
  if (!running_or_paused(snap) || !vote.enabled || !snap.free || !vote.likeEnabled || !viewer ||
      !snap.activeAnchorId) {
    return std::nullopt;
  }
  ActiveAnchorVote out{*snap.activeAnchorId, {}};
  out.counted = count_like_votes(vote_tallies, vote.likesPerVote, *viewer, like.msgId.value_or(""), out.anchorId,
                                 read_like_count(like.count), now);
  if (out.counted.votes <= 0 && !out.counted.completed) return std::nullopt;
  return out;
}

// Works like count_like_vote(), with one more condition: the text has to match a keyword for the
// active anchor, who is the sole candidate. The match is tested before the count, so ordinary chat
// never reaches the tallies or the cooldown.
std::optional<ActiveAnchorVote> RoundBook::count_comment_vote(const LiveCommentEvent& comment, std::int64_t now) {
  const auto& snap = mode_snapshot;
  const auto& vote = vote_config();
  const auto viewer = vote_viewer_id(comment);
  if (!running_or_paused(snap) || !vote.enabled || !snap.free || !viewer || !snap.activeAnchorId) {
    return std::nullopt;
  }
  ActiveAnchorVote out{*snap.activeAnchorId, {}};
  const std::string name = find_anchor_name(snap.anchors, out.anchorId).value_or(std::string());
  const VoteCandidate candidates[] = {{out.anchorId, name}};
  if (!match_comment_keyword(vote, comment.comment, candidates)) return std::nullopt;
  out.counted = count_comment_votes(vote_tallies, vote.commentsPerVote, vote.commentCooldownSeconds, *viewer,
                                    comment_message_id(comment), out.anchorId, now);
  if (out.counted.votes <= 0 && !out.counted.completed) return std::nullopt;
  return out;
}

// Raises the round's totals and the anchor's own totals in one place so that they can't drift
// apart. reset_round() zeroes the first two but does not touch anchor_votes.
void RoundBook::add_votes(std::string_view anchorId, std::int64_t comment, std::int64_t like) {
  comment_votes = loose::sat_add(comment_votes, comment);
  like_votes = loose::sat_add(like_votes, like);
  add_anchor_votes(anchor_votes, anchorId, comment, like);
}

// Reads the active anchor's roundScore, so it has to run before reset_round_for() sets that to 0.
// Without a listed active anchor the id stays empty.
EndedRound RoundBook::ended_round() const {
  const auto& snap = mode_snapshot;
  EndedRound ended;
  if (const auto* anchor = snap.activeAnchorId ? find_anchor(snap, *snap.activeAnchorId) : nullptr) {
    ended.anchorId = anchor->id;
    ended.anchorName = anchor->name;
    ended.score = anchor->roundScore;
  }
  ended.roundNumber = snap.currentRound;
  // Votes already counted are still shown after voting has been switched off.
  ended.votesShown = vote_config().enabled || loose::sat_add(comment_votes, like_votes) > 0;
  return ended;
}

// The id joins prefix, round number and end time: prefix "r-", round 3 and a now of 5000 give
// "r-3-5000". A round without a start time gets now for both ends and so a length of zero.
FreeRoundRecord RoundBook::round_record(std::string_view idPrefix, const EndedRound& ended, std::int64_t now) const {
  FreeRoundRecord record;
  record.id = std::string(idPrefix) + std::to_string(ended.roundNumber) + "-" + std::to_string(now);
  record.roundNumber = ended.roundNumber;
  record.anchorId = ended.anchorId.value_or(std::string());
  record.anchorName = ended.anchorName;
  record.startedAt = round_started_at.value_or(now);
  record.endedAt = now;
  record.score = ended.score;
  if (ended.votesShown) {
    record.commentVotes = comment_votes;
    record.likeVotes = like_votes;
  }
  record.contributions = rank_user_contributions(round_gifts.userTotals);
  return record;
}

// scoreDelta carries the score of the whole round, not a last change. The votes are sent just with
// an anchor to credit, whereas round_record() stores them without one too.
RuntimeEvent RoundBook::round_end_event(const EndedRound& ended, std::string_view reason) const {
  RuntimeEvent event = make_runtime_event("ROUND_END");
  event["roundNumber"] = ended.roundNumber;
  if (ended.anchorId) event["anchorId"] = *ended.anchorId;
  event["scoreDelta"] = ended.score;
  if (ended.votesShown && ended.anchorId) {
    event["commentVotes"] = comment_votes;
    event["likeVotes"] = like_votes;
  }
  event["reason"] = reason;
  return event;
}

// Records are kept newest first, so a look at the front is enough; a front entry of an earlier
// round means that the current one has no record yet. The pointer leads into roundRecords and must
// not be kept across a change to that list or to the free part.
const FreeRoundRecord* RoundBook::newest_record_of_round() const {
  const auto& snap = mode_snapshot;
  if (!snap.free || snap.free->roundRecords.empty()) return nullptr;
  const auto& newest = snap.free->roundRecords.front();
  return newest.roundNumber == snap.currentRound ? &newest : nullptr;
}

// Merges a new preset into a round that may be under way. A preset of another mode is turned down
// before the first write, so nothing has changed then. The caller gets the previous snapshot and
// the idle flag back to finish the parts that belong to its own mode.
std::optional<RefreshedRound> RoundBook::refresh_round_context(RuntimeRefreshPresetContextPayload payload,
                                                               GameMode mode, std::int64_t now) {
  auto preset = payload.preset ? payload.preset : configure_payload.preset;
  if (!preset || preset->mode != mode) return std::nullopt;
  apply_preset_context(configure_payload, mode_settings, payload, std::move(*preset));
  // Has to follow the update of the payload and come before the anchors are resolved, so that the
  // new configuration is the one in force below.
  read_mode_config();

  // Copied before the merge, which overwrites mode_snapshot while it still reads the previous
  // values.
  RefreshedRound out{mode_snapshot, true};
  const RuntimeSnapshot& previous = out.previous;
  RuntimeSnapshot base = build_base_snapshot(configure_payload, now);
  static const std::vector<std::string> none;
  const auto eliminated = dedupe_ids_preserving_order(base, mode_settings);
  const auto selected = resolve_current_anchor(base, mode_settings, rotation_skips_eliminated() ? eliminated : none);
  std::optional<std::string> current = selected;
  // A round under way keeps its anchor as long as the new list still has it. A different selection
  // then shows in selectedAnchorId without switching the running round.
  if (running_or_paused(previous) && previous.activeAnchorId && has_anchor(base, *previous.activeAnchorId)) {
    current = previous.activeAnchorId;
  }
  const RuntimeRoundStatus status = previous.roundStatus.value_or(RuntimeRoundStatus::idle);
  out.idle = status == RuntimeRoundStatus::idle;

  auto& snap = mode_snapshot;
  snap.roomId = base.roomId;
  snap.roomTiktokId = base.roomTiktokId;
  snap.sessionId = base.sessionId;
  snap.configId = base.configId;
  snap.title = base.title;
  snap.mode = mode;
  snap.status = base.status;
  snap.roundStatus = status;
  snap.roundPrepared = out.idle && previous.roundPrepared == true;
  // A payload without a round number must not throw the count back, so the number reached so far
  // stays.
  snap.currentRound = payload.currentRound.is_null() ? previous.currentRound : base.currentRound;
  snap.activeAnchorId = current;
  snap.anchors = carry_over_anchors(std::move(base.anchors), previous.anchors, !out.idle);
  set_active_flags(snap, current, false);
  mark_eliminated(snap, eliminated);
  snap.config = std::move(base.config);
  if (out.idle) {
    clear_gift_tables();
  } else {
    // The free part is written afresh below: its views are rebuilt.
    gift_list.invalidate();
    contribution_ranking.clear();
  }

  // A round that has begun, ended ones included, keeps its contributions and score; an idle one
  // starts without them. Records and the last result survive in both cases.
  FreeModeSnapshot part;
  if (!out.idle && previous.free) {
    part.currentRoundContributions = previous.free->currentRoundContributions;
    part.currentRoundScore = previous.free->currentRoundScore;
  }
  if (previous.free) {
    part.roundRecords = previous.free->roundRecords;
    part.lastRoundResult = previous.free->lastRoundResult;
  }
  part.eliminatedAnchorIds = eliminated;
  part.selectedAnchorId = selected;
  snap.free = std::move(part);
  return out;
}

// Changes to scores or votes made after this call would be missing from the standings that go with
// the step.
RuntimeStep RoundBook::publish(std::vector<RuntimeEvent> events) {
  refresh_standings();
  return RuntimeStep{std::move(events)};
}

// Gives back scores that a round start has reset. Each listed anchor gets its own share, but the
// round total takes the active anchor's part alone: with A active, 300 for A and 200 for B raise
// totalScore by 300. The amounts are added, so a second call for the same start would count them
// twice.
void RoundBook::restore_booked_scores(const BookedScores& scores) {
  auto& snap = mode_snapshot;
  for (const auto& [id, score] : scores) {
    const auto index = anchor_index(snap, id);
    if (!index || score <= 0) continue;
    auto& anchor = snap.anchors[*index];
    anchor.score = loose::sat_add(anchor.score, score);
    anchor.roundScore = loose::sat_add(anchor.roundScore, score);
    if (snap.activeAnchorId == id) round_gifts.totalScore = loose::sat_add(round_gifts.totalScore, score);
  }
  if (snap.free) snap.free->currentRoundScore = round_gifts.totalScore;
}

// The mode's own view is refreshed before the standings, for steps that change the round's state
// or time.
RuntimeStep RoundBook::publish_round(std::vector<RuntimeEvent> events, std::int64_t now) {
  refresh_round_view(now);
  return publish(std::move(events));
}

}  // namespace zelto::engine
