/*
 * Books a received gift onto an anchor's seat at the host's request and brings scores,
 * contributions and round records into line with it. assign_gift picks the path: a request for the
 * round in play changes the live lists, totals and that round's record, while any other first
 * offers the payload's own record for restoring and then edits a stored record. On both paths a
 * gift is found by its key, first among the unassigned gifts and then, for a single gift only,
 * under another anchor it can be moved away from. Pending gifts are refused throughout. An empty
 * optional means that nothing was booked.
 */
#include "runtime_engine/modes/multi_pk.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/json/loose_numbers.hpp"
#include "modes/mode_support.hpp"

// The host's manual booking of received gifts: in the round in play, or in
// the record of a finished round.

namespace zelto::engine {

namespace {

// Values of the payload's scope. Single takes one gift, whether unassigned or already with another
// anchor; the other two start from an unassigned gift. The last one takes in the same user's other
// unassigned gifts of the one round being edited, current or finished.
constexpr std::string_view kSingle = "single";
constexpr std::string_view kUserFollow = "user_follow";
constexpr std::string_view kUserAllCurrentSession = "user_all_current_session";

// The identity of a gift in the lists here. Messages of one combo share user:gift:group, so u1, g7
// and group 42 give "u1:g7:42" however many messages arrived; a gift without a group is known by
// its message id.
std::string gift_detail_key(const RuntimeMultiPkGiftDetail& gift) {
  const auto& d = gift.detail;
  if (d.isCombo && d.groupId && !d.groupId->empty()) return d.userId + ":" + d.giftId + ":" + *d.groupId;
  return d.messageId;
}

// A request may also name a combo by the message id of its listed detail. Removal and merging go
// by the key alone.
bool key_matches(const RuntimeMultiPkGiftDetail& gift, std::string_view wanted) {
  return gift_detail_key(gift) == wanted || gift.detail.messageId == wanted;
}

// A detail without the flag counts as final.
bool is_pending(const RuntimeMultiPkGiftDetail& gift) { return gift.detail.pending.value_or(false); }

// A template because it serves both the anchors' live GiftList and the plain vectors of a round
// record. Every entry with the key goes, and a missing key changes nothing.
template <class List>
void remove_with_key(List& list, const std::string& key) {
  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& gift) { return gift_detail_key(gift) == key; }),
             list.end());
}

template <class List>
bool holds_key(const List& list, const std::string& key) {
  return std::any_of(list.begin(), list.end(), [&](const auto& gift) { return gift_detail_key(gift) == key; });
}

// The merge rule: the newer detail takes the place of the first one of the
// same key, never losing quantity, value or repeats.
void merge_into(std::vector<RuntimeMultiPkGiftDetail>& list, RuntimeMultiPkGiftDetail gift) {
  // The key is taken before the gift is moved from. A gift with a new key goes to the front of the
  // list. With a stored quantity of 5 and price of 50, a detail of 3 and 30 takes over the place
  // but ends up with 5 and 50.
  const std::string key = gift_detail_key(gift);
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& entry) { return gift_detail_key(entry) == key; });
  if (it == list.end()) {
    list.insert(list.begin(), std::move(gift));
    return;
  }
  auto& n = gift.detail;
  const auto& e = it->detail;
  if (!n.level) n.level = e.level;
  n.quantity = std::max(n.quantity, e.quantity);
  n.totalPrice = std::max(n.totalPrice, e.totalPrice);
  n.repeatCount = std::max(n.repeatCount, e.repeatCount);
  n.displayQuantity = n.quantity;
  n.repeatEnd = n.repeatEnd || e.repeatEnd;
  *it = std::move(gift);
}

std::int64_t sum_of_prices(const std::vector<RuntimeMultiPkGiftDetail>& list) {
  std::int64_t sum = 0;
  for (const auto& gift : list) sum = loose::sat_add(sum, gift.detail.totalPrice);
  return sum;
}

