#include "runtime_engine/round_gift_list.hpp"

#include <algorithm>

namespace zelto::engine {
namespace {

bool newer(const RuntimeGiftDetail& a, const RuntimeGiftDetail& b) { return a.messageTimestamp > b.messageTimestamp; }

// The open combos in table order, then the final gifts, not yet sorted by
// time, into `out`; `seqs` gets each one's table sequence number, 0 for the
// final ones. A node list takes the final gifts' nodes as they are; `out`'s
// own nodes are written in place when it alone holds them.
void fill_in_table_order(const InsertionOrderedMap<RuntimeGiftDetail>& pending, const GiftDetailList& finished,
                         GiftDetailList& out, std::deque<std::uint64_t>& seqs) {
  out.resize(pending.size() + finished.size());
  seqs.assign(out.size(), 0);
  std::size_t i = 0;
  for (const auto& entry : pending) {
    seqs[i] = entry.seq;
    RuntimeGiftDetail open = entry.value;
    open.repeatEnd = false;
    out.replace(i++, std::move(open));
  }
  for (std::size_t k = 0; k < finished.size(); ++k) out.replace_node(i++, finished.node(k));
}

// Sorts a list filled in table order newest first, stably, moving only its
// nodes (and the sequence numbers beside them).
void sort_newest_first(GiftDetailList& list, std::deque<std::uint64_t>& seqs) {
  const GiftDetailList& filled = list;
  // Gifts mostly arrive in time order, so the list is usually sorted already.
  if (std::is_sorted(filled.begin(), filled.end(), newer)) return;
  const std::size_t n = list.size();
  std::vector<std::size_t> order(n);
  for (std::size_t k = 0; k < n; ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return newer(filled[a], filled[b]); });
  GiftDetailList sorted;
  std::deque<std::uint64_t> sorted_seqs;
  for (std::size_t k : order) {
    sorted.push_back_node(list.node(k));
    sorted_seqs.push_back(seqs[k]);
  }
  list.swap(sorted);
  seqs.swap(sorted_seqs);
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
std::size_t insert_point(const GiftDetailList& list, std::int64_t t) {
  const auto at = std::partition_point(list.begin(), list.end(), [t](const RuntimeGiftDetail& d) {
    return d.messageTimestamp > t || (d.messageTimestamp == t && is_open(d));
  });
  return static_cast<std::size_t>(at - list.begin());
}

}  // namespace

void fill_round_gifts(const InsertionOrderedMap<RuntimeGiftDetail>& pending, const GiftDetailList& finished,
                      GiftDetailList& out) {
  GiftDetailList list;
  std::deque<std::uint64_t> seqs;
  fill_in_table_order(pending, finished, list, seqs);
  sort_newest_first(list, seqs);
  out.swap(list);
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
  RuntimeGiftDetail open = entry;
  open.repeatEnd = false;
  change.insert = std::make_shared<const RuntimeGiftDetail>(std::move(open));
  change.insertOpen = true;
  changes_.push_back(std::move(change));
}

void RoundGiftList::pending_finished(const std::string& key, std::uint64_t seq, std::int64_t before,
                                     std::shared_ptr<const RuntimeGiftDetail> final_detail) {
  if (stale_) return;
  Change change;
  change.removeKey = key;
  change.removeAt = before;
  change.seq = seq;
  change.insert = std::move(final_detail);
  changes_.push_back(std::move(change));
}

void RoundGiftList::finished_added(std::shared_ptr<const RuntimeGiftDetail> final_detail) {
  if (stale_) return;
  Change change;
  change.insert = std::move(final_detail);
  changes_.push_back(std::move(change));
}

void RoundGiftList::invalidate() {
  stale_ = true;
  changes_.clear();
}

bool RoundGiftList::apply(Change& change, GiftDetailList& list) {
  // Read through a constant view: a mutable access would copy shared nodes.
  const GiftDetailList& view = list;
  // The list's order: newer first; within a millisecond the open combos in
  // table (sequence) order, then the final gifts, the latest finished first.
  const auto open_before = [&](std::int64_t t, std::uint64_t seq) {
    return partition_index(view.size(), [&](std::size_t i) {
      const auto& d = view[i];
      return d.messageTimestamp > t || (d.messageTimestamp == t && is_open(d) && seqs_[i] < seq);
    });
  };
  if (change.removeKey) {
    const std::size_t i = open_before(change.removeAt, change.seq);
    if (i == view.size() || seqs_[i] != change.seq || !is_open(view[i]) ||
        view[i].messageTimestamp != change.removeAt || view[i].comboKey != change.removeKey)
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
    at = insert_point(view, t);
  }
  list.insert_node(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(change.insert));
  seqs_.insert(seqs_.begin() + static_cast<std::ptrdiff_t>(at), change.insertOpen ? change.seq : 0);
  return true;
}

void RoundGiftList::rebuild(const InsertionOrderedMap<RuntimeGiftDetail>& pending, const GiftDetailList& finished,
                            GiftDetailList& list) {
  ++rebuilds_;
  fill_in_table_order(pending, finished, list, seqs_);
  sort_newest_first(list, seqs_);
}

void RoundGiftList::sync(const InsertionOrderedMap<RuntimeGiftDetail>& pending, const GiftDetailList& finished,
                         GiftDetailList& list) {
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
