#include "runtime_engine/manager.hpp"

#include "core/json_record.hpp"

namespace zelto::engine {

RuntimeManager::RuntimeManager(ModeBuilders builders)
    : combo_high_water(std::make_shared<ComboHighWater>()), builders(std::move(builders)) {}

RuntimeJobOutput RuntimeJob::run(RuntimeManager& manager, std::int64_t now) {
  if (!run_) return {};
  // The captured state goes with the job once it has run.
  auto job = std::move(run_);
  return (*job)(manager, now);
}

RuntimeJobOutput failed_output(std::string error) {
  RuntimeJobOutput output;
  output.error = std::move(error);
  output.success = false;
  return output;
}

RuntimeJobOutput unchanged_output(const RuntimeManager& manager) {
  RuntimeJobOutput output;
  output.snapshot = manager.last_snapshot;
  return output;
}

RuntimeJobOutput finish_runtime_step(RuntimeManager& manager, RuntimeStep step) {
  if (manager.configure_payload) manager.configure_payload->currentRound = step.snapshot.currentRound;
  auto snapshot = std::make_shared<const RuntimeSnapshot>(std::move(step.snapshot));
  manager.last_snapshot = snapshot;
  RuntimeJobOutput output;
  output.snapshot = std::move(snapshot);
  output.events = std::move(step.events);
  return output;
}

RuntimeSnapshot refresh_and_project(RuntimeManager& manager, std::int64_t now) {
  auto* state = manager.mode.state();
  state->refresh(now);
  return state->snapshot();
}

void clear_runtime_gift_state(RuntimeManager& manager) {
  reset_round_gift_tracking(manager.round_gifts);
  {
    auto lock = manager.combo_high_water->lock();
    lock.table().clear();
  }
  manager.gift_contexts.clear();
}

RuntimeJobOutput run_runtime_configure_job(RuntimeManager& manager, std::int64_t now, const nlohmann::json& value) {
  auto payload = json::read<RuntimeConfigurePayload>(value);
  if (!payload.ok()) return failed_output(payload.failure("invalid configure payload: ").message);

  // A configure without a preset while a session's round is under way keeps
  // the game as it is.
  const auto& last = manager.last_snapshot;
  if (!payload->preset && manager.mode.is_configured() && last && last->sessionId && last->roundStatus &&
      *last->roundStatus != RuntimeRoundStatus::idle) {
    return unchanged_output(manager);
  }

  // Built first, so that a mode this build lacks leaves everything as it was;
  // building touches neither the manager nor the high-water table.
  auto mode = build_runtime_mode(*payload, now, manager.combo_high_water, manager.builders);
  if (!mode.ok()) return failed_output(mode.error());

  manager.configure_payload = std::move(*payload);
  clear_runtime_gift_state(manager);
  manager.mode = std::move(*mode);
  if (!manager.mode.is_configured()) {
    manager.last_snapshot.reset();
    return {};
  }
  auto snapshot = std::make_shared<const RuntimeSnapshot>(refresh_and_project(manager, now));
  manager.last_snapshot = snapshot;
  RuntimeJobOutput output;
  output.snapshot = std::move(snapshot);
  return output;
}

RuntimeJobOutput run_runtime_dispose_job(RuntimeManager& manager, std::int64_t) {
  clear_runtime_gift_state(manager);
  return {};
}

RuntimeJobOutput run_runtime_get_snapshot_job(RuntimeManager& manager, std::int64_t now) {
  if (!manager.mode.is_configured()) return failed_output(std::string(kRuntimeNotConfigured));
  auto snapshot = std::make_shared<const RuntimeSnapshot>(refresh_and_project(manager, now));
  manager.last_snapshot = snapshot;
  RuntimeJobOutput output;
  output.snapshot = std::move(snapshot);
  return output;
}

RuntimeJobOutput noop_runtime_job(RuntimeManager&, std::int64_t) { return {}; }

}  // namespace zelto::engine
