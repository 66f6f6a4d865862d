// The local widget server under the attacks a hostile local client can make,
// each run with the server's limits as shipped and with the limits turned
// off (deadlines of an hour, no connection cap), which is how the server
// behaved before it had them. Prints, per attack, the process's peak RSS
// above its start, its RSS once the attack is over, the connections the
// server holds and the process's open descriptors (both ends of every
// loopback connection are in this process).
//
//   1. displaced widgets that do not read: 8 rounds of 5 on one link
//   2. one 8 MiB text of nested arrays from a widget
//   3. 300 idle and 100 slow (unfinished head) HTTP connections
//   4. 20 clients that ask for a 16 MiB proxied answer and never read it,
//      all the same answer, then each a different one
//   5. 20 widgets that each send one 4 MiB text, then stay idle
//   6. a link-code guesser and a connection hog (every idle connection the
//      server closes opened again) running while real widgets connect
//   7. 300 HTTP/2 connections whose one request never sends its body
//   8. 300 POST bodies that announce 1,000,000 bytes and send one
//      (7 and 8 reopen every connection the server closes)
//   9. 280 clients of an 8 MiB proxied page each that never read, with the
//      budget the server takes at a soft limit of 1,024 descriptors
//  10. 60 widgets on valid codes beside one connected all along
//  11. a widget that trickles an 8 MiB frame, a byte a second
//  "6,000 held connections": 6,000 connections that each send one byte
//      of a request head and nothing more, each one the server closes
//      opened again
//  "slow remote page + fake upgrades": 300 requests to one remote page
//      that never answers and 256 threads of upgrades on unknown codes,
//      each reopened when answered, while a widget's page loads through
//      the proxy every 250 ms
//  HTTP/2 streams never read: 256 connections of 32 streams each whose
//      window never opens, of 1 MB pages (read whole) or 8 MiB ones
//      (passed on), each stream asked again on a new path once it ends;
//      and the same streams as POSTs of a 1 MiB body that stall one byte
//      short (with the length announced, and without), each asked again
//      once it is refused
//
// Beside every attack a real widget connects every 250 ms and waits for its
// first state (the goal: within 1 s every time), and the process's open
// descriptors are sampled; 7 to 11 and the last two run with the deadlines
// as shipped.
//
// Guards: no attack holds memory or descriptors past its deadline, a
// large inbound message costs about its own size, and a real widget
// connects and gets its first state within 1 s while a guesser and a hog
// run (figure 6, with the limits as shipped).
#include "widget_server/lib.hpp"
#include "widget_server/proxy.hpp"
#include "widget_server/server.hpp"

#include "local_attackers.hpp"

#include "core/blocking.hpp"
#include "core/runtime.hpp"
#include "core/await_tuple.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <nlohmann/json.hpp>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using namespace zelto;
using namespace zelto::widget;

std::size_t status_kib(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(key)) return std::stoull(line.substr(key.size()));
  return 0;
}
std::size_t rss_mib() { return status_kib("VmRSS:") / 1024; }
std::size_t peak_mib() { return status_kib("VmHWM:") / 1024; }
// Linux: the peak starts over from the current RSS.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// The clients' blocking sockets need a context, never run; one for all of
// them, so each adds one descriptor only.
asio::io_context& client_io() {
  static asio::io_context io;
  return io;
}

// A blocking loopback client that never reads.
struct RawClient {
  explicit RawClient(std::uint16_t port) : socket(client_io()) {
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  }
  void send(std::string_view bytes) {
    boost::system::error_code ec;
    asio::write(socket, asio::buffer(bytes.data(), bytes.size()), ec);
  }
  tcp::socket socket;
};

