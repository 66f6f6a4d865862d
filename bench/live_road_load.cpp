// The whole road under load: a loopback push server plays a busy room (by
// default 1,000 gifts, 5,000 likes and 500 comments a second, in 50 gzip
// frames a second) into the application's real services, with a free
// round running and two widgets connected to the local widget server. Each
// minute it prints, for the frames of that minute, the time from a frame
// leaving the push server to the first "runtime-state" event and to the
// first widget frame that include its gifts (p50/p99/max), the events per
// second at each stage, how far each stage is behind its input, the
// process's CPU share, its resident memory, the size of the last state text
// and the bytes its blocks hold (the older ones packed), the growth of the
// resident memory per gift booked in that minute and the same for the bytes
// the allocator has handed out and not had back (what the program holds;
// the gap to the resident memory is the allocator's own overhead and its
// free space).
//
//   bench_live_road_load [--minutes N] [--scale F]
//
// N defaults to 1 (the figure is 10); F scales every rate.
#include "live/tests/live_road_rig.hpp"

#include "net/net_fixture.hpp"
#include "support/fake_push_server.hpp"
#include "support/scripted_room.hpp"

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace zelto;
using Json = nlohmann::json;
using Wall = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kFrameInterval = 20ms;  // 50 frames a second

// Frames sent and not yet seen by one stage, matched by the round's running
// total of diamonds, and the latencies of the minute.
class Stage {
 public:
  void sent(Wall::time_point at, std::int64_t diamonds) {
    std::lock_guard lock(mutex_);
    pending_.push_back({at, diamonds});
  }
  void seen(std::int64_t diamonds) {
    const auto now = Wall::now();
    std::lock_guard lock(mutex_);
    ++events_;
    while (!pending_.empty() && pending_.front().diamonds <= diamonds) {
      latencies_.push_back(std::chrono::duration<double, std::milli>(now - pending_.front().at).count());
      pending_.pop_front();
    }
  }
  void counted() {
    std::lock_guard lock(mutex_);
    ++events_;
  }
  struct Minute {
    std::vector<double> latencies;
    std::uint64_t events = 0;
    std::size_t behind = 0;
    double oldest_ms = 0;
  };
  Minute take() {
    std::lock_guard lock(mutex_);
    Minute m{std::move(latencies_), events_, pending_.size(), 0};
    if (!pending_.empty())
      m.oldest_ms = std::chrono::duration<double, std::milli>(Wall::now() - pending_.front().at).count();
    latencies_.clear();
    events_ = 0;
    return m;
  }

 private:
  struct Sent {
    Wall::time_point at;
    std::int64_t diamonds;
  };
  std::mutex mutex_;
  std::deque<Sent> pending_;
  std::vector<double> latencies_;
  std::uint64_t events_ = 0;
};

// When each recent "runtime-state" event was emitted, by its total, so that
// a widget frame of the same publish can be timed from it: the widget
// path's own share, past the publishing throttle both go through.
class StateTimes {
 public:
  void emitted(std::int64_t diamonds) {
    std::lock_guard lock(mutex_);
    if (!times_.empty() && times_.back().first == diamonds) return;
    times_.emplace_back(diamonds, Wall::now());
    if (times_.size() > 4096) times_.pop_front();
  }
  void widget_frame(std::int64_t diamonds) {
    const auto now = Wall::now();
    std::lock_guard lock(mutex_);
    for (auto it = times_.rbegin(); it != times_.rend(); ++it) {
      if (it->first != diamonds) continue;
      latencies_.push_back(std::chrono::duration<double, std::milli>(now - it->second).count());
      return;
    }
  }
  std::vector<double> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(latencies_, {});
  }

 private:
  std::mutex mutex_;
  std::deque<std::pair<std::int64_t, Wall::time_point>> times_;
  std::vector<double> latencies_;
};

std::string percentiles(std::vector<double> v) {
  if (v.empty()) return "    -/    -/    - ms";
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))]; };
  return fmt::format("{:5.1f}/{:5.1f}/{:5.1f} ms", at(0.50), at(0.99), v.back());
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long rss_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Bytes held by the program in the allocator's heaps and its own mappings.
long heap_in_use_kib() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

