#include "widget_server/server.hpp"

#include "core/log/log.hpp"
#include "core/runtime.hpp"
#include "net.hpp"
#include "widget_server/proxy.hpp"
#include "widget_server/routes.hpp"
#include "core/await_tuple.hpp"
#include "log_target.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <limits>

#include <sys/resource.h>
#include <optional>

namespace zelto::widget {

namespace asio = boost::asio;
using net::tcp;

namespace {

// How often a serve task at the connection cap looks for a free slot.
constexpr std::chrono::milliseconds kCapRecheck{20};

// --- Serve task ----------------------------------------------------------------

// The listening socket of one serve task and what closing it means. Touched
// only on the serve task's strand.
struct ServeShared {
  std::shared_ptr<tcp::acceptor> acceptor;
  std::shared_ptr<WidgetServer> server;
  std::shared_ptr<ListenerStatus> status;
  // Shared by every serve task of the listener, so a draining one counts too.
  std::shared_ptr<net::ConnectionSlots> slots;
  std::shared_ptr<net::ReportThrottle> cap_reports;
  AsyncEvent socket_closed;
  bool closed = false;

  // Closing the listening socket ends `listening`: from here on the port is
  // free for the next bind, while open connections may still be draining.
  void close() {
    if (closed) return;
    closed = true;
    boost::system::error_code ignored;
    acceptor->close(ignored);
    server->set_listening_port(0);
    status->port.store(0);
    socket_closed.set();
  }
};

asio::awaitable<void> watch_stop(std::shared_ptr<ServeShared> shared, OneShotReceiver<bool> stop) {
  // Resolves when the listener fires the signal and when it drops it.
  co_await stop.wait();
  shared->close();
}

// Accept errors that concern one connection or a passing shortage; the
// server goes on after them.
bool is_transient_accept_error(const boost::system::error_code& ec) {
  namespace errc = boost::system::errc;
  return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
         ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error::would_block || ec == asio::error::try_again ||
         ec == errc::make_error_code(errc::too_many_files_open_in_system) ||
         ec == errc::make_error_code(errc::protocol_error) || ec == errc::make_error_code(errc::interrupted);
}

asio::awaitable<void> widget_serve(std::shared_ptr<ServeShared> shared, std::shared_ptr<const WidgetRouter> router,
                                   OneShotReceiver<bool> stop) {
  const auto strand = co_await asio::this_coro::executor;
  auto tracker = std::make_shared<net::ConnectionTracker>();
  asio::co_spawn(strand, watch_stop(shared, std::move(stop)), asio::detached);

  const Clock& clock = shared->server->clock();
  boost::system::error_code serve_error;
  for (;;) {
    // At the cap with every place busy, new connections wait in the
    // backlog until one ends (otherwise a waiting one makes room).
    if (shared->slots->full() && !shared->slots->upgrade_place_free()) {
      if (auto times = shared->cap_reports->count(clock.steady_now()))
        ZLOG_WARN(kLogTarget, fmt::format("connection limit reached ({} open, {} times since the last report); new "
                                          "connections wait",
                                          shared->slots->open(), *times));
      while (shared->slots->full() && !shared->slots->upgrade_place_free() && !shared->closed)
        co_await clock.sleep_for(kCapRecheck);
      if (shared->closed) break;
    }
    // Each connection on a strand of its own; named first (GCC 12 and
    // temporaries inside co_await).
    auto connection_strand = asio::make_strand(shared->server->executor());
    auto [ec, accepted] = co_await shared->acceptor->async_accept(connection_strand, kTuple);
    if (shared->closed) break;
    if (ec) {
      if (!is_transient_accept_error(ec)) {
        serve_error = ec;
        break;
      }
      // Out of descriptors and the like: give the system a moment.
      co_await clock.sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    tcp::socket socket(std::move(accepted));
    // Every plain place busy: a widget still has a way in.
    net::ConnectionSlot slot = shared->slots->try_take();
    const bool upgrade_only = !slot;
    if (upgrade_only) slot = shared->slots->try_take_upgrade_only();
    if (!slot) continue;  // the socket closes as it goes
    const auto executor = socket.get_executor();
    auto connection = net::serve_http_connection(router, std::move(socket), tracker, std::move(slot), upgrade_only);
    asio::co_spawn(executor, std::move(connection), [](std::exception_ptr error) {
      if (error) detail::report_task_failure("widget-http-connection", error);
    });
  }

  shared->close();
  // Open requests finish; widget WebSockets are not part of this.
  tracker->stop_all();
  co_await tracker->drained();
  if (serve_error) ZLOG_WARN(kLogTarget, "server error: " + serve_error.message());
}

// --- Listener ------------------------------------------------------------------

struct ListenerEvent {
  enum class Kind : std::uint8_t { command, retry, closed };
  Kind kind = Kind::command;
  ListenerCommand command = ListenerCommand::TokenChanged;
  std::uint64_t generation = 0;
};

// Commands and retry timers meet in one queue, so a command that arrives as
// a delay ends is never lost between two waits.
asio::awaitable<void> forward_commands(Receiver<ListenerCommand> commands, Sender<ListenerEvent> events) {
  while (auto command = co_await commands.recv()) {
    ListenerEvent event;
    event.kind = ListenerEvent::Kind::command;
    event.command = *command;
    events.send(event);
  }
  ListenerEvent closed;
  closed.kind = ListenerEvent::Kind::closed;
  events.send(closed);
}

asio::awaitable<void> retry_after(const Clock& clock, Duration delay, Sender<ListenerEvent> events,
                                  std::uint64_t generation) {
  co_await clock.sleep_for(delay);
  ListenerEvent event;
  event.kind = ListenerEvent::Kind::retry;
  event.generation = generation;
  events.send(event);
}

struct Serving {
  OneShotSender<bool> stop;
  std::shared_ptr<ServeShared> shared;
};

std::shared_ptr<tcp::acceptor> bind_loopback(const asio::any_io_executor& executor, std::uint16_t port,
                                             boost::system::error_code& ec) {
  auto acceptor = std::make_shared<tcp::acceptor>(executor);
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(kListenBacklog, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor->close(ignored);
    return nullptr;
  }
  return acceptor;
}

void log_bind_failure(std::uint32_t n, const std::string& error) {
  if (n <= kFastBindRetries) {
    ZLOG_WARN(kLogTarget, fmt::format("listen failed (attempt {}/{}), retry in {}ms: {}", n, kFastBindRetries,
                                      kFastBindDelay.count(), error));
  } else if (n == kFastBindRetries + 1) {
    ZLOG_ERROR(kLogTarget,
               fmt::format("listen failed {} times (~{}s), slowing down to every {}s until bound or userToken "
                           "changes: {}",
                           n - 1, static_cast<std::uint64_t>(n - 1) * kFastBindDelay.count() / 1000,
                           kSlowBindDelay.count() / 1000, error));
  } else {
    ZLOG_DEBUG(kLogTarget, fmt::format("listen failed (attempt {}), retry in {}ms: {}", n, kSlowBindDelay.count(), error));
  }
}

}  // namespace

asio::awaitable<void> widget_server_bind(std::shared_ptr<WidgetServer> server, Receiver<ListenerCommand> commands,
                                         std::uint16_t port, std::shared_ptr<const WidgetProxy> proxy,
                                         std::shared_ptr<ListenerStatus> status, WidgetServeLimits limits) {
  const auto executor = co_await asio::this_coro::executor;
  const Clock& clock = server->clock();
  auto slots = std::make_shared<net::ConnectionSlots>(limits.max_connections, limits.max_widget_links,
                                                      limits.upgrade_places, Duration(limits.eviction_grace),
                                                      Duration(limits.remote_wait_grace), server->clock(), status);
  // One guard for the listener's life: a rebind must not give a guesser a
  // fresh burst.
  auto guesses = std::make_shared<net::LinkGuessGuard>(limits.unknown_link_burst, limits.unknown_link_refill,
                                                       limits.unknown_link_max_penalty);
  auto cap_reports = std::make_shared<net::ReportThrottle>(std::chrono::minutes(1));
  // The descriptors the process may open, as the listener starts (the
  // program raises its soft limit to the hard one before).
  rlimit files{};
  const std::uint64_t soft = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                                 ? files.rlim_cur
                                 : std::uint64_t{1} << 20;
  auto upstream = net::UpstreamBudget::for_descriptor_limit(
      soft, limits, std::shared_ptr<std::atomic<std::size_t>>(status, &status->request_body_bytes));
  auto [events_tx, events_rx] = channel<ListenerEvent>();
  spawn(executor, forward_commands(std::move(commands), events_tx), "widget-listener-commands");

  bool enabled = false;
  std::uint32_t attempts = 0;
  std::optional<Serving> serving;
  TaskHandle retry;
  std::uint64_t retry_generation = 0;
  bool ended = false;

  while (!ended) {
    if (enabled && !serving) {
      boost::system::error_code ec;
      auto acceptor = bind_loopback(server->executor(), port, ec);
      if (acceptor) {
        boost::system::error_code local_ec;
        tcp::endpoint local = acceptor->local_endpoint(local_ec);
        if (local_ec) local = tcp::endpoint(asio::ip::address_v4::loopback(), port);
        ZLOG_INFO(kLogTarget, fmt::format("listening on ws://{}:{}", local.address().to_string(), local.port()));
        attempts = 0;
        status->attempts.store(0);
        status->port.store(local.port());
        auto [stop_tx, stop_rx] = oneshot<bool>();
        auto shared = std::make_shared<ServeShared>();
        shared->acceptor = std::move(acceptor);
        shared->server = server;
        shared->status = status;
        shared->slots = slots;
        shared->cap_reports = cap_reports;
        server->set_listening_port(local.port());
        auto router = widget_router(server, proxy, local.port(), limits, slots, guesses, upstream);
        spawn(server->executor(), widget_serve(shared, std::move(router), std::move(stop_rx)), "widget-serve");
        serving = Serving{std::move(stop_tx), std::move(shared)};
        continue;
      }
      if (attempts != std::numeric_limits<std::uint32_t>::max()) ++attempts;
      status->attempts.store(attempts);
      log_bind_failure(attempts, ec.message());
      const Duration delay = attempts <= kFastBindRetries ? Duration(kFastBindDelay) : Duration(kSlowBindDelay);
      retry = spawn(executor, retry_after(clock, delay, events_tx, ++retry_generation), "widget-listener-retry");
    }

    // Wait for whatever comes next: a command, the end of a delay, or the end.
    for (;;) {
      std::optional<ListenerEvent> event = co_await events_rx.recv();
      if (!event || event->kind == ListenerEvent::Kind::closed) {
        ended = true;
        break;
      }
      if (event->kind == ListenerEvent::Kind::retry) {
        if (event->generation == retry_generation && enabled && !serving) break;
        continue;  // a delay that a command already cut short
      }
      retry.abort();
      ++retry_generation;
      if (serving) {
        Serving stopped = std::move(*serving);
        serving.reset();
        stopped.stop.send(true);
        // The next bind waits for the old listening socket to close, not
        // for its connections to drain, so it does not collide with it.
        co_await stopped.shared->socket_closed.wait();
      }
      switch (event->command) {
        case ListenerCommand::TokenChanged:
          enabled = true;
          attempts = 0;
          status->attempts.store(0);
          break;
        case ListenerCommand::EnsureListening:
          enabled = true;
          break;
        case ListenerCommand::StopListening:
          enabled = false;
          break;
      }
      break;
    }
  }

  retry.abort();
  // Dropping the signal stops the server.
  serving.reset();
}

LocalWidgetServer start_local_widget_server(asio::any_io_executor executor, const Clock& clock,
                                            LocalWidgetServerSettings settings) {
  auto status = std::make_shared<ListenerStatus>();
  std::shared_ptr<std::atomic<std::size_t>> held(status, &status->proxy_held_bytes);
  auto client = WidgetProxy::build_client();
  std::shared_ptr<const WidgetProxy> proxy;
  if (client.ok()) {
    proxy = std::make_shared<const WidgetProxy>(clock, std::move(*client), std::move(held));
  } else {
    ZLOG_WARN(kLogTarget, "proxy HTTP client unavailable: " + client.error());
    proxy = std::make_shared<const WidgetProxy>(
        clock, ProxyFetch([](http::Request) -> asio::awaitable<Result<http::StreamedResponse>> {
          co_return fail("no HTTP client");
        }),
        std::move(held));
  }
  StartedWidgetServer started = start_widget_server(executor, clock, std::move(settings.server));
  TaskHandle listener =
      spawn(executor,
            widget_server_bind(started.handle.server, std::move(started.listener_commands), settings.port,
                               std::move(proxy), status, settings.limits),
            "widget-listener");
  return LocalWidgetServer{std::move(started.handle), std::move(status), std::move(listener)};
}

}  // namespace zelto::widget
