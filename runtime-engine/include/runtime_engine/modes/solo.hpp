#pragma once
// Solo mode: one anchor's timed challenge that climbs level stages by score.
// In the "stage" sub-mode three levels lead to a breakthrough and optionally
// into a fever countdown; in the "free" sub-mode two levels and no fever.
// When the main countdown reaches zero the round pauses, enters the fever,
// shows a short end transition ("zero", then a clock) or ends. A manual mode
// holds the last ten seconds for the host to step down by command.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "runtime_engine/combo.hpp"
#include "runtime_engine/mode.hpp"
#include "runtime_engine/mode_hooks.hpp"
#include "runtime_engine/model/snapshot_free_solo.hpp"
#include "runtime_engine/modes/interactive_vote.hpp"
#include "runtime_engine/modes/round_book.hpp"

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
  SoloSubMode subMode = SoloSubMode::free;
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
class SoloModeState final : public RoundBook,
                            public LiveVoteReceiver,
                            public AnchorSelection,
                            public ModeSettingsUpdate,
                            public PresetContextRefresh,
                            public GiftAssignment {
 public:
  SoloModeState(const RuntimeConfigurePayload& payload, std::int64_t now, ComboHighWaterHandle handle);

  GameMode game_mode() const override { return GameMode::solo; }
  void refresh(std::int64_t now) override;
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

  std::optional<std::int64_t> fever_deadline;
  std::optional<std::int64_t> end_transition_deadline;
  SoloModeConfig config;

 private:
  void read_mode_config() override;
  void reset_for_start(std::int64_t now) override;
  /// The booked scores, then the stage they reach.
  void restore_booked_scores(const BookedScores& scores) override;
  void arm_round_clock(std::int64_t now) override;
  void rearm_round_clock(std::int64_t now) override;
  void freeze_round(std::int64_t now) override;
  void before_round_end(std::int64_t now) override;
  RuntimeEvent settle_round(std::string_view reason, std::int64_t now) override;
  void clear_round_clock() override;
  void enter_next_round(std::vector<RuntimeEvent>& events, std::int64_t now) override;
  void on_prepare(std::int64_t now) override;
  const InteractiveVoteConfig& vote_config() const override { return config.interactiveVote; }
  bool rotation_skips_eliminated() const override { return false; }
  void refresh_standings() override;
  void refresh_round_view(std::int64_t now) override;
};

/// The builder that configure uses for solo presets.
std::unique_ptr<RuntimeModeState> make_solo_mode_state(const RuntimeConfigurePayload& payload, std::int64_t now,
                                                       ComboHighWaterHandle handle);

}  // namespace zelto::engine
