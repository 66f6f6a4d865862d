#pragma once
// `RankBoard`: a keyed ranking table whose entries carry a score and the time
// they were last updated, read as a list of keys from the best entry down.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ordered_map.hpp"

namespace zelto::engine {

/// One entry's place in the board order.
struct RankBoardPosition {
  std::int64_t score = 0;
  std::int64_t updatedAt = 0;
  std::string_view key;
};

/// Board order: the higher score first, then the earlier update, then the
/// smaller key bytewise (a proper prefix first). Total over distinct keys.
bool rank_board_before(const RankBoardPosition& a, const RankBoardPosition& b);

/// The keys sorted by the board order (stable); `positions` is reordered.
std::vector<std::string> sort_rank_board_keys(std::vector<RankBoardPosition> positions);

/// A ranking table over entries of type `Entry`, which has signed 64-bit
/// `score` and `updatedAt` members besides whatever its owner shows. The
/// ordered key list is rebuilt only when read after a change.
template <class Entry>
class RankBoard {
 public:
  /// Entries by key, in insertion order.
  const InsertionOrderedMap<Entry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  const Entry* find(std::string_view key) const { return entries_.find(key); }

  /// Adds or replaces the entry of `key` (a new key goes last).
  Entry& put(std::string_view key, Entry entry) {
    dirty_ = true;
    return entries_.insert_or_assign(key, std::move(entry))->value;
  }
  /// The entry of `key` for changing, or null; marks the board changed.
  Entry* edit(std::string_view key) {
    Entry* entry = entries_.find(key);
    if (entry) dirty_ = true;
    return entry;
  }
  bool erase(std::string_view key) {
    const bool removed = entries_.erase(key);
    dirty_ = dirty_ || removed;
    return removed;
  }
  void clear() {
    entries_.clear();
    ordered_.clear();
    dirty_ = false;
  }
  /// Marks the ordered list stale (for changes made through other means).
  void mark_dirty() { dirty_ = true; }

  /// Every key once, best first.
  const std::vector<std::string>& ordered_keys() {
    if (dirty_) {
      std::vector<RankBoardPosition> positions;
      positions.reserve(entries_.size());
      for (const auto& entry : entries_) {
        positions.push_back(RankBoardPosition{entry.value.score, entry.value.updatedAt, entry.key});
      }
      ordered_ = sort_rank_board_keys(std::move(positions));
      dirty_ = false;
    }
    return ordered_;
  }

 private:
  InsertionOrderedMap<Entry> entries_;
  std::vector<std::string> ordered_;
  bool dirty_ = false;
};

}  // namespace zelto::engine
