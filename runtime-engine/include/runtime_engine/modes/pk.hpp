#pragma once
// Two-anchor PK: a defender seat against an attacker seat. Gifts score for the
// side whose target gift they are (or for the anchor the sender follows), the
// round settles under the advantage rule, the defender's win streak carries
// over, the roster rotates between rounds, a defender who loses a long streak
// may play a revive, and the host can re-book gifts afterwards.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/ordered_map.hpp"
#include "runtime_engine/combo.hpp"
#include "runtime_engine/events.hpp"
#include "runtime_engine/mode.hpp"
#include "runtime_engine/mode_hooks.hpp"
#include "runtime_engine/modes/round_life_cycle.hpp"
#include "runtime_engine/model/assignment_payloads.hpp"
#include "runtime_engine/model/snapshot_pk.hpp"
#include "runtime_engine/rankings.hpp"

namespace zelto::engine {

/// How the side scores are credited to the seat anchors.
enum class PkScoringMethod { individual, split, defender };

/// The PK settings read from the preset; every field has its default.
struct PkModeConfig {
  bool countdownEnabled = true;
  bool autoPauseOnTimeout = false;
  std::int64_t countdownDurationSeconds = 180;
  std::string advantage = "defender";  ///< "defender", "attacker" or "draw"
  PkScoringMethod scoringMethod = PkScoringMethod::individual;
  bool autoRotateRosterEnabled = true;
  bool singleGiftBindEnabled = false;
  bool exclusiveGiftFollowEnabled = false;
  bool exclusiveBindingActive = false;
  std::vector<RuntimePkTargetGift> defenderSideGifts;
  std::vector<RuntimePkTargetGift> attackerSideGifts;
  PkDisplayOptions display;
  RuntimePkReviveConfig revive{false, 10, 60, {}};
  bool reviveAutoPauseOnTimeout = false;
};

/// Reads the settings object (the preset's "pk" object or the flat config);
/// never fails: wrong or missing values take their defaults.
PkModeConfig parse_pk_mode_settings(const nlohmann::json& section);
/// A side's target gifts: texts and objects with a text "giftId", first
/// occurrence of each id only.
std::vector<RuntimePkTargetGift> parse_pk_side_gifts(const nlohmann::json* value);
/// Delay rules, one per element, sorted by trigger percent (stable).
std::vector<RuntimePkReviveDelayRule> parse_pk_revive_delay_rules(const nlohmann::json* value);
/// The winner of a tie or a comparison of two sums: "defender", "attacker",
/// else the advantage text.
std::string decide_pk_winner_of(std::int64_t defenderSum, std::int64_t attackerSum, std::string_view advantage);

/// The match key of a detail: "user:gift:group" of a combo with a group id,
/// else its message id.
std::string pk_gift_detail_key(const RuntimeGiftDetail& detail);
/// A detail matches a wanted id by its key or by its message id.
bool pk_gift_detail_key_matches(const RuntimeGiftDetail& detail, std::string_view wanted);

/// A gift detail list kept newest first with an index by gift detail key, so
/// that finding and merging one gift does not walk the round's list.
class PkGiftDetailIndex {
 public:
  /// The first entry of `list` with `key`; null when none.
  RuntimeGiftDetail* find(GiftDetailList& list, const std::string& key);
  /// Puts `detail` (keyed `key`) at the front.
  void push_front(GiftDetailList& list, RuntimeGiftDetail detail, const std::string& key);
  /// Removes every entry keyed `key`; true when one was there.
  bool remove(GiftDetailList& list, const std::string& key);
  void clear() {
    positions_.clear();
    top_ = 0;
    size_ = 0;
  }

