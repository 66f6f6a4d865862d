/*
 * Takes a round between the defender's and the attacker's seat from its start to the settlement
 * and on to the next round. reset_for_start notes the sides in round_start_sides_; tick then runs
 * the main countdown, an optional single pause at zero and the settling stage, and calls
 * finish_round. That decides the winner, updates the streak, files the record and offers or
 * withdraws the revive. reevaluate_winner can later correct the result from values saved before
 * the settlement, and advance_round rotates the seats and clears the round's state.
 */
#include "runtime_engine/modes/pk.hpp"

#include <algorithm>
#include <utility>

#include "runtime_engine/clock.hpp"
#include "modes/mode_support.hpp"
#include "modes/pk/pk_arith.hpp"

// The PK round: start, pause, end and advance, the tick with its settling
// stage, the settlement with the win streak and the revive offer, and the
// rotation of the roster between rounds.

namespace zelto::engine {
namespace {

using Json = nlohmann::json;

constexpr std::int64_t kSettlingSeconds = 5;

// The individual method gives no text, so finish_round leaves scoringMethod out of its event.
std::optional<std::string> scoring_method_text(PkScoringMethod method) {
  switch (method) {
    case PkScoringMethod::split: return "split";
    case PkScoringMethod::defender: return "defender";
    case PkScoringMethod::individual: break;
  }
  return std::nullopt;
}

std::string anchor_name_or(const RuntimeSnapshot& snapshot, const std::optional<std::string>& id,
                           std::string fallback) {
  if (!id) return fallback;
  const auto* anchor = mode_support::find_anchor(snapshot, *id);
  return anchor ? anchor->name : fallback;
}

Json optional_text_value(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

// ---------------------------------------------------------------------------
// Round commands

void PkModeState::reset_for_start(std::int64_t) {
  // Without a status the mode starts from clean state, an ended round moves on to the next one,
  // and in the other cases just the countdown is refilled.
  auto& snap = mode_snapshot;
  if (!snap.roundStatus) {
    snap.roundPrepared = false;
    reset_round_state();
  } else if (*snap.roundStatus == RuntimeRoundStatus::ended) {
    advance_round();
  } else {
    snap.countdown = config.countdownEnabled ? std::optional<std::int64_t>(config.countdownDurationSeconds)
                                             : std::nullopt;
  }
  // Taken after advance_round, which may change the seats and clears this copy. Start streak and
  // scoring method are read from here later, so a config change during the round does not alter
  // what is recorded.
  round_start_sides_ = RoundStartSides{defender_seat(), attacker_seat(), view().defenderWinStreak, config.scoringMethod};
  settling_deadline_.reset();
}

bool PkModeState::plays_round(const RuntimeAnchorSnapshot& anchor) {
  return anchor.id == round_start_sides_->defender || anchor.id == round_start_sides_->attacker;
}

// Credits booked scores to the side the anchor had at the round's start, so reset_for_start must
// have run. Scores of 0 or less and anchors of neither side are passed over. The amounts are
// added, not set, so a second call would count them twice.
void PkModeState::restore_booked_scores(const BookedScores& scores) {
  const auto& sides = *round_start_sides_;
  for (const auto& [id, score] : scores) {
    if (score <= 0) continue;
    if (id == sides.defender) view().defenderScore = pk_arith::wrap_add(view().defenderScore, score);
    else if (id == sides.attacker) view().attackerScore = pk_arith::wrap_add(view().attackerScore, score);
  }
  sync_anchor_scores();
}

std::int64_t PkModeState::count_round(std::int64_t roundCount) const { return pk_arith::wrap_add(roundCount, 1); }

// Arms at most one of the two deadlines, from the seconds that freeze_round stored, and clears the
// other. With the countdown switched off neither is armed.
void PkModeState::rearm_round_clock(std::int64_t now) {
  if (view().countdownPhase == "settling") {
    round_deadline.reset();
    settling_deadline_ = config.countdownEnabled ? std::optional<std::int64_t>(deadline_after(settling_remaining_, now))
                                                 : std::nullopt;
  } else {
    round_deadline = config.countdownEnabled ? arm_deadline(mode_snapshot.countdown, now) : std::nullopt;
    settling_deadline_.reset();
  }
}

// The counterpart of rearm_round_clock: in the settling stage the seconds left go into
// settling_remaining_, otherwise into the snapshot's countdown.
void PkModeState::freeze_round(std::int64_t now) {
  if (view().countdownPhase == "settling") {
    if (settling_deadline_) settling_remaining_ = remaining_seconds(*settling_deadline_, now);
    settling_deadline_.reset();
  } else {
    freeze_round_clock(mode_snapshot.countdown, round_deadline, now);
  }
}

RuntimeEvent PkModeState::round_event(std::string_view type) const {
  RuntimeEvent event = make_runtime_event(type);
  if (type == "ROUND_START") event["defenderWinStreakAtStart"] = round_start_sides_->streakAtStart;
  return event;
}

std::vector<RuntimeEvent> PkModeState::flush_round_gifts(std::int64_t now) {
  return flush_pending(FinalizationReason::manual, true, now);
}

void PkModeState::clear_round_clock() {
  RoundLifeCycle::clear_round_clock();
  settling_deadline_.reset();
}

void PkModeState::enter_next_round(std::vector<RuntimeEvent>&, std::int64_t) {
  advance_round();
  settling_deadline_.reset();
}

RuntimeStep PkModeState::publish_round(std::vector<RuntimeEvent> events, std::int64_t now) {
  refresh_projection();
  refresh_round_clock(now);
  return make_step(std::move(events));
}

// A running revive takes over the tick, so the round's own clocks are not looked at until it
// pauses or ends.
std::optional<RuntimeStep> PkModeState::tick(std::int64_t now) {
  auto& snap = mode_snapshot;
  if (view().revive && view().revive->phase == "running") return tick_revive(now);
  if (snap.roundStatus != RuntimeRoundStatus::running) return std::nullopt;
  auto events = flush_pending(FinalizationReason::timeout, false, now);
  if (!events.empty()) refresh_projection();
  auto publish = [&] {
    refresh_projection();
    refresh_round_clock(now);
    return make_step(std::move(events));
  };
  if (view().countdownPhase == "settling") {
    settling_remaining_ = settling_deadline_ ? remaining_seconds(*settling_deadline_, now)
                                             : std::max<std::int64_t>(settling_remaining_, 0);
    if (settling_remaining_ > 0) return publish();
    // Gifts still open are finished before the settlement, so their events come before ROUND_END.
    if (round_gifts_.pendingGifts.has_open()) {
      for (auto& event : flush_pending(FinalizationReason::timeout, true, now)) events.push_back(std::move(event));
    }
    events.push_back(finish_round("timeout", now));
    snap.roundStatus = RuntimeRoundStatus::ended;
    round_deadline.reset();
    settling_deadline_.reset();
    return publish();
  }
  // A round without a countdown does not run out here; a step goes out just when gifts were
  // finished.
  if (!config.countdownEnabled) {
    if (events.empty()) return std::nullopt;
    return publish();
  }
  std::int64_t remaining = round_deadline ? remaining_seconds(*round_deadline, now)
                                           : snap.countdown.value_or(config.countdownDurationSeconds);
  remaining = std::max<std::int64_t>(remaining, 0);
  snap.countdown = remaining;
  if (remaining > 0) return publish();
  round_deadline.reset();
  // The pause at zero happens once. After a resume with the countdown still at 0,
  // auto_paused_at_zero is set and the next tick goes on to the settling stage.
  if (config.autoPauseOnTimeout && !auto_paused_at_zero) {
    auto_paused_at_zero = true;
    snap.countdown = 0;
    snap.roundStatus = RuntimeRoundStatus::paused;
    events.push_back(make_runtime_event("ROUND_PAUSED"));
    return publish();
  }
  settling_remaining_ = kSettlingSeconds;
  settling_deadline_ = deadline_after(kSettlingSeconds, now);
  return publish();
}

// ---------------------------------------------------------------------------
// Settlement

std::string PkModeState::decide_winner() const {
  const auto& pk = view();
  std::int64_t defenderBonus = 0;
  std::int64_t attackerBonus = 0;
  // Bonuses apply to the round they were set for and enter the comparison alone: 100 against 120
  // with 30 for the defender is judged as 130 against 120, while defenderScore stays 100.
  if (adjustments_round_ && *adjustments_round_ == mode_snapshot.currentRound && !adjustments_.empty()) {
    std::optional<std::string> defender = defender_seat();
    std::optional<std::string> attacker = attacker_seat();
    if (mode_snapshot.roundStatus == RuntimeRoundStatus::ended && !pk.roundRecords.empty() &&
        pk.roundRecords.front().roundNumber == mode_snapshot.currentRound) {
      // The seats may have changed since the round ended, so the bonuses go to the anchors named
      // in the round's own record.
      defender = pk.roundRecords.front().defenderAnchorId;
      attacker = pk.roundRecords.front().attackerAnchorId;
    }
    auto bonus = [&](const std::optional<std::string>& id) -> std::int64_t {
      if (!id) return 0;
      const std::int64_t* value = adjustments_.find(*id);
      return value ? *value : 0;
    };
    defenderBonus = bonus(defender);
    attackerBonus = bonus(attacker);
  }
  return decide_pk_winner_of(pk_arith::wrap_add(pk.defenderScore, defenderBonus),
                             pk_arith::wrap_add(pk.attackerScore, attackerBonus), config.advantage);
}

namespace {

// From a streak of 4, a draw leaves 4, a defender's win gives 5 and an attacker's win gives 0.
std::int64_t streak_after(const std::string& winner, std::int64_t streak) {
  if (winner == "draw") return streak;
  if (winner == "defender") return pk_arith::wrap_add(streak, 1);
  return 0;
}

}  // namespace

RuntimeEvent PkModeState::finish_round(std::string_view reason, std::int64_t now) {
  refresh_projection();
  refresh_rankings();
  auto& pk = view();
  const std::string winner = decide_winner();
  // Saved so that reevaluate_winner can start again from the values before this settlement instead
  // of building on its result.
  streak_before_settlement_ = pk.defenderWinStreak;
  consumed_before_settlement_ = consumed_win_streak_;
  pk.winner = winner;
  pk.defenderWinStreak = streak_after(winner, streak_before_settlement_);
  pk.countdownPhase = "finish";
  settling_remaining_ = 0;
  pk.settlingRemainingSeconds = 0;

  RuntimePkRoundRecord record;
  record.roundNumber = mode_snapshot.currentRound;
  record.startedAt = round_started_at.value_or(now);
  record.endedAt = now;
  record.id = "pk-round-" + std::to_string(record.roundNumber) + "-" + std::to_string(now);
  record.participantCount = static_cast<std::int64_t>(ranked_round_.size());
  record.defenderAnchorId = defender_seat();
  record.defenderAnchorName = anchor_name_or(mode_snapshot, record.defenderAnchorId, "Defender");
  record.attackerAnchorId = attacker_seat();
  record.attackerAnchorName = anchor_name_or(mode_snapshot, record.attackerAnchorId, "Attacker");
  record.defenderScore = pk.defenderScore;
  record.attackerScore = pk.attackerScore;
  record.winner = winner;
  // Read as constant: a mutable access copies the nodes the lists share.
  const auto& shown = std::as_const(pk);
  record.defenderGiftDetails.assign(shown.defenderGiftDetails.begin(), shown.defenderGiftDetails.end());
  record.attackerGiftDetails.assign(shown.attackerGiftDetails.begin(), shown.attackerGiftDetails.end());
  record.unassignedGiftDetails.assign(shown.currentUnassignedGiftDetails.begin(), shown.currentUnassignedGiftDetails.end());
  record.contributions = ranked_round_;
  record.scoringMethod = scoring_method_text(round_start_sides_ ? round_start_sides_->method : config.scoringMethod);
  if (round_start_sides_) record.defenderWinStreakAtStart = round_start_sides_->streakAtStart;

  RuntimeEvent event = make_runtime_event("ROUND_END");
  event["winner"] = winner;
  if (round_start_sides_) event["defenderWinStreakAtStart"] = round_start_sides_->streakAtStart;
  event["reason"] = reason;
  event["roundNumber"] = record.roundNumber;
  event["startedAt"] = record.startedAt;
  event["endedAt"] = now;
  event["participantCount"] = record.participantCount;
  event["defenderAnchorId"] = optional_text_value(record.defenderAnchorId);
  event["defenderAnchorName"] = record.defenderAnchorName;
  event["attackerAnchorId"] = optional_text_value(record.attackerAnchorId);
  event["attackerAnchorName"] = record.attackerAnchorName;
  event["defenderScore"] = record.defenderScore;
  event["attackerScore"] = record.attackerScore;
  if (record.scoringMethod) event["scoringMethod"] = *record.scoringMethod;

  // The record is moved here, so the event had to be filled from it above. The newest record
  // stands in front; decide_winner and reevaluate_winner rely on that.
  pk.roundRecords.insert(pk.roundRecords.begin(), std::move(record));
  update_revive_availability(winner, streak_before_settlement_);
  round_started_at.reset();
  refresh_projection();
  return event;
}

void PkModeState::update_revive_availability(const std::string& winner, std::int64_t streakBefore) {
  auto& pk = view();
  auto history = revive_history();
  // The part of the streak that an earlier revive used up does not count again: a streak of 5 with
  // 3 consumed leaves 2, too few for a requiredWinStreak of 3.
  const std::int64_t effective = std::max<std::int64_t>(pk_arith::wrap_sub(streakBefore, consumed_win_streak_), 0);
  // The streak belongs to the defender who started the round, so a change of that seat during the
  // round rules out an offer.
  const bool defenderUnchanged = !round_start_sides_ || round_start_sides_->defender == defender_seat();
  if (config.revive.enabled && winner == "attacker" && defenderUnchanged &&
      effective >= config.revive.requiredWinStreak) {
    // Kept for prepare_revive and end_revive, as the attacker's win sets the current streak to 0.
    revive_trigger_streak_ = streakBefore;
    auto revive = new_revive(std::move(history));
    revive.enabled = true;
    revive.available = true;
    revive.phase = "available";
    revive.anchorId = defender_seat();
    revive.anchorName = anchor_name_or(mode_snapshot, revive.anchorId, "Defender");
    revive.previousWinStreak = streakBefore;
    revive.triggeredByNormalRoundNumber = mode_snapshot.currentRound;
    revive.countdownSeconds = config.revive.countdownSeconds;
    revive.remainingSeconds = config.revive.countdownSeconds;
    revive.configSnapshot = config.revive;
    revive.configSnapshot.enabled = true;
    pk.revive = std::move(revive);
    return;
  }
  // A loss without an offer ends the streak, so nothing of it stays consumed. Replacing the revive
  // below also withdraws an earlier offer, while the past records are carried over.
  if (winner == "attacker") consumed_win_streak_ = 0;
  pk.revive = new_revive(std::move(history));
}

// Judges a settled round again. Once a revive has been set up, played or ended the result stays,
// because that revive was built on it.
void PkModeState::reevaluate_winner() {
  auto& pk = view();
  if (pk.revive) {
    const auto& phase = pk.revive->phase;
    if (phase == "configured" || phase == "prepared" || phase == "running" || phase == "paused" || phase == "ended") {
      return;
    }
  }
  const std::string winner = decide_winner();
  if (pk.winner == winner) return;
  bool defenderUnchanged = true;
  if (round_start_sides_) {
    defenderUnchanged = round_start_sides_->defender == defender_seat();
  } else if (const auto& records = std::as_const(pk).roundRecords; !records.empty()) {
    defenderUnchanged = records.front().defenderAnchorId == defender_seat();
  }
  pk.winner = winner;
  // Computed from the saved streak, not the current one: with 4 before the settlement, changing
  // the winner from defender to attacker and back gives 5, 0 and 5 again.
  if (defenderUnchanged) pk.defenderWinStreak = streak_after(winner, streak_before_settlement_);
  if (!pk.roundRecords.empty()) pk.roundRecords.front().winner = winner;
  if (defenderUnchanged && (!pk.revive || pk.revive->phase == "available" || pk.revive->phase == "idle")) {
    // The first settlement may have set consumed_win_streak_ to 0. Restoring it makes the new
    // check deduct the same amount; otherwise a streak already used up could bring an offer.
    consumed_win_streak_ = consumed_before_settlement_;
  }
  update_revive_availability(winner, streak_before_settlement_);
}

// ---------------------------------------------------------------------------
// Advance and reset

void PkModeState::advance_round() {
  auto& snap = mode_snapshot;
  // Winner, streak and method are read first because reset_round_state clears the winner and the
  // start sides.
  const std::optional<std::string> lastWinner = view().winner;
  const std::int64_t streak = view().defenderWinStreak;
  const PkScoringMethod method = round_start_sides_ ? round_start_sides_->method : config.scoringMethod;
  // Seats the host set after the settled round (the post-round roster mark)
  // are kept like those of a successful revive.
  const bool rotate =
      lastWinner && !hold_roster_after_revive_ && !post_round_roster_mark_ && config.autoRotateRosterEnabled;
  if (rotate) {
    const auto oldDefender = defender_seat();
    const auto D = defender_seat();
    const auto A = attacker_seat();
    // R becomes the roster in display order, with ties left in roster order, and Q the part of it
    // without the two seated anchors. L collects the new order and may hold gaps and repeats until
    // it is filtered below.
    std::vector<const RuntimeAnchorSnapshot*> sorted;
    for (const auto& anchor : snap.anchors) sorted.push_back(&anchor);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto* a, const auto* b) { return a->displayOrder < b->displayOrder; });
    std::vector<std::string> R;
    for (const auto* anchor : sorted) R.push_back(anchor->id);
    std::vector<std::string> Q;
    for (const auto& id : R) {
      if ((D && id == *D) || (A && id == *A)) continue;
      Q.push_back(id);
    }
    // A draw counts as a win for the side with the advantage; a value other than attacker or
    // defender keeps the seats.
    const std::string W = *lastWinner == "draw" ? config.advantage : *lastWinner;
    std::optional<std::string> newDefender = D;
    std::optional<std::string> newAttacker = A;
    std::vector<std::optional<std::string>> L;
    auto queue_without = [&](const std::optional<std::string>& id) {
      for (const auto& q : Q) {
        if (!id || q != *id) L.push_back(q);
      }
    };
    auto roster_order = [&] {
      for (const auto& id : R) L.push_back(id);
    };
    if (method == PkScoringMethod::defender) {
      // The next in the queue takes the beaten defender's seat and the attacker stays. With a
      // defending and b attacking, a, b, c, d becomes c, b, d, a.
      if (W == "attacker" && !Q.empty()) {
        newDefender = Q.front();
        newAttacker = A;
        L.push_back(Q.front());
        L.push_back(A);
        queue_without(Q.front());
        L.push_back(D);
      } else {
        roster_order();
      }
    } else if (W == "defender") {
      // The defender stays and the next in the queue attacks: a, b, c, d becomes a, c, d, b. With
      // an empty queue both seats stay.
      newDefender = D;
      newAttacker = Q.empty() ? A : std::optional<std::string>(Q.front());
      L.push_back(D);
      L.push_back(newAttacker);
      queue_without(newAttacker);
      if (A != newAttacker) L.push_back(A);
    } else if (W == "attacker") {
      // The attacker takes the defender's seat and the next in the queue attacks: a, b, c, d
      // becomes b, c, d, a. With an empty queue the two swap seats.
      newDefender = A;
      newAttacker = Q.empty() ? D : std::optional<std::string>(Q.front());
      L.push_back(A);
      L.push_back(newAttacker);
      queue_without(newAttacker);
      if (D != newAttacker) L.push_back(D);
    } else {
      roster_order();
    }
    std::vector<std::string> order;
    for (const auto& id : L) {
      // Empty seats are left out, and a repeated id keeps its first place.
      if (!id || id->empty()) continue;
      if (std::find(order.begin(), order.end(), *id) == order.end()) order.push_back(*id);
    }
    // One anchor must not hold both seats, so the first other one in display order attacks. With a
    // single anchor the attacker's seat stays empty.
    if (newDefender && newAttacker && *newDefender == *newAttacker) {
      newAttacker.reset();
      for (const auto& id : R) {
        if (id != *newDefender) {
          newAttacker = id;
          break;
        }
      }
    }
    apply_seats(newDefender, newAttacker, order);
    if (newDefender != oldDefender) consumed_win_streak_ = 0;
  }
  // Both marks hold the seats for one advance, so they are cleared whether or not a rotation took
  // place.
  hold_roster_after_revive_ = false;
  post_round_roster_mark_ = false;
  // The new number also puts the old adjustments out of effect, as decide_winner compares
  // adjustments_round_ with it.
  snap.currentRound = pk_arith::wrap_add(snap.currentRound, 1);
  reset_round_state();
  const bool attackerWon = lastWinner && (*lastWinner == "attacker" ||
                                          (*lastWinner == "draw" && config.advantage == "attacker"));
  // A former attacker who now defends starts with the win just gained, a streak of 1. With the
  // defender method the new defender comes from the queue without a win, so the streak is carried
  // as it stands. Held seats carry it too, which keeps the streak that end_revive restored.
  if (rotate && method != PkScoringMethod::defender && attackerWon) {
    view().defenderWinStreak = 1;
  } else {
    view().defenderWinStreak = streak;
    if (streak == 0) consumed_win_streak_ = 0;
  }
  refresh_projection();
}

// Clears what belongs to one round; the win streak, the round records and the follow bindings
// stay.
void PkModeState::reset_round_state() {
  auto& snap = mode_snapshot;
  round_start_sides_.reset();
  reset_round_gift_tracking(round_gifts_);
  round_ranking_.clear();
  ranked_round_.clear();
  clear_round_maps(false);
  round_started_at.reset();
  round_deadline.reset();
  settling_deadline_.reset();
  settling_remaining_ = 0;
  snap.countdown = config.countdownEnabled ? std::optional<std::int64_t>(config.countdownDurationSeconds)
                                           : std::nullopt;
  snap.progress = 0.5;
  for (auto& anchor : snap.anchors) anchor.roundScore = 0;
  auto& pk = view();
  pk.defenderScore = 0;
  pk.attackerScore = 0;
  pk.participantCount = 0;
  pk.countdownPhase = "main";
  pk.settlingRemainingSeconds = 0;
  pk.defenderTopSupporters.clear();
  pk.attackerTopSupporters.clear();
  // The history is fetched before the revive is replaced, copied into the new one and then moved
  // into reviveRecords, so past revives survive the reset.
  auto history = revive_history();
  pk.revive = new_revive(history);
  pk.reviveRecords = std::move(history);
  pk.winner.reset();
  refresh_projection();
}

// With bindings set, the follow bindings go as well; reset_round_state passes false so that they
// last from round to round.
void PkModeState::clear_round_maps(bool bindings) {
  if (bindings) {
    gift_follow_bindings_.clear();
    manual_follow_bindings_.clear();
  }
  pending_user_bound_.reset();
  pending_gifts_.clear();
  for (SideBook* book : {&defender_book_, &attacker_book_}) {
    book->contributions.clear();
    book->ranking.clear();
    book->ranked.clear();
  }
  auto& pk = view();
  pk.defenderGiftDetails.clear();
  pk.attackerGiftDetails.clear();
  pk.currentUnassignedGiftDetails.clear();
  defender_index_.clear();
  attacker_index_.clear();
  unassigned_index_.clear();
}

}  // namespace zelto::engine
