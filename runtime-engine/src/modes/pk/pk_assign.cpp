/*
 * Books gifts again after they have arrived. assign_gift sends a request down one of two paths:
 * assign_live changes the running round's lists, combo entries, side books and scores, and
 * assign_record changes a stored round record. The live path adjusts running totals with the
 * booking helpers that incoming gifts use, and finish_assignment then copies the lists into the
 * record of an ended round. The record path moves details between the record's three lists and
 * sums its scores and contributions afresh. An empty optional tells the caller that the request
 * changed nothing.
 */
#include "runtime_engine/modes/pk.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>

#include "core/json/access.hpp"
#include "core/json/loose_numbers.hpp"
#include "runtime_engine/gift_intake.hpp"
#include "runtime_engine/model/round_records.hpp"
#include "modes/mode_support.hpp"
#include "modes/pk/pk_arith.hpp"

// The host's corrections of how gifts were booked: an unassigned gift (or all
// of a sender's) booked to a side, a booked gift moved to the other side, on
// the live round or on a settled round's record.

namespace zelto::engine {
namespace {

using Json = nlohmann::json;

// Accepts a message id or a detail key. The pointer leads into the list, so a caller has to copy
// what it needs before it removes or moves entries; null means no match.
template <class List>
const RuntimeGiftDetail* first_match(const List& list, std::string_view wanted) {
  for (const auto& detail : list) {
    if (pk_gift_detail_key_matches(detail, wanted)) return &detail;
  }
  return nullptr;
}

bool is_pending(const RuntimeGiftDetail& detail) { return detail.pending.value_or(false); }

// Without a list there is no filter and every key passes; a list that is present but empty lets
// none through.
bool listed(const std::optional<std::vector<std::string>>& ids, const std::string& key) {
  return !ids || std::find(ids->begin(), ids->end(), key) != ids->end();
}

// The record lists keep the live lists' merge rule: same key merged in place,
// else put at the front.
void merge_into(std::vector<RuntimeGiftDetail>& list, RuntimeGiftDetail detail) {
  const std::string key = pk_gift_detail_key(detail);
  for (auto& stored : list) {
    if (pk_gift_detail_key(stored) != key) continue;
    if (!detail.level) detail.level = stored.level;
    // Both details describe the same gift or combo, so the larger figure is kept instead of a sum:
    // quantities 5 and 8 give 8, not 13.
    detail.quantity = std::max(detail.quantity, stored.quantity);
    detail.totalPrice = std::max(detail.totalPrice, stored.totalPrice);
    detail.repeatCount = std::max(detail.repeatCount, stored.repeatCount);
    detail.displayQuantity = detail.quantity;
    detail.repeatEnd = detail.repeatEnd || stored.repeatEnd;
    stored = std::move(detail);
    return;
  }
  list.insert(list.begin(), std::move(detail));
}

template <class List>
std::int64_t price_sum(const List& list) {
  std::int64_t sum = 0;
  for (const auto& detail : list) sum = pk_arith::wrap_add(sum, detail.totalPrice);
  return sum;
}

// Groups the details of all lists passed in by sender and ranks the totals. Callers pass the
// unassigned list too, so contributions can exceed the two side scores: 100 booked to the defender
// and 50 unassigned give 150 in contributions but 100 in scores.
template <class... Lists>
std::vector<RuntimeUserContribution> rank_contributions_from_details(const Lists&... lists) {
  InsertionOrderedMap<RuntimeUserContribution> users;
  auto add = [&](const RuntimeGiftDetail& detail) {
    std::string key(loose::trim(detail.userId));
    // Details with a blank user id are keyed by message, so that unrelated unknown senders are not
    // added up as one user.
    if (key.empty()) key = "user-" + detail.messageId;
    auto& entry = users
                      .try_emplace_with(key,
                                        [&] {
                                          RuntimeUserContribution user;
                                          user.userId = key;
                                          user.userName = detail.userName.empty() ? "Unknown user" : detail.userName;
                                          user.senderTiktokId = detail.senderTiktokId;
                                          user.userAvatar = detail.userAvatar;
                                          return user;
                                        })
                      .first->value;
    entry.score = pk_arith::wrap_add(entry.score, detail.totalPrice);
    entry.giftCount = pk_arith::wrap_add(entry.giftCount, detail.displayQuantity);
    if (detail.senderTiktokId) entry.senderTiktokId = detail.senderTiktokId;
    if (!entry.userAvatar || entry.userAvatar->empty()) {
      if (detail.userAvatar) entry.userAvatar = detail.userAvatar;
    }
  };
  (std::for_each(lists.begin(), lists.end(), add), ...);
  std::vector<RuntimeUserContribution> list;
  list.reserve(users.size());
  for (auto& entry : users) list.push_back(std::move(entry.value));
  return rank_user_contributions(std::move(list));
}

}  // namespace

// A request is live when it names no record and its round number is absent or equals the current
// round. With round 4 running, number 4 or none goes to assign_live, number 3 goes to
// assign_record, and a non-empty record id goes to assign_record even with number 4.
std::optional<RuntimeStep> PkModeState::assign_gift(const AssignRuntimeGiftPayload& payload, std::int64_t) {
  const bool noRecordId = !payload.roundRecordId || payload.roundRecordId->empty();
  const auto number = json::finite_json_number(payload.roundNumber);
  const bool live = noRecordId && (!number || *number == static_cast<double>(mode_snapshot.currentRound));
  return live ? assign_live(payload) : assign_record(payload);
}

std::optional<RuntimeStep> PkModeState::assign_live(const AssignRuntimeGiftPayload& payload) {
  if (payload.anchorId.empty()) return std::nullopt;
  // Sides fixed at round start take precedence over the present seats, as in sync_anchor_scores,
  // so the gift is matched against the same anchors that receive the score.
  const auto defenderId = round_start_sides_ ? round_start_sides_->defender : defender_seat();
  const auto attackerId = round_start_sides_ ? round_start_sides_->attacker : attacker_seat();
  std::string side;
  if (defenderId && payload.anchorId == *defenderId) {
    side = "defender";
  } else if (attackerId && payload.anchorId == *attackerId) {
    side = "attacker";
  } else {
    return std::nullopt;
  }
  // A follow binding matters only while exclusive binding is on, since apply_gift reads the
  // bindings under that switch.
  if (payload.scope == "user_follow" && !config.exclusiveBindingActive) return std::nullopt;
  auto& unassigned = view().currentUnassignedGiftDetails;
  const RuntimeGiftDetail* found = first_match(unassigned, payload.giftDetailId);
  if (!found) {
    if (payload.scope != "single") return std::nullopt;
    std::string from;
    const RuntimeGiftDetail* booked = first_match(view().defenderGiftDetails, payload.giftDetailId);
    if (booked) {
      from = "defender";
    } else if ((booked = first_match(view().attackerGiftDetails, payload.giftDetailId))) {
      from = "attacker";
    }
    if (!booked || is_pending(*booked) || from == side) return std::nullopt;
    // The copy is required: booked points into the list from which move_booked_detail removes the
    // entry.
    move_booked_detail(RuntimeGiftDetail(*booked), from, side);
    return finish_assignment();
  }
  if (is_pending(*found)) return std::nullopt;
  std::vector<RuntimeGiftDetail> batch;
  if (payload.scope == "user_all_current_session") {
    // The gift named in the request only supplies the user here. It moves under the same
    // conditions as the others, so it stays behind when giftDetailIds is given without its key.
    for (const auto& detail : unassigned) {
      if (detail.userId != found->userId || is_pending(detail)) continue;
      if (listed(payload.giftDetailIds, pk_gift_detail_key(detail))) batch.push_back(detail);
    }
  } else {
    batch.push_back(*found);
    // Later gifts of this user that are in neither side's gift ids go to this anchor, until a side
    // gift rebinds the user in apply_gift.
    if (payload.scope == "user_follow") manual_follow_bindings_.insert_or_assign(found->userId, payload.anchorId);
  }
  for (const auto& detail : batch) {
    const std::string key = pk_gift_detail_key(detail);
    unassigned_index_.remove(unassigned, key);
    PendingPkGift* entry = make_combo_key(detail) ? pending_gifts_.find(key) : nullptr;
    // An entry still open under this key has to change side itself, because apply_gift takes the
    // side of further gifts in the combo from the entry, not from the lists.
    if (entry) {
      entry->side = side;
      entry->detail.messageId = detail.messageId;
      entry->detail.messageTimestamp = detail.messageTimestamp;
      if (detail.userAvatar) entry->detail.userAvatar = detail.userAvatar;
      if (detail.level) entry->detail.level = detail.level;
      if (detail.giftIcon) entry->detail.giftIcon = detail.giftIcon;
      entry->detail.quantity = std::max(entry->detail.quantity, detail.quantity);
      entry->detail.totalPrice = std::max(entry->detail.totalPrice, detail.totalPrice);
      entry->detail.displayQuantity = std::max(entry->detail.displayQuantity, detail.displayQuantity);
      entry->detail.repeatCount = std::max(entry->detail.repeatCount, detail.repeatCount);
      file_detail(*entry);
    } else {
      store_detail(side, detail);
    }
    // apply_gift gives an unassigned gift no side score, so its whole price is booked now. A
    // quantity of 0 still counts as one gift.
    record_side_gift(side, detail, detail.totalPrice, std::max<std::int64_t>(detail.quantity, 1));
  }
  return finish_assignment();
}

// Takes the amount out of the source books first, then moves the row, then books it to the target.
// The detail must not refer to an entry of the source list, since it is read again after that
// entry is removed.
void PkModeState::move_booked_detail(const RuntimeGiftDetail& detail, const std::string& from, const std::string& to) {
  const std::int64_t amount = detail.totalPrice;
  const std::int64_t count = std::max<std::int64_t>(detail.quantity, 1);
  if (seat_of(from)) {
    SideBook& book = book_of(from);
    if (UserTotal* total = book.contributions.find(detail.userId)) {
      total->score = pk_arith::wrap_sub(total->score, amount);
      total->giftCount = pk_arith::wrap_sub(total->giftCount, count);
      // A user leaves the book only when both figures are used up; score 0 with two gifts left
      // keeps the row. After an erase the order is ranked anew from the remaining totals.
      if (total->score < 1 && total->giftCount < 1) {
        book.contributions.erase(detail.userId);
        book.ranking.clear();
        book.ranked = rank_user_contributions(book.contributions);
      } else {
        book.ranking.update(book.contributions, detail.userId, book.ranked);
      }
    }
    // Kept as specified: the source side stops at 0 while the target side
    // books the full amount below.
    auto& score = from == "defender" ? view().defenderScore : view().attackerScore;
    // With a score of 30 and a gift of 50, the source ends at 0 instead of -20 and the target
    // still gains 50.
    score = std::max<std::int64_t>(pk_arith::wrap_sub(score, amount), 0);
    sync_anchor_scores();
  }
  const std::string key = pk_gift_detail_key(detail);
  index_of(from).remove(list_of(from), key);
  PendingPkGift* entry = make_combo_key(detail) ? pending_gifts_.find(key) : nullptr;
  if (entry) {
    entry->side = to;
    file_detail(*entry);
  } else {
    store_detail(to, detail);
  }
  record_side_gift(to, detail, amount, count);
}

// Last step of a live assignment. While the round runs, only the projection is refreshed; once it
// has ended, its record at the front is brought level with the lists and the winner is judged
// again.
RuntimeStep PkModeState::finish_assignment() {
  auto& pk = view();
  const bool ended = mode_snapshot.roundStatus == RuntimeRoundStatus::ended;
  if (ended && !pk.roundRecords.empty() && pk.roundRecords.front().roundNumber == mode_snapshot.currentRound) {
    auto& record = pk.roundRecords.front();
    // Read as constant: a mutable access copies the nodes the lists share.
    const auto& shown = std::as_const(pk);
    record.defenderGiftDetails.assign(shown.defenderGiftDetails.begin(), shown.defenderGiftDetails.end());
    record.attackerGiftDetails.assign(shown.attackerGiftDetails.begin(), shown.attackerGiftDetails.end());
    record.unassignedGiftDetails.assign(shown.currentUnassignedGiftDetails.begin(), shown.currentUnassignedGiftDetails.end());
    // Summed from the copied lists, not taken from the live score, which may have been clamped at
    // 0 in move_booked_detail.
    record.defenderScore = price_sum(record.defenderGiftDetails);
    record.attackerScore = price_sum(record.attackerGiftDetails);
    record.contributions = rank_contributions_from_details(record.defenderGiftDetails, record.attackerGiftDetails,
                                                           record.unassignedGiftDetails);
  }
  if (ended) reevaluate_winner();
  refresh_projection();
  return make_step({});
}

// Edits a stored round in place. Live books, open combos, anchor scores and follow bindings stay
// as they are, so the user_follow scope moves just the one gift here and binds nobody for later.
std::optional<RuntimeStep> PkModeState::assign_record(const AssignRuntimeGiftPayload& payload) {
  auto& records = view().roundRecords;
  const auto number = json::finite_json_number(payload.roundNumber);
  bool restored = false;
  // The request may bring its own copy of the record. It is used only if it parses, is older than
  // the current round and carries the requested number: with round 6 running and number 4
  // requested, a record of round 4 passes and one of round 5 does not.
  if (payload.roundRecord && number) {
    auto read = read_runtime_pk_round_record(*payload.roundRecord);
    if (read.ok() && read->roundNumber < mode_snapshot.currentRound &&
        static_cast<double>(read->roundNumber) == *number) {
      auto existing = std::find_if(records.begin(), records.end(),
                                   [&](const auto& r) { return r.roundNumber == read->roundNumber; });
      // An existing record that holds details is kept; the copy only fills a gap or replaces a
      // record whose three lists are all empty.
      if (existing == records.end()) {
        records.push_back(std::move(*read));
        restored = true;
      } else if (existing->defenderGiftDetails.empty() && existing->attackerGiftDetails.empty() &&
                 existing->unassignedGiftDetails.empty()) {
        *existing = std::move(*read);
        restored = true;
      }
      std::stable_sort(records.begin(), records.end(),
                       [](const auto& a, const auto& b) { return a.roundNumber > b.roundNumber; });
    }
  }
  // A restored record is shown even when the assignment itself changes
  // nothing, so that the answer matches the state.
  auto unchanged = [&]() -> std::optional<RuntimeStep> {
    if (restored) return make_step({});
    return std::nullopt;
  };
  // The first record that fits by id or by number is taken. The current round can be reached by id
  // only, as its number is excluded.
  auto target = std::find_if(records.begin(), records.end(), [&](const RuntimePkRoundRecord& record) {
    if (payload.roundRecordId && !payload.roundRecordId->empty() && record.id == *payload.roundRecordId) return true;
    return number && *number == static_cast<double>(record.roundNumber) &&
           *number != static_cast<double>(mode_snapshot.currentRound);
  });
  if (target == records.end()) return unchanged();
  RuntimePkRoundRecord& record = *target;
  std::string side;
  // Sides come from the anchors saved in the record, since the present seats may be held by
  // others.
  if (record.defenderAnchorId && payload.anchorId == *record.defenderAnchorId) {
    side = "defender";
  } else if (record.attackerAnchorId && payload.anchorId == *record.attackerAnchorId) {
    side = "attacker";
  } else {
    return unchanged();
  }
  if (payload.scope == "user_follow" && !config.exclusiveBindingActive) return unchanged();
  auto& into = side == "defender" ? record.defenderGiftDetails : record.attackerGiftDetails;
  if (const RuntimeGiftDetail* found = first_match(record.unassignedGiftDetails, payload.giftDetailId)) {
    if (is_pending(*found)) return unchanged();
    std::unordered_set<std::string> keys;
    if (payload.scope == "user_all_current_session") {
      for (const auto& detail : record.unassignedGiftDetails) {
        if (detail.userId != found->userId || is_pending(detail)) continue;
        const std::string key = pk_gift_detail_key(detail);
        if (listed(payload.giftDetailIds, key)) keys.insert(key);
      }
    } else {
      keys.insert(pk_gift_detail_key(*found));
    }
    std::vector<RuntimeGiftDetail> moved;
    std::vector<RuntimeGiftDetail> kept;
    for (auto& detail : record.unassignedGiftDetails) {
      (keys.count(pk_gift_detail_key(detail)) ? moved : kept).push_back(std::move(detail));
    }
    record.unassignedGiftDetails = std::move(kept);
    for (auto& detail : moved) merge_into(into, std::move(detail));
  } else {
    if (payload.scope != "single") return unchanged();
    std::vector<RuntimeGiftDetail>* fromList = nullptr;
    const RuntimeGiftDetail* booked = first_match(record.defenderGiftDetails, payload.giftDetailId);
    if (booked) {
      fromList = &record.defenderGiftDetails;
    } else if ((booked = first_match(record.attackerGiftDetails, payload.giftDetailId))) {
      fromList = &record.attackerGiftDetails;
    }
    if (!booked || is_pending(*booked) || fromList == &into) return unchanged();
    // Copied before the erase, which would leave booked dangling.
    RuntimeGiftDetail detail = *booked;
    const std::string key = pk_gift_detail_key(detail);
    std::erase_if(*fromList, [&](const RuntimeGiftDetail& d) { return pk_gift_detail_key(d) == key; });
    merge_into(into, std::move(detail));
  }
  // Both sides are summed again whichever list has changed; a list left empty gives 0.
  record.defenderScore = price_sum(record.defenderGiftDetails);
  record.attackerScore = price_sum(record.attackerGiftDetails);
  record.contributions = rank_contributions_from_details(record.defenderGiftDetails, record.attackerGiftDetails,
                                                         record.unassignedGiftDetails);
  return make_step({});
}

}  // namespace zelto::engine