// Rebuilds the user ranking of a record from its gifts, seated and unassigned alike, so moving a
// gift between seats keeps its sender in the result. Seated gifts are read first, which decides
// whose name a user gets: the name comes from the first gift, the sender id from the last gift
// that has one, the avatar from the first that has one.
std::vector<RuntimeUserContribution> contributions_from_details(const RuntimeMultiPkRoundRecord& record) {
  InsertionOrderedMap<RuntimeUserContribution> users;
  auto add = [&](const RuntimeMultiPkGiftDetail& gift) {
    const auto& d = gift.detail;
    std::string key(loose::trim(d.userId));
    // Without a usable user id each message stands as its own user, so unrelated senders are not
    // added together.
    if (key.empty()) key = "user-" + d.messageId;
    auto [it, created] = users.try_emplace_with(key, [&] {
      RuntimeUserContribution entry;
      entry.userId = key;
      entry.senderTiktokId = d.senderTiktokId;
      entry.userAvatar = d.userAvatar;
      entry.userName = d.userName.empty() ? "Unknown user" : d.userName;
      return entry;
    });
    auto& entry = it->value;
    entry.score = loose::sat_add(entry.score, d.totalPrice);
    entry.giftCount = loose::sat_add(entry.giftCount, d.displayQuantity);
    if (d.senderTiktokId) entry.senderTiktokId = d.senderTiktokId;
    if (!entry.userAvatar) entry.userAvatar = d.userAvatar;
  };
  for (const auto& position : record.positions) {
    for (const auto& gift : position.giftDetails) add(gift);
  }
  for (const auto& gift : record.unassignedGiftDetails) add(gift);
  std::vector<RuntimeUserContribution> entries;
  entries.reserve(users.size());
  for (auto& entry : users) entries.push_back(std::move(entry.value));
  return rank_user_contributions(std::move(entries));
}

// An absent list means no restriction, while a list that is present but empty lets no gift
// through.
bool key_listed(const std::optional<std::vector<std::string>>& ids, const std::string& key) {
  return !ids || std::find(ids->begin(), ids->end(), key) != ids->end();
}

}  // namespace

RuntimeMultiPkRoundRecord* MultiPkModeState::current_round_record() {
  // Looked for through a constant view: a mutable look copies each record
  // a published snapshot shares.
  auto& records = view().roundRecords;
  const auto& held = std::as_const(records);
  // Only the matching record is then reached through the mutable list. The returned pointer refers
  // into that list and holds only until records are added, removed or reordered.
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (held[i].roundNumber == mode_snapshot.currentRound) return &records[i];
  }
  return nullptr;
}

// Books one gift of the current round: out of the unassigned list, over to the seat in the round's
// record, into the anchor's list, and onto the anchor's credit. The gift must not refer into the
// unassigned list, since the removal below would shift or destroy it; the callers pass copies.
// False means the target names no anchor and nothing was touched.
bool MultiPkModeState::book_current_detail(const RuntimeMultiPkGiftDetail& gift, const MultiPkGiftAssignment& target) {
  if (!target.anchorId || target.anchorId->empty()) return false;
  const std::string& id = *target.anchorId;
  RuntimeMultiPkGiftDetail booked = gift;
  booked.bindType = "bound";
  booked.position = target.position;
  booked.anchorId = id;
  if (const auto* anchor = mode_support::find_anchor(mode_snapshot, id)) booked.anchorName = anchor->name;
  const std::string key = gift_detail_key(gift);
  remove_with_key(view().currentUnassignedGiftDetails, key);

  // The record changes only if it lists the gift as unassigned and has a seat for the anchor.
  // Otherwise the gift stays where the record has it.
  if (auto* record = current_round_record(); record && holds_key(record->unassignedGiftDetails, key)) {
    auto seat = std::find_if(record->positions.begin(), record->positions.end(),
                             [&](const auto& position) { return position.anchorId == id; });
    if (seat != record->positions.end()) {
      remove_with_key(record->unassignedGiftDetails, key);
      seat->score = loose::sat_add(seat->score, gift.detail.totalPrice);
      merge_into(seat->giftDetails, booked);
    }
  }

  const auto& d = gift.detail;
  // A combo that still has an open entry is bound there as well, so the entry carries the new
  // anchor. Larger totals win on either side: 8 in the open entry against 5 in the gift stays 8.
  if (d.isCombo && d.groupId) {
    const std::string group = d.userId + ":" + d.giftId + ":" + *d.groupId;
    if (auto* open = pending_gift_details_.find(group)) {
      open->bindType = "bound";
      open->position = target.position;
      open->anchorId = id;
      open->anchorName = booked.anchorName;
      auto& e = open->detail;
      e.messageId = d.messageId;
      e.messageTimestamp = d.messageTimestamp;
      if (d.userAvatar) e.userAvatar = d.userAvatar;
      if (d.level) e.level = d.level;
      if (d.giftIcon) e.giftIcon = d.giftIcon;
      e.quantity = std::max(e.quantity, d.quantity);
      e.totalPrice = std::max(e.totalPrice, d.totalPrice);
      e.displayQuantity = std::max(e.displayQuantity, d.displayQuantity);
      e.repeatCount = std::max(e.repeatCount, d.repeatCount);
      const RuntimeMultiPkGiftDetail copy = *open;
      store_gift_detail(copy, group);
    } else {
      // With no open entry the detail is stored under the group key, which it has to carry itself.
      booked.detail.comboKey = group;
      store_gift_detail(booked, group);
    }
  } else {
    push_gift_detail(id, booked);
  }
  // The credit uses the price of the gift as given, not the merged totals of an open entry. A
  // quantity of 0 counts as one gift, the same floor that is used when a gift is taken back from
  // an anchor.
  credit_anchor(MultiPkGiftAssignment{"bound", target.position, target.anchorId}, d, d.totalPrice,
                std::max<std::int64_t>(d.quantity, 1));
  return true;
}

