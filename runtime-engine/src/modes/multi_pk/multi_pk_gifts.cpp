/*
 * Books incoming live gifts for a multi-seat round and settles the round when it ends. A gift
 * passes through the combo tracker, which reports what is new in it; that part is tied to a seated
 * anchor, added to the anchor's score and supporters, and stored as a detail in the anchor's list
 * or the unassigned one. Open combos also stay in pending_gift_details_ until they finish or are
 * flushed. Settlement picks winners from the position scores, counts wins from a saved baseline
 * and writes a round record, which later corrections can settle again.
 */
#include "runtime_engine/modes/multi_pk.hpp"

#include <algorithm>

#include "core/json/loose_numbers.hpp"
#include "modes/mode_support.hpp"

// Gift intake, the round's gift details and combos, and round settlement.

namespace zelto::engine {


namespace {

// The key a stored detail is matched by: "user:gift:group" of a combo with a
// group, else empty.
std::string stored_detail_key(const RuntimeGiftDetail& detail) {
  if (!detail.isCombo || !detail.groupId || detail.groupId->empty()) return {};
  // User "7" sending gift "12" in group "3" gives "7:12:3", the same form pending_key_of builds
  // when there is no tracking key.
  return detail.userId + ":" + detail.giftId + ":" + *detail.groupId;
}

// The newer detail replaces the stored one, binding included, but amounts never go down: a stored
// quantity of 8 met by a newer 5 stays 8. A level missing from the newer detail is kept from the
// old one, and repeatEnd stays true once set.
void replace_detail(RuntimeMultiPkGiftDetail& old, const RuntimeMultiPkGiftDetail& newer) {
  RuntimeMultiPkGiftDetail merged = newer;
  auto& m = merged.detail;
  const auto& o = old.detail;
  if (!m.level) m.level = o.level;
  m.quantity = std::max(m.quantity, o.quantity);
  m.totalPrice = std::max(m.totalPrice, o.totalPrice);
  m.repeatCount = std::max(m.repeatCount, o.repeatCount);
  m.displayQuantity = m.quantity;
  m.repeatEnd = m.repeatEnd || o.repeatEnd;
  old = std::move(merged);
}

// The key must not be empty: details outside a grouped combo have an empty key themselves, so an
// empty argument would remove all of them from the list.
template <class List>
void erase_key(List& list, const std::string& key) {
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const auto& entry) { return stored_detail_key(entry.detail) == key; }),
             list.end());
}

// The tracker's own key wins if it normalizes to something; otherwise a grouped combo gets a key
// from user, gift and group. No key means the gift is stored as a one-off detail and never enters
// the pending table.
std::optional<std::string> pending_key_of(const std::optional<std::string>& trackingKey, const std::string& userId,
                                          const std::string& giftId, bool isCombo,
                                          const std::optional<std::string>& groupId) {
  if (auto key = normalize_combo_key(trackingKey)) return key;
  if (isCombo && groupId && !groupId->empty()) return userId + ":" + giftId + ":" + *groupId;
  return std::nullopt;
}

// Rebuilds the key apply_gift booked the combo under. An empty group id becomes nullopt first, so
// that a gift without a group yields no key of its own.
std::optional<std::string> finished_pending_key(const FinishedGift& finished) {
  const auto& gift = finished.gift;
  std::optional<std::string> group;
  if (!gift.groupId.empty()) group = gift.groupId;
  return pending_key_of(finished.key, gift.userId, gift.giftId, gift.isCombo, group);
}

}  // namespace

// Copies the detail with the booked amounts in place of its own. The anchor's name is filled in
// only if the anchor is on the roster, and without an assignment the bind type is "unassigned" and
// no anchor is set.
RuntimeMultiPkGiftDetail MultiPkModeState::bound_detail(const std::optional<MultiPkGiftAssignment>& assignment,
                                                        const RuntimeGiftDetail& detail, std::int64_t value,
                                                        std::int64_t quantity) const {
  RuntimeMultiPkGiftDetail bound;
  bound.detail = detail;
  bound.detail.quantity = quantity;
  bound.detail.totalPrice = value;
  bound.detail.displayQuantity = quantity;
  bound.detail.pending = false;
  if (assignment) {
    bound.bindType = assignment->bindType;
    bound.position = assignment->position;
    bound.anchorId = assignment->anchorId;
    if (assignment->anchorId) {
      if (const auto* anchor = mode_support::find_anchor(mode_snapshot, *assignment->anchorId)) bound.anchorName = anchor->name;
    }
  } else {
    bound.bindType = "unassigned";
  }
  return bound;
}

