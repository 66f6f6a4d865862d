#pragma once
// Compact texts for the gift records a long round holds by the hundred
// thousand. A text is one pointer to an immutable, reference-counted run of
// characters:
//
// - `SharedText`: the texts a viewer's (or a gift's, or an anchor's) records
//   repeat — ids, names, avatar addresses. A new one is looked up in a
//   process-wide table and shares the characters of an equal text still held
//   anywhere, so a viewer's thousand gifts hold their name once.
// - `OwnText`: the texts of one gift (message ids, keys). Each starts in a
//   block of its own; `pack_gift_texts` moves a record's own texts into one
//   block, so a gift's remaining texts cost one allocation, not six.
//
// Both read as `std::string_view` (and convert to `std::string` where a
// caller needs one); `Optional…` forms stand for `std::optional<std::string>`
// with an absent text held as a null pointer, so an optional text costs the
// same eight bytes. Texts are never written in place: assigning makes or
// finds another run, so a record copied to another list or thread shares its
// texts safely.

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace zelto::engine {

namespace text_rep {

/// One run of characters: its size, then the characters and a NUL. It lives
/// in a block (`Block`) `back` bytes before it, which holds the count of
/// references to every run it holds.
struct Rep {
  std::uint32_t size;
  std::uint32_t back;
  const char* data() const noexcept { return reinterpret_cast<const char*>(this + 1); }
  std::string_view view() const noexcept { return {data(), size}; }
};

struct Block {
  std::atomic<std::uint32_t> refs;
  std::uint16_t interned;  // 1 when the process-wide table lists its one run
  std::uint16_t pooled;    // its size when it came from the pool of long-lived objects, else 0
};

inline Block* block_of(const Rep* rep) noexcept {
  return reinterpret_cast<Block*>(const_cast<char*>(reinterpret_cast<const char*>(rep)) - rep->back);
}

/// The run every present empty text shares (never freed, never counted).
const Rep* empty_rep() noexcept;
/// A new run of its own for `text` (one reference).
const Rep* make_own(std::string_view text);
/// The run of `text` in the process-wide table, shared (one more reference).
const Rep* make_shared(std::string_view text);

inline void add_ref(const Rep* rep) noexcept {
  if (rep && rep != empty_rep()) block_of(rep)->refs.fetch_add(1, std::memory_order_relaxed);
}
/// Drops a reference; frees the block (and unlists a table run) at zero.
void release_slow(Block* block) noexcept;
inline void release(const Rep* rep) noexcept {
  if (!rep || rep == empty_rep()) return;
  Block* block = block_of(rep);
  if (block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) release_slow(block);
}

/// Texts in the process-wide table now, for tests and measurements.
std::size_t shared_count();

}  // namespace text_rep

/// How a text made from characters is stored.
enum class TextKind { shared, own };

template <TextKind Kind>
class OptionalText;

/// A text of a gift record; empty by default.
template <TextKind Kind>
class Text {
 public:
  Text() noexcept = default;
  Text(std::string_view text) : rep_(make(text)) {}
  Text(const std::string& text) : Text(std::string_view(text)) {}
  Text(const char* text) : Text(std::string_view(text)) {}
  template <TextKind K>
  Text(const Text<K>& other) noexcept : rep_(other.rep()) {
    text_rep::add_ref(rep_);
  }
  Text(const Text& other) noexcept : rep_(other.rep_) { text_rep::add_ref(rep_); }
  Text(Text&& other) noexcept : rep_(std::exchange(other.rep_, nullptr)) {}
  Text& operator=(const Text& other) noexcept {
    Text copy(other);
    swap(copy);
    return *this;
  }
  Text& operator=(Text&& other) noexcept {
    Text moved(std::move(other));
    swap(moved);
    return *this;
  }
  Text& operator=(std::string_view text) { return *this = Text(text); }
  Text& operator=(const std::string& text) { return *this = Text(text); }
  Text& operator=(const char* text) { return *this = Text(text); }
  ~Text() { text_rep::release(rep_); }

  std::string_view view() const noexcept { return rep_ ? rep_->view() : std::string_view(); }
  operator std::string_view() const noexcept { return view(); }
  operator std::string() const { return std::string(view()); }
  std::string str() const { return std::string(view()); }
  const char* c_str() const noexcept { return rep_ ? rep_->data() : ""; }
  const char* data() const noexcept { return c_str(); }
  std::size_t size() const noexcept { return rep_ ? rep_->size : 0; }
  std::size_t length() const noexcept { return size(); }
  bool empty() const noexcept { return size() == 0; }
  auto begin() const noexcept { return view().begin(); }
  auto end() const noexcept { return view().end(); }
  char operator[](std::size_t i) const noexcept { return view()[i]; }
  std::size_t find(std::string_view what, std::size_t from = 0) const noexcept { return view().find(what, from); }
  std::size_t find(char what, std::size_t from = 0) const noexcept { return view().find(what, from); }
  bool starts_with(std::string_view prefix) const noexcept { return view().starts_with(prefix); }
  bool ends_with(std::string_view suffix) const noexcept { return view().ends_with(suffix); }
  std::string substr(std::size_t from, std::size_t count = std::string_view::npos) const {
    return std::string(view().substr(from, count));
  }
  void clear() noexcept { *this = Text(); }
  Text& operator+=(std::string_view more) { return *this = Text(str().append(more)); }

  void swap(Text& other) noexcept { std::swap(rep_, other.rep_); }
  friend void swap(Text& a, Text& b) noexcept { a.swap(b); }

  /// The run held (null for an empty text never given one).
  const text_rep::Rep* rep() const noexcept { return rep_; }
  /// The slot of the run, for `pack_own_texts`, which re-points it at an
  /// equal run (the reference it held moving with it).
  const text_rep::Rep*& rep_slot() noexcept { return rep_; }

  friend bool operator==(const Text& a, const Text& b) noexcept {
    return a.rep_ == b.rep_ || a.view() == b.view();
  }
  template <TextKind K>
    requires(K != Kind)
  friend bool operator==(const Text& a, const Text<K>& b) noexcept {
    return a.view() == b.view();
  }
  friend bool operator==(const Text& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const Text& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const Text& a, const char* b) noexcept { return a.view() == b; }
  friend auto operator<=>(const Text& a, const Text& b) noexcept { return a.view() <=> b.view(); }
  friend auto operator<=>(const Text& a, std::string_view b) noexcept { return a.view() <=> b; }
  friend auto operator<=>(const Text& a, const std::string& b) noexcept { return a.view() <=> std::string_view(b); }

  friend std::string operator+(const Text& a, std::string_view b) { return a.str().append(b); }
  friend std::string operator+(const Text& a, const std::string& b) { return a.str().append(b); }
  friend std::string operator+(const Text& a, const char* b) { return a.str().append(b); }
  friend std::string operator+(const Text& a, char b) { return a.str() + b; }
  friend std::string operator+(const std::string& a, const Text& b) { return std::string(a).append(b.view()); }
  friend std::string operator+(std::string&& a, const Text& b) { return std::move(a.append(b.view())); }
  friend std::string operator+(const char* a, const Text& b) { return std::string(a).append(b.view()); }
  template <TextKind K>
  friend std::string operator+(const Text& a, const Text<K>& b) {
    return a.str().append(b.view());
  }
  friend std::ostream& operator<<(std::ostream& out, const Text& text) { return out << text.view(); }

 private:
  template <TextKind>
  friend class OptionalText;
  static const text_rep::Rep* make(std::string_view text) {
    if (text.empty()) return nullptr;
    return Kind == TextKind::shared ? text_rep::make_shared(text) : text_rep::make_own(text);
  }
  const text_rep::Rep* rep_ = nullptr;
};

using SharedText = Text<TextKind::shared>;
using OwnText = Text<TextKind::own>;

/// An optional text: absent (a null pointer) or a `Text`.
template <TextKind Kind>
class OptionalText {
 public:
  using value_type = Text<Kind>;
  /// Read and written by the record tables as an optional value.
  using optional_value_type = Text<Kind>;

  OptionalText() noexcept = default;
  OptionalText(std::nullopt_t) noexcept {}
  OptionalText(std::string_view text) { emplace(text); }
  OptionalText(const std::string& text) { emplace(text); }
  OptionalText(const char* text) { emplace(text); }
  template <TextKind K>
  OptionalText(const Text<K>& text) {
    emplace(text);
  }
  template <TextKind K>
  OptionalText(const OptionalText<K>& other) {
    if (other) emplace(*other);
  }
  OptionalText(const std::optional<std::string>& text) {
    if (text) emplace(*text);
  }
  OptionalText(const std::optional<std::string_view>& text) {
    if (text) emplace(*text);
  }
  OptionalText(const OptionalText&) = default;
  OptionalText(OptionalText&&) noexcept = default;
  OptionalText& operator=(const OptionalText&) = default;
  OptionalText& operator=(OptionalText&&) noexcept = default;
  OptionalText& operator=(std::nullopt_t) noexcept {
    reset();
    return *this;
  }
  template <class T>
  OptionalText& operator=(T&& value) {
    return *this = OptionalText(std::forward<T>(value));
  }

  bool has_value() const noexcept { return value_.rep_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }
  const Text<Kind>& operator*() const noexcept { return value_; }
  const Text<Kind>* operator->() const noexcept { return &value_; }
  const Text<Kind>& value() const {
    if (!has_value()) throw std::bad_optional_access();
    return value_;
  }
  std::string value_or(std::string_view fallback) const { return std::string(has_value() ? value_.view() : fallback); }
  void reset() noexcept { value_ = Text<Kind>(); }
  Text<Kind>& emplace() {
    value_ = Text<Kind>();
    value_.rep_ = text_rep::empty_rep();
    return value_;
  }
  template <class T>
  Text<Kind>& emplace(T&& text) {
    Text<Kind> made(std::forward<T>(text));
    if (!made.rep_) made.rep_ = text_rep::empty_rep();
    value_ = std::move(made);
    return value_;
  }
  operator std::optional<std::string>() const {
    if (!has_value()) return std::nullopt;
    return value_.str();
  }
  std::optional<std::string_view> view() const noexcept {
    if (!has_value()) return std::nullopt;
    return value_.view();
  }

  friend bool operator==(const OptionalText& a, const OptionalText& b) noexcept {
    return a.has_value() == b.has_value() && (!a.has_value() || a.value_ == b.value_);
  }
  template <TextKind K>
  friend bool operator==(const OptionalText& a, const OptionalText<K>& b) noexcept {
    return a.view() == b.view();
  }
  friend bool operator==(const OptionalText& a, std::nullopt_t) noexcept { return !a.has_value(); }
  friend bool operator==(const OptionalText& a, std::string_view b) noexcept { return a.has_value() && a.value_ == b; }
  friend bool operator==(const OptionalText& a, const std::string& b) noexcept { return a.has_value() && a.value_ == b; }
  friend bool operator==(const OptionalText& a, const char* b) noexcept { return a.has_value() && a.value_ == b; }
  template <TextKind K>
  friend bool operator==(const OptionalText& a, const Text<K>& b) noexcept {
    return a.has_value() && a.value_.view() == b.view();
  }
  friend bool operator==(const OptionalText& a, const std::optional<std::string>& b) noexcept {
    return a.has_value() == b.has_value() && (!b || a.value_ == *b);
  }
  friend bool operator==(const OptionalText& a, const std::optional<std::string_view>& b) noexcept {
    return a.view() == b;
  }
  friend std::ostream& operator<<(std::ostream& out, const OptionalText& text) {
    return text ? out << *text : out << "(absent)";
  }

  /// The slot of the run (null when absent), for `pack_own_texts`.
  const text_rep::Rep*& rep_slot() noexcept { return value_.rep_slot(); }

 private:
  Text<Kind> value_;
};

using OptionalSharedText = OptionalText<TextKind::shared>;
using OptionalOwnText = OptionalText<TextKind::own>;

/// Moves the texts in the given slots into one block of their own (equal
/// texts sharing one run); absent and empty ones stay as they are. For the
/// own texts of one record, which are copied and dropped together.
void pack_own_texts(std::initializer_list<const text_rep::Rep**> slots);

}  // namespace zelto::engine

template <zelto::engine::TextKind Kind>
struct std::hash<zelto::engine::Text<Kind>> {
  std::size_t operator()(const zelto::engine::Text<Kind>& text) const noexcept {
    return std::hash<std::string_view>()(text.view());
  }
};
