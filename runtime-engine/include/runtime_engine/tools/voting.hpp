#pragma once
// The vote engine: every registered vote with its run state, the counting of
// viewers' comment votes for the running vote and the state object that the
// user interface, the voting widget and the vendor service receive. Plain
// data and functions; times are Unix milliseconds passed in.

#include "core/ordered_map.hpp"
#include "runtime_engine/model/tool_config.hpp"
#include "runtime_engine/model/tool_state.hpp"
#include "runtime_engine/tools/recent_keys.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace zelto::engine {

/// How many message keys the vote intake remembers.
inline constexpr std::size_t kVotingSeenKeys = 5000;

struct RegisteredVote {
  std::string configId;
  std::string roomTiktokId;
  std::optional<std::string> widgetToken;
  VotingToolConfig config;
  std::string status = "idle";  ///< "idle", "running" or "ended"
  std::vector<VotingToolSnapshotResult> results;
  std::unordered_set<std::string> voters;
  std::int64_t remainingSeconds = 0;
  std::optional<std::int64_t> startedAt;
  std::optional<std::int64_t> endedAt;
  std::optional<std::int64_t> endsAt;  ///< never published
  std::int64_t updatedAt = 0;
  std::optional<std::int64_t> seq;
};

struct VotingToolRegistry {
  std::string roomTiktokId;
  InsertionOrderedMap<RegisteredVote> tools;
  RecentKeys seenMessageKeys{kVotingSeenKeys};
};

/// The fields of a live comment the intake reads.
struct ToolComment {
  std::optional<std::string> userId;
  std::optional<std::string> uniqueId;
  std::optional<std::string> displayName;
  std::string content;
  std::optional<std::string> msgId;
  std::optional<std::string> messageKey;
};

/// "running" or "ended" for exactly that JSON string, else "idle".
std::string voting_status_text(const nlohmann::json& value);
/// One entry per option in option order, with the supplied counts (negative
/// as 0, a later duplicate wins) or 0.
std::vector<VotingToolSnapshotResult> align_voting_results(
    const std::vector<ToolOption>& options, const std::optional<std::vector<VotingToolSnapshotResult>>& supplied);

/// Registers a new vote or updates the one with the same id.
void parse_voting_tool_config(VotingToolRegistry& registry, const VotingToolRegisteredConfig& input, std::int64_t now);
/// The whole published state, built fresh.
VotingToolRuntimeState build_voting_snapshot(const VotingToolRegistry& registry);
/// Counts one comment for the running vote; the new state exactly when it counted.
std::optional<VotingToolRuntimeState> apply_voting_event(VotingToolRegistry& registry, const ToolComment& comment,
                                                         std::int64_t now);

/// Start: running for the full duration from `now`, zero votes, no voters.
bool start_voting_tool(VotingToolRegistry& registry, std::string_view id, std::int64_t now);
/// Reset: idle, full duration, no times, zero votes, no voters; seq kept.
bool reset_voting_tool(VotingToolRegistry& registry, std::string_view id, std::int64_t now);
/// Clear: zero votes; status, times and voters unchanged.
bool clear_voting_tool(VotingToolRegistry& registry, std::string_view id, std::int64_t now);
/// One countdown tick of a running vote; false when the vote is missing or
/// not running (nothing changes then). At 0 seconds left the vote ends.
bool tick_voting_tool(VotingToolRegistry& registry, std::string_view id, std::int64_t now);
/// Ids of the running votes other than `id`, in registry order.
std::vector<std::string> other_running_votes(const VotingToolRegistry& registry, std::string_view id);

/// Stores the server's sequence when the vote has none or a lower one; the
/// new state then, else nothing.
std::optional<VotingToolRuntimeState> apply_voting_server_seq(VotingToolRegistry& registry, std::string_view id,
                                                               std::int64_t seq);

/// The body uploaded for one vote: endedAt, remainingSeconds, results,
/// startedAt, status, updatedAt.
nlohmann::json voting_sync_snapshot(const VotingToolSnapshot& snapshot);

}  // namespace zelto::engine