// Used for gifts without a key: nothing is matched or merged, each call adds an entry at the
// front, so the newest stands first.
void MultiPkModeState::push_gift_detail(const std::optional<std::string>& anchorId, RuntimeMultiPkGiftDetail detail) {
  if (anchorId) {
    anchor_list(*anchorId).push_front(std::move(detail));
  } else {
    view().currentUnassignedGiftDetails.push_front(std::move(detail));
  }
}

// Keeps one entry per combo key across the lists once the combo has an anchor: it is removed from
// the other lists, then replaced in place or put at the front of the anchor's own. Entries are
// matched by the key built from their fields, so a replaced entry keeps its place in the list.
void MultiPkModeState::store_gift_detail(const RuntimeMultiPkGiftDetail& detail, const std::string& key) {
  auto place = [&](GiftList& list) {
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const auto& entry) { return stored_detail_key(entry.detail) == key; });
    if (it != list.end()) {
      replace_detail(*it, detail);
    } else {
      list.push_front(detail);
    }
  };
  auto& unassigned = view().currentUnassignedGiftDetails;
  if (!detail.anchorId) {
    place(unassigned);
    return;
  }
  // The combo may have been stored before it had an anchor, so its unassigned entry has to go or
  // the gift would show twice.
  erase_key(unassigned, key);
  // Each key visited is already in the table, so anchor_list inserts nothing while the loop runs.
  // The call that may insert a new anchor comes after the loop.
  for (auto& entry : anchor_gift_details_) {
    if (entry.key != *detail.anchorId) erase_key(anchor_list(entry.key), key);
  }
  place(anchor_list(*detail.anchorId));
}

// Adds one message's new amounts to the open combo: deltas of 5 and then 3 give a quantity of 8.
// Sender details are refreshed from the latest message, but optional fields it lacks keep their
// earlier value. The result is then copied to the visible list, so the pending entry and its list
// copy stay in step.
void MultiPkModeState::merge_pending_gift(const std::string& key,
                                          const std::optional<MultiPkGiftAssignment>& assignment,
                                          const RuntimeGiftDetail& detail, std::int64_t dv, std::int64_t dq) {
  RuntimeMultiPkGiftDetail* entry = pending_gift_details_.find(key);
  if (entry) {
    auto& d = entry->detail;
    d.messageId = detail.messageId;
    d.messageTimestamp = detail.messageTimestamp;
    if (detail.userAvatar) d.userAvatar = detail.userAvatar;
    if (detail.level) d.level = detail.level;
    if (detail.giftIcon) d.giftIcon = detail.giftIcon;
    // An assignment without an anchor leaves the existing binding alone. The zero amounts passed
    // to bound_detail are unused, as only the binding fields are taken over.
    if (assignment && assignment->anchorId) {
      const auto rebound = bound_detail(assignment, detail, 0, 0);
      entry->bindType = rebound.bindType;
      entry->position = rebound.position;
      entry->anchorId = rebound.anchorId;
      entry->anchorName = rebound.anchorName;
    }
    d.quantity = loose::sat_add(d.quantity, dq);
    d.totalPrice = loose::sat_add(d.totalPrice, dv);
    d.displayQuantity = d.quantity;
    d.repeatCount = std::max(d.repeatCount, detail.repeatCount);
    d.repeatEnd = false;
    d.sendType = detail.sendType;
    d.pending = true;
  } else {
    RuntimeMultiPkGiftDetail created = bound_detail(assignment, detail, dv, dq);
    created.detail.repeatEnd = false;
    created.detail.pending = true;
    // The entry now points into the table, so that new and existing combos share the store step
    // below.
    entry = &pending_gift_details_.insert_or_assign(key, std::move(created))->value;
  }
  store_gift_detail(*entry, key);
}

