/*
 * Turns text into a Url with a normal form and writes it back. parse_url lets Boost.URL split the
 * text, then lowers the scheme, checks the host and drops a port that is the scheme's default.
 * set_scheme keeps that port rule when the scheme changes later. serialize and origin rely on it
 * and write the stored parts without checking them again.
 */
#include "url.hpp"

#include "core/text.hpp"

#include <boost/url/parse.hpp>

#include <array>
#include <charconv>

namespace zelto::uplink::detail {

namespace {

// Schemes without a default, such as file, give nullopt, which equals no port number, so their
// explicit port is kept.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  static constexpr std::array<std::string_view, 6> kSpecial = {"http", "https", "ws", "wss", "ftp", "file"};
  for (auto s : kSpecial)
    if (s == scheme) return true;
  return false;
}

bool Url::special() const { return is_special_scheme(scheme); }

std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::origin() const {
  if (!special() || scheme == "file" || !host) return "null";
  std::string out = scheme + "://" + *host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

Result<Url> parse_url(std::string_view text) {
  const auto trimmed = text::trim_ascii(text);
  auto parsed = boost::urls::parse_uri(trimmed);
  if (!parsed) return fail("relative URL without a base: " + parsed.error().message());
  Url url;
  url.scheme = text::ascii_lower(parsed->scheme());
  if (parsed->has_authority()) {
    std::string host(parsed->encoded_host_address());
    if (url.special()) host = text::ascii_lower(host);
    if (host.empty() && url.special() && url.scheme != "file") return fail("empty host");
    url.host = std::move(host);
    if (parsed->has_userinfo()) {
      url.username = std::string(parsed->encoded_user());
      url.password = std::string(parsed->encoded_password());
    }
    if (parsed->has_port()) {
      const auto port_text = parsed->port();
      if (!port_text.empty()) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        // A number too large for unsigned is caught by ec; 99999 fits and is caught by the range
        // test.
        if (ec != std::errc() || end != port_text.data() + port_text.size() || value > 65535)
          return fail("invalid port number");
        if (default_port(url.scheme) != value) url.port = static_cast<std::uint16_t>(value);
      }
    }
  } else if (url.special() && url.scheme != "file") {
    return fail("missing host");
  }
  url.path = std::string(parsed->encoded_path());
  if (url.path.empty() && url.special()) url.path = "/";
  if (parsed->has_query()) url.query = std::string(parsed->encoded_query());
  if (parsed->has_fragment()) url.fragment = std::string(parsed->encoded_fragment());
  return url;
}

// The checks come before the first write, so a refused change leaves the Url untouched.
bool set_scheme(Url& url, std::string_view scheme) {
  if (url.special() != is_special_scheme(scheme)) return false;
  if (url.scheme == "file" && (!url.host || url.host->empty())) return false;
  if (scheme == "file" && (url.port || !url.username.empty() || !url.password.empty())) return false;
  url.scheme = std::string(scheme);
  if (url.port && default_port(url.scheme) == *url.port) url.port.reset();
  return true;
}

}  // namespace zelto::uplink::detail
