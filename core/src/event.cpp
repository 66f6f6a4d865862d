/*
 * Implements an event that stays set once set and wakes both waiting coroutines and blocked
 * threads. The flag and the list of parked coroutines live in one shared state under a mutex. set
 * takes the whole list out under the lock and completes it after unlocking, so a resumed waiter
 * can use the event at once.
 */
#include "core/event.hpp"

#include "core/detail/pending_op.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zelto {

namespace asio = boost::asio;

namespace detail {
struct AsyncEventState {
  std::mutex mutex;
  std::condition_variable cv;
  bool set = false;
  std::uint64_t next_id = 0;
  std::vector<std::pair<std::uint64_t, std::unique_ptr<PendingOp<boost::system::error_code>>>> waiters;
};
}  // namespace detail

AsyncEvent::AsyncEvent() : state_(std::make_shared<detail::AsyncEventState>()) {}

void AsyncEvent::set() const {
  decltype(state_->waiters) waiters;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->set) return;
    state_->set = true;
    waiters.swap(state_->waiters);
  }
  state_->cv.notify_all();
  for (auto& [id, op] : waiters) {
    op->complete({});
  }
}

bool AsyncEvent::is_set() const {
  std::lock_guard lock(state_->mutex);
  return state_->set;
}

asio::awaitable<void> AsyncEvent::wait() const {
  // This copy keeps the state alive if the event object goes away during the wait.
  auto state = state_;
  // A named initiation: GCC 12 destroys temporaries bound in a co_await expression twice.
  auto initiation = [state](auto handler) {
    std::unique_lock lock(state->mutex);
    if (state->set) {
      lock.unlock();
      detail::park<boost::system::error_code>(std::move(handler))->complete({});
      return;
    }
    const auto id = state->next_id++;
    // The flag check and the joining of the list share one lock, so a set in between cannot be
    // missed. The cancel hook goes on the handler before it is moved away below.
    detail::abort_on_cancel(handler, state, [id](detail::AsyncEventState& s) {
      std::unique_ptr<detail::PendingOp<boost::system::error_code>> op;
      for (auto it = s.waiters.begin(); it != s.waiters.end(); ++it) {
        if (it->first == id) {
          op = std::move(it->second);
          s.waiters.erase(it);
          break;
        }
      }
      return op;
    });
    state->waiters.emplace_back(id, detail::park<boost::system::error_code>(std::move(handler)));
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void(boost::system::error_code)>(std::move(initiation),
                                                                                                asio::use_awaitable);
}

// Returns false when the limit passes with the flag still clear, and true at once when it is
// already set.
bool AsyncEvent::wait_blocking(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->cv.wait_for(lock, limit, [&] { return state_->set; });
}

}  // namespace zelto
