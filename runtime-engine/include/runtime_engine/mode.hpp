#pragma once
// The configured game: the interface every game mode state implements (the
// manager dispatches each job to it), `RuntimeMode` that holds one or none,
// the mode constructors by game mode, and the base snapshot every mode starts
// from.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"
#include "runtime_engine/combo.hpp"
#include "runtime_engine/events.hpp"
#include "runtime_engine/gift_intake.hpp"
#include "runtime_engine/model/session_payloads.hpp"
#include "runtime_engine/model/snapshot_runtime.hpp"

namespace zelto::engine {

/// What a mode operation that applied hands back: the events in the order
/// they arose. The step's snapshot is the mode's refreshed current snapshot,
/// read from the mode by reference rather than copied into the step.
struct RuntimeStep {
  std::vector<RuntimeEvent> events;
};

/// The state of one configured game. It keeps its own current snapshot, a
/// copy of the configure payload and mode settings, its own round gift
/// tracking and the shared high-water handle. The manager decides which round
/// command applies (from the snapshot: round status and the mode's phases)
/// and calls the operation only then; every operation that returns a step has
/// run the mode's refresh. `tick`, `apply_gift` and the live vote operations
/// leave the snapshot untouched when they hand back no step.
class RuntimeModeState {
 public:
  virtual ~RuntimeModeState() = default;

  /// The game mode this state plays.
  virtual GameMode game_mode() const = 0;
  /// The mode's current snapshot.
  virtual const RuntimeSnapshot& snapshot() const = 0;
  /// The mode's refresh operation: re-derives standings, rankings or the
  /// projection of the snapshot.
  virtual void refresh(std::int64_t now) = 0;

  /// Fresh start from idle, ended or no status: resets the round, arms the
  /// clock, clears "roundPrepared", status running; ROUND_START.
  virtual RuntimeStep start_round(std::int64_t now) = 0;
  /// Resume of a paused round: re-arms the clock; ROUND_RESUMED.
  virtual RuntimeStep resume_round(std::int64_t now) = 0;
  /// Pause of a running round: freezes the active clock; ROUND_PAUSED.
  virtual RuntimeStep pause_round(std::int64_t now) = 0;
  /// End of a running or paused round with reason "manual": flushes every
  /// pending combo first (their GIFT_RECEIVED first), then ROUND_END.
  virtual RuntimeStep end_round(std::int64_t now) = 0;
  /// Marks an idle round prepared; no event.
  virtual RuntimeStep prepare_round(std::int64_t now) = 0;
  /// Moves the round to the next idle round (settling an unfinished one first
  /// where the mode allows that).
  virtual RuntimeStep next_round(std::int64_t now) = 0;
  /// The tick's mode branch, called while the round runs (and, for PK, while
  /// a revive runs). Absent when there is nothing to publish.
  virtual std::optional<RuntimeStep> tick(std::int64_t now) = 0;
  /// Scores one live gift (room id already filled); absent when the game does
  /// not take it.
  virtual std::optional<RuntimeStep> apply_gift(const LiveGiftEvent& gift, std::int64_t now) = 0;

  /// How many times `RuntimeMode` handed the state out for a change; a
  /// pending snapshot handle may read the state only at the version it was
  /// taken at.
  std::uint64_t version() const noexcept { return version_; }

 private:
  friend class RuntimeMode;
  std::uint64_t version_ = 0;
};

/// Builds the state of one game mode from a configure payload that has a
/// preset of that mode, storing the shared high-water handle. Never fails.
using ModeBuilder =
    std::function<std::unique_ptr<RuntimeModeState>(const RuntimeConfigurePayload&, std::int64_t, ComboHighWaterHandle)>;

/// The constructor of each game mode; an empty entry means the mode is not
/// available.
struct ModeBuilders {
  ModeBuilder free;
  ModeBuilder solo;
  ModeBuilder pk;
  ModeBuilder multiPk;
  ModeBuilder sticker;

  const ModeBuilder& of(GameMode mode) const;
};

/// The modes this build provides.
ModeBuilders default_mode_builders();

/// The configured game, or none (`NotConfigured`).
class RuntimeMode {
 public:
  RuntimeMode() = default;
  explicit RuntimeMode(std::unique_ptr<RuntimeModeState> state) : state_(std::move(state)) {}

  bool is_configured() const { return state_ != nullptr; }
  /// The game mode; absent when not configured.
  std::optional<GameMode> game_mode() const;
  /// The state, to change: counts as a change of its version. Read through
  /// the const overload.
  RuntimeModeState* state() {
    if (state_) ++state_->version_;
    return state_.get();
  }
  const RuntimeModeState* state() const { return state_.get(); }

 private:
  std::unique_ptr<RuntimeModeState> state_;
};

/// `NotConfigured` when the payload has no preset, else the new state of the
/// preset's mode built with `handle`; fails only when this build has no such
/// mode ("Game mode not supported: <mode>"). Never touches a manager.
Result<RuntimeMode> build_runtime_mode(const RuntimeConfigurePayload& payload, std::int64_t now,
                                       ComboHighWaterHandle handle,
                                       const ModeBuilders& builders = default_mode_builders());

/// The snapshot every mode starts from: session ids, preset id, token, title
/// and mode, status from the session status, round idle and not prepared, the
/// current round read from the payload, the preset's anchors (the first one
/// active), an empty roster, the clock synced at `now`, the preset config.
RuntimeSnapshot build_base_snapshot(const RuntimeConfigurePayload& payload, std::int64_t now);

/// The round number of a payload's "currentRound": a number or a numeric
/// text (0 when it does not parse), rounded down, at least 1; other values,
/// infinity and NaN give 1; beyond the 64-bit range gives its maximum.
std::int64_t read_current_round(const nlohmann::json& value);

/// The eliminated anchors: the settings' free "eliminatedAnchorIds" when given,
/// else the snapshot's free part's, first occurrence of each known anchor id
/// only, in order.
std::vector<std::string> dedupe_ids_preserving_order(const RuntimeSnapshot& snapshot,
                                                     const std::optional<RuntimeModeSettings>& settings);

/// A mode's section of the preset config: the member `key` when it is an
/// object, else the whole config; an empty object without a preset or with a
/// null config.
const nlohmann::json& preset_section(const RuntimeConfigurePayload& payload, std::string_view key);
const nlohmann::json& free_preset_section(const RuntimeConfigurePayload& payload);
const nlohmann::json& solo_preset_section(const RuntimeConfigurePayload& payload);
const nlohmann::json& pk_preset_section(const RuntimeConfigurePayload& payload);
const nlohmann::json& multi_pk_preset_section(const RuntimeConfigurePayload& payload);

/// A display switch of a section: true unless the member is exactly `false`.
bool read_display_switch(const nlohmann::json& section, std::string_view key);

/// The game mode's text ("free", "pk", "sticker", "solo", "multi_pk").
std::string_view game_mode_text(GameMode mode);

}  // namespace zelto::engine
