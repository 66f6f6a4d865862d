#pragma once
// Waiting in a test for what another thread does. The wait is bounded in real
// time but never measured: a slow machine costs time, not a failure.

#include <chrono>
#include <thread>

namespace zelto::testing {

/// Tries `predicate` until it holds or `limit` of real time has passed,
/// sleeping `step` between tries; whether it held. The last try comes after
/// the limit has passed.
template <class Predicate>
bool eventually(Predicate&& predicate, std::chrono::milliseconds limit = std::chrono::seconds(5),
                std::chrono::milliseconds step = std::chrono::milliseconds(2)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
}

}  // namespace zelto::testing