// A record id always leads to the finished-round path, even next to a round number. Without an id,
// a missing, non-numeric or non-finite number means the current round: in round 4, no number or 4
// stays here, and 3 goes to the records.
std::optional<RuntimeStep> MultiPkModeState::assign_gift(const AssignRuntimeGiftPayload& payload, std::int64_t now) {
  const bool byId = payload.roundRecordId && !payload.roundRecordId->empty();
  bool current = !byId;
  if (current && payload.roundNumber.is_number()) {
    const double number = payload.roundNumber.get<double>();
    current = !std::isfinite(number) || number == static_cast<double>(mode_snapshot.currentRound);
  }
  if (current) return assign_current_round(payload, now);
  // Restoring comes first so that the booking can find the record it brings in.
  const bool restored = restore_round_record(payload);
  return assign_finished_round(payload, restored, now);
}

// Validates the anchor and scope before anything changes, then books from the unassigned list or
// moves a gift from another anchor.
std::optional<RuntimeStep> MultiPkModeState::assign_current_round(const AssignRuntimeGiftPayload& payload,
                                                                  std::int64_t now) {
  const std::string& anchorId = payload.anchorId;
  if (anchorId.empty()) return std::nullopt;
  const bool ended = mode_snapshot.roundStatus == RuntimeRoundStatus::ended;
  std::optional<MultiPkGiftAssignment> target;
  bool fromRecord = false;
  // A current seat comes first. Once the round has ended, an anchor that has lost its seat can
  // still be reached through the seat it had in the round's record.
  if (const auto* seat = position_of_anchor(anchorId)) {
    target = MultiPkGiftAssignment{"bound", seat->position, seat->anchorId};
  } else if (ended && mode_support::has_anchor(mode_snapshot, anchorId)) {
    if (const auto* record = current_round_record()) {
      for (const auto& position : record->positions) {
        if (position.anchorId == anchorId) {
          target = MultiPkGiftAssignment{"bound", position.position, position.anchorId};
          fromRecord = true;
          break;
        }
      }
    }
  }
  if (!target || !target->anchorId || target->anchorId->empty()) return std::nullopt;
  if (payload.scope == kUserFollow && !config.exclusiveBindingActive) return std::nullopt;
  // After the end the record has to have the seat too, or the gift would reach the live lists and
  // not the record.
  if (ended) {
    if (const auto* record = current_round_record()) {
      const bool seated = std::any_of(record->positions.begin(), record->positions.end(),
                                      [&](const auto& position) { return position.anchorId == anchorId; });
      if (!seated) return std::nullopt;
    }
  }

  auto& unassigned = view().currentUnassignedGiftDetails;
  auto found = std::find_if(unassigned.begin(), unassigned.end(),
                            [&](const auto& gift) { return key_matches(gift, payload.giftDetailId); });
  if (found != unassigned.end()) {
    if (is_pending(*found)) return std::nullopt;
    // Copies are collected before any booking, because each booking erases from the list being
    // read here.
    const RuntimeMultiPkGiftDetail chosen = *found;
    std::vector<RuntimeMultiPkGiftDetail> books;
    if (payload.scope == kUserAllCurrentSession) {
      for (const auto& gift : unassigned) {
        // The chosen gift passes the same filter, so it is left out when the payload lists ids
        // without its key.
        if (gift.detail.userId == chosen.detail.userId && !is_pending(gift) &&
            key_listed(payload.giftDetailIds, gift_detail_key(gift))) {
          books.push_back(gift);
        }
      }
    } else {
      // The user's binding is replaced only for an anchor seated now, not for one found through
      // the record of an ended round.
      if (payload.scope == kUserFollow && !fromRecord) {
        manual_follow_bindings_.insert_or_assign(chosen.detail.userId, anchorId);
      }
      books.push_back(chosen);
    }
    for (const auto& gift : books) book_current_detail(gift, *target);
  } else {
    if (payload.scope != kSingle) return std::nullopt;
    std::optional<std::string> holder;
    std::optional<RuntimeMultiPkGiftDetail> chosen;
    for (const auto& entry : anchor_gift_details_) {
      const GiftList& list = anchor_list(entry.key);
      auto it = std::find_if(list.begin(), list.end(),
                             [&](const auto& gift) { return key_matches(gift, payload.giftDetailId); });
      if (it != list.end()) {
        holder = entry.key;
        chosen = *it;
        break;
      }
    }
    // Moving a gift to the anchor that already has it would change nothing. The holder is tested
    // first because chosen is empty without one.
    if (!holder || *holder == anchorId || is_pending(*chosen)) return std::nullopt;
    const std::string key = gift_detail_key(*chosen);
    remove_with_key(anchor_list(*holder), key);
    const std::int64_t price = chosen->detail.totalPrice;
    // Takes back what the gift had given the old anchor, since the booking below credits the new
    // one in full. A gift of 50 lowers both scores here by 50.
    for (auto& anchor : mode_snapshot.anchors) {
      if (anchor.id != *holder) continue;
      anchor.score = loose::sat_sub(anchor.score, price);
      anchor.roundScore = loose::sat_sub(anchor.roundScore, price);
    }
    if (auto* support = anchor_contributions_.find(*holder)) {
      if (UserTotal* total = support->totals.find(chosen->detail.userId)) {
        total->score = loose::sat_sub(total->score, price);
        total->giftCount = loose::sat_sub(total->giftCount, std::max<std::int64_t>(chosen->detail.quantity, 1));
      }
      // A user leaves only when score and gift count are both used up; one with score 0 and two
      // gifts left stays. The ranking is rebuilt from the remaining totals.
      support->totals.erase_if([](const auto& entry) { return entry.value.score <= 0 && entry.value.giftCount <= 0; });
      support->ranking.clear();
      support->ranked = rank_user_contributions(support->totals);
      support->changed = true;
    }
    // The gift passes through the record's unassigned list because book_current_detail seats only
    // what it finds there. Position scores are summed again from the gifts still listed.
    if (auto* record = current_round_record()) {
      for (auto& position : record->positions) {
        remove_with_key(position.giftDetails, key);
        position.score = sum_of_prices(position.giftDetails);
      }
      record->unassignedGiftDetails.push_back(*chosen);
    }
    book_current_detail(*chosen, *target);
  }
  // Runs after the bookings so that it sees their scores, and before standings and rankings are
  // refreshed.
  if (ended) apply_round_adjustments(mode_snapshot.currentRound);
  refresh_standings();
  refresh_rankings();
  (void)now;
  return RuntimeStep{};
}

