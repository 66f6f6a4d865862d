#pragma once
// The jobs of the mode commands and live votes: likes and comments, anchor
// selection, the mode-settings update, the preset context refresh, the
// manual gift assignment and the solo and free commands. Each follows the
// standard job shape: "Runtime is not configured" without a game, the mode
// operation and `finish_runtime_step` when it applies, else the last
// snapshot unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "runtime_engine/manager.hpp"
#include "runtime_engine/mode_hooks.hpp"
#include "runtime_engine/modes/interactive_vote.hpp"

namespace zelto::engine {

/// A live like: counted by the mode's interaction vote; the empty output
/// when it counts for nothing (or no game is configured).
RuntimeJobOutput run_like_event_job(RuntimeManager& manager, std::int64_t now, const LiveLikeEvent& like);
/// A live comment, the same way.
RuntimeJobOutput run_comment_event_job(RuntimeManager& manager, std::int64_t now, const LiveCommentEvent& comment);

/// runtime_select_anchor.
RuntimeJobOutput run_runtime_select_anchor_job(RuntimeManager& manager, std::int64_t now,
                                               const std::string& anchorId);
/// The settings update: merges `settings` into the mode's stored ones.
RuntimeJobOutput update_runtime_mode_settings(RuntimeManager& manager,
                                              const std::optional<RuntimeModeSettings>& settings, std::int64_t now);
/// runtime_update_mode_settings.
RuntimeJobOutput run_runtime_update_mode_settings_job(RuntimeManager& manager, std::int64_t now,
                                                      const std::optional<RuntimeModeSettings>& settings);

/// Re-reads preset, selections and round context into the configured mode;
/// absent when nothing changed.
std::optional<RuntimeStep> refresh_runtime_preset_context(RuntimeMode& mode,
                                                          RuntimeRefreshPresetContextPayload payload,
                                                          std::int64_t now);
/// runtime_refresh_preset_context (the payload already read).
RuntimeJobOutput run_runtime_refresh_preset_context_job(RuntimeManager& manager, std::int64_t now,
                                                        RuntimeRefreshPresetContextPayload payload);

/// runtime_assign_gift: reads the payload first ("invalid assign_gift
/// payload: " and the reader's message), then assigns in the mode.
RuntimeJobOutput run_runtime_assign_gift_job(RuntimeManager& manager, std::int64_t now, const nlohmann::json& payload);

/// runtime_enter_solo_fever.
RuntimeJobOutput run_runtime_enter_solo_fever_job(RuntimeManager& manager, std::int64_t now);
/// runtime_solo_countdown_step.
RuntimeJobOutput run_runtime_solo_countdown_step_job(RuntimeManager& manager, std::int64_t now);
/// runtime_solo_countdown_reset.
RuntimeJobOutput run_runtime_solo_countdown_reset_job(RuntimeManager& manager, std::int64_t now);

/// What runtime_set_free_round_target captures.
struct FreeRoundTargetArgs {
  std::optional<bool> enabled;  ///< no flag: no override
  std::int64_t score = 0;
};
/// From the command's "payload": an object gives the flag ("enabled" when a
/// boolean, else true) and "score" when an integer (else 0); anything else no
/// flag and 0.
FreeRoundTargetArgs read_free_round_target_args(const nlohmann::json& payload);
/// runtime_set_free_round_target: stores a one-shot target in a free game and
/// answers the last snapshot.
RuntimeJobOutput run_runtime_set_free_round_target_job(RuntimeManager& manager, std::int64_t now,
                                                       std::optional<bool> enabled, std::int64_t score);

/// What runtime_resume_round captures: when the vendor's round started and
/// what it booked per anchor.
struct StartedRoundArgs {
  std::int64_t startedAt = 0;
  std::vector<std::pair<std::string, std::int64_t>> scores;
};
/// runtime_resume_round: a game whose round is idle here plays on the
/// vendor's started round (its start time and booked scores); anything else
/// is runtime_start.
RuntimeJobOutput run_runtime_resume_round_job(RuntimeManager& manager, std::int64_t now, const StartedRoundArgs& round);

/// One (anchor id, value) pair per member of an object whose value is an
/// integer fitting signed 64 bits, in key order; anything else is empty.
std::vector<std::pair<std::string, std::int64_t>> read_baseline_pairs(const nlohmann::json& value);
/// runtime_set_free_score_baseline.
RuntimeJobOutput run_runtime_set_free_score_baseline_job(
    RuntimeManager& manager, std::int64_t now, const std::vector<std::pair<std::string, std::int64_t>>& scores,
    const std::vector<std::pair<std::string, std::int64_t>>& votes);

// ---------------------------------------------------------------------------
// PK, multi-PK and sticker commands. A command that does not apply to the
// configured game (another mode, a revive in another phase) answers the last
// snapshot unchanged.

/// "PK win streak cannot be changed now".
inline constexpr std::string_view kPkWinStreakRefused = "PK win streak cannot be changed now";
/// A revive prepared with a target of 0 or less.
inline constexpr std::string_view kPrepareReviveTargetRefused =
    "invalid prepare_revive payload: targetScore must be greater than 0";
/// "Current runtime does not support sticker gift assignment".
inline constexpr std::string_view kStickerAssignmentUnsupported =
    "Current runtime does not support sticker gift assignment";

/// runtime_prepare_revive: reads the payload first ("invalid prepare_revive
/// payload: " and the reader's message; a target of 0 or less is refused),
/// then "Runtime is not configured", then the PK revive's preparation.
RuntimeJobOutput run_runtime_prepare_revive_job(RuntimeManager& manager, std::int64_t now,
                                                const nlohmann::json& payload);
/// runtime_ready_revive, runtime_start_revive, runtime_pause_revive,
/// runtime_resume_revive, runtime_cancel_revive: "Runtime is not
/// configured", else the revive command when its phase allows it.
RuntimeJobOutput run_runtime_ready_revive_job(RuntimeManager& manager, std::int64_t now);
RuntimeJobOutput run_runtime_start_revive_job(RuntimeManager& manager, std::int64_t now);
RuntimeJobOutput run_runtime_pause_revive_job(RuntimeManager& manager, std::int64_t now);
RuntimeJobOutput run_runtime_resume_revive_job(RuntimeManager& manager, std::int64_t now);
RuntimeJobOutput run_runtime_cancel_revive_job(RuntimeManager& manager, std::int64_t now);
/// runtime_finish_revive with the host's result, if any: only a revive that
/// was set up and has not ended yet (configured, prepared, running, paused).
RuntimeJobOutput run_runtime_finish_revive_job(RuntimeManager& manager, std::int64_t now,
                                               const std::optional<std::string>& result);
/// runtime_set_pk_win_streak: "Runtime is not configured"; refused
/// (`kPkWinStreakRefused`, with the last snapshot) outside a PK game with a
/// defender or while a revive is offered or under way.
RuntimeJobOutput run_runtime_set_pk_win_streak_job(RuntimeManager& manager, std::int64_t now, std::int64_t value);
/// runtime_set_pk_round_adjustments / runtime_set_multi_pk_round_adjustments:
/// "Runtime is not configured"; the adjustments of the current round, else
/// the last snapshot unchanged.
RuntimeJobOutput run_runtime_set_pk_round_adjustments_job(
    RuntimeManager& manager, std::int64_t now, std::int64_t roundNumber,
    const std::vector<std::pair<std::string, std::int64_t>>& adjustments);
RuntimeJobOutput run_runtime_set_multi_pk_round_adjustments_job(
    RuntimeManager& manager, std::int64_t now, std::int64_t roundNumber,
    const std::vector<std::pair<std::string, std::int64_t>>& adjustments);
/// runtime_assign_sticker_gift: reads the payload first ("invalid
/// assign_sticker_gift payload: " and the reader's message; `untracked` is
/// then left alone), then `kStickerAssignmentUnsupported` without a sticker
/// game, else the sticker game's assignment. `untracked` is set only when an
/// assignment matched no tracked gift.
RuntimeJobOutput run_runtime_assign_sticker_gift_job(RuntimeManager& manager, std::int64_t now,
                                                     const nlohmann::json& payload, bool& untracked);

}  // namespace zelto::engine
