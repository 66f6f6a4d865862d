#pragma once
// State objects of the interactive tools: every registered configuration with
// its run state, written as a JSON value (command results, widget feeds; keys
// byte-sorted) or as JSON text (user-interface events; keys in declaration
// order, maps in registration order).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "runtime_engine/model/tool_config.hpp"
#include "runtime_engine/model/tool_inputs.hpp"

namespace zelto::engine {

/// Entries keyed by configuration id, in the order the tool registered them.
template <class T>
using ToolEntries = std::vector<std::pair<std::string, T>>;

/// Run state of one voting configuration.
struct VotingToolSnapshot {
  std::optional<std::string> configId;
  std::optional<std::string> roomTiktokId;
  std::string status = "idle";
  std::int64_t remainingSeconds = 0;
  std::optional<std::int64_t> startedAt;
  std::optional<std::int64_t> endedAt;
  std::int64_t updatedAt = 0;
  std::vector<VotingToolSnapshotResult> results;
  std::optional<std::int64_t> seq;
};

/// Run state of one lucky-draw configuration.
struct LuckyDrawSnapshot {
  std::optional<std::string> configId;
  std::optional<std::string> roomTiktokId;
  std::string status = "idle";
  std::optional<std::int64_t> winnerIndex;
  std::optional<std::string> winnerOptionId;
  double rotationDeg = 0.0;
  std::int64_t durationSeconds = 0;
  std::optional<std::int64_t> startedAt;
  std::optional<std::int64_t> endedAt;
  std::int64_t updatedAt = 0;
  std::optional<std::int64_t> seq;
  std::optional<std::string> activeConfigId;
};

/// Run state of the like board.
struct LikeBoardSnapshot {
  std::optional<std::string> configId;
  std::optional<std::string> roomTiktokId;
  std::string status = "idle";
  std::optional<std::int64_t> startedAt;
  std::optional<std::int64_t> endedAt;
  std::int64_t updatedAt = 0;
  std::uint64_t participantCount = 0;
  std::int64_t totalValue = 0;
  std::vector<LikeBoardLiker> likers;
  std::optional<std::int64_t> seq;
};

/// One registered configuration in the `configs` map: `Config` is
/// `VotingToolConfig` or `LuckyDrawConfig`.
template <class Config>
struct AdditionalToolConfigEntry {
  std::optional<std::string> widgetToken;
  std::string roomTiktokId;
  Config config;
};

/// The voting tool's whole state.
struct VotingToolRuntimeState {
  std::optional<std::string> roomTiktokId;
  ToolEntries<VotingToolSnapshot> runtimes;
  std::optional<ToolEntries<AdditionalToolConfigEntry<VotingToolConfig>>> configs;
  std::optional<std::string> runningConfigId;
};

/// The lucky-draw wheel's whole state.
struct LuckyDrawRuntimeState {
  std::optional<std::string> roomTiktokId;
  ToolEntries<LuckyDrawSnapshot> runtimes;
  std::optional<ToolEntries<AdditionalToolConfigEntry<LuckyDrawConfig>>> configs;
};

/// The like board's whole state (it holds one configuration at most).
struct LikeBoardRuntimeState {
  std::optional<std::string> roomTiktokId;
  std::optional<std::string> configId;
  std::optional<std::string> widgetToken;
  std::optional<LikeBoardConfig> config;
  std::optional<LikeBoardSnapshot> snapshot;
};

/// The state object as a JSON value (keys and maps byte-sorted).
nlohmann::json write_voting_tool_state_value(const VotingToolRuntimeState& state);
nlohmann::json write_lucky_draw_state_value(const LuckyDrawRuntimeState& state);
nlohmann::json write_like_board_state_value(const LikeBoardRuntimeState& state);

/// The state object as JSON text: keys in declaration order, maps in
/// registration order. Invalid UTF-8 in a text is replaced, never an error.
std::string write_voting_tool_state_text(const VotingToolRuntimeState& state);
std::string write_lucky_draw_state_text(const LuckyDrawRuntimeState& state);
std::string write_like_board_state_text(const LikeBoardRuntimeState& state);

/// A liker list as a JSON array of `LikeBoardLiker` objects.
nlohmann::json write_like_board_likers_value(const std::vector<LikeBoardLiker>& likers);
/// A voting results list as a JSON array of `optionId`/`votes` objects.
nlohmann::json write_voting_results_value(const std::vector<VotingToolSnapshotResult>& results);
/// The like-board settings as a JSON object, or null when absent.
nlohmann::json write_like_board_config_value(const std::optional<LikeBoardConfig>& config);

}  // namespace zelto::engine
