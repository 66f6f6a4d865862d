#pragma once
// A call's path below "/api" as decoded segments and its query parameters,
// for the routes that read both.

#include "fake_vendor/fake_vendor_service.hpp"

#include <boost/url/parse.hpp>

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

}  // namespace zelto::testing
