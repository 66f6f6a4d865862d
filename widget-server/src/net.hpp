#pragma once
// Internal to the widget server's serving side: the Beast types that the
// serve task, the router and the widget session share. Included only by
// server.cpp, routes.cpp and session.cpp, so Beast stays out of the public
// headers.

#include "widget_server/lib.hpp"
#include "widget_server/proxy.hpp"
#include "widget_server/routes.hpp"

#include "core/event.hpp"

#include "core/clock.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffered_read_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace zelto::widget {

struct ListenerStatus;

namespace net {
using tcp = boost::asio::ip::tcp;
/// A widget's socket after the upgrade: reads first take the bytes that
/// came behind the upgrade request, then the socket's.
using WsLayer = boost::beast::buffered_read_stream<boost::beast::tcp_stream, boost::beast::flat_buffer>;
using WsStream = boost::beast::websocket::stream<WsLayer>;
}  // namespace net

}  // namespace zelto::widget

namespace boost::beast {
// The closing handshake's teardown for the widget layer: that of its socket.
inline void teardown(role_type role, zelto::widget::net::WsLayer& layer, error_code& ec) {
  using websocket::teardown;
  teardown(role, layer.next_layer(), ec);
}
template <class TeardownHandler>
void async_teardown(role_type role, zelto::widget::net::WsLayer& layer, TeardownHandler&& handler) {
  using websocket::async_teardown;
  async_teardown(role, layer.next_layer(), std::forward<TeardownHandler>(handler));
}
}  // namespace boost::beast

namespace zelto::widget {

namespace net {

/// Held by a connection for its whole life, WebSocket included; the count
/// of ListenerStatus::connections goes down when the last copy goes.
using ConnectionSlot = std::shared_ptr<const void>;

/// The connection cap, counted in ListenerStatus::connections.
class ConnectionSlots {
 public:
  ConnectionSlots(std::size_t limit, std::shared_ptr<ListenerStatus> status);
  /// A slot for a new connection; null at the cap.
  ConnectionSlot try_take();
  bool full() const;
  std::size_t open() const;
  std::size_t limit() const { return limit_; }

 private:
  std::size_t limit_;
  std::shared_ptr<ListenerStatus> status_;
};

/// Lets a repeated log line through at most once per interval and counts
/// the events it stands for.
class ReportThrottle {
 public:
  explicit ReportThrottle(Duration interval) : interval_(interval) {}
  /// Counts one event; the events since the last report when one is due.
  std::optional<std::uint64_t> count(SteadyClock::time_point now);

 private:
  std::mutex mutex_;
  Duration interval_;
  std::optional<SteadyClock::time_point> last_;
  std::uint64_t pending_ = 0;
};

/// A token bucket over refusals of unknown link codes: once the burst is
/// spent, no link is looked up (valid or not) until the next token, so
/// codes cannot be guessed faster than the refill.
class LinkGuessGuard {
 public:
  LinkGuessGuard(std::size_t burst, Duration refill);
  /// Whether a link may be looked up now; false counts a throttled answer.
  bool allows_lookup(SteadyClock::time_point now);
  /// An unknown code was refused.
  void refused(SteadyClock::time_point now);

 private:
  void refill_locked(SteadyClock::time_point now);
  void report_locked(SteadyClock::time_point now);
  std::mutex mutex_;
  std::size_t burst_;
  Duration refill_;
  std::size_t tokens_;
  SteadyClock::time_point refilled_{};
  bool started_ = false;
  std::uint64_t refused_ = 0;
  std::uint64_t throttled_ = 0;
  ReportThrottle reports_;
};

}  // namespace net

/// What every request handler of one serve task reads.
struct WidgetRouter {
  std::shared_ptr<WidgetServer> server;
  std::shared_ptr<const WidgetProxy> proxy;
  /// The port being served, for the Host and Origin checks.
  std::uint16_t port = 0;
  WidgetServeLimits limits;
  std::shared_ptr<net::LinkGuessGuard> guesses;
};

namespace net {

/// The plain HTTP connections of one serve task, so that a stop can ask
/// each to finish: idle ones end at once, busy ones after their answer.
/// Connections that switched to WebSocket leave the set.
class ConnectionTracker {
 public:
  /// Adds a connection; `stop` is called (from any thread) when the server
  /// stops, at once when it has stopped already. Returns its id.
  std::uint64_t add(std::function<void()> stop);
  void remove(std::uint64_t id);
  /// Asks every connection to finish; later ones are asked as they come.
  void stop_all();
  /// Returns once stop_all() was called and every connection has left.
  boost::asio::awaitable<void> drained() const;

 private:
  void check_drained_locked();
  std::mutex mutex_;
  std::map<std::uint64_t, std::function<void()>> stops_;
  std::uint64_t next_id_ = 1;
  bool stopping_ = false;
  AsyncEvent drained_;
};

/// Serves one accepted connection: requests one after another, each routed
/// to the realtime handler or the page proxy, until the peer goes, the
/// server stops, or the connection becomes a widget WebSocket.
/// The connection holds `slot` until it ends, as a WebSocket too.
boost::asio::awaitable<void> serve_http_connection(std::shared_ptr<const WidgetRouter> router, tcp::socket socket,
                                                   std::shared_ptr<ConnectionTracker> tracker, ConnectionSlot slot);

/// One widget's WebSocket after the upgrade; runs on the stream's strand.
/// The connection is dropped `close_limit` after a close is queued for it,
/// or after its read side ended, unless it has ended by then.
boost::asio::awaitable<void> widget_ws_session(std::shared_ptr<WsStream> ws, RuntimeLink link,
                                               std::shared_ptr<WidgetServer> server,
                                               std::shared_ptr<const LinkKey> key, Duration close_limit,
                                               ConnectionSlot slot);

}  // namespace net
}  // namespace zelto::widget
