// Actors, channels, tasks and virtual time working together.
#include "core/actor.hpp"
#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/event.hpp"
#include "core/blocking.hpp"
#include "core/runtime.hpp"
#include "core/service_registry.hpp"
#include "core/timeout.hpp"
#include "core/virtual_time.hpp"

#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace zelto {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// A tiny counter actor: one coroutine owns the state and reads its mailbox.
struct Add {
  int amount;
};
// The request carries its own reply channel, so the answer returns straight to whoever asked and
// the actor needs no record of its callers.
struct GetTotal {
  OneShotSender<int> reply;
};
struct Ignore {
  OneShotSender<int> reply;  // dropped unanswered
};
using CounterMsg = std::variant<Add, GetTotal, Ignore>;

// The total lives in the coroutine frame and only this loop touches it, so it needs no lock. The
// loop ends when recv() yields an empty optional. An Ignore message matches neither branch, so its
// reply sender is destroyed unused with msg at the end of the iteration. The seen vector is
// borrowed and must outlive the task.
asio::awaitable<void> run_counter(Receiver<CounterMsg> inbox, std::vector<int>* seen) {
  int total = 0;
  while (auto msg = co_await inbox.recv()) {
    if (auto* add = std::get_if<Add>(&*msg)) {
      total += add->amount;
      seen->push_back(add->amount);
    } else if (auto* get = std::get_if<GetTotal>(&*msg)) {
      get->reply.send(total);
    }
  }
}

// The two texts tell apart two failures: the first is the error when the actor's inbox is already
// closed, the second when the request was accepted but its reply sender was destroyed unused.
asio::awaitable<Result<int>> ask_total(Sender<CounterMsg> tx) {
  auto call = ask_inbox<int>(
      tx, [](OneShotSender<int> r) { return CounterMsg{GetTotal{std::move(r)}}; }, "counter actor stopped",
      "counter actor dropped the request");
  co_return co_await std::move(call);
}

TEST(Actor, HandlesMessagesInSendOrderAndAnswers) {
  VirtualTime vt;
  auto [tx, rx] = channel<CounterMsg>();
  std::vector<int> seen;
  auto task = spawn(vt.executor(), run_counter(std::move(rx), &seen), "counter");
  auto tx2 = tx;
  // Five adds go in through two copies of the sender before the request does, so an answer of
  // 1+2+3+4+5 = 15 also shows that the request was handled after all of them.
  for (int i = 1; i <= 3; ++i) tx.send(Add{i});
  for (int i = 4; i <= 5; ++i) tx2.send(Add{i});
  auto answer = vt.run(ask_total(tx));
  // The outer optional says whether the coroutine finished during the run; the Result inside says
  // whether the actor answered. The outer one must be checked first.
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->ok()) << answer->error();
  EXPECT_EQ(**answer, 15);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(Actor, StoppedActorAnswersWithItsStoppedText) {
  VirtualTime vt;
  auto [tx, rx] = channel<CounterMsg>();
  std::vector<int> seen;
  auto task = spawn(vt.executor(), run_counter(std::move(rx), &seen), "counter");
  vt.run_ready();

  // A request the actor drops unanswered.
  auto dropped = vt.run(ask_inbox<int>(
      tx, [](OneShotSender<int> r) { return CounterMsg{Ignore{std::move(r)}}; }, "counter actor stopped",
      "counter actor dropped the request"));
  ASSERT_TRUE(dropped.has_value());
  EXPECT_EQ(dropped->error(), "counter actor dropped the request");

  // The abort takes effect when the loop next runs, hence run_ready() before the checks. Ending
  // the task destroys the coroutine's receiver, and that is what closes the channel for tx.
  task.abort();
  vt.run_ready();
  EXPECT_TRUE(task.finished());
  EXPECT_TRUE(tx.is_closed());
  auto answer = vt.run(ask_total(tx));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->error(), "counter actor stopped");
  EXPECT_FALSE(tx.send(Add{1}));
}

TEST(Actor, ReceiverEndsWhenEverySenderIsGone) {
  VirtualTime vt;
  std::vector<int> seen;
  TaskHandle task;
  {
    // The only sender dies with this scope. The 7 queued before that must still be delivered, and
    // only then does recv() report the end. The task handle is declared outside so it can be
    // checked afterwards.
    auto [tx, rx] = channel<CounterMsg>();
    task = spawn(vt.executor(), run_counter(std::move(rx), &seen));
    tx.send(Add{7});
  }
  vt.run_ready();
  EXPECT_TRUE(task.finished());
  EXPECT_EQ(seen, std::vector<int>{7});
}

