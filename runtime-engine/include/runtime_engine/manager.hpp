#pragma once
// The runtime manager: the one configured game of the host's live room, and
// the jobs through which every runtime command, live gift and the
// once-a-second tick change it. Synchronous: jobs run one at a time with
// exclusive access, and time enters only as each job's Unix-ms argument.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "runtime_engine/combo.hpp"
#include "runtime_engine/events.hpp"
#include "runtime_engine/gift_intake.hpp"
#include "runtime_engine/mode.hpp"
#include "runtime_engine/model/session_payloads.hpp"
#include "runtime_engine/model/snapshot_runtime.hpp"
#include "core/ordered_map.hpp"

namespace zelto::engine {

/// "Runtime is not configured".
inline constexpr std::string_view kRuntimeNotConfigured = "Runtime is not configured";

/// A published snapshot, shared between the manager's last snapshot and the
/// outputs that answered it. A job that changed the game answers it pending:
/// it shows the mode's own current snapshot and builds its copy only when
/// someone reads it through `get`, `*` or `->` (at most once for all holders).
/// The jobs build a pending snapshot that is still held elsewhere before they
/// change the mode, so what a handle shows never changes; reading a pending
/// handle whose state was handed out for a change since it was taken breaks
/// that rule and fails an assertion. Not for use by two threads at once.
class SnapshotPtr {
 public:
  SnapshotPtr() = default;
  SnapshotPtr(std::nullptr_t) {}
  SnapshotPtr(std::shared_ptr<const RuntimeSnapshot> built);
  /// A pending snapshot of `state` as it is now.
  static SnapshotPtr pending(const RuntimeModeState& state);

  explicit operator bool() const noexcept { return cell_ != nullptr; }
  /// The snapshot, copied out of the mode first when pending; null when empty.
  const RuntimeSnapshot* get() const;
  const RuntimeSnapshot& operator*() const { return *get(); }
  const RuntimeSnapshot* operator->() const { return get(); }
  /// The shared copy (built first when pending); null when empty.
  std::shared_ptr<const RuntimeSnapshot> shared() const;
  /// The snapshot without building a copy: the mode's own while pending.
  /// Valid until the next job runs.
  const RuntimeSnapshot* peek() const noexcept;
  /// Whether the copy has not been built yet.
  bool is_pending() const noexcept;
  /// Whether the handle is pending and its state was handed out for a change
  /// since it was taken (reading it then is a programming error).
  bool is_stale() const noexcept;
  /// Whether another handle holds the same snapshot.
  bool is_shared() const noexcept { return cell_.use_count() > 1; }
  /// Builds the copy now when pending.
  void build() const;
  void reset() noexcept { cell_.reset(); }

  friend bool operator==(const SnapshotPtr& a, const SnapshotPtr& b) noexcept { return a.cell_ == b.cell_; }
  friend bool operator==(const SnapshotPtr& a, std::nullptr_t) noexcept { return a.cell_ == nullptr; }

 private:
  struct Cell {
    const RuntimeModeState* source = nullptr;
    std::uint64_t version = 0;  ///< the source's when taken
    std::shared_ptr<const RuntimeSnapshot> built;
  };
  std::shared_ptr<Cell> cell_;
};

/// What one job answers.
struct RuntimeJobOutput {
  SnapshotPtr snapshot;              ///< the snapshot to publish; null when none
  std::vector<RuntimeEvent> events;  ///< in the order they happened
  std::optional<std::string> error;  ///< why the job failed

  /// Whether the job succeeded: exactly when no error is set.
  bool success() const noexcept { return !error; }
};

/// The session context captured when a gift was first seen outside a round.
struct GiftContext {
  std::string sessionId;  ///< empty when the snapshot had none
  std::optional<std::string> presetId;
  std::optional<RuntimeRoundStatus> roundStatus;
  std::optional<std::string> roomTiktokId;
};

/// The state of the configured game; created once, never copied.
class RuntimeManager {
 public:
  explicit RuntimeManager(ModeBuilders builders = default_mode_builders());
  RuntimeManager(const RuntimeManager&) = delete;
  RuntimeManager& operator=(const RuntimeManager&) = delete;
  /// Builds a pending last snapshot that an output still holds.
  ~RuntimeManager();

  /// The high-water table; the configured mode state books against it too.
  /// Declared first, so that it outlives the mode state.
  ComboHighWater combo_high_water;
  /// The snapshot the last changing job answered; null when none.
  SnapshotPtr last_snapshot;
  /// The configured game and its whole state.
  RuntimeMode mode;
  /// The manager's own aggregation of gifts outside a round.
  RoundGiftTracking round_gifts;
  /// Session context per gift key, in insertion order.
  InsertionOrderedMap<GiftContext> gift_contexts;
  /// The payload of the last configure that rebuilt the game.
  std::optional<RuntimeConfigurePayload> configure_payload;
  /// The constructors of the game modes.
  ModeBuilders builders;
  /// Why the engine stopped (the high-water marks failed); once set, every
  /// job answers it as its error and changes nothing.
  std::optional<std::string> stop_reason;
};

/// A boxed one-shot job: run once with the manager and the current Unix time
/// in ms (0 before 1970); owns what it captured.
class RuntimeJob {
 public:
  RuntimeJob() = default;
  template <class F, std::enable_if_t<std::is_invocable_r_v<RuntimeJobOutput, F&, RuntimeManager&, std::int64_t> &&
                                          !std::is_same_v<std::decay_t<F>, RuntimeJob>,
                                      int> = 0>
  RuntimeJob(F f) : run_(std::make_unique<Impl<F>>(std::move(f))) {}

