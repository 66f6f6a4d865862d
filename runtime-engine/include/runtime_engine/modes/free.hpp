#pragma once
// Free mode: the anchors of the preset take turns; one active anchor plays a
// timed round, every gift of the round and the viewers' interaction votes
// count for it, a round may carry a target score, and each finished round is
// written down as a round record.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ordered_map.hpp"
#include "runtime_engine/combo.hpp"
#include "runtime_engine/events.hpp"
#include "runtime_engine/mode.hpp"
#include "runtime_engine/mode_hooks.hpp"
#include "runtime_engine/modes/interactive_vote.hpp"
#include "runtime_engine/modes/round_book.hpp"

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

/// The `Free` variant of the configured game.
class FreeModeState final : public RoundBook,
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

  /// The free settings command: a one-shot target for the next round.
  void set_round_target(std::optional<bool> enabled, std::int64_t score);
  /// The baseline command; absent when both maps are unchanged.
  std::optional<RuntimeStep> set_score_baseline(const std::vector<std::pair<std::string, std::int64_t>>& scores,
                                                const std::vector<std::pair<std::string, std::int64_t>>& votes);

  InsertionOrderedMap<std::int64_t> score_baseline;  ///< adds to score and total
  InsertionOrderedMap<std::int64_t> vote_baseline;   ///< adds to score only
  FreeModeConfig config;
  RoundTargetOverride round_target_override;

 private:
  void read_mode_config() override;
  void reset_for_start(std::int64_t now) override;
  void restore_booked_scores(const BookedScores& scores) override;
  void freeze_round(std::int64_t now) override;
  void before_round_end(std::int64_t now) override;
  void enter_next_round(std::vector<RuntimeEvent>& events, std::int64_t now) override;
  const InteractiveVoteConfig& vote_config() const override { return config.interactiveVote; }
  bool rotation_skips_eliminated() const override { return true; }
  void refresh_standings() override;
  void refresh_round_view(std::int64_t now) override;

  /// Settles the round that ends now: the result and round record, the
  /// round's tables cleared, the next anchor made active; answers ROUND_END.
  RuntimeEvent settle_round(std::string_view reason, std::int64_t now) override;
  /// Counts votes for the anchor; TARGET_REACHED when they lift the round over
  /// its target.
  std::vector<RuntimeEvent> add_interaction_votes(std::string_view anchorId, std::int64_t commentVotes,
                                                  std::int64_t likeVotes);
  /// The anchor selection; ANCHOR_SWITCH when it applied.
  std::optional<RuntimeStep> switch_to_anchor(const std::string& anchorId);
  /// The round's score with its votes.
  std::int64_t score_with_votes() const;
  /// The round's target: the free part's, else the configured one.
  std::pair<bool, std::int64_t> round_target() const;
  double current_progress() const;
};

/// The builder that configure uses for free presets.
std::unique_ptr<RuntimeModeState> make_free_mode_state(const RuntimeConfigurePayload& payload, std::int64_t now,
                                                       ComboHighWaterHandle handle);

}  // namespace zelto::engine