// Takes a past round's record from the payload into the stored ones. It must be readable, older
// than the current round and carry the round number of the request. The result tells whether the
// stored records differ afterwards.
bool MultiPkModeState::restore_round_record(const AssignRuntimeGiftPayload& payload) {
  if (!payload.roundRecord || !payload.roundNumber.is_number()) return false;
  auto read = read_runtime_multi_pk_round_record(*payload.roundRecord);
  if (!read.ok()) return false;
  RuntimeMultiPkRoundRecord record = std::move(*read);
  if (record.roundNumber >= mode_snapshot.currentRound ||
      payload.roundNumber.get<double>() != static_cast<double>(record.roundNumber)) {
    return false;
  }
  auto& records = view().roundRecords;
  const auto before = records;
  auto twin = std::find_if(records.begin(), records.end(),
                           [&](const auto& stored) { return stored.roundNumber == record.roundNumber; });
  if (twin == records.end()) {
    records.push_back(std::move(record));
  } else {
    // A stored record that lists any gift is kept over the one sent, so bookings already made in
    // it survive. Only one without gifts is replaced.
    const bool holdsGifts =
        !twin->unassignedGiftDetails.empty() ||
        std::any_of(twin->positions.begin(), twin->positions.end(),
                    [](const auto& position) { return !position.giftDetails.empty(); });
    if (!holdsGifts) *twin = std::move(record);
  }
  if (records.size() >= 2) {
    // Keeps the newest round first.
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& a, const auto& b) { return a.roundNumber > b.roundNumber; });
  }
  return records != before;
}

