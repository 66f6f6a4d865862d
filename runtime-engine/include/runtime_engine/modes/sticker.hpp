#pragma once
// Sticker mode: a board of anchor and gameplay slots on two pages. Gifts bind
// to anchors through their exclusive gifts, viewer bindings or the host's
// manual assignment; likes and comments add interaction votes; the board
// shows decay windows, effect ranks and the round clock, flips pages, and
// keeps a record of every finished round.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/ordered_map.hpp"
#include "runtime_engine/combo.hpp"
#include "runtime_engine/events.hpp"
#include "runtime_engine/mode.hpp"
#include "runtime_engine/mode_hooks.hpp"
#include "runtime_engine/modes/round_life_cycle.hpp"
#include "runtime_engine/model/assignment_payloads.hpp"
#include "runtime_engine/modes/interactive_vote.hpp"
#include "runtime_engine/rankings.hpp"

namespace zelto::engine {

// ---------------------------------------------------------------------------
// Settings

/// One configured cell of a page.
struct StickerSlotConfig {
  std::string sourceType;  ///< "anchor_exclusive" or "gameplay"
  std::int64_t slotIndex = 0;
  std::optional<std::string> anchorId;
  std::optional<std::string> gameplayGiftId;
  std::string label;  ///< at most 30 characters
};

/// One page of the board ("A" or "B").
struct StickerPageConfig {
  std::string page;
  std::vector<StickerSlotConfig> slots;
};

/// A configured gameplay gift.
struct StickerGameplayGiftConfig {
  std::string giftId;  ///< never empty
  std::string giftName;
  std::string giftIcon;
  std::string displayName;
  std::string effectImageUrl;  ///< a canonical dance-effect address or empty
  std::int64_t effectId = 0;   ///< 0..14, 0 for none
  std::int64_t durationSeconds = 0;  ///< 0..999
  std::optional<std::int64_t> gridIndex;  ///< 0..8, unique
};

/// The normalised sticker settings; reading never fails.
struct StickerModeConfig {
  std::string type = "scoring";
  std::string layoutPreset = "8x3";
  std::string danceModel = "timing";
  std::optional<nlohmann::json> teamStyle;
  std::vector<StickerPageConfig> pages;  ///< always "A" then "B"
  std::vector<StickerGameplayGiftConfig> gameplayGifts;
  bool countdownEnabled = true;
  std::int64_t countdownDuration = 300;
  bool decayEnabled = false;
  std::int64_t decayDuration = 30;
  bool dynamicIconEnabled = false;
  StickerBackgroundEffect backgroundEffect{true, "score", "top1", "gold"};
  bool countdownDarkBackground = false;
  std::string countdownAlign = "center";
  bool gameplayQuantityVisible = false;
  bool gamesWidgetEnabled = true;
  bool autoFlipEnabled = false;
  bool autoPauseOnTimeout = false;
  std::int64_t flipInterval = 5;
  std::string scoreDisplay = "quantity";
  bool scoreBarEnabled = false;
  std::int64_t scoreBarTargetScore = 1000;
  bool scoreVisible = true;
  bool exclusiveGiftAutoBindEnabled = true;
  InteractiveVoteConfig interactiveVote;