// Closes the pending combo that matches the finished gift and writes its final form to the visible
// list. Returns false, with nothing changed, if the gift has no key or the combo is not pending.
bool MultiPkModeState::finalize_pending_gift(const FinishedGift& finished) {
  const auto key = finished_pending_key(finished);
  if (!key) return false;
  auto it = pending_gift_details_.find_entry(*key);
  if (it == pending_gift_details_.end()) return false;
  // The entry is moved out before the erase, because the iterator and its value are gone
  // afterwards.
  RuntimeMultiPkGiftDetail entry = std::move(it->value);
  pending_gift_details_.erase(it);
  auto& d = entry.detail;
  const auto& gift = finished.gift;
  d.messageId = gift.messageId;
  d.messageTimestamp = gift.messageTimestamp;
  if (gift.userAvatar) d.userAvatar = gift.userAvatar;
  if (gift.level) d.level = gift.level;
  if (gift.giftIcon) d.giftIcon = gift.giftIcon;
  // The finished gift carries totals, not deltas, so the larger value is taken instead of a sum: 8
  // already booked and a final count of 8 stay 8, not 16.
  d.quantity = std::max(d.quantity, finished.count);
  d.totalPrice = std::max(d.totalPrice, finished.score);
  d.repeatCount = std::max(d.repeatCount, gift.repeatCount);
  d.displayQuantity = d.quantity;
  d.repeatEnd = true;
  d.sendType = gift.sendType;
  d.pending = false;
  d.finalizationReason = std::string(finalization_reason_text(finished.reason));
  store_gift_detail(entry, *key);
  return true;
}

// Stamps the event with the current round number, so gifts of an ending round must be turned into
// events before that number changes. Anchor name and avatar stay unset if the anchor has left the
// roster.
GiftEventBinding MultiPkModeState::gift_anchor_binding(const std::optional<MultiPkGiftAssignment>& assignment) const {
  GiftEventBinding binding;
  binding.roundNumber = mode_snapshot.currentRound;
  if (assignment) {
    binding.anchorId = assignment->anchorId;
    if (assignment->anchorId) {
      if (const auto* anchor = mode_support::find_anchor(mode_snapshot, *assignment->anchorId)) {
        binding.anchorName = anchor->name;
        binding.anchorAvatar = anchor->avatar;
      }
    }
    binding.giftCategory = assignment->bindType == "target" ? "TARGET_GIFT" : "NORMAL_GIFT";
    binding.bindType = "AUTO";
  } else {
    binding.giftCategory = "NORMAL_GIFT";
    binding.bindType = "NONE";
  }
  return binding;
}

// Ends either all open combos or only the stale ones and returns one received event for each. No
// score is credited here, since apply_gift booked the deltas as they came in.
std::vector<RuntimeEvent> MultiPkModeState::flush_pending_gifts(FinalizationReason reason, bool all,
                                                                std::int64_t now) {
  auto finished = all ? flush_all_pending_gifts(round_gifts_.pendingGifts, reason, now)
                      : flush_stale_pending_gifts(round_gifts_.pendingGifts, now);
  std::vector<RuntimeEvent> events;
  events.reserve(finished.size());
  for (const auto& gift : finished) {
    std::optional<MultiPkGiftAssignment> assignment;
    // The anchor is read from the pending entry before finalize_pending_gift erases that entry; in
    // the other order each event would go out unassigned. An anchor that has lost its seat also
    // leaves the gift unassigned.
    if (const auto key = finished_pending_key(gift)) {
      if (const auto* entry = pending_gift_details_.find(*key); entry && entry->anchorId && !entry->anchorId->empty()) {
        if (const auto* position = position_of_anchor(*entry->anchorId)) {
          assignment = MultiPkGiftAssignment{entry->bindType == "target" ? "target" : "bound", position->position,
                                             position->anchorId};
        }
      }
    }
    finalize_pending_gift(gift);
    GiftEventBinding binding = gift_anchor_binding(assignment);
    // An event without an anchor carries a score of 0, so it reports no points for a seat.
    binding.scoreOverride = assignment ? gift.score : 0;
    events.push_back(build_gift_received_event(gift, binding));
  }
  return events;
}

