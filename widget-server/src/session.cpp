#include "widget_server/session.hpp"

#include "net.hpp"
#include "core/await_tuple.hpp"
#include "core/timeout.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <span>
#include <tuple>
#include <utility>

namespace zelto::widget::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// Drops the connection `limit` after a close was queued for the widget (or
// its read side ended) unless the writer has ended by then. A widget that
// does not read leaves its writer blocked in a write, where it would never
// reach the close; closing the socket ends that write. Holds the stream
// weakly: a connection that ended in time is left alone.
asio::awaitable<void> close_deadline(std::weak_ptr<WsStream> weak, AsyncEvent closing, AsyncEvent writer_done,
                                     const Clock& clock, Duration limit) {
  co_await closing.wait();
  if (writer_done.is_set()) co_return;
  co_await clock.sleep_for(limit);
  if (writer_done.is_set()) co_return;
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
                                        std::weak_ptr<ClientLink> link) {
  while (auto item = co_await queue.recv()) {
    if (item->kind == OutboundItem::Kind::close) {
      websocket::close_reason reason;
      reason.code = item->close_code;
      reason.reason = item->close_reason;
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
                                        std::shared_ptr<WidgetServer> server, std::shared_ptr<const LinkKey> key,
                                        WidgetServeLimits limits, ConnectionSlot /*held until the end*/) {
  auto [handle, outbound] = make_client_link(std::move(key));
  const Clock& clock = server->clock();
  const Duration close_limit(limits.widget_close);
  handle->seen(clock.steady_now());
  // The answer to a ping is a sign of life too.
  ws->control_callback([weak = std::weak_ptr<ClientLink>(handle), &clock](websocket::frame_type kind,
                                                                           beast::string_view) {
    if (kind != websocket::frame_type::pong) return;
    if (auto link = weak.lock()) link->seen(clock.steady_now());
  });
  AsyncEvent writer_done;
  const AsyncEvent closing = handle->closing;
  asio::co_spawn(ws->get_executor(), close_deadline(ws, closing, writer_done, clock, close_limit), asio::detached);
  asio::co_spawn(ws->get_executor(), run_widget_writer(ws, std::move(outbound), handle),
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

  // Only heartbeats get an answer, and a heartbeat is a few bytes: past
  // that a message is dropped as it comes rather than kept and parsed whole.
  constexpr std::size_t kLookedAt = kMaxHeartbeatBytes + kEnvelopeOverhead;
  beast::flat_buffer buffer;
  bool dropped = false;
  for (;;) {
    // A message's first piece may take as long as the idle limit allows; once
    // it has begun, the rest must keep the frame rate (a frame trickled
    // byte by byte is no longer kept open by each byte).
    auto [ec, size] = co_await ws->async_read_some(buffer, kLookedAt + 1, kTuple);
    if (ec) break;  // a close frame, a read error or the end of the stream
    const SteadyClock::time_point started = clock.steady_now();
    handle->seen(started);
    std::uint64_t got = size;
    bool too_slow = false;
    while (!ec && !ws->is_message_done()) {
      if (buffer.size() > kLookedAt) {
        dropped = true;
        buffer.consume(buffer.size());
      }
      const auto due = progress_deadline(started, got, Duration(limits.frame_grace), limits.frame_min_rate,
                                         Duration(limits.widget_idle));
      const SteadyClock::time_point now = clock.steady_now();
      if (due <= now) {
        too_slow = true;
        break;
      }
      auto piece = with_timeout(clock, ws->async_read_some(buffer, kLookedAt + 1, kTuple), due - now);
      auto outcome = co_await std::move(piece);
      if (!outcome) {
        too_slow = true;
        break;
      }
      std::size_t n = 0;
      std::tie(ec, n) = *outcome;
      got += n;
      handle->seen(clock.steady_now());
    }
    if (too_slow) {
      boost::system::error_code ignored;
      beast::get_lowest_layer(*ws).socket().close(ignored);
      break;
    }
    if (ec) break;
    if (buffer.size() > kLookedAt) dropped = true;
    const auto data = buffer.data();
    std::optional<std::string> text;
    if (dropped) {
      // too large to be a heartbeat
    } else if (ws->got_text()) {
      if (data.size() <= kMaxHeartbeatBytes) text = beast::buffers_to_string(data);
    } else if (data.size() <= kLookedAt) {
      text = open_widget_envelope(
          *handle, std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data.data()), data.size()));
    }
    buffer.consume(buffer.size());
    dropped = false;
    // One large message must not keep its memory for the connection's life.
    if (buffer.capacity() > kKeptReadBufferBytes) buffer.shrink_to_fit();
    // Everything but heartbeats stays off the lock.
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
  // A writer blocked on a widget that does not read gets the same limit.
  closing.set();
  handle.reset();
  co_await writer_done.wait();
}

}  // namespace zelto::widget::net
