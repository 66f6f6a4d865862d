/*
 * Runs the round commands and the clock tick against the manager's current mode. A command first
 * needs a configured mode, then freezes the last snapshot and asks round_command_applies or
 * decide_start, which read the snapshot without changing it. The answer is either the mode's step
 * passed to finish_runtime_step or a refreshed snapshot. The tick goes another way: it detaches
 * the answered snapshot, lets the mode advance only while something is running, and then collects
 * the gift events that have come due.
 */
#include "runtime_engine/manager.hpp"

// Start, pause, end, prepare and next round, and the tick: the manager's side
// of every round operation. The manager decides from the mode's snapshot
// whether a command applies; the mode state carries the operation out.

namespace zelto::engine {
namespace {

bool status_is(const RuntimeSnapshot& snapshot, RuntimeRoundStatus status) { return snapshot.roundStatus == status; }

bool solo_end_transition_under_way(const RuntimeSnapshot& snapshot) {
  return snapshot.solo && snapshot.solo->endTransitionPhase != SoloEndTransitionPhase::none;
}

// The phase is matched by its exact text, so any other countdown phase does not count as an end
// transition.
bool multi_pk_in_end_transition(const RuntimeSnapshot& snapshot) {
  return snapshot.multiPk &&
         (snapshot.multiPk->countdownPhase == "zero" || snapshot.multiPk->countdownPhase == "clock");
}

bool pk_revive_running(const RuntimeSnapshot& snapshot) {
  return snapshot.pk && snapshot.pk->revive && snapshot.pk->revive->phase == "running";
}

// A command that does not apply: the mode refreshes and shows its snapshot;
// nothing is stored.
RuntimeJobOutput refreshed_output(RuntimeManager& manager, std::int64_t now) {
  RuntimeJobOutput output;
  output.snapshot = std::make_shared<const RuntimeSnapshot>(refresh_and_project(manager, now));
  return output;
}

using RoundOperation = RuntimeStep (RuntimeModeState::*)(std::int64_t);

// Shared path of the commands with a yes-or-no condition; the member pointer names the operation
// to run. The freeze must precede both the refresh and the operation, because either may change
// the mode's own snapshot.
RuntimeJobOutput run_round_command(RuntimeManager& manager, std::int64_t now, RoundCommand command,
                                   RoundOperation operation) {
  if (!manager.mode.is_configured()) return failed_output(std::string(kRuntimeNotConfigured));
  freeze_last_snapshot(manager);
  auto* state = manager.mode.state();
  if (!round_command_applies(command, state->game_mode(), state->snapshot())) return refreshed_output(manager, now);
  return finish_runtime_step(manager, (state->*operation)(now));
}

}  // namespace

// A pause is refused while a solo or multi_pk round plays its end transition, although the round
// still reads as running. Ending tests the round status alone, so a multi_pk round in phase
// "clock" can be ended but not paused.
bool round_command_applies(RoundCommand command, GameMode mode, const RuntimeSnapshot& snapshot) {
  const bool running = status_is(snapshot, RuntimeRoundStatus::running);
  switch (command) {
    case RoundCommand::pause:
      if (!running) return false;
      if (mode == GameMode::solo) return !solo_end_transition_under_way(snapshot);
      if (mode == GameMode::multi_pk) return !multi_pk_in_end_transition(snapshot);
      return true;
    case RoundCommand::end: return running_or_paused(snapshot);
    case RoundCommand::prepare:
      // Idle itself: no status, or ended, is not prepared.
      return mode != GameMode::sticker && status_is(snapshot, RuntimeRoundStatus::idle);
    case RoundCommand::next_round:
      // These two modes may leave a round that is still under way; the others must have ended
      // theirs first.
      if (mode == GameMode::pk || mode == GameMode::multi_pk) {
        return running_or_paused(snapshot) || status_is(snapshot, RuntimeRoundStatus::ended);
      }
      return status_is(snapshot, RuntimeRoundStatus::ended);
  }
  return false;
}

// The order of the tests matters. A running round is never restarted, and the check for the free
// part comes before the paused check, so a paused free or solo round without that part is not
// resumed. What is left, including an ended round or no status, is a fresh start.
StartOutcome decide_start(GameMode mode, const RuntimeSnapshot& snapshot) {
  if (status_is(snapshot, RuntimeRoundStatus::running)) return StartOutcome::unchanged;
  // Free and solo keep their round view in the free part; without it there
  // is no round to start.
  if ((mode == GameMode::free || mode == GameMode::solo) && !snapshot.free) return StartOutcome::unchanged;
  if (status_is(snapshot, RuntimeRoundStatus::paused)) return StartOutcome::resume;
  return StartOutcome::fresh_start;
}

// Start has three outcomes, resume being a separate operation, so it does not fit the yes-or-no
// path of run_round_command.
RuntimeJobOutput start_runtime(RuntimeManager& manager, std::int64_t now) {
  if (!manager.mode.is_configured()) return failed_output(std::string(kRuntimeNotConfigured));
  freeze_last_snapshot(manager);
  auto* state = manager.mode.state();
  switch (decide_start(state->game_mode(), state->snapshot())) {
    case StartOutcome::unchanged: return refreshed_output(manager, now);
    case StartOutcome::resume: return finish_runtime_step(manager, state->resume_round(now));
    case StartOutcome::fresh_start: return finish_runtime_step(manager, state->start_round(now));
  }
  return refreshed_output(manager, now);
}

RuntimeJobOutput run_runtime_start_job(RuntimeManager& manager, std::int64_t now) {
  return start_runtime(manager, now);
}

RuntimeJobOutput run_runtime_pause_job(RuntimeManager& manager, std::int64_t now) {
  return run_round_command(manager, now, RoundCommand::pause, &RuntimeModeState::pause_round);
}

RuntimeJobOutput run_runtime_end_job(RuntimeManager& manager, std::int64_t now) {
  return run_round_command(manager, now, RoundCommand::end, &RuntimeModeState::end_round);
}

RuntimeJobOutput run_runtime_prepare_job(RuntimeManager& manager, std::int64_t now) {
  return run_round_command(manager, now, RoundCommand::prepare, &RuntimeModeState::prepare_round);
}

RuntimeJobOutput run_runtime_next_round_job(RuntimeManager& manager, std::int64_t now) {
  return run_round_command(manager, now, RoundCommand::next_round, &RuntimeModeState::next_round);
}

// Gives no value when there is no mode, when nothing is running or when the mode has no step to
// report.
std::optional<RuntimeJobOutput> tick_runtime_clocks(RuntimeManager& manager, std::int64_t now) {
  // The const view serves for the checks; mutable access is taken only once a tick is really due.
  const RuntimeModeState* view = std::as_const(manager.mode).state();
  if (!view) return std::nullopt;
  detach_answered_snapshot(manager);
  // Pruning stands before the running check, so it also happens on ticks where the round is idle
  // or paused.
  prune_combo_high_water(manager.combo_high_water.table, now);
  const RuntimeSnapshot& snapshot = view->snapshot();
  // A revive runs on its own phase, so a PK game must go on ticking even when the round itself is
  // not running.
  const bool revive = view->game_mode() == GameMode::pk && pk_revive_running(snapshot);
  if (!revive && !status_is(snapshot, RuntimeRoundStatus::running)) return std::nullopt;
  auto step = manager.mode.state()->tick(now);
  if (!step) {
    // Follows the detach above on the path where no new snapshot is going to be stored.
    keep_last_snapshot(manager);
    return std::nullopt;
  }
  return finish_runtime_step(manager, std::move(*step));
}

RuntimeJobOutput run_runtime_tick_job(RuntimeManager& manager, std::int64_t now) {
  // A tick without a step becomes an empty output rather than an early return, so that gift events
  // can still be delivered with it.
  RuntimeJobOutput output = tick_runtime_clocks(manager, now).value_or(RuntimeJobOutput{});
  // Read in place: flushing the manager's combos changes neither the mode
  // nor the last snapshot.
  if (const RuntimeSnapshot* snapshot = manager.last_snapshot.peek()) {
    auto due = flush_due_gift_events(manager, now, *snapshot);
    // Due gift events go behind the events of the mode's step, in the order the flush returned
    // them.
    for (auto& event : due) output.events.push_back(std::move(event));
  }
  return output;
}

}  // namespace zelto::engine
