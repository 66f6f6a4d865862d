/*
 * Moves a round through start, pause, resume, end and next, and leaves to the mode's hooks what a
 * reset, a settlement or a change of round means. Each step changes the state first and publishes
 * last. Time is held in two forms: a deadline while the round runs and mode_snapshot.countdown
 * while it stands still, with arming and freezing to convert between them.
 */
#include "runtime_engine/modes/round_life_cycle.hpp"

#include <algorithm>

#include "core/json/loose_numbers.hpp"
#include "runtime_engine/clock.hpp"

namespace zelto::engine {

std::int64_t RoundLifeCycle::count_round(std::int64_t roundCount) const { return loose::sat_add(roundCount, 1); }

void RoundLifeCycle::arm_round_clock(std::int64_t now) {
  round_deadline = counts_down() ? arm_deadline(mode_snapshot.countdown, now) : std::nullopt;
}

void RoundLifeCycle::freeze_round(std::int64_t now) { freeze_round_clock(mode_snapshot.countdown, round_deadline, now); }

RuntimeEvent RoundLifeCycle::round_event(std::string_view type) const { return make_runtime_event(type); }

void RoundLifeCycle::clear_round_clock() {
  round_deadline.reset();
  // A mode that doesn't count down shows no countdown at all, which is not the same as one at 0.
  mode_snapshot.countdown = counts_down() ? std::optional<std::int64_t>(0) : std::nullopt;
}

RuntimeStep RoundLifeCycle::start_round(std::int64_t now) {
  // Runs before the clock is armed, because the deadline is computed from the countdown that the
  // reset leaves behind.
  reset_for_start(now);
  auto& snap = mode_snapshot;
  round_started_at = now;
  auto_paused_at_zero = false;
  for (auto& anchor : snap.anchors) {
    if (plays_round(anchor)) anchor.roundCount = count_round(anchor.roundCount);
  }
  snap.roundPrepared = false;
  snap.roundStatus = RuntimeRoundStatus::running;
  arm_round_clock(now);
  return publish_round({round_event("ROUND_START")}, now);
}

// Starts a round as of an earlier moment; a start in the future is cut to now. The scores go back
// in after the start, which resets them, and before the tick, which may already settle the round
// with them.
RuntimeStep RoundLifeCycle::start_round_at(std::int64_t startedAt, const BookedScores& scores, std::int64_t now) {
  auto events = start_round(std::min(startedAt, now)).events;
  restore_booked_scores(scores);
  // The tick brings the clock to now and ends a round whose time is over.
  auto step = tick(now);
  if (!step) step = publish_round({}, now);
  for (auto& event : step->events) events.push_back(std::move(event));
  return RuntimeStep{std::move(events)};
}

RuntimeStep RoundLifeCycle::resume_round(std::int64_t now) {
  rearm_round_clock(now);
  mode_snapshot.roundPrepared = false;
  mode_snapshot.roundStatus = RuntimeRoundStatus::running;
  return publish_round({round_event("ROUND_RESUMED")}, now);
}

RuntimeStep RoundLifeCycle::pause_round(std::int64_t now) {
  freeze_round(now);
  mode_snapshot.roundStatus = RuntimeRoundStatus::paused;
  return publish_round({round_event("ROUND_PAUSED")}, now);
}

RuntimeStep RoundLifeCycle::end_round(std::int64_t now) {
  mode_snapshot.roundPrepared = false;
  auto_paused_at_zero = false;
  before_round_end(now);
  // Open gifts are closed before the settlement, so their events precede the one that settles the
  // round.
  auto events = flush_round_gifts(now);
  events.push_back(settle_round("manual", now));
  mode_snapshot.roundStatus = RuntimeRoundStatus::ended;
  clear_round_clock();
  return publish_round(std::move(events), now);
}

RuntimeStep RoundLifeCycle::prepare_round(std::int64_t now) {
  if (prepare_marks_round()) mode_snapshot.roundPrepared = true;
  on_prepare(now);
  return publish_round({}, now);
}

RuntimeStep RoundLifeCycle::next_round(std::int64_t now) {
  std::vector<RuntimeEvent> events;
  if (settles_before_next() && running_or_paused(mode_snapshot)) {
    mode_snapshot.roundPrepared = false;
    // A round still in play is settled before the hook moves on, while the snapshot still
    // describes it.
    events = flush_round_gifts(now);
    events.push_back(settle_round("manual", now));
  }
  enter_next_round(events, now);
  round_started_at.reset();
  round_deadline.reset();
  mode_snapshot.roundPrepared = false;
  mode_snapshot.roundStatus = RuntimeRoundStatus::idle;
  return publish_round(std::move(events), now);
}

}  // namespace zelto::engine
