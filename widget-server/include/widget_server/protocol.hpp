#pragma once
// The request-level rules of the local widget server that need no socket:
// which target goes to the realtime route, the link code it names, the
// WebSocket opening-handshake checks with their answers, and the Host check
// that keeps pages of other sites (DNS rebinding) off the loopback server.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::widget {

/// The authority ("host:port") of an absolute-form target; nothing for a
/// target of any other form.
std::optional<std::string_view> request_target_authority(std::string_view target);

/// The path and query of a request target: an origin-form target as sent,
/// the path and query of an absolute-form one; an empty path counts as "/".
std::string request_path_and_query(std::string_view target);

/// Whether a path and query belongs to the realtime route: its path (the
/// text before the first "?") is "/realtime/" followed by at least one byte.
bool is_realtime_route(std::string_view path_and_query);

/// The link code of a realtime target (path and query): the one path segment
/// after "realtime/", percent-decoded, valid UTF-8 and not blank; returned
/// untrimmed. Nothing when any of that fails. The query is never read.
std::optional<std::string> parse_realtime_link_code(std::string_view path_and_query);

/// Whether a Host header names this server: "127.0.0.1:PORT" or
/// "localhost:PORT" (letter case ignored) with the port it listens on.
bool is_local_host_header(std::string_view host, std::uint16_t port);

/// Whether an Origin header names this server: "http://" and a host that
/// is_local_host_header accepts. "null" and every other origin are foreign.
bool is_local_origin(std::string_view origin, std::uint16_t port);

/// Whether a Sec-WebSocket-Key value is the base64 text of 16 bytes.
bool is_websocket_key(std::string_view key);

/// The parts of a request the opening-handshake checks read; a header that
/// is absent is nothing.
struct HandshakeRequest {
  std::string_view method;
  unsigned version = 11;  ///< 10 for HTTP/1.0, 11 for HTTP/1.1
  std::optional<std::string_view> connection;
  std::optional<std::string_view> upgrade;
  std::optional<std::string_view> websocket_version;
  std::optional<std::string_view> websocket_key;
  /// More than one Sec-WebSocket-Key header came.
  bool websocket_key_repeated = false;
};

/// The answer to a request that is no WebSocket opening handshake.
struct HandshakeRefusal {
  unsigned status;
  std::string_view body;
};

/// Checks, in order: method GET, a Connection header with the token
/// "upgrade", an Upgrade header with "websocket", Sec-WebSocket-Version 13,
/// a Sec-WebSocket-Key that is one base64 text of 16 bytes, and a connection
/// that can switch protocols (HTTP/1.1).
/// Header values compare without regard to ASCII letter case. Nothing when
/// every check passes.
std::optional<HandshakeRefusal> check_websocket_handshake(const HandshakeRequest& request);

}  // namespace zelto::widget
