#pragma once
// Internal to the widget server's serving side: the Beast types that the
// serve task, the router and the widget session share. Included only by
// server.cpp, routes.cpp and session.cpp, so Beast stays out of the public
// headers.

#include "widget_server/lib.hpp"
#include "widget_server/proxy.hpp"
#include "widget_server/routes.hpp"

#include "core/event.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace zelto::widget {

namespace net {
using tcp = boost::asio::ip::tcp;
using WsStream = boost::beast::websocket::stream<boost::beast::tcp_stream>;
}  // namespace net

/// What every request handler of one serve task reads.
struct WidgetRouter {
  std::shared_ptr<WidgetServer> server;
  std::shared_ptr<const WidgetProxy> proxy;
  /// The port being served, for the Host check.
  std::uint16_t port = 0;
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
boost::asio::awaitable<void> serve_http_connection(std::shared_ptr<const WidgetRouter> router, tcp::socket socket,
                                                   std::shared_ptr<ConnectionTracker> tracker);

/// One widget's WebSocket after the upgrade; runs on the stream's strand.
boost::asio::awaitable<void> widget_ws_session(std::shared_ptr<WsStream> ws, RuntimeLink link,
                                               std::shared_ptr<WidgetServer> server,
                                               std::shared_ptr<const LinkKey> key);

}  // namespace net
}  // namespace zelto::widget
