// Gift jobs per second on a configured free-mode runtime with 10,000 distinct
// senders. Guards the event path: a gift job late in a long round must not
// cost a deep copy of the snapshot (its contribution and gift-detail lists
// grow with every sender), and outside a round the manager's aggregation must
// stay flat as the senders pile up.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "runtime_engine/manager.hpp"

namespace {

using zelto::engine::LiveGiftEvent;
using zelto::engine::RuntimeManager;

constexpr std::int64_t kT0 = 1'700'000'000'000;

nlohmann::json configure_payload() {
  return nlohmann::json::parse(R"({
    "roomId": "7000", "roomTiktokId": "room-1", "sessionId": "s1", "sessionStatus": "running",
    "currentRound": 1,
    "preset": {"id": "p1", "name": "Bench", "mode": "free", "widgetToken": "tok",
               "anchors": [{"id": "a1", "name": "Anna"}, {"id": "a2", "name": "Bea"}],
               "config": {"free": {"roundDuration": 36000}}}})");
}

std::vector<LiveGiftEvent> senders(int count, bool combo) {
  std::vector<LiveGiftEvent> gifts(count);
  for (int i = 0; i < count; ++i) {
    auto& gift = gifts[i];
    gift.userId = "user-" + std::to_string(i);
    // Mixed Latin and Chinese names, as a real room has.
    gift.nickname = (i % 2 ? "观众" : "Viewer ") + std::to_string(i);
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
  RuntimeManager manager;
  zelto::engine::run_runtime_configure_job(manager, kT0, configure_payload());
  if (start_round) zelto::engine::run_runtime_start_job(manager, kT0);
  const auto count = static_cast<int>(state.range(0));
  auto gifts = senders(count, combo);
  std::vector<std::int64_t> repeats(count, 0);
  // Every sender has given once before the measured gifts: the round is late.
  std::int64_t n = 0;
  auto give = [&] {
    const auto sender = static_cast<std::size_t>(n % count);
    auto& gift = gifts[sender];
    gift.msgId = std::to_string(n);
    gift.messageId = gift.msgId;
    gift.timestamp = kT0 + n;
    if (combo) gift.repeatCount = ++repeats[sender];
    // 1 ms apart: with 10,000 senders a sender's next repeat comes 10 s later,
    // inside the combo timeout.
    auto out = zelto::engine::run_gift_event_job(manager, kT0 + n, gift);
    ++n;
    return out;
  };
  for (int i = 0; i < count; ++i) (void)give();
  for (auto _ : state) {
    auto out = give();
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_FreeGiftJob_RunningRound_SingleGifts(benchmark::State& state) { run_gifts(state, true, false); }
void BM_FreeGiftJob_RunningRound_Combos(benchmark::State& state) { run_gifts(state, true, true); }
void BM_FreeGiftJob_OutsideRound_SingleGifts(benchmark::State& state) { run_gifts(state, false, false); }
void BM_FreeGiftJob_OutsideRound_Combos(benchmark::State& state) { run_gifts(state, false, true); }

BENCHMARK(BM_FreeGiftJob_RunningRound_SingleGifts)->Arg(10)->Arg(10000)->MinTime(1.0);
BENCHMARK(BM_FreeGiftJob_RunningRound_Combos)->Arg(10)->Arg(10000)->MinTime(1.0);
BENCHMARK(BM_FreeGiftJob_OutsideRound_SingleGifts)->Arg(10)->Arg(10000)->MinTime(1.0);
BENCHMARK(BM_FreeGiftJob_OutsideRound_Combos)->Arg(10)->Arg(10000)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
