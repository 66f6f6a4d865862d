#pragma once
// The round clock: deadlines in Unix ms turned into whole remaining seconds,
// the projection into the snapshot's "roundClock", and the rebase that a
// settings change applies to a live clock. Time enters only as arguments.

#include <cstdint>
#include <optional>
#include <utility>

#include "runtime_engine/model/snapshot.hpp"

namespace zelto::engine {

/// The inputs of `rebase_round_clock`.
struct RoundClockState {
  std::optional<std::int64_t> remainingSeconds;  ///< the stored countdown
  std::optional<std::int64_t> deadlineMs;        ///< the stored round deadline
  std::int64_t durationSeconds = 1;              ///< the round length that now applies
  bool enabled = true;                           ///< the mode still has a round clock
  bool keepProgress = true;                      ///< false restarts at the full duration
  std::optional<RuntimeRoundStatus> roundStatus;
};

/// New (remaining seconds, deadline) of a rebased clock.
struct RebasedRoundClock {
  std::optional<std::int64_t> remainingSeconds;
  std::optional<std::int64_t> deadlineMs;
  bool operator==(const RebasedRoundClock&) const = default;
};

/// Whole seconds left until `deadline`: ceil((deadline − now) / 1000), never
/// below 0 (1..1000 ms give 1, 1001 ms give 2, the deadline itself gives 0).
std::int64_t remaining_seconds(std::int64_t deadline, std::int64_t now);

/// now + max(countdown, 0) × 1000, saturating; absent when the countdown is.
std::optional<std::int64_t> arm_deadline(std::optional<std::int64_t> countdown, std::int64_t now);

/// now + max(seconds, 0) × 1000, saturating.
std::int64_t deadline_after(std::int64_t seconds, std::int64_t now);

/// The "roundClock" view: a running round with a deadline shows its remaining
/// seconds and "endsAt" = the deadline; running without a deadline shows the
/// countdown and "endsAt" = now + countdown × 1000; otherwise the countdown
/// (floored at 0, absent without one) and no "endsAt". "syncedAt" is now.
RuntimeClockSnapshot project_round_clock(std::optional<RuntimeRoundStatus> status,
                                         std::optional<std::int64_t> countdown,
                                         std::optional<std::int64_t> deadline, std::int64_t now);

/// Recomputes a live clock for changed settings (pure).
RebasedRoundClock rebase_round_clock(const RoundClockState& state, std::int64_t now);

/// Freezes a clock: when `deadline` is set, `countdown` := its remaining
/// seconds and the deadline is cleared; otherwise nothing changes.
void freeze_round_clock(std::optional<std::int64_t>& countdown, std::optional<std::int64_t>& deadline,
                        std::int64_t now);

}  // namespace zelto::engine
