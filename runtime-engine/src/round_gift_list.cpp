#include "runtime_engine/round_gift_list.hpp"

#include <algorithm>

namespace zelto::engine {
namespace {

bool newer(const RuntimeGiftDetail& a, const RuntimeGiftDetail& b) { return a.messageTimestamp > b.messageTimestamp; }

template <class List>
void fill_sorted(const InsertionOrderedMap<RuntimeGiftDetail>& pending, const std::deque<RuntimeGiftDetail>& finished,
                 List& out) {
  // Assigned element by element into the list's own storage: fresh lists of
  // this size cost more in allocation than the copies themselves.
  out.resize(pending.size() + finished.size());
  std::size_t i = 0;
  for (const auto& entry : pending) {
    out[i] = entry.value;
    out[i++].repeatEnd = false;
  }
  for (const auto& detail : finished) out[i++] = detail;
  // Gifts mostly arrive in time order, so the list is usually sorted already.
  if (!std::is_sorted(out.begin(), out.end(), newer)) std::stable_sort(out.begin(), out.end(), newer);
}

bool is_open(const RuntimeGiftDetail& detail) { return detail.pending == true; }

// Where a gift of time `t` goes: after every newer one and after the open
// combos of the same time (they come first in the list), before the final
// gifts of the same time (a new final gift is the newest of them).
GiftDetailList::iterator insert_point(GiftDetailList& list, std::int64_t t) {
  return std::partition_point(list.begin(), list.end(), [t](const RuntimeGiftDetail& d) {
    return d.messageTimestamp > t || (d.messageTimestamp == t && is_open(d));
  });
}

}  // namespace

void fill_round_gifts(const InsertionOrderedMap<RuntimeGiftDetail>& pending,
                      const std::deque<RuntimeGiftDetail>& finished, std::vector<RuntimeGiftDetail>& out) {
  fill_sorted(pending, finished, out);
}

void fill_round_gifts(const InsertionOrderedMap<RuntimeGiftDetail>& pending,
                      const std::deque<RuntimeGiftDetail>& finished, GiftDetailList& out) {
  fill_sorted(pending, finished, out);
}

void RoundGiftList::pending_booked(const RuntimeGiftDetail& entry, std::optional<std::int64_t> before) {
  if (stale_ || !entry.comboKey) {
    stale_ = true;
    return;
  }
  Change change;
  if (before) {
    change.removeKey = entry.comboKey;
    change.removeAt = *before;
    change.reopened = true;
  }
  change.insert = entry;
  change.insert->repeatEnd = false;
  change.insertOpen = true;
  changes_.push_back(std::move(change));
}

void RoundGiftList::pending_finished(const std::string& key, std::int64_t before,
                                     const RuntimeGiftDetail& final_detail) {
  if (stale_) return;
  Change change;
  change.removeKey = key;
  change.removeAt = before;
  change.insert = final_detail;
  changes_.push_back(std::move(change));
}

void RoundGiftList::finished_added(const RuntimeGiftDetail& final_detail) {
  if (stale_) return;
  Change change;
  change.insert = final_detail;
  changes_.push_back(std::move(change));
}

void RoundGiftList::invalidate() {
  stale_ = true;
  changes_.clear();
}

bool RoundGiftList::apply(const Change& change, GiftDetailList& list) {
  if (change.removeKey) {
    const std::int64_t t = change.removeAt;
    auto first = std::partition_point(list.begin(), list.end(),
                                      [t](const RuntimeGiftDetail& d) { return d.messageTimestamp > t; });
    auto found = std::find_if(first, list.end(), [&](const RuntimeGiftDetail& d) {
      return d.messageTimestamp != t || (is_open(d) && d.comboKey == change.removeKey);
    });
    if (found == list.end() || found->messageTimestamp != t) return false;
    list.erase(found);
  }
  if (!change.insert) return true;
  if (change.insertOpen != is_open(*change.insert)) return false;
  const std::int64_t t = change.insert->messageTimestamp;
  auto at = insert_point(list, t);
  // An open combo keeps its table place among open combos of the same time;
  // only a new one (the table's last) is sure to come after them.
  if (change.reopened && at != list.begin()) {
    const auto& previous = *std::prev(at);
    if (previous.messageTimestamp == t && is_open(previous)) return false;
  }
  list.insert(at, *change.insert);
  return true;
}

void RoundGiftList::sync(const InsertionOrderedMap<RuntimeGiftDetail>& pending,
                         const std::deque<RuntimeGiftDetail>& finished, GiftDetailList& list) {
  bool ok = !stale_ && list.size() == synced_size_;
  for (const auto& change : changes_) {
    if (!ok) break;
    ok = apply(change, list);
  }
  changes_.clear();
  if (!ok || list.size() != pending.size() + finished.size()) fill_sorted(pending, finished, list);
  stale_ = false;
  synced_size_ = list.size();
}

}  // namespace zelto::engine
