#pragma once
// What the route files share: a call's path below "/api" as decoded segments
// and its query parameters, a refusal, and a record's member read loosely.

#include "fake_vendor/fake_vendor_service.hpp"

#include <boost/url/parse.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto::testing {

struct RouteTarget {
  std::vector<std::string> parts;
  std::vector<std::pair<std::string, std::string>> params;

  /// The first value of `key`, or "".
  std::string param(std::string_view key) const {
    for (const auto& [k, v] : params)
      if (k == key) return v;
    return {};
  }
  bool has_param(std::string_view key) const {
    for (const auto& [k, v] : params)
      if (k == key) return true;
    return false;
  }
};

inline RouteTarget route_target(const VendorCall& call) {
  RouteTarget out;
  // The view points into this text.
  const std::string text = call.query.empty() ? call.path : call.path + "?" + call.query;
  auto ref = boost::urls::parse_relative_ref(text);
  if (!ref) return out;
  for (auto segment : ref->segments()) out.parts.emplace_back(segment);
  if (!out.parts.empty() && out.parts.front() == "api") out.parts.erase(out.parts.begin());
  for (auto param : ref->params()) out.params.emplace_back(param.key, param.value);
  return out;
}

/// Query parameter `key` of the call, percent-decoded ("+" is a space), or
/// nullopt when the query does not name it.
inline std::optional<std::string> query_param(const VendorCall& call, std::string_view key) {
  const RouteTarget target = route_target(call);
  if (!target.has_param(key)) return std::nullopt;
  return target.param(key);
}

/// Query parameter `key` of the call, or "" when absent.
inline std::string query_value(const VendorCall& call, std::string_view key) {
  return query_param(call, key).value_or("");
}

/// A malformed or unacceptable request, with the vendor's error text.
inline VendorReply refused(std::string error) { return VendorReply::fail(std::move(error), 400); }

/// `object[key]`, or null when `object` is not an object or lacks it.
inline const nlohmann::json& member(const nlohmann::json& object, const char* key) {
  static const nlohmann::json none;
  return object.is_object() && object.contains(key) ? object[key] : none;
}

}  // namespace zelto::testing
