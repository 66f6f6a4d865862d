#pragma once
// Blocking waits on a thread that runs its executor by hand (a test's
// virtual time): such a thread registers a driver, and a blocking wait on it
// runs what is ready there while it waits. An actor on that executor can
// then answer a blocking ask from the very thread that drives it.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace zelto {

class WaitDriver {
 public:
  virtual ~WaitDriver() = default;
  /// Runs the handlers that are ready; how many ran (0 also when it cannot
  /// run them now, say from inside one of them).
  virtual std::size_t run_ready_for_wait() = 0;
};

namespace detail {
inline thread_local std::vector<WaitDriver*> wait_drivers;
}  // namespace detail

/// Registers a driver for the thread that makes it, until it goes (from
/// whichever thread).
class WaitDriverRegistration {
 public:
  explicit WaitDriverRegistration(WaitDriver* driver) : list_(&detail::wait_drivers), driver_(driver) {
    list_->push_back(driver_);
  }
  ~WaitDriverRegistration() { std::erase(*list_, driver_); }
  WaitDriverRegistration(const WaitDriverRegistration&) = delete;
  WaitDriverRegistration& operator=(const WaitDriverRegistration&) = delete;

 private:
  std::vector<WaitDriver*>* list_;
  WaitDriver* driver_;
};

/// True when the calling thread has a driver.
inline bool has_wait_driver() { return !detail::wait_drivers.empty(); }

/// Runs the calling thread's drivers once; how many handlers ran.
inline std::size_t drive_waiting_thread() {
  std::size_t ran = 0;
  const std::vector<WaitDriver*> drivers = detail::wait_drivers;
  for (WaitDriver* driver : drivers) ran += driver->run_ready_for_wait();
  return ran;
}

}  // namespace zelto
