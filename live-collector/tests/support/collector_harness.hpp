#pragma once
// Runs one collector task on a real event loop thread with virtual time and
// the test's own counters, and hands its events to the test thread.

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "live_collector/collector_events.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace zelto::collector::testing {

class CollectorHarness {
 public:
  using Collector = std::function<boost::asio::awaitable<Status>(CollectorConnectArgs, CollectorContext)>;

  CollectorHarness();
  ~CollectorHarness();

  /// The context the collector runs with: this harness's clock, counters and
  /// environment, and the test certificate as the extra trusted CA.
  CollectorContext context();
  /// Starts `collector` with `args` (their `events` set to this harness's channel).
  void start(Collector collector, CollectorConnectArgs args, std::size_t capacity = 256);
  /// The next event, waiting at most `limit` of real time.
  std::optional<CollectorEvent> next_event(std::chrono::milliseconds limit = std::chrono::seconds(5));
  /// The task's result, waiting at most `limit` of real time.
  std::optional<Status> result(std::chrono::milliseconds limit = std::chrono::seconds(5));
  /// Waits (real time, bounded) until `counter` reaches `value`.
  bool wait_counter(const std::atomic<std::uint64_t>& counter, std::uint64_t value,
                    std::chrono::milliseconds limit = std::chrono::seconds(5));
  /// Waits (real time, bounded) until the collector's sleeps number at least `n`.
  bool wait_sleepers(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5));
  /// Waits (real time, bounded) until fewer than `n` sleeps are pending.
  bool wait_sleepers_below(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5));
  /// Drops the session's end of the channel.
  void close_events() { receiver_.close(); }
  TaskHandle& task() { return task_; }

  ManualClock clock;
  std::map<std::string, std::string> env;
  std::atomic<std::uint64_t> frame_gap_max_ms{0};
  std::atomic<std::uint64_t> msg_gap_max_ms{0};
  std::atomic<std::uint64_t> pong_received{0};
  std::atomic<std::uint64_t> stale_trips{0};
  std::atomic<std::uint64_t> container_decode_failures{0};

 private:
  Runtime runtime_;
  Receiver<CollectorEvent> receiver_;
  TaskHandle task_;
  std::mutex mutex_;
  std::optional<Status> result_;
};

}  // namespace zelto::collector::testing
