#pragma once
// AsyncEvent: a flag that is set once and awaited by any number of waiters,
// from coroutines or from plain threads (shutdown acknowledgements, task ends).

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace zelto {

namespace detail {
struct AsyncEventState;
}

class AsyncEvent {
 public:
  AsyncEvent();
  /// Copies refer to the same flag.
  AsyncEvent(const AsyncEvent&) = default;
  AsyncEvent& operator=(const AsyncEvent&) = default;

  /// Sets the flag and wakes every waiter; later calls do nothing.
  void set() const;
  bool is_set() const;
  /// Returns once the flag is set. A cancelled wait throws operation_aborted.
  boost::asio::awaitable<void> wait() const;
  /// Blocks the calling thread for at most `limit`; true when the flag is set.
  bool wait_blocking(std::chrono::milliseconds limit) const;

 private:
  std::shared_ptr<detail::AsyncEventState> state_;
};

}  // namespace zelto
