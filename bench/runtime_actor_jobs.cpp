// Gift jobs per second through the running runtime actor, with its whole
// publishing path on: the user-interface events serialised as the desktop
// shell does for a listening page, the local widget server's state slot (the
// server itself, without a listener) and an uplink fake that records what it
// is given. Guards the actor's per-job cost on top of the engine's: one
// snapshot written per published job, held-back states never written, events
// relayed and queued without deep copies. Prints the jobs per second, overall
// and per slice of 10,000 jobs, the peak memory against the snapshot's own
// size, and the size of the last state the user interface received.
//
// The gifts are fed as a live room's intake feeds them, a frame of `kFrame`
// gifts at a time (a busy room's 1,000 gifts a second come in 50 frames),
// never more than `kInFlight` posted and not yet run, so the peak is the
// round's and not a queue of every job of the run. The feeder waits for room
// for a whole frame and is woken once per frame, not once per job: a wake per
// job measured the kernel's hand-off between two threads, which took a
// quarter of the samples in some runs and none in others, as the scheduler
// happened to place the feeder.
//
//   bench_runtime_actor_jobs [jobs] [uplink]     default 10000 jobs, no uplink
//
// A free round of two anchors; senders cycle over 1,000 names, a quarter of
// them give five-message combo streaks, the rest single gifts.
//
// Beside each slice's wall-clock rate it prints the jobs per second of the
// process's CPU time (every thread's, user and system) over that slice: on a
// shared machine a slice that lost a second to other work reads slow on the
// wall clock, while its CPU figure still shows what the jobs themselves cost.
//
// Every gift stays in the round's gift list, which the user interface's
// state carries in full (at most ten states a second). Only the entries a
// job changed are written again, so a slice late in a long round should run
// at nearly the rate of the first: the goal over 100,000 jobs is no slice
// below 80% of the first, and a peak memory within three times the
// snapshot's own size. The widgets and the uplink take the trimmed snapshot.

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "widget_links/local_widget_state.hpp"
#include "runtime/runtime_service.hpp"
#include "core/allocator.hpp"
#include "core/blocking.hpp"
#include "core/json_pieces.hpp"
#include "core/runtime.hpp"
#include "shell/app_handle.hpp"
#include "widget_server/lib.hpp"

namespace {

using Json = nlohmann::json;
using namespace zelto;
using namespace zelto::app;
using namespace std::chrono_literals;

constexpr int kSenders = 1000;
// Gift jobs posted and not yet run, at most.
constexpr std::ptrdiff_t kInFlight = 1000;
// Gifts posted together, as one push frame of a busy room brings them.
constexpr std::ptrdiff_t kFrame = 20;

// The user interface: every event serialised once, as the shell does when a
// page listens to it.
class CountingApp final : public shell::AppHandle {
 public:
  std::shared_ptr<shell::Window> get_window(const std::string&) override { return nullptr; }
  std::vector<std::shared_ptr<shell::Window>> windows() override { return {}; }
  Result<std::shared_ptr<shell::Window>> create_window(const shell::WindowConfig&) override { return fail("none"); }
  Status emit(const std::string& event, const Json& payload) override {
    const std::string text = payload.dump();
    count(event, text.size());
    return {};
  }
  Status emit_json_text(const std::string& event, const std::string& payload_json) override {
    count(event, payload_json.size());
    if (event == "runtime-state") last_state_bytes.store(payload_json.size(), std::memory_order_relaxed);
    return {};
  }
  // A row of shared blocks is handed on as it is (the shell sends each page
  // only the blocks new to it).
  Status emit_json_pieces(const std::string& event, const JsonPieces& payload) override {
    count(event, payload.text_size());
    if (event == "runtime-state") last_state_bytes.store(payload.text_size(), std::memory_order_relaxed);
    return {};
  }
  void count(const std::string& event, std::size_t size) {
    bytes.fetch_add(size, std::memory_order_relaxed);
    if (event == "runtime-event") events.fetch_add(1, std::memory_order_relaxed);
    if (event == "runtime-state") states.fetch_add(1, std::memory_order_relaxed);
  }
  Status emit_to(const std::string&, const std::string&, const Json&) override { return {}; }
  void post(std::function<void()>) override {}
  bool on_window_thread() const override { return false; }
  void request_exit(int) override {}
  Status open_url(const std::string&) override { return {}; }
  shell::MessageBoxAnswer message_box(const shell::MessageBox&) override { return shell::MessageBoxAnswer::ok; }

