#include "runtime_engine/round_gift_list.hpp"

#include <algorithm>

#include "core/lasting_pool.hpp"

namespace zelto::engine {
namespace {

bool newer(const RuntimeGiftDetail& a, const RuntimeGiftDetail& b) { return a.messageTimestamp > b.messageTimestamp; }

// The open combos in table order, then the final gifts, not yet sorted by
// time, into `out`. A node list takes the final gifts' nodes as they are;
// `out`'s own nodes are written in place when it alone holds them.
void fill_in_table_order(const InsertionOrderedMap<RuntimeGiftDetail>& pending, const GiftDetailList& finished,
                         GiftDetailList& out) {
  out.resize(pending.size() + finished.size());
  std::size_t i = 0;
  for (const auto& entry : pending) {
    RuntimeGiftDetail open = entry.value;
    open.repeatEnd = false;
    out.replace(i++, std::move(open));
  }
  for (std::size_t k = 0; k < finished.size(); ++k) out.replace_node(i++, finished.node(k));
}

// Sorts a list filled in table order newest first, stably, moving only its
// nodes.
void sort_newest_first(GiftDetailList& list) {
  const GiftDetailList& filled = list;
  // Gifts mostly arrive in time order, so the list is usually sorted already.
  if (std::is_sorted(filled.begin(), filled.end(), newer)) return;
  const std::size_t n = list.size();
  std::vector<std::size_t> order(n);
  for (std::size_t k = 0; k < n; ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return newer(filled[a], filled[b]); });
  GiftDetailList sorted;
  for (std::size_t k : order) sorted.push_back_node(list.node(k));
  list.swap(sorted);
}

bool is_open(const RuntimeGiftDetail& detail) { return detail.pending == true; }

// The first position in [0, n) where `pred` no longer holds (it holds on a
// prefix), for lists with a side column. The changes of a round land at the
// front of its newest-first list, so the search gallops from the front
// (positions 1, 2, 4, ...) and then halves the last step: it reads the few
// entries before the answer rather than the middles of the whole list, which
// for a long round are cold in the cache.
template <class Pred>
std::size_t partition_index(std::size_t n, Pred pred) {
  if (n == 0 || !pred(0)) return 0;
  std::size_t lo = 0, step = 1;  // pred(lo) holds
  std::size_t hi = 1;
  while (hi < n && pred(hi)) {
    lo = hi;
    step *= 2;
    hi = lo + step < n ? lo + step : n;
  }
  // pred(lo) holds; pred(hi) does not, or hi == n.
  ++lo;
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
  return partition_index(list.size(), [&](std::size_t i) {
    const RuntimeGiftDetail& d = list[i];
    return d.messageTimestamp > t || (d.messageTimestamp == t && is_open(d));
  });
}

}  // namespace

void fill_round_gifts(const InsertionOrderedMap<RuntimeGiftDetail>& pending, const GiftDetailList& finished,
                      GiftDetailList& out) {
  GiftDetailList list;
  fill_in_table_order(pending, finished, list);
  sort_newest_first(list);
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
  change.insert = std::allocate_shared<const RuntimeGiftDetail>(LastingAllocator<RuntimeGiftDetail>{}, std::move(open));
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

std::uint64_t RoundGiftList::seq_of(const RuntimeGiftDetail& listed) const {
  const auto it = open_.find(&listed);
  return it == open_.end() ? 0 : it->second.seq;
}

void RoundGiftList::forget_open(const RuntimeGiftDetail& listed) { open_.erase(&listed); }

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
      return d.messageTimestamp > t || (d.messageTimestamp == t && is_open(d) && seq_of(d) < seq);
    });
  };
  if (change.removeKey) {
    const std::size_t i = open_before(change.removeAt, change.seq);
    if (i == view.size() || seq_of(view[i]) != change.seq || !is_open(view[i]) ||
        view[i].messageTimestamp != change.removeAt || view[i].comboKey != change.removeKey)
      return false;
    forget_open(view[i]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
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
  if (change.insertOpen) open_[change.insert.get()] = {change.seq, change.insert};
  list.insert_node(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(change.insert));
  return true;
}

void RoundGiftList::rebuild(const InsertionOrderedMap<RuntimeGiftDetail>& pending, const GiftDetailList& finished,
                            GiftDetailList& list) {
  ++rebuilds_;
  fill_in_table_order(pending, finished, list);
  // The open combos are the first nodes of the filled list, in table order.
  open_.clear();
  const GiftDetailList& filled = list;
  std::size_t i = 0;
  for (const auto& entry : pending) {
    auto node = filled.node(i++);
    const RuntimeGiftDetail* at = node.get();
    open_[at] = {entry.seq, std::move(node)};
  }
  sort_newest_first(list);
}

void RoundGiftList::sync(const InsertionOrderedMap<RuntimeGiftDetail>& pending, const GiftDetailList& finished,
                         GiftDetailList& list) {
  bool ok = !stale_ && list.size() == listed_;
  for (auto& change : changes_) {
    if (!ok) break;
    ok = apply(change, list);
  }
  changes_.clear();
  if (!ok || list.size() != pending.size() + finished.size()) rebuild(pending, finished, list);
  listed_ = list.size();
  stale_ = false;
}

}  // namespace zelto::engine
