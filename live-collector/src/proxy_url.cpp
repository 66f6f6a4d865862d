/*
 * Parses an absolute URL after checking for a scheme itself, so that a text without one gets a
 * fixed error message.
 */
#include "proxy_url.hpp"

#include <boost/url/parse.hpp>

#include <cctype>

namespace zelto::collector {

namespace {

// "proxy.lan:8080" passes, with "proxy.lan" taken as the scheme; "8proxy:80" fails on its leading
// digit.
bool has_scheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ':') return true;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

}  // namespace

Result<boost::urls::url_view> parse_absolute_url(std::string_view text) {
  if (!has_scheme(text)) return fail("relative URL without a base");
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return fail(parsed.error().message());
  return *parsed;
}

}  // namespace zelto::collector
