/*
 * Books live gift messages into score totals and turns them into finished gifts. A message is
 * normalised, dropped if its id was seen before, then booked at once when it is no combo, or
 * folded into one pending entry per room, user, gift and group. Combo messages are read as running
 * repeat counts, so what gets scored is the rise above the highest count seen. That mark is held
 * in the pending entry and in a table the caller owns; a round reset clears the entry but not the
 * table, so repeats booked before it are not booked again. A closing message or a flush finalizes
 * an entry, which then stays as a marker until it has been idle too long.
 */
#include "runtime_engine/combo.hpp"

#include <algorithm>
#include <cmath>

#include "core/json/access.hpp"
#include "core/json/loose_numbers.hpp"

namespace zelto::engine {
namespace {

// Entries idle for longer than the timeout have updatedAt below this.
std::int64_t idle_limit(std::int64_t now) { return loose::sat_sub(now, kComboIdleTimeoutMs); }

// Adds to the user's running total, creating the row from this gift when the user is new. The row
// starts at zero, so the additions below serve both cases.
void book_user_total(RoundGiftTracking& tracking, const TrackedGift& gift, std::int64_t score,
                     std::int64_t count) {
  auto [it, created] = tracking.userTotals.try_emplace_with(gift.userId, [&] {
    return UserTotal{gift.userId, gift.senderTiktokId, gift.userName, gift.userAvatar, 0, 0};
  });
  auto& total = it->value;
  total.score = loose::sat_add(total.score, score);
  total.giftCount = loose::sat_add(total.giftCount, count);
  // For a known user a newer sender id replaces the old one, an avatar only fills a gap, and the
  // name stays as first seen.
  if (!created) {
    if (gift.senderTiktokId) total.senderTiktokId = gift.senderTiktokId;
    if (!total.userAvatar && gift.userAvatar) total.userAvatar = gift.userAvatar;
  }
}

// Trims by age and then by size, with one shared budget of removals so that a single message never
// pays for a huge backlog. Both loops erase from the front and so rely on the oldest ids standing
// there.
void prune_seen_messages(RoundGiftTracking& tracking, std::int64_t now) {
  auto& seen = tracking.seenMessages;
  std::size_t removed = 0;
  if (loose::sat_sub(now, tracking.lastPruneAt) >= kSeenPruneIntervalMs) {
    const std::int64_t expired_before = loose::sat_sub(now, kSeenMessageLifetimeMs);
    while (removed < kSeenPruneBatch && !seen.empty() && seen.begin()->value < expired_before) {
      seen.erase(seen.begin());
      ++removed;
    }
    // Moves on even when the batch limit ended the loop, so expired ids left over wait for the
    // next interval unless the size loop takes them.
    tracking.lastPruneAt = now;
  }
  // Runs on each call, whatever the interval says. The set can still be over the limit afterwards
  // and then shrinks over later calls.
  while (seen.size() > kSeenMessagesLimit && removed < kSeenPruneBatch) {
    seen.erase(seen.begin());
    ++removed;
  }
}

}  // namespace

std::string_view finalization_reason_text(FinalizationReason reason) {
  switch (reason) {
    case FinalizationReason::send_type: return "send_type";
    case FinalizationReason::timeout: return "timeout";
    case FinalizationReason::non_combo: return "non_combo";
    case FinalizationReason::manual: return "manual";
  }
  // Reached only by a value outside the listed enumerators.
  return "manual";
}

TrackedGift make_tracked_gift(const LiveGiftEvent& gift, std::int64_t now) {
  TrackedGift t;
  // msgId wins over messageId. If both are blank the id stays empty, and book_gift then skips its
  // duplicate check.
  if (auto msg = std::string(loose::trimmed(gift.msgId)); !msg.empty()) {
    t.messageId = std::move(msg);
  } else {
    t.messageId = std::string(loose::trimmed(gift.messageId));
  }
  t.userId = resolve_gift_user_key(gift);
  t.userName = resolve_gift_user_name(gift);
  t.senderTiktokId = loose::trimmed_or_absent(gift.uniqueId);
  t.userAvatar = gift.avatar;
  t.level = gift.level;
  t.giftId = resolve_gift_key(gift);
  auto name = std::string(loose::trimmed(gift.giftName));
  // Needs giftId to be set already, since a blank name falls back to it.
  t.giftName = name.empty() ? t.giftId : std::move(name);
  t.giftIcon = loose::trimmed_or_absent(gift.giftIcon);
  t.messageTimestamp = read_message_timestamp(gift, now);
  t.logId = gift.logId;
  t.msgId = gift.msgId;
  t.toMemberId = gift.toMemberId;
  t.toMemberNickname = gift.toMemberNickname;
  t.isCombo = loose::truthy(gift.isCombo);
  // Null leaves sendType absent, while a value that cannot be read as a number becomes 0. Both end
  // a streak in book_gift, but a 0 is still written into the events.
  if (!gift.sendType.is_null()) {
    const auto number = json::finite_loose_number(gift.sendType);
    t.sendType = number ? loose::floor_i64(*number) : 0;
  }
  t.roomId = std::string(loose::trimmed(gift.roomId));
  t.groupId = std::string(loose::trimmed(gift.groupId));
  const auto repeat = json::finite_loose_number(gift.repeatCount);
  t.repeatCount = std::max<std::int64_t>(repeat ? loose::floor_i64(*repeat) : 0, 0);
  const auto quantity = json::finite_loose_number(gift.quantity);
  // A missing quantity takes the repeat count, already clamped: repeatCount 5 without a quantity
  // gives 5, while a quantity of -2 gives 0.
  t.quantity = std::max<std::int64_t>(quantity ? loose::floor_i64(*quantity) : t.repeatCount, 0);
  const auto price = json::finite_loose_number(gift.unitPrice);
  t.unitPrice = std::max<std::int64_t>(price ? loose::floor_i64(*price) : 0, 0);
  t.repeatEnd = loose::lenient_flag(gift.repeatEnd);
  return t;
}

// ---------------------------------------------------------------------------
// PendingGiftTable

PendingGiftTable::PendingGiftTable(const PendingGiftTable& other) : map_(other.map_) { rebuild_indexes(); }

// The indexes hold iterators into this table's own map. Copied as they are they would point into
// the other table, so they are built anew.
PendingGiftTable& PendingGiftTable::operator=(const PendingGiftTable& other) {
  if (this != &other) {
    map_ = other.map_;
    rebuild_indexes();
  }
  return *this;
}

// An entry sits in exactly one index, chosen by its finalized flag. The seq in the key keeps
// entries with the same updatedAt apart.
void PendingGiftTable::index(const Map::iterator& it) {
  auto& target = it->value.finalized ? closed_ : open_;
  target.emplace(TimeKey{it->value.updatedAt, it->seq}, it);
}

// Must run before finalized or updatedAt changes. Otherwise it searches the wrong index or key and
// leaves an iterator behind that may later dangle.
void PendingGiftTable::unindex(const Map::iterator& it) {
  auto& target = it->value.finalized ? closed_ : open_;
  target.erase(TimeKey{it->value.updatedAt, it->seq});
}

void PendingGiftTable::rebuild_indexes() {
  open_.clear();
  closed_.clear();
  for (auto it = map_.begin(); it != map_.end(); ++it) index(it);
}

void PendingGiftTable::put(std::string_view key, PendingGift entry) {
  auto it = map_.find_entry(key);
  if (it != map_.end()) {
    unindex(it);
    // Assigned in place, so the entry keeps its seq and with it its place among the finished gifts
    // of a flush.
    it->value = std::move(entry);
  } else {
    it = map_.insert_or_assign(key, std::move(entry));
  }
  index(it);
}

bool PendingGiftTable::erase(std::string_view key) {
  auto it = map_.find_entry(key);
  if (it == map_.end()) return false;
  unindex(it);
  map_.erase(it);
  return true;
}

// Removes finalized entries only; open ones stay however old they are, until close_open reports
// them. The index is sorted by time, so the loop can stop at the first entry that is fresh enough.
void PendingGiftTable::drop_idle_markers(std::int64_t now) {
  const std::int64_t limit = idle_limit(now);
  while (!closed_.empty() && closed_.begin()->first.first < limit) {
    auto it = closed_.begin()->second;
    closed_.erase(closed_.begin());
    map_.erase(it);
  }
}

// Finalizes the open entries, either all or just the idle ones, and returns them as finished
// gifts. They are collected first because moving them between the indexes would disturb the walk
// over open_.
std::vector<FinishedGift> PendingGiftTable::close_open(bool all, FinalizationReason reason, std::int64_t now) {
  std::vector<Map::iterator> due;
  const std::int64_t limit = idle_limit(now);
  for (auto it = open_.begin(); it != open_.end() && (all || it->first.first < limit); ++it) {
    due.push_back(it->second);
  }
  // The index is by time; the finished gifts come in map order.
  std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a->seq < b->seq; });
  std::vector<FinishedGift> finished;
  finished.reserve(due.size());
  for (auto& it : due) {
    unindex(it);
    auto& entry = it->value;
    // The entry stays in the map as a marker with a new updatedAt, so late messages of the same
    // streak are still dropped for another idle timeout.
    entry.finalized = true;
    entry.updatedAt = now;
    index(it);
    finished.push_back(FinishedGift{entry.gift, it->key, entry.count, entry.score, reason});
  }
  return finished;
}