TEST(BoundedChannel, TrySendFailsWhenFullAndAsyncSendWaitsForRoom) {
  VirtualTime vt;
  auto [tx, rx] = bounded_channel<int>(2);
  EXPECT_EQ(tx.try_send(1), TrySend::ok);
  EXPECT_EQ(tx.try_send(2), TrySend::ok);
  EXPECT_EQ(tx.try_send(3), TrySend::full);

  // An empty result means the send is still parked, not that it failed. The coroutine stays alive
  // with its 4, which enters behind the 2 once a slot is free, so the later reads give 1, 2, 4.
  auto sent = vt.run(tx.async_send(4));
  EXPECT_FALSE(sent.has_value()) << "waits while the channel is full";
  EXPECT_EQ(rx.try_recv(), 1);  // makes room: the waiting sender gets in
  vt.run_ready();
  EXPECT_EQ(rx.try_recv(), 2);
  EXPECT_EQ(rx.try_recv(), 4);
  EXPECT_EQ(rx.try_recv(), std::nullopt);

  rx.close();
  EXPECT_EQ(tx.try_send(5), TrySend::closed);
}

TEST(BoundedChannel, WaitingSenderFailsWhenReceiverCloses) {
  VirtualTime vt;
  auto [tx, rx] = bounded_channel<int>(1);
  ASSERT_EQ(tx.try_send(1), TrySend::ok);
  // Three states: no value while the send waits, true once sent, false if the channel closed. An
  // empty optional does not compare equal to false, so the final check also proves that the send
  // ended.
  std::optional<bool> outcome;
  // The lambda captures nothing and takes what it needs as parameters, which are kept in the
  // coroutine frame. Captures would die with the temporary lambda at the end of this statement.
  spawn(vt.executor(), [](Sender<int> s, std::optional<bool>* out) -> asio::awaitable<void> {
    *out = co_await s.async_send(2);
  }(tx, &outcome));
  vt.run_ready();
  EXPECT_FALSE(outcome.has_value());
  rx.close();
  vt.run_ready();
  EXPECT_EQ(outcome, false);
}

TEST(OneShot, DroppedSenderGivesNoReply) {
  VirtualTime vt;
  auto [reply_tx, reply_rx] = oneshot<std::string>();
  { auto gone = std::move(reply_tx); }
  // The sender is already destroyed, so the wait has to finish rather than hang: the outer
  // optional is filled, and the empty inner one means that no reply came.
  auto got = vt.run(reply_rx.wait());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, std::nullopt);

  auto [tx2, rx2] = oneshot<std::string>();
  // This half uses a real thread and no executor. The reply may arrive before or after the wait
  // begins, and both orders must give "pong".
  std::thread replier([t = std::move(tx2)]() mutable { t.send("pong"); });
  EXPECT_EQ(rx2.wait_blocking(5s), "pong");
  replier.join();
}

// A ticking task, as the services run them: ten minutes of virtual time.
asio::awaitable<void> tick_every_second(const Clock& clock, std::vector<std::int64_t>* ticks) {
  // The loop has no exit of its own; it ends when an abort makes the sleep throw.
  for (;;) {
    co_await clock.sleep_for(1s);
    ticks->push_back(clock.now_ms());
  }
}

TEST(ManualClock, DrivesTenMinutesOfTicksInstantly) {
  VirtualTime vt(1'000'000);
  std::vector<std::int64_t> ticks;
  auto task = spawn(vt.executor(), tick_every_second(vt.clock, &ticks));
  // Parks the task in its first sleep before time moves, so that the first deadline is 1'001'000.
  vt.run_ready();
  // A single call must stop at each deadline in turn, because the task registers its next sleep
  // only after waking. Tick n reads 1'000'000 + n * 1'000, so the 600th reads 1'600'000.
  vt.advance(600s);
  ASSERT_EQ(ticks.size(), 600u);
  EXPECT_EQ(ticks.front(), 1'001'000);
  EXPECT_EQ(ticks.back(), 1'600'000);
  EXPECT_EQ(vt.clock.now_ms(), 1'600'000);

  vt.advance(500ms);
  EXPECT_EQ(ticks.size(), 600u) << "half a second is not a tick";
  task.abort();
  vt.run_ready();
  EXPECT_TRUE(task.finished());
  EXPECT_EQ(vt.clock.sleepers(), 0u) << "an aborted sleep leaves the clock";
}

