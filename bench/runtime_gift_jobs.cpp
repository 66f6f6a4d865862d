// Gift jobs per second on a configured free-mode runtime with 10,000 distinct
// senders. Guards the event path: a gift job late in a long round must not
// cost a deep copy of the snapshot (its contribution and gift-detail lists
// grow with every sender), and outside a round the manager's aggregation must
// stay flat as the senders pile up.
//
// The session benchmarks play whole sessions of PK and of free mode with the
// same gifts (a third for each PK side, a third on no list, half of them
// combos) and time every gift job: the median and p99 cost per job and the
// size of the last snapshot are reported as counters. The PK per-gift cost
// should stay within 1.5x of the free mode's.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "runtime_engine/manager.hpp"
#include "runtime_engine/model/snapshot_runtime.hpp"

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

// Per-gift job cost over a whole session: 20,000 single gifts from 10,000
// senders into a running round, each job timed on its own; the median and the
// 99th percentile of the job times are reported as counters (microseconds).
// The multi-anchor PK session seats five anchors, each with its own target
// gift, and a fifth of the gifts are nobody's target (booked through the
// sender's binding or left unassigned). Guards that a multi-PK gift stays
// within 1.5x of a free-mode gift: no gift may rebuild every position's lists.
nlohmann::json multi_pk_payload() {
  return nlohmann::json::parse(R"({
    "roomId": "7000", "roomTiktokId": "room-1", "sessionId": "s1", "sessionStatus": "running",
    "currentRound": 1,
    "preset": {"id": "p1", "name": "Bench", "mode": "multi_pk", "widgetToken": "tok",
               "anchors": [{"id": "a1", "name": "Anna"}, {"id": "a2", "name": "Bea"}, {"id": "a3", "name": "Cleo"},
                           {"id": "a4", "name": "Dora"}, {"id": "a5", "name": "Emma"}],
               "config": {"multiPk": {"playerCount": 5, "winnerCount": 2, "countdownDuration": 36000,
                                      "singleGiftBindEnabled": true,
                                      "positions": [{"giftIds": ["t1"]}, {"giftIds": ["t2"]}, {"giftIds": ["t3"]},
                                                    {"giftIds": ["t4"]}, {"giftIds": ["t5"]}]}}}})");
}

void run_session(benchmark::State& state, const nlohmann::json& payload, bool multiPk) {
  constexpr int kSenders = 10000;
  constexpr int kGifts = 20000;
  std::vector<double> micros;
  micros.reserve(kGifts);
  for (auto _ : state) {
    RuntimeManager manager;
    zelto::engine::run_runtime_configure_job(manager, kT0, payload);
    zelto::engine::run_runtime_start_job(manager, kT0);
    auto gifts = senders(kSenders, false);
    micros.clear();
    for (int n = 0; n < kGifts; ++n) {
      auto& gift = gifts[static_cast<std::size_t>(n % kSenders)];
      gift.msgId = std::to_string(n);
      gift.messageId = gift.msgId;
      gift.timestamp = kT0 + n;
      if (multiPk) gift.giftId = n % 5 == 4 ? "other" : "t" + std::to_string(1 + (n / 7) % 5);
      const auto start = std::chrono::steady_clock::now();
      auto out = zelto::engine::run_gift_event_job(manager, kT0 + n, gift);
      benchmark::DoNotOptimize(out);
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.SetItemsProcessed(state.iterations() * kGifts);
}

void BM_FreeGiftJob_Session_20000Gifts(benchmark::State& state) { run_session(state, configure_payload(), false); }
void BM_MultiPkGiftJob_Session_20000Gifts(benchmark::State& state) { run_session(state, multi_pk_payload(), true); }

BENCHMARK(BM_FreeGiftJob_Session_20000Gifts)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MultiPkGiftJob_Session_20000Gifts)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK(BM_FreeGiftJob_RunningRound_SingleGifts)->Arg(10)->Arg(10000)->MinTime(1.0);
BENCHMARK(BM_FreeGiftJob_RunningRound_Combos)->Arg(10)->Arg(10000)->MinTime(1.0);
BENCHMARK(BM_FreeGiftJob_OutsideRound_SingleGifts)->Arg(10)->Arg(10000)->MinTime(1.0);
BENCHMARK(BM_FreeGiftJob_OutsideRound_Combos)->Arg(10)->Arg(10000)->MinTime(1.0);

nlohmann::json session_payload(const char* mode) {
  auto payload = nlohmann::json::parse(R"({
    "roomId": "7000", "roomTiktokId": "room-1", "sessionId": "s1", "sessionStatus": "running",
    "currentRound": 1,
    "preset": {"id": "p1", "name": "Bench", "widgetToken": "tok",
               "anchors": [{"id": "a1", "name": "Anna"}, {"id": "a2", "name": "Bea"}, {"id": "a3", "name": "Cai"}],
               "config": {"free": {"roundDuration": 36000},
                          "pk": {"countdownDuration": 36000, "defenderGiftIds": ["5655"],
                                 "attackerGiftIds": ["5656"]}}}})");
  payload["preset"]["mode"] = mode;
  return payload;
}