int give_up(const std::string& what) {
  std::fprintf(stderr, "bench_live_road_load: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  double minutes = 1;
  double scale = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--minutes") minutes = std::atof(argv[i + 1]);
    else if (flag == "--scale") scale = std::atof(argv[i + 1]);
    else return give_up("unknown argument " + flag + " (use --minutes N, --scale F)");
  }
  if (!(minutes > 0) || !(scale > 0)) return give_up("--minutes and --scale take positive numbers");

  app::testing::LookupPeers vendor;
  collector::testing::FakePushServer push({});
  vendor.live_in("7001", push.url("/webcast/im/push/"));

  Stage ui_state;      // "runtime-state" to the user interface
  Stage ui_events;     // "runtime-event"
  Stage ui_messages;   // "live-ws-message"
  Stage widgets[2];
  StateTimes state_times;
  std::atomic<std::size_t> state_bytes{0};  // of the last "runtime-state" text
  std::atomic<std::size_t> held_bytes{0};   // held by its blocks, some packed
  app::testing::LiveRoadRig rig("bench-road", vendor, [&](const std::string& event, const Json& payload) {
    if (event == "live-ws-message") {
      ui_messages.counted();
    } else if (event == "runtime-event") {
      ui_events.counted();
    } else if (event == "runtime-state") {
      if (const auto bytes = payload.find("textBytes"); bytes != payload.end() && bytes->is_number())
        state_bytes.store(bytes->get<std::size_t>(), std::memory_order_relaxed);
      if (const auto bytes = payload.find("heldBytes"); bytes != payload.end() && bytes->is_number())
        held_bytes.store(bytes->get<std::size_t>(), std::memory_order_relaxed);
      const Json& total = payload["payload"]["totalDiamonds"];
      if (total.is_number()) {
        ui_state.seen(total.get<std::int64_t>());
        state_times.emitted(total.get<std::int64_t>());
      }
    }
  });
  const int round_seconds = static_cast<int>(minutes * 60) + 300;
  if (auto error = rig.start_free_round(round_seconds); !error.empty()) return give_up(error);
  if (rig.call("live_ws_set_diagnostics_enabled", {{"payload", {{"enabled", true}}}})["success"] != true)
    return give_up("diagnostics");

  // Two widgets on the local widget server, on the link of the round's widget token.
  if (!widget::nettest::eventually([&] {
        return rig.call("local_widget_set_user_token", {{"payload", {{"userToken", "user-1"}}}}) ==
               Json{{"success", true}};
      }))
    return give_up("widget user token");
  const Json link = {{"code", "road-code"}, {"kind", "main"}, {"token", "w-road"}, {"userToken", "user-1"}};
  if (rig.call("local_widget_sync_runtime_links", {{"payload", {{"links", {link}}}}})["count"] != 1)
    return give_up("widget link");
  Json resolved;
  if (!widget::nettest::eventually([&] {
        resolved = rig.call("resolve_widget_local_url", {{"payload", "https://widgets.example/w"}});
        return resolved["local"] == true;
      }))
    return give_up("widget server did not start");
  auto url = boost::urls::parse_uri(resolved["url"].get<std::string>());
  auto handle = rig.f.app->services().get<widget::LocalWidgetState>()->handle();
  if (!url || !handle) return give_up("widget url");
  const widget::LinkKey key = handle->server->derive_link_key("road-code");
  std::atomic<bool> stop{false};
  std::vector<std::unique_ptr<widget::nettest::TestWidget>> clients;
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) {
    clients.push_back(std::make_unique<widget::nettest::TestWidget>(rig.f.runtime.executor(), url->port_number()));
    if (!clients.back()->connect("/realtime/road-code").ok()) return give_up("widget connect");
  }
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&, i] {
      while (!stop) {
        auto frame = clients[static_cast<std::size_t>(i)]->read_sealed(key);
        if (!frame.ok()) {  // a quiet five seconds, or the end
          std::this_thread::sleep_for(10ms);
          continue;
        }
        const Json& total = (*frame)["payload"]["totalDiamonds"];
        if (total.is_number()) {
          widgets[i].seen(total.get<std::int64_t>());
          state_times.widget_frame(total.get<std::int64_t>());
        } else {
          widgets[i].counted();
        }
      }
    });
  }

  if (rig.connect(vendor)["success"] != true) return give_up("connect");
  if (!push.wait_connected()) return give_up("push channel not connected");

  collector::testing::ScriptedRoom::Mix mix;
  auto per_frame = [&](double per_second) {
    return static_cast<std::size_t>(per_second * scale / 50.0 + 0.5);
  };
  mix.streaks = per_frame(400);  // combo repeats: 400 a second
  mix.singles = per_frame(600);  // singles: 600 a second
  mix.likes = per_frame(5000);
  mix.comments = per_frame(500);
  mix.follows = 1;
  mix.joins = 1;
  collector::testing::ScriptedRoom room(mix, 1);

  std::printf("live road load: %.1f min at %.0f gifts/s, %.0f likes/s, %.0f comments/s (%zu-message frames, 50/s)\n",
              minutes, 1000 * scale, 5000 * scale, 500 * scale,
              mix.streaks + mix.singles + mix.likes + mix.comments + 2);
  std::printf("min  frames/s gifts/s | ui msg/s  evt/s state/s | frame->state p50/p99/max  behind | "
              "frame->widget p50/p99/max  w1/s  w2/s behind | state->widget p50/p99/max | cpu%%  rss MiB peak | "
              "gifts state MiB held rss B/gift heap MiB B/gift\n");
  std::fflush(stdout);

  const auto start = Wall::now();
  const auto end = start + std::chrono::duration_cast<Wall::duration>(std::chrono::duration<double>(minutes * 60));
  auto next = start;
  auto minute_end = start + 60s;
  double cpu_mark = cpu_seconds();
  auto wall_mark = start;
  std::uint64_t frames = 0, gifts_mark = 0;
  long rss_mark = rss_kib();
  long heap_mark = heap_in_use_kib();
  int minute = 1;
  auto report = [&] {
    const double wall = std::chrono::duration<double>(Wall::now() - wall_mark).count();
    const double cpu = cpu_seconds();
    const auto state = ui_state.take();
    const auto events = ui_events.take();
    const auto messages = ui_messages.take();
    auto w1 = widgets[0].take();
    auto w2 = widgets[1].take();
    std::vector<double> both = w1.latencies;
    both.insert(both.end(), w2.latencies.begin(), w2.latencies.end());
    const std::uint64_t gifts = static_cast<std::uint64_t>(room.worth().gifts);
    const long rss = rss_kib();
    const long heap = heap_in_use_kib();
    const auto per_gift_of = [&](long now, long mark) {
      return gifts > gifts_mark ? 1024.0 * static_cast<double>(now - mark) / static_cast<double>(gifts - gifts_mark)
                                : 0.0;
    };
    const double per_gift = per_gift_of(rss, rss_mark);
    std::printf(
        "%3d  %8.0f %7.0f | %8.0f %6.0f %7.1f | %s %4zu/%5.0fms | %s %5.1f %5.1f %4zu/%5.0fms | %s | %4.0f %4ld %4ld | "
        "%7llu %6.1f %5.1f %5.0f | %5ld %5.0f\n",
                minute, static_cast<double>(frames) / wall, static_cast<double>(gifts - gifts_mark) / wall,
                static_cast<double>(messages.events) / wall, static_cast<double>(events.events) / wall,
                static_cast<double>(state.events) / wall, percentiles(state.latencies).c_str(), state.behind,
                state.oldest_ms, percentiles(both).c_str(), static_cast<double>(w1.events) / wall,
                static_cast<double>(w2.events) / wall, std::max(w1.behind, w2.behind),
                std::max(w1.oldest_ms, w2.oldest_ms), percentiles(state_times.take()).c_str(),
                100 * (cpu - cpu_mark) / wall, rss / 1024, peak_rss_kib() / 1024,
                static_cast<unsigned long long>(gifts),
                static_cast<double>(state_bytes.load(std::memory_order_relaxed)) / (1024.0 * 1024.0),
                static_cast<double>(held_bytes.load(std::memory_order_relaxed)) / (1024.0 * 1024.0), per_gift,
                heap / 1024, per_gift_of(heap, heap_mark));
    std::fflush(stdout);
    cpu_mark = cpu;
    wall_mark = Wall::now();
    frames = 0;
    gifts_mark = gifts;
    rss_mark = rss;
    heap_mark = heap;
    ++minute;
  };

  while (Wall::now() < end) {
    auto frame = room.next_frame();
    const auto at = Wall::now();
    const std::int64_t diamonds = room.worth().diamonds;
    ui_state.sent(at, diamonds);
    widgets[0].sent(at, diamonds);
    widgets[1].sent(at, diamonds);
    push.send_binary(std::move(frame));
    ++frames;
    next += kFrameInterval;
    if (Wall::now() >= minute_end) {
      report();
      minute_end += 60s;
    }
    std::this_thread::sleep_until(next);
  }
  // The last part-minute, after a moment for the stages to catch up.
  std::this_thread::sleep_for(1s);
  if (frames > 0) report();

  (void)rig.call("live_ws_disconnect");
  stop = true;
  for (auto& t : readers) t.join();
  return 0;
}
