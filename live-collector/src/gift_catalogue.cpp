/*
 * Turns gift items from JSON into entries with fixed keys, and picks the first usable text among
 * several keys, for instance for an avatar. Small readers take a possibly null pointer and give a
 * default, so a missing or mistyped member leaves its key in the entry.
 */
#include "live_collector/gift_catalogue.hpp"

#include "core/json/access.hpp"
#include "live_collector/live_user_data.hpp"

#include <nlohmann/json.hpp>

namespace zelto::collector {

using nlohmann::json;

namespace {

using zelto::json::member;

// A non-empty string, taken untrimmed.
std::optional<std::string> text_of(const json* v) {
  // The type test comes first, because get_ref on a value that is not a string throws.
  if (v == nullptr || !v->is_string() || v->get_ref<const json::string_t&>().empty()) return std::nullopt;
  return v->get<std::string>();
}

// The icon choice of one candidate member: a string, else (for an object)
// the first "url_list" element, else its "open_web_url".
std::optional<std::string> icon_of(const json* candidate) {
  if (candidate == nullptr) return std::nullopt;
  if (candidate->is_string()) return text_of(candidate);
  if (!candidate->is_object()) return std::nullopt;
  // Only the first element is tried; if it is empty or not a string, "open_web_url" gets its turn.
  if (const json* list = member(*candidate, "url_list"); list != nullptr && list->is_array() && !list->empty()) {
    if (auto first = text_of(&list->front())) return first;
  }
  return text_of(member(*candidate, "open_web_url"));
}

json copy_or_null(const json* v) { return v == nullptr ? json(nullptr) : *v; }

std::uint64_t non_negative_integer(const json* v) {
  if (v == nullptr) return 0;
  // Unsigned values are read as such, so those above the signed maximum survive. Negative numbers,
  // fractions and text become 0.
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return 0;
}

std::string string_or_empty(const json* v) { return v != nullptr && v->is_string() ? v->get<std::string>() : ""; }

}  // namespace

// Without the filter every item passes; with it, a missing flag counts as hidden.
bool is_gift_displayed_on_panel(bool panel_only, const json& item) {
  if (!panel_only) return true;
  return zelto::json::bool_member(item, "is_displayed_on_panel").value_or(false);
}

json map_gift_list_entry(const json& item) {
  json entry = json::object();
  entry["giftId"] = copy_or_null(member(item, "id"));
  entry["giftName"] = string_or_empty(member(item, "name"));
  auto icon = icon_of(member(item, "image"));
  // "icon" is consulted only when "image" yields no usable address.
  if (!icon) icon = icon_of(member(item, "icon"));
  entry["giftIcon"] = icon.value_or("");
  entry["diamondCost"] = non_negative_integer(member(item, "diamond_count"));
  entry["combo"] = copy_or_null(member(item, "combo"));
  entry["duration"] = non_negative_integer(member(item, "duration"));
  entry["describe"] = string_or_empty(member(item, "describe"));
  entry["giftType"] = copy_or_null(member(item, "type"));
  return entry;
}

// The order of keys is the order of preference. A key whose text is empty does not end the search.
std::string find_first_json_key(const json& object, std::initializer_list<std::string_view> keys) {
  if (!object.is_object()) return {};
  for (std::string_view key : keys) {
    const auto it = object.find(std::string(key));
    if (it == object.end()) continue;
    std::string text = json_value_text(&*it);
    if (!text.empty()) return text;
  }
  return {};
}

std::string pick_avatar_url(const json& user) {
  return find_first_json_key(user, {"avatarThumb", "avatarMedium", "avatarLarger"});
}

}  // namespace zelto::collector
