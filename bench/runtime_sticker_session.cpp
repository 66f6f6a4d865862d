// A sticker session of 10,000 viewers over 30 minutes of virtual time: 50
// likes and 20 gifts a second and the once-a-second tick, every job followed
// by the board's refresh. Guards the like path (goal: at least 20,000 like
// jobs a second on one core) and the whole session's jobs per second.
//
// Counters: jobs_per_s (all jobs of the session), projection_share (the time
// of one refresh of the late board, timed alone, times the refreshes the
// session ran, over the session's time), peak_rss_MiB (the process's peak).

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

#include "runtime_engine/manager.hpp"
#include "runtime_engine/mode_commands.hpp"
#include "runtime_engine/modes/sticker.hpp"

namespace {

using namespace zelto::engine;

constexpr std::int64_t kT0 = 1'700'000'000'000;
constexpr int kViewers = 10000;
constexpr int kSeconds = 30 * 60;
constexpr int kLikesPerSecond = 50;
constexpr int kGiftsPerSecond = 20;

nlohmann::json configure_payload() {
  return nlohmann::json::parse(R"({
    "roomId": "7000", "roomTiktokId": "room-1", "sessionId": "s1", "sessionStatus": "running",
    "currentRound": 1,
    "preset": {"id": "p1", "name": "Bench", "mode": "sticker", "widgetToken": "tok",
      "anchors": [{"id": "a1", "name": "Anna", "exclusiveGiftId": "7934"},
                  {"id": "a2", "name": "Bea", "exclusiveGiftId": "5487"},
                  {"id": "a3", "name": "Cleo", "exclusiveGiftId": "6064"},
                  {"id": "a4", "name": "Dora", "exclusiveGiftId": "8913"}],
      "config": {"sticker": {
        "countdownDuration": 7200, "decayEnabled": true, "dynamicIconEnabled": true,
        "interactiveVote": {"enabled": true, "likesPerVote": 50},
        "pages": [{"page": "A", "slots": [
          {"sourceType": "anchor_exclusive", "slotIndex": 0, "anchorId": "a1"},
          {"sourceType": "anchor_exclusive", "slotIndex": 1, "anchorId": "a2"},
          {"sourceType": "anchor_exclusive", "slotIndex": 2, "anchorId": "a3"},
          {"sourceType": "anchor_exclusive", "slotIndex": 3, "anchorId": "a4"},
          {"sourceType": "gameplay", "slotIndex": 4, "gameplayGiftId": "g1"}]}],
        "gameplayGifts": [{"giftId": "g1", "giftName": "Dance", "durationSeconds": 5}]}}}})");
}

const char* const kAnchorNames[] = {"Anna", "Bea", "Cleo", "Dora"};
const char* const kExclusive[] = {"7934", "5487", "6064", "8913"};

std::string viewer_name(int v) { return (v % 2 ? "观众" : "Viewer ") + std::to_string(v); }

struct Session {
  RuntimeManager manager;
  std::vector<bool> commented = std::vector<bool>(kViewers, false);
  std::int64_t jobs = 0;
  std::int64_t likes = 0;
  std::int64_t n = 0;

  Session() {
    run_runtime_configure_job(manager, kT0, configure_payload());
    run_runtime_start_job(manager, kT0);
  }

  void like(int v, std::int64_t now) {
    // A viewer names an anchor by a comment once; the likes then count for it.
    if (!commented[v]) {
      commented[v] = true;
      LiveCommentEvent comment;
      comment.userId = "user-" + std::to_string(v);
      comment.nickname = viewer_name(v);
      comment.msgId = "c" + std::to_string(n++);
      comment.comment = std::string("go ") + kAnchorNames[v % 4];
      run_comment_event_job(manager, now, comment);
      ++jobs;
    }
    LiveLikeEvent event;
    event.userId = "user-" + std::to_string(v);
    event.nickname = viewer_name(v);
    event.msgId = "l" + std::to_string(n++);
    event.count = 15;
    auto out = run_like_event_job(manager, now, event);
    benchmark::DoNotOptimize(out);
    ++jobs;
    ++likes;
  }

