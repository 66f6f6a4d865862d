#pragma once
// What the two push-channel collectors share: the handshake request, the
// tunnel target, bounded connect attempts and the heartbeat's lifetime.

#include "core/runtime.hpp"
#include "live_collector/collector_events.hpp"
#include "watchdog.hpp"
#include "ws_client.hpp"

#include <boost/asio/awaitable.hpp>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto::collector {

inline constexpr std::string_view kLogTarget = "live_collector";

/// The handshake request of `websocket_url` with `headers` set in order and
/// the Cookie when `cookie` is not empty. Errors: `request_error` with the
/// cause, or "failed to parse header value" for a cookie that is no header value.
Result<WsRequest> build_collector_request(std::string_view websocket_url, std::string_view request_error,
                                          std::initializer_list<std::pair<std::string_view, std::string>> headers,
                                          std::string_view cookie);

/// Host and port of the tunnel target: the URL's port, else its scheme's
/// default, else 443. Errors: `parse_error` with the cause, or `host_error`.
Result<std::pair<std::string, std::uint16_t>> tunnel_target(std::string_view websocket_url, std::string_view parse_error,
                                                            std::string_view host_error);

using ConnectResult = Result<std::shared_ptr<WsConnection>>;

/// A dialect's texts for its connect attempts (each an error's prefix).
struct ConnectTexts {
  std::string_view parse_error;   ///< a websocketUrl that does not parse
  std::string_view host_error;    ///< a websocketUrl without a host
  std::string_view proxy_error;   ///< a failed handshake through the configured proxy
  std::string_view direct_error;  ///< a failed direct connect
  /// A failed handshake through the system proxy; empty: a failed direct
  /// connect is not tried again through the system proxy.
  std::string_view system_proxy_error;
  /// Whether a time-out is reported under the attempt's prefix
  /// ("<prefix>: WS handshake timed out") rather than bare.
  bool timeout_under_prefix = false;
};

/// Connects `request`: through the configured proxy when `args` has one;
/// else directly and, where `texts` allows and a system proxy applies to the
/// target, once more through the system proxy, reporting the direct error
/// when that fails too. Each attempt is bounded to 8 s on the context's
/// clock ("WS handshake timed out"); a tunnel error comes back unchanged.
boost::asio::awaitable<ConnectResult> connect_proxy_or_direct(const CollectorConnectArgs& args,
                                                              const WsRequest& request, const CollectorContext& ctx,
                                                              ConnectTexts texts);

/// What differs between the dialects when a push channel is opened.
struct PushChannelOpening {
  std::string_view web_host;         ///< Referer and Origin
  std::string_view user_agent;
  std::string_view accept_language;
  std::string_view request_error;    ///< prefix of a bad handshake request
  ConnectTexts connect;
};

/// Builds the handshake request of `args` (the browser's headers for the
/// dialect and the cookie) and connects it with `connect_proxy_or_direct`;
/// the open connection comes back in a fresh writer. Errors: the request's,
/// then the connect attempt's.
boost::asio::awaitable<Result<std::shared_ptr<SharedWriter>>> open_push_channel(const CollectorConnectArgs& args,
                                                                                const CollectorContext& ctx,
                                                                                PushChannelOpening opening);

/// Sends one event (moved from `event`), waiting for room; false when the
/// session is gone. It takes a named event because GCC 12 destroys a
/// temporary inside a co_await expression twice.
boost::asio::awaitable<bool> post(const CollectorEventSender& events, CollectorEvent& event);

/// Sends `frame` and then a protocol Ping under the writer's lock every 10 s,
/// the first time `first_delay` after the task starts; ticks that fell behind
/// follow one after the other. Ends at the first failed write or Ping, logging
/// `send_failed` or `ping_failed` followed by the error.
boost::asio::awaitable<void> run_heartbeat(std::shared_ptr<SharedWriter> writer, std::vector<std::uint8_t> frame,
                                           SteadyClock::duration first_delay, const Clock* clock,
                                           std::string_view send_failed, std::string_view ping_failed);

/// Ends the heartbeat and drops the connection when the collector ends, by
/// return or by cancellation.
class ConnectionScope {
 public:
  explicit ConnectionScope(std::shared_ptr<SharedWriter> writer) : writer_(std::move(writer)) {}
  ConnectionScope(const ConnectionScope&) = delete;
  ConnectionScope& operator=(const ConnectionScope&) = delete;
  ~ConnectionScope() {
    heartbeat_.abort();
    writer_->connection->on_control(nullptr);
    writer_->connection->close();
  }
  void set_heartbeat(TaskHandle heartbeat) { heartbeat_ = std::move(heartbeat); }

 private:
  std::shared_ptr<SharedWriter> writer_;
  TaskHandle heartbeat_;
};

}  // namespace zelto::collector