  std::atomic<std::uint64_t> bytes{0}, events{0}, states{0}, last_state_bytes{0};
};

// Keeps the newest state and counts the queued events, as a connected
// client holds them: each event written to its text at once (to be sent, or
// queued until the server acknowledges it) and the tree dropped then; the
// texts of the last 256 kept. Holding the trees themselves and dropping each
// 256 events later walked a cold tree per event, a cost that grew with the
// heap and that a connected client never pays.
class RecordingUplink final : public UplinkClient {
 public:
  void connect(UplinkConfig) override {}
  void disconnect(std::string, bool) override {}
  void send_queue_state(std::shared_ptr<const Json> snapshot) override {
    last_state = std::move(snapshot);
    ++states;
  }
  void queue_event(std::shared_ptr<const Json>, Json event) override {
    recent[events % recent.size()] = event.dump();
    ++events;
  }
  void set_diagnostics_enabled(bool) override {}
  boost::asio::awaitable<bool> query_connected() override { co_return true; }
  bool shutdown(OneShotSender<std::uint64_t>, Duration) override { return false; }

  std::shared_ptr<const Json> last_state;
  std::vector<std::string> recent = std::vector<std::string>(256);
  std::uint64_t states = 0, events = 0;
};

Json configure_payload() {
  return Json::parse(R"({
    "roomId": "7000", "roomTiktokId": "room-1", "sessionId": "s1", "sessionStatus": "running",
    "currentRound": 1,
    "preset": {"id": "p1", "name": "Bench", "mode": "free", "widgetToken": "tok",
               "anchors": [{"id": "a1", "name": "Anna"}, {"id": "a2", "name": "Bea"}],
               "config": {"free": {"roundDuration": 36000}}}})");
}

struct Viewer {
  engine::LiveGiftEvent gift;
  int streak = 0;  // messages of the current combo streak so far
  int group = 0;   // streak number, for the group id
};

// The next gift of sender `n % kSenders`. Every fourth sender gives combos:
// each of its gifts is the next message of its streak, which ends on its
// fifth message; the others give single gifts.
engine::LiveGiftEvent next_gift(std::vector<Viewer>& senders, std::int64_t n, std::int64_t now) {
  Viewer& s = senders[static_cast<std::size_t>(n % kSenders)];
  engine::LiveGiftEvent gift = s.gift;
  gift.msgId = "m" + std::to_string(n);
  gift.messageId = gift.msgId;
  gift.timestamp = now;
  if (n % kSenders % 4 == 0) {
    ++s.streak;
    gift.isCombo = true;
    gift.groupId = "g" + std::to_string(s.group);
    gift.repeatCount = s.streak;
    gift.sendType = s.streak < 5 ? 1 : 0;
    if (s.streak == 5) {
      s.streak = 0;
      ++s.group;
    }
  }
  return gift;
}

// The process's CPU time so far, every thread's, user and system.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Bytes the allocator has handed out, mapped blocks included (the pool of
// long-lived objects takes its slabs whole, which may be mapped).
std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

double peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// What the snapshot holds by itself: a copy whose node lists own their
// elements (a plain copy shares them with the original).
engine::RuntimeSnapshot deep_copy(const engine::RuntimeSnapshot& snapshot) {
  engine::RuntimeSnapshot copy = snapshot;
  const auto unshare = [](engine::GiftDetailList& list) {
    const engine::GiftDetailList& shared = list;
    list = engine::GiftDetailList(shared.begin(), shared.end());
  };
  if (copy.free) unshare(copy.free->currentRoundGiftDetails);
  if (copy.solo) unshare(copy.solo->currentRoundGiftDetails);
  return copy;
}

// The reply object, or {"success": false, "error": ...} when the actor is gone.
boost::asio::awaitable<Json> call_job(std::shared_ptr<RuntimeService> service, engine::RuntimeJob job) {
  auto reply = co_await service->call(std::move(job));
  if (!reply.ok()) co_return Json{{"success", false}, {"error", reply.error()}};
  co_return std::move(*reply);
}

}  // namespace

