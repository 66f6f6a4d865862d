// The cost of one access check: every page call of the shell pays it once,
// and a fetch or open pays the URL scope check on top.
#include "shell/capabilities.hpp"

#include <benchmark/benchmark.h>

namespace {

using zelto::shell::Caller;

// Each benchmark builds the built-in policy once, before its timed loop, and then repeats a single
// query, so the cost of construction stays out of the figure. DoNotOptimize keeps the compiler
// from dropping a result that nothing else reads. Four cases put a caller and a command name to
// refuse_command; the last one asks url_in_scope instead.
const Caller kMain{"main", "zelto://localhost", "zelto://localhost/index.html", true};
// Differs from kMain in having a remote https origin and false as its last field.
const Caller kCollector{"browser-collect-12", "https://www.tiktok.com", "https://www.tiktok.com/@host/live", false};

void BM_PluginCommandLetThrough(benchmark::State& state) {
  auto policy = zelto::shell::builtin_access_policy();
  for (auto _ : state) benchmark::DoNotOptimize(policy->refuse_command(kMain, "plugin:window|toggle_maximize"));
}
BENCHMARK(BM_PluginCommandLetThrough);

void BM_RemoteCollectorFrame(benchmark::State& state) {
  auto policy = zelto::shell::builtin_access_policy();
  for (auto _ : state) benchmark::DoNotOptimize(policy->refuse_command(kCollector, "plugin:browser-collect|frame"));
}
BENCHMARK(BM_RemoteCollectorFrame);

void BM_PluginCommandRefused(benchmark::State& state) {
  auto policy = zelto::shell::builtin_access_policy();
  for (auto _ : state) benchmark::DoNotOptimize(policy->refuse_command(kMain, "plugin:window|set_size"));
}
BENCHMARK(BM_PluginCommandRefused);

// The only refuse_command case whose name has no "plugin:" prefix.
void BM_OwnCommand(benchmark::State& state) {
  auto policy = zelto::shell::builtin_access_policy();
  for (auto _ : state) benchmark::DoNotOptimize(policy->refuse_command(kMain, "runtime_start"));
}
BENCHMARK(BM_OwnCommand);

// Times url_in_scope alone, with a URL that carries a query string.
void BM_FetchUrlInScope(benchmark::State& state) {
  auto policy = zelto::shell::builtin_access_policy();
  for (auto _ : state)
    benchmark::DoNotOptimize(policy->url_in_scope(kMain, "plugin:http|fetch", "https://api.zeltoplus.com/api/presets?page=1"));
}
BENCHMARK(BM_FetchUrlInScope);

}  // namespace

BENCHMARK_MAIN();
