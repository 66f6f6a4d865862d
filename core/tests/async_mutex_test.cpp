/*
 * Checks that a coroutine lock has one holder at a time, serves waiters in arrival order and copes
 * with cancelled callers. Small coroutines take the lock and append marks to a log, which the
 * tests compare with the one order allowed. With VirtualTime, run_ready() resumes what can run and
 * advance() moves the clock, so that order is exact; the last test uses real threads instead. The
 * lock object releases the mutex when it is destroyed, so its scope decides how long the mutex is
 * held.
 */
#include "core/async_mutex.hpp"

#include "core/runtime.hpp"
#include "core/virtual_time.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace zelto {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// The lock lives until the frame ends, after the "-" mark, so the marks of two holders can't
// interleave. The name is taken by value because the caller's temporary string may be gone when
// the coroutine runs; the mutex, clock and log are borrowed and must outlive the task.
asio::awaitable<void> hold_for(AsyncMutex& mutex, const Clock& clock, Duration d, std::vector<std::string>& log,
                               std::string name) {
  auto lock = co_await mutex.lock();
  log.push_back(name + "+");
  co_await clock.sleep_for(d);
  log.push_back(name + "-");
}

TEST(AsyncMutex, WaitersTakeTheLockOneAtATimeInArrivalOrder) {
  VirtualTime vt;
  AsyncMutex mutex;
  std::vector<std::string> log;
  auto a = spawn(vt.executor(), hold_for(mutex, vt.clock, 10s, log, "a"));
  // Lets a take the lock before b and c exist, which fixes the arrival order.
  vt.run_ready();
  auto b = spawn(vt.executor(), hold_for(mutex, vt.clock, 1s, log, "b"));
  auto c = spawn(vt.executor(), hold_for(mutex, vt.clock, 1s, log, "c"));
  vt.run_ready();
  EXPECT_EQ(log, (std::vector<std::string>{"a+"}));
  EXPECT_TRUE(mutex.is_locked());
  // The holds run one after another: a until 10 s, b until 11 s, c until 12 s. Had they
  // overlapped, the marks would mix.
  vt.advance(12s);
  EXPECT_EQ(log, (std::vector<std::string>{"a+", "a-", "b+", "b-", "c+", "c-"}));
  EXPECT_FALSE(mutex.is_locked());
}

TEST(AsyncMutex, TryLockFailsWhileHeldAndSucceedsAfterRelease) {
  AsyncMutex mutex;
  auto first = mutex.try_lock();
  ASSERT_TRUE(first.owns_lock());
  // The failed attempt returns a lock that owns nothing, and destroying it must not release the
  // one held by first.
  EXPECT_FALSE(mutex.try_lock().owns_lock());
  first.unlock();
  first.unlock();  // a second release does nothing
  auto again = mutex.try_lock();
  EXPECT_TRUE(again.owns_lock());
  AsyncMutexLock moved = std::move(again);
  EXPECT_FALSE(again.owns_lock());
  EXPECT_TRUE(moved.owns_lock());
}

TEST(AsyncMutex, CancelledWaiterLeavesTheQueueAndTheNextOneGetsTheLock) {
  VirtualTime vt;
  AsyncMutex mutex;
  std::vector<std::string> log;
  auto held = mutex.try_lock();
  auto cancelled = spawn(vt.executor(), hold_for(mutex, vt.clock, 1s, log, "x"));
  auto next = spawn(vt.executor(), hold_for(mutex, vt.clock, 1s, log, "y"));
  vt.run_ready();
  cancelled.abort();
  // The cancelled waiter has to leave the queue while the lock is still held. If the unlock came
  // first, the lock could be handed to x.
  vt.run_ready();
  EXPECT_TRUE(cancelled.finished());
  held.unlock();
  vt.advance(2s);
  EXPECT_EQ(log, (std::vector<std::string>{"y+", "y-"}));
  EXPECT_FALSE(mutex.is_locked());
}

