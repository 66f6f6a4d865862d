/*
 * Accepts loopback connections on one background thread, reads each request head, records it and
 * then hangs up, refuses or opens a tunnel, as the options say. A session that gets its 200 out
 * hands both sockets to two pumps, one per direction, and ends. The recorded heads are the state
 * shared with the test thread, guarded by the mutex and announced through the condition variable.
 */
#include "support/fake_connect_proxy.hpp"
#include "core/await_tuple.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace zelto::collector::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Passes the end of one direction on as a half-close: when the client stops sending, the upstream
// sees end of stream but can still answer through the other pump. The shared pointers keep both
// sockets open until the second pump is done.
asio::awaitable<void> pump(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
  std::array<char, 16384> buf;
  for (;;) {
    auto [ec, n] = co_await from->async_read_some(asio::buffer(buf), kTuple);
    if (ec) break;
    auto [wec, wn] = co_await asio::async_write(*to, asio::buffer(buf.data(), n), kTuple);
    (void)wn;
    if (wec) break;
  }
  boost::system::error_code ignored;
  to->shutdown(tcp::socket::shutdown_send, ignored);
}
}  // namespace

struct FakeConnectProxy::Impl {
  explicit Impl(Options o) : options(std::move(o)), acceptor(io, {asio::ip::make_address("127.0.0.1"), 0}) {
    // Spawned before the thread starts, because io.run() returns at once when there is no work.
    asio::co_spawn(io, accept_loop(), asio::detached);
    thread = std::thread([this] { io.run(); });
  }
  ~Impl() {
    // Stopping makes run() return even with sessions still suspended; after the join nothing else
    // touches the members.
    io.stop();
    thread.join();
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kTuple);
      if (ec) co_return;
      asio::co_spawn(io, session(std::make_shared<tcp::socket>(std::move(socket))), asio::detached);
    }
  }

  asio::awaitable<void> session(std::shared_ptr<tcp::socket> client) {
    std::string head;
    auto [ec, n] = co_await asio::async_read_until(*client, asio::dynamic_buffer(head), "\r\n\r\n", kTuple);
    if (ec) co_return;
    // The read may take in more than the head. n counts up to and including the blank line, so the
    // recorded text ends there.
    head.resize(n);
    {
      // Recorded before any option is applied, so refused and hung-up requests count in wait_heads
      // too.
      std::lock_guard lock(mutex);
      recorded.push_back(head);
    }
    cv.notify_all();
    if (options.hang_up) {
      boost::system::error_code ignored;
      client->shutdown(tcp::socket::shutdown_both, ignored);
      client->close(ignored);
      co_return;
    }
    if (options.required_authorization) {
      // The line breaks on both sides tie the match to one whole header line: a required "Basic
      // abc" does not accept "Basic abcd". The name must match in case as well.
      const std::string expected = "\r\nProxy-Authorization: " + *options.required_authorization + "\r\n";
      if (head.find(expected) == std::string::npos) {
        std::string refusal = "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n";
        auto [wec, wn] = co_await asio::async_write(*client, asio::buffer(refusal), kTuple);
        (void)wec;
        (void)wn;
        co_return;
      }
    }
    auto upstream = std::make_shared<tcp::socket>(io);
    auto [cec] = co_await upstream->async_connect({asio::ip::make_address("127.0.0.1"), options.upstream_port}, kTuple);
    if (cec) {
      std::string refusal = "HTTP/1.1 502 Bad Gateway\r\n\r\n";
      auto [wec, wn] = co_await asio::async_write(*client, asio::buffer(refusal), kTuple);
      (void)wec;
      (void)wn;
      co_return;
    }
    std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
    auto [wec, wn] = co_await asio::async_write(*client, asio::buffer(ok), kTuple);
    (void)wn;
    if (wec) co_return;
    asio::co_spawn(io, pump(client, upstream), asio::detached);
    asio::co_spawn(io, pump(upstream, client), asio::detached);
  }

  // Declared first and so destroyed last: the acceptor needs a live context, and the frames of
  // suspended sessions are released with it.
  asio::io_context io;
  Options options;
  tcp::acceptor acceptor;
  mutable std::mutex mutex;
  mutable std::condition_variable cv;
  std::vector<std::string> recorded;
  std::thread thread;
};

FakeConnectProxy::FakeConnectProxy(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
FakeConnectProxy::~FakeConnectProxy() = default;

unsigned short FakeConnectProxy::port() const { return impl_->acceptor.local_endpoint().port(); }

std::vector<std::string> FakeConnectProxy::heads() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

// The count runs from the proxy's start, so waiting for a second request takes n = 2, not 1. Heads
// that arrived before the call satisfy it at once.
bool FakeConnectProxy::wait_heads(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->cv.wait_for(lock, limit, [&] { return impl_->recorded.size() >= n; });
}

}  // namespace zelto::collector::testing