TEST(ManualClock, WakesSleepersInDeadlineOrder) {
  VirtualTime vt;
  std::vector<int> order;
  auto sleeper = [](const Clock& c, Duration d, int id, std::vector<int>* out) -> asio::awaitable<void> {
    co_await c.sleep_for(d);
    out->push_back(id);
  };
  spawn(vt.executor(), sleeper(vt.clock, 3s, 3, &order));
  spawn(vt.executor(), sleeper(vt.clock, 1s, 1, &order));
  spawn(vt.executor(), sleeper(vt.clock, 2s, 2, &order));
  // Shares its deadline with sleeper 2 but was spawned later, so 22 must follow 2: a tie is broken
  // by arrival.
  spawn(vt.executor(), sleeper(vt.clock, 2s, 22, &order));
  vt.run_ready();
  vt.advance(10s);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 22, 3}));
}

TEST(Timeout, LimitsAnOperationInVirtualTime) {
  VirtualTime vt;
  AsyncEvent never;
  std::optional<bool> in_time;
  spawn(vt.executor(), [](const Clock& c, AsyncEvent e, std::optional<bool>* out) -> asio::awaitable<void> {
    *out = co_await with_timeout(c, e.wait(), 8s);
  }(vt.clock, never, &in_time));
  // One millisecond short of the 8 s limit the wait must still be open; the next millisecond
  // reaches it and gives false. For an operation without a result, with_timeout reports only
  // whether it finished in time.
  vt.advance(7999ms);
  EXPECT_FALSE(in_time.has_value());
  vt.advance(1ms);
  EXPECT_EQ(in_time, false);

  AsyncEvent soon;
  // For an operation with a value the timeout yields an optional of that value. Nothing sets the
  // event or moves the clock during this run, so the outer result stays empty.
  auto quick = vt.run([](const Clock& c, AsyncEvent e) -> asio::awaitable<std::optional<int>> {
    auto r = co_await with_timeout(
        c,
        [](AsyncEvent ev) -> asio::awaitable<int> {
          co_await ev.wait();
          co_return 42;
        }(e),
        8s);
    co_return r;
  }(vt.clock, soon));
  EXPECT_FALSE(quick.has_value());
  soon.set();
  vt.run_ready();
}

TEST(Runtime, BlockOnReturnsTheValueOrTimesOut) {
  Runtime rt(Runtime::Options{2, 2});
  auto value = block_on(
      rt.executor(), []() -> asio::awaitable<int> { co_return 7; }(), 5s);
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, 7);

  AsyncEvent never;
  auto stuck = block_on(rt.executor(), never.wait(), 50ms);
  EXPECT_EQ(stuck.error(), "timed out");

  auto thrown = block_on(
      rt.executor(),
      []() -> asio::awaitable<int> {
        // The co_return below is never reached, but it makes the lambda a coroutine. Without it
        // the exception would be thrown while the argument is built, before block_on could turn it
        // into an error.
        throw std::runtime_error("boom");
        co_return 0;
      }(),
      5s);
  EXPECT_EQ(thrown.error(), "boom");
}

TEST(Runtime, RunBlockingUsesThePoolAndResumesOnTheCaller) {
  // One runtime thread makes the second check exact: with more, the coroutine could rightly resume
  // on a different worker.
  Runtime rt(Runtime::Options{1, 1});
  auto ids = block_on(
      rt.executor(),
      [](asio::any_io_executor pool) -> asio::awaitable<std::pair<bool, bool>> {
        const auto caller = std::this_thread::get_id();
        const auto worker = co_await run_blocking(pool, [] { return std::this_thread::get_id(); });
        co_return std::pair{worker != caller, std::this_thread::get_id() == caller};
      }(rt.blocking_executor()),
      5s);
  ASSERT_TRUE(ids.ok()) << ids.error();
  EXPECT_TRUE(ids->first) << "the function runs on the blocking pool";
  EXPECT_TRUE(ids->second) << "the caller resumes on its own thread";
}