  /// Scoring board with the countdown on.
  bool counts_down() const { return type == "scoring" && countdownEnabled; }
  /// Scoring board with decay windows.
  bool decays() const { return type == "scoring" && decayEnabled; }
};

/// The settings of a preset (all defaults without one).
StickerModeConfig parse_sticker_mode_settings(const std::optional<RuntimePresetSnapshot>& preset);

/// The base address of the dance-effect images; ends in "/".
inline constexpr std::string_view kStickerAssetBaseUrl = "https://assets.zeltoplus.com/";
/// The canonical image address of dance effect `n` (1..7).
std::string sticker_effect_image_url(int n);

/// The effect catalogue: gift display names and gift ids to effect keys.
struct StickerEffectRow {
  std::string_view from;
  std::string_view key;
};
const std::vector<StickerEffectRow>& sticker_effect_names();
const std::vector<StickerEffectRow>& sticker_effect_gift_ids();
/// The catalogue key form of a gift name ("You're awesome" → "youre_awesome").
std::string normalize_effect_name(std::string_view name);
/// The effect key of a gift name, else of a gift id; absent when neither hits.
std::optional<std::string_view> lookup_effect_key(std::string_view name, std::string_view id);

// ---------------------------------------------------------------------------
// Tallies and records

struct StickerLastGift {
  std::string giftId;
  std::string giftName;
  std::optional<std::string> giftIcon;
};

struct StickerAnchorTally {
  InsertionOrderedMap<std::int64_t> supporters;
  InsertionOrderedMap<RuntimeGiftTally> other_gifts;
  StickerLastGift last_gift;
  std::int64_t gift_score = 0;
  std::int64_t gift_count = 0;
  std::int64_t last_gift_at = 0;
  std::int64_t exclusive_quantity = 0;
  std::int64_t exclusive_score = 0;
  std::int64_t comment_votes = 0;
  std::int64_t like_votes = 0;
};

struct StickerUserAnchorTally {
  std::optional<std::string> anchor_name;
  std::int64_t score = 0;
  std::int64_t quantity = 0;
};

struct StickerUserTally {
  std::string user_name;
  std::optional<std::string> user_avatar;
  std::optional<std::string> sender_tiktok_id;
  std::int64_t score = 0;
  std::int64_t gift_count = 0;
  InsertionOrderedMap<StickerUserAnchorTally> anchors;
};

struct StickerGiftTally {
  std::int64_t quantity = 0;
  std::int64_t score = 0;
  std::int64_t last_at = 0;
};

/// One set of totals (the session's or the round's).
struct StickerTallies {
  InsertionOrderedMap<StickerAnchorTally> anchors;
  InsertionOrderedMap<StickerUserTally> users;
  InsertionOrderedMap<StickerGiftTally> gifts;
  InsertionOrderedMap<std::int64_t> gameplay_gift_quantities;
  std::int64_t total_diamonds = 0;
};

/// The share of one gift applied to or withdrawn from a set of tallies.
struct StickerBoundGift {
  std::string userId;
  std::string giftId;
  std::string giftName;
  std::optional<std::string> giftIcon;
  std::string bindType;
  std::string sourceType;
  std::int64_t quantity = 0;
  std::int64_t total = 0;
  std::optional<std::string> anchorId;
  std::optional<std::string> anchorName;
};

/// The intake's record of one gift.
struct StickerWorkingDetail {
  std::string messageId;
  std::string userId;
  std::string userName;
  std::string giftId;
  std::string giftName;
  std::string tiktokRoomId;
  std::optional<std::string> userAvatar;
  std::optional<std::string> senderTiktokId;
  std::optional<std::string> giftIcon;
  std::optional<std::string> groupId;
  std::optional<std::string> comboKey;
  std::optional<std::string> logId;
  std::optional<std::string> msgId;
  std::optional<std::int64_t> level;
  std::optional<std::int64_t> sendType;
  std::int64_t messageTimestamp = 0;
  std::int64_t quantity = 0;
  std::int64_t unitPrice = 0;
  std::int64_t totalPrice = 0;
  std::int64_t repeatCount = 0;
  bool repeatEnd = false;
  bool isCombo = false;
  bool pending = false;
  std::optional<std::int64_t> accumulatedQuantity;
  std::optional<std::int64_t> accumulatedTotal;
  std::optional<std::string> anchorId;
  std::optional<std::string> anchorName;
  std::optional<std::string> bindType;
  std::optional<std::string> sourceType;
};

/// A combo being accumulated, or a finished one kept to absorb late copies.
struct PendingStickerGift {
  StickerWorkingDetail detail;
  std::int64_t counted = 0;
  std::int64_t quantity = 0;
  std::int64_t total = 0;
  std::int64_t updatedAt = 0;
  bool finalized = false;
};

struct StickerUserBinding {
  std::string anchorId;
  std::string bindType;  ///< "auto", "manual" or "single"
};

/// An assignable record of a counted gift; all records of one combo share
/// one `recordId`.
struct StickerGiftRecord {
  std::uint32_t recordId = 0;
  std::string messageId;
  std::string userId;
  std::string giftId;
  std::optional<std::string> groupId;
  std::string bindType;
  std::string sourceType;
  std::optional<std::string> anchorId;
  std::int64_t quantity = 0;
  std::int64_t total = 0;
  bool finished = false;
  std::optional<std::string> finishingMessageId;
};

/// The records in arrival order and the open records of each combo.
struct StickerGiftRecords {
  std::vector<StickerGiftRecord> records;
  InsertionOrderedMap<std::vector<std::size_t>> index;
  std::uint32_t nextId = 0;
};

struct StickerDecayEffect {
  std::optional<std::int64_t> expires_at;
  std::optional<std::int64_t> last_triggered_at;
  std::int64_t quantity = 0;
  std::int64_t score = 0;
};

/// Most gift details per published list.
inline constexpr std::size_t kStickerGiftDetailLimit = 500;
/// Most gift records before a block is trimmed.
inline constexpr std::size_t kStickerGiftRecordLimit = 50000;
/// Records trimmed in one block.
inline constexpr std::size_t kStickerGiftRecordTrim = 5000;
/// Most finished rounds kept.
inline constexpr std::size_t kStickerRoundRecordLimit = 50;

/// Adds one accepted gift to a set of tallies.
void add_sticker_gift_totals(StickerTallies& tallies, const StickerGiftDetail& detail,
                             const std::optional<std::string>& senderId, std::int64_t now);
/// Applies (+1) or withdraws (-1) a bound share.
void adjust_sticker_binding_count(StickerTallies& tallies, const StickerBoundGift& share, std::int64_t delta);
/// The combo aggregate handed to `upsert_sticker_gift_detail`.
struct StickerComboAggregate {
  std::optional<std::string> messageId;
  std::int64_t quantity = 0;
  std::int64_t total = 0;
};
/// Puts a detail at the front of a list (merging a pending combo entry).
void upsert_sticker_gift_detail(std::vector<StickerGiftDetail>& list, const StickerGiftDetail& detail,
                                const std::optional<StickerComboAggregate>& aggregate);
/// Finishes the open records of a combo.
void close_sticker_gift_records(StickerGiftRecords& records, const std::optional<std::string>& comboKey,
                                const std::string& closingMessageId);
/// GIFT_RECEIVED of a finished sticker gift.
RuntimeEvent build_sticker_gift_received_event(std::int64_t roundNumber, const StickerWorkingDetail& detail,
                                               std::string_view reason, std::int64_t quantity, std::int64_t total);
/// Marks a combo's pending details final with the given figures.
void finalize_pending_gift_details(std::vector<StickerGiftDetail>& list, std::string_view key,
                                   std::string_view reason, std::int64_t quantity, std::int64_t total);

// ---------------------------------------------------------------------------
// The state

/// The `Sticker` variant of the configured game.
class StickerModeState final : public RoundLifeCycle,
                               public LiveVoteReceiver,
                               public ModeSettingsUpdate,
                               public PresetContextRefresh {
 public:
  StickerModeState(const RuntimeConfigurePayload& payload, std::int64_t now, ComboHighWaterHandle handle);

  GameMode game_mode() const override { return GameMode::sticker; }
  void refresh(std::int64_t now) override { refresh_sticker_projection(now); }
  std::optional<RuntimeStep> tick(std::int64_t now) override;
  std::optional<RuntimeStep> apply_gift(const LiveGiftEvent& gift, std::int64_t now) override;

  std::optional<RuntimeStep> apply_like(const LiveLikeEvent& like, std::int64_t now) override;
  std::optional<RuntimeStep> apply_comment(const LiveCommentEvent& comment, std::int64_t now) override;
  std::optional<RuntimeStep> update_mode_settings(const std::optional<RuntimeModeSettings>& settings,
                                                  std::int64_t now) override;
  std::optional<RuntimeStep> refresh_preset_context(RuntimeRefreshPresetContextPayload payload,
                                                    std::int64_t now) override;


  /// The host's manual assignment; the error text when it is refused (the
  /// state is then unchanged). `unmatched` tells whether nothing was found.
  Result<RuntimeStep> assign_sticker_gift(const AssignStickerGiftPayload& payload, std::int64_t now,
                                          bool& unmatched);

  /// Rebuilds every derived part of the snapshot; running it twice with the
  /// same time changes nothing.
  void refresh_sticker_projection(std::int64_t now);
  /// The board anchors in display order, and as a set.
  const std::vector<std::string>& board_anchor_ids();
  const std::unordered_set<std::string>& board_anchor_set();
  /// Adds interaction votes for an anchor to both tallies.
  void apply_sticker_interaction_votes(std::string_view anchorId, bool comment, std::int64_t votes);

  RuntimeConfigurePayload configure_payload;
  std::optional<RuntimeModeSettings> mode_settings;
  ComboHighWaterHandle high_water = nullptr;
  StickerModeConfig config;

  StickerTallies session_tallies;
  StickerTallies round_tallies;
  StickerGiftRecords gift_records;
  InsertionOrderedMap<std::pair<std::string, std::optional<std::string>>> known_gifts;
  InsertionOrderedMap<PendingStickerGift> pending_gifts;
  InsertionOrderedMap<std::int64_t> seen_message_keys;
  std::int64_t seen_message_keys_pruned_at = 0;
  InsertionOrderedMap<StickerUserBinding> user_bindings;
  InsertionOrderedMap<StickerDecayEffect> decay_effects;
  std::optional<StickerGameplayEffect> active_gameplay_effect;
  InsertionOrderedMap<std::int64_t> gameplay_effect_ends;
  InteractiveVoteTallies vote_tallies;
  std::string current_page = "A";
  std::int64_t page_flipped_at = 0;

  /// The published gift lists and round records live in the sticker part.
  std::vector<StickerGiftDetail>& session_gift_details() { return mode_snapshot.sticker->currentGiftDetails; }
  std::vector<StickerGiftDetail>& round_gift_details() { return mode_snapshot.sticker->currentRoundGiftDetails; }
  IndirectDeque<StickerRoundRecord>& round_records() { return mode_snapshot.sticker->roundRecords; }

 private:
  // The life cycle's parts. The host does not prepare a sticker round.
  bool counts_down() const override { return config.counts_down(); }
  void reset_for_start(std::int64_t now) override { reset_sticker_round(now); }
  /// Each board anchor's booked score in its gift score and the diamonds,
  /// in the round's and the session's totals.
  void restore_booked_scores(const BookedScores& scores) override;
  bool plays_round(const RuntimeAnchorSnapshot& anchor) override { return board_anchor_set().count(anchor.id) > 0; }
  void freeze_round(std::int64_t now) override;
  std::vector<RuntimeEvent> flush_round_gifts(std::int64_t now) override {
    return finalize_sticker_pending_gifts("manual", now, true);
  }
  RuntimeEvent settle_round(std::string_view reason, std::int64_t now) override {
    return end_sticker_round(reason, now);
  }
  void enter_next_round(std::vector<RuntimeEvent>& events, std::int64_t now) override;
  bool prepare_marks_round() const override { return false; }
  RuntimeStep publish_round(std::vector<RuntimeEvent> events, std::int64_t now) override {
    return finish_sticker_step(std::move(events), now);
  }

  void read_settings();
  void reset_sticker_round(std::int64_t now);
  std::vector<RuntimeEvent> finalize_sticker_pending_gifts(std::string_view reason, std::int64_t now, bool all);
  RuntimeEvent end_sticker_round(std::string_view reason, std::int64_t now);
  void invalidate_board();
  RuntimeStep finish_sticker_step(std::vector<RuntimeEvent> events, std::int64_t now);
  void refresh_user_lists();


 public:
  /// Viewers in the order of one published list, kept sorted as totals
  /// change so that a gift re-places its sender instead of re-sorting all.
  struct RankedUsers {
    struct Row {
      const std::string* id = nullptr;  // the key of its tally entry
      std::int64_t score = 0;
      std::int64_t giftCount = 0;
      const DisplayNameKey* name = nullptr;
      std::uint64_t seq = 0;  // arrival order, the last tie-break
    };
    bool byGiftCount = false;
    std::vector<Row> rows;
    /// Each viewer's row as last placed, to find it again by search.
    std::unordered_map<std::string_view, Row> placed;
    bool before(const Row& a, const Row& b) const;
  };

 private:
  // What the projection can reuse between refreshes.
  std::optional<std::vector<std::string>> board_ids_;
  std::unordered_set<std::string> board_set_;
  bool users_rebuild_ = true;
  std::vector<std::string> changed_users_;
  RankedUsers session_users_;
  RankedUsers round_users_;
  RankedUsers round_ranking_{true, {}, {}};
  std::unordered_map<std::string, DisplayNameKey> name_keys_;

 public:
  /// Every user list is rebuilt at the next refresh.
  void mark_users_changed();
  /// One viewer's totals changed.
  void mark_user_changed(const std::string& userId);
  /// The sort key of a display name, worked out once.
  const DisplayNameKey& name_key(const std::string& name);
};

/// The builder that configure uses for sticker presets.
std::unique_ptr<RuntimeModeState> make_sticker_mode_state(const RuntimeConfigurePayload& payload, std::int64_t now,
                                                          ComboHighWaterHandle handle);

}  // namespace zelto::engine
