#pragma once
// One running instance per user: a lock file and a Unix socket in the
// user's runtime folder. A later start hands its arguments and working
// folder to the first one over the socket and then ends.

#include "core/result.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelto::shell {

struct SecondStart;

/// Held by the first instance; releasing it stops listening and removes the
/// socket.
class SingleInstanceGuard {
 public:
  virtual ~SingleInstanceGuard() = default;
};

struct SingleInstanceClaim {
  /// Set for the first instance.
  std::unique_ptr<SingleInstanceGuard> guard;
  /// True when another instance runs and has been told about this start.
  bool handed_over = false;
};

/// The folder for the lock and the socket: $XDG_RUNTIME_DIR, or else a
/// private folder under /tmp owned by this user.
Result<std::string> runtime_folder(const std::string& identifier);

/// Claims the instance. The first claimant listens; `on_second_start` is
/// called on the listener's thread for every later start (only for peers of
/// the same user). A later claimant sends `self` to the first and answers
/// handed_over.
Result<SingleInstanceClaim> claim_single_instance(const std::string& folder, const std::string& identifier,
                                                  const SecondStart& self,
                                                  std::function<void(SecondStart)> on_second_start);

}  // namespace zelto::shell
