#pragma once
// A type-erased, parked completion handler: the shared mechanism behind the
// clock's sleeps, the channels and the events. It keeps the handler's
// executor busy while parked and always completes through that executor, so a
// waiter is never resumed inside the caller of complete().
//
// Every parked op is listed with the execution context of its executor. When
// that context is destroyed (a Runtime or an io_context going away) while ops
// are still parked, its shutdown takes their handlers and destroys them there,
// while the executor machinery still exists: the waiting coroutine frames are
// freed, and the op left behind in its primitive is an empty shell whose
// complete() and destruction touch nothing of the dead context.

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/system/error_code.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

namespace zelto::detail {

/// What an op hands over when its context shuts down: destroyed by the caller.
struct ParkedParts {
  virtual ~ParkedParts() = default;
};

class ParkedRegistry;

/// The registry's view of a parked op. Its fields are guarded by the
/// registry's mutex.
struct ParkedEntry {
  ParkedEntry* prev = nullptr;
  ParkedEntry* next = nullptr;
  bool listed = false;
  /// Set by the context's shutdown; the parts are gone then.
  bool abandoned = false;
  virtual ~ParkedEntry() = default;
  /// Moves the handler and its work out (registry mutex held).
  virtual std::unique_ptr<ParkedParts> take_parts() = 0;
};

/// The registry of the execution context `ctx` (created on first use).
std::shared_ptr<ParkedRegistry> parked_registry(boost::asio::execution_context& ctx);
/// Lists `entry`; nothing when the registry has already shut down.
void parked_add(ParkedRegistry& registry, ParkedEntry& entry);
/// Unlists `entry`. False when it was abandoned: the caller must not touch its parts.
bool parked_remove(ParkedRegistry& registry, ParkedEntry& entry);

template <class... Args>
class PendingOp {
 public:
  virtual ~PendingOp() = default;
  /// Resumes the waiter with `args` through its own executor, detaching its
  /// cancellation slot there first; safe from any thread, also from inside
  /// the slot's handler. Does nothing once the waiter's context has shut down.
  virtual void complete(Args... args) = 0;
};

template <class Handler, class... Args>
class PendingOpImpl final : public PendingOp<Args...>, private ParkedEntry {
  using Executor = boost::asio::associated_executor_t<Handler>;
  // Tracked, so the loop keeps running while the op is parked.
  using WorkExecutor = std::decay_t<decltype(boost::asio::prefer(std::declval<Executor>(),
                                                                 boost::asio::execution::outstanding_work.tracked))>;

  struct Parts final : ParkedParts {
    Parts(WorkExecutor w, Handler h) : work(std::move(w)), handler(std::move(h)) {}
    ~Parts() override {
      // The handler goes before the work that keeps its loop alive.
      auto slot = boost::asio::get_associated_cancellation_slot(*handler);
      if (slot.is_connected()) slot.clear();
      handler.reset();
    }
    WorkExecutor work;
    std::optional<Handler> handler;
  };

 public:
  explicit PendingOpImpl(Handler handler)
      : work_(boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                  boost::asio::execution::outstanding_work.tracked)),
        handler_(std::move(handler)),
        registry_(parked_registry(boost::asio::query(*work_, boost::asio::execution::context))) {
    parked_add(*registry_, *this);
  }

  ~PendingOpImpl() override {
    std::unique_ptr<ParkedParts> parts;
    if (parked_remove(*registry_, *this) && handler_)
      parts = std::make_unique<Parts>(std::move(*work_), std::move(*handler_));
  }

  void complete(Args... args) override {
    if (!parked_remove(*registry_, *this) || !handler_) return;
    // The work is let go only once the completion is queued, here on the
    // completing thread: the executor wakes the loop's thread after it has
    // released its lock, so until this thread is out of the executor the
    // loop must not be able to run out of work, end, and be destroyed. The
    // release itself is safe: the count reaching zero stops the loop under
    // its lock, and no loop ends before that.
    //
    // The cancellation slot is detached on the waiter's own executor, just
    // before the waiter resumes: a stop is emitted on that executor, and
    // detaching it here would free the slot's handler while a stop may be
    // running it on another thread. Until then a stop finds the op gone and
    // does nothing.
    WorkExecutor work = std::move(*work_);
    Handler handler = std::move(*handler_);
    work_.reset();
    handler_.reset();
    boost::asio::post(work, [h = std::move(handler), tuple = std::make_tuple(std::move(args)...)]() mutable {
      auto slot = boost::asio::get_associated_cancellation_slot(h);
      if (slot.is_connected()) slot.clear();
      std::apply([&](auto&&... a) { std::move(h)(std::move(a)...); }, std::move(tuple));
    });
  }

 private:
  std::unique_ptr<ParkedParts> take_parts() override {
    std::unique_ptr<ParkedParts> parts;
    if (handler_) parts = std::make_unique<Parts>(std::move(*work_), std::move(*handler_));
    work_.reset();
    handler_.reset();
    return parts;
  }

  std::optional<WorkExecutor> work_;
  std::optional<Handler> handler_;
  std::shared_ptr<ParkedRegistry> registry_;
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
    if (op) {
      std::apply([&](auto&... a) { op->complete(boost::asio::error::operation_aborted, std::move(a)...); }, aborted);
    }
  });
}

}  // namespace zelto::detail
