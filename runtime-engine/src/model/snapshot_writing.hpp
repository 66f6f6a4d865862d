#pragma once
// Small helpers shared by the snapshot writers (private to the library).

#include <optional>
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

/// A gift detail list as written everywhere in the snapshot.
inline nlohmann::json gift_details_value(const std::vector<RuntimeGiftDetail>& list) {
  return write_gift_detail_list(list);
}
inline nlohmann::json gift_details_value(const GiftDetailList& list) { return write_gift_detail_list(list); }

/// A contribution list as written everywhere in the snapshot.
inline nlohmann::json contributions_value(const std::vector<RuntimeUserContribution>& list) {
  return write_user_contribution_list(list);
}

/// A top-supporter list: whole, or its first three when trimmed.
inline nlohmann::json supporters_value(const std::vector<RuntimeUserContribution>& list, SnapshotLists lists) {
  if (lists == SnapshotLists::full || list.size() <= 3) return write_user_contribution_list(list);
  return write_user_contribution_list(std::vector<RuntimeUserContribution>(list.begin(), list.begin() + 3));
}

}  // namespace zelto::engine::detail
