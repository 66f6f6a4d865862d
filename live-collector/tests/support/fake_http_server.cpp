/*
 * Serves HTTP on a loopback port, plain or over TLS, from one background thread. Each connection
 * carries one request: the handler picks the reply from a copy of it, the copy is recorded, and
 * the session then sends that reply, holds the connection open or turns it into a tunnel to
 * another local port. The recorded requests are shared with the test thread under the mutex, and
 * the condition variable wakes its waits.
 */
#include "support/fake_http_server.hpp"

#include "core/text.hpp"

#include "support/test_certificate.hpp"
#include "core/await_tuple.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

namespace zelto::collector::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using asio::ip::tcp;

namespace {

// Copies one direction of a tunnel until either end stops, then closes both
// sockets so that the other direction ends too.
template <class From, class To>
asio::awaitable<void> relay(From& from, To& to) {
  std::array<char, 16384> chunk;
  for (;;) {
    auto [ec, n] = co_await from.async_read_some(asio::buffer(chunk), kTuple);
    if (ec) break;
    auto [wec, wn] = co_await asio::async_write(to, asio::buffer(chunk.data(), n), kTuple);
    (void)wn;
    if (wec) break;
  }
  boost::system::error_code ignored;
  // The lowest layer is the TCP socket, also beneath a TLS stream. Closing it makes the opposite
  // relay's pending read fail, which is how that one gets to finish.
  beast::get_lowest_layer(from).close(ignored);
  beast::get_lowest_layer(to).close(ignored);
}
}  // namespace

// Matches names without regard to ASCII case and returns the first hit, so "HOST" finds "Host".
// The pointer refers into this record; since requests() returns copies, keep that vector while
// using it.
const std::string* RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (text::ascii_iequals(k, name)) return &v;
  }
  return nullptr;
}

struct FakeHttpServer::Impl {
  Impl(Handler h, bool use_tls)
      : handler(std::move(h)), tls(use_tls), ssl(asio::ssl::context::tls_server),
        acceptor(io, {asio::ip::make_address("127.0.0.1"), 0}) {
    if (tls) {
      const auto& cert = test_certificate();
      ssl.use_certificate_chain(asio::buffer(cert.cert_pem));
      ssl.use_private_key(asio::buffer(cert.key_pem), asio::ssl::context::pem);
    }
    // The loop has to be queued before the thread starts, or io.run() would find no work and
    // return.
    asio::co_spawn(io, accept_loop(), asio::detached);
    thread = std::thread([this] { io.run(); });
  }
  ~Impl() {
    // Needed before the join: a held connection or an open tunnel would otherwise keep run()
    // going.
    io.stop();
    thread.join();
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kTuple);
      if (ec) co_return;
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream) {
    beast::flat_buffer buffer;
    for (;;) {
      bhttp::request<bhttp::string_body> req;
      auto [ec, n] = co_await bhttp::async_read(stream, buffer, req, kTuple);
      (void)n;
      // A request that breaks off or does not parse ends the session without a record or a reply.
      if (ec) co_return;
      RecordedRequest rec;
      rec.method = std::string(req.method_string());
      rec.target = std::string(req.target());
      for (const auto& field : req) rec.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      rec.body = req.body();
      // Runs on the server's only thread, so a handler that blocks stalls the other connections
      // too. It comes before the recording, so once wait_requests sees a request its handler has
      // returned, though the reply may not be sent yet.
      CannedReply reply = handler(rec);
      {
        std::lock_guard lock(mutex);
        recorded.push_back(std::move(rec));
      }
      cv.notify_all();
      if (reply.tunnel_port != 0) {
        co_await tunnel(stream, buffer, std::move(req), reply.tunnel_port);
        co_return;
      }
      if (reply.hold) {
        // Keep the connection until the server stops.
        asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(24));
        co_await forever.async_wait(kTuple);
        co_return;
      }
      bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(reply.status), 11};
      res.set(bhttp::field::content_type, reply.content_type);
      // set replaces a field of the same name, so a reply can override the content type above, and
      // of two entries with one name the last stays.
      for (const auto& [name, value] : reply.headers) res.set(name, value);
      res.body() = reply.body;
      res.keep_alive(false);
      // Derives Content-Length from the body, so it must follow the body assignment: a body of
      // "hello" gives 5.
      res.prepare_payload();
      auto [wec, wn] = co_await bhttp::async_write(stream, res, kTuple);
      (void)wec;
      (void)wn;
      co_return;
    }
  }

  template <class Stream>
  asio::awaitable<void> tunnel(Stream& stream, beast::flat_buffer& buffer, bhttp::request<bhttp::string_body> req,
                               unsigned short port) {
    using namespace asio::experimental::awaitable_operators;
    tcp::socket backend(co_await asio::this_coro::executor);
    auto [cec] = co_await backend.async_connect({asio::ip::make_address("127.0.0.1"), port}, kTuple);
    if (cec) co_return;
    // The backend gets the request itself first, then any bytes buffered behind it, and only then
    // the relayed stream, which keeps the client's order. No reply is made here; the client
    // receives whatever the backend answers.
    auto [wec, wn] = co_await bhttp::async_write(backend, req, kTuple);
    (void)wn;
    if (wec) co_return;
    // What the client sent past the request is already in the buffer.
    if (buffer.size() != 0) {
      auto [bec, bn] = co_await asio::async_write(backend, buffer.data(), kTuple);
      (void)bn;
      if (bec) co_return;
      buffer.consume(buffer.size());
    }
    // Waits for both directions. The sockets are referenced, not owned, by the relays, so this
    // frame must stay until the two have ended.
    co_await (relay(stream, backend) && relay(backend, stream));
  }

  // Owns the socket for the whole exchange; serve and tunnel only borrow it, and it closes when
  // this coroutine ends.
  asio::awaitable<void> session(tcp::socket socket) {
    if (!tls) {
      co_await serve(socket);
      boost::system::error_code ignored;
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      co_return;
    }
    asio::ssl::stream<tcp::socket> stream(std::move(socket), ssl);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
    // A client that rejects the certificate ends here, so it leaves no recorded request.
    if (ec) co_return;
    co_await serve(stream);
    // After a tunnel the socket is already closed and this fails, which is why the result is
    // dropped.
    auto [sec] = co_await stream.async_shutdown(kTuple);
    (void)sec;
  }

  // First, so that it goes last: its pending sessions are destroyed with it.
  asio::io_context io;
  Handler handler;
  bool tls;
  asio::ssl::context ssl;
  tcp::acceptor acceptor;
  mutable std::mutex mutex;
  mutable std::condition_variable cv;
  std::vector<RecordedRequest> recorded;
  std::thread thread;
};

FakeHttpServer::FakeHttpServer(Handler handler, bool tls) : impl_(std::make_unique<Impl>(std::move(handler), tls)) {}
FakeHttpServer::~FakeHttpServer() = default;

unsigned short FakeHttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeHttpServer::authority() const { return "127.0.0.1:" + std::to_string(port()); }

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

// Counts requests since the server started and checks before sleeping, so earlier arrivals are not
// missed. Returns false if fewer than n have come by the limit.
bool FakeHttpServer::wait_requests(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->cv.wait_for(lock, limit, [&] { return impl_->recorded.size() >= n; });
}

}  // namespace zelto::collector::testing