// Posts a mark to the executor, then asks for the lock and notes when it got it.
asio::awaitable<void> post_then_lock(AsyncMutex* mutex, std::vector<std::string>* log) {
  auto executor = co_await asio::this_coro::executor;
  // Queued before the lock is requested, so "posted" comes first in the log if the request goes
  // through the executor.
  asio::post(executor, [log] { log->push_back("posted"); });
  auto lock = co_await mutex->lock();
  log->push_back(lock ? "locked" : "empty");
}

TEST(AsyncMutex, FreeLockIsTakenWithoutATripThroughTheExecutorAHeldOneWhenHandedOn) {
  VirtualTime vt;
  AsyncMutex mutex;
  std::vector<std::string> free_log;
  auto free_task = spawn(vt.executor(), post_then_lock(&mutex, &free_log));
  vt.run_ready();
  // A caller parked and resumed through its executor would come after
  // everything posted before it: a busy runtime went to the back of the
  // queue for every lock it took.
  EXPECT_EQ(free_log, (std::vector<std::string>{"locked", "posted"}));
  EXPECT_TRUE(free_task.finished());

  std::vector<std::string> held_log;
  auto held = mutex.try_lock();
  auto held_task = spawn(vt.executor(), post_then_lock(&mutex, &held_log));
  vt.run_ready();
  // With the lock held, the coroutine has to park, so the posted mark runs first and "locked"
  // appears only after the unlock and another run.
  EXPECT_EQ(held_log, (std::vector<std::string>{"posted"}));
  held.unlock();
  vt.run_ready();
  EXPECT_EQ(held_log, (std::vector<std::string>{"posted", "locked"}));
  EXPECT_TRUE(held_task.finished());
  EXPECT_FALSE(mutex.is_locked());
}

// Sleeps (cancelled there), then asks for the lock anyway.
asio::awaitable<void> lock_after_cancel(AsyncMutex* mutex, const Clock* clock, std::vector<std::string>* log) {
  try {
    co_await clock->sleep_for(1h);
  } catch (const boost::system::system_error&) {
    // Swallowing the exception does not undo the stop: the task still counts as cancelled, so the
    // lock request below throws operation_aborted even though the mutex is free.
    log->push_back("cancelled");
  }
  try {
    auto lock = co_await mutex->lock();
    log->push_back(lock ? "locked" : "empty");
  } catch (const boost::system::system_error& e) {
    log->push_back(e.code() == asio::error::operation_aborted ? "aborted" : "failed");
  }
}

TEST(AsyncMutex, CancelledCallerDoesNotTakeAFreeLock) {
  VirtualTime vt;
  AsyncMutex mutex;
  std::vector<std::string> log;
  auto task = spawn(vt.executor(), lock_after_cancel(&mutex, &vt.clock, &log));
  vt.run_ready();
  task.abort();
  vt.run_ready();
  EXPECT_EQ(log, (std::vector<std::string>{"cancelled", "aborted"}));
  EXPECT_FALSE(mutex.is_locked());
  EXPECT_TRUE(mutex.try_lock().owns_lock());
}

// Parameters by pointer: a capturing lambda coroutine would outlive its captures.
asio::awaitable<void> count_up(AsyncMutex* mutex, int* counter, std::atomic<int>* done) {
  for (int i = 0; i < 500; ++i) {
    auto lock = co_await mutex->lock();
    // Reading and writing in two separate steps means that any overlap between tasks would lose an
    // increment and leave the sum below 8 * 500 = 4000.
    const int seen = *counter;
    *counter = seen + 1;
  }
  // This runs after the last lock is released, so the counter of finished tasks has to be atomic.
  ++*done;
}

TEST(AsyncMutex, KeepsCountersConsistentAcrossThreads) {
  Runtime runtime(Runtime::Options{4, 1});
  AsyncMutex mutex;
  int counter = 0;  // guarded by the mutex only
  std::atomic<int> done{0};
  std::vector<TaskHandle> tasks;
  for (int t = 0; t < 8; ++t) {
    tasks.push_back(spawn(runtime.executor(), count_up(&mutex, &counter, &done)));
  }
  // The plain counter may be read without the lock only once every task has ended.
  for (auto& t : tasks) ASSERT_TRUE(t.join_blocking(10s));
  EXPECT_EQ(done.load(), 8);
  EXPECT_EQ(counter, 8 * 500);
}

}  // namespace
}  // namespace zelto
