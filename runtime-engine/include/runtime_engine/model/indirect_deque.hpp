#pragma once
// `IndirectDeque<T>`: a double-ended sequence with the interface of
// std::deque for what the snapshot lists use, whose elements live in nodes
// of their own. Inserting or erasing in the middle moves only the node
// pointers, never the elements: a list of large records that has an entry
// taken out and put back at the front on every change stays cheap however
// long it is.
//
// Nodes are shared copy-on-write: copying a list, or handing one of its
// nodes to another list or a reader, shares the elements, and the first
// mutable access to a shared element gives the list an element of its own.
// Whoever holds a node thus sees it unchanged for as long as they hold it,
// so a node's address is an exact "unchanged" test for its holder.

#include <algorithm>
#include <atomic>
#include <compare>
#include <cstddef>
#include <deque>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>

namespace zelto::engine {

template <class T>
class IndirectDeque {
  using Node = std::shared_ptr<T>;
  using Nodes = std::deque<Node>;

  // The element of `node` for writing: a copy of its own first when another
  // holder shares it.
  static T& own(Node& node) {
    if (node.use_count() > 1) {
      node = std::make_shared<T>(std::as_const(*node));
    } else {
      // Another thread's last reads of the element happen before it dropped
      // its share, and so before the writes that follow.
      std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *node;
  }
  static const T& read(const Node& node) { return *node; }

  template <bool Const>
  class basic_iterator {
    using Base = std::conditional_t<Const, typename Nodes::const_iterator, typename Nodes::iterator>;

   public:
    using iterator_category = std::random_access_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<Const, const T&, T&>;
    using pointer = std::conditional_t<Const, const T*, T*>;

    basic_iterator() = default;
    explicit basic_iterator(Base base) : base_(base) {}
    // A mutable iterator converts to a constant one.
    template <bool C = Const, class = std::enable_if_t<C>>
    basic_iterator(const basic_iterator<false>& other) : base_(other.base()) {}

    reference operator*() const { return access(*base_); }
    pointer operator->() const { return &access(*base_); }
    reference operator[](difference_type n) const { return access(base_[n]); }
    basic_iterator& operator++() { ++base_; return *this; }
    basic_iterator operator++(int) { auto old = *this; ++base_; return old; }
    basic_iterator& operator--() { --base_; return *this; }
    basic_iterator operator--(int) { auto old = *this; --base_; return old; }
    basic_iterator& operator+=(difference_type n) { base_ += n; return *this; }
    basic_iterator& operator-=(difference_type n) { base_ -= n; return *this; }
    friend basic_iterator operator+(basic_iterator it, difference_type n) { return it += n; }
    friend basic_iterator operator+(difference_type n, basic_iterator it) { return it += n; }
    friend basic_iterator operator-(basic_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const basic_iterator& a, const basic_iterator& b) { return a.base_ - b.base_; }
    friend bool operator==(const basic_iterator& a, const basic_iterator& b) { return a.base_ == b.base_; }
    friend auto operator<=>(const basic_iterator& a, const basic_iterator& b) { return a.base_ <=> b.base_; }

    const Base& base() const { return base_; }

   private:
    static reference access(std::conditional_t<Const, const Node&, Node&> node) {
      if constexpr (Const) {
        return read(node);
      } else {
        return own(node);
      }
    }
    Base base_{};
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
  /// Shares the elements of `other`.
  IndirectDeque(const IndirectDeque& other) = default;
  IndirectDeque(IndirectDeque&&) noexcept = default;
  IndirectDeque& operator=(const IndirectDeque& other) = default;
  IndirectDeque& operator=(IndirectDeque&&) noexcept = default;

  template <std::input_iterator It>
  void assign(It first, It last) {
    Nodes nodes;
    for (; first != last; ++first) nodes.push_back(std::make_shared<T>(*first));
    nodes_.swap(nodes);
  }

  size_type size() const noexcept { return nodes_.size(); }
  bool empty() const noexcept { return nodes_.empty(); }

  iterator begin() noexcept { return iterator(nodes_.begin()); }
  iterator end() noexcept { return iterator(nodes_.end()); }
  const_iterator begin() const noexcept { return const_iterator(nodes_.begin()); }
  const_iterator end() const noexcept { return const_iterator(nodes_.end()); }
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }

  T& operator[](size_type i) { return own(nodes_[i]); }
  const T& operator[](size_type i) const { return read(nodes_[i]); }
  T& front() { return own(nodes_.front()); }
  const T& front() const { return read(nodes_.front()); }
  T& back() { return own(nodes_.back()); }
  const T& back() const { return read(nodes_.back()); }

  /// The node of element `i`, shared: it stays as it is while held.
  std::shared_ptr<const T> node(size_type i) const { return nodes_[i]; }
  /// Puts `node` (shared, not copied) at `at`.
  iterator insert_node(const_iterator at, std::shared_ptr<const T> node) {
    return iterator(nodes_.insert(at.base(), unshared_cast(std::move(node))));
  }
  void push_front_node(std::shared_ptr<const T> node) { nodes_.push_front(unshared_cast(std::move(node))); }
  void push_back_node(std::shared_ptr<const T> node) { nodes_.push_back(unshared_cast(std::move(node))); }
  /// Makes element `i` hold `value`: in place when the list alone holds it.
  void replace(size_type i, T value) {
    Node& node = nodes_[i];
    if (node.use_count() > 1) {
      node = std::make_shared<T>(std::move(value));
    } else {
      own(node) = std::move(value);
    }
  }
  /// Makes element `i` the shared `node`.
  void replace_node(size_type i, std::shared_ptr<const T> node) { nodes_[i] = unshared_cast(std::move(node)); }

  void push_back(T value) { nodes_.push_back(std::make_shared<T>(std::move(value))); }
  void push_front(T value) { nodes_.push_front(std::make_shared<T>(std::move(value))); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    return *nodes_.emplace_back(std::make_shared<T>(std::forward<Args>(args)...));
  }
  template <class... Args>
  T& emplace_front(Args&&... args) {
    return *nodes_.emplace_front(std::make_shared<T>(std::forward<Args>(args)...));
  }
  void pop_back() { nodes_.pop_back(); }
  void pop_front() { nodes_.pop_front(); }

  iterator insert(const_iterator at, T value) {
    return iterator(nodes_.insert(at.base(), std::make_shared<T>(std::move(value))));
  }
  template <std::input_iterator It>
  iterator insert(const_iterator at, It first, It last) {
    Nodes fresh;
    for (; first != last; ++first) fresh.push_back(std::make_shared<T>(*first));
    const auto offset = at - cbegin();
    nodes_.insert(at.base(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
    return begin() + offset;
  }
  iterator erase(const_iterator at) { return iterator(nodes_.erase(at.base())); }
  iterator erase(const_iterator first, const_iterator last) { return iterator(nodes_.erase(first.base(), last.base())); }
  void clear() noexcept { nodes_.clear(); }
  void resize(size_type n) {
    if (n < nodes_.size()) {
      nodes_.resize(n);
      return;
    }
    while (nodes_.size() < n) nodes_.push_back(std::make_shared<T>());
  }
  void swap(IndirectDeque& other) noexcept { nodes_.swap(other.nodes_); }
  friend void swap(IndirectDeque& a, IndirectDeque& b) noexcept { a.swap(b); }

  /// Erases every element `pred` holds for; answers how many.
  template <class Pred>
  friend size_type erase_if(IndirectDeque& list, Pred pred) {
    return std::erase_if(list.nodes_, [&](const Node& node) { return pred(read(node)); });
  }

  friend bool operator==(const IndirectDeque& a, const IndirectDeque& b) {
    if (a.size() != b.size()) return false;
    for (size_type i = 0; i < a.size(); ++i) {
      if (a.nodes_[i] != b.nodes_[i] && !(a[i] == b[i])) return false;
    }
    return true;
  }

 private:
  // Shared nodes are never written through: every mutable access copies an
  // element that anyone else holds.
  static Node unshared_cast(std::shared_ptr<const T> node) { return std::const_pointer_cast<T>(std::move(node)); }

  Nodes nodes_;
};

}  // namespace zelto::engine
