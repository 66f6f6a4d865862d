#pragma once
// Channels for actors: many senders, one receiver.
//
//   auto [tx, rx] = zelto::channel<Msg>();            // unbounded
//   auto [tx, rx] = zelto::bounded_channel<Msg>(64);  // bounded
//   tx.send(msg);                      // unbounded: never waits
//   tx.try_send(msg);                  // bounded: Full when there is no room
//   co_await tx.async_send(msg);       // bounded: waits for room
//   while (auto msg = co_await rx.recv()) { ... }   // ends when every sender is gone
//
// A receiver that is gone makes every send fail, which is how callers learn
// that an actor has stopped. One-shot replies: zelto::oneshot<T>().

#include "core/detail/pending_op.hpp"
#include "core/result.hpp"
#include "core/wait_driver.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelto {

namespace detail {

template <class T>
struct ChannelState {
  using RecvOp = PendingOp<boost::system::error_code, std::optional<T>>;
  using SendOp = PendingOp<boost::system::error_code, bool>;
  struct SendWaiter {
    std::uint64_t id;
    T value;
    std::unique_ptr<SendOp> op;
  };

  explicit ChannelState(std::size_t cap) : capacity(cap) {}

  std::mutex mutex;
  std::deque<T> queue;
  const std::size_t capacity;  // 0: unbounded
  std::size_t senders = 0;
  bool receiver_open = true;
  std::unique_ptr<RecvOp> receiver;
  std::deque<SendWaiter> send_waiters;
  std::uint64_t next_id = 0;

  bool full() const { return capacity != 0 && queue.size() >= capacity; }

  // Called with the lock held; returns the receiver op to complete outside it.
  std::unique_ptr<RecvOp> take_receiver_for_value() {
    if (!receiver || queue.empty()) return nullptr;
    return std::move(receiver);
  }
};

}  // namespace detail

enum class TrySend { ok, full, closed };

template <class T>
class Receiver;

