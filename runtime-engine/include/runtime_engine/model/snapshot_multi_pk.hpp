#pragma once
// The multi-anchor PK part of the runtime snapshot ("multiPk").

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "runtime_engine/model/gift_detail.hpp"
#include "runtime_engine/model/round_records.hpp"
#include "runtime_engine/model/snapshot.hpp"
#include "runtime_engine/model/snapshot_pk.hpp"

namespace zelto::engine {

/// One position of the multi-PK board.
struct MultiPkPositionSnapshot {
  std::int64_t position = 0;
  std::optional<std::string> anchorId;
  std::string label;
  std::string color;
  std::vector<std::string> giftIds;
  std::vector<RuntimeTargetGift> targetGifts;
  std::optional<RuntimeTargetGift> targetGift;
  std::int64_t score = 0;
  std::int64_t roundScore = 0;
  std::int64_t rank = 0;
  std::int64_t winCount = 0;
  std::int64_t winStreak = 0;
  std::vector<RuntimeUserContribution> topSupporters;
  std::deque<RuntimeMultiPkGiftDetail> giftDetails;  ///< newest first; new gifts go to the front
};

/// The multi-PK mode's part of the snapshot.
struct MultiPkModeSnapshot {
  std::int64_t playerCount = 0;
  std::int64_t participantCount = 0;
  bool countdownEnabled = false;
  std::string countdownPhase;
  std::int64_t endTransitionClockDurationSeconds = 0;
  std::int64_t endTransitionClockRemainingSeconds = 0;
  bool singleGiftBindEnabled = false;
  bool exclusiveGiftFollowEnabled = false;
  bool scoreVisible = true;
  std::vector<MultiPkPositionSnapshot> positions;
  std::vector<RuntimeUserContribution> currentUserContributions;
  std::deque<RuntimeMultiPkGiftDetail> currentUnassignedGiftDetails;  ///< newest first
  /// Newest first, a node list: the text of a snapshot keeps a share of each
  /// record rather than a copy, so a settled round is held once.
  IndirectDeque<RuntimeMultiPkRoundRecord> roundRecords;
  std::optional<RoundAdjustments> roundAdjustments;
};

/// The multi-PK part as a JSON object.
nlohmann::json write_multi_pk_mode_snapshot(const MultiPkModeSnapshot& part,
                                            SnapshotLists lists = SnapshotLists::full);
/// Adds "multiPk" to the open snapshot object (null when the part is absent).
void write_multi_pk_mode_field(nlohmann::json& snapshot, const std::optional<MultiPkModeSnapshot>& part,
                               SnapshotLists lists = SnapshotLists::full);

}  // namespace zelto::engine