void PendingGiftTable::clear() {
  open_.clear();
  closed_.clear();
  map_.clear();
}

// ---------------------------------------------------------------------------
// Tracking

void reset_round_gift_tracking(RoundGiftTracking& tracking) {
  tracking.userTotals.clear();
  tracking.pendingGifts.clear();
  tracking.seenMessages.clear();
  tracking.totalScore = 0;
  tracking.lastPruneAt = 0;
}

// The marks are pruned by idle time alone and not by round. Dropping the mark of a streak that is
// still running would let its next message book the whole repeat count again once the pending
// entry is gone.
void prune_combo_high_water(ComboHighWaterTable& table, std::int64_t now) {
  const std::int64_t limit = idle_limit(now);
  table.erase_if([limit](const auto& entry) { return entry.value.updatedAt < limit; });
}

namespace {

// Returns nothing when the message brings no news to report. An open streak may still have had its
// entry and mark refreshed in that case.
std::optional<GiftIntakeResult> book_gift(RoundGiftTracking& tracking, const LiveGiftEvent& gift, std::int64_t now,
                                          ComboHighWaterTable& table) {
  TrackedGift tracked = make_tracked_gift(gift, now);
  // Done before the lookup below, so an expired marker no longer blocks its key.
  tracking.pendingGifts.drop_idle_markers(now);

  if (!tracked.messageId.empty()) {
    prune_seen_messages(tracking, now);
    // The id is recorded before the checks that follow, so a message they reject also counts as
    // seen.
    auto [it, created] = tracking.seenMessages.try_emplace_with(tracked.messageId, [now] { return now; });
    if (!created) return std::nullopt;
  }

  if (!tracked.isCombo) {
    // The repeat count wins and the quantity stands in for it: repeatCount 0, quantity 3 and
    // unitPrice 10 book a count of 3 and a score of 30.
    const std::int64_t count = tracked.repeatCount > 0 ? tracked.repeatCount : tracked.quantity;
    if (count <= 0) return std::nullopt;
    const std::int64_t score = loose::sat_mul(tracked.unitPrice, count);
    tracking.totalScore = loose::sat_add(tracking.totalScore, score);
    book_user_total(tracking, tracked, score, count);
    GiftIntakeResult result;
    // Copies tracked, so it has to come before the move on the next line.
    result.finished = FinishedGift{tracked, std::nullopt, count, score, FinalizationReason::non_combo};
    result.gift = std::move(tracked);
    result.scoreDelta = score;
    result.countDelta = count;
    return result;
  }

  // A blank part would let unrelated streaks share a key. giftId needs no check, as
  // resolve_gift_key puts a fallback in its place.
  if (tracked.roomId.empty() || tracked.userId.empty() || tracked.groupId.empty()) return std::nullopt;

  // The form is room:user:gift:group. normalize_combo_key cuts the room off again to get the form
  // of make_combo_key.
  std::string key;
  key.reserve(tracked.roomId.size() + tracked.userId.size() + tracked.giftId.size() + tracked.groupId.size() + 3);
  key.append(tracked.roomId).append(":").append(tracked.userId).append(":").append(tracked.giftId).append(":").append(
      tracked.groupId);

  const PendingGift* existing = tracking.pendingGifts.find(key);
  if (existing && existing->finalized) return std::nullopt;
  // The stored gift is replaced by this message's, so a level known from earlier has to be carried
  // over.
  if (!tracked.level && existing) tracked.level = existing->gift.level;

  // After a round reset there is no entry and the table alone knows the mark.
  std::int64_t mark = existing ? existing->highWater : 0;
  auto high = table.find_entry(key);
  if (high != table.end()) mark = std::max(mark, high->value.highWater);

  // With mark 3, repeatCount 5 and unitPrice 10, diff is 2, the score rises by 20 and the mark
  // becomes 5. A late message with repeatCount 4 then has diff -1: it books nothing and the mark
  // stays 5.
  const std::int64_t diff = loose::sat_sub(tracked.repeatCount, mark);
  const std::int64_t countDelta = diff > 0 ? diff : 0;
  const std::int64_t scoreDelta = diff > 0 ? loose::sat_mul(tracked.unitPrice, diff) : 0;
  const std::int64_t newMark = std::max(mark, tracked.repeatCount);
  // These three values keep the streak open; another value, or none, closes it.
  const bool continuing =
      tracked.sendType && (*tracked.sendType == 1 || *tracked.sendType == 2 || *tracked.sendType == 4);

  // A message that adds nothing to a streak this tracking holds no entry
  // for (its repeats were booked before a round reset, or before its
  // marker expired) is no gift: an entry of it would report a gift of
  // none, worth nothing. Its mark only stays fresh.
  if (!existing && countDelta == 0) {
    if (high != table.end()) high->value = ComboHighWaterEntry{newMark, now};
    return std::nullopt;
  }

  PendingGift entry;
  entry.gift = tracked;
  entry.highWater = newMark;
  // Sums the booked rises rather than taking the repeat count. If the table holds mark 5 after a
  // reset, a message with repeatCount 7 starts an entry with count 2.
  entry.count = loose::sat_add(existing ? existing->count : 0, countDelta);
  entry.score = loose::sat_add(existing ? existing->score : 0, scoreDelta);
  entry.updatedAt = now;
  entry.finalized = !continuing;
  const std::int64_t entryCount = entry.count;
  const std::int64_t entryScore = entry.score;
  // existing points at the entry this call overwrites, so its old values must have been read by
  // now.
  tracking.pendingGifts.put(key, std::move(entry));

  if (high != table.end()) {
    // An updated key keeps its place in the table's order.
    high->value = ComboHighWaterEntry{newMark, now};
  } else {
    table.insert_or_assign(key, ComboHighWaterEntry{newMark, now});
  }

  GiftIntakeResult result;
  if (continuing) {
    // An open streak without a rise reports nothing, while a closing message goes on even then,
    // because the finished gift still has to be reported.
    if (countDelta == 0) return std::nullopt;
  } else {
    // The finished gift is the stored entry's, which is this message.
    result.finished = FinishedGift{tracked, key, entryCount, entryScore, FinalizationReason::send_type};
  }
  if (countDelta > 0 || scoreDelta > 0) {
    tracking.totalScore = loose::sat_add(tracking.totalScore, scoreDelta);
    book_user_total(tracking, tracked, scoreDelta, countDelta);
  }
  result.gift = std::move(tracked);
  result.key = std::move(key);
  result.scoreDelta = scoreDelta;
  result.countDelta = countDelta;
  return result;
}

}  // namespace

std::optional<GiftIntakeResult> track_combo_high_water(RoundGiftTracking& tracking, const LiveGiftEvent& gift,
                                                       std::int64_t now, ComboHighWater& marks) {
  // Once an exception has left the flag set, later calls stop here and leave tracking untouched.
  if (marks.failed) return std::nullopt;
  // Failed until the booking is through: one that throws half-way (an
  // allocation) may have moved a mark without the pending entry, or the
  // other way round.
  marks.failed = true;
  auto result = book_gift(tracking, gift, now, marks.table);
  marks.failed = false;
  return result;
}

// Closes the entries idle beyond the timeout. An entry exactly at the limit stays open, because
// the comparison is strict.
std::vector<FinishedGift> flush_stale_pending_gifts(PendingGiftTable& pending, std::int64_t now) {
  return pending.close_open(false, FinalizationReason::timeout, now);
}

// Closes open entries regardless of age and stamps them with the caller's reason.
std::vector<FinishedGift> flush_all_pending_gifts(PendingGiftTable& pending, FinalizationReason reason,
                                                  std::int64_t now) {
  return pending.close_open(true, reason, now);
}

}  // namespace zelto::engine
