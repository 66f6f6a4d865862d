#pragma once
// A map from text keys to values that keeps insertion order, with hashed
// lookup. The engine's gift tables (user totals, pending combos, seen message
// ids, combo high-water marks, gift contexts) all need both.

#include <cstdint>
#include <functional>
#include <iterator>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace zelto {

/// Text-keyed map in insertion order. Re-assigning an existing key keeps its
/// place; a new key goes last; erasing keeps the order of the others. Every
/// entry carries a sequence number that grows with insertion, so that map
/// order is sequence order.
template <class V>
class InsertionOrderedMap {
 public:
  struct Entry {
    std::string key;
    V value;
    std::uint64_t seq = 0;
  };
  using List = std::list<Entry>;
  using iterator = typename List::iterator;
  using const_iterator = typename List::const_iterator;

  InsertionOrderedMap() = default;
  InsertionOrderedMap(const InsertionOrderedMap& other) { *this = other; }
  InsertionOrderedMap& operator=(const InsertionOrderedMap& other) {
    if (this == &other) return *this;
    entries_ = other.entries_;
    next_seq_ = other.next_seq_;
    rebuild_index();
    return *this;
  }
  // Moving a std::list keeps its nodes, so the index stays valid.
  InsertionOrderedMap(InsertionOrderedMap&&) noexcept = default;
  InsertionOrderedMap& operator=(InsertionOrderedMap&&) noexcept = default;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  /// The entry of `key`, or end().
  iterator find_entry(std::string_view key) {
    auto it = index_.find(key);
    return it == index_.end() ? entries_.end() : it->second;
  }
  const_iterator find_entry(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? entries_.end() : const_iterator(it->second);
  }

  /// The value of `key`, or null.
  V* find(std::string_view key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second->value;
  }
  const V* find(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second->value;
  }
  bool contains(std::string_view key) const { return index_.find(key) != index_.end(); }

  /// Sets `key` to `value`: an existing key keeps its place, a new one goes last.
  iterator insert_or_assign(std::string_view key, V value) {
    auto it = index_.find(key);
    if (it != index_.end()) {
      it->second->value = std::move(value);
      return it->second;
    }
    return append(std::string(key), std::move(value));
  }

  /// The entry of `key`, appended with `make()` when missing.
  template <class Make>
  std::pair<iterator, bool> try_emplace_with(std::string_view key, Make&& make) {
    auto it = index_.find(key);
    if (it != index_.end()) return {it->second, false};
    return {append(std::string(key), std::forward<Make>(make)()), true};
  }

  /// Removes `key`; false when it was not there.
  bool erase(std::string_view key) {
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    auto node = it->second;
    index_.erase(it);
    entries_.erase(node);
    return true;
  }

  iterator erase(iterator position) {
    index_.erase(std::string_view(position->key));
    return entries_.erase(position);
  }

  /// Removes every entry for which `pred(entry)` holds, keeping the others' order.
  template <class Pred>
  std::size_t erase_if(Pred&& pred) {
    std::size_t removed = 0;
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (pred(static_cast<const Entry&>(*it))) {
        it = erase(it);
        ++removed;
      } else {
        ++it;
      }
    }
    return removed;
  }

  void clear() {
    index_.clear();
    entries_.clear();
  }

 private:
  iterator append(std::string key, V value) {
    entries_.push_back(Entry{std::move(key), std::move(value), next_seq_++});
    auto node = std::prev(entries_.end());
    index_.emplace(std::string_view(node->key), node);
    return node;
  }

  void rebuild_index() {
    index_.clear();
    index_.reserve(entries_.size());
    for (auto it = entries_.begin(); it != entries_.end(); ++it) index_.emplace(std::string_view(it->key), it);
  }

  // The index's views point into the list nodes, which never move.
  List entries_;
  std::unordered_map<std::string_view, iterator> index_;
  std::uint64_t next_seq_ = 0;
};

}  // namespace zelto