// Raises the running total and the round score by the same amount, and saturates instead of
// overflowing.
void MultiPkModeState::add_anchor_score(const std::string& id, std::int64_t dv) {
  for (auto& anchor : mode_snapshot.anchors) {
    if (anchor.id != id) continue;
    anchor.score = loose::sat_add(anchor.score, dv);
    anchor.roundScore = loose::sat_add(anchor.roundScore, dv);
  }
}

// Adds the delta to the anchor's scores and to the sender's total for that anchor. Gifts worth 100
// and 50 from one user become a single supporter entry of 150. If the anchor is not on the roster,
// nothing is booked at all.
void MultiPkModeState::credit_anchor(const MultiPkGiftAssignment& assignment, const RuntimeGiftDetail& detail,
                                     std::int64_t dv, std::int64_t dq) {
  if (!assignment.anchorId || !mode_support::find_anchor(mode_snapshot, *assignment.anchorId)) return;
  const std::string& id = *assignment.anchorId;
  add_anchor_score(id, dv);
  auto& support = anchor_contributions_.try_emplace_with(id, [] { return AnchorSupport{}; }).first->value;
  if (UserTotal* total = support.totals.find(detail.userId)) {
    total->score = loose::sat_add(total->score, dv);
    total->giftCount = loose::sat_add(total->giftCount, dq);
    if (detail.senderTiktokId) total->senderTiktokId = detail.senderTiktokId;
    if (!detail.userName.empty()) total->userName = detail.userName;
    if (detail.userAvatar) total->userAvatar = detail.userAvatar;
  } else {
    support.totals.insert_or_assign(detail.userId, UserTotal{detail.userId, detail.senderTiktokId, detail.userName,
                                                             detail.userAvatar, dv, dq});
  }
  // Only this user's place is updated. The changed flag tells update_position_standings to copy
  // the top supporters to the seat again.
  support.ranking.update(support.totals, detail.userId, support.ranked);
  support.changed = true;
}