// A blocking widget over WebSocket.
struct WsClient {
  WsClient(std::uint16_t port, const std::string& code) : ws(client_io()) {
    boost::system::error_code ec;
    beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (!ec) ws.handshake("127.0.0.1:" + std::to_string(port), "/realtime/" + code, ec);
    ok = !ec;
  }
  void send_text(const std::string& text) {
    boost::system::error_code ec;
    ws.text(true);
    ws.write(asio::buffer(text), ec);
  }
  // Reads until a frame no longer than `max` (a heartbeat reply) comes.
  void read_small(std::size_t max) {
    for (;;) {
      beast::flat_buffer buffer;
      boost::system::error_code ec;
      ws.read(buffer, ec);
      if (ec || buffer.size() <= max) return;
    }
  }
  websocket::stream<tcp::socket> ws;
  bool ok = false;
};

class Server {
 public:
  explicit Server(WidgetServeLimits limits) {
    LocalWidgetServerSettings settings;
    settings.port = 0;
    settings.limits = limits;
    local_ = start_local_widget_server(runtime_.executor(), SystemClock::instance(), settings);
    run([](std::shared_ptr<WidgetServer> s) -> asio::awaitable<void> {
      StoreGuard guard = co_await s->lock_store();
      guard->set_user_token("user-1");
    });
    local_.handle.listener.send(ListenerCommand::TokenChanged);
    while (port() == 0) std::this_thread::sleep_for(1ms);
    std::vector<RuntimeLink> links;
    for (const char* code : {"abc", "good"}) {
      RuntimeLink link;
      link.code = code;
      link.token = std::string("tok-") + code;
      link.userToken = "user-1";
      link.kind = WidgetKind::main;
      links.push_back(link);
    }
    for (int i = 0; i < 20; ++i) {
      RuntimeLink link;
      link.code = "w" + std::to_string(i);
      link.token = "tok-w" + std::to_string(i);
      link.userToken = "user-1";
      link.kind = WidgetKind::effect;
      links.push_back(link);
    }
    (void)server()->replace_runtime_links(links);
  }
  ~Server() {
    TaskHandle listener = local_.listener_task;
    local_ = LocalWidgetServer{};
    listener.join_blocking(5000ms);
  }

  template <class F>
  void run(F f) {
    (void)block_on(runtime_.executor(), f(server()), 60000ms);
  }
  void publish(std::string token, const std::string& blob) {
    run([&](std::shared_ptr<WidgetServer> s) -> asio::awaitable<void> {
      StoreGuard guard = co_await s->lock_store();
      guard->accept_runtime_state(
          std::make_shared<const nlohmann::json>(nlohmann::json{{"widgetToken", token}, {"blob", blob}}));
    });
  }
  std::size_t clients() {
    std::size_t n = 0;
    run([&](std::shared_ptr<WidgetServer> s) -> asio::awaitable<void> {
      StoreGuard guard = co_await s->lock_store();
      n = guard->clients().size();
    });
    return n;
  }
  std::shared_ptr<WidgetServer> server() const { return local_.handle.server; }
  std::uint16_t port() const { return local_.listener->port.load(); }
  std::size_t connections() const { return local_.listener->connections.load(); }
  std::size_t held_bytes() const { return local_.listener->proxy_held_bytes.load(); }
  std::size_t body_bytes() const { return local_.listener->request_body_bytes.load(); }
  asio::any_io_executor executor() { return runtime_.executor(); }

 private:
  Runtime runtime_{Runtime::Options{2, 1}};
  LocalWidgetServer local_;
};

