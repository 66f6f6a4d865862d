#pragma once
// The snapshot upload of a feature registration that is on its way, and the
// rule for a registration that is about to be dropped (the host signs out or
// the room changes) while one is: the upload in flight carries the state of
// when it started, so a change made since needs one more upload, and that one
// waits for the one in flight so that the server sees the two in the order
// they were made. The interaction goals, the timers and the gift-rank goals
// all follow it.

#include "core/runtime.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>

namespace zelto::app {

/// One upload under way: the generation and state revision it started with.
template <class Revision>
struct UploadFlight {
  std::uint64_t generation = 0;
  Revision revision{};
  TaskHandle task;
};

/// Whether a registration with an upload in flight changed after the upload
/// started, and so needs one more before it is dropped.
template <class Revision>
bool changed_during_flight(bool dirty, Revision revision, const UploadFlight<Revision>& flight) {
  return dirty && revision != flight.revision;
}

/// The start of an upload that follows another: waits until `before` (when
/// set) has ended.
inline boost::asio::awaitable<void> wait_for_flight(TaskHandle before) {
  if (before) co_await before.join();
}

}  // namespace zelto::app
