#pragma once
// The loopback peer processes serve until SIGINT or SIGTERM. The signals are
// blocked before any thread starts, so that only the waiting thread sees them.

#include <pthread.h>
#include <signal.h>

namespace zelto::testing {

inline sigset_t block_stop_signals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  return stop;
}

inline int wait_for_stop_signal(const sigset_t& stop) {
  int signal = 0;
  sigwait(&stop, &signal);
  return signal;
}

}  // namespace zelto::testing