// `total` gifts from `senderCount` senders over `rounds` rounds, each round
// started, filled, ended and advanced.
void run_session(benchmark::State& state, const char* mode, int rounds, int senderCount, int total) {
  for (auto _ : state) {
    RuntimeManager manager;
    zelto::engine::run_runtime_configure_job(manager, kT0, session_payload(mode));
    std::vector<LiveGiftEvent> gifts = senders(senderCount, false);
    std::vector<std::int64_t> repeats(static_cast<std::size_t>(senderCount), 0);
    for (int i = 0; i < senderCount; ++i) {
      auto& gift = gifts[static_cast<std::size_t>(i)];
      gift.giftId = i % 3 == 0 ? "5655" : (i % 3 == 1 ? "5656" : "7001");
      if (i % 2 == 0) {
        gift.isCombo = true;
        gift.groupId = "g-" + std::to_string(i);
        gift.sendType = 1;
      }
    }
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(total));
    std::int64_t now = kT0;
    std::int64_t n = 0;
    zelto::engine::RuntimeJobOutput last;
    for (int round = 0; round < rounds; ++round) {
      zelto::engine::run_runtime_start_job(manager, ++now);
      const int inRound = total / rounds + (round < total % rounds ? 1 : 0);
      for (int g = 0; g < inRound; ++g) {
        const auto sender = static_cast<std::size_t>(n % senderCount);
        auto& gift = gifts[sender];
        gift.msgId = std::to_string(n);
        gift.messageId = gift.msgId;
        gift.timestamp = ++now;
        if (gift.groupId) gift.repeatCount = ++repeats[sender];
        const auto start = std::chrono::steady_clock::now();
        auto out = zelto::engine::run_gift_event_job(manager, now, gift);
        const auto stop = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(out);
        samples.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
        ++n;
      }
      zelto::engine::run_runtime_end_job(manager, ++now);
      last = zelto::engine::run_runtime_get_snapshot_job(manager, ++now);
      if (round + 1 < rounds) zelto::engine::run_runtime_next_round_job(manager, ++now);
    }
    std::sort(samples.begin(), samples.end());
    state.counters["median_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[samples.size() * 99 / 100];
    auto written = last.snapshot ? zelto::engine::write_runtime_snapshot(*last.snapshot) : nlohmann::json();
    state.counters["snapshot_bytes"] = written.ok() ? static_cast<double>(written->dump().size()) : 0.0;
    state.SetItemsProcessed(static_cast<std::int64_t>(samples.size()));
  }
}

// 20,000 gifts of 10,000 senders spread over 30 rounds.
void BM_GiftJobSession_Pk_30Rounds(benchmark::State& state) { run_session(state, "pk", 30, 10000, 20000); }
void BM_GiftJobSession_Free_30Rounds(benchmark::State& state) { run_session(state, "free", 30, 10000, 20000); }
// One round of 20,000 gifts from 10,000 senders: the cost late in a full round.
void BM_GiftJobSession_Pk_OneFullRound(benchmark::State& state) { run_session(state, "pk", 1, 10000, 20000); }
void BM_GiftJobSession_Free_OneFullRound(benchmark::State& state) { run_session(state, "free", 1, 10000, 20000); }

BENCHMARK(BM_GiftJobSession_Pk_30Rounds)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GiftJobSession_Free_30Rounds)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GiftJobSession_Pk_OneFullRound)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GiftJobSession_Free_OneFullRound)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
