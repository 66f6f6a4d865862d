/*
 * Reads the parts of an incoming HTTP request that decide where it goes and whether it may become
 * a WebSocket: the request target, the link code in a realtime path, the Host and Origin values
 * and the handshake headers. The functions keep no state and do no input or output. Most failures
 * come back as false or an empty optional; the handshake check is the reverse, where an empty
 * optional means acceptance and a value carries the status and message to answer with.
 */
#include "widget_server/protocol.hpp"

#include "core/json/loose_numbers.hpp"
#include "core/text.hpp"
#include "core/wire/wire_reader.hpp"

#include <cstddef>
#include <span>

namespace zelto::widget {

namespace {

// HTTP's optional white space: spaces and tabs only.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A comma-separated header value holding `token` as one of its elements.
bool has_token(std::string_view value, std::string_view token) {
  while (true) {
    const auto comma = value.find(',');
    // Whole elements are compared, ignoring case: "keep-alive, Upgrade" holds "upgrade", but
    // "upgrades" does not. Without a comma, substr takes all that is left, so the last element is
    // tested before the loop ends.
    if (text::ascii_iequals(trim_ows(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) return false;
    value.remove_prefix(comma + 1);
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string_view> request_target_authority(std::string_view target) {
  if (target.empty() || target.front() == '/') return std::nullopt;
  const auto scheme_end = target.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::string_view after = target.substr(scheme_end + 3);
  return after.substr(0, after.find_first_of("/?#"));
}

std::string request_path_and_query(std::string_view target) {
  if (target.empty()) return "/";
  if (target.front() == '/') return std::string(target);
  const auto scheme_end = target.find("://");
  if (scheme_end == std::string_view::npos) return std::string(target);  // asterisk-form and the like
  const std::string_view after_authority = target.substr(scheme_end + 3);
  const auto rest = after_authority.find_first_of("/?#");
  if (rest == std::string_view::npos || after_authority[rest] == '#') return "/";
  if (after_authority[rest] == '?') return "/" + std::string(after_authority.substr(rest));
  return std::string(after_authority.substr(rest));
}

bool is_realtime_route(std::string_view path_and_query) {
  constexpr std::string_view prefix = "/realtime/";
  const std::string_view path = path_and_query.substr(0, path_and_query.find('?'));
  // The strict comparison demands at least one character after the prefix, so "/realtime/" alone
  // is no route.
  return path.size() > prefix.size() && path.starts_with(prefix);
}

// Takes the code from the path segment after "realtime", which may stand deeper in the path:
// "/a/realtime/abc" gives "abc". Only the first occurrence of the marker is tried; it must begin a
// segment, and nothing may follow the code's own segment.
std::optional<std::string> parse_realtime_link_code(std::string_view path_and_query) {
  const std::string_view path = path_and_query.substr(0, path_and_query.find('?'));
  constexpr std::string_view marker = "realtime/";
  const auto at = path.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  if (at > 0 && path[at - 1] != '/') return std::nullopt;
  const std::string_view rest = path.substr(at + marker.size());
  if (rest.empty() || rest.find('/') != std::string_view::npos) return std::nullopt;

  std::string code;
  code.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // Decodes percent escapes, so "%41" becomes 4 * 16 + 1 = 65, an "A". A plus sign stays a plus.
    // The test for slashes ran before this, on the undecoded text.
    if (rest[i] != '%') {
      code.push_back(rest[i]);
      continue;
    }
    if (i + 2 >= rest.size()) return std::nullopt;  // fewer than two characters follow
    const int hi = hex_value(rest[i + 1]);
    const int lo = hex_value(rest[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    code.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  // Escapes can spell any byte, so UTF-8 is checked after decoding: a lone "%FF" is refused here.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(code.data()), code.size());
  if (!wire::is_valid_utf8(bytes)) return std::nullopt;
  // A blank code is refused, but an accepted one is returned with its outer white space in place.
  if (loose::trim(code).empty()) return std::nullopt;
  return code;
}

// The port is required and compared as text, so "localhost" alone fails, and so does a port with a
// leading zero.
bool is_local_host_header(std::string_view host, std::uint16_t port) {
  const auto colon = host.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = host.substr(0, colon);
  const std::string_view port_text = host.substr(colon + 1);
  if (port_text != std::to_string(port)) return false;
  return name == "127.0.0.1" || text::ascii_iequals(name, "localhost");
}

// What follows the scheme must pass as a Host value. An https origin, "null" or an origin with a
// trailing slash is therefore refused.
bool is_local_origin(std::string_view origin, std::uint16_t port) {
  constexpr std::string_view scheme = "http://";
  if (origin.size() <= scheme.size() || !text::ascii_iequals(origin.substr(0, scheme.size()), scheme)) return false;
  return is_local_host_header(origin.substr(scheme.size()), port);
}

bool is_websocket_key(std::string_view key) {
  // 16 bytes are 22 base64 digits and two padding characters.
  if (key.size() != 24 || !key.ends_with("==")) return false;
  for (char c : key.substr(0, 22)) {
    const bool digit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!digit) return false;
  }
  return true;
}

// The first failed test decides the answer, so the order is part of the behaviour. The HTTP
// version comes last: an older request with a bad header gets the 400 for that header, not the
// 426.
std::optional<HandshakeRefusal> check_websocket_handshake(const HandshakeRequest& request) {
  if (request.method != "GET") return HandshakeRefusal{405, "Request method must be `GET`"};
  if (!request.connection || !has_token(*request.connection, "upgrade"))
    return HandshakeRefusal{400, "Connection header did not include 'upgrade'"};
  if (!request.upgrade || !has_token(*request.upgrade, "websocket"))
    return HandshakeRefusal{400, "`Upgrade` header did not include 'websocket'"};
  if (!request.websocket_version || trim_ows(*request.websocket_version) != "13")
    return HandshakeRefusal{400, "`Sec-WebSocket-Version` header did not include '13'"};
  if (!request.websocket_key) return HandshakeRefusal{400, "`Sec-WebSocket-Key` header missing"};
  if (request.websocket_key_repeated || !is_websocket_key(*request.websocket_key))
    return HandshakeRefusal{400, "`Sec-WebSocket-Key` header is not valid"};
  // Only an HTTP/1.1 connection can be switched to another protocol.
  if (request.version < 11)
    return HandshakeRefusal{426, "WebSocket request couldn't be upgraded since no upgrade state was present"};
  return std::nullopt;
}

}  // namespace zelto::widget
