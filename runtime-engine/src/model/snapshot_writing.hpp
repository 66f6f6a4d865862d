#pragma once
// Small helpers shared by the snapshot writers (private to the library).

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_pieces.hpp"
#include "runtime_engine/model/gift_detail.hpp"
#include "runtime_engine/model/indirect_deque.hpp"
#include "runtime_engine/model/snapshot.hpp"
#include "record_tables.hpp"

namespace zelto::engine::detail {

/// Writes the key only when the value is present.
template <class T>
void put_optional(nlohmann::json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

/// Always writes the key; null when the value is absent.
template <class T>
void put_or_null(nlohmann::json& object, const char* key, const std::optional<T>& value) {
  if (value) {
    object[key] = *value;
  } else {
    object[key] = nullptr;
  }
}

/// Writes the flag only in its false state (absent means true).
inline void put_when_false(nlohmann::json& object, const char* key, bool value) {
  if (!value) object[key] = false;
}

/// A JSON array with one element per item, in order.
template <class T, class Write>
nlohmann::json list_of(const std::vector<T>& items, Write&& write) {
  nlohmann::json list = nlohmann::json::array();
  auto& elements = list.get_ref<nlohmann::json::array_t&>();
  elements.reserve(items.size());
  for (const auto& item : items) elements.push_back(write(item));
  return list;
}

// --- Long lists written as cached text -----------------------------------
//
// While a `SnapshotTextCache` writes a snapshot, the long lists go through
// `cached_list`: each element's text is kept beside what identifies the
// element, the list is matched against what was kept from both ends, and
// only the elements in between are written again. The list's place in the
// value becomes a placeholder (a binary value, which no written snapshot
// otherwise holds) that the cache's serialiser replaces by the kept text.
// Outside such a write the lists are built as plain values.

/// Lists shorter than this are written as plain values even in a text write.
inline constexpr std::size_t kMinCachedList = 16;

/// What a cached list keeps of each element to know it again at the next
/// write: a copy compared with ==.
template <class List>
struct ListKeeping {
  using Kept = typename List::value_type;
  static constexpr bool comparable = std::equality_comparable<Kept>;
  // Whether a kept element is known by an address (identity()).
  static constexpr bool identified = false;
  static Kept keep(const List& list, std::size_t i) { return list[i]; }
  static bool same(const Kept& kept, const List& list, std::size_t i) { return kept == list[i]; }
};

/// A node list keeps a share of each element's node instead of a copy: a
/// node someone holds is never written again (the list copies it first), so
/// the same node is exactly the same element, whatever its size.
template <class T, std::size_t N>
struct ListKeeping<IndirectDeque<T, N>> {
  using Kept = std::shared_ptr<const T>;
  static constexpr bool comparable = true;
  static constexpr bool identified = true;
  static const void* identity(const Kept& kept) { return kept.get(); }
  static const void* identity(const IndirectDeque<T, N>& list, std::size_t i) { return &list[i]; }
  static Kept keep(const IndirectDeque<T, N>& list, std::size_t i) { return list.node(i); }
  static bool same(const Kept& kept, const IndirectDeque<T, N>& list, std::size_t i) {
    return kept.get() == &list[i];
  }
};

/// Whether a kept element's text can be turned into a changed element's
/// text without writing that element: by default never.
template <class Kept>
struct ListRespelling {
  static constexpr bool enabled = false;
  static bool applies(const Kept&, const Kept&) { return false; }
  static std::optional<std::string> respell(std::string_view, const Kept&) { return std::nullopt; }
};

/// A contribution that changed only its rank (every sender a gift's sender
/// passes moves one place down, so a state changes most ranks of a long
/// list): the kept text with the new rank put in place of the old.
template <>
struct ListRespelling<RuntimeUserContribution> {
  static constexpr bool enabled = true;
  static bool applies(const RuntimeUserContribution& kept, const RuntimeUserContribution& now) {
    return kept.score == now.score && kept.giftCount == now.giftCount && kept.userId == now.userId &&
           kept.userName == now.userName && kept.senderTiktokId == now.senderTiktokId &&
           kept.userAvatar == now.userAvatar;
  }
  static std::optional<std::string> respell(std::string_view text, const RuntimeUserContribution& now);
};

/// A list held in shared chunks that are never written while held (a node
/// list): two writes that find the same chunk at the same place find the
/// same elements there.
template <class List>
concept ChunkedList = requires(const List& list, std::size_t c) {
  { list.chunk_count() } -> std::convertible_to<std::size_t>;
  { list.chunk_size(c) } -> std::convertible_to<std::size_t>;
  { list.chunk_share(c) } -> std::convertible_to<std::shared_ptr<const void>>;
};

/// Entries in a block of a long list's written text, at most.
inline constexpr std::size_t kListBlockEntries = 256;
/// A run of rewritten entries shorter than this joins a neighbouring block
/// that is not full, so that edits do not leave the list in crumbs.
inline constexpr std::size_t kListBlockCrumb = 32;
/// A block of entries kept through this many writes is held packed
/// (JsonBlock::packed): the entries near a running list's front are
/// rewritten often, the older ones stay as they are for the rest of the
/// round and their text is read again only when one of them changes or a
/// page takes the whole text.
inline constexpr std::uint32_t kPackBlockAfterWrites = 16;
/// Blocks smaller than this stay as they are.
inline constexpr std::size_t kPackBlockFromBytes = 4096;

struct ListSlotBase {
  virtual ~ListSlotBase() = default;
  // The written entries in blocks, in list order: every entry but the
  // list's last with the comma after it, the last one in a block of its own
  // without. A block is never changed: a reader holding the last text
  // knows an unchanged block by its id, which its packed form keeps.
  std::vector<JsonBlockPtr> blocks;
  std::vector<std::uint32_t> writes_kept;  // of each block, the writes it has been in
  std::size_t entries = 0;     // in all blocks
  std::size_t text_bytes = 0;  // of all blocks
};

/// Counts one more write for each of the slot's blocks and packs those kept
/// long enough, or read again since they were packed.
void age_list_blocks(ListSlotBase& slot);

/// What was kept of one list's elements.
template <class Kept>
struct ListSlot final : ListSlotBase {
  std::deque<Kept> items;
  // Of a chunked list, a share of each chunk it was held in at the last
  // write, and their sizes: the stretches of a long list that did not
  // change, at its ends or between two edits, are known again a chunk at a
  // time, not an element at a time.
  std::vector<std::shared_ptr<const void>> chunks;
  std::vector<std::size_t> chunk_sizes;
};

/// The chunks of `items` as a slot keeps them.
template <ChunkedList List>
std::vector<std::shared_ptr<const void>> chunk_shares(const List& items) {
  std::vector<std::shared_ptr<const void>> shares;
  shares.reserve(items.chunk_count());
  for (std::size_t c = 0; c < items.chunk_count(); ++c) shares.push_back(items.chunk_share(c));
  return shares;
}

/// The sizes of the chunks of `items`, in order.
template <ChunkedList List>
std::vector<std::size_t> chunk_sizes_of(const List& items) {
  std::vector<std::size_t> sizes;
  sizes.reserve(items.chunk_count());
  for (std::size_t c = 0; c < items.chunk_count(); ++c) sizes.push_back(items.chunk_size(c));
  return sizes;
}

/// How many elements at the front and at the back of `items` sit in the
/// very chunks `kept` held there (`old_size` elements in all), without
/// overlapping.
template <ChunkedList List>
void match_chunk_ends(const std::vector<std::shared_ptr<const void>>& kept, std::size_t old_size, const List& items,
                      std::size_t& front, std::size_t& back) {
  const std::size_t count = items.chunk_count();
  const std::size_t bound = std::min(old_size, items.size());
  std::size_t c = 0;
  while (c < kept.size() && c < count && kept[c] == items.chunk_share(c) && front + items.chunk_size(c) <= bound) {
    front += items.chunk_size(c);
    ++c;
  }
  const std::size_t front_chunks = c;
  for (std::size_t k = 1; k <= kept.size() - front_chunks && k <= count - front_chunks; ++k) {
    const std::size_t at = count - k;
    if (kept[kept.size() - k] != items.chunk_share(at) || front + back + items.chunk_size(at) > bound) break;
    back += items.chunk_size(at);
  }
}

/// A stretch of the new list: old entries from..from+count, or one new text.
struct ListStretch {
  std::size_t from = 0;
  std::size_t count = 0;
  std::string text;  // a new entry's text, when count is 0
};

inline constexpr std::size_t kNotKept = static_cast<std::size_t>(-1);

/// Of the new elements new_from..new_to (known by `new_id(j)`), which old
/// element from old_from..old_to (`old_id(i)`) each keeps: the longest run
/// of old elements that are still there in the same order, kNotKept for
/// the others (to be written anew). Indices in the answer are old ones, one
/// per new element, increasing where kept.
template <class OldId, class NewId>
std::vector<std::size_t> kept_in_order(std::size_t old_from, std::size_t old_to, OldId old_id, std::size_t new_from,
                                       std::size_t new_to, NewId new_id) {
  std::unordered_map<const void*, std::size_t> old_at;
  old_at.reserve(old_to - old_from);
  for (std::size_t i = old_from; i < old_to; ++i) old_at.emplace(old_id(i), i);
  const std::size_t n = new_to - new_from;
  std::vector<std::size_t> from(n, kNotKept);
  for (std::size_t j = 0; j < n; ++j) {
    if (auto it = old_at.find(new_id(new_from + j)); it != old_at.end()) from[j] = it->second;
  }
  // Longest increasing run of old indices (patience sorting): tails[l] is
  // the new element ending the best run of length l + 1 found so far.
  std::vector<std::size_t> tails, before(n, kNotKept);
  for (std::size_t j = 0; j < n; ++j) {
    if (from[j] == kNotKept) continue;
    const auto at = std::lower_bound(tails.begin(), tails.end(), from[j],
                                     [&](std::size_t t, std::size_t i) { return from[t] < i; });
    if (at != tails.begin()) before[j] = *(at - 1);
    if (at == tails.end()) {
      tails.push_back(j);
    } else {
      *at = j;
    }
  }
  std::vector<bool> in_run(n, false);
  for (std::size_t j = tails.empty() ? kNotKept : tails.back(); j != kNotKept; j = before[j]) in_run[j] = true;
  for (std::size_t j = 0; j < n; ++j)
    if (!in_run[j]) from[j] = kNotKept;
  return from;
}

/// As kept_in_order, for a chunked list whose elements old_from..old_to sat
/// at the last write in the chunks `kept` (of `sizes`, in order): a chunk of
/// new_from..new_to that is one of those, found after the last one found,
/// keeps all of its elements as they were, and only the stretches between
/// such chunks are matched element by element. Between a long list's
/// unchanged ends, the edits of a burst fall in a few chunks (new gifts in
/// front, a combo closed far back): what lies between them is not looked at
/// again entry by entry.
template <ChunkedList List, class OldId, class NewId>
std::vector<std::size_t> kept_in_order_by_chunks(const std::vector<std::shared_ptr<const void>>& kept,
                                                 const std::vector<std::size_t>& sizes, std::size_t old_from,
                                                 std::size_t old_to, OldId old_id, const List& items,
                                                 std::size_t new_from, std::size_t new_to, NewId new_id) {
  // Where each old chunk inside the range started, by its address.
  std::unordered_map<const void*, std::size_t> old_start;
  std::size_t at = 0;
  for (std::size_t c = 0; c < kept.size() && c < sizes.size(); at += sizes[c], ++c) {
    if (at >= old_from && at + sizes[c] <= old_to) old_start.emplace(kept[c].get(), at);
  }
  std::vector<std::size_t> from(new_to - new_from, kNotKept);
  std::size_t old_done = old_from;
  std::size_t new_done = new_from;
  const auto match_up_to = [&](std::size_t old_end, std::size_t new_end) {
    if (old_end > old_done && new_end > new_done) {
      const std::vector<std::size_t> part = kept_in_order(old_done, old_end, old_id, new_done, new_end, new_id);
      std::copy(part.begin(), part.end(), from.begin() + static_cast<std::ptrdiff_t>(new_done - new_from));
    }
  };
  std::size_t start = 0;
  for (std::size_t c = 0; c < items.chunk_count() && start < new_to; start += items.chunk_size(c), ++c) {
    const std::size_t size = items.chunk_size(c);
    if (size == 0 || start < new_done || start + size > new_to) continue;
    const auto found = old_start.find(items.chunk_share(c).get());
    if (found == old_start.end() || found->second < old_done) continue;
    // A held chunk is never written: the same chunk holds the same elements.
    match_up_to(found->second, start);
    for (std::size_t k = 0; k < size; ++k) from[start - new_from + k] = found->second + k;
    old_done = found->second + size;
    new_done = start + size;
  }
  match_up_to(old_to, new_to);
  return from;
}

/// Where each of the slot's blocks starts, in entries, and the entry count
/// after the last.
std::vector<std::size_t> list_block_starts(const ListSlotBase& slot);
/// The kept text of entry `i` without the comma after it (`starts` from
/// `list_block_starts`); valid while the slot keeps its blocks.
std::string_view kept_entry_text(const ListSlotBase& slot, const std::vector<std::size_t>& starts, std::size_t i);

/// Makes the slot's blocks those of the list of `stretches`, keeping every
/// old block whose entries all stay, in order and with their commas.
void rebuild_list_blocks(ListSlotBase& slot, const std::vector<ListStretch>& stretches);

/// The cache of the text write in progress on this thread.
class ListTextContext {
 public:
  virtual ~ListTextContext() = default;
  /// The slot of the list at `address` keeping elements as `type`; a new
  /// empty one from `make` when there is none yet. Marks it used by this write.
  virtual ListSlotBase& slot(const void* address, std::type_index type,
                             std::unique_ptr<ListSlotBase> (*make)()) = 0;
  /// The placeholder value standing for the slot's list text.
  virtual nlohmann::json placeholder(const ListSlotBase& slot) = 0;
};

/// The active text write's cache, or null.
ListTextContext* active_list_text() noexcept;
/// Makes `context` (or none) the active one; answers the one it replaces.
ListTextContext* set_active_list_text(ListTextContext* context) noexcept;

/// Suspends the active text write (nested lists of an element are written
/// into that element's own text as plain values).
class SuspendListText {
 public:
  SuspendListText() noexcept;
  ~SuspendListText();
  SuspendListText(const SuspendListText&) = delete;
  SuspendListText& operator=(const SuspendListText&) = delete;

 private:
  ListTextContext* saved_;
};

/// The text of one element exactly as the whole snapshot's text holds it.
std::string element_text(const nlohmann::json& value);

/// The caching half of `cached_list`.
template <class List, class Write>
nlohmann::json cached_list_text(ListTextContext& context, const List& items, Write& write) {
  using Keeping = ListKeeping<List>;
  using Kept = typename Keeping::Kept;
  auto& slot = static_cast<ListSlot<Kept>&>(
      context.slot(&items, std::type_index(typeid(Kept)),
                   []() -> std::unique_ptr<ListSlotBase> { return std::make_unique<ListSlot<Kept>>(); }));
  const std::size_t old_size = slot.items.size();
  const std::size_t new_size = items.size();
  std::size_t front = 0;
  std::size_t back = 0;
  [[maybe_unused]] std::vector<std::shared_ptr<const void>> old_chunks;
  [[maybe_unused]] std::vector<std::size_t> old_chunk_sizes;
  if constexpr (ChunkedList<List>) {
    match_chunk_ends(slot.chunks, old_size, items, front, back);
    old_chunks = std::exchange(slot.chunks, chunk_shares(items));
    old_chunk_sizes = std::exchange(slot.chunk_sizes, chunk_sizes_of(items));
  }
  while (front < old_size && front < new_size && Keeping::same(slot.items[front], items, front)) ++front;
  while (back < old_size - front && back < new_size - front &&
         Keeping::same(slot.items[old_size - 1 - back], items, new_size - 1 - back)) {
    ++back;
  }
  if (front == old_size && front == new_size) {
    age_list_blocks(slot);
    return context.placeholder(slot);
  }
  // Between the matching ends, an element that is still there keeps its
  // text; anything else is new and written. An entry that moves to the front
  // thus costs its own text, not the texts of every entry it passed. Node
  // lists match by address (kept_in_order); other lists walk the old and the
  // new elements together: an element equal to the old one in turn keeps its
  // text, one equal to the old one after that means the old one in turn left.
  const std::size_t old_end = old_size - back;
  const std::size_t new_end = new_size - back;
  std::vector<Kept> middle;
  middle.reserve(new_end - front);
  std::vector<ListStretch> stretches;
  auto keep_old = [&](std::size_t from, std::size_t count) {
    if (count == 0) return;
    if (!stretches.empty() && stretches.back().count != 0 &&
        stretches.back().from + stretches.back().count == from) {
      stretches.back().count += count;
    } else {
      stretches.push_back({from, count, {}});
    }
  };
  keep_old(0, front);
  const auto written_anew = [&](std::size_t j) {
    middle.push_back(Keeping::keep(items, j));
    stretches.push_back({0, 0, element_text(write(items[j]))});
  };
  if constexpr (Keeping::identified) {
    // Elements known by address: the new middle keeps the longest run of
    // old elements still in order, however many left between them (a
    // burst of combos moving to the front leaves neighbouring gaps).
    const auto old_id = [&](std::size_t i) { return Keeping::identity(slot.items[i]); };
    const auto new_id = [&](std::size_t j) { return Keeping::identity(items, j); };
    std::vector<std::size_t> from;
    if constexpr (ChunkedList<List>) {
      from = kept_in_order_by_chunks(old_chunks, old_chunk_sizes, front, old_end, old_id, items, front, new_end,
                                     new_id);
    } else {
      from = kept_in_order(front, old_end, old_id, front, new_end, new_id);
    }
    SuspendListText plain;
    for (std::size_t j = front; j < new_end; ++j) {
      const std::size_t i = from[j - front];
      if (i == kNotKept) {
        written_anew(j);
        continue;
      }
      middle.push_back(std::move(slot.items[i]));
      keep_old(i, 1);
    }
  } else {
    SuspendListText plain;
    using Respelling = ListRespelling<Kept>;
    [[maybe_unused]] std::vector<std::size_t> starts;
    if constexpr (Respelling::enabled) starts = list_block_starts(slot);
    // An old element that differs from the new one in turn only in what its
    // text can be respelled for (a contribution's rank) lends its text.
    const auto respelled = [&](std::size_t i, std::size_t j) -> bool {
      if constexpr (Respelling::enabled) {
        if (!Respelling::applies(slot.items[i], items[j])) return false;
        auto text = Respelling::respell(kept_entry_text(slot, starts, i), items[j]);
        if (!text) return false;
        middle.push_back(Keeping::keep(items, j));
        stretches.push_back({0, 0, std::move(*text)});
        return true;
      } else {
        return false;
      }
    };
    std::size_t i = front;
    for (std::size_t j = front; j < new_end;) {
      if (i < old_end && Keeping::same(slot.items[i], items, j)) {
        middle.push_back(std::move(slot.items[i]));
        keep_old(i, 1);
        ++i;
        ++j;
      } else if (i + 1 < old_end && Keeping::same(slot.items[i + 1], items, j)) {
        ++i;
      } else if (i < old_end && respelled(i, j)) {
        ++i;
        ++j;
      } else if (i + 1 < old_end && Respelling::applies(slot.items[i + 1], items[j])) {
        ++i;
      } else {
        written_anew(j);
        ++j;
      }
    }
  }
  keep_old(old_end, back);
  rebuild_list_blocks(slot, stretches);
  age_list_blocks(slot);
  const auto at = static_cast<std::ptrdiff_t>(front);
  slot.items.erase(slot.items.begin() + at, slot.items.begin() + static_cast<std::ptrdiff_t>(old_end));
  // Only when there is something to insert: libstdc++'s deque inserts an empty
  // range by moving the elements after the place onto themselves, and a
  // self-moved element is left empty.
  if (!middle.empty()) {
    slot.items.insert(slot.items.begin() + at, std::make_move_iterator(middle.begin()),
                      std::make_move_iterator(middle.end()));
  }
  return context.placeholder(slot);
}

/// A list of elements written by `write`: a plain array, or during a text
/// write the placeholder of its cached text (elements known again by what
/// `ListKeeping` keeps of them).
template <class List, class Write>
nlohmann::json cached_list(const List& items, Write&& write) {
  constexpr bool comparable = ListKeeping<List>::comparable;
  ListTextContext* context = comparable ? active_list_text() : nullptr;
  if (!context || items.size() < kMinCachedList) {
    nlohmann::json list = nlohmann::json::array();
    auto& elements = list.get_ref<nlohmann::json::array_t&>();
    elements.reserve(items.size());
    for (const auto& item : items) elements.push_back(write(item));
    return list;
  }
  if constexpr (comparable) {
    return cached_list_text(*context, items, write);
  } else {
    return nullptr;
  }
}

/// A list written by the element type's own record writer.
template <class List>
nlohmann::json cached_record_list(const List& items) {
  return cached_list(items, [](const typename List::value_type& item) { return zelto::json::write(item); });
}

/// A gift detail list as written everywhere in the snapshot.
inline nlohmann::json gift_details_value(const std::vector<RuntimeGiftDetail>& list) { return cached_record_list(list); }
inline nlohmann::json gift_details_value(const GiftDetailList& list) { return cached_record_list(list); }

/// A contribution list as written everywhere in the snapshot.
inline nlohmann::json contributions_value(const std::vector<RuntimeUserContribution>& list) {
  return cached_record_list(list);
}

/// A top-supporter list: whole, or its first three when trimmed.
inline nlohmann::json supporters_value(const std::vector<RuntimeUserContribution>& list, SnapshotLists lists) {
  if (lists == SnapshotLists::full || list.size() <= 3) return contributions_value(list);
  return write_user_contribution_list(std::vector<RuntimeUserContribution>(list.begin(), list.begin() + 3));
}

}  // namespace zelto::engine::detail
