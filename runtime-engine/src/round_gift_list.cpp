#include "runtime_engine/round_gift_list.hpp"

#include <algorithm>

namespace zelto::engine {
namespace {

bool newer(const RuntimeGiftDetail& a, const RuntimeGiftDetail& b) { return a.messageTimestamp > b.messageTimestamp; }

// The open combos in table order, then the final gifts, not yet sorted by
// time; `seqs` (when given) gets each one's table sequence number, 0 for the
// final ones.
template <class List>
void fill_in_table_order(const InsertionOrderedMap<RuntimeGiftDetail>& pending,
                         const std::deque<RuntimeGiftDetail>& finished, List& out,
                         std::deque<std::uint64_t>* seqs = nullptr) {
  // Assigned element by element into the list's own storage: fresh lists of
  // this size cost more in allocation than the copies themselves.
  out.resize(pending.size() + finished.size());
  if (seqs) seqs->assign(out.size(), 0);
  std::size_t i = 0;
  for (const auto& entry : pending) {
    if (seqs) (*seqs)[i] = entry.seq;
    out[i] = entry.value;
    out[i++].repeatEnd = false;
  }
  for (const auto& detail : finished) out[i++] = detail;
}

template <class List>
void fill_sorted(const InsertionOrderedMap<RuntimeGiftDetail>& pending, const std::deque<RuntimeGiftDetail>& finished,
                 List& out) {
  fill_in_table_order(pending, finished, out);
  // Gifts mostly arrive in time order, so the list is usually sorted already.
  if (!std::is_sorted(out.begin(), out.end(), newer)) std::stable_sort(out.begin(), out.end(), newer);
}

bool is_open(const RuntimeGiftDetail& detail) { return detail.pending == true; }

// The first position in [0, n) where `pred` no longer holds (it holds on a
// prefix): a binary search over positions, for lists with a side column.
template <class Pred>
std::size_t partition_index(std::size_t n, Pred pred) {
  std::size_t lo = 0, hi = n;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (pred(mid))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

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

void RoundGiftList::pending_booked(const RuntimeGiftDetail& entry, std::uint64_t seq,
                                   std::optional<std::int64_t> before) {
  if (stale_ || !entry.comboKey) {
    stale_ = true;
    return;
  }
  Change change;
  if (before) {
    change.removeKey = entry.comboKey;
    change.removeAt = *before;
  }
  change.seq = seq;
  change.insert = entry;
  change.insert->repeatEnd = false;
  change.insertOpen = true;
  changes_.push_back(std::move(change));
}

void RoundGiftList::pending_finished(const std::string& key, std::uint64_t seq, std::int64_t before,
                                     const RuntimeGiftDetail& final_detail) {
  if (stale_) return;
  Change change;
  change.removeKey = key;
  change.removeAt = before;
  change.seq = seq;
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

bool RoundGiftList::apply(Change& change, GiftDetailList& list) {
  // The list's order: newer first; within a millisecond the open combos in
  // table (sequence) order, then the final gifts, the latest finished first.
  const auto open_before = [&](std::int64_t t, std::uint64_t seq) {
    return partition_index(list.size(), [&](std::size_t i) {
      const auto& d = list[i];
      return d.messageTimestamp > t || (d.messageTimestamp == t && is_open(d) && seqs_[i] < seq);
    });
  };
  if (change.removeKey) {
    const std::size_t i = open_before(change.removeAt, change.seq);
    if (i == list.size() || seqs_[i] != change.seq || !is_open(list[i]) ||
        list[i].messageTimestamp != change.removeAt || list[i].comboKey != change.removeKey)
      return false;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    seqs_.erase(seqs_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  if (!change.insert) return true;
  if (change.insertOpen != is_open(*change.insert)) return false;
  const std::int64_t t = change.insert->messageTimestamp;
  std::size_t at;
  if (change.insertOpen) {
    at = open_before(t, change.seq);
  } else {
    at = static_cast<std::size_t>(insert_point(list, t) - list.begin());
  }
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(*change.insert));
  seqs_.insert(seqs_.begin() + static_cast<std::ptrdiff_t>(at), change.insertOpen ? change.seq : 0);
  return true;
}

void RoundGiftList::rebuild(const InsertionOrderedMap<RuntimeGiftDetail>& pending,
                            const std::deque<RuntimeGiftDetail>& finished, GiftDetailList& list) {
  ++rebuilds_;
  fill_in_table_order(pending, finished, list, &seqs_);
  if (std::is_sorted(list.begin(), list.end(), newer)) return;
  const std::size_t n = list.size();
  std::vector<std::size_t> order(n);
  for (std::size_t k = 0; k < n; ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return newer(list[a], list[b]); });
  GiftDetailList sorted;
  std::deque<std::uint64_t> seqs;
  for (std::size_t k : order) {
    sorted.push_back(std::move(list[k]));
    seqs.push_back(seqs_[k]);
  }
  list.swap(sorted);
  seqs_.swap(seqs);
}

void RoundGiftList::sync(const InsertionOrderedMap<RuntimeGiftDetail>& pending,
                         const std::deque<RuntimeGiftDetail>& finished, GiftDetailList& list) {
  bool ok = !stale_ && list.size() == seqs_.size();
  for (auto& change : changes_) {
    if (!ok) break;
    ok = apply(change, list);
  }
  changes_.clear();
  if (!ok || list.size() != pending.size() + finished.size()) rebuild(pending, finished, list);
  stale_ = false;
}

}  // namespace zelto::engine
