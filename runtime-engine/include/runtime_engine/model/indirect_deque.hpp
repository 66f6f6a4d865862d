#pragma once
// `IndirectDeque<T>`: a double-ended sequence with the interface of
// std::deque for what the snapshot lists use, whose elements live in nodes
// of their own. Inserting or erasing in the middle moves only node
// pointers, never the elements, and only those of one chunk: the nodes are
// held in chunks of at most `ChunkMax`, so a list of large records that has
// an entry taken out and put back near the front on every change stays
// cheap however long it grows.
//
// Nodes and chunks are shared copy-on-write: copying a list shares its
// chunks (a copy costs one pointer per chunk, not one per element), handing
// one of its nodes to another list or a reader shares the element, and the
// first mutable access to a shared chunk or element gives the list one of
// its own. Whoever holds a node or a chunk thus sees it unchanged for as
// long as they hold it, so its address is an exact "unchanged" test for its
// holder. The nodes come from the pool of long-lived objects
// (`core/lasting_pool.hpp`): a long list's records stay for the round, and
// held apart from the general heap they leave no gaps for every job's
// short-lived values to scatter into.

#include <algorithm>
#include <atomic>
#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/lasting_pool.hpp"

namespace zelto::engine {

template <class T, std::size_t ChunkMax = 512>
class IndirectDeque {
  static_assert(ChunkMax >= 2, "a chunk splits in two halves");
  using Node = std::shared_ptr<T>;
  using Chunk = std::vector<Node>;
  using ChunkPtr = std::shared_ptr<Chunk>;

  template <class... Args>
  static Node make_node(Args&&... args) {
    return std::allocate_shared<T>(LastingAllocator<T>{}, std::forward<Args>(args)...);
  }

