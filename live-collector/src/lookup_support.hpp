#pragma once
// Small helpers of the HTTP lookups.

#include "core/http/http_client.hpp"
#include "core/http/url_encoding.hpp"
#include "core/text.hpp"
#include "live_collector/collector_events.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace zelto::collector {

// Appends form-encoded pairs to the query of an absolute URL text.
inline std::string with_query(std::string url, std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  const auto hash = url.find('#');
  std::string fragment;
  if (hash != std::string::npos) {
    fragment = url.substr(hash);
    url.resize(hash);
  }
  bool has_query = url.find('?') != std::string::npos;
  for (const auto& [key, value] : pairs) {
    if (!has_query) {
      url += '?';
      has_query = true;
    } else if (url.back() != '?' && url.back() != '&') {
      url += '&';
    }
    url += http::form_encode(key);
    url += '=';
    url += http::form_encode(value);
  }
  return url + fragment;
}

/// A handle without blanks and leading "@": trim, drop every leading "@", trim again.
inline std::string clean_handle(std::string_view text) {
  std::string_view cleaned = text::trim(text);
  while (!cleaned.empty() && cleaned.front() == '@') cleaned.remove_prefix(1);
  return std::string(text::trim(cleaned));
}

}  // namespace zelto::collector