// Connects a widget and reads its first frame; the milliseconds it took,
// or a negative figure when either failed.
double first_state_ms(std::uint16_t port, const std::string& code) {
  const auto t0 = std::chrono::steady_clock::now();
  WsClient widget(port, code);
  if (!widget.ok) return -1;
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  widget.ws.read(buffer, ec);
  if (ec) return -2;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// While an attack runs: a real widget connects every 250 ms and waits for
// its first state (at most 5 s, else it counts as failed), and the
// process's open descriptors are sampled every 20 ms.
class Prober {
 public:
  explicit Prober(std::uint16_t port)
      : widgets_([this, port] {
          while (!stop_) {
            const double ms = first_state_ms(port, "good");
            {
              std::lock_guard lock(mutex_);
              times_.push_back(ms);
            }
            for (int i = 0; i < 25 && !stop_; ++i) std::this_thread::sleep_for(10ms);
          }
        }),
        descriptors_([this] {
          while (!stop_) {
            most_descriptors_ = std::max(most_descriptors_.load(), open_descriptors());
            std::this_thread::sleep_for(20ms);
          }
        }) {}
  ~Prober() { stop(); }
  void stop() {
    stop_ = true;
    if (widgets_.joinable()) widgets_.join();
    if (descriptors_.joinable()) descriptors_.join();
  }
  std::vector<double> times() {
    std::lock_guard lock(mutex_);
    return times_;
  }
  std::size_t most_descriptors() const { return most_descriptors_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<double> times_;
  std::atomic<std::size_t> most_descriptors_{0};
  std::thread widgets_;
  std::thread descriptors_;
};

struct Figures {
  std::size_t peak_above_start = 0;
  std::size_t rss_after = 0;
  std::size_t connections = 0;
  std::size_t descriptors = 0;
  std::size_t extra = 0;
  std::size_t most_descriptors = 0;
  std::vector<double> widget_ms;
};

void print_widget_times(std::vector<double> v) {
  if (v.empty()) {
    std::printf("no widget probe");
    return;
  }
  std::sort(v.begin(), v.end());
  const std::size_t failed = static_cast<std::size_t>(std::count_if(v.begin(), v.end(), [](double x) { return x < 0; }));
  std::printf("widget first state median %6.1f ms max %6.1f ms failed %zu of %zu", v[v.size() / 2], v.back(), failed,
              v.size());
}

void print(const char* attack, const char* mode, const Figures& f, const char* extra_name = nullptr) {
  std::printf("  %-34s %-9s peak +%4zu MiB  after %4zu MiB  server connections %4zu  descriptors %4zu", attack, mode,
              f.peak_above_start, f.rss_after, f.connections, f.descriptors);
  if (extra_name) std::printf("  %s %zu", extra_name, f.extra);
  std::printf("\n  %-34s %-9s most descriptors %4zu  ", "", "", f.most_descriptors);
  print_widget_times(f.widget_ms);
  std::printf("\n");
}

// Called by each attack once it is over, while its clients are still open.
void record(Server& server, Figures& f) {
  // Freed memory goes back to the system first, so RSS shows what is held.
  malloc_trim(0);
  f.rss_after = rss_mib();
  f.connections = server.connections();
  f.descriptors = open_descriptors();
}

template <class Attack>
Figures measure(WidgetServeLimits limits, Attack attack) {
  Server server(limits);
  server.publish("tok-good", "state");
  reset_peak();
  const std::size_t start = rss_mib();
  Figures f;
  {
    Prober prober(server.port());
    attack(server, f);
    prober.stop();
    f.widget_ms = prober.times();
    f.most_descriptors = prober.most_descriptors();
  }
  // The peak may start below the start figure when memory went back meanwhile.
  f.peak_above_start = std::max(peak_mib(), start) - start;
  return f;
}

WidgetServeLimits shipped() {
  WidgetServeLimits limits;
  // The shipped deadlines, shortened so the run is quick; the cap as shipped.
  limits.request_head = 1000ms;
  limits.request_body = 1000ms;
  limits.write_stall = 1000ms;
  limits.widget_close = 500ms;
  return limits;
}

WidgetServeLimits unlimited() {
  WidgetServeLimits limits;
  limits.request_head = std::chrono::hours(1);
  limits.request_body = std::chrono::hours(1);
  limits.write_stall = std::chrono::hours(1);
  limits.widget_close = std::chrono::hours(1);
  limits.max_connections = 1 << 20;
  return limits;
}

std::string upgrade_request(std::uint16_t port, const std::string& code) {
  return "GET /realtime/" + code + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
}

void displaced_non_readers(Server& server, Figures& f) {
  std::vector<std::unique_ptr<RawClient>> widgets;
  const std::string blob(1 << 20, 'b');
  for (int round = 0; round < 8; ++round) {
    for (int i = 0; i < 5; ++i) {
      widgets.push_back(std::make_unique<RawClient>(server.port()));
      widgets.back()->send(upgrade_request(server.port(), "abc"));
    }
    // Enough state that every writer blocks on its widget.
    for (int i = 0; i < 12; ++i) server.publish("tok-abc", blob + std::to_string(round * 100 + i));
  }
  std::this_thread::sleep_for(1500ms);
  f.extra = server.clients();
  record(server, f);
}

void nested_text(Server& server, Figures& f) {
  WsClient widget(server.port(), "good");
  widget.send_text(std::string((std::size_t{8} << 20) - 64, '['));
  widget.send_text(R"({"type":"heartbeat"})");
  widget.read_small(200);
  record(server, f);
}

void idle_and_slow_http(Server& server, Figures& f) {
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 400; ++i) {
    clients.push_back(std::make_unique<RawClient>(server.port()));
    if (i >= 300) clients.back()->send("GET /w/app.js HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()));
  }
  // The most held at once while the attack runs, then what is left after it.
  for (int i = 0; i < 90; ++i) {
    f.extra = std::max(f.extra, server.connections());
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(2000ms);
  record(server, f);
}

// The server's proxy target: an origin on `executor` whose every answer is
// `body` bytes.
std::shared_ptr<tcp::acceptor> large_answer_origin(Server& server, std::size_t body,
                                                   const asio::any_io_executor& executor) {
  auto answer = std::make_shared<const std::string>("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body) +
                                                    "\r\nConnection: close\r\n\r\n" + std::string(body, 'v'));
  auto origin = std::make_shared<tcp::acceptor>(executor, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  asio::co_spawn(executor, attack::serve_fixed_answer(origin, answer), asio::detached);
  server.server()->set_proxy_target("http://127.0.0.1:" + std::to_string(origin->local_endpoint().port()));
  return origin;
}

// 20 clients of one proxied 16 MiB answer, or each of its own, that never read.
void proxied_non_readers(Server& server, Figures& f, bool different) {
  auto origin = large_answer_origin(server, std::size_t{16} << 20, server.executor());
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 20; ++i) {
    clients.push_back(std::make_unique<RawClient>(server.port()));
    const std::string path = different ? "/big-" + std::to_string(i) + ".bin" : "/big.bin";
    clients.back()->send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n");
  }
  // Until the server holds the 20 (it accepts them on its own threads),
  // then until every answer is dropped, or past the proxy's 30 s limit (on
  // a busy machine the 20 remote transfers take a while).
  for (int i = 0; i < 1000 && server.connections() < clients.size(); ++i) std::this_thread::sleep_for(10ms);
  for (int i = 0; i < 3500 && server.connections() > 0; ++i) std::this_thread::sleep_for(10ms);
  record(server, f);
  asio::post(origin->get_executor(), [origin] { origin->close(); });
}

void large_messages_then_idle(Server& server, Figures& f) {
  std::vector<std::unique_ptr<WsClient>> widgets;
  for (int i = 0; i < 20; ++i) widgets.push_back(std::make_unique<WsClient>(server.port(), "w" + std::to_string(i)));
  const std::string big(std::size_t{4} << 20, 'x');
  for (auto& w : widgets) {
    w->send_text(big);
    w->send_text(R"({"type":"heartbeat"})");
    w->read_small(200);
  }
  f.extra = server.clients();
  record(server, f);
}

// How long each of the attacks below runs while the widgets connect.
constexpr auto kAttackSpan = 8s;

// 300 connections that each hold `opening` unfinished, each one the server
// closes opened again.
void unfinished_requests(Server& server, Figures& f, const std::string& opening) {
  server.server()->set_proxy_target("http://127.0.0.1:9");
  attack::ConnectionHog hog(server.port(), 300, opening);
  const auto t0 = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - t0 < kAttackSpan) {
    f.extra = std::max(f.extra, server.connections());
    std::this_thread::sleep_for(20ms);
  }
  record(server, f);
}

// 280 clients of an 8 MiB proxied page each, that never read.
void proxied_page_non_readers(Server& server, Figures& f) {
  // The remote site on a thread of its own, apart from the server's, as it
  // would be on another machine.
  asio::io_context remote;
  auto work = asio::make_work_guard(remote);
  std::thread remote_thread([&remote] { remote.run(); });
  auto origin = large_answer_origin(server, std::size_t{8} << 20, remote.get_executor());
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 280; ++i) {
    clients.push_back(std::make_unique<RawClient>(server.port()));
    clients.back()->send("GET /page-" + std::to_string(i) + ".bin HTTP/1.1\r\nHost: 127.0.0.1:" +
                         std::to_string(server.port()) + "\r\n\r\n");
  }
  const auto t0 = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - t0 < kAttackSpan) {
    f.extra = std::max(f.extra, server.connections());
    std::this_thread::sleep_for(20ms);
  }
  record(server, f);
  clients.clear();
  asio::post(origin->get_executor(), [origin] { origin->close(); });
  // The answers still being written end with their readers.
  for (int i = 0; i < 3000 && server.connections() > 0; ++i) std::this_thread::sleep_for(10ms);
  remote.stop();
  remote_thread.join();
}

