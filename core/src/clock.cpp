/*
 * Supplies wall time, steady time and coroutine sleeps, once from the system clocks with an Asio
 * timer and once from a time that stands still until advance moves it. In the manual version one
 * mutex guards the wall base, the steady time and the map of sleepers, kept in deadline order.
 * sleep_for parks a completion handler there, and advance or a cancellation takes it out under the
 * lock and completes it after unlocking, so resumed code can call the clock again without a
 * deadlock.
 */
#include "core/clock.hpp"

#include "core/detail/pending_op.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zelto {

namespace asio = boost::asio;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

// A time already reached gives a zero or negative duration, for which sleep_for below returns at
// once.
asio::awaitable<void> Clock::sleep_until(SteadyClock::time_point t) const { co_await sleep_for(t - steady_now()); }

std::int64_t SystemClock::now_ms() const {
  const auto ms = duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

SteadyClock::time_point SystemClock::steady_now() const { return SteadyClock::now(); }

asio::awaitable<void> SystemClock::sleep_for(Duration d) const {
  if (d <= Duration::zero()) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

const SystemClock& SystemClock::instance() {
  static const SystemClock clock;
  return clock;
}

// now_ms is this base plus the steady time gone since: a start of 1000 and an advance of 250 ms
// give 1250.
ManualClock::ManualClock(std::int64_t start_unix_ms)
    : wall_base_ms_(start_unix_ms), steady_base_(SteadyClock::time_point{}), steady_(steady_base_) {}

ManualClock::~ManualClock() = default;

std::int64_t ManualClock::now_ms() const {
  std::lock_guard lock(mutex_);
  return wall_base_ms_ + duration_cast<milliseconds>(steady_ - steady_base_).count();
}

SteadyClock::time_point ManualClock::steady_now() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

asio::awaitable<void> ManualClock::sleep_for(Duration d) const {
  if (d <= Duration::zero()) co_return;
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void(boost::system::error_code)>(
      [this, d](auto handler) {
        std::uint64_t seq;
        {
          std::lock_guard lock(mutex_);
          seq = next_seq_++;
        }
        // The slot must be read and filled before the handler is moved into park.
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          slot.assign([this, seq](asio::cancellation_type type) {
            if (type != asio::cancellation_type::none) cancel(seq);
          });
        }
        park(detail::park<boost::system::error_code>(std::move(handler)), d, seq);
      },
      asio::use_awaitable);
}

void ManualClock::park(std::unique_ptr<Waiter> waiter, Duration d, std::uint64_t seq) const {
  std::lock_guard lock(mutex_);
  // A sleep past the end of time (Duration::max()) waits for ever, not for a wrapped deadline.
  const auto deadline = d > SteadyClock::time_point::max() - steady_ ? SteadyClock::time_point::max() : steady_ + d;
  waiters_.emplace(Key{deadline, seq}, std::move(waiter));
}

// If advance has already taken the sleeper out, nothing is found here, so it completes only once.
void ManualClock::cancel(std::uint64_t seq) const {
  std::unique_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      if (it->first.seq == seq) {
        waiter = std::move(it->second);
        waiters_.erase(it);
        break;
      }
    }
  }
  if (waiter) waiter->complete(asio::error::operation_aborted);
}

// Steps from deadline to deadline, so a woken sleeper sees its own deadline as the time. When
// drain_ lets it run and sleep again, the same call can wake it again: with an advance of 10,
// repeated sleeps of 3 end at 3, 6 and 9.
void ManualClock::advance(Duration d) {
  SteadyClock::time_point target;
  {
    std::lock_guard lock(mutex_);
    target = steady_ + d;
  }
  for (;;) {
    std::unique_ptr<Waiter> waiter;
    {
      std::lock_guard lock(mutex_);
      if (waiters_.empty() || waiters_.begin()->first.deadline > target) break;
      auto node = waiters_.extract(waiters_.begin());
      if (node.key().deadline > steady_) steady_ = node.key().deadline;
      waiter = std::move(node.mapped());
    }
    waiter->complete({});
    if (drain_) drain_();
  }
  std::lock_guard lock(mutex_);
  if (target > steady_) steady_ = target;
}

// Restarts the wall count at the present steady time, so parked deadlines do not move.
void ManualClock::set_now_ms(std::int64_t unix_ms) {
  std::lock_guard lock(mutex_);
  wall_base_ms_ = unix_ms;
  steady_base_ = steady_;
}

void ManualClock::set_drain(std::function<void()> drain) { drain_ = std::move(drain); }

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

std::size_t ManualClock::sleepers_due_in(Duration d) const {
  std::lock_guard lock(mutex_);
  const auto deadline = steady_ + d;
  std::size_t n = 0;
  // Counts exact matches only, starting from 0 as the lowest sequence number for that deadline.
  for (auto it = waiters_.lower_bound(Key{deadline, 0}); it != waiters_.end() && it->first.deadline == deadline; ++it) ++n;
  return n;
}

}  // namespace zelto