// Takes one gift event from tracking to refreshed standings. Returns nullopt if the round is
// neither running nor paused, or if the tracker has nothing to report. The combo's earlier anchor
// wins over a target gift, which in turn wins over the sender's follow binding.
std::optional<RuntimeStep> MultiPkModeState::apply_gift(const LiveGiftEvent& gift, std::int64_t now) {
  if (!mode_snapshot.multiPk || !running_or_paused(mode_snapshot)) return std::nullopt;
  const RuntimeGiftDetail detail = build_runtime_gift_detail(gift, now, false);
  // Yields only what this message adds to what was already counted, so a repeated combo message
  // does not book its full amount again.
  auto report = track_combo_high_water(round_gifts_, gift, now, *combo_high_water_);
  const auto key =
      pending_key_of(report ? report->key : std::nullopt, detail.userId, detail.giftId, detail.isCombo, detail.groupId);

  std::optional<MultiPkGiftAssignment> assignment;
  if (report) {
    const auto giftId = loose::trim(detail.giftId);
    const auto* listed = giftId.empty() ? nullptr : target_gift_positions_.find(giftId);
    const MultiPkPositionSnapshot* target = nullptr;
    // A gift listed for two or more positions does not say which one is meant, so it counts as no
    // target gift and falls through to the follow binding.
    if (listed && listed->size() == 1) {
      for (const auto& position : view().positions) {
        if (position.position == listed->front() && position.anchorId) {
          target = &position;
          break;
        }
      }
    }
    if (target) {
      assignment = MultiPkGiftAssignment{"target", target->position, target->anchorId};
      // A scoring target gift makes the sender follow that anchor from now on. The manual binding
      // must be dropped as well, since it is looked up first and would hide the new one.
      if (report->scoreDelta > 0 && config.exclusiveBindingActive) {
        gift_follow_bindings_.insert_or_assign(detail.userId, *target->anchorId);
        manual_follow_bindings_.erase(detail.userId);
      }
    } else if (config.exclusiveBindingActive) {
      const std::string* bound = manual_follow_bindings_.find(detail.userId);
      if (!bound) bound = gift_follow_bindings_.find(detail.userId);
      if (bound) {
        if (const auto* position = position_of_anchor(*bound)) {
          assignment = MultiPkGiftAssignment{"bound", position->position, position->anchorId};
        }
      }
    }
  }
  // A running combo keeps the anchor its first booked message went to.
  if (key) {
    if (const auto* entry = pending_gift_details_.find(*key)) {
      // The assignment is cleared even if the pending entry has no anchor, so a combo that began
      // unassigned stays so until it ends.
      assignment.reset();
      if (entry->anchorId && !entry->anchorId->empty()) {
        if (const auto* position = position_of_anchor(*entry->anchorId)) {
          assignment = MultiPkGiftAssignment{entry->bindType, position->position, position->anchorId};
        }
      }
    }
  }
  if (!report) return std::nullopt;

  std::vector<RuntimeEvent> events;
  const std::int64_t dv = report->scoreDelta;
  const std::int64_t dq = report->countDelta;
  // A report may only close a combo and add no value; then nothing is credited or stored as new,
  // and just the finished part below runs.
  if (dv > 0) {
    if (assignment) credit_anchor(*assignment, detail, dv, dq);
    if (key) {
      merge_pending_gift(*key, assignment, detail, dv, dq);
    } else {
      push_gift_detail(assignment ? assignment->anchorId : std::nullopt, bound_detail(assignment, detail, dv, dq));
    }
    if (assignment) {
      events.push_back(build_gift_score_delta_event(report->gift, dv, dq, gift_anchor_binding(assignment)));
    }
  }
  if (report->finished) {
    // Must follow merge_pending_gift: a combo that starts and ends in the same message has no
    // pending entry before that step.
    if (key) finalize_pending_gift(*report->finished);
    GiftEventBinding binding = gift_anchor_binding(assignment);
    binding.scoreOverride = assignment ? report->finished->score : 0;
    events.push_back(build_gift_received_event(*report->finished, binding));
  }
  // Runs before refresh_standings, which ranks all users from scratch if it finds the list out of
  // date.
  contribution_ranking_.update(round_gifts_.userTotals, report->gift.userId, view().currentUserContributions);
  refresh_standings();
  refresh_rankings();
  return RuntimeStep{std::move(events)};
}

// ---------------------------------------------------------------------------
// Settlement

void MultiPkModeState::count_wins(const std::vector<RuntimeMultiPkRoundPositionRecord>& positions,
                                  const std::vector<std::string>& winners) {
  std::vector<std::string_view> counted;
  for (const auto& position : positions) {
    if (!position.anchorId) continue;
    const std::string& id = *position.anchorId;
    if (std::find(counted.begin(), counted.end(), id) != counted.end()) continue;
    counted.push_back(id);
    if (std::find(winners.begin(), winners.end(), id) != winners.end()) {
      auto& count = win_counts_.try_emplace_with(id, [] { return std::int64_t{0}; }).first->value;
      count = loose::sat_add(count, 1);
      auto& streak = win_streaks_.try_emplace_with(id, [] { return std::int64_t{0}; }).first->value;
      streak = loose::sat_add(streak, 1);
    } else {
      win_streaks_.erase(id);
    }
  }
}

