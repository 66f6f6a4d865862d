#pragma once
// The parts of the runtime snapshot that every game mode shares: the status
// value sets, the anchors, the leaderboard, the round roster, the clocks, the
// target gifts, the interaction-vote settings and the flattened gift detail.
// Every writer builds a JSON value, whose objects keep their keys byte-sorted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "runtime_engine/model/gift_detail.hpp"

namespace zelto::engine {

/// Status of the runtime as published in the snapshot's "status".
/// Which lists a snapshot is written with: all of them (the user interface's
/// view), or trimmed as every other consumer takes it (the widgets, the room
/// uplink): per mode the gift detail lists, contribution lists and round
/// records left out and the top-supporter lists cut to their first three.
enum class SnapshotLists { full, trimmed };

enum class RuntimeSnapshotStatus { idle, connecting, connected, running, paused, ended, error };

/// Status of the current round ("roundStatus"; omitted when absent).
enum class RuntimeRoundStatus { idle, running, paused, ended };

/// "idle", "connecting", "connected", "running", "paused", "ended" or "error".
std::string_view runtime_snapshot_status_text(RuntimeSnapshotStatus status);
/// "idle", "running", "paused" or "ended".
std::string_view runtime_round_status_text(RuntimeRoundStatus status);

/// One configured anchor under "anchors".
struct RuntimeAnchorSnapshot {
  std::string id;
  std::optional<std::string> tiktokId;
  std::string name;
  std::optional<std::string> avatar;
  std::optional<std::string> exclusiveGiftId;
  std::optional<std::string> exclusiveGiftIconUrl;
  std::optional<std::string> exclusiveGiftName;
  std::int64_t displayOrder = 0;
  std::int64_t score = 0;
  std::int64_t roundScore = 0;
  std::int64_t roundCount = 0;
  bool isActive = false;
  bool isEliminated = false;
  std::optional<std::string> team;
};

/// One ranked entry under "leaderboard"; zero vote counts are left out.
struct RuntimeLeaderboardEntry {
  std::string id;
  std::string name;
  std::optional<std::string> avatar;
  std::int64_t score = 0;
  std::int64_t rank = 0;
  std::int64_t roundCount = 0;
  bool isActive = false;
  bool isEliminated = false;
  std::int64_t commentVotes = 0;
  std::int64_t likeVotes = 0;
};

/// A labelled group of the round roster.
struct RuntimeRoundRosterGroup {
  std::string key;
  std::optional<std::string> labelKey;
  std::string label;
  std::vector<std::string> anchorIds;
};

/// A roster group with the label texts of its key ("all", "active",
/// "defender", "attacker", "multi_pk"); any other key gets no label key and
/// an empty label.
RuntimeRoundRosterGroup make_round_roster_group(std::string key, std::vector<std::string> anchorIds);

/// The round roster under "roundRoster".
struct RuntimeRoundRoster {
  std::vector<std::string> participatingAnchorIds;
  std::vector<std::string> waitingAnchorIds;
  std::vector<RuntimeRoundRosterGroup> groups;
};

/// A clock view: "roundClock", and the solo part's "feverClock".
struct RuntimeClockSnapshot {
  std::optional<std::int64_t> remainingSeconds;
  std::int64_t syncedAt = 0;
  std::optional<std::int64_t> endsAt;
};

/// A gift that counts for a multi-PK position.
struct RuntimeTargetGift {
  std::string giftId;
  std::string giftName;
  std::optional<std::string> giftIcon;
};

/// A keyword that counts a comment as a vote for an anchor.
struct RuntimeCommentKeyword {
  std::string anchorId;
  std::string text;
};

/// Interaction-vote settings of the free, solo and sticker modes (the
/// engine's defaults).
struct InteractiveVoteConfig {
  bool enabled = false;
  std::int64_t commentsPerVote = 1;
  std::int64_t commentCooldownSeconds = 5;
  std::string commentKeywordMode = "anchor_name";
  std::vector<RuntimeCommentKeyword> commentKeywords;
  bool likeEnabled = true;
  std::int64_t likesPerVote = 100;
  bool showVotes = true;
  std::int64_t showIntervalSeconds = 5;
  std::int64_t showDurationSeconds = 5;
  bool bubbleEnabled = true;
};

/// A float as JSON: a number, or null when it is not finite.
nlohmann::json finite_or_null(double value);

/// The clock object: "remainingSeconds" and "endsAt" null when absent.
nlohmann::json write_runtime_clock_snapshot(const RuntimeClockSnapshot& clock);
/// The target gift object; "giftIcon" omitted when absent.
nlohmann::json write_runtime_target_gift(const RuntimeTargetGift& gift);
/// A list of texts as a JSON array.
nlohmann::json write_text_list(const std::vector<std::string>& texts);

/// Adds "anchors" to the open snapshot object.
void write_anchor_snapshots_field(nlohmann::json& snapshot, const std::vector<RuntimeAnchorSnapshot>& anchors);
/// Adds "leaderboard" to the open snapshot object.
void write_leaderboard_field(nlohmann::json& snapshot, const std::vector<RuntimeLeaderboardEntry>& entries);
/// Adds "roundRoster" to the open snapshot object.
void write_round_roster_field(nlohmann::json& snapshot, const RuntimeRoundRoster& roster);
/// Adds "roundClock" to the open snapshot object.
void write_round_clock_field(nlohmann::json& snapshot, const RuntimeClockSnapshot& clock);

/// Adds the 30 keys of a gift detail (absent optional keys left out) to an
/// open object; the caller then adds its own binding keys.
void write_flattened_gift_detail(nlohmann::json& object, const RuntimeGiftDetail& detail);

}  // namespace zelto::engine
