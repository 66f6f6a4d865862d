#pragma once
// Free mode: the anchors of the preset take turns; one active anchor plays a
// timed round, every gift of the round and the viewers' interaction votes
// count for it, a round may carry a target score, and each finished round is
// written down as a round record. Also the pieces the solo mode shares: the
// anchor leaderboard, the final marking of a combo gift and the reason texts.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime_engine/combo.hpp"
#include "runtime_engine/events.hpp"
#include "runtime_engine/mode.hpp"
#include "runtime_engine/mode_hooks.hpp"
#include "runtime_engine/model/snapshot_runtime.hpp"
#include "runtime_engine/modes/interactive_vote.hpp"
#include "runtime_engine/modes/round_book.hpp"
#include "core/ordered_map.hpp"
#include "runtime_engine/rankings.hpp"

namespace zelto::engine {

/// The free mode's settings from the preset.
struct FreeModeConfig {
  std::int64_t roundDuration = 180;  ///< seconds, at least 1
  bool targetScoreEnabled = false;
  bool autoPauseOnTimeout = false;
  std::int64_t targetScore = 0;  ///< 0..999999999
  InteractiveVoteConfig interactiveVote;
};

/// The one-shot target of the next round start; no flag means no override.
struct RoundTargetOverride {
  std::optional<bool> enabled;
  std::int64_t score = 0;
};

/// Largest target score a setting or command can give.
inline constexpr std::int64_t kMaxTargetScore = 999999999;
/// Most entries of the snapshot's "userRanking".
inline constexpr std::size_t kUserRankingLimit = 100;

/// The `Free` variant of the configured game.
class FreeModeState final : public RuntimeModeState,
                            public RoundBook,
                            public LiveVoteReceiver,
                            public AnchorSelection,
                            public ModeSettingsUpdate,
                            public PresetContextRefresh {
 public:
  /// Configure: the preset's settings, the base snapshot with the current
  /// anchor active and the eliminated anchors marked, the clock stopped at the
  /// round duration.
  FreeModeState(const RuntimeConfigurePayload& payload, std::int64_t now, ComboHighWaterHandle handle);

  GameMode game_mode() const override { return GameMode::free; }
  const RuntimeSnapshot& snapshot() const override { return mode_snapshot; }
  void refresh(std::int64_t now) override;
  RuntimeStep start_round(std::int64_t now) override;
  RuntimeStep resume_round(std::int64_t now) override;
  RuntimeStep pause_round(std::int64_t now) override;
  RuntimeStep end_round(std::int64_t now) override;
  RuntimeStep prepare_round(std::int64_t now) override;
  RuntimeStep next_round(std::int64_t now) override;
  std::optional<RuntimeStep> tick(std::int64_t now) override;
  std::optional<RuntimeStep> apply_gift(const LiveGiftEvent& gift, std::int64_t now) override;

  std::optional<RuntimeStep> apply_like(const LiveLikeEvent& like, std::int64_t now) override;
  std::optional<RuntimeStep> apply_comment(const LiveCommentEvent& comment, std::int64_t now) override;
  std::optional<RuntimeStep> select_anchor(const std::string& anchorId, std::int64_t now) override;
  std::optional<RuntimeStep> update_mode_settings(const std::optional<RuntimeModeSettings>& settings,
                                                  std::int64_t now) override;
  std::optional<RuntimeStep> refresh_preset_context(RuntimeRefreshPresetContextPayload payload,
                                                    std::int64_t now) override;

  /// The free settings command: a one-shot target for the next round.
  void set_round_target(std::optional<bool> enabled, std::int64_t score);
  /// The baseline command; absent when both maps are unchanged.
  std::optional<RuntimeStep> set_score_baseline(const std::vector<std::pair<std::string, std::int64_t>>& scores,
                                                const std::vector<std::pair<std::string, std::int64_t>>& votes);

  /// The step of the current snapshot with `events`, after the refresh.
  RuntimeStep make_step(std::vector<RuntimeEvent> events);

  RuntimeSnapshot mode_snapshot;
  std::optional<std::int64_t> startedAt;
  std::optional<std::int64_t> round_deadline;
  InsertionOrderedMap<std::int64_t> score_baseline;  ///< adds to score and total
  InsertionOrderedMap<std::int64_t> vote_baseline;   ///< adds to score only
  FreeModeConfig config;
  RuntimeConfigurePayload configure_payload;
  std::optional<RuntimeModeSettings> mode_settings;
  RoundTargetOverride round_target_override;
  bool auto_paused_at_zero = false;
  ComboHighWaterHandle combo_high_water;
};

/// The builder that configure uses for free presets.
std::unique_ptr<RuntimeModeState> make_free_mode_state(const RuntimeConfigurePayload& payload, std::int64_t now,
                                                       ComboHighWaterHandle handle);

/// Reads `FreeModeConfig` from the state's preset into `config`.
void parse_free_mode_settings(FreeModeState& state);
/// Reads `FreeModeConfig` from a free section of a preset config.
FreeModeConfig read_free_mode_config(const nlohmann::json& section);

/// Recomputes the leaderboard, roster, user ranking and the free part's
/// derived members.
void refresh_free_standings(FreeModeState& state);

/// The leaderboard with the baselines and votes added (ranking includes all
/// of them; the total only the score baseline).
Leaderboard build_anchor_leaderboard(const std::vector<RuntimeAnchorSnapshot>& anchors,
                                     const InsertionOrderedMap<std::int64_t>& scoreBaseline,
                                     const InsertionOrderedMap<std::int64_t>& voteBaseline,
                                     const InsertionOrderedMap<AnchorVotes>& votes);
/// The ranking step: score descending, "displayOrder" ascending, stable.
Leaderboard rank_anchor_leaderboard(const std::vector<RuntimeAnchorSnapshot>& anchors);

/// The round's gifts newest first (see `fill_round_gifts`).
std::vector<RuntimeGiftDetail> list_round_gifts(const InsertionOrderedMap<RuntimeGiftDetail>& pending,
                                                const std::deque<RuntimeGiftDetail>& finished);
std::vector<RuntimeGiftDetail> list_free_round_gifts(const FreeModeState& state);

/// The anchor to play: the settings' selection, the free part's selection,
/// the active anchor (each only when it names an anchor), else the first
/// anchor not eliminated (the first anchor when all are).
std::optional<std::string> resolve_free_current_anchor(const RuntimeSnapshot& snapshot,
                                                       const std::optional<RuntimeModeSettings>& settings,
                                                       const std::vector<std::string>& eliminated);
/// `resolve_free_current_anchor` with the state's settings and eliminated list.
std::optional<std::string> current_free_anchor_id(const FreeModeState& state);

/// The progress shown for a round: the score with votes over the target when
/// one is enabled and above 0 (0..1), else 0.1 + 0.9 × the elapsed share.
double free_round_progress(std::int64_t scoreWithVotes, bool targetEnabled, std::int64_t target,
                           std::int64_t roundDuration, std::optional<std::int64_t> countdown);

/// Counts votes for the anchor; TARGET_REACHED when they lift the round over
/// its target.
std::vector<RuntimeEvent> apply_free_interaction_votes(FreeModeState& state, std::string_view anchorId,
                                                       std::int64_t commentVotes, std::int64_t likeVotes);

/// Books a message of an open combo: merged into its pending detail, or a new
/// pending detail of `quantity` and `score`.
void upsert_gift_contribution(InsertionOrderedMap<RuntimeGiftDetail>& pending, RoundGiftList& list,
                              std::string_view key, const RuntimeGiftDetail& detail, std::int64_t quantity,
                              std::int64_t score);
void upsert_free_gift_contribution(FreeModeState& state, std::string_view key, const RuntimeGiftDetail& detail,
                                   std::int64_t quantity, std::int64_t score);

/// The mode combo key of a finished gift, absent for a gift that is no combo.
std::optional<std::string> finished_combo_key(const FinishedGift& finished);
/// Moves the finished combo's detail to the front of `finished`; false when
/// it had no pending detail.
bool finalize_pending_gift(InsertionOrderedMap<RuntimeGiftDetail>& pending, std::deque<RuntimeGiftDetail>& finished,
                           RoundGiftList& list, const FinishedGift& gift);
bool finalize_free_pending_gift(FreeModeState& state, const FinishedGift& finished);

/// The final marking of a combo's detail from its finished gift.
void mark_gift_detail_final(RuntimeGiftDetail& detail, const FinishedGift& finished);

/// The binding of free gifts: the anchor at `index` ("AUTO"), or none ("NONE").
GiftEventBinding build_free_auto_binding(const FreeModeState& state, bool withAnchor, std::size_t index);

/// Closes pending combos (all, or only stale ones) and answers their
/// GIFT_RECEIVED events bound to the active anchor.
std::vector<RuntimeEvent> flush_free_pending_gifts(FreeModeState& state, FinalizationReason reason, bool all,
                                                   std::int64_t now);

/// Settles the round (result, record, reset, next anchor) and answers its
/// ROUND_END.
std::vector<RuntimeEvent> build_round_end_event(FreeModeState& state, std::string_view reason, std::int64_t now);

/// The free anchor selection; ANCHOR_SWITCH when it applied.
std::optional<RuntimeStep> select_free_anchor(FreeModeState& state, const std::string& anchorId);

/// True when the snapshot's free part lists the anchor as eliminated.
bool is_anchor_eliminated(const RuntimeSnapshot& snapshot, std::string_view anchorId);

}  // namespace zelto::engine
