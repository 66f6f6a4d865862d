#pragma once
// Time as a parameter: every component takes a Clock. The system clock is the
// real one; the manual clock moves only when a test advances it, so a
// ten-minute scenario runs in milliseconds.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace zelto {

using SteadyClock = std::chrono::steady_clock;
using Duration = SteadyClock::duration;

/// `seconds` as a Duration, saturated at the ends of its range: a plain
/// conversion to the clock's nanoseconds overflows beyond about 292 years.
constexpr Duration seconds_duration(std::int64_t seconds) noexcept {
  constexpr std::int64_t kMax = std::chrono::duration_cast<std::chrono::seconds>(Duration::max()).count();
  if (seconds >= kMax) return Duration::max();
  if (seconds <= -kMax) return Duration::min();
  return std::chrono::seconds(seconds);
}

/// Wall time in Unix milliseconds, monotonic time and sleeps.
class Clock {
 public:
  virtual ~Clock() = default;
  /// Wall-clock time in Unix milliseconds (0 before 1970).
  virtual std::int64_t now_ms() const = 0;
  /// Monotonic time, for deadlines and elapsed times.
  virtual SteadyClock::time_point steady_now() const = 0;
  /// Suspends the calling coroutine for `d` (no wait for `d <= 0`). A cancelled
  /// task leaves the sleep with boost::system::system_error(operation_aborted).
  virtual boost::asio::awaitable<void> sleep_for(Duration d) const = 0;
  /// Sleeps until the monotonic time `t`.
  boost::asio::awaitable<void> sleep_until(SteadyClock::time_point t) const;
};

/// The system's clocks; sleeps run on the calling coroutine's executor.
class SystemClock final : public Clock {
 public:
  std::int64_t now_ms() const override;
  SteadyClock::time_point steady_now() const override;
  boost::asio::awaitable<void> sleep_for(Duration d) const override;
  /// A process-wide instance.
  static const SystemClock& instance();
};

namespace detail {
template <class... Args>
class PendingOp;
}

/// Virtual time for tests. Sleepers wake only when advance() passes their
/// deadline, in deadline order (equal deadlines in the order they slept).
/// Meant for a test that runs its io_context on its own thread; see
/// VirtualTime in core/virtual_time.hpp.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t start_unix_ms = 1'700'000'000'000);
  ~ManualClock() override;

  std::int64_t now_ms() const override;
  SteadyClock::time_point steady_now() const override;
  boost::asio::awaitable<void> sleep_for(Duration d) const override;

  /// Moves time forward by `d`. Each sleeper whose deadline is passed wakes
  /// with time standing at its deadline, and the drain hook runs after each
  /// wake-up so that the woken work happens before time moves on.
  void advance(Duration d);
  /// Sets the wall clock without touching monotonic time or sleepers.
  void set_now_ms(std::int64_t unix_ms);
  /// Called after each wake-up during advance() (typically: run the test's
  /// io_context until nothing is ready).
  void set_drain(std::function<void()> drain);
  /// Number of coroutines sleeping now.
  std::size_t sleepers() const;
  /// Number of coroutines whose deadline is exactly `d` from now: a test
  /// waits for the sleep it is about to step through to be registered.
  std::size_t sleepers_due_in(Duration d) const;

 private:
  using Waiter = detail::PendingOp<boost::system::error_code>;
  struct Key {
    SteadyClock::time_point deadline;
    std::uint64_t seq;
    bool operator<(const Key& o) const { return deadline != o.deadline ? deadline < o.deadline : seq < o.seq; }
  };
  void park(std::unique_ptr<Waiter> waiter, Duration d, std::uint64_t seq) const;
  void cancel(std::uint64_t seq) const;

  mutable std::mutex mutex_;
  std::int64_t wall_base_ms_;  // wall time at steady_base_
  SteadyClock::time_point steady_base_;
  SteadyClock::time_point steady_;
  mutable std::uint64_t next_seq_ = 0;
  mutable std::map<Key, std::unique_ptr<Waiter>> waiters_;
  std::function<void()> drain_;
};

}  // namespace zelto
