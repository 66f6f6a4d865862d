/*
 * Runs a loopback WebSocket peer on one background thread that drives a single io_context.
 * Coroutines accept each client, do the TLS and WebSocket handshakes, then read messages into
 * queues and counters. The test thread reads those results under a mutex and sleeps on a condition
 * variable until they change. Sending goes the other way: the caller's work is posted to the
 * background thread, which alone touches the open stream, and the caller blocks until it is done
 * or a time limit passes. A test should wait for the connection before it sends, because a send
 * with no open stream does nothing.
 */
#include "support/fake_push_server.hpp"

#include "support/test_certificate.hpp"
#include "core/await_tuple.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <variant>

namespace zelto::collector::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {
using PlainWs = websocket::stream<tcp::socket>;
using TlsWs = websocket::stream<asio::ssl::stream<tcp::socket>>;
}  // namespace

// Member order matters: the acceptor and the stream use `io`, so `io` is declared first and
// destroyed after them.
struct FakePushServer::Impl {
  explicit Impl(Options o)
      : options(o), ssl(asio::ssl::context::tls_server), acceptor(io, {asio::ip::make_address("127.0.0.1"), 0}) {
    if (options.tls) {
      const auto& cert = test_certificate();
      ssl.use_certificate_chain(asio::buffer(cert.cert_pem));
      ssl.use_private_key(asio::buffer(cert.key_pem), asio::ssl::context::pem);
    }
    // The accept coroutine is queued before the thread starts, since run() returns at once when
    // the context has no work.
    asio::co_spawn(io, accept_one(), asio::detached);
    thread = std::thread([this] { io.run(); });
  }
  ~Impl() {
    // stop() makes run() return even with reads pending. The join must come before the members go,
    // because the thread uses them and a std::thread destroyed while joinable ends the process.
    io.stop();
    thread.join();
  }

  asio::awaitable<void> accept_one() {
    // The body runs at least once, so without `accept_many` exactly one accept is made. Each
    // connection gets its own coroutine, which lets the next accept start while earlier clients
    // are still being served.
    do {
      auto [ec, socket] = co_await acceptor.async_accept(kTuple);
      if (ec) co_return;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    } while (options.accept_many);
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    if (options.tls) {
      // The stream is held by shared_ptr because both this coroutine and `stream` keep it, and
      // either may let go first.
      auto ws = std::make_shared<TlsWs>(std::move(socket), ssl);
      auto [hec] = co_await ws->next_layer().async_handshake(asio::ssl::stream_base::server, kTuple);
      if (hec) co_return;
      co_await run(ws);
    } else {
      co_await run(std::make_shared<PlainWs>(std::move(socket)));
    }
  }

  template <class WsPtr>
  asio::awaitable<void> run(WsPtr held) {
    auto& ws = *held;
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> req;
    // The upgrade request is read by hand instead of inside async_accept, so that its target and
    // header fields are still there to record afterwards. async_accept then takes the parsed
    // request and only writes the answer.
    auto [rec, rn] = co_await beast::http::async_read(ws.next_layer(), buffer, req, kTuple);
    (void)rn;
    if (rec) co_return;
    // Beast calls this from within a read and answers Pings there too. Both counters therefore
    // stand still once the loop below stops reading.
    ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) {
        std::lock_guard lock(mutex);
        ++pings;
      } else if (kind == websocket::frame_type::pong) {
        std::lock_guard lock(mutex);
        ++pongs;
      }
    });
    auto [aec] = co_await ws.async_accept(req, kTuple);
    if (aec) co_return;
    ws.binary(true);
    // The replay goes out before the connection becomes the one frames are
    // sent to, so that the two never write at once.
    for (const auto& frame : std::deque<std::vector<std::uint8_t>>(sent)) {
      auto [wec, wn] = co_await ws.async_write(asio::buffer(frame), kTuple);
      (void)wn;
      if (wec) co_return;
    }
    // Set before `connected` and `handshakes` change, so a test woken by either wait finds this
    // stream in place when it sends. No lock is needed, since only the io thread uses `stream`.
    stream = held;
    {
      std::lock_guard lock(mutex);
      target = std::string(req.target());
      // Target and headers describe the newest handshake only; an earlier connection's values are
      // replaced.
      headers.clear();
      for (const auto& field : req) headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      connected = true;
      ++handshakes;
    }
    cv.notify_all();
    // With a `read_limit` of 2, two messages are taken and the coroutine ends. The connection
    // stays open all the same, because `stream` still holds it.
    for (std::size_t i = 0; i < options.read_limit; ++i) {
      beast::flat_buffer message;
      auto [ec, n] = co_await ws.async_read(message, kTuple);
      (void)n;
      if (ec) co_return;
      const auto data = message.cdata();
      const auto* p = static_cast<const std::uint8_t*>(data.data());
      {
        std::lock_guard lock(mutex);
        ++read;
        // Text messages count in `read` but are not queued, so next_binary never returns one.
        if (ws.got_binary()) binaries.emplace_back(p, p + data.size());
      }
      cv.notify_all();
    }
  }

  // Runs `op` on the server's thread with the open stream and waits for it.
  template <class Op>
  void with_stream(Op op) {
    // The promise is shared with the coroutine, because the wait below may give up after five
    // seconds while `op` is still pending and sets it later. Calling this from the io thread would
    // block the very thread that has to run `op`.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    asio::co_spawn(
        io,
        [this, op, done]() -> asio::awaitable<void> {
          // With no connection yet the variant holds monostate: neither branch runs, the promise
          // is still set, and the caller returns without anything sent.
          if (auto* tls = std::get_if<std::shared_ptr<TlsWs>>(&stream)) {
            co_await op(**tls);
          } else if (auto* plain = std::get_if<std::shared_ptr<PlainWs>>(&stream)) {
            co_await op(**plain);
          }
          done->set_value();
        },
        asio::detached);
    future.wait_for(std::chrono::seconds(5));
  }

  Options options;
  asio::io_context io;
  asio::ssl::context ssl;
  tcp::acceptor acceptor;
  std::variant<std::monostate, std::shared_ptr<PlainWs>, std::shared_ptr<TlsWs>> stream;
  mutable std::mutex mutex;
  mutable std::condition_variable cv;
  bool connected = false;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::deque<std::vector<std::uint8_t>> binaries;
  std::size_t pings = 0;
  std::size_t pongs = 0;
  std::size_t read = 0;
  std::size_t handshakes = 0;
  // The last binary frames sent (io thread only).
  std::deque<std::vector<std::uint8_t>> sent;
  std::thread thread;
};

