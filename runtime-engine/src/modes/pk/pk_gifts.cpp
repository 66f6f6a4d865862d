/*
 * Carries a live gift from the event to the score. apply_gift has the combo tracker turn the event
 * into a score and a count delta, picks a side, books the delta through record_side_gift and files
 * a row in the list of that side or of unassigned gifts. An open combo has one entry in
 * pending_gifts_, which holds its side and from which file_detail rewrites the row;
 * finalize_pending closes it. Side scores are booked as deltas come in, so finishing or flushing a
 * combo adds no points.
 */
#include "runtime_engine/modes/pk.hpp"

#include <algorithm>

#include "core/json/loose_numbers.hpp"
#include "runtime_engine/gift_intake.hpp"
#include "modes/mode_support.hpp"
#include "modes/pk/pk_arith.hpp"

// Gifts of a PK round: which side a gift scores for, the side books, the
// detail lists and the combos still being aggregated.

namespace zelto::engine {

// Details with the same combo key share one row; a gift without a combo key stands alone under its
// message id.
std::string pk_gift_detail_key(const RuntimeGiftDetail& detail) {
  if (auto key = make_combo_key(detail)) return *key;
  return detail.messageId;
}

bool pk_gift_detail_key_matches(const RuntimeGiftDetail& detail, std::string_view wanted) {
  return detail.messageId == wanted || pk_gift_detail_key(detail) == wanted;
}

// An id listed for both sides counts for the defender, which is checked first. The argument is
// trimmed, the configured ids are not.
std::optional<std::string> PkModeState::side_for_gift(std::string_view giftId) const {
  const std::string_view id = loose::trim(giftId);
  if (id.empty()) return std::nullopt;
  const auto& pk = view();
  if (std::find(pk.defenderGiftIds.begin(), pk.defenderGiftIds.end(), id) != pk.defenderGiftIds.end()) {
    return "defender";
  }
  if (std::find(pk.attackerGiftIds.begin(), pk.attackerGiftIds.end(), id) != pk.attackerGiftIds.end()) {
    return "attacker";
  }
  return std::nullopt;
}

GiftEventBinding PkModeState::gift_context(std::string_view giftId, const std::optional<Assignment>& assignment) const {
  GiftEventBinding binding;
  binding.giftCategory = "NORMAL_GIFT";
  binding.bindType = "NONE";
  binding.roundNumber = mode_snapshot.currentRound;
  if (!assignment) return binding;
  binding.anchorId = assignment->anchorId;
  if (const auto* anchor = mode_support::find_anchor(mode_snapshot, assignment->anchorId)) {
    binding.anchorName = anchor->name;
    binding.anchorAvatar = anchor->avatar;
  }
  // A gift booked to the side through a follow binding, not through its own id, stays NORMAL_GIFT
  // although it is bound.
  if (side_for_gift(giftId) == assignment->side) binding.giftCategory = "TARGET_GIFT";
  binding.bindType = "AUTO";
  return binding;
}

// amount and count are what to add now, not the totals in detail, which serves to identify the
// user. A side other than defender lands in the attacker's book, so unassigned gifts must not be
// passed in.
void PkModeState::record_side_gift(std::string_view side, const RuntimeGiftDetail& detail, std::int64_t amount,
                                   std::int64_t count) {
  const bool defender = side == "defender";
  SideBook& book = defender ? defender_book_ : attacker_book_;
  auto& total = book.contributions
                    .try_emplace_with(detail.userId,
                                      [&] {
                                        UserTotal entry;
                                        entry.userId = detail.userId;
                                        entry.senderTiktokId = detail.senderTiktokId;
                                        entry.userName = detail.userName;
                                        entry.userAvatar = detail.userAvatar;
                                        return entry;
                                      })
                    .first->value;
  total.score = pk_arith::wrap_add(total.score, amount);
  total.giftCount = pk_arith::wrap_add(total.giftCount, count);
  if (detail.senderTiktokId) total.senderTiktokId = detail.senderTiktokId;
  if (!total.userAvatar && detail.userAvatar) total.userAvatar = detail.userAvatar;
  book.ranking.update(book.contributions, detail.userId, book.ranked);
  auto& score = defender ? view().defenderScore : view().attackerScore;
  score = pk_arith::wrap_add(score, amount);
  sync_anchor_scores();
}

void PkModeState::sync_anchor_scores() {
  std::optional<std::string> defender, attacker;
  PkScoringMethod method = config.scoringMethod;
  if (round_start_sides_) {
    defender = round_start_sides_->defender;
    attacker = round_start_sides_->attacker;
    method = round_start_sides_->method;
  } else {
    defender = defender_seat();
    attacker = attacker_seat();
  }
  std::int64_t d = view().defenderScore;
  std::int64_t a = view().attackerScore;
  // Scores are pooled only with both seats taken. Under the defender method 7 and 4 become 11 and
  // 0; in the remaining case the total of 11 is halved to 5 for the attacker, and the defender
  // gets the other 6.
  if (defender && attacker && method != PkScoringMethod::individual) {
    if (method == PkScoringMethod::defender) {
      d = pk_arith::wrap_add(d, a);
      a = 0;
    } else {
      const std::int64_t total = pk_arith::wrap_add(d, a);
      a = total / 2;
      d = pk_arith::wrap_sub(total, a);
    }
  }
  for (auto& anchor : mode_snapshot.anchors) {
    std::int64_t value = 0;
    if (defender && anchor.id == *defender) {
      value = d;
    } else if (attacker && anchor.id == *attacker) {
      value = a;
    } else {
      continue;
    }
    // score includes the round's part, so just the difference is added: with score 100, roundScore
    // 30 and value 45 it becomes 115. A second call with the same value adds 0.
    anchor.score = pk_arith::wrap_add(anchor.score, pk_arith::wrap_sub(value, anchor.roundScore));
    anchor.roundScore = value;
  }
}

void PkModeState::store_detail(std::string_view side, RuntimeGiftDetail detail) {
  GiftDetailList& list = list_of(side);
  PkGiftDetailIndex& index = index_of(side);
  const std::string key = pk_gift_detail_key(detail);
  if (RuntimeGiftDetail* stored = index.find(list, key)) {
    // A repeated key is merged, not added: a late detail with quantity 3 leaves a stored 5 at 5.
    // The pending flag is not merged but comes from the incoming detail.
    if (!detail.level) detail.level = stored->level;
    detail.quantity = std::max(detail.quantity, stored->quantity);
    detail.totalPrice = std::max(detail.totalPrice, stored->totalPrice);
    detail.repeatCount = std::max(detail.repeatCount, stored->repeatCount);
    detail.displayQuantity = detail.quantity;
    detail.repeatEnd = detail.repeatEnd || stored->repeatEnd;
    *stored = std::move(detail);
    return;
  }
  index.push_front(list, std::move(detail), key);
}

void PkModeState::file_detail(const PendingPkGift& entry) {
  RuntimeGiftDetail detail = entry.detail;
  detail.comboKey.reset();
  // The key is derived after comboKey is cleared, so that the removal from the other lists and
  // store_detail, which derives it again, agree on it.
  const std::string key = pk_gift_detail_key(detail);
  const std::string side = entry.side == "unassigned" ? "unassigned" : (entry.side == "defender" ? "defender" : "attacker");
  // The side may have changed since the row was last filed; clearing the other two lists keeps the
  // key in one list.
  for (std::string_view other : {"unassigned", "defender", "attacker"}) {
    if (other != side) index_of(other).remove(list_of(other), key);
  }
  store_detail(side, std::move(detail));
}

void PkModeState::upsert_pending(const std::string& key, const std::string& side, const RuntimeGiftDetail& detail,
                                 std::int64_t dv, std::int64_t dq) {
  if (PendingPkGift* entry = pending_gifts_.find(key)) {
    refresh_gift_detail(entry->detail, detail, dv, dq);
    entry->side = side;
    file_detail(*entry);
    return;
  }
  PendingPkGift entry{detail, side};
  // A new entry starts from the deltas, not from the figures in the event: with dq 2 and a
  // repeatCount of 5, quantity is 2 and repeatCount stays 5.
  entry.detail.quantity = dq;
  entry.detail.totalPrice = dv;
  entry.detail.displayQuantity = dq;
  entry.detail.repeatCount = std::max(dq, entry.detail.repeatCount);
  entry.detail.repeatEnd = false;
  // Marks the row as still growing, which makes assign_gift refuse to move it.
  entry.detail.pending = true;
  auto it = pending_gifts_.insert_or_assign(key, std::move(entry));
  file_detail(it->value);
}

bool PkModeState::finalize_pending(const FinishedGift& finished) {
  const auto key = mode_support::finished_combo_key(finished);
  if (!key) return false;
  auto it = pending_gifts_.find_entry(*key);
  if (it == pending_gifts_.end()) return false;
  // Taken out before the erase, which invalidates the iterator; the side kept in the entry decides
  // where the final row goes.
  PendingPkGift entry = std::move(it->value);
  pending_gifts_.erase(it);
  mode_support::mark_gift_detail_final(entry.detail, finished);
  file_detail(entry);
  return true;
}

std::optional<PkModeState::Assignment> PkModeState::assignment_of_pending(const std::string& key) const {
  const PendingPkGift* entry = pending_gifts_.find(key);
  if (!entry || entry->side == "unassigned") return std::nullopt;
  const std::string side = entry->side == "defender" ? "defender" : "attacker";
  auto seat = seat_of(side);
  if (!seat) return std::nullopt;
  return Assignment{entry->side, *seat};
}

std::vector<RuntimeEvent> PkModeState::flush_pending(FinalizationReason reason, bool all, std::int64_t now) {
  auto finished = all ? flush_all_pending_gifts(round_gifts_.pendingGifts, reason, now)
                      : flush_stale_pending_gifts(round_gifts_.pendingGifts, now);
  std::vector<RuntimeEvent> events;
  for (const auto& gift : finished) {
    std::optional<Assignment> assignment;
    // Must be read before finalize_pending, which erases the entry that holds the side.
    if (auto key = mode_support::finished_combo_key(gift)) assignment = assignment_of_pending(*key);
    finalize_pending(gift);
    GiftEventBinding binding = gift_context(gift.gift.giftId, assignment);
    // The event carries a score of 0 when no side was credited.
    binding.scoreOverride = assignment ? gift.score : 0;
    events.push_back(build_gift_received_event(gift, binding));
  }
  return events;
}

std::optional<RuntimeStep> PkModeState::apply_gift(const LiveGiftEvent& gift, std::int64_t now) {
  // A running or paused revive takes the gift, ahead of the check on the round's own status.
  if (const auto& revive = view().revive; revive && (revive->phase == "running" || revive->phase == "paused")) {
    return apply_revive_gift(gift, now);
  }
  if (!running_or_paused(mode_snapshot)) return std::nullopt;
  const RuntimeGiftDetail detail = build_runtime_gift_detail(gift, now, true);
  auto result = track_combo_high_water(round_gifts_, gift, now, *combo_high_water_);
  if (!result) return std::nullopt;
  // Done before a side is chosen, so users whose gifts stay unassigned are ranked as well.
  round_ranking_.update(round_gifts_.userTotals, result->gift.userId, ranked_round_);
  const std::int64_t dv = result->scoreDelta;
  const std::int64_t dq = result->countDelta;
  std::optional<std::string> key = normalize_combo_key(result->key);
  if (!key) key = make_combo_key(detail);

  std::optional<Assignment> assignment;
  const auto defender = defender_seat();
  const auto attacker = attacker_seat();
  // The gift's own id outranks a binding. If that side's seat is empty, the bindings are not tried
  // and no side is chosen here.
  if (auto side = side_for_gift(detail.giftId)) {
    auto seat = seat_of(*side);
    // Sending a side's gift rebinds the user and drops a manual binding. An event with no new
    // points binds nothing, and pending_user_bound_ is set only if the user was not already bound
    // to that seat.
    if (dv > 0 && config.exclusiveBindingActive && seat) {
      const std::string* bound = manual_follow_bindings_.find(detail.userId);
      if (!bound) bound = gift_follow_bindings_.find(detail.userId);
      if (!bound || *bound != *seat) pending_user_bound_ = Assignment{*side, *seat};
      gift_follow_bindings_.insert_or_assign(detail.userId, *seat);
      manual_follow_bindings_.erase(detail.userId);
    }
    if (seat) assignment = Assignment{*side, *seat};
  } else if (config.exclusiveBindingActive) {
    const std::string* bound = manual_follow_bindings_.find(detail.userId);
    if (!bound) bound = gift_follow_bindings_.find(detail.userId);
    if (bound && defender && *bound == *defender) {
      assignment = Assignment{"defender", *defender};
    } else if (bound && attacker && *bound == *attacker) {
      assignment = Assignment{"attacker", *attacker};
    }
  }
  if (key) {
    // An open combo keeps the side of its entry whatever was chosen above, so its deltas are not
    // split between sides.
    if (const PendingPkGift* entry = pending_gifts_.find(*key)) {
      assignment.reset();
      if (entry->side != "unassigned") {
        const std::string side = entry->side == "defender" ? "defender" : "attacker";
        if (auto seat = seat_of(side)) assignment = Assignment{entry->side, *seat};
      }
    }
  }
  // No binding notice is sent if the gift itself was not credited to that side, as when an open
  // combo held it elsewhere.
  if (pending_user_bound_ && (!assignment || assignment->side != pending_user_bound_->side)) {
    pending_user_bound_.reset();
  }

  std::vector<RuntimeEvent> events;
  if (dv > 0) {
    // Without a key there is no combo to wait for, so the row is final at once.
    auto single_copy = [&] {
      RuntimeGiftDetail copy = detail;
      copy.quantity = dq;
      copy.totalPrice = dv;
      copy.displayQuantity = dq;
      copy.repeatCount = std::max(copy.repeatCount, dq);
      copy.pending = false;
      return copy;
    };
    if (!assignment) {
      if (key) {
        upsert_pending(*key, "unassigned", detail, dv, dq);
      } else {
        RuntimeGiftDetail copy = single_copy();
        const std::string detailKey = pk_gift_detail_key(copy);
        unassigned_index_.push_front(view().currentUnassignedGiftDetails, std::move(copy), detailKey);
      }
    } else {
      record_side_gift(assignment->side, detail, dv, dq);
      if (key) {
        upsert_pending(*key, assignment->side, detail, dv, dq);
      } else {
        const std::string side = assignment->side == "defender" ? "defender" : "attacker";
        RuntimeGiftDetail copy = single_copy();
        const std::string detailKey = pk_gift_detail_key(copy);
        index_of(side).push_front(list_of(side), std::move(copy), detailKey);
      }
      events.push_back(
          build_gift_score_delta_event(result->gift, dv, dq, gift_context(detail.giftId, assignment)));
    }
  }
  if (result->finished) {
    // Comes after upsert_pending so that the final row includes this event's delta; the side is
    // still known from assignment.
    if (key) finalize_pending(*result->finished);
    GiftEventBinding binding = gift_context(result->finished->gift.giftId, assignment);
    binding.scoreOverride = assignment ? result->finished->score : 0;
    events.push_back(build_gift_received_event(*result->finished, binding));
  }
  if (auto bound = std::exchange(pending_user_bound_, std::nullopt)) {
    RuntimeEvent event = make_runtime_event("PK_USER_BOUND");
    event["side"] = bound->side;
    event["anchorId"] = bound->anchorId;
    event["userId"] = detail.userId;
    event["userName"] = detail.userName;
    event["userAvatar"] = detail.userAvatar.value_or("");
    events.push_back(std::move(event));
  }
  refresh_projection();
  return make_step(std::move(events));
}

}  // namespace zelto::engine