// Settles the round in play and returns its ROUND_END event. It leaves roundStatus and the round
// number to the caller, and needs both the number and the gift lists to be still those of the
// ending round.
RuntimeEvent MultiPkModeState::finish_round(std::string_view reason, std::int64_t now) {
  // Brings the round scores in the positions up to date, as the winners are chosen from them.
  refresh_standings();
  std::vector<RuntimeMultiPkRoundPositionRecord> seats;
  std::vector<MultiPkWinnerCandidate> candidates;
  for (const auto& position : view().positions) {
    seats.push_back(RuntimeMultiPkRoundPositionRecord{position.position, position.anchorId, {}, {}, 0, {}});
    if (position.anchorId) candidates.push_back({*position.anchorId, position.roundScore, position.position});
  }
  const auto winners =
      select_multi_pk_round_winners(round_adjustments_, mode_snapshot.currentRound, config.winnerCount, candidates);
  std::int64_t winnerScore = 0;
  if (!winners.empty()) {
    if (const auto* position = position_of_anchor(winners.front())) winnerScore = position->roundScore;
  }
  // The counts must be saved before count_wins changes them. apply_round_adjustments goes back to
  // this point, so a corrected result replaces the first one and does not add to it.
  settlement_baseline_ = SettlementBaseline{mode_snapshot.currentRound, win_counts_, win_streaks_};
  count_wins(seats, winners);
  refresh_standings();

  auto& part = view();
  RuntimeMultiPkRoundRecord record;
  record.id = "multi-pk-round-" + std::to_string(mode_snapshot.currentRound) + "-" + std::to_string(now);
  record.roundNumber = mode_snapshot.currentRound;
  record.startedAt = round_started_at.value_or(now);
  record.endedAt = now;
  record.participantCount = part.participantCount;
  if (!winners.empty()) record.winnerAnchorId = winners.front();
  record.winnerAnchorIds = winners;
  record.winnerCount = config.winnerCount;
  for (const auto& position : part.positions) {
    // The recorded score is the one booked from gifts, without corrections, because
    // apply_round_adjustments adds the corrections to it anew.
    record.positions.push_back(RuntimeMultiPkRoundPositionRecord{
        position.position, position.anchorId, position.label, position.color, position.roundScore,
        {position.giftDetails.begin(), position.giftDetails.end()}});
  }
  record.unassignedGiftDetails.assign(part.currentUnassignedGiftDetails.begin(),
                                      part.currentUnassignedGiftDetails.end());
  record.contributions = part.currentUserContributions;

  RuntimeEvent event = make_runtime_event("ROUND_END");
  event["roundNumber"] = mode_snapshot.currentRound;
  if (!winners.empty()) event["anchorId"] = winners.front();
  event["winnerAnchorIds"] = winners;
  event["winnerCount"] = config.winnerCount;
  RuntimeEvent participants = RuntimeEvent::array();
  for (const auto& position : record.positions) {
    if (!position.anchorId) continue;
    participants.push_back({{"anchorId", *position.anchorId}, {"giftScore", position.score}});
  }
  event["participants"] = std::move(participants);
  event["scoreDelta"] = winnerScore;
  event["reason"] = std::string(reason);

  // The newest record goes first; apply_round_adjustments relies on this when it takes the front
  // one.
  part.roundRecords.insert(part.roundRecords.begin(), std::move(record));
  round_started_at.reset();
  round_deadline.reset();
  end_transition_deadline_.reset();
  return event;
}

// Settles the last finished round again after a correction. With scores of 100 and 80, a
// correction of 30 for the second anchor makes it 110 and the winner. Returns false if the round
// is not the last one settled or the winners, order included, stay the same.
bool MultiPkModeState::apply_round_adjustments(std::int64_t round) {
  auto& records = view().roundRecords;
  if (!settlement_baseline_ || records.empty()) return false;
  auto& newest = records.front();
  if (round != settlement_baseline_->roundNumber || round != newest.roundNumber) return false;
  std::vector<MultiPkWinnerCandidate> candidates;
  for (const auto& position : newest.positions) {
    if (position.anchorId) candidates.push_back({*position.anchorId, position.score, position.position});
  }
  // Uses the winner count stored with the record, so a settings change since then does not alter
  // how many can win.
  auto winners = select_multi_pk_round_winners(round_adjustments_, round, newest.winnerCount, candidates);
  if (winners == newest.winnerAnchorIds) return false;
  // Takes back the first settlement before counting again, else the former winner would keep its
  // win. The baseline is kept, so this can be repeated for further corrections.
  win_counts_ = settlement_baseline_->winCounts;
  win_streaks_ = settlement_baseline_->winStreaks;
  count_wins(newest.positions, winners);
  newest.winnerAnchorId = winners.empty() ? std::nullopt : std::optional(winners.front());
  newest.winnerAnchorIds = std::move(winners);
  refresh_standings();
  return true;
}

}  // namespace zelto::engine
