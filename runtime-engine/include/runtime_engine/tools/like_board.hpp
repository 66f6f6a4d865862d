#pragma once
// The like board: one configuration, the run state, the intake of live likes
// while it runs, the ranking of likers (most likes first, then whoever got
// there first) and the view every consumer reads. Plain data and functions;
// times are Unix milliseconds passed in.

#include "runtime_engine/model/tool_config.hpp"
#include "runtime_engine/model/tool_state.hpp"
#include "runtime_engine/rank_board.hpp"
#include "runtime_engine/tools/recent_keys.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::engine {

/// How many like message ids the board remembers.
inline constexpr std::size_t kLikeBoardSeenIds = 5000;
/// The full ranking handed to the vendor service is cut here.
inline constexpr std::int64_t kLikeBoardFullRanks = 2000;
inline constexpr std::string_view kLikeBoardNotRegistered = "Like board config is not registered in runtime";

/// One liker on the board; `updatedAt` is the tie value (the time of the
/// last counted like, or a restored order value).
struct LikeBoardEntry {
  std::string name;
  std::string avatar;
  std::int64_t score = 0;
  std::int64_t updatedAt = 0;
};

struct LikeBoardState {
  std::optional<std::string> configId;
  std::optional<std::string> widgetToken;
  std::string roomTiktokId;
  LikeBoardConfig config;
  std::string status = "idle";  ///< "idle", "running" or "ended"
  std::optional<std::int64_t> startedAt;
  std::optional<std::int64_t> endedAt;
  std::int64_t updatedAt = 0;
  RankBoard<LikeBoardEntry> board;
  std::int64_t total = 0;
  std::uint64_t participantFloor = 0;
  std::int64_t totalBase = 0;
  std::optional<std::int64_t> seq;
  RecentKeys seenMessageIds{kLikeBoardSeenIds};
};

/// The fields of one live like the board reads; views into the caller's
/// record, valid for the call.
struct ToolLike {
  std::optional<std::string_view> userId;
  std::optional<std::string_view> uniqueId;
  std::optional<std::string_view> nickname;
  std::optional<std::string_view> displayName;
  std::optional<std::string_view> avatar;
  std::optional<std::string_view> msgId;
  const nlohmann::json* count = nullptr;
  const nlohmann::json* times[3] = {nullptr, nullptr, nullptr};
};

inline LikeBoardState new_like_board_state() { return LikeBoardState{}; }

/// Stores a configuration; another id starts afresh; a snapshot seeds an
/// empty board.
void apply_like_board_config(LikeBoardState& state, const LikeBoardRegisteredConfig& input, std::string_view room,
                             std::int64_t now);
/// Counts one like while running; true when it counted.
bool apply_like_board_event(LikeBoardState& state, const ToolLike& like, std::int64_t now);
/// Ranks `from` to `to` (1-based, whole-ranking positions).
LikeBoardSnapshot rank_like_board_likers(LikeBoardState& state, std::int64_t from, std::int64_t to);
/// The view with the display range; none while no configuration is registered.
std::optional<LikeBoardRuntimeState> build_like_board_snapshot(LikeBoardState& state);
/// Ends the run and clears its data; configuration, seq and seen ids stay.
void reset_additional_tool_state(LikeBoardState& state, std::int64_t now);
/// Start: a fresh run from `now`; false (nothing changed) when not configured.
bool start_like_board(LikeBoardState& state, std::int64_t now);
/// End of a running board; false for any other status.
bool end_like_board(LikeBoardState& state, std::int64_t now);

/// The uploaded body: endedAt, likers, participantCount, startedAt, status,
/// totalValue, updatedAt.
nlohmann::json like_board_sync_content(const LikeBoardSnapshot& snapshot);
/// What the de-duplication of snapshot uploads compares: the view's content
/// without updatedAt, plus the configuration.
std::string like_board_sync_text(const LikeBoardRuntimeState& view);

}  // namespace zelto::engine
