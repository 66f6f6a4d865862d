// The live frame pipeline on one core: from a push message (method and
// protobuf body) through body decoding, conversion, the fan-out and the gift
// intake to the runtime job run by the engine in a running free round.
// Guards the messages/s of the event path and the latency from a message's
// arrival to its runtime event (p50/p99).
//
//   bench_live_frame_pipeline [--skip-latency] [--prepare-names]
//     the latency pass, then the Google Benchmark runs; --prepare-names builds
//     the name order's pinyin table on a worker at start, as the runtime
//     service does (the first Douyin gift then does not build it itself)
//
// The mix is 40 % gifts (a quarter of them combo repeats), 30 % chats and 30 %
// likes, TikTok and Douyin alike; live diagnostics are off as in normal use.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "relays/label_printer_relay.hpp"
#include "live/live_fanout.hpp"
#include "live/live_frame_dispatch.hpp"
#include "pipeline_counters/pipeline_counters.hpp"
#include "runtime/runtime_service.hpp"
#include "core/wire/wire_encoder.hpp"
#include "runtime_engine/manager.hpp"
#include "runtime_engine/rankings.hpp"

namespace {

using Json = nlohmann::json;
using zelto::wire::Writer;
using namespace zelto::app;

// What the live room hands the label-printer relay: a post into its actor's
// inbox, booked there off the live room's path (here the posts are kept and
// dropped in bulk, as a queue that drops when full).
class PostedLabels final : public LabelPrinterPort {
 public:
  bool post_gift(LabelGiftInput gift, std::string_view, std::int64_t) override {
    if (gifts.size() < 1024) gifts.push_back(std::move(gift));
    return true;
  }
  bool post_follow(LabelFollowInput, std::string_view) override { return true; }
  bool post_label(LabelRecord label) override {
    if (labels.size() < 1024) labels.push_back(std::move(label.record));
    return true;
  }
  std::vector<LabelGiftInput> gifts;
  std::vector<Json> labels;
};

// The relays as the widget server would take them with a fountain page and a
// label-printer page connected: queues that drop when full.
class QueueRelays final : public LiveRelays {
 public:
  bool fountain_active() const override { return true; }
  void queue_fountain_frame(std::string_view, Json payload) override {
    if (fountain.size() < 2048) fountain.push_back(std::move(payload));
  }
  std::shared_ptr<LabelPrinterPort> find_label_printer_relay() override { return relay; }
  void drain() {
    fountain.clear();
    relay->gifts.clear();
    relay->labels.clear();
  }
  std::shared_ptr<PostedLabels> relay = std::make_shared<PostedLabels>();
  std::vector<Json> fountain;
};

class CountingEvents final : public TimedFeatureInput {
 public:
  void push_live_event(std::string_view, std::string_view, Json) override { ++count; }
  std::uint64_t count = 0;
};

// `group` is the combo's group id (0 for a single gift).
zelto::collector::Message tiktok_gift(std::int64_t id, std::int64_t group, std::int32_t repeat, bool end) {
  const bool combo = group != 0;
  Writer w;
  w.message_field(1, [&](Writer& c) { c.varint_field(2, id).varint_field(3, 7000).varint_field(4, 1700000000); });
  w.varint_field(2, 5655).varint_field(5, repeat).varint_field(11, group).varint_field(17, 1);
  if (end) w.varint_field(9, 1);
  w.message_field(7, [&](Writer& u) {
    u.varint_field(1, combo ? 999 : 1000 + id % 50).string_field(3, "viewer").string_field(38, "viewer_handle");
    u.message_field(9, [](Writer& i) { i.string_field(1, "https://p16.example/avatar.jpeg"); });
  });
  w.message_field(15, [&](Writer& g) {
    g.varint_field(5, 5655).varint_field(11, combo ? 1 : 0).varint_field(12, 1).string_field(16, "Rose");
    g.message_field(21, [](Writer& i) { i.string_field(1, "https://p16.example/rose.png"); });
  });
  return {"WebcastGiftMessage", w.take(), id, 2048};
}

zelto::collector::Message douyin_gift(std::int64_t id, std::int64_t group, std::int64_t repeat, bool end) {
  Writer w;
  w.message_field(1, [&](Writer& c) { c.varint_field(2, id).varint_field(3, 7000).varint_field(4, 1700000000); });
  w.varint_field(2, 463).varint_field(5, repeat).varint_field(9, end ? 1 : 0).varint_field(11, group);
  w.message_field(7, [&](Writer& u) {
    u.varint_field(1, group != id ? 1999 : 2000 + id % 50).string_field(3, "观众").string_field(38, "dy_handle");
    u.message_field(9, [](Writer& i) { i.string_field(1, "https://p3.example/avatar.jpeg"); });
  });
  w.message_field(15, [](Writer& g) { g.varint_field(12, 1).string_field(16, "小心心"); });
  return {"WebcastGiftMessage", w.take(), id, 2048};
}

zelto::collector::Message chat(std::int64_t id) {
  Writer w;
  w.message_field(1, [&](Writer& c) { c.varint_field(2, id).varint_field(4, 1700000000); });
  w.message_field(2, [&](Writer& u) { u.varint_field(1, 3000 + id % 50).string_field(3, "chatter"); });
  w.string_field(3, "a1 go go go");
  return {"WebcastChatMessage", w.take(), id, 2048};
}

zelto::collector::Message like(std::int64_t id) {
  Writer w;
  w.message_field(1, [&](Writer& c) { c.varint_field(2, id).varint_field(4, 1700000000); });
  w.varint_field(2, 15).varint_field(3, 100000 + id);
  w.message_field(5, [&](Writer& u) { u.varint_field(1, 4000 + id % 50).string_field(3, "liker"); });
  return {"WebcastLikeMessage", w.take(), id, 2048};
}

struct Traffic {
  std::vector<zelto::collector::Message> tiktok, douyin;
};

Traffic make_traffic(std::size_t n) {
  Traffic t;
  std::int64_t combo_group = 0, combo_repeat = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto id = static_cast<std::int64_t>(i + 1);
    switch (i % 10) {
      case 0: case 1: case 2:
        t.tiktok.push_back(tiktok_gift(id, 0, 1, false));
        t.douyin.push_back(douyin_gift(id, id, 1, true));
        break;
      case 3: {
        // Combos of five repeats from one sender, the last one ending it.
        if (combo_repeat == 0) combo_group = id;
        ++combo_repeat;
        const bool end = combo_repeat == 5;
        t.tiktok.push_back(tiktok_gift(id, combo_group, static_cast<std::int32_t>(combo_repeat), end));
        t.douyin.push_back(douyin_gift(id, combo_group, combo_repeat, end));
        if (end) combo_repeat = 0;
        break;
      }
      case 4: case 5: case 6:
        t.tiktok.push_back(chat(id));
        t.douyin.push_back(chat(id));
        break;
      default:
        t.tiktok.push_back(like(id));
        t.douyin.push_back(like(id));
    }
  }
  return t;
}

