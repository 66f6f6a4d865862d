// Guards the cost of serving one embedded asset: the exact-match lookup plus
// the Brotli decompression that every request pays (nothing is cached), for
// the program's own page, for a script of the size the interface's larger
// chunks have, and for a route that falls back to the page.
#include <benchmark/benchmark.h>

#include <brotli/encode.h>

#include <array>
#include <string>

#include "app/ui_assets.hpp"
#include "shell/embedded_assets.hpp"

namespace {

using namespace zelto;

void BM_LookupEmbeddedPage(benchmark::State& state) {
  shell::EmbeddedAssets assets(app::ui_asset_table());
  for (auto _ : state) benchmark::DoNotOptimize(assets.lookup("/index.html"));
}
BENCHMARK(BM_LookupEmbeddedPage);

void BM_ServeRouteFallingBackToThePage(benchmark::State& state) {
  shell::EmbeddedAssets assets(app::ui_asset_table());
  for (auto _ : state) benchmark::DoNotOptimize(shell::serve_asset(assets, "/reports", "script-src 'self'"));
}
BENCHMARK(BM_ServeRouteFallingBackToThePage);

// A 256 KiB script-like body at the build step's quality.
void BM_LookupLargeScript(benchmark::State& state) {
  std::string body;
  for (int i = 0; body.size() < 256 * 1024; ++i)
    body += "export function panel" + std::to_string(i) + "(props){return h('div',{class:'row-" +
            std::to_string(i % 97) + "'},props.items.map(x=>x.name+':'+x.score))}\n";
  std::string compressed(BrotliEncoderMaxCompressedSize(body.size()), '\0');
  std::size_t size = compressed.size();
  BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(),
                        reinterpret_cast<const std::uint8_t*>(body.data()), &size,
                        reinterpret_cast<std::uint8_t*>(compressed.data()));
  compressed.resize(size);
  const std::array<shell::EmbeddedAsset, 1> table{{{"/assets/main-1a2b3c4d.js", compressed, body.size()}}};
  shell::EmbeddedAssets assets(shell::EmbeddedAssetTable{table, {}, {}});
  for (auto _ : state) benchmark::DoNotOptimize(assets.lookup("/assets/main-1a2b3c4d.js"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["compressed"] = static_cast<double>(compressed.size());
}
BENCHMARK(BM_LookupLargeScript);

}  // namespace
BENCHMARK_MAIN();