// A widget connected all along, then 60 widgets on valid codes (three on
// each of 20 links), more than the 50 the server keeps; `extra` is 1 when
// the first one still gets its states afterwards.
void many_widgets_on_valid_codes(Server& server, Figures& f) {
  WsClient first(server.port(), "good");
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  first.ws.read(buffer, ec);  // its first state
  std::vector<std::unique_ptr<WsClient>> widgets;
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 20; ++i) widgets.push_back(std::make_unique<WsClient>(server.port(), "w" + std::to_string(i)));
  std::this_thread::sleep_for(kAttackSpan / 4);
  // The prober's widgets come and go on the same link; the first one keeps
  // its place if a new state reaches it.
  server.publish("tok-good", "after");
  for (int i = 0; i < 20 && !ec; ++i) {
    buffer.consume(buffer.size());
    first.ws.read(buffer, ec);
    if (!ec && buffer.size() > 0) {
      f.extra = 1;
      break;
    }
  }
  record(server, f);
}

// A widget that announces an 8 MiB binary frame and sends one byte of it
// every second; `extra` is the seconds until the server dropped it (0: not
// within 30 s).
void trickled_frame(Server& server, Figures& f) {
  RawClient widget(server.port());
  widget.send(upgrade_request(server.port(), "abc"));
  std::string head("\x82\xff", 2);
  for (int shift = 56; shift >= 0; shift -= 8) head += static_cast<char>(((std::uint64_t{8} << 20) >> shift) & 0xff);
  head += std::string("\x01\x02\x03\x04", 4);
  widget.send(head);
  const auto t0 = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - t0 < 30s) {
    boost::system::error_code ec;
    asio::write(widget.socket, asio::buffer("b", 1), ec);
    if (ec) break;
    std::this_thread::sleep_for(1s);
  }
  f.extra = std::chrono::steady_clock::now() - t0 < 30s
                ? static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                               std::chrono::steady_clock::now() - t0)
                                               .count())
                : 0;
  record(server, f);
}

