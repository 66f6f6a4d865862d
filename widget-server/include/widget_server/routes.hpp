#pragma once
// The router of the local widget server: "/realtime/*rest" opens a widget
// WebSocket for a registered runtime link, every other path goes to the
// remote page proxy. Each request must name this server in its Host header
// (127.0.0.1:PORT or localhost:PORT), which keeps pages of other sites that
// resolve their own name to 127.0.0.1 away from it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace zelto::widget {

class WidgetServer;
class WidgetProxy;
struct WidgetRouter;

/// Largest request head (request line and headers) read.
inline constexpr std::size_t kMaxRequestHeaderBytes = 65536;

/// The answer to a request whose Host header names another server.
inline constexpr unsigned kBadHostStatus = 403;
inline constexpr const char* kBadHostBody = "invalid Host header";

/// The answer to a WebSocket upgrade or a POST sent by a page of another
/// origin than this server's own.
inline constexpr unsigned kBadOriginStatus = 403;
inline constexpr const char* kBadOriginBody = "invalid Origin header";
/// The answer to every realtime upgrade while unknown link codes come in
/// faster than the guard lets them.
inline constexpr unsigned kLinkThrottledStatus = 429;
inline constexpr const char* kLinkThrottledBody = "too many unknown runtime links";
/// The answers to a request head that cannot be read.
inline constexpr const char* kHeadTooLargeBody = "request head too large";
inline constexpr const char* kMalformedHeadBody = "malformed request";

/// What a connection may cost the server: every read and write has a
/// deadline, the connections open at once are capped, and guessing link
/// codes is slowed down.
struct WidgetServeLimits {
  /// A request head must have arrived whole this long after the connection
  /// began to wait for it (so an idle keep-alive connection ends too).
  std::chrono::milliseconds request_head{20000};
  /// A request body that is read (POST /runtime/open) must have arrived
  /// whole within this time.
  std::chrono::milliseconds request_body{30000};
  /// An answer, or the upgrade's 101, that makes no progress this long
  /// ends its connection.
  std::chrono::milliseconds write_stall{30000};
  /// Once a close is queued for a widget, its connection is dropped after
  /// this long unless the close handshake ended it first.
  std::chrono::milliseconds widget_close{5000};
  /// Connections open at once, plain HTTP and widget WebSockets together;
  /// at the cap new connections wait in the listen backlog.
  std::size_t max_connections = 256;
  /// Unknown link codes refused in a burst, and the time after which one
  /// more is allowed. Once the burst is spent, every realtime upgrade is
  /// answered 429 until the next one is allowed.
  std::size_t unknown_link_burst = 60;
  std::chrono::milliseconds unknown_link_refill{50};
};

/// The router of one serve task over the shared state, the page proxy and
/// the port being served, with the limits of its connections.
std::shared_ptr<const WidgetRouter> widget_router(std::shared_ptr<WidgetServer> server,
                                                  std::shared_ptr<const WidgetProxy> proxy, std::uint16_t port,
                                                  const WidgetServeLimits& limits = {});

}  // namespace zelto::widget
