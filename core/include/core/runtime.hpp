#pragma once
// The task runtime: one io_context run by a small thread pool, plus a
// blocking pool for file and process work. Tasks are coroutines, each
// spawned on a strand of its own and stoppable through its TaskHandle.
//
// GCC 12 note: inside a coroutine, a temporary with a non-trivial destructor
// (a capturing lambda, a std::string, a shared_ptr) created within a
// `co_await` expression, as an argument by reference or by value, is
// destroyed twice. Name such values before the co_await and move them in:
//   auto job = [state] { ... };  co_await run_blocking(pool, std::move(job));
// and write `auto r = co_await f(); co_return r;` rather than `co_return co_await f();`.

#include "core/event.hpp"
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
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace zelto {

/// The multi-threaded runtime. Destroying it stops the loop and joins every thread.
class Runtime {
 public:
  struct Options {
    std::size_t worker_threads = 2;
    std::size_t blocking_threads = 4;
  };
  Runtime();
  explicit Runtime(Options options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor() const;
  boost::asio::io_context& io();
  boost::asio::thread_pool& blocking_pool();
  /// The blocking pool's executor, for run_blocking().
  boost::asio::any_io_executor blocking_executor() const;
  /// Stops the loop and joins the threads; idempotent.
  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Called when a spawned task ends by an exception other than cancellation
/// (the application points it at the log). `task` is the name given to spawn.
void set_task_failure_handler(std::function<void(const std::string& task, const std::string& what)> handler);

namespace detail {
void report_task_failure(const std::string& task, std::exception_ptr error);
}

/// A running task: abort it, ask whether it ended, wait for it.
class TaskHandle {
 public:
  TaskHandle() = default;
  /// Requests terminal cancellation; safe from any thread, any number of times.
  void abort() const;
  bool finished() const { return state_ && state_->done.is_set(); }
  /// Waits until the task has ended.
  boost::asio::awaitable<void> join() const;
  /// Blocks the calling thread (never a runtime thread) for at most `limit`.
  bool join_blocking(std::chrono::milliseconds limit) const;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  struct State {
    explicit State(boost::asio::any_io_executor ex) : strand(std::move(ex)) {}
    boost::asio::any_io_executor strand;
    boost::asio::cancellation_signal signal;
    AsyncEvent done;
    std::string name;
  };
  friend TaskHandle spawn(const boost::asio::any_io_executor&, boost::asio::awaitable<void>, std::string);
  std::shared_ptr<State> state_;
};

/// Starts `task` on a new strand of `executor`.
TaskHandle spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task,
                 std::string name = {});

}  // namespace zelto
