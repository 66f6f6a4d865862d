#pragma once
// Small helpers shared by the snapshot writers (private to the library).

#include <concepts>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime_engine/model/gift_detail.hpp"
#include "runtime_engine/model/snapshot.hpp"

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
// `cached_list`: each element's text is kept beside a copy of the element,
// the list is matched against the copy from both ends, and only the elements
// in between are written again. The list's place in the value becomes a
// placeholder (a binary value, which no written snapshot otherwise holds)
// that the cache's serialiser replaces by the kept text. Outside such a write
// the lists are built as plain values.

/// Lists shorter than this are written as plain values even in a text write.
inline constexpr std::size_t kMinCachedList = 16;

struct ListSlotBase {
  virtual ~ListSlotBase() = default;
  std::deque<std::string> texts;  // one per element, in list order
  std::size_t text_bytes = 0;     // their total size
};

/// Kept element copies and texts of one list.
template <class T>
struct ListSlot final : ListSlotBase {
  std::deque<T> items;
};

/// The cache of the text write in progress on this thread.
class ListTextContext {
 public:
  virtual ~ListTextContext() = default;
  /// The slot of the list at `address` holding elements of `type`; a new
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
  using T = typename List::value_type;
  auto& slot = static_cast<ListSlot<T>&>(context.slot(
      &items, std::type_index(typeid(T)), []() -> std::unique_ptr<ListSlotBase> { return std::make_unique<ListSlot<T>>(); }));
  const std::size_t old_size = slot.items.size();
  const std::size_t new_size = items.size();
  std::size_t front = 0;
  while (front < old_size && front < new_size && slot.items[front] == items[front]) ++front;
  std::size_t back = 0;
  while (back < old_size - front && back < new_size - front &&
         slot.items[old_size - 1 - back] == items[new_size - 1 - back]) {
    ++back;
  }
  // Replace the kept elements between the matching ends by the new ones.
  for (auto it = slot.texts.begin() + static_cast<std::ptrdiff_t>(front),
            end = slot.texts.begin() + static_cast<std::ptrdiff_t>(old_size - back);
       it != end; ++it) {
    slot.text_bytes -= it->size();
  }
  slot.items.erase(slot.items.begin() + static_cast<std::ptrdiff_t>(front),
                   slot.items.begin() + static_cast<std::ptrdiff_t>(old_size - back));
  slot.texts.erase(slot.texts.begin() + static_cast<std::ptrdiff_t>(front),
                   slot.texts.begin() + static_cast<std::ptrdiff_t>(old_size - back));
  std::vector<T> fresh(items.begin() + static_cast<std::ptrdiff_t>(front),
                       items.begin() + static_cast<std::ptrdiff_t>(new_size - back));
  std::vector<std::string> fresh_texts;
  fresh_texts.reserve(fresh.size());
  {
    SuspendListText plain;
    for (const auto& item : fresh) {
      fresh_texts.push_back(element_text(write(item)));
      slot.text_bytes += fresh_texts.back().size();
    }
  }
  const auto at = static_cast<std::ptrdiff_t>(front);
  // Only when there is something to insert: libstdc++'s deque inserts an empty
  // range by moving the elements after the place onto themselves, and a
  // self-moved string is left empty.
  if (!fresh.empty()) {
    slot.items.insert(slot.items.begin() + at, std::make_move_iterator(fresh.begin()),
                      std::make_move_iterator(fresh.end()));
    slot.texts.insert(slot.texts.begin() + at, std::make_move_iterator(fresh_texts.begin()),
                      std::make_move_iterator(fresh_texts.end()));
  }
  return context.placeholder(slot);
}

/// A list of elements written by `write`: a plain array, or during a text
/// write the placeholder of its cached text (elements compared with ==).
template <class List, class Write>
nlohmann::json cached_list(const List& items, Write&& write) {
  using T = typename List::value_type;
  ListTextContext* context = std::equality_comparable<T> ? active_list_text() : nullptr;
  if (!context || items.size() < kMinCachedList) {
    nlohmann::json list = nlohmann::json::array();
    auto& elements = list.get_ref<nlohmann::json::array_t&>();
    elements.reserve(items.size());
    for (const auto& item : items) elements.push_back(write(item));
    return list;
  }
  if constexpr (std::equality_comparable<T>) {
    return cached_list_text(*context, items, write);
  } else {
    return nullptr;
  }
}

/// A list written by the element type's own record writer.
template <class List>
nlohmann::json cached_record_list(const List& items) {
  return cached_list(items, [](const typename List::value_type& item) { return json::write(item); });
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