  // `ptr`'s target for writing: a copy of its own first when another holder
  // shares it.
  template <class P>
  static auto& own_ptr(std::shared_ptr<P>& ptr) {
    if (ptr.use_count() > 1) {
      if constexpr (std::is_same_v<P, T>) {
        ptr = make_node(std::as_const(*ptr));
      } else {
        ptr = std::make_shared<P>(std::as_const(*ptr));
      }
    } else {
      // Another thread's last reads happen before it dropped its share,
      // and so before the writes that follow.
      std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *ptr;
  }

  template <bool Const>
  class basic_iterator {
    using List = std::conditional_t<Const, const IndirectDeque, IndirectDeque>;

   public:
    using iterator_category = std::random_access_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<Const, const T&, T&>;
    using pointer = std::conditional_t<Const, const T*, T*>;

    basic_iterator() = default;
    basic_iterator(List* list, std::size_t index) : list_(list), index_(index) {}
    // A mutable iterator converts to a constant one.
    template <bool C = Const, class = std::enable_if_t<C>>
    basic_iterator(const basic_iterator<false>& other)
        : list_(other.list()), index_(other.index()) {}

    reference operator*() const { return access(index_); }
    pointer operator->() const { return &access(index_); }
    reference operator[](difference_type n) const { return access(static_cast<std::size_t>(offset(n))); }
    basic_iterator& operator++() { ++index_; return *this; }
    basic_iterator operator++(int) { auto old = *this; ++index_; return old; }
    basic_iterator& operator--() { --index_; return *this; }
    basic_iterator operator--(int) { auto old = *this; --index_; return old; }
    basic_iterator& operator+=(difference_type n) { index_ = static_cast<std::size_t>(offset(n)); return *this; }
    basic_iterator& operator-=(difference_type n) { index_ = static_cast<std::size_t>(offset(-n)); return *this; }
    friend basic_iterator operator+(basic_iterator it, difference_type n) { return it += n; }
    friend basic_iterator operator+(difference_type n, basic_iterator it) { return it += n; }
    friend basic_iterator operator-(basic_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const basic_iterator& a, const basic_iterator& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const basic_iterator& a, const basic_iterator& b) { return a.index_ == b.index_; }
    friend auto operator<=>(const basic_iterator& a, const basic_iterator& b) { return a.index_ <=> b.index_; }

    List* list() const { return list_; }
    std::size_t index() const { return index_; }

   private:
    difference_type offset(difference_type n) const { return static_cast<difference_type>(index_) + n; }
    // Walking in order finds the next element in the chunk last used.
    reference access(std::size_t i) const {
      if (i < begin_ || i >= end_) {
        chunk_ = list_->chunk_of(i);
        begin_ = list_->starts_[chunk_];
        end_ = list_->starts_[chunk_ + 1];
      }
      if constexpr (Const) {
        return *(*list_->chunks_[chunk_])[i - begin_];
      } else {
        return list_->own_at(chunk_, i - begin_);
      }
    }
    List* list_ = nullptr;
    std::size_t index_ = 0;
    mutable std::size_t chunk_ = 0, begin_ = 0, end_ = 0;
  };

 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using iterator = basic_iterator<false>;
  using const_iterator = basic_iterator<true>;

  IndirectDeque() = default;
  explicit IndirectDeque(size_type n) { resize(n); }
  template <std::input_iterator It>
  IndirectDeque(It first, It last) {
    assign(first, last);
  }
  IndirectDeque(std::initializer_list<T> items) : IndirectDeque(items.begin(), items.end()) {}
  /// Shares the chunks (and so the elements) of `other`.
  IndirectDeque(const IndirectDeque& other) = default;
  IndirectDeque(IndirectDeque&& other) noexcept : chunks_(std::move(other.chunks_)), starts_(std::move(other.starts_)) {
    other.chunks_.clear();
    other.starts_.clear();
  }
  IndirectDeque& operator=(const IndirectDeque& other) = default;
  IndirectDeque& operator=(IndirectDeque&& other) noexcept {
    if (this != &other) {
      chunks_ = std::move(other.chunks_);
      starts_ = std::move(other.starts_);
      other.chunks_.clear();
      other.starts_.clear();
    }
    return *this;
  }

  template <std::input_iterator It>
  void assign(It first, It last) {
    IndirectDeque fresh;
    for (; first != last; ++first) fresh.append_node(make_node(*first));
    fresh.restart(0);
    swap(fresh);
  }

  size_type size() const noexcept { return starts_.empty() ? 0 : starts_.back(); }
  bool empty() const noexcept { return size() == 0; }

  iterator begin() noexcept { return iterator(this, 0); }
  iterator end() noexcept { return iterator(this, size()); }
  const_iterator begin() const noexcept { return const_iterator(this, 0); }
  const_iterator end() const noexcept { return const_iterator(this, size()); }
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }

  T& operator[](size_type i) {
    const size_type c = chunk_of(i);
    return own_at(c, i - starts_[c]);
  }
  const T& operator[](size_type i) const { return *node_at(i); }
  T& front() { return (*this)[0]; }
  const T& front() const { return (*this)[0]; }
  T& back() { return (*this)[size() - 1]; }
  const T& back() const { return (*this)[size() - 1]; }

  /// The node of element `i`, shared: it stays as it is while held.
  std::shared_ptr<const T> node(size_type i) const { return node_at(i); }
  /// Puts `node` (shared, not copied) at `at`.
  iterator insert_node(const_iterator at, std::shared_ptr<const T> node) {
    insert_at(at.index(), unshared_cast(std::move(node)));
    return iterator(this, at.index());
  }
  void push_front_node(std::shared_ptr<const T> node) { insert_at(0, unshared_cast(std::move(node))); }
  void push_back_node(std::shared_ptr<const T> node) { insert_at(size(), unshared_cast(std::move(node))); }
  /// Makes element `i` hold `value`: in place when the list alone holds it.
  void replace(size_type i, T value) {
    Node& node = writable_node(i);
    if (node.use_count() > 1) {
      node = make_node(std::move(value));
    } else {
      own_ptr(node) = std::move(value);
    }
  }
  /// Makes element `i` the shared `node`.
  void replace_node(size_type i, std::shared_ptr<const T> node) { writable_node(i) = unshared_cast(std::move(node)); }

