#pragma once
// Loopback fixtures for the serving side: a running local widget server on
// a free port, a WebSocket widget client and a raw HTTP client that speak
// to it over real sockets, and a capture of the log lines.

#include "widget_server/envelope.hpp"
#include "widget_server/lib.hpp"
#include "widget_server/server.hpp"

#include "core/log/log.hpp"
#include "core/blocking.hpp"
#include "core/runtime.hpp"
#include "core/testing/eventually.hpp"
#include "core/await_tuple.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cerrno>

#include <array>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelto::widget::nettest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kLimit{30000};

// --- Log capture -----------------------------------------------------------

class LogCapture {
 public:
  static LogCapture& instance() {
    static LogCapture* capture = new LogCapture();
    return *capture;
  }
  /// Lines written so far that contain `text`.
  std::vector<std::string> lines_with(std::string_view text) {
    if (writer_) writer_->wait_written(2s);
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& line : lines_)
      if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
  }
  void clear() {
    if (writer_) writer_->wait_written(2s);
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  LogCapture() {
    auto pipeline = log::start_log_writer([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
    if (!pipeline.ok()) return;
    auto filter = log::Filter::parse("debug");
    writer_ = new log::LineWriter(pipeline->writer);
    log::install_default_logger(std::make_unique<log::Logger>(filter.ok() ? *filter : log::Filter(), pipeline->writer));
    guard_ = new log::LogWriterGuard(std::move(pipeline->guard));  // lives until exit
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
  log::LineWriter* writer_ = nullptr;
  log::LogWriterGuard* guard_ = nullptr;
};

// --- Waiting for a condition (no timing is asserted) -------------------------

using zelto::testing::eventually;

// --- A running server --------------------------------------------------------

inline RuntimeLink link_of(std::string code, WidgetKind kind, std::string token, std::string userToken = "user-1") {
  RuntimeLink link;
  link.code = std::move(code);
  link.kind = kind;
  link.token = std::move(token);
  link.userToken = std::move(userToken);
  return link;
}

class ServerFixture {
 public:
  explicit ServerFixture(WidgetServeLimits limits = {}) {
    LogCapture::instance();
    LocalWidgetServerSettings settings;
    settings.port = 0;
    settings.limits = limits;
    started_ = start_local_widget_server(runtime_.executor(), SystemClock::instance(), std::move(settings));
  }
  ~ServerFixture() {
    // The listener ends once its queue is gone; let it, before the runtime
    // stops, so nothing is left parked.
    TaskHandle listener = started_.listener_task;
    std::shared_ptr<WidgetServer> server = started_.handle.server;
    started_ = LocalWidgetServer{};
    listener.join_blocking(kLimit);
    // Every session, serve task and pump lets go of the server once its
    // connection or queue has ended.
    eventually([&] { return server.use_count() == 1; });
  }

  std::shared_ptr<WidgetServer> server() const { return started_.handle.server; }
  std::uint16_t port() const { return started_.listener->port.load(); }
  /// Connections the server holds open now.
  std::size_t connections() const { return started_.listener->connections.load(); }
  /// Bytes the page proxy's passed-on answers hold now.
  std::size_t proxy_held_bytes() const { return started_.listener->proxy_held_bytes.load(); }
  /// Bytes that request bodies hold now.
  std::size_t request_body_bytes() const { return started_.listener->request_body_bytes.load(); }
  asio::any_io_executor executor() { return runtime_.executor(); }

  /// The user-token command's steps: store the token, then tell the listener.
  void set_user_token(std::string token) {
    auto server = started_.handle.server;
    auto step = [](std::shared_ptr<WidgetServer> s, std::string t) -> asio::awaitable<bool> {
      StoreGuard guard = co_await s->lock_store();
      const bool changed = guard->set_user_token(t);
      co_return changed;
    };
    const std::string trimmed = token;
    auto changed = block_on(runtime_.executor(), step(server, token), kLimit);
    ASSERT_TRUE(changed.ok());
    if (*changed) {
      started_.handle.listener.send(trimmed.empty() ? ListenerCommand::StopListening : ListenerCommand::TokenChanged);
    } else if (!trimmed.empty() && !server->is_listening()) {
      started_.handle.listener.send(ListenerCommand::EnsureListening);
    }
  }

  /// Sets the token and waits until the new server listens.
  void listen_as(std::string token) {
    const std::uint16_t before = port();
    set_user_token(std::move(token));
    ASSERT_TRUE(eventually([&] { return port() != 0 && port() != before && server()->is_listening(); }));
  }

  /// The link-sync command's steps: replace the table, close rebound clients.
  void set_links(std::vector<RuntimeLink> links) {
    auto rebound = server()->replace_runtime_links(links);
    auto step = [](std::shared_ptr<WidgetServer> s, std::vector<std::string> codes) -> asio::awaitable<void> {
      StoreGuard guard = co_await s->lock_store();
      guard->close_link_clients(codes, 1012, "runtime link rebound");
    };
    ASSERT_TRUE(block_on(runtime_.executor(), step(server(), std::move(rebound)), kLimit).ok());
  }

  /// The runtime service's state push.
  void publish(Json state) {
    auto step = [](std::shared_ptr<WidgetServer> s, Json st) -> asio::awaitable<void> {
      StoreGuard guard = co_await s->lock_store();
      guard->accept_runtime_state(std::make_shared<const Json>(std::move(st)));
    };
    ASSERT_TRUE(block_on(runtime_.executor(), step(server(), std::move(state)), kLimit).ok());
  }

  std::size_t client_count() {
    auto step = [](std::shared_ptr<WidgetServer> s) -> asio::awaitable<std::size_t> {
      StoreGuard guard = co_await s->lock_store();
      co_return guard->clients().size();
    };
    auto n = block_on(runtime_.executor(), step(server()), kLimit);
    return n.ok() ? *n : 0;
  }

  LinkKey key_of(std::string_view code) const { return server()->derive_link_key(code); }

  const WidgetServerHandle& handle() const { return started_.handle; }

 private:
  Runtime runtime_;
  LocalWidgetServer started_;
};

// --- A widget over WebSocket -----------------------------------------------

struct Frame {
  bool binary = false;
  std::string bytes;
};

class TestWidget {
 public:
  TestWidget(asio::any_io_executor executor, std::uint16_t port) : executor_(executor), port_(port), ws_(executor) {}

  /// The handshake on `target`; a refusal gives "HTTP <status>: <body>".
  Status connect(std::string target, std::string host = {}) {
    if (host.empty()) host = "127.0.0.1:" + std::to_string(port_);
    auto op = [](TestWidget* self, std::string target, std::string host) -> asio::awaitable<std::string> {
      auto& lowest = beast::get_lowest_layer(self->ws_);
      auto [cec] = co_await lowest.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), self->port_), kTuple);
      if (cec) co_return "connect: " + cec.message();
      self->ws_.read_message_max(std::size_t{64} << 20);
      websocket::response_type res;
      auto [hec] = co_await self->ws_.async_handshake(res, host, target, kTuple);
      if (hec) co_return "HTTP " + std::to_string(res.result_int()) + ": " + res.body();
      co_return std::string();
    };
    auto r = block_on(executor_, op(this, std::move(target), std::move(host)), kLimit);
    if (!r.ok()) return fail(r.error());
    if (!r->empty()) return fail(*r);
    return {};
  }

  /// The next message, or the error that ended the read ("closed" after a close frame).
  Result<Frame> read() {
    // (error, frame): block_on needs a default-constructible result.
    auto op = [](TestWidget* self) -> asio::awaitable<std::pair<std::string, Frame>> {
      beast::flat_buffer buffer;
      auto [ec, n] = co_await self->ws_.async_read(buffer, kTuple);
      (void)n;
      if (ec == websocket::error::closed) co_return std::make_pair(std::string("closed"), Frame{});
      if (ec) co_return std::make_pair(ec.message(), Frame{});
      Frame f;
      f.binary = self->ws_.got_binary();
      f.bytes = beast::buffers_to_string(buffer.data());
      co_return std::make_pair(std::string(), std::move(f));
    };
    auto r = block_on(executor_, op(this), kLimit);
    if (!r.ok()) return fail(r.error());
    if (!r->first.empty()) return fail(r->first);
    return std::move(r->second);
  }

  /// The next message opened as a server-to-widget envelope.
  Result<Json> read_sealed(const LinkKey& key) {
    auto frame = read();
    if (!frame.ok()) return fail(frame.error());
    if (!frame->binary) return fail("text frame: " + frame->bytes);
    auto text = open_envelope(
        key, {reinterpret_cast<const std::uint8_t*>(frame->bytes.data()), frame->bytes.size()},
        EnvelopeDirection::server_to_client);
    if (!text) return fail("envelope does not open");
    return Json::parse(*text);
  }

  /// Reads until the connection closes; the close code and reason.
  Result<std::pair<std::uint16_t, std::string>> read_close() {
    for (int i = 0; i < 1000; ++i) {
      auto frame = read();
      if (frame.ok()) continue;
      if (frame.error() != "closed") return fail(frame.error());
      return std::make_pair(static_cast<std::uint16_t>(ws_.reason().code), std::string(ws_.reason().reason.data(), ws_.reason().reason.size()));
    }
    return fail("no close");
  }

  Status send(std::string bytes, bool binary) {
    auto op = [](TestWidget* self, std::string bytes, bool binary) -> asio::awaitable<std::string> {
      self->ws_.binary(binary);
      auto [ec, n] = co_await self->ws_.async_write(asio::buffer(bytes), kTuple);
      (void)n;
      co_return ec ? ec.message() : std::string();
    };
    auto r = block_on(executor_, op(this, std::move(bytes), binary), kLimit);
    if (!r.ok()) return fail(r.error());
    if (!r->empty()) return fail(*r);
    return {};
  }
  Status send_text(std::string text) { return send(std::move(text), false); }
  Status send_sealed(const LinkKey& key, std::string_view text, EnvelopeDirection direction) {
    auto sealed = seal_envelope(key, text, direction);
    if (!sealed.ok()) return fail(sealed.error());
    return send(std::move(*sealed), true);
  }

 private:
  asio::any_io_executor executor_;
  std::uint16_t port_;
  websocket::stream<beast::tcp_stream> ws_;
};

