// A task stopped at the moment another thread completes what it waits for:
// the stop runs on the task's strand and the completion on the completing
// thread, so the two meet in the wait's cancellation slot. Each round must
// end the task once, with either outcome, touching nothing freed. The
// rounds make the overlap likely; the sanitizer builds see every overlap.
#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/event.hpp"
#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace zelto {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// A fresh wait: the task that waits, whether it has begun to wait, and the
// completion another thread runs.
struct Armed {
  asio::awaitable<void> task;
  std::function<bool()> waiting;
  std::function<void()> complete;
};
struct RaceCase {
  const char* name;
  std::function<Armed(std::atomic<bool>& parked)> arm;
};

asio::awaitable<void> sleep_on(std::shared_ptr<ManualClock> clock) { co_await clock->sleep_for(1s); }

asio::awaitable<void> reply_on(std::shared_ptr<OneShotReceiver<int>> rx, std::atomic<bool>& parked) {
  parked = true;
  (void)co_await rx->wait();
}

asio::awaitable<void> receive_on(std::shared_ptr<Receiver<int>> rx, std::atomic<bool>& parked) {
  parked = true;
  (void)co_await rx->recv();
}

asio::awaitable<void> event_on(std::shared_ptr<AsyncEvent> event, std::atomic<bool>& parked) {
  parked = true;
  co_await event->wait();
}

const RaceCase kCases[] = {
    {"clock sleep woken by advance",
     [](std::atomic<bool>&) {
       auto clock = std::make_shared<ManualClock>();
       return Armed{sleep_on(clock), [clock] { return clock->sleepers() == 1; }, [clock] { clock->advance(1s); }};
     }},
    {"reply sent",
     [](std::atomic<bool>& parked) {
       auto [tx, rx] = oneshot<int>();
       auto sender = std::make_shared<OneShotSender<int>>(std::move(tx));
       return Armed{reply_on(std::make_shared<OneShotReceiver<int>>(std::move(rx)), parked),
                    [&parked] { return parked.load(); }, [sender] { sender->send(1); }};
     }},
    {"channel message sent",
     [](std::atomic<bool>& parked) {
       auto [tx, rx] = channel<int>();
       auto sender = std::make_shared<Sender<int>>(std::move(tx));
       return Armed{receive_on(std::make_shared<Receiver<int>>(std::move(rx)), parked),
                    [&parked] { return parked.load(); }, [sender] { (void)sender->send(1); }};
     }},
    {"event set",
     [](std::atomic<bool>& parked) {
       auto event = std::make_shared<AsyncEvent>();
       return Armed{event_on(event, parked), [&parked] { return parked.load(); }, [event] { event->set(); }};
     }},
};

TEST(WaitCancelRace, AStopMeetingTheCompletionEndsTheTaskOnce) {
  Runtime rt(Runtime::Options{4, 1});
  for (const RaceCase& c : kCases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 400; ++round) {
      std::atomic<bool> parked{false};
      Armed armed = c.arm(parked);
      TaskHandle handle = spawn(rt.executor(), std::move(armed.task), "race");
      while (!armed.waiting()) std::this_thread::yield();
      // The stop is queued on the task's strand; the completion runs here,
      // now, so a worker may run the stop while this thread completes.
      handle.abort();
      armed.complete();
      ASSERT_TRUE(handle.join_blocking(5s)) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace zelto
