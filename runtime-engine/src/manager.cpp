#include "runtime_engine/manager.hpp"
#include "model/record_tables.hpp"

#include <cstdio>
#include <cstdlib>


namespace zelto::engine {

SnapshotPtr::SnapshotPtr(std::shared_ptr<const RuntimeSnapshot> built) {
  if (built) cell_ = std::make_shared<Cell>(Cell{nullptr, 0, std::move(built)});
}

namespace {

// A pending snapshot is read from its mode state when first needed; a step
// that changes the state after taking one would publish a later state than
// the one it answered for. One version compare per read, so it stays on in
// every build type, not only where assert() is.
void check_not_stale(const SnapshotPtr& handle) {
  if (!handle.is_stale()) return;
  std::fputs("pending snapshot read after its mode state changed\n", stderr);
  std::abort();
}

}  // namespace

SnapshotPtr SnapshotPtr::pending(const RuntimeModeState& state) {
  SnapshotPtr handle;
  handle.cell_ = std::make_shared<Cell>(Cell{&state, state.version(), nullptr});
  return handle;
}

void SnapshotPtr::build() const {
  if (cell_ && !cell_->built) {
    check_not_stale(*this);
    cell_->built = std::make_shared<const RuntimeSnapshot>(cell_->source->snapshot());
    cell_->source = nullptr;
  }
}

const RuntimeSnapshot* SnapshotPtr::get() const {
  build();
  return cell_ ? cell_->built.get() : nullptr;
}

std::shared_ptr<const RuntimeSnapshot> SnapshotPtr::shared() const {
  build();
  return cell_ ? cell_->built : nullptr;
}

const RuntimeSnapshot* SnapshotPtr::peek() const noexcept {
  if (!cell_) return nullptr;
  if (cell_->built) return cell_->built.get();
  check_not_stale(*this);
  return &cell_->source->snapshot();
}

bool SnapshotPtr::is_pending() const noexcept { return cell_ && !cell_->built; }

bool SnapshotPtr::is_stale() const noexcept { return is_pending() && cell_->source->version() != cell_->version; }

RuntimeManager::RuntimeManager(ModeBuilders builders) : builders(std::move(builders)) {}

RuntimeManager::~RuntimeManager() {
  // An output may outlive the mode its pending snapshot reads.
  detach_answered_snapshot(*this);
}

RuntimeJobOutput RuntimeJob::run(RuntimeManager& manager, std::int64_t now) {
  if (manager.stop_reason) return failed_output(*manager.stop_reason);
  if (!run_) return {};
  // The captured state goes with the job once it has run.
  auto job = std::move(run_);
  try {
    RuntimeJobOutput output = (*job)(manager, now);
    if (!manager.combo_high_water.failed) return output;
  } catch (...) {
    if (!manager.combo_high_water.failed) throw;
  }
  // Marks left half-written cannot be trusted by any later gift: the engine
  // stops here rather than book on.
  manager.stop_reason = std::string(kComboHighWaterPoisoned);
  return failed_output(*manager.stop_reason);
}

RuntimeJobOutput failed_output(std::string error) {
  RuntimeJobOutput output;
  output.error = std::move(error);
  return output;
}

RuntimeJobOutput unchanged_output(const RuntimeManager& manager) {
  RuntimeJobOutput output;
  output.snapshot = manager.last_snapshot;
  return output;
}

RuntimeJobOutput finish_runtime_step(RuntimeManager& manager, RuntimeStep step) {
  const RuntimeModeState& state = *std::as_const(manager.mode).state();
  if (manager.configure_payload) manager.configure_payload->currentRound = state.snapshot().currentRound;
  // No copy here: most steps (gifts, ticks) are never read before the next
  // one replaces them, and a publish reads the mode's snapshot in place.
  manager.last_snapshot = SnapshotPtr::pending(state);
  RuntimeJobOutput output;
  output.snapshot = manager.last_snapshot;
  output.events = std::move(step.events);
  return output;
}

void detach_answered_snapshot(RuntimeManager& manager) {
  if (manager.last_snapshot.is_pending() && manager.last_snapshot.is_shared()) manager.last_snapshot.build();
}

void keep_last_snapshot(RuntimeManager& manager) {
  // Only the manager holds a pending last snapshot here (detach built any
  // other), so taking it up again changes nothing anyone was answered.
  if (manager.last_snapshot.is_pending()) manager.last_snapshot = SnapshotPtr::pending(*std::as_const(manager.mode).state());
}

void freeze_last_snapshot(RuntimeManager& manager) { manager.last_snapshot.build(); }

RuntimeSnapshot refresh_and_project(RuntimeManager& manager, std::int64_t now) {
  auto* state = manager.mode.state();
  state->refresh(now);
  return state->snapshot();
}

namespace {

// Refreshes the mode and stores its snapshot, pending, as the last one.
RuntimeJobOutput refreshed_last_snapshot(RuntimeManager& manager, std::int64_t now) {
  auto* state = manager.mode.state();
  state->refresh(now);
  manager.last_snapshot = SnapshotPtr::pending(*state);
  RuntimeJobOutput output;
  output.snapshot = manager.last_snapshot;
  return output;
}

}  // namespace

void clear_runtime_gift_state(RuntimeManager& manager) {
  reset_round_gift_tracking(manager.round_gifts);
  manager.combo_high_water.table.clear();
  manager.gift_contexts.clear();
}

RuntimeJobOutput run_runtime_configure_job(RuntimeManager& manager, std::int64_t now, const nlohmann::json& value) {
  // The front end always sends an object. An array would read by position,
  // and the empty one as "no preset, no session": a game rebuilt from
  // nothing in place of the one being played.
  if (value.is_array())
    return failed_output("invalid configure payload: " +
                         json::invalid_type(value, "struct RuntimeConfigurePayload").message);
  auto payload = json::read<RuntimeConfigurePayload>(value);
  if (!payload.ok()) return failed_output(payload.failure("invalid configure payload: ").message);
  // The game may be replaced below, and with it what a pending snapshot reads.
  freeze_last_snapshot(manager);

  // A configure without a preset while a session's round is under way keeps
  // the game as it is.
  const auto& last = manager.last_snapshot;
  if (!payload->preset && manager.mode.is_configured() && last && last->sessionId && last->roundStatus &&
      *last->roundStatus != RuntimeRoundStatus::idle) {
    return unchanged_output(manager);
  }

  // Built first, so that a mode this build lacks leaves everything as it was;
  // building touches neither the manager nor the high-water table.
  auto mode = build_runtime_mode(*payload, now, &manager.combo_high_water, manager.builders);
  if (!mode.ok()) return failed_output(mode.error());

  manager.configure_payload = std::move(*payload);
  clear_runtime_gift_state(manager);
  manager.mode = std::move(*mode);
  if (!manager.mode.is_configured()) {
    manager.last_snapshot.reset();
    return {};
  }
  return refreshed_last_snapshot(manager, now);
}

RuntimeJobOutput run_runtime_dispose_job(RuntimeManager& manager, std::int64_t) {
  clear_runtime_gift_state(manager);
  return {};
}

RuntimeJobOutput run_runtime_get_snapshot_job(RuntimeManager& manager, std::int64_t now) {
  if (!manager.mode.is_configured()) return failed_output(std::string(kRuntimeNotConfigured));
  detach_answered_snapshot(manager);
  return refreshed_last_snapshot(manager, now);
}

RuntimeJobOutput noop_runtime_job(RuntimeManager&, std::int64_t) { return {}; }

}  // namespace zelto::engine