// --- A raw socket -------------------------------------------------------------

/// A blocking loopback connection that sends what a test gives it and reads
/// only when asked: a client that misbehaves on purpose.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : socket_(io_) {
    boost::system::error_code ec;
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    connected_ = !ec;
  }
  bool connected() const { return connected_; }
  bool send(std::string_view bytes) {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }
  /// The first `n` bytes the server sent, left unread, once they have come
  /// (fewer if the connection ended or `limit` passed first).
  std::string peek(std::size_t n, std::chrono::milliseconds limit = kLimit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string bytes(n, '\0');
    for (;;) {
      const ssize_t got = ::recv(socket_.native_handle(), bytes.data(), n, MSG_PEEK | MSG_DONTWAIT);
      if (got >= 0 && (static_cast<std::size_t>(got) == n || got == 0)) return bytes.substr(0, static_cast<std::size_t>(got));
      if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return {};
      if (std::chrono::steady_clock::now() >= end) return got > 0 ? bytes.substr(0, static_cast<std::size_t>(got)) : std::string();
      std::this_thread::sleep_for(2ms);
    }
  }
  /// Reads until the server ends the connection (true) or `limit` passes.
  bool closed_by_server(std::chrono::milliseconds limit = kLimit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    socket_.non_blocking(true);
    std::array<char, 65536> chunk{};
    while (std::chrono::steady_clock::now() < end) {
      boost::system::error_code ec;
      const std::size_t n = socket_.read_some(asio::buffer(chunk), ec);
      if (ec == asio::error::would_block) {
        std::this_thread::sleep_for(2ms);
        continue;
      }
      if (ec) return true;  // end of stream or reset
      received.append(chunk.data(), n);
    }
    return false;
  }
  std::string received;

 private:
  asio::io_context io_;
  tcp::socket socket_;
  bool connected_ = false;
};

