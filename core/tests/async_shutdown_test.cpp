// How parked waiters end when the loop that runs them winds down or goes
// away first: completions from other threads, runtimes destroyed under
// parked coroutines, and a manual clock that outlives its runtime.
#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/event.hpp"
#include "core/runtime.hpp"
#include "core/testing/eventually.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace zelto {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Counts the coroutine frames that were destroyed.
struct FrameGuard {
  std::atomic<int>* freed;
  ~FrameGuard() { ++*freed; }
};

asio::awaitable<void> sleep_guarded(const ManualClock* clock, Duration d, std::atomic<int>* freed) {
  FrameGuard guard{freed};
  co_await clock->sleep_for(d);
}

// Without a bound the loop would never wind down; each iteration lets the
// io_context end as soon as its only coroutine finishes, and destroys it at
// once while the completing thread may still be returning from its call.
TEST(PendingOp, CompletionFromAnotherThreadRacesSafelyWithTheLoopWindingDown) {
  for (int i = 0; i < 300; ++i) {
    std::optional<asio::io_context> io(std::in_place);
    std::thread completer;
    switch (i % 3) {
      case 0: {
        AsyncEvent ev;
        asio::co_spawn(*io, [ev]() -> asio::awaitable<void> { co_await ev.wait(); }, asio::detached);
        completer = std::thread([ev] { ev.set(); });
        break;
      }
      case 1: {
        auto [tx, rx] = oneshot<int>();
        auto waiter = [rx = std::move(rx)]() mutable -> asio::awaitable<void> { (void)co_await rx.wait(); };
        asio::co_spawn(asio::make_strand(*io), std::move(waiter), asio::detached);
        completer = std::thread([tx = std::move(tx), i]() mutable { tx.send(i); });
        break;
      }
      default: {
        auto [tx, rx] = channel<int>();
        auto waiter = [rx = std::move(rx)]() mutable -> asio::awaitable<void> { (void)co_await rx.recv(); };
        asio::co_spawn(asio::make_strand(*io), std::move(waiter), asio::detached);
        completer = std::thread([tx = std::move(tx)] { tx.send(1); });
        break;
      }
    }
    std::thread loop([&] { io->run(); });
    loop.join();
    io.reset();
    completer.join();
  }
}

TEST(Runtime, DestructionFreesCoroutinesParkedInEveryPrimitive) {
  std::atomic<int> freed{0};
  std::atomic<int> parked{0};
  ManualClock clock;  // outlives the runtime
  {
    Runtime rt;
    auto recv = [&]() -> asio::awaitable<void> {
      FrameGuard guard{&freed};
      auto [tx, rx] = channel<int>();
      ++parked;
      (void)co_await rx.recv();
    };
    auto send = [&]() -> asio::awaitable<void> {
      FrameGuard guard{&freed};
      auto [tx, rx] = bounded_channel<int>(1);
      tx.try_send(1);
      ++parked;
      (void)co_await tx.async_send(2);
    };
    auto reply = [&]() -> asio::awaitable<void> {
      FrameGuard guard{&freed};
      auto [tx, rx] = oneshot<int>();
      ++parked;
      (void)co_await rx.wait();
    };
    auto event = [&]() -> asio::awaitable<void> {
      FrameGuard guard{&freed};
      AsyncEvent ev;
      ++parked;
      co_await ev.wait();
    };
    auto sleep = [&]() -> asio::awaitable<void> {
      FrameGuard guard{&freed};
      ++parked;
      co_await clock.sleep_for(1h);
    };
    // Spawned tasks (a strand each) and plain co_spawn alike.
    auto t1 = spawn(rt.executor(), recv(), "recv");
    auto t2 = spawn(rt.executor(), send(), "send");
    auto t3 = spawn(rt.executor(), reply(), "reply");
    asio::co_spawn(rt.executor(), event(), asio::detached);
    asio::co_spawn(rt.executor(), sleep(), asio::detached);
    testing::eventually([&] { return parked >= 5 && clock.sleepers() >= 1; });
    ASSERT_EQ(parked, 5);
  }
  EXPECT_EQ(freed, 5);
  // The sleeper's op is still listed in the clock, as an empty shell.
  EXPECT_EQ(clock.sleepers(), 1u);
}

TEST(ManualClock, DestroyedAfterItsRuntimeDropsItsSleepers) {
  std::atomic<int> freed{0};
  auto clock = std::make_unique<ManualClock>();
  {
    Runtime rt;
    for (int i = 0; i < 3; ++i) spawn(rt.executor(), sleep_guarded(clock.get(), std::chrono::seconds(10 + i), &freed));
    testing::eventually([&] { return clock->sleepers() >= 3; });
    ASSERT_EQ(clock->sleepers(), 3u);
  }
  EXPECT_EQ(freed, 3);
  // Neither advancing nor destroying touches the dead loop.
  clock->advance(1min);
  EXPECT_EQ(clock->sleepers(), 0u);
  clock.reset();
  EXPECT_EQ(freed, 3);
}

TEST(ManualClock, DestroyedWhileItsRuntimeRunsReleasesItsSleepers) {
  std::atomic<int> freed{0};
  Runtime rt;
  auto clock = std::make_unique<ManualClock>();
  auto task = spawn(rt.executor(), sleep_guarded(clock.get(), 1h, &freed));
  testing::eventually([&] { return clock->sleepers() >= 1; });
  ASSERT_EQ(clock->sleepers(), 1u);
  clock.reset();
  testing::eventually([&] { return freed >= 1; });
  EXPECT_EQ(freed, 1);
  // The cancellation hook of the dropped sleep went with it: aborting the
  // task afterwards must not reach the destroyed clock.
  task.abort();
  std::this_thread::sleep_for(50ms);
}

}  // namespace
}  // namespace zelto
