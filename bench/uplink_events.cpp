// Guards two figures of the cloud uplink: acknowledged formal events per
// second through the uplink to a loopback room service over TLS (one worker
// thread), and the memory its unacknowledged queue holds at its bounds
// (20,000 events / 32 MiB) while the service is unreachable.
#include "core/runtime.hpp"
#include "core/virtual_time.hpp"
#include "support/fake_room_service.hpp"
#include "support/test_certificate.hpp"
#include "uplink/uplink_client.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <future>
#include <unistd.h>

namespace {

using namespace zelto;
using Json = nlohmann::json;

// Sends generated gift events through an uplink client, each padded by its nickname to a chosen
// size. The throughput benchmark runs on a real runtime and ends an iteration only when the fake
// room has accepted every event sent so far. The memory benchmark runs on virtual time with a
// connector that never connects, and compares resident memory before and after queueing. Both must
// call connect, and let it take effect, before they start measuring.
Json gift_event(int id, std::size_t padding) {
  return {{"eventType", "GIFT_RECEIVED"}, {"id", id},          {"anchorId", "anchor-7"},
          {"userId", "user-1234567"},     {"giftId", 5655},     {"giftName", "Rose"},
          {"scoreDelta", 1},              {"totalCost", 1},     {"messageId", std::to_string(7'000'000'000 + id)},
          {"nickname", std::string(padding, 'n')}};
}

// Built once and handed over as a shared pointer, so the sending loops do not construct a snapshot
// per event. Its room, session, config and mode match what the throughput benchmark connects with.
const auto kSnapshot = std::make_shared<const Json>(Json{{"roomId", "room-1"},
                                                         {"configId", "cfg-1"},
                                                         {"sessionId", "s-1"},
                                                         {"mode", "free"},
                                                         {"status", "running"},
                                                         {"roundStatus", "running"},
                                                         {"currentRound", 3}});

// The service acknowledges every `range(1)`-th event (acknowledgements are
// cumulative, so a service may batch them).
void BM_AcknowledgedEventsThroughLoopback(benchmark::State& state) {
  uplink::testing::FakeRoomService::Options options;
  options.ack_every = static_cast<unsigned>(state.range(1));
  uplink::testing::FakeRoomService room(options);
  // Locals are destroyed in reverse order, so the client goes first, then the runtime it runs on,
  // then the room. Keep the declarations in this order.
  Runtime runtime(Runtime::Options{1, 1});
  uplink::UplinkOptions o;
  o.connector = uplink::beast_uplink_connector(runtime.executor(), SystemClock::instance(),
                                               collector::testing::test_certificate().cert_pem);
  o.log = [](std::string_view, const std::string&) {};
  auto client = uplink::start_uplink_client(runtime.executor(), std::move(o));
  uplink::UplinkConfig c;
  c.serverBaseUrl = room.base_url();
  c.room = "room-1";
  c.accessToken = "tok";
  c.mode = "free";
  c.sessionId = "s-1";
  c.configId = "cfg-1";
  client.send_uplink_connect(c);
  // Waiting for the join keeps connection setup out of the timed loop.
  if (!room.wait([](const uplink::testing::FakeRoomService& r) { return r.joins().size() == 1; })) {
    state.SkipWithError("no join");
    return;
  }
  const int batch = static_cast<int>(state.range(0));
  int next = 0;
  for (auto _ : state) {
    // Ids carry on across iterations, 1 to 20,000 and then 20,001 to 40,000, because the room's
    // accepted count is compared with the running total, not with one batch.
    for (int i = 0; i < batch; ++i) client.send_uplink_queue_event(kSnapshot, gift_event(++next, 16));
    const auto total = static_cast<std::size_t>(next);
    if (!room.wait([total](const uplink::testing::FakeRoomService& r) { return r.accepted_count() >= total; },
                   std::chrono::seconds(60))) {
      state.SkipWithError("events not acknowledged");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(next));
}
// 20,000 divides evenly by 16, giving 1,250 acknowledgements, so a batch's last event is itself
// acknowledged. Real time is used because much of the work happens off the benchmark's own thread,
// where its CPU time would miss it.
BENCHMARK(BM_AcknowledgedEventsThroughLoopback)->Args({20000, 1})->Args({20000, 16})->Unit(benchmark::kMillisecond)->UseRealTime();

// The second number in statm is resident pages, scaled here to bytes. If the file cannot be read,
// the result is 0.
std::int64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// 25,000 events queued with no room service: the queue stops at its bound,
// the rest going to the dropped-event sink.
void BM_QueueMemoryAtBound(benchmark::State& state) {
  const std::size_t padding = static_cast<std::size_t>(state.range(0));
  std::int64_t growth = 0;
  std::uint64_t dropped = 0;
  for (auto _ : state) {
    VirtualTime vt;
    uplink::UplinkOptions o;
    o.clock = &vt.clock;
    o.connector = [](uplink::ConnectionParams) { return TaskHandle(); };
    o.log = [](std::string_view, const std::string&) {};
    o.droppedSink = [&dropped](std::string) { ++dropped; };
    auto client = uplink::start_uplink_client(vt.executor(), std::move(o));
    uplink::UplinkConfig c;
    c.serverBaseUrl = "https://rooms.example";
    c.room = "room-1";
    c.mode = "free";
    client.send_uplink_connect(c);
    // Runs the work that connecting left ready, so the baseline already includes the client's
    // setup.
    vt.run_ready();
    const auto before = resident_bytes();
    for (int i = 1; i <= 25000; ++i) {
      client.send_uplink_queue_event(kSnapshot, gift_event(i, padding));
      // Draining every 1,000 events keeps work waiting on the executor from building up and being
      // counted as queue memory.
      if (i % 1000 == 0) vt.run_ready();
    }
    vt.run_ready();
    // Read while the client is still alive, so the events it holds are still in memory.
    growth = resident_bytes() - before;
  }
  state.counters["queue_rss_MiB"] = static_cast<double>(growth) / (1024.0 * 1024.0);
  state.counters["dropped"] = static_cast<double>(dropped);
}
// The two sizes reach different bounds. With 2,400-character nicknames, 20,000 events would carry
// 48 MB in nicknames alone, so the 32 MiB limit comes first; with 16 characters the event count
// does. A single iteration keeps the dropped count, which accumulates, to one run.
BENCHMARK(BM_QueueMemoryAtBound)->Arg(16)->Arg(2400)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