  void push_back(T value) { insert_at(size(), make_node(std::move(value))); }
  void push_front(T value) { insert_at(0, make_node(std::move(value))); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    Node node = make_node(std::forward<Args>(args)...);
    T& element = *node;
    insert_at(size(), std::move(node));
    return element;
  }
  template <class... Args>
  T& emplace_front(Args&&... args) {
    Node node = make_node(std::forward<Args>(args)...);
    T& element = *node;
    insert_at(0, std::move(node));
    return element;
  }
  void pop_back() { erase_range(size() - 1, size()); }
  void pop_front() { erase_range(0, 1); }

  iterator insert(const_iterator at, T value) {
    insert_at(at.index(), make_node(std::move(value)));
    return iterator(this, at.index());
  }
  template <std::input_iterator It>
  iterator insert(const_iterator at, It first, It last) {
    size_type i = at.index();
    for (; first != last; ++first) insert_at(i++, make_node(*first));
    return iterator(this, at.index());
  }
  iterator erase(const_iterator at) {
    erase_range(at.index(), at.index() + 1);
    return iterator(this, at.index());
  }
  iterator erase(const_iterator first, const_iterator last) {
    erase_range(first.index(), last.index());
    return iterator(this, first.index());
  }
  void clear() noexcept {
    chunks_.clear();
    starts_.clear();
  }
  void resize(size_type n) {
    if (n < size()) {
      erase_range(n, size());
      return;
    }
    while (size() < n) insert_at(size(), make_node());
  }
  void swap(IndirectDeque& other) noexcept {
    chunks_.swap(other.chunks_);
    starts_.swap(other.starts_);
  }
  friend void swap(IndirectDeque& a, IndirectDeque& b) noexcept { a.swap(b); }

  /// Erases every element `pred` holds for; answers how many. Chunks with
  /// nothing to erase stay shared.
  template <class Pred>
  friend size_type erase_if(IndirectDeque& list, Pred pred) {
    size_type erased = 0;
    for (size_type c = 0; c < list.chunks_.size(); ++c) {
      const Chunk& view = *list.chunks_[c];
      if (std::none_of(view.begin(), view.end(), [&](const Node& node) { return pred(std::as_const(*node)); }))
        continue;
      erased += std::erase_if(own_ptr(list.chunks_[c]), [&](const Node& node) { return pred(std::as_const(*node)); });
    }
    if (erased > 0) list.drop_empty_chunks();
    return erased;
  }

  friend bool operator==(const IndirectDeque& a, const IndirectDeque& b) {
    if (a.size() != b.size()) return false;
    auto x = a.begin();
    auto y = b.begin();
    for (; x != a.end(); ++x, ++y) {
      if (&*x != &*y && !(*x == *y)) return false;
    }
    return true;
  }

  /// The chunks the elements are held in, in order: their number, and the
  /// size and a share of chunk `c`. A held chunk is never written again, so
  /// two lists (or one list at two times) that hold the very same chunk
  /// hold the very same elements in it.
  size_type chunk_count() const noexcept { return chunks_.size(); }
  size_type chunk_size(size_type c) const noexcept { return chunks_[c]->size(); }
  std::shared_ptr<const void> chunk_share(size_type c) const { return chunks_[c]; }

 private:
  // Shared nodes are never written through: every mutable access copies an
  // element that anyone else holds.
  static Node unshared_cast(std::shared_ptr<const T> node) { return std::const_pointer_cast<T>(std::move(node)); }

  // The chunk holding element `i` (< size()).
  size_type chunk_of(size_type i) const {
    const auto after = std::upper_bound(starts_.begin() + 1, starts_.end(), i);
    return static_cast<size_type>(after - starts_.begin()) - 1;
  }
  const Node& node_at(size_type i) const {
    const size_type c = chunk_of(i);
    return (*chunks_[c])[i - starts_[c]];
  }
  // The node of element `i` in a chunk of this list's own.
  Node& writable_node(size_type i) {
    const size_type c = chunk_of(i);
    return own_ptr(chunks_[c])[i - starts_[c]];
  }
  T& own_at(size_type c, size_type k) { return own_ptr(own_ptr(chunks_[c])[k]); }