// 6,000 connections that hold one byte of a head each.
void held_connections(Server& server, Figures& f) {
  attack::ConnectionHog hog(server.port(), 6000, "G");
  const auto t0 = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - t0 < kAttackSpan) {
    f.extra = std::max(f.extra, server.connections());
    std::this_thread::sleep_for(20ms);
  }
  record(server, f);
}

// How the widget page loads went while the slow remote page was asked for.
struct PageLoads {
  std::atomic<std::size_t> answered{0};
  std::atomic<std::size_t> refused{0};
  std::atomic<std::size_t> failed{0};
};

// A remote site that answers "/page" at once and never answers anything
// else, on a thread of its own.
class SlowOrigin {
 public:
  SlowOrigin() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    asio::co_spawn(io_, serve(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~SlowOrigin() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::awaitable<void> serve() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(kTuple);
      if (ec) co_return;
      asio::co_spawn(io_, answer(std::move(socket)), asio::detached);
    }
  }
  static asio::awaitable<void> answer(tcp::socket socket) {
    std::string head;
    char chunk[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), kTuple);
      if (ec) co_return;
      head.append(chunk, n);
    }
    if (!head.starts_with("GET /page ")) {
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), kTuple);  // until the proxy goes
      (void)ec;
      (void)n;
      co_return;
    }
    static const std::string page = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\nthe page";
    co_await asio::async_write(socket, asio::buffer(page), kTuple);
  }
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// A widget's page loaded through the proxy: its status, 0 when no answer
// came within 5 s.
unsigned page_load(std::uint16_t port) {
  RawClient client(port);
  client.send("GET /page HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n");
  timeval limit{5, 0};
  ::setsockopt(client.socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char status[12] = {};
  boost::system::error_code ec;
  asio::read(client.socket, asio::buffer(status), ec);
  if (ec || std::string_view(status, 9) != "HTTP/1.1 ") return 0;
  return static_cast<unsigned>(std::atoi(std::string(status + 9, 3).c_str()));
}

void slow_remote_and_fake_upgrades(Server& server, Figures& f, PageLoads& loads) {
  SlowOrigin origin;
  server.server()->set_proxy_target("http://127.0.0.1:" + std::to_string(origin.port()));
  attack::ConnectionHog slow(server.port(), 300,
                             "GET /slow HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n");
  attack::LinkGuesser fakes(server.port(), 256);
  const auto t0 = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - t0 < kAttackSpan) {
    const unsigned status = page_load(server.port());
    ++(status == 200 ? loads.answered : status == 0 ? loads.failed : loads.refused);
    f.extra = std::max(f.extra, server.connections());
    std::this_thread::sleep_for(250ms);
  }
  record(server, f);
  fakes.stop();
  slow.stop();
}

