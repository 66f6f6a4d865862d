// Gift jobs per second on a configured runtime with 10,000 distinct senders.
// Guards the event path: one gift job must cost the same whether the round
// has seen ten senders or ten thousand (no per-gift re-sort or deep copy of
// the gift tables). Until the free mode is built, the game is the engine
// tests' stand-in mode, so the figure covers the manager's path plus a
// minimal mode step.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../runtime-engine/tests/engine/test_mode.hpp"
#include "runtime_engine/manager.hpp"

namespace {

using zelto::engine::LiveGiftEvent;
using zelto::engine::RuntimeManager;

constexpr std::int64_t kT0 = 1'700'000'000'000;

nlohmann::json configure_payload() {
  return nlohmann::json::parse(R"({
    "roomTiktokId": "room-1", "sessionId": "s1", "sessionStatus": "running",
    "preset": {"id": "p1", "name": "Bench", "mode": "free",
               "anchors": [{"id": "a1", "name": "Anna"}, {"id": "a2", "name": "Bea"}],
               "config": {"roundDuration": 3600}}})");
}

std::vector<LiveGiftEvent> senders(int count, bool combo) {
  std::vector<LiveGiftEvent> gifts(count);
  for (int i = 0; i < count; ++i) {
    auto& gift = gifts[i];
    gift.userId = "user-" + std::to_string(i);
    gift.nickname = "Viewer " + std::to_string(i);
    gift.giftId = "5655";
    gift.giftName = "Rose";
    gift.unitPrice = 1;
    gift.quantity = 1;
    if (combo) {
      gift.isCombo = true;
      gift.groupId = "g-" + std::to_string(i);
      gift.sendType = 1;
    }
  }
  return gifts;
}

void run_gifts(benchmark::State& state, bool start_round, bool combo) {
  RuntimeManager manager(zelto::engine::testing::test_mode_builders());
  zelto::engine::run_runtime_configure_job(manager, kT0, configure_payload());
  if (start_round) zelto::engine::run_runtime_start_job(manager, kT0);
  const auto count = static_cast<int>(state.range(0));
  auto gifts = senders(count, combo);
  std::vector<std::int64_t> repeats(count, 0);
  std::int64_t n = 0;
  for (auto _ : state) {
    const auto sender = static_cast<std::size_t>(n % count);
    auto& gift = gifts[sender];
    gift.msgId = std::to_string(n);
    if (combo) gift.repeatCount = ++repeats[sender];
    // 1 ms apart: with 10,000 senders a sender's next repeat comes 10 s later,
    // inside the combo timeout.
    auto out = zelto::engine::run_gift_event_job(manager, kT0 + n, gift);
    benchmark::DoNotOptimize(out);
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_GiftJob_RunningRound_SingleGifts(benchmark::State& state) { run_gifts(state, true, false); }
void BM_GiftJob_RunningRound_Combos(benchmark::State& state) { run_gifts(state, true, true); }
void BM_GiftJob_OutsideRound_SingleGifts(benchmark::State& state) { run_gifts(state, false, false); }
void BM_GiftJob_OutsideRound_Combos(benchmark::State& state) { run_gifts(state, false, true); }

BENCHMARK(BM_GiftJob_RunningRound_SingleGifts)->Arg(10)->Arg(10000)->MinTime(1.0);
BENCHMARK(BM_GiftJob_RunningRound_Combos)->Arg(10)->Arg(10000)->MinTime(1.0);
BENCHMARK(BM_GiftJob_OutsideRound_SingleGifts)->Arg(10)->Arg(10000)->MinTime(1.0);
BENCHMARK(BM_GiftJob_OutsideRound_Combos)->Arg(10)->Arg(10000)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
