#pragma once
// The last known run state of an interactive tool configuration, as the user
// interface hands it back inside a registered configuration ("snapshot").

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace zelto::engine {

/// Votes counted for one option: `optionId` is the option's `id`.
struct VotingToolSnapshotResult {
  std::string optionId;
  std::int64_t votes = 0;

  bool operator==(const VotingToolSnapshotResult&) const = default;
};

/// One liker entry of the like board; the state objects write the same record.
struct LikeBoardLiker {
  std::string userId;
  std::string name;
  std::string avatar;
  std::int64_t count = 0;
  std::uint64_t rank = 0;

  bool operator==(const LikeBoardLiker&) const = default;
};

/// Last run state of one voting configuration. The raw values (`status`,
/// `remainingSeconds`) are kept as sent (null when missing) for the tool.
struct VotingToolSnapshotInput {
  nlohmann::json status;
  nlohmann::json remainingSeconds;
  std::optional<std::int64_t> startedAt;
  std::optional<std::int64_t> endedAt;
  std::optional<std::int64_t> updatedAt;
  std::optional<std::vector<VotingToolSnapshotResult>> results;
  std::optional<std::int64_t> seq;

  bool operator==(const VotingToolSnapshotInput&) const = default;
};

/// Last run state of one lucky-draw configuration.
struct LuckyDrawSnapshotInput {
  nlohmann::json status;
  nlohmann::json winnerIndex;
  std::optional<std::string> winnerOptionId;
  nlohmann::json rotationDeg;
  nlohmann::json durationSeconds;
  std::optional<std::int64_t> startedAt;
  std::optional<std::int64_t> endedAt;
  std::optional<std::int64_t> updatedAt;
  std::optional<std::int64_t> seq;
  std::optional<std::string> activeConfigId;

  bool operator==(const LuckyDrawSnapshotInput&) const = default;
};

/// Last run state of the like board.
struct LikeBoardSnapshotInput {
  nlohmann::json status;
  std::optional<std::int64_t> startedAt;
  std::optional<std::int64_t> endedAt;
  std::optional<std::int64_t> updatedAt;
  std::optional<std::uint64_t> participantCount;
  std::optional<std::int64_t> totalValue;
  std::optional<std::vector<LikeBoardLiker>> likers;
  std::optional<std::int64_t> seq;

  bool operator==(const LikeBoardSnapshotInput&) const = default;
};

/// Reads a voting snapshot input: null gives none; an object by key, an array
/// by position; anything else, or a faulty value, gives the reader's message.
Result<std::optional<VotingToolSnapshotInput>> read_voting_tool_snapshot_input(const nlohmann::json& value);
/// Same rules for a lucky-draw snapshot input.
Result<std::optional<LuckyDrawSnapshotInput>> read_lucky_draw_snapshot_input(const nlohmann::json& value);
/// Same rules for a like-board snapshot input.
Result<std::optional<LikeBoardSnapshotInput>> read_like_board_snapshot_input(const nlohmann::json& value);

/// Reads the `results` list: null gives none, an array its elements in order.
Result<std::optional<std::vector<VotingToolSnapshotResult>>> read_voting_tool_snapshot_results(
    const nlohmann::json& value);
/// Reads the `likers` list: null gives none, an array its elements in order.
Result<std::optional<std::vector<LikeBoardLiker>>> read_like_board_likers(const nlohmann::json& value);

}  // namespace zelto::engine
