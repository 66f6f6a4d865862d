#pragma once
// A type-erased, parked completion handler: the shared mechanism behind the
// clock's sleeps, the channels and the events. It keeps the handler's
// executor busy while parked and always completes through that executor, so a
// waiter is never resumed inside the caller of complete().

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/system/error_code.hpp>

#include <memory>
#include <mutex>
#include <tuple>
#include <utility>

namespace zelto::detail {

template <class... Args>
class PendingOp {
 public:
  virtual ~PendingOp() = default;
  /// Resumes the waiter with `args` through its own executor.
  virtual void complete(Args... args) = 0;
  /// Detaches the waiter's cancellation slot (never from inside its handler).
  virtual void clear_slot() = 0;
};

template <class Handler, class... Args>
class PendingOpImpl final : public PendingOp<Args...> {
 public:
  explicit PendingOpImpl(Handler handler)
      : work_(boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                  boost::asio::execution::outstanding_work.tracked)),
        handler_(std::move(handler)) {}

  void complete(Args... args) override {
    auto work = std::move(work_);
    boost::asio::post(work, [h = std::move(handler_), tuple = std::make_tuple(std::move(args)...)]() mutable {
      std::apply([&](auto&&... a) { std::move(h)(std::move(a)...); }, std::move(tuple));
    });
  }

  void clear_slot() override {
    auto slot = boost::asio::get_associated_cancellation_slot(handler_);
    if (slot.is_connected()) slot.clear();
  }

 private:
  using Executor = boost::asio::associated_executor_t<Handler>;
  using WorkExecutor = std::decay_t<decltype(boost::asio::prefer(std::declval<Executor>(),
                                                                 boost::asio::execution::outstanding_work.tracked))>;
  WorkExecutor work_;
  Handler handler_;
};

/// Parks `handler` as a PendingOp.
template <class... Args, class Handler>
std::unique_ptr<PendingOp<Args...>> park(Handler handler) {
  return std::make_unique<PendingOpImpl<Handler, Args...>>(std::move(handler));
}

/// Makes a cancellation of `handler`'s operation abort its parked op: under
/// `state->mutex`, `take(*state)` removes the op (or gives null when it has
/// already completed), which then completes with operation_aborted followed by
/// `aborted_args`. Does nothing when the handler has no cancellation slot.
template <class Handler, class State, class Take, class... AbortedArgs>
void abort_on_cancel(Handler& handler, const std::shared_ptr<State>& state, Take take, AbortedArgs... aborted_args) {
  auto slot = boost::asio::get_associated_cancellation_slot(handler);
  if (!slot.is_connected()) return;
  slot.assign([weak = std::weak_ptr<State>(state), take = std::move(take),
               aborted = std::make_tuple(std::move(aborted_args)...)](boost::asio::cancellation_type type) mutable {
    auto s = weak.lock();
    if (!s || type == boost::asio::cancellation_type::none) return;
    decltype(take(*s)) op;
    {
      std::lock_guard lock(s->mutex);
      op = take(*s);
    }
    // Inside the slot's own handler: complete without clearing the slot.
    if (op) {
      std::apply([&](auto&... a) { op->complete(boost::asio::error::operation_aborted, std::move(a)...); }, aborted);
    }
  });
}

}  // namespace zelto::detail
