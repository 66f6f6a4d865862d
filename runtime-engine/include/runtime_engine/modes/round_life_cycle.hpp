#pragma once
// The round life cycle every game mode plays: start, resume, pause, end,
// prepare and next run the same steps in the same order on the round's
// shared members (the snapshot, the round's start time and deadline, the
// auto-pause mark); a mode fills in its own part of each step through the
// hooks below (its resets, which anchors play, its clocks, its gift flush and
// settlement, its refresh).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime_engine/events.hpp"
#include "runtime_engine/mode.hpp"
#include "runtime_engine/model/snapshot_runtime.hpp"

namespace zelto::engine {

class RoundLifeCycle : public RuntimeModeState {
 public:
  const RuntimeSnapshot& snapshot() const final { return mode_snapshot; }

  /// The mode's reset, then the round's start time, the round counted for
  /// each anchor that plays it, not prepared, running, the clock armed;
  /// ROUND_START.
  RuntimeStep start_round(std::int64_t now) final;
  /// The clock armed again, not prepared, running; ROUND_RESUMED.
  RuntimeStep resume_round(std::int64_t now) final;
  /// The clock frozen, paused; ROUND_PAUSED.
  RuntimeStep pause_round(std::int64_t now) final;
  /// Not prepared, no auto-pause mark, the mode's clock stop, every open
  /// combo flushed (their GIFT_RECEIVED first), the settlement's ROUND_END
  /// ("manual"), ended, the clock cleared.
  RuntimeStep end_round(std::int64_t now) final;
  /// Marks the idle round prepared (where the mode does); no event.
  RuntimeStep prepare_round(std::int64_t now) final;
  /// Settles a running or paused round first where the mode does, then the
  /// mode's next round; no start time, no deadline, not prepared, idle.
  RuntimeStep next_round(std::int64_t now) final;

  /// What the vendor booked to each anchor in a round (anchor id, score).
  using BookedScores = std::vector<std::pair<std::string, std::int64_t>>;
  /// Plays on a round the vendor holds as started at `startedAt` that this
  /// state never started (after a restart): a start at that time (a start
  /// stamped later than this clock reads as now), each anchor's booked score
  /// counted back in by the mode, then the clock brought up to `now`, so a
  /// round whose time is over ends (or pauses at zero) as a time-out does.
  RuntimeStep start_round_at(std::int64_t startedAt, const BookedScores& scores, std::int64_t now);

  RuntimeSnapshot mode_snapshot;
  std::optional<std::int64_t> round_started_at;
  std::optional<std::int64_t> round_deadline;
  /// Set when the countdown's zero paused the round (once per round).
  bool auto_paused_at_zero = false;

 protected:
  /// Whether the round counts down.
  virtual bool counts_down() const = 0;
  /// The mode's fresh round, before the shared start steps.
  virtual void reset_for_start(std::int64_t now) = 0;
  /// Whether `anchor` plays the round that starts.
  virtual bool plays_round(const RuntimeAnchorSnapshot& anchor) = 0;
  /// `roundCount` with the starting round counted (saturating).
  virtual std::int64_t count_round(std::int64_t roundCount) const;
  /// Arms the round's clock at a start: the deadline from the countdown when
  /// the round counts down, else none.
  virtual void arm_round_clock(std::int64_t now);
  /// Arms it again at a resume; as at a start unless the mode says otherwise.
  virtual void rearm_round_clock(std::int64_t now) { arm_round_clock(now); }
  /// Freezes the running clock at a pause.
  virtual void freeze_round(std::int64_t now);
  /// ROUND_START, ROUND_RESUMED or ROUND_PAUSED with the mode's keys.
  virtual RuntimeEvent round_event(std::string_view type) const;
  /// What the mode does to its clock as the round ends, before the flush.
  virtual void before_round_end(std::int64_t) {}
  /// Finishes every open combo of the round (reason manual); their events.
  virtual std::vector<RuntimeEvent> flush_round_gifts(std::int64_t now) = 0;
  /// Settles the round that ends now; ROUND_END.
  virtual RuntimeEvent settle_round(std::string_view reason, std::int64_t now) = 0;
  /// Clears the clock of an ended round: no deadline, the countdown 0 when
  /// the round counts down, else absent.
  virtual void clear_round_clock();
  /// Whether next settles a running or paused round first.
  virtual bool settles_before_next() const { return false; }
  /// The mode's next round; it may add events after the settlement's.
  virtual void enter_next_round(std::vector<RuntimeEvent>& events, std::int64_t now) = 0;
  /// Whether prepare marks the round prepared.
  virtual bool prepare_marks_round() const { return true; }
  /// What the mode's prepare does besides.
  virtual void on_prepare(std::int64_t) {}
  /// Counts each anchor's booked score into the round that has just started
  /// at a restart, as the gifts behind it had counted; unknown anchors and
  /// scores below 1 count for nothing.
  virtual void restore_booked_scores(const BookedScores& scores) = 0;
  /// The step of `events`, after the mode's refresh at `now`.
  virtual RuntimeStep publish_round(std::vector<RuntimeEvent> events, std::int64_t now) = 0;
};

}  // namespace zelto::engine
