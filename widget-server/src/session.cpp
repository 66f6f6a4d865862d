#include "widget_server/session.hpp"

#include "net.hpp"
#include "core/await_tuple.hpp"
#include "core/timeout.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <span>
#include <tuple>
#include <utility>
#include <vector>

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

// At most this many bytes of queued frames go out in one gathered write; a
// larger frame goes alone.
constexpr std::size_t kGatheredBytes = 65536;

// Moves the client's queue onto the socket, on the connection's strand: the
// frames it finds queued go out in one gathered write. It holds no task
// while the queue is empty: the link's wake starts it again when a frame
// comes. It holds the link weakly: once the session and the store have let
// go of it, it writes what is left and ends.
class WidgetWriter : public std::enable_shared_from_this<WidgetWriter> {
 public:
  WidgetWriter(std::shared_ptr<WsStream> ws, Receiver<OutboundItem> queue, const std::shared_ptr<ClientLink>& link,
               std::shared_ptr<WriterStarts> starts, AsyncEvent done)
      : ws_(std::move(ws)),
        queue_(std::move(queue)),
        link_(link),
        wake_(link->wake),
        starts_(std::move(starts)),
        done_(std::move(done)) {}

  void start() { kick(); }

 private:
  // From any thread: the writer runs once the store lock is let go.
  void kick() {
    starts_->add([self = shared_from_this()] { self->resume(); });
  }

  // Within a batch of starts: runs right after it, on its strand.
  void resume() {
    asio::defer(ws_->get_executor(), [self = shared_from_this()] { self->pump(); });
  }

  std::optional<OutboundItem> take() {
    if (next_) return std::exchange(next_, std::nullopt);
    return queue_.try_recv();
  }

  void pump() {
    std::optional<OutboundItem> item = take();
    if (!item) {
      auto wake = wake_.lock();
      if (!wake) return finish();  // every link is gone and nothing is left
      const bool idle = wake->idle_unless([this] { return queue_.size() > 0; },
                                          [self = shared_from_this()] { self->kick(); });
      if (!idle) pump();
      return;
    }
    if (item->kind == OutboundItem::Kind::close) {
      websocket::close_reason reason;
      reason.code = item->close_code;
      reason.reason = item->close_reason;
      ws_->async_close(reason, [self = shared_from_this()](boost::system::error_code) {
        mark_dead(self->link_);
        self->finish();
      });
      return;
    }
    // The frames queued behind it go with it, up to the gathered size; a
    // close or a frame past that size waits for the next round.
    std::size_t bytes = item->bytes->size();
    batch_.push_back(std::move(*item));
    while (bytes < kGatheredBytes) {
      std::optional<OutboundItem> more = queue_.try_recv();
      if (!more) break;
      if (more->kind == OutboundItem::Kind::close || bytes + more->bytes->size() > kGatheredBytes) {
        next_ = std::move(more);
        break;
      }
      bytes += more->bytes->size();
      batch_.push_back(std::move(*more));
    }
    write(0);
  }

  // Each message of the batch but the last is kept by the socket layer; the
  // last one's write takes them all.
  void write(std::size_t at) {
    WsLayer& layer = ws_->next_layer();
    if (at + 1 < batch_.size())
      layer.hold();
    else
      layer.release();
    const OutboundItem& item = batch_[at];
    ws_->binary(item.kind == OutboundItem::Kind::binary);
    ws_->async_write(asio::buffer(*item.bytes), [self = shared_from_this(), at](boost::system::error_code ec,
                                                                               std::size_t) {
      if (ec) {
        self->ws_->next_layer().release();
        self->settle();
        mark_dead(self->link_);
        return self->finish();
      }
      if (at + 1 < self->batch_.size()) return self->write(at + 1);
      self->settle();
      self->pump();
    });
  }

  // The batch is written (or lost with the connection): its bytes leave the count.
  void settle() {
    std::uint64_t counted = 0;
    for (const OutboundItem& item : batch_) counted += item.counted;
    if (auto link = link_.lock()) link->queued_bytes.fetch_sub(counted);
    batch_.clear();
  }

  void finish() {
    // Later puts fail; whatever is still queued is dropped unsent.
    next_.reset();
    queue_.close();
    done_.set();
  }

  std::shared_ptr<WsStream> ws_;
  Receiver<OutboundItem> queue_;
  std::weak_ptr<ClientLink> link_;
  std::weak_ptr<WriterWake> wake_;
  std::shared_ptr<WriterStarts> starts_;
  AsyncEvent done_;
  std::vector<OutboundItem> batch_;
  std::optional<OutboundItem> next_;
};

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
  // The writer gathers what is queued into one write itself; the kernel
  // must not hold that write's last short segment back until the widget
  // acknowledges the one before it (the widget sends nothing between
  // heartbeats, so its acknowledgement can wait for its delayed-ack timer,
  // tens of milliseconds). A failure here is left alone: a connection that
  // is already gone fails at its first write.
  boost::system::error_code nodelay_error;
  beast::get_lowest_layer(*ws).socket().set_option(asio::ip::tcp::no_delay(true), nodelay_error);
  std::make_shared<WidgetWriter>(ws, std::move(outbound), handle, server->writer_starts(), writer_done)->start();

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