TEST(Runtime, RunBlockingTakesCapturingJobsAndAnyResultType) {
  Runtime rt(Runtime::Options{1, 1});
  auto outcome = block_on(rt.executor(), [](asio::any_io_executor pool) -> asio::awaitable<std::string> {
    auto shared = std::make_shared<std::string>("bundle");
    std::atomic<int> ran{0};
    // Jobs are named before the co_await (GCC 12, see core/runtime.hpp).
    auto count = [shared, &ran] { ran += static_cast<int>(shared->size()); };
    co_await run_blocking(pool, std::move(count));
    auto name = [shared]() -> Result<std::string> { return *shared + ".zip"; };
    Result<std::string> r = co_await run_blocking(pool, std::move(name));
    co_return r.value() + ":" + std::to_string(ran.load());
  }(rt.blocking_executor()), 5s);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(*outcome, "bundle.zip:6");
}

TEST(Runtime, StoppingATaskWhileItsBlockingJobRunsEndsOnlyTheTask) {
  // Two pool threads: the stop reaches the job's coroutine on the second one
  // while the first still runs the job.
  Runtime rt(Runtime::Options{1, 2});
  std::promise<void> started;
  std::promise<void> release;
  std::atomic<bool> resumed{false};
  // share() gives a copyable future, which keeps the whole closure copyable.
  auto job = [&started, gate = release.get_future().share()] {
    started.set_value();
    gate.wait();
    return 7;
  };
  auto task = spawn(
      rt.executor(),
      [](asio::any_io_executor pool, decltype(job) work, std::atomic<bool>& after) -> asio::awaitable<void> {
        const int value = co_await run_blocking(pool, std::move(work));
        after = value == 7;
        // The stop lands at the next wait.
        asio::steady_timer timer(co_await asio::this_coro::executor, 10s);
        co_await timer.async_wait(asio::use_awaitable);
        after = false;
      }(rt.blocking_executor(), std::move(job), resumed),
      "blocking-stop");
  // Waiting for the job to start, then aborting, then opening the gate guarantees that the stop
  // arrives while the job is still running.
  started.get_future().wait();
  task.abort();
  release.set_value();
  // Before, the pool thread rethrew the stop outside any handler and the
  // process ended here.
  EXPECT_TRUE(task.join_blocking(5s));
  EXPECT_TRUE(resumed.load()) << "the job's result still reaches the stopped task";
}

TEST(Runtime, TaskFailureIsReportedButCancellationIsNot) {
  Runtime rt(Runtime::Options{1, 1});
  std::mutex m;
  std::vector<std::string> reports;
  // The handler runs on a runtime thread while this test owns the vector, hence the mutex.
  set_task_failure_handler([&](const std::string& task, const std::string& what) {
    std::lock_guard lock(m);
    reports.push_back(task + ": " + what);
  });
  auto failing = spawn(
      rt.executor(),
      []() -> asio::awaitable<void> {
        throw std::runtime_error("bad frame");
        co_return;
      }(),
      "collector");
  ASSERT_TRUE(failing.join_blocking(5s));

  AsyncEvent never;
  auto waiting = spawn(rt.executor(), never.wait(), "waiter");
  waiting.abort();
  ASSERT_TRUE(waiting.join_blocking(5s));
  // The handler refers to locals of this test, so it must be removed before they go out of scope.
  set_task_failure_handler(nullptr);
  std::lock_guard lock(m);
  EXPECT_EQ(reports, std::vector<std::string>{"collector: bad frame"});
}

TEST(ServiceRegistry, FirstRegistrationOfATypeWins) {
  struct Service {
    int id;
  };
  ServiceRegistry registry;
  EXPECT_EQ(registry.get<Service>(), nullptr);
  EXPECT_TRUE(registry.add(std::make_shared<Service>(Service{1}), "Service"));
  // The rejected add must leave no trace: the lookup still gives id 1 and the name is listed once.
  EXPECT_FALSE(registry.add(std::make_shared<Service>(Service{2}), "Service"));
  ASSERT_NE(registry.get<Service>(), nullptr);
  EXPECT_EQ(registry.get<Service>()->id, 1);
  EXPECT_EQ(registry.names(), std::vector<std::string>{"Service"});
}

}  // namespace
}  // namespace zelto