 private:
  void rebuild(const GiftDetailList& list);
  // key -> stamp; the entry with stamp s sits at index top_ - s.
  std::unordered_map<std::string, std::uint64_t> positions_;
  std::uint64_t top_ = 0;
  std::size_t size_ = 0;  // the list's length when last indexed
};

/// The `Pk` variant of the configured game. The PK part of its snapshot is
/// always present.
class PkModeState final : public RoundLifeCycle,
                          public ModeSettingsUpdate,
                          public PresetContextRefresh,
                          public GiftAssignment {
 public:
  /// Configure: the settings, the seats from the roster order, a fresh
  /// revive, an idle round with the full countdown.
  PkModeState(const RuntimeConfigurePayload& payload, std::int64_t now, ComboHighWaterHandle handle);

  GameMode game_mode() const override { return GameMode::pk; }
  void refresh(std::int64_t now) override;
  std::optional<RuntimeStep> tick(std::int64_t now) override;
  std::optional<RuntimeStep> apply_gift(const LiveGiftEvent& gift, std::int64_t now) override;

  std::optional<RuntimeStep> update_mode_settings(const std::optional<RuntimeModeSettings>& settings,
                                                  std::int64_t now) override;
  std::optional<RuntimeStep> refresh_preset_context(RuntimeRefreshPresetContextPayload payload,
                                                    std::int64_t now) override;
  std::optional<RuntimeStep> assign_gift(const AssignRuntimeGiftPayload& payload, std::int64_t now) override;

  // The revive commands; absent when the command does not apply now.
  std::optional<RuntimeStep> prepare_revive(const PkRevivePreparePayload& payload, std::int64_t now);
  std::optional<RuntimeStep> ready_revive(std::int64_t now);
  std::optional<RuntimeStep> start_revive(std::int64_t now);
  std::optional<RuntimeStep> pause_revive(std::int64_t now);
  std::optional<RuntimeStep> resume_revive(std::int64_t now);
  std::optional<RuntimeStep> cancel_revive(std::int64_t now);
  /// Ends a configured, prepared, running or paused revive with the host's
  /// result (or by score); absent in any other phase.
  std::optional<RuntimeStep> finish_revive(const std::optional<std::string>& result, std::int64_t now);
  /// The host's win streak; absent when it cannot be changed now.
  std::optional<RuntimeStep> set_win_streak(std::int64_t value, std::int64_t now);
  /// The host's per-anchor adjustments of round `roundNumber`; absent when
  /// they change nothing.
  std::optional<RuntimeStep> set_round_adjustments(std::int64_t roundNumber,
                                                   const std::vector<std::pair<std::string, std::int64_t>>& pairs,
                                                   std::int64_t now);

  PkModeConfig config;
  RuntimeConfigurePayload configure_payload;
  std::optional<RuntimeModeSettings> mode_settings;

 private:
  struct PendingPkGift {
    RuntimeGiftDetail detail;
    std::string side;  ///< "defender", "attacker" or "unassigned"
  };
  struct Assignment {
    std::string side;
    std::string anchorId;
  };
  struct RoundStartSides {
    std::optional<std::string> defender;
    std::optional<std::string> attacker;
    std::int64_t streakAtStart = 0;
    PkScoringMethod method = PkScoringMethod::individual;
  };
  struct SideBook {
    InsertionOrderedMap<UserTotal> contributions;
    ContributionRanking ranking;
    std::vector<RuntimeUserContribution> ranked;
  };

  PkModeSnapshot& view() { return *mode_snapshot.pk; }
  const PkModeSnapshot& view() const { return *mode_snapshot.pk; }
  std::optional<std::string> defender_seat() const;
  std::optional<std::string> attacker_seat() const;
  std::optional<std::string> seat_of(std::string_view side) const;
  GiftDetailList& list_of(std::string_view side);
  PkGiftDetailIndex& index_of(std::string_view side);
  SideBook& book_of(std::string_view side) { return side == "defender" ? defender_book_ : attacker_book_; }

  // Settings, seats and the projection.
  void read_settings();
  std::vector<RuntimePkTargetGift> side_target_gifts(std::string_view side) const;
  std::vector<std::string> order_anchor_roster(const std::optional<std::vector<std::string>>& preferred) const;
  std::pair<std::optional<std::string>, std::optional<std::string>> resolve_seats(
      const std::optional<std::string>& defender, const std::optional<std::string>& attacker,
      const std::optional<std::vector<std::string>>& preferred) const;
  void apply_seats(const std::optional<std::string>& defender, const std::optional<std::string>& attacker,
                   const std::vector<std::string>& seatOrder);
  void apply_seats_in_roster_order(const std::optional<std::string>& defender,
                                   const std::optional<std::string>& attacker,
                                   const std::optional<std::vector<std::string>>& preferred);
  void refresh_projection();
  void refresh_rankings();
  void write_config_back();
  RuntimePkReviveSnapshot new_revive(std::vector<RuntimePkReviveRecord> records) const;
  std::vector<RuntimePkReviveRecord> revive_history() const;
  RuntimeStep make_step(std::vector<RuntimeEvent> events);
  void refresh_round_clock(std::int64_t now);

  // Gifts of the round.
  std::optional<std::string> side_for_gift(std::string_view giftId) const;
  GiftEventBinding gift_context(std::string_view giftId, const std::optional<Assignment>& assignment) const;
  void record_side_gift(std::string_view side, const RuntimeGiftDetail& detail, std::int64_t amount,
                        std::int64_t count);
  void sync_anchor_scores();
  void file_detail(const PendingPkGift& entry);
  void store_detail(std::string_view side, RuntimeGiftDetail detail);
  void upsert_pending(const std::string& key, const std::string& side, const RuntimeGiftDetail& detail,
                      std::int64_t dv, std::int64_t dq);
  bool finalize_pending(const FinishedGift& finished);
  std::optional<Assignment> assignment_of_pending(const std::string& key) const;
  std::vector<RuntimeEvent> flush_pending(FinalizationReason reason, bool all, std::int64_t now);
  std::optional<RuntimeStep> apply_revive_gift(const LiveGiftEvent& gift, std::int64_t now);

  // Rounds: the life cycle's parts, and the settlement.
  bool counts_down() const override { return config.countdownEnabled; }
  void reset_for_start(std::int64_t now) override;
  bool plays_round(const RuntimeAnchorSnapshot& anchor) override;
  /// What the seats' anchors were booked in their sides' scores.
  void restore_booked_scores(const BookedScores& scores) override;
  std::int64_t count_round(std::int64_t roundCount) const override;
  void rearm_round_clock(std::int64_t now) override;
  void freeze_round(std::int64_t now) override;
  RuntimeEvent round_event(std::string_view type) const override;
  std::vector<RuntimeEvent> flush_round_gifts(std::int64_t now) override;
  RuntimeEvent settle_round(std::string_view reason, std::int64_t now) override { return finish_round(reason, now); }
  void clear_round_clock() override;
  bool settles_before_next() const override { return true; }
  void enter_next_round(std::vector<RuntimeEvent>& events, std::int64_t now) override;
  RuntimeStep publish_round(std::vector<RuntimeEvent> events, std::int64_t now) override;
  std::string decide_winner() const;
  RuntimeEvent finish_round(std::string_view reason, std::int64_t now);
  void update_revive_availability(const std::string& winner, std::int64_t streakBefore);
  void reevaluate_winner();
  void advance_round();
  void reset_round_state();
  void clear_round_maps(bool bindings);

  // Revive.
  GiftEventBinding revive_context() const;
  std::vector<RuntimeEvent> revive_received_events(const std::vector<FinishedGift>& finished) const;
  void apply_revive_delay_rules(std::int64_t now);
  RuntimeStep end_revive(const std::optional<std::string>& result, std::int64_t now);
  std::optional<RuntimeStep> tick_revive(std::int64_t now);

  // Manual assignment.
  std::optional<RuntimeStep> assign_live(const AssignRuntimeGiftPayload& payload);
  std::optional<RuntimeStep> assign_record(const AssignRuntimeGiftPayload& payload);
  void move_booked_detail(const RuntimeGiftDetail& detail, const std::string& from, const std::string& to);
  RuntimeStep finish_assignment();

  ComboHighWaterHandle combo_high_water_;
  RoundGiftTracking round_gifts_;
  RoundGiftTracking revive_gifts_;
  ContributionRanking round_ranking_;
  std::vector<RuntimeUserContribution> ranked_round_;
  SideBook defender_book_;
  SideBook attacker_book_;
  InsertionOrderedMap<PendingPkGift> pending_gifts_;  ///< by combo key
  PkGiftDetailIndex defender_index_;
  PkGiftDetailIndex attacker_index_;
  PkGiftDetailIndex unassigned_index_;
  InsertionOrderedMap<std::string> gift_follow_bindings_;
  InsertionOrderedMap<std::string> manual_follow_bindings_;
  std::optional<Assignment> pending_user_bound_;

  std::optional<std::int64_t> settling_deadline_;
  std::int64_t settling_remaining_ = 0;

  std::optional<std::int64_t> adjustments_round_;
  InsertionOrderedMap<std::int64_t> adjustments_;

  std::optional<std::int64_t> revive_deadline_;
  bool revive_auto_pause_ = false;
  bool revive_auto_paused_ = false;

  std::optional<RoundStartSides> round_start_sides_;
  std::int64_t streak_before_settlement_ = 0;
  std::int64_t consumed_win_streak_ = 0;
  std::int64_t consumed_before_settlement_ = 0;
  std::int64_t revive_trigger_streak_ = 0;
  bool hold_roster_after_revive_ = false;
  bool post_round_roster_mark_ = false;

  // The config written back is rebuilt only when its inputs change.
  std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> config_written_for_;
};

/// The builder that configure uses for PK presets.
std::unique_ptr<RuntimeModeState> make_pk_mode_state(const RuntimeConfigurePayload& payload, std::int64_t now,
                                                     ComboHighWaterHandle handle);

}  // namespace zelto::engine
