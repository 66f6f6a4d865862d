// Check-in acceptance under a rush: 20,000 viewers check in within one
// minute of virtual time, each commenting three times (two of them repeats
// the once-a-day rule drops), through the running check-in actor: the live
// room's push, the actor's acceptance, the 500 ms ticks that upload a batch,
// apply the server's answer, rotate the display and publish. The vendor
// server is an in-process stand-in that stamps every uploaded viewer, so the
// figure is the actor's own cost. Reports the actions handled per second of
// real time and the heap held per viewer once the minute is over (the
// viewer records the server returned, the display state, the queues).

#include <malloc.h>

#include <benchmark/benchmark.h>
#include <boost/asio/detached.hpp>

#include "check_in/check_in_service.hpp"
#include "core/virtual_time.hpp"

#include <chrono>
#include <memory>
#include <string>

namespace {

using Json = nlohmann::json;
using namespace zelto;
using namespace zelto::app;

constexpr int kViewers = 20'000;
constexpr int kCommentsPerViewer = 3;

// Stamps every uploaded viewer as the vendor server would for a first
// check-in of the day.
CheckInApi stamping_server() {
  return [](std::string, std::string route, std::optional<Json> body, std::string,
            std::string) -> boost::asio::awaitable<Result<Json>> {
    if (route.size() < 6 || route.compare(route.size() - 6, 6, "/users") != 0 || !body) co_return Json();
    Json users = Json::array();
    for (const Json& user : (*body)["users"])
      users.push_back({{"userId", user["userId"]},
                       {"stamped", true},
                       {"lastCheckInDate", (*body)["today"]},
                       {"todayComment", true},
                       {"days", 1},
                       {"name", user["name"]},
                       {"avatar", user["avatar"]},
                       {"week", Json::array()}});
    co_return Json{{"users", std::move(users)}, {"total", kViewers}};
  };
}

std::size_t heap_in_use() { return mallinfo2().uordblks; }

void BM_CheckInRushOfOneMinute(benchmark::State& bench) {
  double bytes_per_viewer = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    VirtualTime vt;
    auto [ref, inbox, gate] = CheckInActor::open();
    auto last_state = std::make_shared<CheckInLastState>();
    auto service = std::make_shared<CheckInService>(std::move(ref), last_state);
    CheckInActorState state;
    state.deps.clock = &vt.clock;
    state.deps.emit = [](const Json&) {};
    state.deps.api = stamping_server();
    state.deps.warn = [](std::string_view, std::string_view, const Json&) {};
    state.last_state = last_state;
    const std::size_t heap_before = heap_in_use();
    boost::asio::co_spawn(vt.io, CheckInActor::run(std::move(state), std::move(inbox), gate),
                          boost::asio::detached);
    const Json configure = {
        {"roomTiktokId", "room"},
        {"accessToken", "t"},
        {"serverBaseUrl", "https://vendor.test"},
        {"configs", Json::array({{{"id", "cfg"}, {"config", {{"enabled", true}}}, {"snapshot", Json::object()}}})}};
    (void)vt.run(service->configure(configure));
    bench.ResumeTiming();

    // 120 ticks in the minute; the viewers arrive evenly between them.
    constexpr int kTicks = 120;
    int next_viewer = 0;
    for (int tick = 0; tick < kTicks; ++tick) {
      const int until = (tick + 1) * kViewers / kTicks;
      for (; next_viewer < until; ++next_viewer) {
        for (int c = 0; c < kCommentsPerViewer; ++c) {
          CheckInUserAction action;
          action.userId = std::to_string(7'000'000'000 + next_viewer);
          action.uniqueId = "viewer_" + std::to_string(next_viewer);
          action.name = "Viewer " + std::to_string(next_viewer);
          action.avatar = "https://p.example/a/" + std::to_string(next_viewer) + ".jpg";
          action.kind = "comment";
          action.at_ms = vt.clock.now_ms();
          service->push_user_action("room", std::move(action));
        }
      }
      vt.run_ready();
      (void)service->post_tick();
      vt.advance(std::chrono::milliseconds(500));
    }

    bench.PauseTiming();
    std::size_t records = 0;
    (void)vt.run(service->inspect([&](CheckInActorState& s) { records = s.runtime->viewer_records.size(); }));
    if (records != static_cast<std::size_t>(kViewers)) bench.SkipWithError("not every viewer was stamped");
    bytes_per_viewer = static_cast<double>(heap_in_use() - heap_before) / kViewers;
    service.reset();
    vt.run_ready();
    bench.ResumeTiming();
  }
  bench.counters["actions/s"] = benchmark::Counter(static_cast<double>(kViewers) * kCommentsPerViewer,
                                                   benchmark::Counter::kIsIterationInvariantRate);
  bench.counters["bytes/viewer"] = bytes_per_viewer;
}
BENCHMARK(BM_CheckInRushOfOneMinute)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
