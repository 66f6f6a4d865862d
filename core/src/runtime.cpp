/*
 * Runs coroutines on worker threads that share one io_context, beside a separate pool for blocking
 * work, and tracks each spawned task through a TaskHandle. spawn puts a task on its own strand;
 * its completion handler reports a failure to the process-wide handler and then marks the task
 * done, which is what join and join_blocking wait for. abort only requests cancellation and does
 * not wait.
 */
#include "core/runtime.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/system/system_error.hpp>

#include <thread>
#include <vector>

namespace zelto {

namespace asio = boost::asio;

struct Runtime::Impl {
  explicit Impl(Options o)
      : io(static_cast<int>(o.worker_threads)), blocking(o.blocking_threads), guard(io.get_executor()) {
    for (std::size_t i = 0; i < (o.worker_threads ? o.worker_threads : 1); ++i) {
      threads.emplace_back([this] { io.run(); });
    }
  }
  asio::io_context io;
  asio::thread_pool blocking;
  // Keeps io.run() from returning while no work is queued.
  asio::executor_work_guard<asio::io_context::executor_type> guard;
  std::vector<std::thread> threads;
  std::once_flag stopped;
};

Runtime::Runtime() : Runtime(Options{}) {}
Runtime::Runtime(Options options) : impl_(std::make_unique<Impl>(options)) {}
Runtime::~Runtime() { shutdown(); }

asio::any_io_executor Runtime::executor() const { return impl_->io.get_executor(); }
asio::io_context& Runtime::io() { return impl_->io; }
asio::thread_pool& Runtime::blocking_pool() { return impl_->blocking; }
asio::any_io_executor Runtime::blocking_executor() const { return impl_->blocking.get_executor(); }

void Runtime::shutdown() {
  // Runs once, so the destructor may follow an explicit shutdown.
  std::call_once(impl_->stopped, [this] {
    impl_->guard.reset();
    // Makes run() return without draining the queue, so handlers still waiting there do not run.
    impl_->io.stop();
    for (auto& t : impl_->threads) {
      if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    }
    impl_->blocking.stop();
    impl_->blocking.join();
  });
}

namespace {
std::mutex failure_mutex;
std::function<void(const std::string&, const std::string&)>& failure_handler() {
  static std::function<void(const std::string&, const std::string&)> handler;
  return handler;
}
}  // namespace

void set_task_failure_handler(std::function<void(const std::string& task, const std::string& what)> handler) {
  std::lock_guard lock(failure_mutex);
  failure_handler() = std::move(handler);
}

namespace detail {
void report_task_failure(const std::string& task, std::exception_ptr error) {
  std::string what;
  // The order of the catches matters: system_error derives from std::exception, so it has to come
  // first for cancellation to be told apart.
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    // Cancellation is the normal way for a task to be stopped.
    if (e.code() == asio::error::operation_aborted) return;
    what = e.what();
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "<non-string payload>";
  }
  std::function<void(const std::string&, const std::string&)> handler;
  {
    std::lock_guard lock(failure_mutex);
    // Copied under the lock and called outside it, so a handler may itself call
    // set_task_failure_handler without deadlock.
    handler = failure_handler();
  }
  if (handler) handler(task, what);
}
}  // namespace detail

TaskHandle spawn(const asio::any_io_executor& executor, asio::awaitable<void> task, std::string name) {
  TaskHandle handle;
  handle.state_ = std::make_shared<TaskHandle::State>(asio::make_strand(executor));
  handle.state_->name = std::move(name);
  auto state = handle.state_;
  // The completion handler holds state, so the strand, signal and done flag outlive a dropped
  // handle.
  asio::co_spawn(state->strand, std::move(task),
                 asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr error) {
                   if (error) detail::report_task_failure(state->name, error);
                   state->done.set();
                 }));
  return handle;
}

void TaskHandle::abort() const {
  if (!state_ || state_->done.is_set()) return;
  asio::post(state_->strand, [state = state_] {
    // Emitted on the strand because a cancellation signal is not thread-safe and the task uses it
    // there. The second check covers a task that ended while this was queued.
    if (!state->done.is_set()) state->signal.emit(asio::cancellation_type::terminal);
  });
}

asio::awaitable<void> TaskHandle::join() const {
  if (state_) co_await state_->done.wait();
}

bool TaskHandle::join_blocking(std::chrono::milliseconds limit) const {
  // A handle without a task counts as finished.
  return !state_ || state_->done.wait_blocking(limit);
}

}  // namespace zelto
