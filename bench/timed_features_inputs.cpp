// Live inputs per second through the timed-feature actor's state: a running
// marathon timer (gifts, likes and follows switched on) and three running
// gift-rank goals, fed one second of a busy room, 2,000 gifts and 20,000
// likes. The argument is the run of queued inputs that share one pair of
// state events (serialised as the shell would): 1 when the actor is idle
// between inputs, up to 64 when it works through a backlog. The figure:
// inputs/s must stay above 22,000 with the backlog's runs, so the actor
// keeps up. The tick benchmark times one 100 ms tick over the same four
// runtimes with 500 contributors ranked.

#include <benchmark/benchmark.h>

#include "timed_features/timed_feature_actor.hpp"

#include <string>
#include <vector>

namespace {

using nlohmann::json;
using zelto::ManualClock;
using zelto::app::TimedFeatureActor;
using zelto::app::TimedFeatureUpload;

constexpr std::int64_t kT0 = 1'700'000'000'000;

struct Room {
  ManualClock clock{kT0};
  std::size_t emitted_bytes = 0;
  std::size_t uploads = 0;
  TimedFeatureActor actor{clock, [this](const std::string&, const json& p) { emitted_bytes += p.dump().size(); },
                          [this](TimedFeatureUpload) {
                            ++uploads;
                            return zelto::TaskHandle{};
                          }};

  Room() {
    const json creds{{"accessToken", "tok"}, {"serverBaseUrl", "https://vendor.example"}, {"roomTiktokId", "room"}};
    json timer = creds;
    timer["configs"] = json::array({{{"id", "m1"},
                                     {"roomTiktokId", "room"},
                                     {"config",
                                      {{"type", "marathon"}, {"durationSeconds", 3600}, {"addLimitEnabled", false},
                                       {"giftEnabled", true}, {"likeEnabled", true}, {"followEnabled", true}}}}});
    actor.handle_command("timer", "configure", timer);
    actor.handle_command("timer", "command", {{"configId", "m1"}, {"command", "start"}});
    json goals = creds;
    goals["configs"] = json::array();
    for (int g = 0; g < 3; ++g) {
      json items = json::array();
      for (int i = 0; i < 6; ++i)
        items.push_back({{"id", "i" + std::to_string(i)}, {"gift_id", std::to_string(100 + i)},
                         {"target_count", 1000000}, {"gift_price", 5}, {"gift_name", "gift"}});
      goals["configs"].push_back({{"id", "g" + std::to_string(g)},
                                  {"roomTiktokId", "room"},
                                  {"config", {{"items", items}, {"completion_action", 3},
                                              {"time", {{"time_duration", 86400}}}}}});
    }
    actor.handle_command("gift-rank", "configure", goals);
    for (int g = 0; g < 3; ++g)
      actor.handle_command("gift-rank", "command", {{"configId", "g" + std::to_string(g)}, {"command", "start"}});
  }
};

json gift_event(std::uint64_t n) {
  return {{"id", "g" + std::to_string(n)},
          {"user", {{"userId", "u" + std::to_string(n % 500)}, {"nickname", "viewer"}}},
          {"gift", {{"msgId", "g" + std::to_string(n)}, {"giftId", std::to_string(100 + n % 6)}, {"repeatCount", 1},
                    {"unitPrice", 5}, {"isCombo", false}}}};
}

json like_event(std::uint64_t n) { return {{"id", "l" + std::to_string(n)}, {"like", {{"count", 3}}}}; }

// One second of the room: a gift after every ten likes.
void BM_TimedFeatureInputs(benchmark::State& state) {
  Room room;
  const auto run = static_cast<std::uint64_t>(state.range(0));
  std::uint64_t n = 0;
  std::int64_t inputs = 0;
  for (auto _ : state) {
    const std::int64_t now = kT0 + static_cast<std::int64_t>(n / 22);  // 22 inputs per millisecond
    room.clock.set_now_ms(now);
    if (n % 11 == 0)
      room.actor.apply_live_event("room", "gift", gift_event(n), now, false);
    else
      room.actor.apply_live_event("room", "like", like_event(n), now, false);
    ++n;
    if (n % run == 0) room.actor.emit_all_states();
    ++inputs;
  }
  state.counters["inputs/s"] = benchmark::Counter(static_cast<double>(inputs), benchmark::Counter::kIsRate);
  state.counters["bytes/input"] =
      static_cast<double>(room.emitted_bytes) / static_cast<double>(std::max<std::int64_t>(inputs, 1));
}
BENCHMARK(BM_TimedFeatureInputs)->Arg(1)->Arg(8)->Arg(64);

void BM_TimedFeatureTick(benchmark::State& state) {
  Room room;
  for (std::uint64_t n = 0; n < 2000; ++n) room.actor.apply_live_event("room", "gift", gift_event(n), kT0);
  std::int64_t now = kT0;
  for (auto _ : state) {
    now += 100;
    room.clock.set_now_ms(now);
    room.actor.tick();
  }
  state.counters["uploads"] = static_cast<double>(room.uploads);
}
BENCHMARK(BM_TimedFeatureTick);

}  // namespace

BENCHMARK_MAIN();