  explicit operator bool() const { return run_ != nullptr; }
  /// Runs the job and drops what it captured; an empty or spent job answers
  /// the empty successful output. On a stopped engine it answers the stop
  /// reason without running. A job that leaves the high-water marks failed
  /// (by an exception or not) stops the engine and answers
  /// "combo high-water poisoned"; any other exception passes through.
  RuntimeJobOutput run(RuntimeManager& manager, std::int64_t now);

 private:
  struct Base {
    virtual ~Base() = default;
    virtual RuntimeJobOutput operator()(RuntimeManager& manager, std::int64_t now) = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F f) : f(std::move(f)) {}
    RuntimeJobOutput operator()(RuntimeManager& manager, std::int64_t now) override { return f(manager, now); }
    F f;
  };
  std::unique_ptr<Base> run_;
};

// ---------------------------------------------------------------------------
// Shared steps of the jobs

/// No snapshot, no events, `error` (so not successful).
RuntimeJobOutput failed_output(std::string error);
/// A copy of the last snapshot (none when there is none), no events, success.
RuntimeJobOutput unchanged_output(const RuntimeManager& manager);
/// Stores the mode's current snapshot (the step's) as the last one, pending,
/// writes its round number into the stored payload and answers it with the
/// step's events.
RuntimeJobOutput finish_runtime_step(RuntimeManager& manager, RuntimeStep step);
/// Before a mode operation that leaves the snapshot alone when it hands back
/// no step (tick, gift, like, comment, refresh then store): builds the last
/// snapshot when it is pending and an output still holds it. One that only
/// the manager holds stays pending; `keep_last_snapshot` takes it up again
/// when the operation gave no step.
void detach_answered_snapshot(RuntimeManager& manager);
/// After such an operation gave no step (so left the snapshot as it was): a
/// pending last snapshot reads the state at its new version.
void keep_last_snapshot(RuntimeManager& manager);
/// Before any other mode operation: builds the last snapshot when pending,
/// so that it keeps showing what the last changing job answered.
void freeze_last_snapshot(RuntimeManager& manager);
/// Runs the mode's refresh and answers a copy of its snapshot; configured
/// managers only.
RuntimeSnapshot refresh_and_project(RuntimeManager& manager, std::int64_t now);
/// Empties the manager's gift tracking, the high-water table and the gift
/// contexts. Marks that failed stay failed.
void clear_runtime_gift_state(RuntimeManager& manager);

// ---------------------------------------------------------------------------
// Round commands

/// The round commands besides start.
enum class RoundCommand { pause, end, prepare, next_round };

/// Whether a round command applies to a mode in the state its snapshot shows.
bool round_command_applies(RoundCommand command, GameMode mode, const RuntimeSnapshot& snapshot);

/// What runtime_start does in a state.
enum class StartOutcome { unchanged, resume, fresh_start };
StartOutcome decide_start(GameMode mode, const RuntimeSnapshot& snapshot);

/// runtime_start: starts a fresh round or resumes a paused one.
RuntimeJobOutput start_runtime(RuntimeManager& manager, std::int64_t now);

// ---------------------------------------------------------------------------
// Gifts

/// The configured mode's half of the gift job.
std::optional<RuntimeStep> apply_gift_to_runtime(RuntimeMode& mode, const LiveGiftEvent& gift, std::int64_t now);
/// The session context of a snapshot.
GiftContext capture_gift_context(const RuntimeSnapshot& snapshot);
/// The manager's GIFT_RECEIVED for one finished gift, with the session
/// context of its key; absent for a gift worth nothing or of another session.
std::optional<RuntimeEvent> finalize_gift_event(RuntimeManager& manager, const FinishedGift& finished,
                                                const std::optional<std::string>& key, const RuntimeSnapshot& snapshot);
/// GIFT_RECEIVED for the manager's combos idle for longer than the timeout.
std::vector<RuntimeEvent> flush_due_gift_events(RuntimeManager& manager, std::int64_t now,
                                                const RuntimeSnapshot& snapshot);

// ---------------------------------------------------------------------------
// The jobs

RuntimeJobOutput run_runtime_configure_job(RuntimeManager& manager, std::int64_t now, const nlohmann::json& payload);
RuntimeJobOutput run_runtime_dispose_job(RuntimeManager& manager, std::int64_t now);
RuntimeJobOutput run_runtime_get_snapshot_job(RuntimeManager& manager, std::int64_t now);
RuntimeJobOutput run_runtime_start_job(RuntimeManager& manager, std::int64_t now);
RuntimeJobOutput run_runtime_pause_job(RuntimeManager& manager, std::int64_t now);
RuntimeJobOutput run_runtime_end_job(RuntimeManager& manager, std::int64_t now);
RuntimeJobOutput run_runtime_prepare_job(RuntimeManager& manager, std::int64_t now);
RuntimeJobOutput run_runtime_next_round_job(RuntimeManager& manager, std::int64_t now);
/// The tick's clock work; absent when there is nothing to publish.
std::optional<RuntimeJobOutput> tick_runtime_clocks(RuntimeManager& manager, std::int64_t now);
/// The once-a-second tick: the clocks, then GIFT_RECEIVED for due combos.
RuntimeJobOutput run_runtime_tick_job(RuntimeManager& manager, std::int64_t now);
/// One live gift: the mode scores it; outside a round the manager aggregates
/// it and reports finished gifts with the session context.
RuntimeJobOutput run_gift_event_job(RuntimeManager& manager, std::int64_t now, const LiveGiftEvent& gift);
/// The job of the data-only service messages: the empty successful output.
RuntimeJobOutput noop_runtime_job(RuntimeManager& manager, std::int64_t now);

}  // namespace zelto::engine
