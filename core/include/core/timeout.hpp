#pragma once
// A time limit around one awaitable, on any Clock (so tests use virtual time).

#include "core/clock.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <optional>
#include <type_traits>

namespace zelto {

/// Runs `op` for at most `limit`. On time-out `op` is cancelled (it must honour
/// cancellation) and the result is nullopt.
template <class T>
boost::asio::awaitable<std::optional<T>> with_timeout(const Clock& clock, boost::asio::awaitable<T> op,
                                                      Duration limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto outcome = co_await (std::move(op) || clock.sleep_for(limit));
  if (outcome.index() != 0) co_return std::nullopt;
  co_return std::move(std::get<0>(outcome));
}

/// The same for an operation without a value: true when it finished in time.
inline boost::asio::awaitable<bool> with_timeout(const Clock& clock, boost::asio::awaitable<void> op, Duration limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto outcome = co_await (std::move(op) || clock.sleep_for(limit));
  co_return outcome.index() == 0;
}

}  // namespace zelto