// --- Raw HTTP ----------------------------------------------------------------

struct HttpAnswer {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (beast::iequals(n, name)) return v;
    return {};
  }
  std::size_t count(std::string_view name) const {
    std::size_t c = 0;
    for (const auto& [n, v] : headers) c += beast::iequals(n, name) ? 1 : 0;
    return c;
  }
};

/// Sends `raw` (a whole request, as bytes) and reads one answer.
inline Result<HttpAnswer> http_exchange(asio::any_io_executor executor, std::uint16_t port, std::string raw,
                                        bool head = false) {
  using Out = std::pair<std::string, HttpAnswer>;
  auto op = [](asio::any_io_executor ex, std::uint16_t port, std::string raw, bool head) -> asio::awaitable<Out> {
    beast::tcp_stream stream(ex);
    auto [cec] = co_await stream.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), kTuple);
    if (cec) co_return Out{"connect: " + cec.message(), {}};
    auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(raw), kTuple);
    (void)wn;
    if (wec) co_return Out{"write: " + wec.message(), {}};
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(std::uint64_t{64} << 20);
    parser.skip(head);
    auto [rec, rn] = co_await bhttp::async_read(stream, buffer, parser, kTuple);
    (void)rn;
    if (rec) co_return Out{"read: " + rec.message(), {}};
    HttpAnswer answer;
    answer.status = parser.get().result_int();
    for (const auto& f : parser.get()) answer.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    answer.body = parser.get().body();
    co_return Out{std::string(), std::move(answer)};
  };
  auto r = block_on(executor, op(executor, port, std::move(raw), head), kLimit);
  if (!r.ok()) return fail(r.error());
  if (!r->first.empty()) return fail(r->first);
  return std::move(r->second);
}

/// A request with the usual Host header of the server.
inline std::string request_text(std::string_view method, std::string_view target, std::uint16_t port,
                                std::string_view extra_headers = {}, std::string_view body = {}) {
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                     std::to_string(port) + "\r\nConnection: close\r\n" + std::string(extra_headers);
  if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n";
  text += body;
  return text;
}

}  // namespace zelto::widget::nettest
