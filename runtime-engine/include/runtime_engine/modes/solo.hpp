#pragma once
// Solo mode: one anchor's timed challenge that climbs level stages by score.
// In the "stage" sub-mode three levels lead to a breakthrough and optionally
// into a fever countdown; in the "free" sub-mode two levels and no fever.
// When the main countdown reaches zero the round pauses, enters the fever,
// shows a short end transition ("zero", then a clock) or ends. A manual mode
// holds the last ten seconds for the host to step down by command.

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
#include "runtime_engine/modes/free.hpp"
#include "runtime_engine/modes/interactive_vote.hpp"
#include "core/ordered_map.hpp"

namespace zelto::engine {

/// Level scores of the "free" sub-mode.
struct SoloFreeLevels {
  std::int64_t level2Score = 0;
  std::int64_t level3Score = 0;  ///< never below `level2Score`
};

/// Level scores and fever settings of the "stage" sub-mode.
struct SoloStageLevels {
  std::int64_t level1Score = 0;
  std::int64_t level2Score = 0;  ///< never below `level1Score`
  std::int64_t level3Score = 0;  ///< never below `level2Score`
  bool feverEnabled = false;
  std::int64_t feverDuration = 60;
  bool overflowToFever = false;
};

/// The avatar effect raised for a big single gift.
struct SoloUserAvatarEffect {
  bool enabled = true;
  std::int64_t level1Threshold = 500;
  std::int64_t level2Threshold = 1000;
  std::int64_t level3Threshold = 2000;
  std::int64_t level4Threshold = 5000;
};

/// The solo mode's settings from the preset.
struct SoloModeConfig {
  std::string subMode = "free";  ///< "stage" or "free"
  std::int64_t roundDuration = 120;
  bool autoPauseOnTimeout = false;
  SoloFreeLevels free;
  SoloStageLevels stage;
  bool tenSecondsCountdownMode = false;  ///< the manual ten-second countdown
  bool anchorNameVisible = true;
  bool anchorAvatarVisible = true;
  std::int64_t numberStyle = 1;  ///< 1..3
  SoloUserAvatarEffect userAvatarEffect;
  InteractiveVoteConfig interactiveVote;
};

/// Longest fever, in seconds.
inline constexpr std::int64_t kMaxFeverSeconds = 7200;
/// The length of the end transition's "clock" stage, in seconds.
inline constexpr std::int64_t kEndTransitionClockSeconds = 5;

/// The `Solo` variant of the configured game.
class SoloModeState final : public RuntimeModeState,
                            public RoundBook,
                            public LiveVoteReceiver,
                            public AnchorSelection,
                            public ModeSettingsUpdate,
                            public PresetContextRefresh,
                            public GiftAssignment {
 public:
  SoloModeState(const RuntimeConfigurePayload& payload, std::int64_t now, ComboHighWaterHandle handle);

  GameMode game_mode() const override { return GameMode::solo; }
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
  std::optional<RuntimeStep> assign_gift(const AssignRuntimeGiftPayload& payload, std::int64_t now) override;

  /// The manual fever entry; absent when it does not apply.
  std::optional<RuntimeStep> enter_fever(std::int64_t now);
  /// One step down of the held countdown; absent without the hold.
  std::optional<RuntimeStep> countdown_step(std::int64_t now);
  /// The held countdown back to at most 10 seconds; absent without the hold.
  std::optional<RuntimeStep> countdown_reset(std::int64_t now);

  RuntimeSnapshot mode_snapshot;
  std::optional<std::int64_t> startedAt;
  std::optional<std::int64_t> round_deadline;
  std::optional<std::int64_t> fever_deadline;
  std::optional<std::int64_t> end_transition_deadline;
  SoloModeConfig config;
  bool auto_paused_at_zero = false;
  RuntimeConfigurePayload configure_payload;
  std::optional<RuntimeModeSettings> mode_settings;
  ComboHighWaterHandle combo_high_water;
};

/// The builder that configure uses for solo presets.
std::unique_ptr<RuntimeModeState> make_solo_mode_state(const RuntimeConfigurePayload& payload, std::int64_t now,
                                                       ComboHighWaterHandle handle);

/// Reads `SoloModeConfig` from a solo section of a preset config.
SoloModeConfig read_solo_mode_config(const nlohmann::json& section);
/// Reads the state's preset into `config`.
void parse_solo_mode_settings(SoloModeState& state);

/// A fresh stage part from the configuration.
SoloModeSnapshot init_solo_stage_state(const SoloModeState& state);
/// The target score of a stage ("lv1", "lv2", "lv3"; other names as "lv1").
std::int64_t get_solo_level_target(const SoloModeState& state, std::string_view stage);
/// The target shown during the fever and after the breakthrough.
std::int64_t solo_fever_target(const SoloModeState& state);
/// Recomputes the gift list, stage, target and progress; answers the target.
std::int64_t update_solo_stage(SoloModeState& state);
/// Projects the active clock into "roundClock" and "feverClock".
void update_solo_clock(SoloModeState& state, std::int64_t now);
/// Starts the fever with the carried seconds (kept only with overflow).
void enter_solo_fever(SoloModeState& state, std::int64_t carriedSeconds, std::int64_t now);
/// Back to no end transition.
void reset_solo_end_transition(SoloModeState& state);
/// The reaction to a countdown reaching zero.
RuntimeStep emit_solo_timeout_events(SoloModeState& state, std::vector<RuntimeEvent> events, std::int64_t now);
/// Writes the round record and answers ROUND_END.
std::vector<RuntimeEvent> build_solo_round_end_event(SoloModeState& state, std::string_view reason, std::int64_t now);
/// The derived lists of the snapshot.
void refresh_solo_standings(SoloModeState& state);
/// The settings' selection, the free part's selection, the active anchor,
/// else the first anchor.
std::optional<std::string> resolve_solo_current_anchor(const RuntimeSnapshot& snapshot,
                                                       const std::optional<RuntimeModeSettings>& settings);
/// Closes pending combos and answers their GIFT_RECEIVED events.
std::vector<RuntimeEvent> flush_solo_pending_gifts(SoloModeState& state, FinalizationReason reason, bool all,
                                                   std::int64_t now);
void upsert_solo_gift_contribution(SoloModeState& state, std::string_view key, const RuntimeGiftDetail& detail,
                                   std::int64_t quantity, std::int64_t score);
bool finalize_solo_pending_gift(SoloModeState& state, const FinishedGift& finished);
GiftEventBinding build_solo_auto_binding(const SoloModeState& state, bool withAnchor, std::size_t index);
/// `refresh_solo_standings`, then the step of the snapshot with `events`.
RuntimeStep finish_solo_step(SoloModeState& state, std::vector<RuntimeEvent> events);

/// The round's anchor: the newest record's once the round has ended, else
/// the active one.
std::optional<std::string> clone_current_anchor_id(const SoloModeState& state);
/// The sum of the final gifts assigned to another anchor than the round's.
std::int64_t sum_scores_excluding_anchor(const SoloModeState& state);
/// The stage sub-mode's level 3 score, 0 in the free sub-mode.
std::int64_t read_stage_level3_score(const SoloModeState& state);

/// The solo anchor selection (no event).
std::optional<RuntimeStep> select_solo_anchor(SoloModeState& state, const std::string& anchorId);

}  // namespace zelto::engine
