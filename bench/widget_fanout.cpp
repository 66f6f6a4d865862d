// Widget fan-out: 100 widgets connected to the local widget server over
// loopback while the runtime publishes 1,000 states a second. One server
// keeps at most 50 widgets in all (a newer one displaces the oldest) and 5
// per kind and token, so the 100 widgets are spread over two server
// instances in the same server process, 50 each (10 tokens x 5 main
// widgets); every publication goes to both, as the runtime's state push
// would in two programs. Prints the frames delivered per second, the
// publication-to-frame latency (p50, p99) and the CPU share of the server
// process.
//
// The widgets run in a child process, so the server's CPU figure holds the
// servers alone; both sides read CLOCK_MONOTONIC, which the two processes
// share, for the latency.
//
// `bench_widget_fanout [seconds] [rate]`: 5 seconds at 1,000 a second by
// default; a shorter, slower run suits callgrind.
//
// Guards: the widget event path (publish -> project -> seal -> write) keeps
// up with a busy room without queueing: p99 at most 1 ms, the server's CPU
// a publication at most that of 09dfd13.
#include "widget_server/envelope.hpp"
#include "widget_server/lib.hpp"
#include "widget_server/server.hpp"

#include "core/blocking.hpp"
#include "core/runtime.hpp"
#include "core/await_tuple.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

constexpr int kServers = 2;
constexpr int kWidgetsPerServer = static_cast<int>(kClientsInAll);
constexpr int kWidgets = kServers * kWidgetsPerServer;
constexpr int kTokens = 10;  // per server: 5 widgets of kind main per token, the per-token limit
static_assert(kWidgetsPerServer / kTokens == static_cast<int>(kClientsPerKindAndToken) + 1);
// Publications per second and seconds of publishing; `bench_widget_fanout
// [seconds] [rate]` changes them (a slower, shorter run under callgrind).
int publication_rate = 1000;
int publish_seconds = 5;

std::int64_t mono_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

