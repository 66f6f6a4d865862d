// Guards the cost of logging on the event path: an enabled INFO event with
// three fields formatted and queued, and a DEBUG event the filter rejects.
#include <benchmark/benchmark.h>

#include <string>

#include "core/log/log.hpp"

namespace {

using namespace zelto::log;

// Returns the same value on each call, so the benchmarks that use it carry no cost of reading a
// real clock.
std::int64_t fixed_clock() noexcept { return 1773480413589793; }

void BM_EnabledInfoThreeFields(benchmark::State& state) {
  // The empty sink discards each line it gets, which keeps file and console output out of the
  // figure.
  auto pipeline = start_log_writer([](std::string_view) {}).value();
  Logger logger(Filter(), pipeline.writer, &system_micros);
  // Built before the loop, so creating the string is not part of the timed work.
  const std::string room = "7301234567890123456";
  std::uint64_t seq = 0;
  for (auto _ : state) {
    ZLOG_TO(&logger, Level::info, "zelto_desk::live_ws_service", "gift received", kv("roomId", room),
            kv("seq", ++seq), kv("combo", true));
  }
  // Read after the loop. A count above zero means that some of the timed events were dropped, so
  // compare timings only together with this counter.
  state.counters["dropped"] = static_cast<double>(pipeline.writer.dropped());
}
BENCHMARK(BM_EnabledInfoThreeFields);

void BM_DisabledDebug(benchmark::State& state) {
  auto pipeline = start_log_writer([](std::string_view) {}).value();
  Logger logger(Filter(), pipeline.writer, &fixed_clock);
  std::uint64_t seq = 0;
  for (auto _ : state) {
    ZLOG_TO(&logger, Level::debug, "zelto_desk::live_ws_service", "frame decoded", kv("seq", ++seq));
    // Makes the compiler treat seq as used, so the loop keeps its work although the event is
    // rejected.
    benchmark::DoNotOptimize(seq);
  }
}
BENCHMARK(BM_DisabledDebug);

void BM_DisabledDebugWithTargetDirectives(benchmark::State& state) {
  auto pipeline = start_log_writer([](std::string_view) {}).value();
  // Neither named target is a prefix of the event's target, so their debug and trace levels are
  // not meant for it. The difference from BM_DisabledDebug is the price of having directives.
  Logger logger(Filter::from_variable("info,uplink::client=debug,widget_server=trace"), pipeline.writer,
                &fixed_clock);
  std::uint64_t seq = 0;
  for (auto _ : state) {
    ZLOG_TO(&logger, Level::debug, "zelto_desk::live_ws_service", "frame decoded", kv("seq", ++seq));
    benchmark::DoNotOptimize(seq);
  }
}
BENCHMARK(BM_DisabledDebugWithTargetDirectives);

}  // namespace

BENCHMARK_MAIN();
