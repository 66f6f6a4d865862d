#pragma once
// A fake vendor call's path below "/api" as decoded segments, and its query
// parameters, for the routes that dispatch on them.

#include "fake_vendor/fake_vendor_service.hpp"

#include <boost/url/parse.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto::testing {

struct CallTarget {
  std::vector<std::string> parts;
  std::vector<std::pair<std::string, std::string>> params;

  /// The first parameter of that name; "" when absent.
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

inline CallTarget target_of(const VendorCall& call) {
  CallTarget out;
  // The views point into this text.
  const std::string text = call.query.empty() ? call.path : call.path + "?" + call.query;
  auto ref = boost::urls::parse_relative_ref(text);
  if (!ref) return out;
  for (auto segment : ref->segments()) out.parts.emplace_back(segment);
  if (!out.parts.empty() && out.parts.front() == "api") out.parts.erase(out.parts.begin());
  for (auto param : ref->params()) out.params.emplace_back(param.key, param.value);
  return out;
}

}  // namespace zelto::testing
