#pragma once
// Hostile local clients of the widget server, each on a thread of its own
// with loopback sockets, for the tests and the attack bench: one guesses
// link codes as fast as it gets answers, one holds as many idle
// connections as it can, opening a new one for each the server closes, and
// one keeps HTTP/2 streams open whose answers it never reads. Also the
// remote origin their proxied attacks ask: every request answered with the
// same bytes.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <nghttp2/nghttp2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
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

/// Keeps `connections` HTTP/2 connections (prior knowledge) with `streams`
/// GET requests open on each, every one on a path of its own, and never
/// reads an answer: each stream's window is 0 and never opens. With
/// `again`, each stream that ends (refused, or reset by the server) is asked
/// again at once on a new path, and each connection that ends is opened
/// again. With `read_refusals` the window of a stream answered 503 is opened
/// so that its text comes. With `body`, each stream is a POST to
/// "/runtime/open" that sends that many bytes of its body as fast as the
/// server takes them and then stalls, one byte short of the length it
/// announced (with `announce`; else it announces none).
class Http2NonReader {
 public:
  Http2NonReader(std::uint16_t port, std::size_t connections, std::size_t streams, bool again = true,
                 bool read_refusals = false, std::size_t body = 0, bool announce = true)
      : port_(port),
        streams_(streams),
        again_(again),
        read_refusals_(read_refusals),
        body_(body),
        announce_(announce) {
    for (std::size_t i = 0; i < connections; ++i)
      boost::asio::co_spawn(io_, connection(i), boost::asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Http2NonReader() { stop(); }
  /// Ends every connection.
  void stop() {
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }
  /// Streams answered 200, answered 503, answered otherwise, and reset by
  /// the server before an answer or while its body was held.
  std::uint64_t answered() const { return answered_.load(); }
  std::uint64_t refused() const { return refused_.load(); }
  std::uint64_t other() const { return other_.load(); }
  std::uint64_t reset() const { return reset_.load(); }
  /// The texts of the 503 answers read whole (with `read_refusals`).
  std::multiset<std::string> refusal_texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  struct Stream {
    unsigned status = 0;
    std::string body;
    std::size_t sent = 0;
  };
  struct Session {
    Http2NonReader* self = nullptr;
    std::size_t lane = 0;
    nghttp2_session* session = nullptr;
    std::map<std::int32_t, Stream> streams;
    std::size_t ended = 0;
    ~Session() {
      if (session != nullptr) nghttp2_session_del(session);
    }
  };

  static Session& of(void* user) { return *static_cast<Session*>(user); }

  // Sends the stream's body up to `body_` bytes, then waits for ever.
  static ssize_t send_body(nghttp2_session*, std::int32_t id, std::uint8_t* buf, std::size_t length, std::uint32_t*,
                           nghttp2_data_source*, void* user) {
    Session& s = of(user);
    auto it = s.streams.find(id);
    if (it == s.streams.end() || it->second.sent >= s.self->body_) return NGHTTP2_ERR_DEFERRED;
    const std::size_t n = std::min(length, s.self->body_ - it->second.sent);
    std::memset(buf, 'b', n);
    it->second.sent += n;
    return static_cast<ssize_t>(n);
  }

  void submit(Session& s) {
    const std::string path = body_ > 0 ? std::string("/runtime/open")
                                       : "/never-read-" + std::to_string(s.lane) + "-" + std::to_string(next_path_++);
    const std::string authority = "127.0.0.1:" + std::to_string(port_);
    auto nv = [](const char* name, const std::string& value) {
      return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name)),
                        reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), std::strlen(name),
                        value.size(), NGHTTP2_NV_FLAG_NONE};
    };
    const std::string method = body_ > 0 ? "POST" : "GET";
    const std::string scheme = "http";
    const std::string length = std::to_string(body_ + 1);
    const nghttp2_nv headers[] = {nv(":method", method), nv(":scheme", scheme), nv(":path", path),
                                  nv(":authority", authority), nv("content-length", length)};
    nghttp2_data_provider provider{};
    provider.read_callback = &send_body;
    // A GET announces no length.
    const std::size_t fields = std::size(headers) - (body_ > 0 && announce_ ? 0 : 1);
    const std::int32_t id =
        nghttp2_submit_request(s.session, nullptr, headers, fields, body_ > 0 ? &provider : nullptr, nullptr);
    if (id > 0) s.streams[id] = Stream{};
  }

  boost::asio::awaitable<void> connection(std::size_t lane) {
    namespace asio = boost::asio;
    constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
    do {
      asio::ip::tcp::socket socket(io_);
      auto [cec] = co_await socket.async_connect({asio::ip::address_v4::loopback(), port_}, tuple);
      if (cec) {
        asio::steady_timer pause(io_, std::chrono::milliseconds(10));
        co_await pause.async_wait(tuple);
        continue;
      }
      Session s;
      s.self = this;
      s.lane = lane;
      nghttp2_session_callbacks* callbacks = nullptr;
      nghttp2_session_callbacks_new(&callbacks);
      nghttp2_session_callbacks_set_on_header_callback(
          callbacks, [](nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                        const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user) -> int {
            auto it = of(user).streams.find(frame->hd.stream_id);
            if (it != of(user).streams.end() && std::string_view(reinterpret_cast<const char*>(name), namelen) == ":status")
              it->second.status = static_cast<unsigned>(
                  std::stoul(std::string(reinterpret_cast<const char*>(value), valuelen)));
            return 0;
          });
      nghttp2_session_callbacks_set_on_frame_recv_callback(
          callbacks, [](nghttp2_session* session, const nghttp2_frame* frame, void* user) -> int {
            Session& s = of(user);
            if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_RESPONSE) return 0;
            auto it = s.streams.find(frame->hd.stream_id);
            if (it == s.streams.end()) return 0;
            const unsigned status = it->second.status;
            ++(status == 200 ? s.self->answered_ : status == 503 ? s.self->refused_ : s.self->other_);
            if (status == 503 && s.self->read_refusals_)
              nghttp2_submit_window_update(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id, 4096);
            return 0;
          });
      nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
          callbacks, [](nghttp2_session* session, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                        std::size_t len, void* user) -> int {
            auto it = of(user).streams.find(id);
            if (it != of(user).streams.end()) it->second.body.append(reinterpret_cast<const char*>(data), len);
            // What was read is given back to the connection's window.
            nghttp2_session_consume_connection(session, len);
            return 0;
          });
      nghttp2_session_callbacks_set_on_stream_close_callback(
          callbacks, [](nghttp2_session*, std::int32_t id, std::uint32_t error, void* user) -> int {
            Session& s = of(user);
            auto it = s.streams.find(id);
            if (it == s.streams.end()) return 0;
            if (error != NGHTTP2_NO_ERROR) {
              ++s.self->reset_;
            } else if (it->second.status == 503) {
              std::lock_guard lock(s.self->mutex_);
              s.self->texts_.insert(it->second.body);
            }
            s.streams.erase(it);
            ++s.ended;
            return 0;
          });
      nghttp2_option* option = nullptr;
      nghttp2_option_new(&option);
      nghttp2_option_set_no_auto_window_update(option, 1);
      nghttp2_session_client_new2(&s.session, callbacks, &s, option);
      nghttp2_option_del(option);
      nghttp2_session_callbacks_del(callbacks);
      const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
                                                 {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 0}};
      nghttp2_submit_settings(s.session, NGHTTP2_FLAG_NONE, settings, std::size(settings));
      for (std::size_t i = 0; i < streams_; ++i) submit(s);
      std::vector<std::uint8_t> incoming(16384);
      for (;;) {
        std::string out;
        for (;;) {
          const std::uint8_t* data = nullptr;
          const ssize_t n = nghttp2_session_mem_send(s.session, &data);
          if (n <= 0) break;
          out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
        }
        if (!out.empty()) {
          auto [wec, wn] = co_await asio::async_write(socket, asio::buffer(out), tuple);
          (void)wn;
          if (wec) break;
        }
        auto [rec, rn] = co_await socket.async_read_some(asio::buffer(incoming), tuple);
        if (rec) break;
        if (nghttp2_session_mem_recv(s.session, incoming.data(), rn) < 0) break;
        if (again_)
          for (; s.ended > 0; --s.ended) submit(s);
      }
    } while (again_);
  }

  boost::asio::io_context io_;
  std::uint16_t port_;
  std::size_t streams_;
  bool again_;
  bool read_refusals_;
  std::size_t body_;
  bool announce_;
  std::uint64_t next_path_ = 0;
  std::atomic<std::uint64_t> answered_{0};
  std::atomic<std::uint64_t> refused_{0};
  std::atomic<std::uint64_t> other_{0};
  std::atomic<std::uint64_t> reset_{0};
  std::mutex mutex_;
  std::multiset<std::string> texts_;
  std::thread thread_;
};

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