  // Recomputes where each chunk starts, from chunk `c` on.
  void restart(size_type c) {
    starts_.resize(chunks_.size() + 1);
    if (c == 0) starts_[0] = 0;
    for (size_type k = std::max<size_type>(c, 1); k <= chunks_.size(); ++k) {
      starts_[k] = starts_[k - 1] + chunks_[k - 1]->size();
    }
    if (chunks_.empty()) starts_.clear();
  }
  // Adds a node after the last; the caller restarts.
  void append_node(Node node) {
    if (chunks_.empty() || chunks_.back()->size() >= ChunkMax / 2) chunks_.push_back(std::make_shared<Chunk>());
    own_ptr(chunks_.back()).push_back(std::move(node));
  }
  void insert_at(size_type i, Node node) {
    if (chunks_.empty()) {
      chunks_.push_back(std::make_shared<Chunk>());
      starts_.assign({0, 0});
    }
    // At the end of a chunk rather than the start of the next: pushing
    // front-first fills the first chunk before a new one is needed.
    const size_type c = i == size() ? chunks_.size() - 1 : chunk_of(i);
    Chunk& chunk = own_ptr(chunks_[c]);
    chunk.insert(chunk.begin() + static_cast<difference_type>(i - starts_[c]), std::move(node));
    // The later chunks' starts move by one; they are shifted in place, not
    // summed again from every later chunk's size (a long round's list has
    // a thousand chunks, and new gifts go in at its front).
    size_type shifted_from = c + 1;
    if (chunk.size() > ChunkMax) {
      const auto half = chunk.begin() + static_cast<difference_type>(chunk.size() / 2);
      auto second = std::make_shared<Chunk>(std::make_move_iterator(half), std::make_move_iterator(chunk.end()));
      chunk.erase(half, chunk.end());
      chunks_.insert(chunks_.begin() + static_cast<difference_type>(c) + 1, std::move(second));
      starts_.insert(starts_.begin() + static_cast<difference_type>(c) + 1, starts_[c] + chunk.size());
      shifted_from = c + 2;
    }
    for (size_type k = shifted_from; k < starts_.size(); ++k) ++starts_[k];
  }
  void erase_range(size_type first, size_type last) {
    if (first >= last) return;
    const size_type from = chunk_of(first);
    size_type c = from;
    size_type left = last - first;
    size_type at = first - starts_[c];
    while (left > 0) {
      const size_type here = std::min(left, chunks_[c]->size() - at);
      if (at == 0 && here == chunks_[c]->size()) {
        chunks_[c] = std::make_shared<Chunk>();  // dropped whole: nothing to copy
      } else {
        Chunk& chunk = own_ptr(chunks_[c]);
        chunk.erase(chunk.begin() + static_cast<difference_type>(at),
                    chunk.begin() + static_cast<difference_type>(at + here));
      }
      left -= here;
      at = 0;
      ++c;
    }
    // Only chunks [from, c) changed: their starts are summed again, the
    // later ones shift down by what went, and those of them left empty go.
    for (size_type k = from + 1; k < c; ++k) starts_[k] = starts_[k - 1] + chunks_[k - 1]->size();
    for (size_type k = c; k < starts_.size(); ++k) starts_[k] -= last - first;
    for (size_type k = c; k-- > from;) {
      if (!chunks_[k]->empty()) continue;
      chunks_.erase(chunks_.begin() + static_cast<difference_type>(k));
      starts_.erase(starts_.begin() + static_cast<difference_type>(k));
    }
    if (chunks_.empty()) starts_.clear();
  }
  void drop_empty_chunks(size_type from = 0) {
    std::erase_if(chunks_, [](const ChunkPtr& chunk) { return chunk->empty(); });
    restart(std::min(from, chunks_.size()));
  }

  std::vector<ChunkPtr> chunks_;  // never empty
  // starts_[c]: the index of chunk c's first element; one more entry than
  // chunks, the last the size. Empty with the chunks.
  std::vector<size_type> starts_;
};

}  // namespace zelto::engine
