/*
 * Reads snapshot inputs, vote results and liker lists from JSON through the record tables in
 * tool_tables.hpp, handing any failure back in the Result.
 */
#include "runtime_engine/model/tool_inputs.hpp"

#include "tool_tables.hpp"

namespace zelto::engine {

Result<std::optional<VotingToolSnapshotInput>> read_voting_tool_snapshot_input(const nlohmann::json& value) {
  return json::read<std::optional<VotingToolSnapshotInput>>(value);
}

Result<std::optional<LuckyDrawSnapshotInput>> read_lucky_draw_snapshot_input(const nlohmann::json& value) {
  return json::read<std::optional<LuckyDrawSnapshotInput>>(value);
}

Result<std::optional<LikeBoardSnapshotInput>> read_like_board_snapshot_input(const nlohmann::json& value) {
  return json::read<std::optional<LikeBoardSnapshotInput>>(value);
}

// The optional wraps the whole list, so having no list and having an empty one remain two
// different results for the caller.
Result<std::optional<std::vector<VotingToolSnapshotResult>>> read_voting_tool_snapshot_results(
    const nlohmann::json& value) {
  return json::read<std::optional<std::vector<VotingToolSnapshotResult>>>(value);
}

Result<std::optional<std::vector<LikeBoardLiker>>> read_like_board_likers(const nlohmann::json& value) {
  return json::read<std::optional<std::vector<LikeBoardLiker>>>(value);
}

}  // namespace zelto::engine
