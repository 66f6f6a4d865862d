// The stale-connection watchdog's two thresholds, in virtual time.
#include "watchdog.hpp"

#include "core/runtime.hpp"
#include "core/virtual_time.hpp"

#include <gtest/gtest.h>

namespace zelto::collector {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

struct WatchdogRun {
  VirtualTime vt;
  std::atomic<std::uint64_t> frame_gap{0}, msg_gap{0}, pongs{0}, trips{0}, failures{0};
  Watchdog watchdog{vt.clock, CollectorCounters{&frame_gap, &msg_gap, &pongs, &trips, &failures}, "抖音 "};
  bool expired = false;
  TaskHandle task;

  void arm() {
    expired = false;
    task = spawn(vt.executor(), [](WatchdogRun* self) -> asio::awaitable<void> {
      co_await self->watchdog.expired();
      self->expired = true;
    }(this));
    vt.run_ready();
  }
};

TEST(Watchdog, WithoutAPong120SecondsWithoutBinaryFrameIsStale) {
  WatchdogRun run;
  run.watchdog.start();
  run.arm();
  run.vt.advance(60s);
  run.watchdog.on_frame();  // a ping keeps the transport alive but does not count
  run.vt.advance(59s);
  EXPECT_FALSE(run.expired);
  run.vt.advance(1s);
  EXPECT_TRUE(run.expired);
  EXPECT_EQ(run.watchdog.trip(),
            "抖音 Live WS 假死(>120s 无任何 Binary 帧,传输层仍有活性),判定 ws-stale 断开(业务消息已静默 120s)");
  EXPECT_EQ(run.trips.load(), 1u);
  EXPECT_EQ(run.frame_gap.load(), 120000u);
  EXPECT_EQ(run.msg_gap.load(), 120000u);
}

TEST(Watchdog, ABinaryFrameMovesTheDeadline) {
  WatchdogRun run;
  run.watchdog.start();
  run.arm();
  run.vt.advance(100s);
  run.watchdog.on_binary();
  run.watchdog.on_messages();
  run.arm();  // a new loop turn
  run.vt.advance(119s);
  EXPECT_FALSE(run.expired);
  run.vt.advance(1s);
  EXPECT_TRUE(run.expired);
  EXPECT_EQ(run.frame_gap.load(), 100000u) << "the gap before the binary frame";
  (void)run.watchdog.trip();
  EXPECT_EQ(run.frame_gap.load(), 120000u) << "the largest gap seen, at the trip";
}

TEST(Watchdog, AfterTheFirstPongTwentySecondsOfSilenceIsStale) {
  WatchdogRun run;
  run.watchdog.start();
  run.arm();
  run.vt.advance(5s);
  run.watchdog.on_frame();
  EXPECT_TRUE(run.watchdog.on_pong());
  EXPECT_FALSE(run.watchdog.on_pong()) << "only the first Pong switches the fast check on";
  run.vt.run_ready();
  run.vt.advance(19s);
  EXPECT_FALSE(run.expired);
  run.vt.advance(1s);
  EXPECT_TRUE(run.expired) << "woken by the first Pong, the wait took the closer deadline";
  EXPECT_EQ(run.pongs.load(), 2u);
  run.vt.advance(2500ms);
  EXPECT_EQ(run.watchdog.trip(),
            "抖音 Live WS 假死(>20s 无任何帧,含协议 Pong),判定 ws-stale 断开(业务消息已静默 27.5s)");
}

}  // namespace
}  // namespace zelto::collector
