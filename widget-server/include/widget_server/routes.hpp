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
namespace net {
class ConnectionSlots;
class LinkGuessGuard;
class UpstreamBudget;
}  // namespace net

/// Largest request head (request line and headers) read.
inline constexpr std::size_t kMaxRequestHeaderBytes = 65536;

/// The answer to a request whose Host header names another server.
inline constexpr unsigned kBadHostStatus = 403;
inline constexpr const char* kBadHostBody = "invalid Host header";

/// The answer to a WebSocket upgrade or a POST sent by a page of another
/// origin than this server's own.
inline constexpr unsigned kBadOriginStatus = 403;
inline constexpr const char* kBadOriginBody = "invalid Origin header";
/// The answer to an upgrade while every widget link place is taken.
inline constexpr unsigned kWidgetLinksFullStatus = 503;
inline constexpr const char* kWidgetLinksFullBody = "too many widget connections";
/// The answer to a proxied request while every request to the remote site
/// that the descriptors allow is in progress.
inline constexpr unsigned kUpstreamBusyStatus = 503;
inline constexpr const char* kUpstreamBusyBody = "too many proxied requests in progress";
/// The answer to a request other than an upgrade on a place beyond the cap.
inline constexpr unsigned kUpgradeOnlyStatus = 503;
inline constexpr const char* kUpgradeOnlyBody = "too many connections";
/// The answer to a request whose body (or HTTP/2 head) stalled.
inline constexpr unsigned kRequestTimeoutStatus = 408;
inline constexpr const char* kRequestTimeoutBody = "request body too slow";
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
  /// A request body that is read (POST /runtime/open), over HTTP/1.1 or
  /// HTTP/2, must have arrived whole within this time, and at no point
  /// fall behind `body_min_rate` bytes a second counted from
  /// `body_grace` after it began; one that does is answered 408. An HTTP/2
  /// stream's head has the same limits.
  std::chrono::milliseconds request_body{30000};
  std::chrono::milliseconds body_grace{5000};
  std::size_t body_min_rate = 16384;
  /// A widget's message, once its first bytes came, is held to the same
  /// kind of limit: the rest must follow at `frame_min_rate` bytes a
  /// second counted from `frame_grace` after it began, or the link is
  /// dropped.
  std::chrono::milliseconds frame_grace{5000};
  std::size_t frame_min_rate = 16384;
  /// An answer, or the upgrade's 101, that makes no progress this long
  /// ends its connection.
  std::chrono::milliseconds write_stall{30000};
  /// Once a close is queued for a widget, its connection is dropped after
  /// this long unless the close handshake ended it first.
  std::chrono::milliseconds widget_close{5000};
  /// A widget link that receives nothing at all for this long (it is
  /// pinged halfway through) is dropped: a widget stalled in the middle of
  /// a frame, or gone without a close.
  std::chrono::milliseconds widget_idle{60000};
  /// Plain HTTP connections open at once. At the cap a connection that is
  /// only waiting is closed to make room, the one that has waited longest
  /// first: one that has sent part of a request head at once, then, once
  /// they have waited `eviction_grace`, one that has sent nothing, one
  /// waiting on its peer (for its next request, the rest of a body, or the
  /// reading of an answer), and, once it has waited `remote_wait_grace`,
  /// a request waiting for the remote site. A request cut short so is
  /// answered 503 (an HTTP/2 connection gets a GOAWAY). While none may
  /// go, new connections wait in the backlog.
  std::size_t max_connections = 256;
  std::chrono::milliseconds eviction_grace{250};
  std::chrono::milliseconds remote_wait_grace{250};
  /// Places beyond `max_connections` for connections accepted while every
  /// plain place is busy: such a connection may upgrade to a widget link;
  /// any other request waits up to twice `eviction_grace` for a plain
  /// place to make room, else it is answered 503. At this cap the one that
  /// has waited longest makes room for a newer one.
  std::size_t upgrade_places = 32;
  /// Widget links open at once, counted apart from plain connections; an
  /// upgrade past it is answered 503.
  std::size_t max_widget_links = 256;
  /// Requests to the remote site in progress at once (answers passed on
  /// while they arrive included, which may not take the last
  /// `upstream_kept_for_fetches`). 0: from the soft descriptor limit, less
  /// one descriptor for every connection place (upgrade-only ones included)
  /// and widget link and
  /// `descriptor_reserve` for the rest of the program, over the
  /// descriptors each request may hold (kProxyDescriptorsPerFetch). A
  /// request past it is answered 503.
  std::size_t max_upstream = 0;
  std::size_t upstream_kept_for_fetches = 32;
  std::size_t descriptor_reserve = 256;
  /// Bytes that proxied requests and their answers may hold at once, over
  /// HTTP/1.1 and HTTP/2 together: a request to the remote site counts
  /// kProxyFetchBytes until it is answered, then an answer read whole its
  /// body and a passed-on one the same bytes still, until it is written
  /// (a client that does not read holds it for the write stall). A request
  /// that finds too few left is answered 503 as above. A request body
  /// takes from it too, from before any of it is kept until it has been
  /// forwarded: its announced length, else kProxyMaxRequestBody; one that
  /// finds too few left is answered the same 503 and not read further. At
  /// least one request's worth, body included.
  std::size_t held_answer_bytes = std::size_t{256} << 20;
  /// Unknown link codes refused at once in a burst, and the time after
  /// which one more is; past the burst each refusal waits for its turn, at
  /// most `unknown_link_max_penalty`, and its connection ends after it.
  /// Codes that are in the table are never held back.
  std::size_t unknown_link_burst = 60;
  std::chrono::milliseconds unknown_link_refill{50};
  std::chrono::milliseconds unknown_link_max_penalty{1000};
};

/// The router of one serve task over the shared state, the page proxy and
/// the port being served, with the limits of its connections, the
/// listener's connection places, its guard against guessed link codes and
/// its budget of requests to the remote site (all kept across rebinds).
std::shared_ptr<const WidgetRouter> widget_router(std::shared_ptr<WidgetServer> server,
                                                  std::shared_ptr<const WidgetProxy> proxy, std::uint16_t port,
                                                  const WidgetServeLimits& limits,
                                                  std::shared_ptr<net::ConnectionSlots> slots,
                                                  std::shared_ptr<net::LinkGuessGuard> guesses,
                                                  std::shared_ptr<net::UpstreamBudget> upstream);

}  // namespace zelto::widget
