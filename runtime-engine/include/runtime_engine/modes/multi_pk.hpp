#pragma once
// Multi-anchor PK: three to five anchors seated on numbered positions. Gifts
// score for the anchor of a position through the position's target gifts or
// through the anchor a sender follows; a round ends with up to `winnerCount`
// winners, each anchor keeping its own win count and streak. When the
// countdown runs out the board shows "zero" for a second, then a five-second
// clock, and then settles.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/ordered_map.hpp"
#include "runtime_engine/combo.hpp"
#include "runtime_engine/mode.hpp"
#include "runtime_engine/mode_hooks.hpp"
#include "runtime_engine/modes/round_life_cycle.hpp"
#include "runtime_engine/model/snapshot_multi_pk.hpp"
#include "runtime_engine/rankings.hpp"

namespace zelto::engine {

/// The multi-PK settings of a preset.
struct MultiPkModeConfig {
  std::int64_t playerCount = 3;  ///< 3, 4 or 5 positions
  std::int64_t winnerCount = 1;  ///< 1 .. playerCount − 1
  std::int64_t countdownDurationSeconds = 180;
  bool countdownEnabled = true;
  bool autoPauseOnTimeout = false;
  bool singleGiftBindEnabled = false;
  bool exclusiveGiftLimitEnabled = false;  ///< a position's gift is its anchor's exclusive gift
  bool exclusiveBindingActive = false;     ///< senders stay bound to the anchor they supported
};

/// The preset's target gifts by gift id.
using TargetGiftTable = InsertionOrderedMap<RuntimeTargetGift>;
/// For each gift id, the position numbers whose gifts list it, ascending.
using PositionGiftIndex = InsertionOrderedMap<std::vector<std::int64_t>>;

/// The object the settings are read from: the config's "multiPk" member when
/// it is an object, else the config itself; an empty object without a preset
/// or with a null config.
nlohmann::json multi_pk_settings_object(const std::optional<RuntimePresetSnapshot>& preset);
/// Reads the settings from the settings object; never fails.
MultiPkModeConfig read_multi_pk_mode_config(const nlohmann::json& settings);
/// The preset's "targetGifts" by trimmed gift id (the last entry of an id wins,
/// at the first one's place).
TargetGiftTable read_target_gift_table(const std::optional<RuntimePresetSnapshot>& preset);
/// At most 6 distinct trimmed, non-empty texts of a list, in order.
std::vector<std::string> read_unique_gift_ids(const nlohmann::json* value);
/// The gift index built from the positions' gift ids.
PositionGiftIndex index_position_gift_ids(const std::vector<MultiPkPositionSnapshot>& positions);

/// Score corrections of one round, by anchor id, in insertion order.
struct MultiPkRoundAdjustments {
  std::int64_t roundNumber = 0;
  InsertionOrderedMap<std::int64_t> scores;
};

/// One anchor that can win a round.
struct MultiPkWinnerCandidate {
  std::string anchorId;
  std::int64_t value = 0;
  std::int64_t order = 0;  ///< the position number
};

/// The winners of round `round`: candidates (first of each anchor) valued with
/// the adjustments stored for that round, by value descending, then order;
/// the first `winnerCount` (at least 1) whose value is above 0.
std::vector<std::string> select_multi_pk_round_winners(const std::optional<MultiPkRoundAdjustments>& adjustments,
                                                       std::int64_t round, std::int64_t winnerCount,
                                                       std::vector<MultiPkWinnerCandidate> candidates);

/// What a gift counts for: how it was decided and the position it went to.
struct MultiPkGiftAssignment {
  std::string bindType;  ///< "target" or "bound"
  std::int64_t position = 0;
  std::optional<std::string> anchorId;
};

/// The `MultiPk` variant of the configured game.
class MultiPkModeState final : public RoundLifeCycle,
                               public ModeSettingsUpdate,
                               public PresetContextRefresh,
                               public GiftAssignment {
 public:
  MultiPkModeState(const RuntimeConfigurePayload& payload, std::int64_t now, ComboHighWaterHandle handle);

  GameMode game_mode() const override { return GameMode::multi_pk; }
  void refresh(std::int64_t now) override;
  std::optional<RuntimeStep> tick(std::int64_t now) override;
  std::optional<RuntimeStep> apply_gift(const LiveGiftEvent& gift, std::int64_t now) override;

  std::optional<RuntimeStep> update_mode_settings(const std::optional<RuntimeModeSettings>& settings,
                                                  std::int64_t now) override;
  std::optional<RuntimeStep> refresh_preset_context(RuntimeRefreshPresetContextPayload payload,
                                                    std::int64_t now) override;
  std::optional<RuntimeStep> assign_gift(const AssignRuntimeGiftPayload& payload, std::int64_t now) override;

  /// Stores the score corrections of round `round` (pairs of 0 dropped; a
  /// repeated id keeps its first place and its last value) and re-decides an
  /// ended round; absent when the round is not the current one or the
  /// corrections are those already stored.
  std::optional<RuntimeStep> set_round_adjustments(std::int64_t round,
                                                   const std::vector<std::pair<std::string, std::int64_t>>& pairs,
                                                   std::int64_t now);

  const PositionGiftIndex& target_gift_positions() const { return target_gift_positions_; }

  RuntimeConfigurePayload configure_payload;
  std::optional<RuntimeModeSettings> mode_settings;
  MultiPkModeConfig config;

 private:
  using GiftList = std::deque<RuntimeMultiPkGiftDetail>;
  struct AnchorSupport {
    InsertionOrderedMap<UserTotal> totals;
    ContributionRanking ranking;
    std::vector<RuntimeUserContribution> ranked;
    bool changed = true;  ///< the seated position's top supporters are out of date
  };
  struct SettlementBaseline {
    std::int64_t roundNumber = 0;
    InsertionOrderedMap<std::int64_t> winCounts;
    InsertionOrderedMap<std::int64_t> winStreaks;
  };

  MultiPkModeSnapshot& view() { return *mode_snapshot.multiPk; }
  void read_settings();
  /// Seats the anchors and lays the positions out afresh when the layout is
  /// stale (true then), else brings their standings up to date.
  bool build_positions();
  void update_position_standings();
  void refresh_standings();
  void refresh_rankings();
  void refresh_round_clock(std::int64_t now);
  void reset_stage_to_main();
  void clear_round_tables();
  RuntimeStep publish(std::vector<RuntimeEvent> events, std::int64_t now);

  // Gift details and combos.
  GiftList& anchor_list(std::string_view anchorId);
  const MultiPkPositionSnapshot* position_of_anchor(std::string_view anchorId) const;
  RuntimeMultiPkGiftDetail bound_detail(const std::optional<MultiPkGiftAssignment>& assignment,
                                        const RuntimeGiftDetail& detail, std::int64_t value,
                                        std::int64_t quantity) const;
  void push_gift_detail(const std::optional<std::string>& anchorId, RuntimeMultiPkGiftDetail detail);
  void merge_pending_gift(const std::string& key, const std::optional<MultiPkGiftAssignment>& assignment,
                          const RuntimeGiftDetail& detail, std::int64_t dv, std::int64_t dq);
  void store_gift_detail(const RuntimeMultiPkGiftDetail& detail, const std::string& key);
  bool finalize_pending_gift(const FinishedGift& finished);
  GiftEventBinding gift_anchor_binding(const std::optional<MultiPkGiftAssignment>& assignment) const;
  std::vector<RuntimeEvent> flush_pending_gifts(FinalizationReason reason, bool all, std::int64_t now);
  /// Adds `dv` to the anchor's score and round score (saturating).
  void add_anchor_score(const std::string& id, std::int64_t dv);
  void credit_anchor(const MultiPkGiftAssignment& assignment, const RuntimeGiftDetail& detail, std::int64_t dv,
                     std::int64_t dq);

  // The life cycle's parts.
  bool counts_down() const override { return config.countdownEnabled; }
  void reset_for_start(std::int64_t now) override;
  bool plays_round(const RuntimeAnchorSnapshot& anchor) override { return position_of_anchor(anchor.id) != nullptr; }
  /// What the seated anchors were booked, in their scores and round scores.
  void restore_booked_scores(const BookedScores& scores) override;
  void rearm_round_clock(std::int64_t now) override;
  std::vector<RuntimeEvent> flush_round_gifts(std::int64_t now) override {
    return flush_pending_gifts(FinalizationReason::manual, true, now);
  }
  RuntimeEvent settle_round(std::string_view reason, std::int64_t now) override { return finish_round(reason, now); }
  void clear_round_clock() override;
  bool settles_before_next() const override { return true; }
  void enter_next_round(std::vector<RuntimeEvent>& events, std::int64_t now) override;
  RuntimeStep publish_round(std::vector<RuntimeEvent> events, std::int64_t now) override {
    return publish(std::move(events), now);
  }

  // Settlement.
  RuntimeEvent finish_round(std::string_view reason, std::int64_t now);
  void count_wins(const std::vector<RuntimeMultiPkRoundPositionRecord>& positions,
                  const std::vector<std::string>& winners);
  bool apply_round_adjustments(std::int64_t round);

  // Manual assignment.
  bool book_current_detail(const RuntimeMultiPkGiftDetail& detail, const MultiPkGiftAssignment& target);
  std::optional<RuntimeStep> assign_current_round(const AssignRuntimeGiftPayload& payload, std::int64_t now);
  std::optional<RuntimeStep> assign_finished_round(const AssignRuntimeGiftPayload& payload, bool restored,
                                                   std::int64_t now);
  bool restore_round_record(const AssignRuntimeGiftPayload& payload);
  RuntimeMultiPkRoundRecord* current_round_record();

  ComboHighWaterHandle combo_high_water_;
  nlohmann::json settings_object_;
  TargetGiftTable target_gift_table_;
  PositionGiftIndex target_gift_positions_;

  RoundGiftTracking round_gifts_;
  ContributionRanking contribution_ranking_;
  InsertionOrderedMap<RuntimeMultiPkGiftDetail> pending_gift_details_;
  // Every anchor's gift list of the round. The list of a seated anchor lives
  // in its position of the view (so a refresh moves lists instead of copying
  // them); its entry here is then empty and only keeps the anchor's place.
  InsertionOrderedMap<GiftList> anchor_gift_details_;
  InsertionOrderedMap<AnchorSupport> anchor_contributions_;
  InsertionOrderedMap<std::string> gift_follow_bindings_;
  InsertionOrderedMap<std::string> manual_follow_bindings_;
  InsertionOrderedMap<std::int64_t> win_counts_;
  InsertionOrderedMap<std::int64_t> win_streaks_;
  std::optional<SettlementBaseline> settlement_baseline_;
  std::optional<MultiPkRoundAdjustments> round_adjustments_;

  std::optional<std::int64_t> end_transition_deadline_;
  bool layout_stale_ = true;
};

/// The builder that configure uses for multi-PK presets.
std::unique_ptr<RuntimeModeState> make_multi_pk_mode_state(const RuntimeConfigurePayload& payload, std::int64_t now,
                                                           ComboHighWaterHandle handle);

}  // namespace zelto::engine