int main(int argc, char** argv) {
  // The program has no uplink client yet, so by default none is set up; with
  // "uplink" a recording fake takes the state and every event (with the
  // values an event carries of the snapshot, written per job).
  tune_allocator();  // as the program does
  const std::int64_t jobs = argc > 1 ? std::atoll(argv[1]) : 10000;
  const bool with_uplink = argc > 2 && std::string_view(argv[2]) == "uplink";
  Runtime runtime;
  const Clock& clock = SystemClock::instance();
  CountingApp ui;
  auto uplink = std::make_shared<RecordingUplink>();
  auto started = widget::start_widget_server(runtime.executor(), clock);
  auto widgets = make_runtime_widget_sink(started.handle);

  auto [tx, rx] = channel<RuntimeServiceMessage>();
  RuntimeServiceDeps deps;
  deps.app = &ui;
  deps.clock = &clock;
  deps.start_widgets = [widgets] { return widgets; };
  if (with_uplink) deps.uplink_factory = [uplink](UplinkCallbacks) { return uplink; };
  auto actor = spawn(runtime.executor(), run_runtime_service(std::move(deps), std::move(rx)), "runtime service");
  auto service = std::make_shared<RuntimeService>(tx);
  auto tick = spawn(runtime.executor(), run_runtime_tick_task(RuntimeService(tx), clock), "runtime tick");

  const Json payload = configure_payload();
  auto configured = block_on(
      runtime.executor(), call_job(service, engine::RuntimeJob([payload](engine::RuntimeManager& m, std::int64_t now) {
                                     return engine::run_runtime_configure_job(m, now, payload);
                                   })),
      10s);
  auto started_round =
      block_on(runtime.executor(), call_job(service, engine::RuntimeJob(&engine::run_runtime_start_job)), 10s);
  if (!configured.ok() || !started_round.ok() || (*configured)["success"] != true ||
      (*started_round)["success"] != true) {
    std::fprintf(stderr, "could not start the round\n");
    return 1;
  }

  std::vector<Viewer> senders(kSenders);
  for (int i = 0; i < kSenders; ++i) {
    auto& gift = senders[static_cast<std::size_t>(i)].gift;
    gift.userId = "user-" + std::to_string(i);
    gift.nickname = (i % 2 ? "观众" : "Viewer ") + std::to_string(i);
    gift.giftId = "5655";
    gift.giftName = "Rose";
    gift.unitPrice = 1;
    gift.quantity = 1;
  }
  const double rss_before = peak_mib();

  // After every 10,000th gift a job that only notes the time: the queue is
  // served in order, so it runs once the slice's gifts have all been through.
  constexpr std::int64_t kSlice = 10000;
  using Steady = std::chrono::steady_clock;
  std::vector<Steady::time_point> marks(static_cast<std::size_t>(jobs / kSlice));
  std::vector<double> cpu_marks(marks.size());
  // Gift jobs posted and not run yet. A job that brings the count down to
  // where a whole frame fits again wakes the feeder.
  std::atomic<std::ptrdiff_t> in_flight{0};
  constexpr std::ptrdiff_t kRoom = kInFlight - kFrame;
  const auto t0 = Steady::now();
  const double cpu0 = cpu_seconds();
  for (std::int64_t n = 0; n < jobs; ++n) {
    engine::LiveGiftEvent gift = next_gift(senders, n, clock.now_ms());
    if (n % kFrame == 0)
      for (auto seen = in_flight.load(); seen > kRoom; seen = in_flight.load()) in_flight.wait(seen);
    in_flight.fetch_add(1);
    service->post_job(
        engine::RuntimeJob([gift = std::move(gift), &in_flight](engine::RuntimeManager& m, std::int64_t now) {
          if (in_flight.fetch_sub(1) - 1 == kRoom) in_flight.notify_one();
          return engine::run_gift_event_job(m, now, gift);
        }));
    if ((n + 1) % kSlice == 0) {
      auto* mark = &marks[static_cast<std::size_t>(n / kSlice)];
      auto* cpu_mark = &cpu_marks[static_cast<std::size_t>(n / kSlice)];
      service->post_job(engine::RuntimeJob([mark, cpu_mark](engine::RuntimeManager&, std::int64_t) {
        *mark = Steady::now();
        *cpu_mark = cpu_seconds();
        return engine::RuntimeJobOutput{};
      }));
    }
  }
  // Answered after every gift before it. Reads the score in place: writing
  // the whole snapshot once more here would be measured as the round's peak.
  // The snapshot's own size is measured by copying it once the peak has been
  // taken: the heap in use grows by what the copy holds.
  std::int64_t score = 0;
  double peak = 0, snapshot_mib = 0;
  auto last = block_on(
      runtime.executor(),
      call_job(service, engine::RuntimeJob([&](engine::RuntimeManager& m, std::int64_t) {
                 const auto& mode = std::as_const(m.mode);
                 peak = peak_mib();
                 if (!mode.state()) return engine::RuntimeJobOutput{};
                 const auto& snapshot = mode.state()->snapshot();
                 for (const auto& anchor : snapshot.anchors) score += anchor.score;
                 const auto before = heap_in_use();
                 {
                   const engine::RuntimeSnapshot copy = deep_copy(snapshot);
                   snapshot_mib = static_cast<double>(heap_in_use() - before) / (1024.0 * 1024.0);
                 }
                 return engine::RuntimeJobOutput{};
               })),
      600s);
  const auto t1 = Steady::now();
  if (!last.ok() || (*last)["success"] != true) {
    std::fprintf(stderr, "the actor did not answer: %s\n", last.ok() ? last->dump().c_str() : last.error().c_str());
    return 1;
  }

  const double seconds = std::chrono::duration<double>(t1 - t0).count();
  double first_rate = 0, lowest = 0, first_cpu_rate = 0, lowest_cpu = 0;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const auto from = i == 0 ? t0 : marks[i - 1];
    const double rate = static_cast<double>(kSlice) / std::chrono::duration<double>(marks[i] - from).count();
    const double cpu = cpu_marks[i] - (i == 0 ? cpu0 : cpu_marks[i - 1]);
    const double cpu_rate = cpu > 0 ? static_cast<double>(kSlice) / cpu : 0.0;
    if (i == 0) {
      first_rate = lowest = rate;
      first_cpu_rate = lowest_cpu = cpu_rate;
    }
    lowest = std::min(lowest, rate);
    lowest_cpu = std::min(lowest_cpu, cpu_rate);
    std::printf("slice %zu (jobs %lld-%lld): %.0f jobs per second (%.0f%% of the first); "
                "%.0f per CPU-second (%.0f%%)\n",
                i + 1, static_cast<long long>(i) * kSlice + 1, static_cast<long long>(i + 1) * kSlice, rate,
                100.0 * rate / first_rate, cpu_rate, first_cpu_rate > 0 ? 100.0 * cpu_rate / first_cpu_rate : 0.0);
  }
  if (!marks.empty()) std::printf("slowest slice: %.0f%% of the first\n", 100.0 * lowest / first_rate);
  if (!marks.empty() && first_cpu_rate > 0)
    std::printf("slowest slice by CPU time: %.0f%% of the first\n", 100.0 * lowest_cpu / first_cpu_rate);
  std::printf("gift jobs through the actor: %lld in %.3f s (at most %lld in flight)\n", static_cast<long long>(jobs),
              seconds, static_cast<long long>(kInFlight));
  std::printf("jobs per second: %.0f\n", static_cast<double>(jobs) / seconds);
  const double state_mib = static_cast<double>(ui.last_state_bytes.load()) / (1024.0 * 1024.0);
  std::printf("peak memory: %.1f MiB (%.1f MiB before the gifts); the snapshot %.1f MiB in memory, "
              "%.1f MiB as the last state's text\n",
              peak, rss_before, snapshot_mib, state_mib);
  std::printf("peak / snapshot: %.2fx (goal at most 3x)\n", snapshot_mib > 0 ? peak / snapshot_mib : 0.0);
  std::printf("ui: %llu events, %llu states, %.1f MiB serialised; uplink: %llu states, %llu events; score %lld\n",
              static_cast<unsigned long long>(ui.events.load()), static_cast<unsigned long long>(ui.states.load()),
              static_cast<double>(ui.bytes.load()) / (1024.0 * 1024.0), static_cast<unsigned long long>(uplink->states),
              static_cast<unsigned long long>(uplink->events), static_cast<long long>(score));

  tick.abort();
  actor.abort();
  runtime.shutdown();
  return 0;
}