struct Pipeline {
  zelto::engine::RuntimeManager manager;
  std::pair<zelto::Sender<RuntimeServiceMessage>, zelto::Receiver<RuntimeServiceMessage>> queue =
      zelto::channel<RuntimeServiceMessage>();
  std::shared_ptr<QueueRelays> relays = std::make_shared<QueueRelays>();
  std::shared_ptr<CountingEvents> timed = std::make_shared<CountingEvents>();
  PipelineCounters counters;
  std::atomic<bool> diagnostics{false};
  LiveDispatchContext ctx;
  std::int64_t now = 1'700'000'010'000;

  explicit Pipeline(const char* platform) {
    const Json payload = {
        {"roomTiktokId", "room-1"}, {"sessionId", "s1"}, {"sessionStatus", "running"}, {"currentRound", 1},
        {"preset",
         {{"id", "p1"}, {"name", "Bench"}, {"mode", "free"},
          {"anchors", {{{"id", "a1"}, {"name", "Anna"}}, {{"id", "a2"}, {"name", "Bea"}}}},
          {"config", {{"free", {{"roundDuration", 86400}, {"interactiveVote", {{"enabled", true}}}}}}}}}};
    zelto::engine::run_runtime_configure_job(manager, now, payload);
    zelto::engine::run_runtime_start_job(manager, now);
    auto state = std::make_shared<LiveDispatchState>();
    state->relays = relays;
    state->timed_features = timed;
    ctx.state = state;
    ctx.runtime = std::make_shared<RuntimeService>(queue.first);
    ctx.platform = platform;
    ctx.room_key = "room-1";
    ctx.counters = &counters;
    ctx.diagnostics_enabled = &diagnostics;
  }