void print_slow_remote_and_fake_upgrades(const char* mode, WidgetServeLimits limits) {
  PageLoads loads;
  const Figures f = measure(limits, [&](Server& s, Figures& figures) { slow_remote_and_fake_upgrades(s, figures, loads); });
  print("slow remote page + fake upgrades", mode, f, "most open");
  std::printf("  %-34s %-9s widget page loads answered %zu, refused %zu, unanswered %zu\n", "", "",
              loads.answered.load(), loads.refused.load(), loads.failed.load());
}

// 256 connections of 32 HTTP/2 streams each, whose window never opens, of
// `page`-byte pages from a remote site on a thread of its own, or with
// `body`, POSTs that send that many bytes of their body and stall (their
// length announced with `announce`); every stream that ends is asked again
// at once. `extra` is the most MiB the server counted as held by answers
// and request bodies. The attack stops early once the process holds
// `ceiling` MiB above its start, so that a run without the budget leaves
// the machine standing.
struct NeverRead {
  std::uint64_t answered = 0;
  std::uint64_t refused = 0;
  std::uint64_t reset = 0;
  bool stopped = false;
};
NeverRead http2_streams_never_read(Server& server, Figures& f, std::size_t page, std::size_t body, bool announce,
                                   std::size_t ceiling) {
  asio::io_context remote;
  auto work = asio::make_work_guard(remote);
  std::thread remote_thread([&remote] { remote.run(); });
  auto origin = large_answer_origin(server, page, remote.get_executor());
  NeverRead out;
  const std::size_t start = rss_mib();
  {
    attack::Http2NonReader streams(server.port(), 256, 32, true, false, body, announce);
    const auto t0 = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - t0 < kAttackSpan) {
      f.extra = std::max(f.extra, (server.held_bytes() + server.body_bytes()) >> 20);
      if (rss_mib() > start + ceiling) {
        out.stopped = true;
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    record(server, f);
    out.answered = streams.answered();
    out.refused = streams.refused();
    out.reset = streams.reset();
  }
  asio::post(origin->get_executor(), [origin] { origin->close(); });
  for (int i = 0; i < 3000 && server.connections() > 0; ++i) std::this_thread::sleep_for(10ms);
  remote.stop();
  remote_thread.join();
  return out;
}

// With the limits as shipped, then with the byte budget for held answers
// off, as the server was before it had one (at most 1,024 fetches at once).
void http2_streams_never_read_rows() {
  constexpr std::size_t kCeiling = 768;
  const struct {
    const char* pages;
    std::size_t bytes;
    std::size_t body;
    bool announce;
  } rows[] = {{"1 MB pages (read whole)", 1'000'000, 0, false},
              {"8 MiB pages (passed on)", std::size_t{8} << 20, 0, false},
              {"1 MiB POST bodies, 1 byte short", 1'000'000, kProxyMaxRequestBody - 1, true},
              {"the same, no length announced", 1'000'000, kProxyMaxRequestBody - 1, false}};
  for (const auto& row : rows) {
    for (const bool budget : {true, false}) {
      WidgetServeLimits limits;
      if (!budget) {
        limits.held_answer_bytes = std::numeric_limits<std::size_t>::max();
        // Fetches that leave the process's descriptors to both ends of every
        // connection, and bound what the fetches under way still read once
        // the attack has stopped.
        limits.max_upstream = 1024;
      }
      NeverRead counts;
      const Figures f = measure(limits, [&](Server& s, Figures& fig) {
        counts = http2_streams_never_read(s, fig, row.bytes, row.body, row.announce, kCeiling);
      });
      print("HTTP/2 streams never read", budget ? "limits" : "before", f, "most MiB held");
      std::printf("  %-34s %-9s %s: streams answered %llu, refused %llu, reset %llu%s\n", "", "", row.pages,
                  static_cast<unsigned long long>(counts.answered), static_cast<unsigned long long>(counts.refused),
                  static_cast<unsigned long long>(counts.reset),
                  counts.stopped ? ", attack stopped at +768 MiB" : "");
    }
  }
}

void widgets_under_guesser_and_hog() {
  Server server{WidgetServeLimits{}};
  server.publish("tok-good", "state");
  std::vector<double> quiet;
  for (int i = 0; i < 5; ++i) quiet.push_back(first_state_ms(server.port(), "good"));
  attack::LinkGuesser guesser(server.port(), 8);
  attack::ConnectionHog hog(server.port(), 400);
  // Until the hog holds every plain place and the guesser is past its burst.
  const auto t0 = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - t0 < 10s && (hog.reopened() < 100 || guesser.guesses() < 200))
    std::this_thread::sleep_for(10ms);
  const std::uint64_t guesses_before = guesser.guesses();
  const std::uint64_t reopened_before = hog.reopened();
  const auto a0 = std::chrono::steady_clock::now();
  std::vector<double> attacked;
  for (int i = 0; i < 20; ++i) {
    attacked.push_back(first_state_ms(server.port(), "good"));
    std::this_thread::sleep_for(50ms);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - a0).count();
  const std::size_t open = server.connections();
  guesser.stop();
  hog.stop();
  auto summary = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t failed = static_cast<std::size_t>(std::count_if(v.begin(), v.end(), [](double x) { return x < 0; }));
    std::printf("median %7.1f ms  max %7.1f ms  failed %zu of %zu", v[v.size() / 2], v.back(), failed, v.size());
  };
  std::printf("  %-34s %-9s ", "6 widget first state, no attack", "limits");
  summary(quiet);
  std::printf("\n  %-34s %-9s ", "6 widget first state, under attack", "limits");
  summary(attacked);
  std::printf("\n  %-34s guesses %.0f/s (%llu answered 404, %llu other), hog reopened %.0f/s, server connections "
              "%zu\n",
              "  while the widgets connected", static_cast<double>(guesser.guesses() - guesses_before) / seconds,
              static_cast<unsigned long long>(guesser.not_found()), static_cast<unsigned long long>(guesser.other()),
              static_cast<double>(hog.reopened() - reopened_before) / seconds, open);
}

}  // namespace

