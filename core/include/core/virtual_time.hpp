#pragma once
// Deterministic async tests: a single-threaded io_context driven by the test,
// and a manual clock whose advance() runs the woken work before moving on.
// A blocking wait on the thread that made it (a blocking ask, say) runs the
// io_context meanwhile, so an actor on it can answer.
//
//   zelto::VirtualTime vt;
//   auto task = zelto::spawn(vt.executor(), actor_loop(vt.clock));
//   vt.run_ready();                       // run what is ready now
//   vt.advance(std::chrono::seconds(600)); // ten minutes, instantly

#include "core/clock.hpp"
#include "core/wait_driver.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace zelto {

class VirtualTime final : public WaitDriver {
 public:
  explicit VirtualTime(std::int64_t start_unix_ms = 1'700'000'000'000) : clock(start_unix_ms) {
    clock.set_drain([this] { run_ready(); });
  }
  VirtualTime(const VirtualTime&) = delete;
  VirtualTime& operator=(const VirtualTime&) = delete;

  std::size_t run_ready_for_wait() override {
    // Not from inside one of its own handlers: the io_context is running there already.
    if (io.get_executor().running_in_this_thread()) return 0;
    io.restart();
    return io.poll();
  }
  boost::asio::any_io_executor executor() { return io.get_executor(); }
  /// Runs every handler that is ready, and whatever they make ready, until none is.
  void run_ready() {
    io.restart();
    io.poll();
  }
  void advance(Duration d) {
    run_ready();
    clock.advance(d);
    run_ready();
  }

  /// Starts `task`, runs what is ready and returns its result, or nullopt
  /// when it is still waiting (for time to pass, say). Rethrows its exception.
  template <class T>
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> run(boost::asio::awaitable<T> task) {
    using Out = std::conditional_t<std::is_void_v<T>, bool, T>;
    // Shared, because a task still waiting outlives this call.
    struct State {
      std::optional<Out> out;
      std::exception_ptr error;
    };
    auto state = std::make_shared<State>();
    boost::asio::co_spawn(
        io,
        [state, task = std::move(task)]() mutable -> boost::asio::awaitable<void> {
          if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->out = true;
          } else {
            state->out.emplace(co_await std::move(task));
          }
        },
        [state](std::exception_ptr e) { state->error = e; });
    run_ready();
    if (state->error) std::rethrow_exception(state->error);
    return std::move(state->out);
  }

  boost::asio::io_context io;
  ManualClock clock;

 private:
  WaitDriverRegistration registration_{this};
};

}  // namespace zelto