  // One message to its runtime output; answers the number of runtime events.
  std::size_t step(zelto::collector::Message message) {
    handle_live_ws_frame(ctx, std::move(message));
    std::size_t events = 0;
    while (auto m = queue.second.try_recv()) events += m->job.run(manager, ++now).events.size();
    if (relays->fountain.size() > 1024) relays->drain();
    return events;
  }
};

void BM_LivePipeline(benchmark::State& state, const char* platform) {
  const Traffic traffic = make_traffic(10'000);
  const auto& messages = std::string_view(platform) == "douyin" ? traffic.douyin : traffic.tiktok;
  auto pipeline = std::make_unique<Pipeline>(platform);
  std::size_t i = 0, events = 0;
  for (auto _ : state) {
    events += pipeline->step(messages[i]);
    if (++i == messages.size()) {
      i = 0;
      state.PauseTiming();
      pipeline = std::make_unique<Pipeline>(platform);  // a fresh round: the engine's lists stay bounded
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["runtime_events"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kAvgIterations);
}
// The live room's share alone: the jobs are posted but not run.
void BM_DispatchOnly(benchmark::State& state, const char* platform) {
  const Traffic traffic = make_traffic(10'000);
  const auto& messages = std::string_view(platform) == "douyin" ? traffic.douyin : traffic.tiktok;
  Pipeline pipeline(platform);
  std::size_t i = 0;
  for (auto _ : state) {
    handle_live_ws_frame(pipeline.ctx, messages[i]);
    while (pipeline.queue.second.try_recv()) {
    }
    if (pipeline.relays->fountain.size() > 1024) pipeline.relays->drain();
    if (++i == messages.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK_CAPTURE(BM_DispatchOnly, tiktok, "tiktok");
BENCHMARK_CAPTURE(BM_DispatchOnly, douyin, "douyin");
BENCHMARK_CAPTURE(BM_LivePipeline, tiktok, "tiktok");
BENCHMARK_CAPTURE(BM_LivePipeline, douyin, "douyin");

// Latency from arrival (the dispatcher's call) to the runtime event (the job's
// output), one message at a time, and the messages per second of that pass.
void latency_pass(const char* platform) {
  const Traffic traffic = make_traffic(10'000);
  const auto& messages = std::string_view(platform) == "douyin" ? traffic.douyin : traffic.tiktok;
  Pipeline pipeline(platform);
  std::vector<double> gift_us;
  gift_us.reserve(messages.size());
  double first_gift_us = -1;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& m : messages) {
    const bool gift = m.method() == "WebcastGiftMessage";
    const auto t0 = std::chrono::steady_clock::now();
    pipeline.step(m);
    const auto t1 = std::chrono::steady_clock::now();
    if (gift) gift_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    if (gift && first_gift_us < 0) first_gift_us = gift_us.back();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::sort(gift_us.begin(), gift_us.end());
  auto pct = [&](double p) { return gift_us[static_cast<std::size_t>(p * static_cast<double>(gift_us.size() - 1))]; };
  std::printf("%s: %zu messages in %.3f s = %.0f messages/s; gift arrival -> runtime event p50 %.1f us, p99 %.1f us, "
              "first gift %.1f us (gifts reached runtime: %llu)\n",
              platform, messages.size(), seconds, static_cast<double>(messages.size()) / seconds, pct(0.50), pct(0.99),
              first_gift_us, static_cast<unsigned long long>(pipeline.counters.gift_pipeline_reached.load()));
}

}  // namespace

// Removes `flag` from the arguments; true when it was there.
bool take_flag(int& argc, char** argv, std::string_view flag) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == flag) {
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      return true;
    }
  return false;
}

int main(int argc, char** argv) {
  const bool latency = !take_flag(argc, argv, "--skip-latency");
  std::thread prepare;
  if (take_flag(argc, argv, "--prepare-names")) prepare = std::thread(zelto::engine::prepare_display_name_order);
  if (latency) {
    latency_pass("tiktok");
    latency_pass("douyin");
  }
  if (prepare.joinable()) prepare.join();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
