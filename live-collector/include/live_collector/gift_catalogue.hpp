#pragma once
// Gift-list items as catalogue entries, and two readers of user records.

#include <nlohmann/json_fwd.hpp>

#include <initializer_list>
#include <string>
#include <string_view>

namespace zelto::collector {

/// The item filter: every item passes unless `panel_only`; then only objects
/// whose "is_displayed_on_panel" is the boolean true.
bool is_gift_displayed_on_panel(bool panel_only, const nlohmann::json& item);

/// One catalogue entry with the keys "giftId", "giftName", "giftIcon",
/// "diamondCost", "combo", "duration", "describe" and "giftType".
nlohmann::json map_gift_list_entry(const nlohmann::json& item);

/// The first non-empty value text among `keys` of `object`, or "".
std::string find_first_json_key(const nlohmann::json& object, std::initializer_list<std::string_view> keys);

/// The first of "avatarThumb", "avatarMedium", "avatarLarger" that is not empty.
std::string pick_avatar_url(const nlohmann::json& user);

}  // namespace zelto::collector
