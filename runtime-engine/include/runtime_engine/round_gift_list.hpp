#pragma once
// The round's gift list as the snapshot shows it — open combos and final
// gifts, newest first — kept up to date change by change. A busy round lists
// thousands of gifts; each new gift touches one or two of them, so the list
// is edited in place instead of being copied and sorted again per gift.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime_engine/model/gift_detail.hpp"
#include "core/ordered_map.hpp"

namespace zelto::engine {

/// The round's gifts newest first: the open combos (marked not repeat-ended)
/// in table order, then the final ones, stably sorted by "messageTimestamp"
/// descending. `out` shares the final gifts' nodes with `finished`.
void fill_round_gifts(const InsertionOrderedMap<RuntimeGiftDetail>& pending, const GiftDetailList& finished,
                      GiftDetailList& out);

/// The changes to a round's open-combo table and final list since the
/// snapshot's gift list was last brought up to date, replayed onto that list
/// at the next `sync`. Open combos of the same millisecond keep their table
/// order through the table's sequence numbers, so every change lands at its
/// exact place. Anything it cannot replay (a list written elsewhere, an edit
/// it was not told of) makes the sync rebuild the list from the tables. The
/// list shares the final gifts' nodes with the final table: a round's gift
/// is held once, however many lists show it.
class RoundGiftList {
 public:
  /// The open combo `entry` (as now stored, with table sequence number `seq`)
  /// was booked; `before` is the timestamp it had, absent when it is new in
  /// the table.
  void pending_booked(const RuntimeGiftDetail& entry, std::uint64_t seq, std::optional<std::int64_t> before);
  /// The open combo `key` (sequence number `seq`), listed at `before`, became
  /// the newest final gift, the final table's node `final_detail`.
  void pending_finished(const std::string& key, std::uint64_t seq, std::int64_t before,
                        std::shared_ptr<const RuntimeGiftDetail> final_detail);
  /// A gift that was never open became the newest final gift (the final
  /// table's node `final_detail`).
  void finished_added(std::shared_ptr<const RuntimeGiftDetail> final_detail);
  /// The tables changed some other way (cleared, edited): rebuild next time.
  void invalidate();

  /// Brings `list` to what `fill_round_gifts` gives for the tables.
  void sync(const InsertionOrderedMap<RuntimeGiftDetail>& pending, const GiftDetailList& finished,
            GiftDetailList& list);

  /// Full rebuilds so far (for tests: the replay is the path to check).
  std::size_t rebuilds() const { return rebuilds_; }

 private:
  struct Change {
    std::optional<std::string> removeKey;  // the open combo leaving its place
    std::int64_t removeAt = 0;
    std::uint64_t seq = 0;  // the open combo's table sequence number
    std::shared_ptr<const RuntimeGiftDetail> insert;
    bool insertOpen = false;
  };
  bool apply(Change& change, GiftDetailList& list);
  void rebuild(const InsertionOrderedMap<RuntimeGiftDetail>& pending, const GiftDetailList& finished,
               GiftDetailList& list);

  struct OpenEntry {
    std::uint64_t seq = 0;
    std::shared_ptr<const RuntimeGiftDetail> node;  // held, so its address is not reused
  };
  // The table sequence number of each listed open combo, by its node; a
  // final gift has none (0). Kept beside the list rather than in a column
  // of it: a gift inserted deep into a long list then shifts nothing here.
  std::uint64_t seq_of(const RuntimeGiftDetail& listed) const;
  void forget_open(const RuntimeGiftDetail& listed);

  std::vector<Change> changes_;
  std::unordered_map<const RuntimeGiftDetail*, OpenEntry> open_;
  std::size_t listed_ = 0;  // the list's size after the last sync
  std::size_t rebuilds_ = 0;
  bool stale_ = true;
};

}  // namespace zelto::engine
