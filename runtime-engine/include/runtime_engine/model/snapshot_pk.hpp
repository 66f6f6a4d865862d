#pragma once
// The two-anchor PK part of the runtime snapshot ("pk"), with the revive state
// and the round-adjustment map that the multi-PK part shares.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "runtime_engine/model/gift_detail.hpp"
#include "runtime_engine/model/pk_records.hpp"
#include "runtime_engine/model/round_records.hpp"
#include "runtime_engine/model/snapshot.hpp"

namespace zelto::engine {

/// Manual score adjustments of the current round, by anchor id.
using RoundAdjustments = std::map<std::string, std::int64_t>;

/// A gift that counts for one PK side; every key is left out when absent.
struct RuntimePkTargetGift {
  std::optional<std::string> giftId;
  std::optional<std::string> giftName;
  std::optional<std::string> giftIcon;
};

/// The PK display switches under "display".
struct PkDisplayOptions {
  bool showCurrentRound = true;
  bool showParticipantCount = true;
  bool showWinStreak = true;
  bool showAvatar = true;
  std::optional<bool> showRightAvatar;
  bool showAnchorName = true;
  bool showUserAvatar = true;
  bool showPkScore = true;
  bool showLeftWinStreak = true;
  bool countdownDarkBackground = false;
  bool useFixedSideName = false;
  std::string defenderFixedName = "Defender";
  std::string attackerFixedName = "Attacker";
};

/// The revive in progress or last prepared, under "revive". `roundId` and
/// `roundNumber` have three states: unset (left out), set to nothing (null)
/// and set to a value.
struct RuntimePkReviveSnapshot {
  PkReviveRoundId roundId;
  std::optional<std::optional<std::int64_t>> roundNumber;
  bool enabled = false;
  bool available = false;
  bool active = false;
  std::string phase = "idle";
  std::optional<std::string> anchorId;
  std::string anchorName;
  std::int64_t targetScore = 0;
  std::int64_t score = 0;
  std::int64_t countdownSeconds = 0;
  std::int64_t remainingSeconds = 0;
  std::optional<std::int64_t> startedAt;
  std::optional<std::int64_t> endedAt;
  bool continueWinStreak = true;
  std::optional<std::int64_t> previousWinStreak;
  std::optional<std::int64_t> triggeredByNormalRoundNumber;
  RuntimePkReviveConfig configSnapshot;
  std::vector<RuntimePkReviveDelayTrigger> delayTriggers;
  std::vector<RuntimePkReviveRecord> records;
  std::optional<std::vector<RuntimeGiftDetail>> giftDetails;
  std::optional<std::vector<RuntimeUserContribution>> userContributions;
  std::optional<std::int64_t> participantCount;
  std::optional<std::string> result;
  std::optional<bool> autoPauseOnTimeout;
};

/// The PK mode's part of the snapshot.
struct PkModeSnapshot {
  std::vector<std::string> defenderIds;
  std::vector<std::string> attackerIds;
  std::int64_t defenderScore = 0;
  std::int64_t attackerScore = 0;
  bool scoreVisible = true;
  std::int64_t participantCount = 0;
  std::int64_t defenderWinStreak = 0;
  bool countdownEnabled = false;
  bool singleGiftBindEnabled = false;
  bool exclusiveGiftFollowEnabled = false;
  std::string defenderAnchorName;
  std::string attackerAnchorName;
  std::string defenderAnchorAvatar;
  std::string attackerAnchorAvatar;
  std::vector<RuntimePkTargetGift> defenderTargetGifts;
  std::vector<RuntimePkTargetGift> attackerTargetGifts;
  PkDisplayOptions display;
  std::string countdownPhase;
  std::int64_t settlingRemainingSeconds = 0;
  std::vector<std::string> defenderGiftIds;
  std::vector<std::string> attackerGiftIds;
  std::vector<RuntimeUserContribution> defenderTopSupporters;
  std::vector<RuntimeUserContribution> attackerTopSupporters;
  GiftDetailList defenderGiftDetails;
  GiftDetailList attackerGiftDetails;
  GiftDetailList currentUnassignedGiftDetails;
  /// Newest first, a node list: the text of a snapshot keeps a share of each
  /// record rather than a copy, so a settled round is held once.
  IndirectDeque<RuntimePkRoundRecord> roundRecords;
  std::optional<std::vector<RuntimePkReviveRecord>> reviveRecords;
  std::optional<RuntimePkReviveSnapshot> revive;
  std::optional<std::string> winner;
  std::optional<RoundAdjustments> roundAdjustments;
};

/// The revive object.
nlohmann::json write_pk_revive_snapshot(const RuntimePkReviveSnapshot& revive,
                                        SnapshotLists lists = SnapshotLists::full);
/// The PK part as a JSON object.
nlohmann::json write_pk_mode_snapshot(const PkModeSnapshot& part, SnapshotLists lists = SnapshotLists::full);

/// Adds "pk" to the open snapshot object (null when the part is absent).
void write_pk_mode_field(nlohmann::json& snapshot, const std::optional<PkModeSnapshot>& part,
                         SnapshotLists lists = SnapshotLists::full);
/// Adds "roundAdjustments" to an open part object (null when absent); the
/// ids come out byte-sorted.
void write_round_adjustments_field(nlohmann::json& part, const std::optional<RoundAdjustments>& adjustments);
/// Adds a list of finished revives under `key` ("records", "reviveRecords").
void write_pk_revive_records_field(nlohmann::json& object, const char* key,
                                   const std::vector<RuntimePkReviveRecord>& records);

}  // namespace zelto::engine