std::optional<RuntimeStep> MultiPkModeState::assign_finished_round(const AssignRuntimeGiftPayload& payload,
                                                                   bool restored, std::int64_t now) {
  // A restored record is history the host's view does not show yet: it is
  // answered even when the booking itself changes nothing.
  auto unchanged = [&]() -> std::optional<RuntimeStep> {
    if (!restored) return std::nullopt;
    return publish({}, now);
  };
  auto& records = view().roundRecords;
  if (records.empty()) return unchanged();
  const bool numbered = payload.roundNumber.is_number() && std::isfinite(payload.roundNumber.get<double>());
  // The first record that fits by id or by number is taken. A number cannot select the current
  // round here, but an id can.
  auto matched = std::find_if(records.begin(), records.end(), [&](const auto& record) {
    if (payload.roundRecordId && !payload.roundRecordId->empty() && *payload.roundRecordId == record.id) return true;
    return numbered && payload.roundNumber.get<double>() == static_cast<double>(record.roundNumber) &&
           record.roundNumber != mode_snapshot.currentRound;
  });
  if (matched == records.end()) return unchanged();
  // All edits go to a copy that replaces the record only at the end, so a refusal halfway leaves
  // the stored record as it was.
  RuntimeMultiPkRoundRecord copy = *matched;
  if (copy.positions.empty()) return unchanged();
  auto seat = std::find_if(copy.positions.begin(), copy.positions.end(),
                           [&](const auto& position) { return position.anchorId == payload.anchorId; });
  if (seat == copy.positions.end()) return unchanged();
  if (payload.scope == kUserFollow && !config.exclusiveBindingActive) return unchanged();

  auto& unassigned = copy.unassignedGiftDetails;
  auto found = std::find_if(unassigned.begin(), unassigned.end(),
                            [&](const auto& gift) { return key_matches(gift, payload.giftDetailId); });
  if (found == unassigned.end()) {
    if (payload.scope != kSingle) return unchanged();
    auto holder = std::find_if(copy.positions.begin(), copy.positions.end(), [&](const auto& position) {
      return std::any_of(position.giftDetails.begin(), position.giftDetails.end(),
                         [&](const auto& gift) { return key_matches(gift, payload.giftDetailId); });
    });
    if (holder == copy.positions.end() || holder == seat) return unchanged();
    auto gift = std::find_if(holder->giftDetails.begin(), holder->giftDetails.end(),
                             [&](const auto& entry) { return key_matches(entry, payload.giftDetailId); });
    if (is_pending(*gift)) return unchanged();
    // The gift joins the unassigned ones first, so both cases share the steps below. It is copied
    // before the erase ends its iterator, and found is set anew because the push may have moved
    // the list's storage.
    unassigned.push_back(*gift);
    holder->giftDetails.erase(gift);
    found = std::prev(unassigned.end());
  } else if (is_pending(*found)) {
    return unchanged();
  }

  // Keys are gathered before any gift is moved, since found points into the list that is emptied
  // next. For the follow scope only the one gift moves here, and no binding is recorded.
  std::vector<std::string> keys;
  if (payload.scope == kUserAllCurrentSession) {
    for (const auto& gift : unassigned) {
      const std::string key = gift_detail_key(gift);
      if (gift.detail.userId == found->detail.userId && !is_pending(gift) && key_listed(payload.giftDetailIds, key)) {
        keys.push_back(key);
      }
    }
  } else {
    keys.push_back(gift_detail_key(*found));
  }
  if (keys.empty()) return unchanged();
  std::vector<RuntimeMultiPkGiftDetail> moving;
  std::vector<RuntimeMultiPkGiftDetail> staying;
  for (auto& gift : unassigned) {
    const bool listed = std::find(keys.begin(), keys.end(), gift_detail_key(gift)) != keys.end();
    (listed ? moving : staying).push_back(std::move(gift));
  }
  unassigned = std::move(staying);
  std::optional<std::string> name;
  // An anchor no longer in the roster gives no name, and the gift then keeps the one it had.
  if (seat->anchorId) {
    if (const auto* anchor = mode_support::find_anchor(mode_snapshot, *seat->anchorId)) name = anchor->name;
  }
  for (auto& gift : moving) {
    gift.bindType = "bound";
    gift.position = seat->position;
    gift.anchorId = seat->anchorId;
    if (name) gift.anchorName = name;
    merge_into(seat->giftDetails, std::move(gift));
  }
  // Scores and contributions are derived again from the gift lists once all moves are done, so the
  // record agrees with its own details. The anchors' live scores are not touched on this path.
  for (auto& position : copy.positions) position.score = sum_of_prices(position.giftDetails);
  copy.contributions = contributions_from_details(copy);
  *matched = std::move(copy);
  return publish({}, now);
}

}  // namespace zelto::engine
