/*
 * Runs a collector coroutine on the harness's runtime while the test thread follows it through a
 * bounded channel, atomic counters, the manual clock and a stored final status. The context holds
 * pointers into the harness, so the harness must outlive the task; the destructor therefore ends
 * the task before the members go. Waits are limited in real time, apart from the manual clock.
 */
#include "support/collector_harness.hpp"

#include "core/testing/eventually.hpp"

#include "support/test_certificate.hpp"

#include <thread>

namespace zelto::collector::testing {

namespace asio = boost::asio;

CollectorHarness::CollectorHarness() : runtime_(Runtime::Options{1, 1}) {}

CollectorHarness::~CollectorHarness() {
  task_.abort();
  (void)task_.join_blocking(std::chrono::seconds(10));
  // The collector's heartbeat is aborted as the collector ends; its sleep
  // must leave the clock before the loop that would resume it goes.
  (void)wait_sleepers_below(1, std::chrono::seconds(10));
  // Shut down here rather than left to the member's destructor: runtime_ is declared before mutex_
  // and result_, so it would be destroyed after them, yet the coroutine from start writes to both.
  runtime_.shutdown();
}

CollectorContext CollectorHarness::context() {
  CollectorContext ctx;
  ctx.clock = &clock;
  ctx.counters = {&frame_gap_max_ms, &msg_gap_max_ms, &pong_received, &stale_trips, &container_decode_failures};
  ctx.extra_ca_pem = test_certificate().cert_pem;
  // The lookup reads the live map at each call, so a test should fill env before start.
  ctx.env = [this](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  return ctx;
}

void CollectorHarness::start(Collector collector, CollectorConnectArgs args, std::size_t capacity) {
  auto [tx, rx] = bounded_channel<CollectorEvent>(capacity);
  receiver_ = std::move(rx);
  args.events = std::move(tx);
  // The lambda captures nothing and takes all it needs as parameters. Parameters are moved into
  // the coroutine frame, while captures would die with the lambda when start returns. The frame
  // also keeps the collector's function object alive until it finishes.
  auto body = [](CollectorHarness* self, Collector run, CollectorConnectArgs a,
                 CollectorContext ctx) -> asio::awaitable<void> {
    auto op = run(std::move(a), std::move(ctx));
    Status st = co_await std::move(op);
    std::lock_guard lock(self->mutex_);
    self->result_.emplace(std::move(st));
  };
  task_ = spawn(runtime_.executor(), body(this, std::move(collector), std::move(args), context()), "collector");
}

std::optional<CollectorEvent> CollectorHarness::next_event(std::chrono::milliseconds limit) {
  std::optional<CollectorEvent> got;
  zelto::testing::eventually([&] { return (got = receiver_.try_recv()).has_value(); }, limit);
  return got;
}

// Empty on timeout, and also when the task ended without storing a status, for instance because
// the collector threw.
std::optional<Status> CollectorHarness::result(std::chrono::milliseconds limit) {
  if (!task_.join_blocking(limit)) return std::nullopt;
  std::lock_guard lock(mutex_);
  return result_;
}

bool CollectorHarness::wait_counter(const std::atomic<std::uint64_t>& counter, std::uint64_t value,
                                    std::chrono::milliseconds limit) {
  return zelto::testing::eventually([&] { return counter.load() >= value; }, limit);
}

bool CollectorHarness::wait_sleepers_below(std::size_t n, std::chrono::milliseconds limit) {
  return zelto::testing::eventually([&] { return clock.sleepers() < n; }, limit);
}

bool CollectorHarness::wait_sleepers(std::size_t n, std::chrono::milliseconds limit) {
  return zelto::testing::eventually([&] { return clock.sleepers() >= n; }, limit);
}

}  // namespace zelto::collector::testing
