/*
 * Turns a server base URL, a token and a device id into the WebSocket URL and the request headers
 * of the uplink handshake, and prepares the same data for display. The builders parse the URL,
 * change its scheme through with_scheme and adjust the path before serialising, and they return a
 * failure when parsing fails. The display helpers mask the token and remove user information from
 * URLs. Two further checks judge header values and unencrypted remote targets. Nothing here keeps
 * state, so the functions can be called in any order.
 */
#include "uplink/handshake.hpp"

#include "core/text.hpp"
#include "url.hpp"

#include <boost/asio/ip/address.hpp>

namespace zelto::uplink {

using detail::Url;

namespace {

// The URL with `scheme`, rewritten textually when the URL rules refuse the
// change.
Result<Url> with_scheme(std::string_view base, Url url, std::string_view scheme) {
  // Needs url to be the parsed form of base, because the fallback starts again from the text. With
  // no "://" in base there is nothing to replace, and the URL comes back with its own scheme.
  if (detail::set_scheme(url, scheme)) return url;
  const auto at = base.find("://");
  if (at == std::string_view::npos) return detail::parse_url(base);
  std::string rewritten(scheme);
  rewritten += base.substr(at);
  return detail::parse_url(rewritten);
}

std::string without_trailing_slashes(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

// The number of UTF-8 characters and the byte length of the first `n`.
std::size_t utf8_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Returns the offset at which character number chars starts, counted from zero, so a cut there
// never splits a character. With too few characters it returns the whole length.
std::size_t utf8_prefix_bytes(std::string_view s, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (seen == chars) return i;
      ++seen;
    }
  }
  return s.size();
}

}  // namespace

// Removes one prefix, matched with this exact case, and trims on both sides of the removal. "
// Bearer abc " becomes "abc".
std::string strip_bearer_prefix(std::string_view token) {
  auto t = text::trim(token);
  if (t.size() >= 7 && t.substr(0, 7) == "Bearer ") t = text::trim(t.substr(7));
  return std::string(t);
}

// The path "/live" becomes "/live/api/ws/room", while "/v1/api/" becomes "/v1/api/ws/room". https
// and wss lead to wss, any other scheme to ws. The query and fragment of the base are dropped.
Result<std::string> build_uplink_ws_url(std::string_view server_base_url) {
  auto parsed = detail::parse_url(server_base_url);
  if (!parsed.ok()) return fail(parsed.error());
  const std::string target = parsed->scheme == "https" || parsed->scheme == "wss" ? "wss" : "ws";
  auto url = with_scheme(server_base_url, std::move(*parsed), target);
  if (!url.ok()) return fail(url.error());
  std::string path = without_trailing_slashes(url->path);
  if (path.empty()) path = "/api";
  // The slash is part of the comparison, so a path ending in "/myapi" does not count as ending in
  // the api segment.
  const bool ends_in_api = path.size() >= 4 && path.compare(path.size() - 4, 4, "/api") == 0;
  path += ends_in_api ? "/ws/room" : "/api/ws/room";
  url->path = std::move(path);
  url->query.reset();
  url->fragment.reset();
  return url->serialize();
}

// Replaces whatever stands before the first "://" and leaves the path alone, unlike
// build_uplink_ws_url. Text without "://" is parsed as it is.
Result<std::string> force_ws_scheme(std::string_view base, std::string_view scheme) {
  const auto at = base.find("://");
  std::string text = at == std::string_view::npos ? std::string(base) : std::string(scheme) + std::string(base.substr(at));
  auto url = detail::parse_url(text);
  if (!url.ok()) return fail(url.error());
  return url->serialize();
}

// Builds the headers a web page on that server would send: ws maps to http and wss to https, and
// the path ends in exactly one slash, so "/live//" gives a Referer ending in "/live/". An empty
// token or device id leaves its header unset.
Result<UplinkRequestHeaders> uplink_build_endpoint(std::string_view server_base_url, std::string_view token,
                                                   const std::optional<std::string>& device_id) {
  auto parsed = detail::parse_url(server_base_url);
  if (!parsed.ok()) return fail(parsed.error());
  std::string scheme = parsed->scheme;
  if (scheme == "ws") scheme = "http";
  if (scheme == "wss") scheme = "https";
  auto page = with_scheme(server_base_url, std::move(*parsed), scheme);
  if (!page.ok()) return fail(page.error());
  const std::string path = without_trailing_slashes(page->path);
  page->path = path.empty() ? "/" : path + "/";
  page->query.reset();
  page->fragment.reset();
  // The page URL leaves the process as Referer: never with a password in it.
  page->username.clear();
  page->password.clear();
  UplinkRequestHeaders h;
  h.origin = page->origin();
  h.referer = page->serialize();
  h.userAgent = std::string(kUplinkUserAgent);
  if (device_id && !device_id->empty()) h.deviceId = *device_id;
  if (!token.empty()) h.authorization = "Bearer " + std::string(token);
  return h;
}

// A 12-character token "abcdefghijkl" gives "abcd***(12)", while one of 8 characters gives
// "***(8)", since four visible characters would be half of it.
std::string mask_access_token(std::string_view token) {
  const auto t = text::trim(token);
  if (t.empty()) return {};
  const std::size_t chars = utf8_count(t);
  const std::size_t shown = chars > 8 ? 4 : 0;
  return std::string(t.substr(0, utf8_prefix_bytes(t, shown))) + "***(" + std::to_string(chars) + ")";
}

// The display form of the headers: an unset optional becomes an empty string, and the token is
// masked after its prefix is taken off, so the prefix is not counted in the length.
nlohmann::json uplink_handshake_headers(const UplinkRequestHeaders& headers) {
  std::string authorization;
  if (headers.authorization) authorization = "Bearer " + mask_access_token(strip_bearer_prefix(*headers.authorization));
  return {{"Authorization", authorization},
          {"Origin", headers.origin},
          {"Referer", headers.referer},
          {"User-Agent", headers.userAgent},
          {"X-Device-Id", headers.deviceId.value_or("")}};
}

std::string redact_url_userinfo(std::string_view url) {
  auto parsed = detail::parse_url(url);
  if (parsed.ok()) {
    if (parsed->username.empty() && parsed->password.empty()) return std::string(text::trim_ascii(url));
    parsed->username.clear();
    parsed->password.clear();
    return parsed->serialize();
  }
  // The URL did not parse, so the user information is cut out of the text. The search stays within
  // the authority, which ends at the first "/", "?" or "#", so an "@" in the path is left alone.
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const auto authority_start = scheme_end + 3;
  const auto authority_end = url.find_first_of("/?#", authority_start);
  const auto authority = url.substr(authority_start, authority_end == std::string_view::npos
                                                          ? std::string_view::npos
                                                          : authority_end - authority_start);
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, authority_start)) + std::string(url.substr(authority_start + at + 1));
}

// Tab (0x09) is allowed, as are bytes from 0x80 up. CR and LF fall in the refused range, so a
// value cannot start a new header line.
bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c <= 0x08) || (c >= 0x0A && c <= 0x1F) || c == 0x7F) return false;
  return true;
}

bool is_unencrypted_remote(std::string_view ws_url) {
  auto parsed = detail::parse_url(ws_url);
  if (!parsed.ok() || parsed->scheme != "ws" || !parsed->host) return false;
  std::string host = *parsed->host;
  if (host == "localhost") return false;
  // The URL form of an IPv6 host has brackets, which make_address does not take.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(host, ec);
  return ec || !address.is_loopback();
}

}  // namespace zelto::uplink
