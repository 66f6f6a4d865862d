#pragma once
// The sticker mode part of the runtime snapshot ("sticker").

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime_engine/model/gift_detail.hpp"
#include "runtime_engine/model/snapshot.hpp"

namespace zelto::engine {

/// Quantity per gameplay gift id, in the order the gifts first arrived; the
/// written object lists the ids byte-sorted.
using StickerGiftQuantities = std::vector<std::pair<std::string, std::int64_t>>;

/// One cell of a sticker page.
struct StickerSlotSnapshot {
  std::int64_t slotIndex = 0;
  std::string sourceType;
  std::optional<std::string> anchorId;
  std::optional<std::string> gameplayGiftId;
  std::string label;
  std::optional<std::string> giftId;
  std::optional<std::string> giftName;
  std::optional<std::string> giftIcon;
  std::optional<std::string> dynamicGiftIcon;
  std::optional<std::string> dynamicAssetKey;
  std::optional<std::string> effectImageUrl;
  std::optional<std::int64_t> effectId;
  std::optional<std::string> anchorName;
  std::optional<std::string> anchorAvatar;
  std::optional<bool> autoSwitchEnabled;
  std::int64_t quantity = 0;
  std::int64_t roundScore = 0;
  std::int64_t score = 0;
  std::int64_t commentVotes = 0;
  std::int64_t likeVotes = 0;
  std::int64_t effectRank = 0;
  std::optional<double> decayProgress;
  std::optional<std::int64_t> decayEndsAt;
  std::optional<std::int64_t> lastTriggeredAt;
};

/// One page of the board with its slots.
struct StickerPageSnapshot {
  std::string page;
  std::vector<StickerSlotSnapshot> slots;
};

/// The background effect settings (always written in full).
struct StickerBackgroundEffect {
  bool enabled = false;
  std::string basis = "recent";
  std::string range = "none";
  std::string color;
};

/// Per-gift tally of an anchor's other gifts.
struct RuntimeGiftTally {
  std::string giftId;
  std::string giftName;
  std::optional<std::string> giftIcon;
  std::int64_t quantity = 0;
  std::int64_t score = 0;
  bool operator==(const RuntimeGiftTally&) const = default;
};

/// One entry of the sticker anchor leaderboards.
struct StickerAnchorRank {
  std::string id;
  std::string name;
  std::optional<std::string> avatar;
  std::int64_t score = 0;
  std::int64_t rank = 0;
  std::int64_t roundCount = 0;
  std::int64_t gapToPrevious = 0;
  std::int64_t supporterCount = 0;
  std::int64_t exclusiveGiftQuantity = 0;
  std::int64_t giftCount = 0;
  std::int64_t giftScore = 0;
  std::int64_t commentVotes = 0;
  std::int64_t likeVotes = 0;
  std::vector<RuntimeGiftTally> otherGifts;
  bool operator==(const StickerAnchorRank&) const = default;
};

/// A user's score for one anchor.
struct RuntimeAnchorScore {
  std::string anchorId;
  std::string anchorName;
  std::optional<std::string> anchorAvatar;
  std::int64_t score = 0;
  bool operator==(const RuntimeAnchorScore&) const = default;
};

/// One user's totals on the sticker board, per anchor.
struct StickerUserContribution {
  std::int64_t rank = 0;
  std::string userId;
  std::optional<std::string> senderTiktokId;
  std::string userName;
  std::optional<std::string> userAvatar;
  std::int64_t score = 0;
  std::int64_t giftCount = 0;
  std::vector<RuntimeAnchorScore> anchors;
  bool operator==(const StickerUserContribution&) const = default;
};

/// A gift of the sticker board with its binding: written as one flat object
/// (the 30 gift keys, then the binding keys).
struct StickerGiftDetail {
  RuntimeGiftDetail detail;
  std::string bindType;
  std::string sourceType;
  std::optional<std::string> anchorId;
  std::optional<std::string> anchorName;
  std::optional<std::string> gameplayGiftId;
  std::optional<std::string> gameplayGiftName;
  bool operator==(const StickerGiftDetail&) const = default;
};

/// A configured gameplay gift.
struct StickerGameplayGift {
  std::string giftId;
  std::string giftName;
  std::string displayName;
  std::string giftIcon;
  std::optional<std::int64_t> effectId;
  std::string effectImageUrl;
  std::int64_t durationSeconds = 0;
  std::optional<std::int64_t> gridIndex;
  std::optional<std::int64_t> endsAt;
};

/// The gameplay effect playing now.
struct StickerGameplayEffect {
  std::string giftId;
  std::string gameplayGiftId;
  std::string giftName;
  std::string displayName;
  std::string effectImageUrl;
  std::optional<std::int64_t> effectId;
  std::int64_t expiresAt = 0;
  std::int64_t durationSeconds = 0;
  std::int64_t startedAt = 0;
  std::int64_t endsAt = 0;
};

/// One finished sticker round.
struct StickerRoundRecord {
  std::string id;
  std::int64_t roundNumber = 0;
  std::int64_t startedAt = 0;
  std::int64_t endedAt = 0;
  std::int64_t totalDiamonds = 0;
  std::vector<StickerGiftDetail> giftDetails;
  std::vector<StickerAnchorRank> anchorLeaderboard;
  std::vector<StickerUserContribution> userContributions;
  std::vector<std::string> activeAnchorIds;
  StickerGiftQuantities gameplayGiftQuantities;
  bool operator==(const StickerRoundRecord&) const = default;
};

/// The sticker mode's part of the snapshot.
struct StickerModeSnapshot {
  std::string type = "normal";
  std::string layoutPreset;
  std::string danceModel = "timing";
  std::optional<nlohmann::json> teamStyle;
  std::optional<InteractiveVoteConfig> interactiveVote;
  std::vector<StickerPageSnapshot> pages;
  std::vector<std::string> activeAnchorIds;
  std::string currentPage;
  std::string scoreDisplay;
  bool scoreBarEnabled = false;
  std::int64_t scoreBarTargetScore = 0;
  bool countdownEnabled = false;
  std::int64_t countdownDuration = 0;
  bool decayEnabled = false;
  std::int64_t decayDuration = 0;
  bool dynamicIconEnabled = false;
  StickerBackgroundEffect backgroundEffect;
  bool countdownDarkBackground = false;
  std::string countdownAlign = "center";
  bool gameplayQuantityVisible = false;
  bool gamesWidgetEnabled = false;
  bool scoreVisible = true;
  bool autoFlipEnabled = false;
  std::int64_t flipInterval = 0;
  std::vector<StickerGiftDetail> currentGiftDetails;
  std::vector<StickerGiftDetail> currentRoundGiftDetails;
  std::vector<StickerAnchorRank> currentAnchorLeaderboard;
  std::vector<StickerAnchorRank> currentRoundAnchorLeaderboard;
  std::vector<StickerUserContribution> currentUserContributions;
  std::vector<StickerUserContribution> currentRoundUserContributions;
  StickerGiftQuantities currentRoundGameplayGiftQuantities;
  /// Newest first, a node list: the text of a snapshot keeps a share of each
  /// record rather than a copy, so a settled round is held once.
  IndirectDeque<StickerRoundRecord> roundRecords;
  std::optional<StickerGameplayEffect> activeGameplayEffect;
  std::vector<StickerGameplayGift> gameplayGifts;
  bool exclusiveGiftAutoBindEnabled = false;
  bool bindingsSuspended = false;
  std::vector<std::string> autoSwitchAnchorIds;
};

/// The interaction-vote settings written in full.
nlohmann::json write_interactive_vote_config(const InteractiveVoteConfig& config);

/// Adds a list of sticker gift details under `key`.
void write_sticker_gift_details_field(nlohmann::json& object, const char* key,
                                      const std::vector<StickerGiftDetail>& list);
/// Adds a list of anchor ranks under `key`.
void write_sticker_anchor_ranks_field(nlohmann::json& object, const char* key,
                                      const std::vector<StickerAnchorRank>& list);
/// Adds a list of sticker user contributions under `key`.
void write_sticker_user_contributions_field(nlohmann::json& object, const char* key,
                                            const std::vector<StickerUserContribution>& list);
/// Adds a gift-quantity map under `key` (the caller leaves out an empty one).
void write_gift_quantities_field(nlohmann::json& object, const char* key, const StickerGiftQuantities& quantities);

/// The sticker part as a JSON object.
nlohmann::json write_sticker_mode_snapshot(const StickerModeSnapshot& part,
                                           SnapshotLists lists = SnapshotLists::full);
/// Adds "sticker" to the open snapshot object (null when the part is absent).
void write_sticker_mode_field(nlohmann::json& snapshot, const std::optional<StickerModeSnapshot>& part,
                              SnapshotLists lists = SnapshotLists::full);

}  // namespace zelto::engine
