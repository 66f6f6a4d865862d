#pragma once
// AsyncMutex: a lock for state shared between coroutines. One holder at a
// time; a free lock is taken at once, without suspending the caller; a
// waiter is parked (it holds no thread) and resumed through its own
// executor, first come first served.
//
//   auto lock = co_await mutex.lock();   // AsyncMutexLock, released on scope exit
//   ...                                  // never co_await I/O while holding it

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace zelto {

namespace detail {
struct AsyncMutexState;
}

class AsyncMutexLock;

class AsyncMutex {
 public:
  AsyncMutex();
  ~AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  /// Takes the lock, at once when it is free, else once it is handed on. A
  /// cancelled wait throws operation_aborted and leaves the lock untouched.
  boost::asio::awaitable<AsyncMutexLock> lock();
  /// Takes the lock when it is free now; an empty lock otherwise.
  AsyncMutexLock try_lock();
  /// Whether some holder has the lock now.
  bool is_locked() const;

 private:
  friend class AsyncMutexLock;
  void unlock() const;
  std::shared_ptr<detail::AsyncMutexState> state_;
};

/// Ownership of an AsyncMutex; movable, released by destruction or unlock().
class AsyncMutexLock {
 public:
  AsyncMutexLock() = default;
  AsyncMutexLock(AsyncMutexLock&& other) noexcept : state_(std::move(other.state_)) {}
  AsyncMutexLock& operator=(AsyncMutexLock&& other) noexcept;
  AsyncMutexLock(const AsyncMutexLock&) = delete;
  AsyncMutexLock& operator=(const AsyncMutexLock&) = delete;
  ~AsyncMutexLock() { unlock(); }

  /// Releases the lock (handing it to the first waiter); later calls do nothing.
  void unlock();
  bool owns_lock() const { return state_ != nullptr; }
  explicit operator bool() const { return owns_lock(); }

 private:
  friend class AsyncMutex;
  explicit AsyncMutexLock(std::shared_ptr<detail::AsyncMutexState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::AsyncMutexState> state_;
};

}  // namespace zelto
