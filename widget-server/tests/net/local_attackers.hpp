#pragma once
// Two hostile local clients of the widget server, each on a thread of its
// own with blocking loopback sockets, for the tests and the attack bench:
// one guesses link codes as fast as it gets answers, the other holds as
// many idle connections as it can, opening a new one for each the server
// closes. Also the remote origin their proxied attacks ask: every request
// answered with the same bytes.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zelto::widget::attack {

/// Upgrades to /realtime/guess-N, one connection per guess, and counts the
/// answers by their status line.
class LinkGuesser {
 public:
  explicit LinkGuesser(std::uint16_t port, int parallel = 4) {
    for (int i = 0; i < parallel; ++i) threads_.emplace_back([this, port, i] { run(port, i); });
  }
  ~LinkGuesser() { stop(); }
  void stop() {
    stop_ = true;
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  std::uint64_t guesses() const { return guesses_.load(); }
  std::uint64_t not_found() const { return not_found_.load(); }
  std::uint64_t other() const { return other_.load(); }

 private:
  void run(std::uint16_t port, int lane) {
    namespace asio = boost::asio;
    asio::io_context io;
    for (std::uint64_t n = 0; !stop_; ++n) {
      asio::ip::tcp::socket socket(io);
      boost::system::error_code ec;
      socket.connect({asio::ip::address_v4::loopback(), port}, ec);
      if (ec) continue;
      const std::string request = "GET /realtime/guess-" + std::to_string(lane) + "-" + std::to_string(n) +
                                  " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
      asio::write(socket, asio::buffer(request), ec);
      if (ec) continue;
      ++guesses_;
      char head[12] = {};
      asio::read(socket, asio::buffer(head), ec);
      if (!ec && std::string_view(head, sizeof head) == "HTTP/1.1 404") {
        ++not_found_;
      } else {
        ++other_;
      }
    }
  }
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> guesses_{0};
  std::atomic<std::uint64_t> not_found_{0};
  std::atomic<std::uint64_t> other_{0};
  std::vector<std::thread> threads_;
};

/// Keeps `count` connections open that send `opening` (nothing by
/// default) and then nothing more; each one the server closes is opened
/// again at once.
class ConnectionHog {
 public:
  ConnectionHog(std::uint16_t port, std::size_t count, std::string opening = {})
      : opening_(std::move(opening)), thread_([this, port, count] { run(port, count); }) {}
  ~ConnectionHog() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::uint64_t reopened() const { return reopened_.load(); }

 private:
  void run(std::uint16_t port, std::size_t count) {
    namespace asio = boost::asio;
    asio::io_context io;
    auto open = [&] {
      auto s = std::make_unique<asio::ip::tcp::socket>(io);
      boost::system::error_code ec;
      s->connect({asio::ip::address_v4::loopback(), port}, ec);
      if (!ec && !opening_.empty()) asio::write(*s, asio::buffer(opening_), ec);
      if (!ec) s->non_blocking(true, ec);
      return s;
    };
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> held;
    for (std::size_t i = 0; i < count && !stop_; ++i) held.push_back(open());
    while (!stop_) {
      bool any = false;
      for (auto& s : held) {
        char byte = 0;
        boost::system::error_code ec;
        // A byte at a time: an answer is read no faster than that.
        const std::size_t n = s->read_some(asio::buffer(&byte, 1), ec);
        if (ec == asio::error::would_block) continue;
        if (!ec && n > 0) {
          any = true;
          continue;
        }
        s = open();  // closed by the server (or never connected): again
        ++reopened_;
        any = true;
      }
      if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::string opening_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> reopened_{0};
  std::thread thread_;
};

/// The opening of an HTTP/2 connection with prior knowledge and one request
/// (POST /runtime/open) whose head ends and whose body never comes.
inline std::string http2_unfinished_post(std::uint16_t port) {
  auto literal = [](std::uint8_t name_index, std::string_view value) {
    return std::string(1, static_cast<char>(name_index)) + static_cast<char>(value.size()) + std::string(value);
  };
  // :method POST, :scheme http (both indexed), :path and :authority.
  const std::string block = std::string("\x83\x86", 2) + literal(4, "/runtime/open") +
                            literal(1, "127.0.0.1:" + std::to_string(port));
  auto frame = [](std::uint8_t type, std::uint8_t flags, std::uint32_t stream, const std::string& payload) {
    std::string f;
    for (int shift : {16, 8, 0}) f += static_cast<char>((payload.size() >> shift) & 0xff);
    f += static_cast<char>(type);
    f += static_cast<char>(flags);
    for (int shift : {24, 16, 8, 0}) f += static_cast<char>((stream >> shift) & 0xff);
    return f + payload;
  };
  // SETTINGS (empty), then HEADERS with END_HEADERS and without END_STREAM.
  return "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + frame(4, 0, 0, {}) + frame(1, 0x4, 1, block);
}

/// How the answers of serve_fixed_answer went: written whole, or cut off
/// because the reader went away first.
struct FixedAnswerCount {
  std::atomic<int> whole{0};
  std::atomic<int> cut{0};
};

/// Answers each connection's first read with `answer` (a whole HTTP
/// answer, head included), then closes it.
inline boost::asio::awaitable<void> serve_fixed_answer(std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor,
                                                       std::shared_ptr<const std::string> answer,
                                                       std::shared_ptr<FixedAnswerCount> count = nullptr) {
  namespace asio = boost::asio;
  constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(tuple);
    if (ec) co_return;
    auto serve = [](asio::ip::tcp::socket s, std::shared_ptr<const std::string> a,
                    std::shared_ptr<FixedAnswerCount> c) -> asio::awaitable<void> {
      char head[4096];
      auto [rec, rn] = co_await s.async_read_some(asio::buffer(head), asio::as_tuple(asio::use_awaitable));
      (void)rn;
      if (rec) co_return;
      auto [wec, wn] = co_await asio::async_write(s, asio::buffer(*a), asio::as_tuple(asio::use_awaitable));
      (void)wn;
      if (c) ++(wec ? c->cut : c->whole);
    };
    asio::co_spawn(acceptor->get_executor(), serve(std::move(socket), answer, count), asio::detached);
  }
}

}  // namespace zelto::widget::attack
