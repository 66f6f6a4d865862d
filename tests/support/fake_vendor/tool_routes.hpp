#pragma once
// The side tools' records on the fake vendor service, per account and room:
// the voting tool and the timers (several per room), the gift counter, the
// check-in and the interaction goal (one per room, made on first read), the
// snapshots the program and its native services store, the check-in board
// and the voting tool's running lookup. The caller is the account of the
// bearer token (AuthState).

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace zelto::testing {

class AuthState;
class FakeVendorService;

class ToolState {
 public:
  ToolState();
  ~ToolState();
  ToolState(const ToolState&) = delete;
  ToolState& operator=(const ToolState&) = delete;

  /// The stored snapshot of a record ("snapshot", "full-snapshot"), or null.
  nlohmann::json snapshot(const std::string& tool, const std::string& id, const std::string& kind = "snapshot") const;
  /// The records of one tool in a room, in the order they were made.
  nlohmann::json records(const std::string& tool, const std::string& room) const;
  /// One record of a tool by its id, of any account and room; null when none.
  nlohmann::json record(const std::string& tool, const std::string& id) const;
  /// A record of `owner` (an account id) in `room` holding `settings`, as a
  /// page's first write would make it; answers the record.
  nlohmann::json seed_record(const std::string& tool, const std::string& owner, const std::string& room,
                             const nlohmann::json& settings);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

/// Routes everything under "/api/additional-features/" for the voting tool,
/// timer, gift-rank, check-in and interaction-goal tools.
void add_tool_routes(FakeVendorService& vendor, AuthState& auth, ToolState& tools);

}  // namespace zelto::testing
