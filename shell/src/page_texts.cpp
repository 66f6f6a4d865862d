/*
 * Checks JSON values against byte limits that depend on the key a text stands under.
 * oversized_page_text() walks the whole value and returns a message for the first oversized key or
 * text it meets, or nullopt when everything fits.
 */
#include "shell/page_texts.hpp"

#include <nlohmann/json.hpp>

#include <utility>
#include <vector>

namespace zelto::shell {

using Json = nlohmann::json;

// Order matters: deviceName must match before the general Name suffix, or it would get the
// ordinary name limit.
std::size_t page_text_limit(std::string_view key) {
  if (key == "deviceName") return kMaxDeviceNameBytes;
  if (key == "accessToken") return kMaxAccessTokenBytes;
  if (key == "token" || key == "userToken" || key == "widgetToken" || key == "serverBaseUrl")
    return kMaxPageTokenBytes;
  if (key == "id" || key == "code" || key.ends_with("Id") || key.ends_with("Ids")) return kMaxPageIdBytes;
  if (key == "name" || key == "nickname" || key == "title" || key.ends_with("Name") || key.ends_with("Title"))
    return kMaxPageNameBytes;
  return kMaxPageTextBytes;
}

namespace {

std::string too_long(std::string_view what, std::size_t size, std::size_t limit) {
  return std::string(what) + " is " + std::to_string(size) + " bytes long, more than the " + std::to_string(limit) +
         " allowed";
}

}  // namespace

std::optional<std::string> oversized_page_key(std::string_view name) {
  if (name.size() <= kMaxPageKeyBytes) return std::nullopt;
  return too_long("an object key", name.size(), kMaxPageKeyBytes);
}

std::optional<std::string> oversized_page_text(const Json& value, std::string_view key, std::size_t max_text) {
  // Its own stack: the depth of a value built in code has no limit.
  std::vector<std::pair<const Json*, std::string_view>> open{{&value, key}};
  while (!open.empty()) {
    auto [at, under] = open.back();
    open.pop_back();
    if (at->is_string()) {
      // A nonzero max_text overrides the limit for every key.
      const std::size_t limit = max_text != 0 ? max_text : page_text_limit(under);
      const std::size_t size = at->get_ref<const std::string&>().size();
      if (size > limit) return too_long("text under `" + std::string(under) + "`", size, limit);
    } else if (at->is_object()) {
      for (const auto& [name, member] : at->get_ref<const Json::object_t&>()) {
        if (auto oversized = oversized_page_key(name)) return oversized;
        open.emplace_back(&member, name);
      }
    } else if (at->is_array()) {
      // Elements keep the array's key, so each string in userIds is held to the id limit.
      for (const Json& element : at->get_ref<const Json::array_t&>()) open.emplace_back(&element, under);
    }
  }
  return std::nullopt;
}

}  // namespace zelto::shell