FakePushServer::FakePushServer(Options options) : impl_(std::make_unique<Impl>(options)) {}
FakePushServer::~FakePushServer() = default;

// The acceptor was bound to port 0, so the system chose the port and it has to be asked for here.
unsigned short FakePushServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakePushServer::url(std::string_view path_and_query) const {
  return std::string(impl_->options.tls ? "wss://" : "ws://") + "127.0.0.1:" + std::to_string(port()) +
         std::string(path_and_query);
}

// `connected` is never cleared, so this stays true after the client has gone. Use wait_connections
// to wait for a reconnect.
bool FakePushServer::wait_connected(std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->cv.wait_for(lock, limit, [&] { return impl_->connected; });
}

std::size_t FakePushServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->handshakes;
}

bool FakePushServer::wait_connections(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->cv.wait_for(lock, limit, [&] { return impl_->handshakes >= n; });
}

std::string FakePushServer::handshake_target() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->target;
}

std::vector<std::pair<std::string, std::string>> FakePushServer::handshake_headers() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->headers;
}

// Takes messages out in arrival order, each once. The result is empty when the limit passes with
// nothing queued.
std::optional<std::vector<std::uint8_t>> FakePushServer::next_binary(std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  if (!impl_->cv.wait_for(lock, limit, [&] { return !impl_->binaries.empty(); })) return std::nullopt;
  auto front = std::move(impl_->binaries.front());
  impl_->binaries.pop_front();
  return front;
}

std::size_t FakePushServer::pings_answered() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->pings;
}

std::size_t FakePushServer::pongs_received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->pongs;
}

std::size_t FakePushServer::messages_read() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->read;
}

void FakePushServer::send_binary(std::vector<std::uint8_t> bytes) {
  impl_->with_stream([bytes, impl = impl_.get()](auto& ws) -> asio::awaitable<void> {
    if (impl->options.replay_last > 0) {
      // Recorded before the write, so a frame whose write fails is still replayed to the next
      // connection. With `replay_last` 2, sending A, B and C leaves B and C.
      impl->sent.push_back(bytes);
      if (impl->sent.size() > impl->options.replay_last) impl->sent.pop_front();
    }
    ws.binary(true);
    auto [ec, n] = co_await ws.async_write(asio::buffer(bytes), kTuple);
    (void)ec;
    (void)n;
  });
}

void FakePushServer::send_text(std::string text) {
  impl_->with_stream([text](auto& ws) -> asio::awaitable<void> {
    ws.text(true);
    auto [ec, n] = co_await ws.async_write(asio::buffer(text), kTuple);
    (void)ec;
    (void)n;
    // Puts the stream back to binary, the mode run() set for it.
    ws.binary(true);
  });
}

// The client's Pong is counted by the control callback in run(), which needs the read loop to be
// still going.
void FakePushServer::send_ping() {
  impl_->with_stream([](auto& ws) -> asio::awaitable<void> {
    auto [ec] = co_await ws.async_ping({}, kTuple);
    (void)ec;
  });
}

void FakePushServer::send_close(std::uint16_t code, std::string reason) {
  impl_->with_stream([code, reason](auto& ws) -> asio::awaitable<void> {
    // The cast lets a test send codes that Beast's enum does not name.
    websocket::close_reason cr(static_cast<websocket::close_code>(code), reason);
    auto [ec] = co_await ws.async_close(cr, kTuple);
    (void)ec;
  });
}

void FakePushServer::send_close_without_payload() {
  impl_->with_stream([](auto& ws) -> asio::awaitable<void> {
    // A default close_reason has no code, which makes Beast write a Close frame with an empty
    // body.
    auto [ec] = co_await ws.async_close(websocket::close_reason{}, kTuple);
    (void)ec;
  });
}

void FakePushServer::drop() {
  impl_->with_stream([](auto& ws) -> asio::awaitable<void> {
    // Only the sending side: a close with unread data would reset the
    // connection instead of ending it.
    boost::system::error_code ignored;
    // Works on the TCP socket beneath any TLS layer, so a TLS client gets no close_notify either.
    beast::get_lowest_layer(ws).shutdown(tcp::socket::shutdown_send, ignored);
    co_return;
  });
}

void FakePushServer::reset() {
  impl_->with_stream([](auto& ws) -> asio::awaitable<void> {
    auto& socket = beast::get_lowest_layer(ws);
    boost::system::error_code ignored;
    // Lingering for zero seconds makes close() discard unsent data and send RST instead of the
    // usual FIN.
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
    co_return;
  });
}

}  // namespace zelto::collector::testing