  void gift(int v, int k, std::int64_t now) {
    LiveGiftEvent event;
    event.userId = "user-" + std::to_string(v);
    event.nickname = viewer_name(v);
    event.msgId = "g" + std::to_string(n++);
    event.unitPrice = 1 + k % 5;
    event.quantity = 1;
    if (k % 4 == 0) {
      event.giftId = kExclusive[v % 4];
      event.giftName = "Heart Me";
    } else if (k % 4 == 1) {
      // A two-message combo: the second message closes it.
      event.giftId = "5655";
      event.giftName = "Rose";
      event.isCombo = true;
      event.groupId = "grp-" + std::to_string(n);
      event.repeatCount = 2;
      event.sendType = 1;
      run_gift_event_job(manager, now, event);
      ++jobs;
      event.msgId = "g" + std::to_string(n++);
      event.repeatCount = 3;
      event.sendType = 0;
    } else if (k % 4 == 2) {
      event.giftId = "g1";
      event.giftName = "Dance";
    } else {
      event.giftId = "1";
      event.giftName = "Other";
    }
    auto out = run_gift_event_job(manager, now, event);
    benchmark::DoNotOptimize(out);
    ++jobs;
  }

  // One virtual second: likes and gifts spread over it, then the tick.
  void second(int s) {
    const std::int64_t base = kT0 + static_cast<std::int64_t>(s) * 1000;
    for (int i = 0; i < kLikesPerSecond; ++i) {
      like(static_cast<int>((static_cast<std::int64_t>(s) * kLikesPerSecond + i) * 7919 % kViewers), base + i * 20);
      if (i % 5 == 0) {
        const int k = s * kGiftsPerSecond + i / 5 * 2;
        gift(static_cast<int>(static_cast<std::int64_t>(k) * 104729 % kViewers), k, base + i * 20 + 5);
        gift(static_cast<int>(static_cast<std::int64_t>(k + 1) * 104729 % kViewers), k + 1, base + i * 20 + 10);
      }
    }
    run_runtime_tick_job(manager, base + 999);
    ++jobs;
  }

  StickerModeState& state() { return *dynamic_cast<StickerModeState*>(manager.mode.state()); }
};

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The whole session, once per iteration.
void BM_StickerSession_30Minutes(benchmark::State& state) {
  double refreshShare = 0;
  std::int64_t jobs = 0;
  for (auto _ : state) {
    Session session;
    const auto start = std::chrono::steady_clock::now();
    for (int s = 0; s < kSeconds; ++s) session.second(s);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    jobs += session.jobs;

    // One refresh of the late board, timed alone.
    state.PauseTiming();
    auto& mode = session.state();
    const std::int64_t late = kT0 + static_cast<std::int64_t>(kSeconds) * 1000;
    constexpr int kSamples = 2000;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kSamples; ++i) mode.refresh_sticker_projection(late);
    const double perRefresh =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / kSamples;
    refreshShare = perRefresh * static_cast<double>(session.jobs) / elapsed;
    state.ResumeTiming();
  }
  state.counters["jobs_per_s"] = benchmark::Counter(static_cast<double>(jobs), benchmark::Counter::kIsRate);
  state.counters["projection_share"] = refreshShare;
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_StickerSession_30Minutes)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Like jobs late in the session: 10 minutes played, then likes only.
void BM_StickerLikeJob_LateSession(benchmark::State& state) {
  Session session;
  for (int s = 0; s < 600; ++s) session.second(s);
  std::int64_t now = kT0 + 600'000;
  int v = 0;
  for (auto _ : state) {
    session.like(v, now);
    v = (v + 7919) % kViewers;
    ++now;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_StickerLikeJob_LateSession);

}  // namespace

BENCHMARK_MAIN();
