#pragma once
// The push-channel WebSocket client: the handshake request built from a
// wss:// (or ws://) URL with browser-like headers, the connection (directly
// or over a tunnel, TLS by scheme) and the message reading and writing the
// collectors need.

#include "byte_stream.hpp"
#include "core/http/http_client.hpp"
#include "core/result.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::collector {

/// Where a WebSocket URL points.
struct WsEndpoint {
  bool tls = false;
  std::string host;         // without brackets
  std::uint16_t port = 0;   // the URL's, else 80 (ws) or 443 (wss)
  std::string host_header;  // host, with ":port" when the URL names one
  std::string target;       // path and query
};

/// The endpoint of a ws:// or wss:// URL; errors name what is wrong.
Result<WsEndpoint> parse_ws_endpoint(std::string_view url);

/// The handshake request: the endpoint and the extra header fields in order.
struct WsRequest {
  WsEndpoint endpoint;
  std::vector<http::Header> headers;
};

/// Sets `name` to `value`, replacing a field of the same name.
void set_header(WsRequest& request, std::string name, std::string value);

/// What one read gave.
struct WsRead {
  enum class Kind { Text, Binary, Closed, EndOfStream, Error };
  Kind kind = Kind::Error;
  /// The message bytes (Text, Binary), valid until the next read.
  std::span<const std::uint8_t> data;
  /// Closed: the peer's close code (none without payload) and reason.
  std::optional<std::uint16_t> close_code;
  std::string close_reason;
  /// Error: the read error's text.
  std::string error;
};

/// Control frames seen while reading.
enum class ControlFrameKind { Ping, Pong, Close };

/// An open WebSocket. Reads and writes happen on the executor of the
/// coroutine that opened it; at most one read and one write at a time.
class WsConnection {
 public:
  struct Impl;
  explicit WsConnection(std::unique_ptr<Impl> impl);
  ~WsConnection();

  /// The next text or binary message, or how reading ended. Pings are
  /// answered by the client itself.
  boost::asio::awaitable<WsRead> read();
  /// One binary message.
  boost::asio::awaitable<Status> write_binary(std::span<const std::uint8_t> bytes);
  /// A protocol Ping with an empty payload.
  boost::asio::awaitable<Status> ping();
  /// Called for each Ping, Pong and Close frame while a read is running.
  void on_control(std::function<void(ControlFrameKind)> observer);
  /// Drops the connection.
  void close();

 private:
  std::unique_ptr<Impl> impl_;
};

/// Opens the connection: TCP to the endpoint (or `tunnel` when given), TLS for
/// wss:// (the system's trusted certificates plus `extra_ca_pem`, the host
/// name checked), then the upgrade with the request's header fields.
boost::asio::awaitable<Result<std::shared_ptr<WsConnection>>> connect_ws(WsRequest request,
                                                                         std::optional<ByteStream> tunnel,
                                                                         std::string extra_ca_pem);

/// TLS client over `next` for `host` with the system's store plus `extra_ca_pem`.
boost::asio::awaitable<Result<ByteStream>> tls_over(ByteStream next, std::string host, std::string extra_ca_pem);

/// Resolves `host` and connects to the first address that accepts.
boost::asio::awaitable<Result<boost::asio::ip::tcp::socket>> tcp_connect(std::string host, std::uint16_t port);

/// Renders a Close frame for "remote close: ": "code=1000 reason=\"bye\"", or
/// "no close frame payload".
std::string render_close(const std::optional<std::uint16_t>& code, std::string_view reason);

}  // namespace zelto::collector