/// The sending end of a channel. Copies share the channel; when the last
/// sender is gone the receiver ends after the queued messages.
template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& o) : state_(o.state_) { attach(); }
  Sender(Sender&& o) noexcept = default;
  Sender& operator=(const Sender& o) {
    if (this != &o) {
      detach();
      state_ = o.state_;
      attach();
    }
    return *this;
  }
  Sender& operator=(Sender&& o) noexcept {
    if (this != &o) {
      detach();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~Sender() { detach(); }

  /// Queues `value`; false when the receiver is gone (the value is dropped).
  /// On a bounded channel this behaves like try_send and fails when full.
  bool send(T value) const { return try_send(std::move(value)) == TrySend::ok; }

  /// Queues `value` without waiting.
  TrySend try_send(T value) const {
    if (!state_) return TrySend::closed;
    std::unique_ptr<typename detail::ChannelState<T>::RecvOp> wake;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_open) return TrySend::closed;
      if (state_->full()) return TrySend::full;
      state_->queue.push_back(std::move(value));
      wake = state_->take_receiver_for_value();
      if (wake) {
        auto v = std::move(state_->queue.front());
        state_->queue.pop_front();
        complete_recv(std::move(wake), std::move(v));
      }
    }
    return TrySend::ok;
  }

  /// Queues `value`, waiting for room on a bounded channel; false when the
  /// receiver is gone. A cancelled wait throws operation_aborted.
  boost::asio::awaitable<bool> async_send(T value) const {
    if (!state_) co_return false;
    {
      std::unique_lock lock(state_->mutex);
      if (!state_->receiver_open) co_return false;
      if (!state_->full() && state_->send_waiters.empty()) {
        lock.unlock();
        co_return try_send(std::move(value)) == TrySend::ok;
      }
    }
    auto state = state_;
    // A named initiation: GCC 12 destroys temporaries bound in a co_await expression twice.
    auto initiation = [state, &value](auto handler) mutable {
      std::unique_lock lock(state->mutex);
      if (!state->receiver_open) {
        lock.unlock();
        detail::park<boost::system::error_code, bool>(std::move(handler))->complete({}, false);
        return;
      }
      if (!state->full()) {
        state->queue.push_back(std::move(value));
        if (auto wake = state->take_receiver_for_value()) {
          auto v = std::move(state->queue.front());
          state->queue.pop_front();
          complete_recv(std::move(wake), std::move(v));
        }
        lock.unlock();
        detail::park<boost::system::error_code, bool>(std::move(handler))->complete({}, true);
        return;
      }
      const auto id = state->next_id++;
      detail::abort_on_cancel(
          handler, state,
          [id](detail::ChannelState<T>& s) {
            std::unique_ptr<typename detail::ChannelState<T>::SendOp> op;
            for (auto it = s.send_waiters.begin(); it != s.send_waiters.end(); ++it) {
              if (it->id == id) {
                op = std::move(it->op);
                s.send_waiters.erase(it);
                break;
              }
            }
            return op;
          },
          false);
      state->send_waiters.push_back(
          {id, std::move(value), detail::park<boost::system::error_code, bool>(std::move(handler))});
    };
    const bool sent = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>,
                                                           void(boost::system::error_code, bool)>(
        std::move(initiation), boost::asio::use_awaitable);
    co_return sent;
  }

  /// True once the receiver is gone.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_open;
  }

  explicit operator bool() const { return state_ != nullptr; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) { attach(); }

  static void complete_recv(std::unique_ptr<typename detail::ChannelState<T>::RecvOp> op, T value) {
    op->complete({}, std::optional<T>(std::move(value)));
  }

  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void detach() {
    if (!state_) return;
    std::unique_ptr<typename detail::ChannelState<T>::RecvOp> wake;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0 && state_->queue.empty()) wake = std::move(state_->receiver);
    }
    if (wake) {
      wake->complete({}, std::nullopt);
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

/// The receiving end of a channel (one owner).
template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  /// The next message; nullopt once every sender is gone and the queue is
  /// empty, or after close(). A cancelled wait throws operation_aborted.
  boost::asio::awaitable<std::optional<T>> recv() {
    if (auto v = try_recv()) co_return v;
    auto state = state_;
    if (!state) co_return std::nullopt;
    // A named initiation: GCC 12 destroys temporaries bound in a co_await expression twice.
    auto initiation = [state](auto handler) {
      std::unique_lock lock(state->mutex);
      std::optional<T> ready = pop_locked(*state);
      if (ready || state->senders == 0 || !state->receiver_open) {
        lock.unlock();
        detail::park<boost::system::error_code, std::optional<T>>(std::move(handler))->complete({}, std::move(ready));
        return;
      }
      detail::abort_on_cancel(
          handler, state, [](detail::ChannelState<T>& s) { return std::move(s.receiver); }, std::optional<T>());
      state->receiver = detail::park<boost::system::error_code, std::optional<T>>(std::move(handler));
    };
    std::optional<T> received = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>,
                                                                     void(boost::system::error_code, std::optional<T>)>(
        std::move(initiation), boost::asio::use_awaitable);
    co_return received;
  }

  /// The next message if one is queued.
  std::optional<T> try_recv() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    return pop_locked(*state_);
  }

  /// Stops accepting messages; queued ones are dropped and waiting senders fail.
  void close() {
    if (!state_) return;
    std::deque<typename detail::ChannelState<T>::SendWaiter> waiters;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_open = false;
      waiters.swap(state_->send_waiters);
      dropped.swap(state_->queue);
    }
    for (auto& w : waiters) {
      w.op->complete({}, false);
    }
    state_.reset();
  }

  /// Messages waiting now.
  std::size_t size() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}

  // Lock held. Pops one value and lets the oldest waiting sender in.
  static std::optional<T> pop_locked(detail::ChannelState<T>& s) {
    if (s.queue.empty()) return std::nullopt;
    std::optional<T> v(std::move(s.queue.front()));
    s.queue.pop_front();
    if (!s.send_waiters.empty() && !s.full()) {
      auto w = std::move(s.send_waiters.front());
      s.send_waiters.pop_front();
      s.queue.push_back(std::move(w.value));
      w.op->complete({}, true);
    }
    return v;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

/// An unbounded channel.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  return make_channel<T>(0);
}

