#pragma once
// The local widget server's lifecycle: the start that creates the shared
// object, its queues and pumps and spawns the listener; the listener task,
// which binds 127.0.0.1 only while a user token is set and retries a failed
// bind on a fixed schedule; and the serve task of each successful bind.

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "widget_server/lib.hpp"
#include "widget_server/routes.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace zelto::widget {

class WidgetProxy;

/// The bind-retry schedule: 60 attempts 5 s apart, then one every 60 s.
inline constexpr std::uint32_t kFastBindRetries = 60;
inline constexpr std::chrono::milliseconds kFastBindDelay{5000};
inline constexpr std::chrono::milliseconds kSlowBindDelay{60000};
/// The listen backlog: the most the system allows (net.core.somaxconn caps
/// it). While every connection place is taken, new connections wait there
/// for a place; a queue of 128 is filled by one client that keeps reopening
/// what the server closes, and the system then drops a widget's connection
/// request and retries it only a second later.
inline constexpr int kListenBacklog = SOMAXCONN;

/// Settings of the local widget server.
struct LocalWidgetServerSettings {
  WidgetServerOptions server{};
  /// The port on 127.0.0.1; 0 lets the system pick one (tests read it back
  /// from ListenerStatus).
  std::uint16_t port = kWidgetServerPort;
  /// Deadlines, the connection cap and the link-guessing guard.
  WidgetServeLimits limits{};
};

/// What the listener shows of itself; written by the listener and its serve
/// tasks, readable from any thread.
struct ListenerStatus {
  /// The port being served; 0 while nothing listens.
  std::atomic<std::uint16_t> port{0};
  /// The failed-bind count of the current series (saturating).
  std::atomic<std::uint32_t> attempts{0};
  /// Connections open now, plain HTTP and widget WebSockets.
  std::atomic<std::size_t> connections{0};
  /// Of those, the widget WebSockets.
  std::atomic<std::size_t> widget_links{0};
  /// Bytes that the page proxy's answers hold now: bodies read whole until
  /// their last reader is done, and what passed-on answers have received
  /// from the remote site and not yet written to their widget.
  std::atomic<std::size_t> proxy_held_bytes{0};
  /// Bytes that request bodies hold now, over HTTP/1.1 and HTTP/2: from
  /// their head (an announced length) or their first bytes until they have
  /// been forwarded or refused.
  std::atomic<std::size_t> request_body_bytes{0};
};

/// A started local widget server.
struct LocalWidgetServer {
  WidgetServerHandle handle;
  std::shared_ptr<const ListenerStatus> listener;
  /// The listener task: it ends, stopping the server, once every copy of
  /// the handle's listener queue is gone.
  TaskHandle listener_task;
};

/// Creates the shared object with its queues and relay pumps, the page
/// proxy with its HTTP client, and spawns the listener on `executor`. The
/// listener binds nothing until the user-token command sends it a command.
LocalWidgetServer start_local_widget_server(boost::asio::any_io_executor executor, const Clock& clock,
                                            LocalWidgetServerSettings settings = {});

/// The listener task: applies the commands of `commands`, binds 127.0.0.1:`port`
/// while enabled, serves each successful bind until the next command, and
/// ends when every sending end of `commands` is gone (stopping the server).
boost::asio::awaitable<void> widget_server_bind(std::shared_ptr<WidgetServer> server,
                                                Receiver<ListenerCommand> commands, std::uint16_t port,
                                                std::shared_ptr<const WidgetProxy> proxy,
                                                std::shared_ptr<ListenerStatus> status,
                                                WidgetServeLimits limits = {});

}  // namespace zelto::widget