int main() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  std::printf("widget server attacks (peak RSS above the start of each run; both ends of each connection are in "
              "this process)\n");
  std::printf("start: RSS %zu MiB, %zu descriptors\n", rss_mib(), open_descriptors());

  print("1 displaced widgets, not reading", "limits", measure(shipped(), displaced_non_readers), "registered");
  print("1 displaced widgets, not reading", "no limits", measure(unlimited(), displaced_non_readers), "registered");

  print("2 8 MiB nested text", "limits", measure(shipped(), nested_text));
  {
    // What reading that text as JSON costs, which the server used to do.
    const std::string nested((std::size_t{8} << 20) - 64, '[');
    reset_peak();
    const std::size_t start = rss_mib();
    const auto t0 = std::chrono::steady_clock::now();
    { auto parsed = nlohmann::json::parse(nested, nullptr, false); }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("  %-34s %-9s peak +%4zu MiB  (%.2f s of one thread)\n", "2 the same text parsed whole", "before",
                peak_mib() - start, seconds);
  }

  print("3 300 idle + 100 slow HTTP", "limits", measure(shipped(), idle_and_slow_http), "most open");
  print("3 300 idle + 100 slow HTTP", "no limits", measure(unlimited(), idle_and_slow_http), "most open");

  auto one_answer = [](Server& server, Figures& f) { proxied_non_readers(server, f, false); };
  auto own_answers = [](Server& server, Figures& f) { proxied_non_readers(server, f, true); };
  print("4 20 x one 16 MiB answer, not read", "limits", measure(shipped(), one_answer));
  print("4 20 x one 16 MiB answer, not read", "no limits", measure(unlimited(), one_answer));
  print("4 20 x own 16 MiB answer, not read", "limits", measure(shipped(), own_answers));
  print("4 20 x own 16 MiB answer, not read", "no limits", measure(unlimited(), own_answers));

  print("5 20 x 4 MiB messages, then idle", "limits", measure(shipped(), large_messages_then_idle), "registered");

  widgets_under_guesser_and_hog();

  // The attacks of a hostile local process that has no link code, each
  // with the deadlines as shipped.
  const WidgetServeLimits as_shipped{};
  print("7 300 unfinished HTTP/2 streams", "limits",
        measure(as_shipped, [](Server& s, Figures& f) { unfinished_requests(s, f, attack::http2_unfinished_post(s.port())); }),
        "most open");
  print("8 300 bodies that never finish", "limits", measure(as_shipped, [](Server& s, Figures& f) {
          unfinished_requests(s, f,
                              "POST /runtime/open HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) +
                                  "\r\nContent-Length: 1000000\r\n\r\nx");
        }),
        "most open");
  {
    // The budget the server takes at a soft limit of 1,024 descriptors; the
    // process's limit is twice that, since both ends of every connection
    // and of every remote fetch are in this process.
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit lowered = saved;
    lowered.rlim_cur = std::min<rlim_t>(saved.rlim_max, 2048);
    setrlimit(RLIMIT_NOFILE, &lowered);
    WidgetServeLimits at_1024;
    at_1024.max_upstream = (1024 - at_1024.max_connections - at_1024.upgrade_places - at_1024.max_widget_links -
                            at_1024.descriptor_reserve) /
                           kProxyDescriptorsPerFetch;
    print("9 280 x own 8 MiB page, not read", "limits", measure(at_1024, proxied_page_non_readers), "most open");
    setrlimit(RLIMIT_NOFILE, &saved);
  }
  print("10 60 widgets on valid codes", "limits", measure(as_shipped, many_widgets_on_valid_codes), "first kept");
  print("11 8 MiB frame, a byte a second", "limits", measure(as_shipped, trickled_frame), "dropped after s");
  print("6,000 held connections", "limits", measure(as_shipped, held_connections), "most open");
  print("6,000 held connections", "no limits", measure(unlimited(), held_connections), "most open");
  print_slow_remote_and_fake_upgrades("limits", as_shipped);
  print_slow_remote_and_fake_upgrades("no limits", unlimited());
  http2_streams_never_read_rows();
  return 0;
}