/// A channel holding at most `capacity` (> 0) messages.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  return make_channel<T>(capacity == 0 ? 1 : capacity);
}

// ---------------------------------------------------------------------------
// One-shot replies

namespace detail {
template <class T>
struct OneShotState {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<T> value;
  bool done = false;  // a value was sent, or the sender is gone
  std::unique_ptr<PendingOp<boost::system::error_code, std::optional<T>>> waiter;
};
}  // namespace detail

template <class T>
class OneShotReceiver;

/// Sends one reply. Dropping it unsent tells the receiver "no reply".
template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& o) noexcept {
    if (this != &o) {
      finish(std::nullopt);
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~OneShotSender() { finish(std::nullopt); }

  /// Delivers the reply; later calls do nothing.
  void send(T value) { finish(std::optional<T>(std::move(value))); }
  explicit operator bool() const { return state_ != nullptr; }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> oneshot();
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> s) : state_(std::move(s)) {}

  void finish(std::optional<T> value) {
    if (!state_) return;
    std::unique_ptr<detail::PendingOp<boost::system::error_code, std::optional<T>>> waiter;
    {
      std::lock_guard lock(state_->mutex);
      state_->value = std::move(value);
      state_->done = true;
      waiter = std::move(state_->waiter);
      if (waiter) {
        waiter->complete({}, std::move(state_->value));
        state_->value.reset();
      }
    }
    state_->cv.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

/// Awaits one reply: the value, or nullopt when the sender went away unsent.
template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver() = default;
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;

  boost::asio::awaitable<std::optional<T>> wait() {
    auto state = std::move(state_);
    if (!state) co_return std::nullopt;
    // A named initiation: GCC 12 destroys temporaries bound in a co_await expression twice.
    auto initiation = [state](auto handler) {
      std::unique_lock lock(state->mutex);
      if (state->done) {
        auto v = std::move(state->value);
        lock.unlock();
        detail::park<boost::system::error_code, std::optional<T>>(std::move(handler))->complete({}, std::move(v));
        return;
      }
      detail::abort_on_cancel(
          handler, state, [](detail::OneShotState<T>& s) { return std::move(s.waiter); }, std::optional<T>());
      state->waiter = detail::park<boost::system::error_code, std::optional<T>>(std::move(handler));
    };
    std::optional<T> reply = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>,
                                                                  void(boost::system::error_code, std::optional<T>)>(
        std::move(initiation), boost::asio::use_awaitable);
    co_return reply;
  }

  /// Blocks the calling thread (never an executor thread) for at most `limit`.
  /// nullopt on timeout or when no reply comes. A thread with a wait driver
  /// (core/wait_driver.hpp) runs its executor meanwhile.
  template <class Rep, class Period>
  std::optional<T> wait_blocking(std::chrono::duration<Rep, Period> limit) {
    auto state = std::move(state_);
    if (!state) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(state->mutex);
    while (!state->done && has_wait_driver()) {
      lock.unlock();
      const std::size_t ran = drive_waiting_thread();
      lock.lock();
      if (state->done) break;
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      // Nothing to run here: the answer may still come from another thread.
      if (ran == 0) state->cv.wait_for(lock, std::chrono::milliseconds(1), [&] { return state->done; });
    }
    if (!state->cv.wait_until(lock, deadline, [&] { return state->done; })) return std::nullopt;
    return std::move(state->value);
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> oneshot();
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace zelto
