#include "widget_server/session.hpp"

#include "net.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <span>

namespace zelto::widget::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Drops the connection when the widget leaves a close frame unanswered.
// Holds the stream weakly: a connection that ended in time is left alone.
asio::awaitable<void> close_watchdog(std::weak_ptr<WsStream> weak, const Clock& clock) {
  co_await clock.sleep_for(kCloseHandshakeLimit);
  if (auto ws = weak.lock()) {
    boost::system::error_code ignored;
    beast::get_lowest_layer(*ws).socket().close(ignored);
  }
}

void mark_dead(const std::weak_ptr<ClientLink>& weak) {
  if (auto link = weak.lock()) link->alive.store(false);
}

// The writer holds the link weakly: once the session and the store have let
// go of it, the last sending end of the queue is gone and the writer ends.
asio::awaitable<void> run_widget_writer(std::shared_ptr<WsStream> ws, Receiver<OutboundItem> queue,
                                        std::weak_ptr<ClientLink> link, const Clock& clock) {
  while (auto item = co_await queue.recv()) {
    if (item->kind == OutboundItem::Kind::close) {
      websocket::close_reason reason;
      reason.code = item->close_code;
      reason.reason = item->close_reason;
      asio::co_spawn(ws->get_executor(), close_watchdog(ws, clock), asio::detached);
      auto [ec] = co_await ws->async_close(reason, kTuple);
      (void)ec;
      mark_dead(link);
      break;
    }
    ws->binary(item->kind == OutboundItem::Kind::binary);
    auto [ec, written] = co_await ws->async_write(asio::buffer(item->bytes), kTuple);
    (void)written;
    if (auto l = link.lock()) l->queued_bytes.fetch_sub(item->counted);
    if (ec) {
      mark_dead(link);
      break;
    }
  }
  // Later puts fail; whatever is still queued is dropped unsent.
  queue.close();
}

}  // namespace

asio::awaitable<void> widget_ws_session(std::shared_ptr<WsStream> ws, RuntimeLink link,
                                        std::shared_ptr<WidgetServer> server, std::shared_ptr<const LinkKey> key) {
  auto [handle, outbound] = make_client_link(std::move(key));
  const Clock& clock = server->clock();
  AsyncEvent writer_done;
  asio::co_spawn(ws->get_executor(), run_widget_writer(ws, std::move(outbound), handle, clock),
                 [writer_done](std::exception_ptr error) {
                   writer_done.set();
                   if (error) detail::report_task_failure("widget-writer", error);
                 });

  std::optional<std::uint64_t> id;
  {
    StoreGuard store = co_await server->lock_store();
    id = store->register_widget_client(link, handle);
  }
  if (!id) {
    // Refused: the writer sends the error frame and the close, then ends.
    handle.reset();
    co_await writer_done.wait();
    co_return;
  }

  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, size] = co_await ws->async_read(buffer, kTuple);
    (void)size;
    if (ec) break;  // a close frame, a read error or the end of the stream
    std::optional<std::string> text;
    if (ws->got_text()) {
      text = beast::buffers_to_string(buffer.data());
    } else {
      const auto data = buffer.data();
      text = open_widget_envelope(
          *handle, std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data.data()), data.size()));
    }
    buffer.consume(buffer.size());
    // Only heartbeats get an answer, so everything else stays off the lock.
    if (text && is_heartbeat_request(*text)) {
      StoreGuard store = co_await server->lock_store();
      store->reply_widget_heartbeat(*handle, *text);
    }
  }

  handle->alive.store(false);
  {
    StoreGuard store = co_await server->lock_store();
    store->remove_client(*id);
  }
  handle.reset();
  co_await writer_done.wait();
}

}  // namespace zelto::widget::net
