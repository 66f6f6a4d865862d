#pragma once
// The room service's WebSocket endpoint and the opening handshake's header
// values, derived from the server's HTTP base URL and the access token, and
// the masked forms of both for the log. Pure functions.

#include "core/result.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zelto::uplink {

/// Header values of one connection attempt.
struct UplinkRequestHeaders {
  std::string origin;
  std::string referer;
  std::string userAgent;
  std::optional<std::string> deviceId;
  std::optional<std::string> authorization;
};

inline constexpr std::string_view kUplinkUserAgent = "Zelto-Rudi RuntimeUplink/1.0";

/// Trims Unicode white space, then one leading "Bearer " (exact case) and
/// the white space after it.
std::string strip_bearer_prefix(std::string_view token);

/// The WebSocket URL: wss for an https or wss base, ws otherwise; the base
/// path with its trailing "/" removed and "/ws/room" (after "/api") or
/// "/api/ws/room" appended; no query or fragment. Errors are the parser's.
Result<std::string> build_uplink_ws_url(std::string_view server_base_url);

/// Replaces everything before the first "://" of `base` with `scheme` and
/// parses the result (the text unchanged when it has no "://"); answers the
/// serialisation.
Result<std::string> force_ws_scheme(std::string_view base, std::string_view scheme);

/// Origin, Referer (the page URL: http(s), path ending in one "/", no query,
/// fragment or user-info), User-Agent, device id and Authorization. `token`
/// must already be normalised.
Result<UplinkRequestHeaders> uplink_build_endpoint(std::string_view server_base_url, std::string_view token,
                                                   const std::optional<std::string>& device_id);

/// The log form of a token: empty for an empty one; otherwise at most its
/// first 4 characters (none for 8 characters or fewer), "***" and the number
/// of characters, e.g. "abcd***(20)".
std::string mask_access_token(std::string_view token);

/// The masked header copy of the log: "Authorization", "Origin", "Referer",
/// "User-Agent", "X-Device-Id" (empty texts where a header is not sent).
nlohmann::json uplink_handshake_headers(const UplinkRequestHeaders& headers);

/// `url` with its user name and password removed, for the log; a text that
/// does not parse comes back with everything before the last "@" of its
/// authority cut.
std::string redact_url_userinfo(std::string_view url);

/// True for an HTTP header value: no byte 0x00-0x08, 0x0A-0x1F or 0x7F.
bool is_valid_header_value(std::string_view value);

/// True when `url` is a ws:// URL (the token would travel unencrypted) whose
/// host is not a loopback address or "localhost".
bool is_unencrypted_remote(std::string_view ws_url);

}  // namespace zelto::uplink
