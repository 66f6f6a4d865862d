/*
 * Converts between countdowns in whole seconds and absolute deadlines in milliseconds, and derives
 * a round's clock from whichever of the two is held. Every function takes `now` from the caller
 * and keeps no state, so one timestamp can serve a whole update. Seconds round up on the way out
 * and are floored at zero, and the integer arithmetic saturates instead of overflowing.
 */
#include "runtime_engine/clock.hpp"

#include <algorithm>
#include <cmath>

#include "core/json/loose_numbers.hpp"

namespace zelto::engine {

// Rounds up, so a clock reads 0 only once the deadline is reached: 1500 ms left gives 2, 1 ms left
// gives 1, and a past deadline gives 0.
std::int64_t remaining_seconds(std::int64_t deadline, std::int64_t now) {
  const std::int64_t difference = loose::sat_sub(deadline, now);
  const double value = std::ceil(static_cast<double>(difference) / 1000.0);
  return std::max<std::int64_t>(loose::saturate_i64(value), 0);
}

std::int64_t deadline_after(std::int64_t seconds, std::int64_t now) {
  return loose::sat_add(now, loose::sat_mul(std::max<std::int64_t>(seconds, 0), 1000));
}

std::optional<std::int64_t> arm_deadline(std::optional<std::int64_t> countdown, std::int64_t now) {
  if (!countdown) return std::nullopt;
  return deadline_after(*countdown, now);
}

// A deadline wins over the countdown while running. Otherwise the countdown is shown, and only a
// running round gets an end time from it.
RuntimeClockSnapshot project_round_clock(std::optional<RuntimeRoundStatus> status,
                                         std::optional<std::int64_t> countdown,
                                         std::optional<std::int64_t> deadline, std::int64_t now) {
  RuntimeClockSnapshot clock;
  clock.syncedAt = now;
  const bool running = status == RuntimeRoundStatus::running;
  if (running && deadline) {
    clock.remainingSeconds = remaining_seconds(*deadline, now);
    clock.endsAt = *deadline;
  } else if (running && countdown) {
    const std::int64_t seconds = std::max<std::int64_t>(*countdown, 0);
    clock.remainingSeconds = seconds;
    clock.endsAt = deadline_after(seconds, now);
  } else if (countdown) {
    clock.remainingSeconds = std::max<std::int64_t>(*countdown, 0);
  }
  return clock;
}

RebasedRoundClock rebase_round_clock(const RoundClockState& state, std::int64_t now) {
  if (!state.enabled) return {};
  const std::int64_t duration = state.durationSeconds;
  const auto status = state.roundStatus.value_or(RuntimeRoundStatus::idle);
  switch (status) {
    case RuntimeRoundStatus::idle: return {duration, std::nullopt};
    case RuntimeRoundStatus::ended: return {0, std::nullopt};
    case RuntimeRoundStatus::paused: {
      if (!state.keepProgress) return {duration, std::nullopt};
      const std::int64_t stored = state.remainingSeconds.value_or(duration);
      return {std::clamp<std::int64_t>(stored, 0, std::max<std::int64_t>(duration, 0)), std::nullopt};
    }
    case RuntimeRoundStatus::running: break;
  }
  if (!state.keepProgress) return {duration, deadline_after(duration, now)};
  std::int64_t current = state.deadlineMs ? remaining_seconds(*state.deadlineMs, now)
                                          : state.remainingSeconds.value_or(duration);
  current = std::max<std::int64_t>(current, 0);
  // Progress that still fits the configured duration keeps its deadline unchanged. With 50 seconds
  // left and a new duration of 30, the clock restarts at 30 instead.
  if (current <= duration) return {current, state.deadlineMs};
  return {duration, deadline_after(duration, now)};
}

void freeze_round_clock(std::optional<std::int64_t>& countdown, std::optional<std::int64_t>& deadline,
                        std::int64_t now) {
  if (!deadline) return;
  countdown = remaining_seconds(*deadline, now);
  deadline.reset();
}

}  // namespace zelto::engine
