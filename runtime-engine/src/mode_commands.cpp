/*
 * Carries the host's commands and the live like and comment events to the current mode state. Each
 * job looks up the interface or concrete mode it needs with a dynamic_cast, so a command meant for
 * another mode does nothing to the running one. The usual path is to read the payload, require a
 * configured mode, freeze the last snapshot, call the mode and pass its optional step to
 * finish_or_unchanged. Live events instead detach the answered snapshot and call
 * keep_last_snapshot when no step comes back.
 */
#include "runtime_engine/mode_commands.hpp"

#include "core/json/access.hpp"

#include <limits>

#include "runtime_engine/modes/free.hpp"
#include "runtime_engine/modes/multi_pk.hpp"
#include "runtime_engine/modes/pk.hpp"
#include "runtime_engine/modes/solo.hpp"
#include "runtime_engine/modes/sticker.hpp"

namespace zelto::engine {
namespace {

using Json = nlohmann::json;

// Null both when there is no state and when the state is not a Hook, since a dynamic_cast of a
// null pointer is null. Callers must test the result unless they have already checked the type.
template <class Hook>
Hook* hook_of(RuntimeManager& manager) {
  return dynamic_cast<Hook*>(manager.mode.state());
}

// The host's commands may change the mode's snapshot without handing back a
// step; the last snapshot must keep showing what was answered before.
template <class Hook>
Hook* command_hook_of(RuntimeManager& manager) {
  freeze_last_snapshot(manager);
  return hook_of<Hook>(manager);
}

RuntimeJobOutput not_configured() { return failed_output(std::string(kRuntimeNotConfigured)); }

// An empty step is how a mode says that a command did not apply; it is answered as unchanged, not
// as a failure.
RuntimeJobOutput finish_or_unchanged(RuntimeManager& manager, std::optional<RuntimeStep> step) {
  if (!step) return unchanged_output(manager);
  return finish_runtime_step(manager, std::move(*step));
}

// The operation is called before this function returns, and only with a real solo state, so the
// lambdas passed in need no null check of their own.
template <class Operation>
RuntimeJobOutput run_solo_command(RuntimeManager& manager, Operation operation) {
  if (!manager.mode.is_configured()) return not_configured();
  auto* solo = command_hook_of<SoloModeState>(manager);
  if (!solo) return unchanged_output(manager);
  return finish_or_unchanged(manager, operation(*solo));
}

}  // namespace

// A mode that takes no votes, or no mode at all, gives an empty output instead of an error. The
// check goes through the const view, so in that case the last snapshot is not touched.
RuntimeJobOutput run_like_event_job(RuntimeManager& manager, std::int64_t now, const LiveLikeEvent& like) {
  if (!dynamic_cast<const LiveVoteReceiver*>(std::as_const(manager.mode).state())) return {};
  detach_answered_snapshot(manager);
  auto step = hook_of<LiveVoteReceiver>(manager)->apply_like(like, now);
  // No step means there is nothing to publish. The detach above has already happened, so this exit
  // has to call keep_last_snapshot before it returns.
  if (!step) {
    keep_last_snapshot(manager);
    return {};
  }
  return finish_runtime_step(manager, std::move(*step));
}

// Follows the same sequence as run_like_event_job: const check, detach, apply, then keep or
// finish. A change to that order belongs in both.
RuntimeJobOutput run_comment_event_job(RuntimeManager& manager, std::int64_t now, const LiveCommentEvent& comment) {
  if (!dynamic_cast<const LiveVoteReceiver*>(std::as_const(manager.mode).state())) return {};
  detach_answered_snapshot(manager);
  auto step = hook_of<LiveVoteReceiver>(manager)->apply_comment(comment, now);
  if (!step) {
    keep_last_snapshot(manager);
    return {};
  }
  return finish_runtime_step(manager, std::move(*step));
}

// Asks for the AnchorSelection interface rather than a concrete mode, so a mode takes part by
// implementing it and needs no change here.
RuntimeJobOutput run_runtime_select_anchor_job(RuntimeManager& manager, std::int64_t now,
                                               const std::string& anchorId) {
  if (!manager.mode.is_configured()) return not_configured();
  auto* selection = command_hook_of<AnchorSelection>(manager);
  if (!selection) return unchanged_output(manager);
  return finish_or_unchanged(manager, selection->select_anchor(anchorId, now));
}

RuntimeJobOutput update_runtime_mode_settings(RuntimeManager& manager,
                                              const std::optional<RuntimeModeSettings>& settings, std::int64_t now) {
  if (!manager.mode.is_configured()) return not_configured();
  auto* update = command_hook_of<ModeSettingsUpdate>(manager);
  if (!update) return unchanged_output(manager);
  return finish_or_unchanged(manager, update->update_mode_settings(settings, now));
}

// The same operation with the argument order of the other jobs, time before payload.
RuntimeJobOutput run_runtime_update_mode_settings_job(RuntimeManager& manager, std::int64_t now,
                                                      const std::optional<RuntimeModeSettings>& settings) {
  return update_runtime_mode_settings(manager, settings, now);
}

// Works on the mode alone and neither freezes the last snapshot nor finishes the step; a caller
// that has a manager must do both, as the job below does.
std::optional<RuntimeStep> refresh_runtime_preset_context(RuntimeMode& mode,
                                                          RuntimeRefreshPresetContextPayload payload,
                                                          std::int64_t now) {
  auto* refresh = dynamic_cast<PresetContextRefresh*>(mode.state());
  if (!refresh) return std::nullopt;
  return refresh->refresh_preset_context(std::move(payload), now);
}

RuntimeJobOutput run_runtime_refresh_preset_context_job(RuntimeManager& manager, std::int64_t now,
                                                        RuntimeRefreshPresetContextPayload payload) {
  if (!manager.mode.is_configured()) return not_configured();
  // The freeze is explicit because refresh_runtime_preset_context does its own cast and so does
  // not pass through command_hook_of.
  freeze_last_snapshot(manager);
  return finish_or_unchanged(manager, refresh_runtime_preset_context(manager.mode, std::move(payload), now));
}

// The payload is read before the configured check, so a malformed one is reported as such even
// when no game is set up.
RuntimeJobOutput run_runtime_assign_gift_job(RuntimeManager& manager, std::int64_t now, const Json& payload) {
  auto read = read_assign_runtime_gift_payload(payload);
  if (!read.ok()) return failed_output(read.failure("invalid assign_gift payload: ").message);
  if (!manager.mode.is_configured()) return not_configured();
  auto* assignment = command_hook_of<GiftAssignment>(manager);
  if (!assignment) return unchanged_output(manager);
  return finish_or_unchanged(manager, assignment->assign_gift(*read, now));
}

RuntimeJobOutput run_runtime_enter_solo_fever_job(RuntimeManager& manager, std::int64_t now) {
  return run_solo_command(manager, [now](SoloModeState& solo) { return solo.enter_fever(now); });
}

RuntimeJobOutput run_runtime_solo_countdown_step_job(RuntimeManager& manager, std::int64_t now) {
  return run_solo_command(manager, [now](SoloModeState& solo) { return solo.countdown_step(now); });
}

RuntimeJobOutput run_runtime_solo_countdown_reset_job(RuntimeManager& manager, std::int64_t now) {
  return run_solo_command(manager, [now](SoloModeState& solo) { return solo.countdown_reset(now); });
}

// A payload that is not an object keeps the defaults of FreeRoundTargetArgs. In an object, a
// missing or non-boolean enabled counts as true, so the string "no" still enables the target. A
// score written as 5.0 is not an integer in JSON terms and leaves the default score.
FreeRoundTargetArgs read_free_round_target_args(const Json& payload) {
  FreeRoundTargetArgs args;
  if (!payload.is_object()) return args;
  auto enabled = payload.find("enabled");
  args.enabled = (enabled != payload.end() && enabled->is_boolean()) ? enabled->get<bool>() : true;
  auto score = payload.find("score");
  if (score != payload.end() && score->is_number_integer()) {
    // Unsigned values can exceed the signed range. They are capped first, so 18446744073709551615
    // becomes 9223372036854775807 instead of turning negative in the cast.
    if (score->is_number_unsigned()) {
      const auto value = score->get<std::uint64_t>();
      const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      args.score = static_cast<std::int64_t>(value > limit ? limit : value);
    } else {
      args.score = score->get<std::int64_t>();
    }
  }
  return args;
}

// Setting the target yields no step, so the answer is the unchanged output in every configured
// mode; a mode other than free ignores the command.
RuntimeJobOutput run_runtime_set_free_round_target_job(RuntimeManager& manager, std::int64_t, std::optional<bool> enabled,
                                                       std::int64_t score) {
  if (!manager.mode.is_configured()) return not_configured();
  if (auto* free = command_hook_of<FreeModeState>(manager)) free->set_round_target(enabled, score);
  return unchanged_output(manager);
}

// Starts a round at a given time with given scores, but only where a plain start would be a fresh
// one and the round has not ended. Otherwise it acts as an ordinary start and ignores startedAt
// and scores: a running round is refreshed, a paused one resumes, an ended one starts anew. A mode
// without RoundLifeCycle also takes the ordinary start.
RuntimeJobOutput run_runtime_resume_round_job(RuntimeManager& manager, std::int64_t now, const StartedRoundArgs& round) {
  if (!manager.mode.is_configured()) return not_configured();
  const auto* view = dynamic_cast<const RoundLifeCycle*>(std::as_const(manager.mode).state());
  const bool idle = view && decide_start(view->game_mode(), view->snapshot()) == StartOutcome::fresh_start &&
                    view->snapshot().roundStatus != RuntimeRoundStatus::ended;
  if (!idle) return start_runtime(manager, now);
  // Cannot be null here: idle is true only if the same state has already passed the cast to
  // RoundLifeCycle.
  auto* state = command_hook_of<RoundLifeCycle>(manager);
  return finish_runtime_step(manager, state->start_round_at(round.startedAt, round.scores, now));
}

// Members for which i64_of finds no number are skipped, so one bad entry does not discard the
// rest. The pairs come out sorted by key, the order in which nlohmann::json keeps its objects.
std::vector<std::pair<std::string, std::int64_t>> read_baseline_pairs(const Json& value) {
  std::vector<std::pair<std::string, std::int64_t>> pairs;
  if (!value.is_object()) return pairs;
  for (const auto& [key, member] : value.items()) {
    if (auto number = json::i64_of(member)) pairs.emplace_back(key, *number);
  }
  return pairs;
}

// Scores and votes reach the mode in a single call and give a single step. In other modes the
// answer is unchanged.
RuntimeJobOutput run_runtime_set_free_score_baseline_job(
    RuntimeManager& manager, std::int64_t, const std::vector<std::pair<std::string, std::int64_t>>& scores,
    const std::vector<std::pair<std::string, std::int64_t>>& votes) {
  if (!manager.mode.is_configured()) return not_configured();
  auto* free = command_hook_of<FreeModeState>(manager);
  if (!free) return unchanged_output(manager);
  return finish_or_unchanged(manager, free->set_score_baseline(scores, votes));
}

namespace {

// A PK command: "Runtime is not configured" without a game, the last
// snapshot unchanged in another game or when the command does not apply.
template <class Operation>
RuntimeJobOutput run_pk_command(RuntimeManager& manager, Operation operation) {
  if (!manager.mode.is_configured()) return not_configured();
  auto* pk = command_hook_of<PkModeState>(manager);
  if (!pk) return unchanged_output(manager);
  return finish_or_unchanged(manager, operation(*pk));
}

}  // namespace

// Checks run from the payload inwards: its shape, then the target, then whether a PK game is there
// to take it.
RuntimeJobOutput run_runtime_prepare_revive_job(RuntimeManager& manager, std::int64_t now, const Json& payload) {
  auto read = read_pk_revive_prepare_payload(payload);
  if (!read.ok()) return failed_output(read.failure("invalid prepare_revive payload: ").message);
  // A revive needs a target to play for: a target of 0 or less would count as
  // reached before any gift.
  if (!(read->targetScore > 0)) {
    // The condition is the negation of a greater-than test, so a NaN would be refused here too; a
    // less-or-equal test would let it through.
    return failed_output(std::string(kPrepareReviveTargetRefused));
  }
  // Capturing by reference is enough, because run_pk_command calls the lambda before it returns.
  return run_pk_command(manager, [&](PkModeState& pk) { return pk.prepare_revive(*read, now); });
}

// This job and the start, pause, resume and cancel jobs below do not check the revive's phase.
// That decision is left to PkModeState, and an empty step from it gives the unchanged answer.
RuntimeJobOutput run_runtime_ready_revive_job(RuntimeManager& manager, std::int64_t now) {
  return run_pk_command(manager, [now](PkModeState& pk) { return pk.ready_revive(now); });
}
RuntimeJobOutput run_runtime_start_revive_job(RuntimeManager& manager, std::int64_t now) {
  return run_pk_command(manager, [now](PkModeState& pk) { return pk.start_revive(now); });
}
RuntimeJobOutput run_runtime_pause_revive_job(RuntimeManager& manager, std::int64_t now) {
  return run_pk_command(manager, [now](PkModeState& pk) { return pk.pause_revive(now); });
}
RuntimeJobOutput run_runtime_resume_revive_job(RuntimeManager& manager, std::int64_t now) {
  return run_pk_command(manager, [now](PkModeState& pk) { return pk.resume_revive(now); });
}
RuntimeJobOutput run_runtime_cancel_revive_job(RuntimeManager& manager, std::int64_t now) {
  return run_pk_command(manager, [now](PkModeState& pk) { return pk.cancel_revive(now); });
}

RuntimeJobOutput run_runtime_finish_revive_job(RuntimeManager& manager, std::int64_t now,
                                               const std::optional<std::string>& result) {
  return run_pk_command(manager, [&](PkModeState& pk) { return pk.finish_revive(result, now); });
}

// Does not use run_pk_command, because here a refusal must reach the host as a failure. A game of
// another mode and a refusal by the PK mode itself get the same message.
RuntimeJobOutput run_runtime_set_pk_win_streak_job(RuntimeManager& manager, std::int64_t now, std::int64_t value) {
  if (!manager.mode.is_configured()) return not_configured();
  auto* pk = command_hook_of<PkModeState>(manager);
  auto step = pk ? pk->set_win_streak(value, now) : std::nullopt;
  if (!step) {
    // Refused: the answer keeps the last snapshot.
    RuntimeJobOutput output = failed_output(std::string(kPkWinStreakRefused));
    output.snapshot = manager.last_snapshot;
    return output;
  }
  return finish_runtime_step(manager, std::move(*step));
}

RuntimeJobOutput run_runtime_set_pk_round_adjustments_job(
    RuntimeManager& manager, std::int64_t now, std::int64_t roundNumber,
    const std::vector<std::pair<std::string, std::int64_t>>& adjustments) {
  return run_pk_command(
      manager, [&](PkModeState& pk) { return pk.set_round_adjustments(roundNumber, adjustments, now); });
}

// The counterpart of the PK round adjustments for MultiPkModeState, which run_pk_command cannot
// serve because it looks for PkModeState.
RuntimeJobOutput run_runtime_set_multi_pk_round_adjustments_job(
    RuntimeManager& manager, std::int64_t now, std::int64_t round,
    const std::vector<std::pair<std::string, std::int64_t>>& pairs) {
  if (!manager.mode.is_configured()) return not_configured();
  auto* multi = command_hook_of<MultiPkModeState>(manager);
  if (!multi) return unchanged_output(manager);
  return finish_or_unchanged(manager, multi->set_round_adjustments(round, pairs, now));
}

// A payload that cannot be read returns before untracked is written, so the caller must give it a
// value beforehand. After that it starts as false and the mode receives it by reference.
RuntimeJobOutput run_runtime_assign_sticker_gift_job(RuntimeManager& manager, std::int64_t now, const Json& payload,
                                                     bool& untracked) {
  auto read = read_assign_sticker_gift_payload(payload);
  if (!read.ok()) return failed_output(read.failure("invalid assign_sticker_gift payload: ").message);
  untracked = false;
  // No mode and a mode other than sticker are answered alike, and before the freeze. Past this
  // check the cast below cannot give null, which is why its result is used untested.
  if (!dynamic_cast<const StickerModeState*>(std::as_const(manager.mode).state())) {
    return failed_output(std::string(kStickerAssignmentUnsupported));
  }
  auto* sticker = command_hook_of<StickerModeState>(manager);
  auto step = sticker->assign_sticker_gift(*read, now, untracked);
  // assign_sticker_gift returns a result with its own error text instead of an optional step, so a
  // refusal is passed on as a failure.
  if (!step.ok()) return failed_output(step.error());
  return finish_runtime_step(manager, std::move(*step));
}

}  // namespace zelto::engine
