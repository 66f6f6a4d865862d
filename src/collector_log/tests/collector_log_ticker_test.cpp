// The collector log's flush timer on virtual time, against the bounded queue
// itself: when ticks are due, the room they leave for the lifecycle
// commands, and the timer's end with the queue.
#include "collector_log/collector_log_service.hpp"
#include "core/virtual_time.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace zelto::app {
namespace {

using namespace std::chrono_literals;

struct TickerRig {
  TickerRig() {
    auto [tx, rx] = bounded_channel<CollectorLogItem>(kCollectorLogQueueCapacity);
    queue = std::move(rx);
    service.emplace(std::move(tx), vt.executor(), [](std::string_view) {});
    timer = spawn(vt.executor(), run_collector_log_flush_timer(*service, vt.clock), "test flush timer");
    vt.run_ready();
  }
  // Takes the ticks out of the queue as the actor would; other commands stay counted.
  std::size_t take_ticks() {
    std::size_t ticks = 0;
    while (auto item = queue.try_recv()) {
      service->queued_counter()->fetch_sub(1);
      if (*item && std::holds_alternative<CollectorLogCommand::Tick>((*item)->kind)) ++ticks;
    }
    return ticks;
  }

  VirtualTime vt;
  Receiver<CollectorLogItem> queue;
  std::optional<CollectorLogService> service;
  TaskHandle timer;
};

TEST(CollectorLogTicker, TicksEveryHalfSecondFromTheStartWhileTheLifecycleReserveIsFree) {
  TickerRig rig;
  EXPECT_EQ(rig.take_ticks(), 1u);  // the first at once
  rig.vt.advance(499ms);
  EXPECT_EQ(rig.take_ticks(), 0u);
  rig.vt.advance(1ms);
  EXPECT_EQ(rig.take_ticks(), 1u);
  // Ticks are not folded: two due meanwhile are two in the queue.
  rig.vt.advance(1000ms);
  EXPECT_EQ(rig.take_ticks(), 2u);

  // Filled up to the reserve, the queue takes no tick; one place more and it does.
  for (std::size_t i = 0; i < kCollectorLogQueueCapacity - kCollectorLogLifecycleReserve; ++i)
    ASSERT_EQ(rig.service->try_post({CollectorLogCommand::ClearAccessToken{}}), TrySend::ok);
  rig.vt.advance(500ms);
  EXPECT_EQ(rig.service->free_places(), kCollectorLogLifecycleReserve);
  ASSERT_TRUE(rig.queue.try_recv());
  rig.service->queued_counter()->fetch_sub(1);
  rig.vt.advance(500ms);
  EXPECT_EQ(rig.service->free_places(), kCollectorLogLifecycleReserve);
  EXPECT_EQ(rig.take_ticks(), 1u);
}

TEST(CollectorLogTicker, EndsWhenTheQueueIsClosed) {
  TickerRig rig;
  rig.queue = Receiver<CollectorLogItem>();
  rig.vt.advance(500ms);
  EXPECT_TRUE(rig.timer.finished());
}

}  // namespace
}  // namespace zelto::app
