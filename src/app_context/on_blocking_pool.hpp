#pragma once
// Implementation of on_blocking_pool (command_dispatch.hpp).

#include "app_context/app.hpp"
#include "core/blocking.hpp"
#include "core/runtime.hpp"

#include <exception>
#include <optional>

namespace zelto::app {

template <class Fn>
boost::asio::awaitable<Result<std::invoke_result_t<Fn>>> on_blocking_pool(const CommandContext& ctx,
                                                                         std::string prefix, Fn fn) {
  using R = std::invoke_result_t<Fn>;
  std::string error;
  // run_blocking needs a default-constructible, non-void result, so the job's
  // result travels in an optional (a void job's as a flag). The job itself
  // stays in this frame and run_blocking gets a lambda holding only its
  // address: GCC 12 destroys a lambda passed to a coroutine inside a
  // co_await expression twice (run_blocking does that with the function it
  // gets), which is harmless only for trivially destructible captures.
  try {
    Fn* job = &fn;
    if constexpr (std::is_void_v<R>) {
      co_await run_blocking(ctx.app->runtime().blocking_executor(), [job] {
        (*job)();
        return true;
      });
      co_return Result<void>::success();
    } else {
      auto value = co_await run_blocking(ctx.app->runtime().blocking_executor(),
                                         [job] { return std::optional<R>((*job)()); });
      co_return Result<R>(std::move(*value));
    }
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown error";
  }
  co_return Result<R>(fail(prefix + error));
}

}  // namespace zelto::app