template <class T>
void put(int fd, const T& value) {
  if (write(fd, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) std::perror("write");
}
template <class T>
T take(int fd) {
  T value{};
  if (read(fd, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) std::perror("read");
  return value;
}

struct ChildResult {
  std::uint64_t frames = 0;
  double p50_ms = 0, p99_ms = 0, max_ms = 0;
  double cpu = 0;
};

// --- The widgets (child process) ---------------------------------------------------

struct WidgetStats {
  std::uint64_t frames = 0;
  std::vector<std::int64_t> latencies;
};

asio::awaitable<void> widget(std::uint16_t port, int index, WidgetStats* stats, std::atomic<int>* connected) {
  // Each server's codes are its own: c0..c49 on the first, c50..c99 on the second.
  const std::string code = "c" + std::to_string(index);
  const LinkKey key = derive_link_envelope_key(kDefaultLinkKeyPrefix, code);
  websocket::stream<beast::tcp_stream> ws(co_await asio::this_coro::executor);
  auto [cec] = co_await beast::get_lowest_layer(ws).async_connect(
      tcp::endpoint(asio::ip::address_v4::loopback(), port), kTuple);
  if (cec) co_return;
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string target = "/realtime/" + code;
  auto [hec] = co_await ws.async_handshake(host, target, kTuple);
  if (hec) co_return;
  connected->fetch_add(1);
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await ws.async_read(buffer, kTuple);
    (void)n;
    if (ec) break;
    const auto data = buffer.data();
    auto text = open_envelope(key, {static_cast<const std::uint8_t*>(data.data()), data.size()},
                              EnvelopeDirection::server_to_client);
    buffer.consume(buffer.size());
    if (!text) continue;
    const auto at = mono_ns();
    auto frame = nlohmann::json::parse(*text, nullptr, false);
    if (!frame.is_object() || frame.value("type", "") != "state") continue;
    const auto& payload = frame["payload"];
    if (!payload.contains("pubNs")) continue;
    ++stats->frames;
    stats->latencies.push_back(at - payload["pubNs"].get<std::int64_t>());
  }
}

int run_widgets(int port_fd, int ready_fd, int done_fd, int result_fd) {
  std::array<std::uint16_t, kServers> ports{};
  for (auto& port : ports) port = take<std::uint16_t>(port_fd);
  std::vector<WidgetStats> stats(kWidgets);
  std::atomic<int> connected{0};
  {
    Runtime runtime(Runtime::Options{2, 1});
    for (int i = 0; i < kWidgets; ++i)
      spawn(runtime.executor(), widget(ports[i / kWidgetsPerServer], i, &stats[i], &connected), "bench-widget");
    while (connected.load() < kWidgets) std::this_thread::sleep_for(1ms);
    put(ready_fd, 'R');
    (void)take<char>(done_fd);
    runtime.shutdown();
  }
  ChildResult result;
  std::vector<std::int64_t> all;
  for (auto& s : stats) {
    result.frames += s.frames;
    all.insert(all.end(), s.latencies.begin(), s.latencies.end());
  }
  std::sort(all.begin(), all.end());
  if (!all.empty()) {
    result.p50_ms = static_cast<double>(all[all.size() / 2]) / 1e6;
    result.p99_ms = static_cast<double>(all[all.size() * 99 / 100]) / 1e6;
    result.max_ms = static_cast<double>(all.back()) / 1e6;
  }
  result.cpu = cpu_seconds();
  put(result_fd, result);
  return 0;
}

// --- The server (parent process) --------------------------------------------------

asio::awaitable<void> set_token(std::shared_ptr<WidgetServer> server) {
  StoreGuard guard = co_await server->lock_store();
  guard->set_user_token("user-1");
}

asio::awaitable<std::size_t> client_count(std::shared_ptr<WidgetServer> server) {
  StoreGuard guard = co_await server->lock_store();
  co_return guard->clients().size();
}

asio::awaitable<void> publish_all(std::vector<std::shared_ptr<WidgetServer>> servers) {
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < publication_rate * publish_seconds; ++k) {
    co_await SystemClock::instance().sleep_until(start + std::chrono::microseconds(k * 1000000LL / publication_rate));
    Json state = {{"widgetToken", "t" + std::to_string(k % kTokens)},
                  {"status", "running"},
                  {"n", k},
                  {"leaderboard", Json::array({{{"name", "a"}, {"score", k}}, {{"name", "b"}, {"score", k / 2}}})},
                  {"pubNs", mono_ns()}};
    // One state shared by every server, as the runtime service shares it.
    auto shared = std::make_shared<const Json>(std::move(state));
    for (const auto& server : servers) {
      StoreGuard guard = co_await server->lock_store();
      guard->accept_runtime_state(shared);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) publish_seconds = std::max(1, std::atoi(argv[1]));
  if (argc > 2) publication_rate = std::max(1, std::atoi(argv[2]));
  int port_pipe[2], ready_pipe[2], done_pipe[2], result_pipe[2];
  if (pipe(port_pipe) || pipe(ready_pipe) || pipe(done_pipe) || pipe(result_pipe)) return 1;
  // Fork before any thread exists.
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) return run_widgets(port_pipe[0], ready_pipe[1], done_pipe[0], result_pipe[1]);

  Runtime runtime(Runtime::Options{2, 1});
  std::vector<LocalWidgetServer> locals;
  std::vector<std::shared_ptr<WidgetServer>> servers;
  for (int s = 0; s < kServers; ++s) {
    LocalWidgetServerSettings settings;
    settings.port = 0;
    locals.push_back(start_local_widget_server(runtime.executor(), SystemClock::instance(), settings));
    auto& local = locals.back();
    servers.push_back(local.handle.server);
    (void)block_on(runtime.executor(), set_token(local.handle.server), 5000ms);
    local.handle.listener.send(ListenerCommand::TokenChanged);
    while (local.listener->port.load() == 0) std::this_thread::sleep_for(1ms);
    std::vector<RuntimeLink> links;
    for (int i = s * kWidgetsPerServer; i < (s + 1) * kWidgetsPerServer; ++i) {
      RuntimeLink link;
      link.code = "c" + std::to_string(i);
      link.token = "t" + std::to_string(i % kTokens);
      link.userToken = "user-1";
      link.kind = WidgetKind::main;
      links.push_back(link);
    }
    (void)local.handle.server->replace_runtime_links(links);
    put(port_pipe[1], local.listener->port.load());
  }
  (void)take<char>(ready_pipe[0]);
  for (auto& server : servers)
    while (*block_on(runtime.executor(), client_count(server), 5000ms) < static_cast<std::size_t>(kWidgetsPerServer))
      std::this_thread::sleep_for(1ms);

  const double cpu0 = cpu_seconds();
  const auto wall0 = std::chrono::steady_clock::now();
  (void)block_on(runtime.executor(), publish_all(servers), std::chrono::milliseconds(publish_seconds * 1000 + 30000));
  const auto wall1 = std::chrono::steady_clock::now();
  const double cpu1 = cpu_seconds();
  std::this_thread::sleep_for(300ms);  // let the last frames arrive
  put(done_pipe[1], 'D');
  const auto result = take<ChildResult>(result_pipe[0]);
  waitpid(child, nullptr, 0);

  const double wall = std::chrono::duration<double>(wall1 - wall0).count();
  const double expected = static_cast<double>(publication_rate) * publish_seconds * (kWidgets / kTokens);
  std::printf("widget fan-out: %d widgets (%d servers x %d tokens x %d), %d publications/s for %.2f s\n", kWidgets,
              kServers, kTokens, kWidgetsPerServer / kTokens, publication_rate, wall);
  std::printf("  frames delivered      %llu of %.0f (%.0f frames/s)\n",
              static_cast<unsigned long long>(result.frames), expected, static_cast<double>(result.frames) / wall);
  std::printf("  publication -> frame  p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", result.p50_ms, result.p99_ms,
              result.max_ms);
  std::printf("  server process CPU    %.1f%% of one core (%.2f s)\n", 100.0 * (cpu1 - cpu0) / wall, cpu1 - cpu0);
  std::printf("  widget process CPU    %.2f s in all (decrypting and parsing)\n", result.cpu);
  return 0;
}
