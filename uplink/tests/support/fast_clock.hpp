#pragma once
// A clock that runs `factor` times faster than real time, for the tests that
// need a real network and the uplink's timers (back-off, heartbeat,
// liveness) at once: thirty seconds of back-off pass in a third of a second
// at 100.

#include "core/clock.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zelto::uplink::testing {

class FastClock final : public Clock {
 public:
  explicit FastClock(int factor) : factor_(factor), start_(SteadyClock::now()) {}
  std::int64_t now_ms() const override {
    return 1'700'000'000'000 + std::chrono::duration_cast<std::chrono::milliseconds>(steady_now() - start_).count();
  }
  SteadyClock::time_point steady_now() const override { return start_ + (SteadyClock::now() - start_) * factor_; }
  boost::asio::awaitable<void> sleep_for(Duration d) const override {
    if (d <= Duration::zero()) co_return;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d / factor_);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }

 private:
  int factor_;
  SteadyClock::time_point start_;
};

}  // namespace zelto::uplink::testing
