#pragma once
// The free and solo mode parts of the runtime snapshot ("free", "solo").

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "runtime_engine/model/gift_detail.hpp"
#include "runtime_engine/model/snapshot.hpp"

namespace zelto::engine {

/// The solo sub-mode: three levels, a breakthrough and a fever ("stage"), or
/// two levels ("free").
enum class SoloSubMode { stage, free };
/// The stage a solo round has reached.
enum class SoloPhase { lv1, lv2, lv3, breakthrough, fever };
/// Which solo countdown runs.
enum class SoloCountdownPhase { main, fever };
/// The short transition a solo round shows after its main countdown ran out.
enum class SoloEndTransitionPhase { none, zero, clock };

/// The free part's interaction-vote block.
struct FreeInteractiveVoteSnapshot {
  bool enabled = false;
  bool showVotes = true;
  bool bubbleEnabled = true;
  std::int64_t commentVotes = 0;
  std::int64_t likeVotes = 0;
  bool countedInScore = false;
};

/// Result of the last finished free round.
struct FreeRoundResult {
  std::int64_t roundNumber = 0;
  std::string anchorId;
  std::string anchorName;
  std::int64_t score = 0;
  bool targetScoreEnabled = false;
  std::int64_t targetScore = 0;
  double progressAtEnd = 0.0;
  bool targetReached = false;
};

/// One finished free round.
struct FreeRoundRecord {
  std::string id;
  std::int64_t roundNumber = 0;
  std::string anchorId;
  std::string anchorName;
  std::int64_t startedAt = 0;
  std::int64_t endedAt = 0;
  std::int64_t score = 0;
  std::optional<bool> targetScoreEnabled;
  std::optional<std::int64_t> targetScore;
  std::optional<double> progressAtEnd;
  bool targetReached = false;
  std::vector<RuntimeUserContribution> contributions;
  /// The round's gifts, sharing their nodes with the lists they came from.
  GiftDetailList giftDetails;
  std::optional<std::string> phaseAtEnd;
  std::optional<std::int64_t> commentVotes;
  std::optional<std::int64_t> likeVotes;
  bool operator==(const FreeRoundRecord&) const = default;
};

/// The free mode's part of the snapshot.
struct FreeModeSnapshot {
  bool targetScoreEnabled = false;
  std::int64_t targetScore = 0;
  bool scoreVisible = true;
  bool anchorNameVisible = true;
  bool anchorAvatarVisible = true;
  std::optional<FreeInteractiveVoteSnapshot> interactiveVote;
  std::int64_t currentRoundScore = 0;
  std::vector<RuntimeUserContribution> currentRoundContributions;
  GiftDetailList currentRoundGiftDetails;
  std::optional<FreeRoundResult> lastRoundResult;
  /// Newest first. A node list: the text of a snapshot keeps a share of
  /// each record rather than a copy, so a settled round is held once.
  IndirectDeque<FreeRoundRecord> roundRecords;
  std::optional<std::string> selectedAnchorId;
  std::vector<std::string> eliminatedAnchorIds;
  std::optional<bool> autoPausedAtZero;
};

/// The solo mode's part of the snapshot (every key always written).
struct SoloModeSnapshot {
  SoloSubMode subMode = SoloSubMode::stage;
  SoloPhase phase = SoloPhase::lv1;
  SoloCountdownPhase countdownPhase = SoloCountdownPhase::main;
  SoloEndTransitionPhase endTransitionPhase = SoloEndTransitionPhase::none;
  std::int64_t endTransitionClockDurationSeconds = 5;
  std::int64_t endTransitionClockRemainingSeconds = 0;
  bool feverEnabled = false;
  std::int64_t feverDuration = 0;
  bool overflowToFever = false;
  bool targetReached = false;
  std::int64_t carriedCountdown = 0;
  GiftDetailList currentRoundGiftDetails;
  std::int64_t feverTotalSeconds = 0;
  std::int64_t feverRemainingSeconds = 0;
  std::optional<RuntimeClockSnapshot> feverClock;
  bool anchorNameVisible = true;
  bool anchorAvatarVisible = true;
  std::int64_t numberStyle = 1;
  bool countdownHold = false;
};

/// The free part as a JSON object.
nlohmann::json write_free_mode_snapshot(const FreeModeSnapshot& part, SnapshotLists lists = SnapshotLists::full);
/// The solo part as a JSON object.
nlohmann::json write_solo_mode_snapshot(const SoloModeSnapshot& part, SnapshotLists lists = SnapshotLists::full);

/// Adds "free" to the open snapshot object (null when the part is absent).
void write_free_mode_field(nlohmann::json& snapshot, const std::optional<FreeModeSnapshot>& part,
                           SnapshotLists lists = SnapshotLists::full);
/// Adds "solo" to the open snapshot object (null when the part is absent).
void write_solo_mode_field(nlohmann::json& snapshot, const std::optional<SoloModeSnapshot>& part,
                           SnapshotLists lists = SnapshotLists::full);

}  // namespace zelto::engine
