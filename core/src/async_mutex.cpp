#include "core/async_mutex.hpp"

#include "core/detail/pending_op.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

namespace zelto {

namespace asio = boost::asio;

namespace detail {
struct AsyncMutexState {
  using Waiter = PendingOp<boost::system::error_code>;
  std::mutex mutex;
  bool locked = false;
  std::uint64_t next_id = 0;
  std::deque<std::pair<std::uint64_t, std::unique_ptr<Waiter>>> waiters;

  // Hands the lock to the first waiter, or frees it.
  void release() {
    std::unique_ptr<Waiter> next;
    {
      std::lock_guard lock(mutex);
      if (waiters.empty()) {
        locked = false;
        return;
      }
      // The lock passes straight to the waiter: `locked` stays true.
      next = std::move(waiters.front().second);
      waiters.pop_front();
    }
    next->complete({});
  }
};
}  // namespace detail

AsyncMutex::AsyncMutex() : state_(std::make_shared<detail::AsyncMutexState>()) {}
AsyncMutex::~AsyncMutex() = default;

asio::awaitable<AsyncMutexLock> AsyncMutex::lock() {
  // A free lock is taken at once: parking the caller only to resume it
  // through its executor sent a busy caller (the runtime, once per gift
  // event) to the back of the executor's queue every time. A cancelled
  // caller still goes the waiting way, which answers operation_aborted.
  const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
  if (cancellation.cancelled() == asio::cancellation_type::none) {
    if (AsyncMutexLock taken = try_lock()) co_return taken;
  }
  auto state = state_;
  // A named initiation: GCC 12 destroys temporaries bound in a co_await expression twice.
  auto initiation = [state](auto handler) {
    std::unique_lock lock(state->mutex);
    if (!state->locked) {
      state->locked = true;
      lock.unlock();
      detail::park<boost::system::error_code>(std::move(handler))->complete({});
      return;
    }
    const auto id = state->next_id++;
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr(state), id](asio::cancellation_type type) {
        auto s = weak.lock();
        if (!s || type == asio::cancellation_type::none) return;
        std::unique_ptr<detail::AsyncMutexState::Waiter> op;
        {
          std::lock_guard l(s->mutex);
          for (auto it = s->waiters.begin(); it != s->waiters.end(); ++it) {
            if (it->first == id) {
              op = std::move(it->second);
              s->waiters.erase(it);
              break;
            }
          }
        }
        if (op) op->complete(asio::error::operation_aborted);
      });
    }
    state->waiters.emplace_back(id, detail::park<boost::system::error_code>(std::move(handler)));
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void(boost::system::error_code)>(std::move(initiation),
                                                                                                asio::use_awaitable);
  co_return AsyncMutexLock(state);
}

AsyncMutexLock AsyncMutex::try_lock() {
  std::lock_guard lock(state_->mutex);
  if (state_->locked) return {};
  state_->locked = true;
  return AsyncMutexLock(state_);
}

bool AsyncMutex::is_locked() const {
  std::lock_guard lock(state_->mutex);
  return state_->locked;
}

void AsyncMutex::unlock() const { state_->release(); }

AsyncMutexLock& AsyncMutexLock::operator=(AsyncMutexLock&& other) noexcept {
  if (this != &other) {
    unlock();
    state_ = std::move(other.state_);
  }
  return *this;
}

void AsyncMutexLock::unlock() {
  if (auto state = std::move(state_)) state->release();
}

}  // namespace zelto
