#pragma once
// Blocking helpers of the task runtime: waiting for a task from a plain
// thread (block_on) and running a blocking job on the blocking pool from a
// task (run_blocking). See the GCC 12 note in core/runtime.hpp.

#include "core/result.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

namespace zelto {

/// Runs `task` on `executor` and blocks the calling thread (which must not be
/// one of the executor's threads) until it ends or `limit` passes; then the
/// task is aborted and the result is the error "timed out". An exception from
/// the task becomes its what() text. T must be default-constructible.
template <class T>
Result<T> block_on(const boost::asio::any_io_executor& executor, boost::asio::awaitable<T> task,
                   std::chrono::milliseconds limit) {
  namespace asio = boost::asio;
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Result<std::conditional_t<std::is_void_v<T>, int, T>>> outcome;
    asio::cancellation_signal signal;
  };
  auto shared = std::make_shared<Shared>();
  auto strand = asio::make_strand(executor);
  auto finish = [shared](auto outcome) {
    std::lock_guard lock(shared->mutex);
    shared->outcome.emplace(std::move(outcome));
    shared->cv.notify_all();
  };
  auto describe = [](std::exception_ptr e) -> std::string {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      return ex.what();
    } catch (...) {
      return "unknown exception";
    }
  };
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(strand, std::move(task),
                   asio::bind_cancellation_slot(shared->signal.slot(), [finish, describe](std::exception_ptr e) {
                     if (e)
                       finish(Result<int>(fail(describe(e))));
                     else
                       finish(Result<int>(0));
                   }));
  } else {
    asio::co_spawn(strand, std::move(task),
                   asio::bind_cancellation_slot(shared->signal.slot(), [finish, describe](std::exception_ptr e, T v) {
                     if (e)
                       finish(Result<T>(fail(describe(e))));
                     else
                       finish(Result<T>(std::move(v)));
                   }));
  }
  std::unique_lock lock(shared->mutex);
  if (!shared->cv.wait_for(lock, limit, [&] { return shared->outcome.has_value(); })) {
    lock.unlock();
    asio::post(strand, [shared] { shared->signal.emit(asio::cancellation_type::terminal); });
    return fail("timed out");
  }
  auto outcome = std::move(*shared->outcome);
  if constexpr (std::is_void_v<T>) {
    if (!outcome.ok()) return fail(outcome.error());
    return Result<void>::success();
  } else {
    return outcome;
  }
}

namespace detail {
template <class R, class Fn>
boost::asio::awaitable<R> run_blocking_impl(boost::asio::any_io_executor blocking, std::shared_ptr<Fn> fn) {
  // The job is reached through a shared pointer and every callable handed to
  // co_spawn is a named local (see the GCC 12 note at the top).
  //
  // A blocking job cannot be interrupted, so the caller's stop is not passed
  // on: with it, a stop that reaches the job while it runs makes co_spawn
  // rethrow the cancellation on the pool thread, outside any handler, which
  // ends the process. A stopped caller ends at its next wait instead.
  auto detached = boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable);
  if constexpr (std::is_void_v<R>) {
    auto task = [fn]() -> boost::asio::awaitable<void> {
      (*fn)();
      co_return;
    };
    co_await boost::asio::co_spawn(std::move(blocking), std::move(task), detached);
  } else {
    auto task = [fn]() -> boost::asio::awaitable<std::optional<R>> { co_return std::optional<R>((*fn)()); };
    std::optional<R> out = co_await boost::asio::co_spawn(std::move(blocking), std::move(task), detached);
    co_return std::move(*out);
  }
}
}  // namespace detail

/// Runs `fn` on `blocking` (Runtime::blocking_executor()) and resumes the
/// caller on its own executor with the result (any type, void included).
template <class Fn>
boost::asio::awaitable<std::invoke_result_t<Fn>> run_blocking(boost::asio::any_io_executor blocking, Fn fn) {
  return detail::run_blocking_impl<std::invoke_result_t<Fn>>(std::move(blocking),
                                                             std::make_shared<Fn>(std::move(fn)));
}

}  // namespace zelto
