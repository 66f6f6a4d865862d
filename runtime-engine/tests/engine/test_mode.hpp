/*
 * Implements a one-anchor round behind the RuntimeModeState interface, so that round control,
 * ticking and gift scoring can be tested without a full mode. Round calls change the status,
 * countdown and deadline held in the object, then project them into the snapshot's round clock.
 * Gifts pass through the combo tracker, whose deltas raise the active anchor's scores, while gifts
 * still pending are flushed by a tick or at the end of the round. Calls that act hand their events
 * back in a RuntimeStep, after the diamond total has been summed again.
 */
#pragma once
// A small game mode for exercising the manager before the real modes exist:
// one active anchor per timed round scores every gift, in the way the free
// mode does, without targets, votes or records. Configured through a preset of
// mode "free"; "roundDuration" (seconds, default 180) and
// "autoPauseOnTimeout" come from the preset config.

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime_engine/clock.hpp"
#include "runtime_engine/manager.hpp"

namespace zelto::engine::testing {

class TestMode final : public RuntimeModeState {
 public:
  // Takes a config value only when it has the right JSON type, otherwise the member default stays.
  // A duration of 0 or -5 becomes 1, while "90" as text or 90.5 is passed over and leaves 180. The
  // deadline is still unset when the first clock is projected, so the clock rests on the countdown
  // and the status from the base snapshot.
  TestMode(const RuntimeConfigurePayload& payload, std::int64_t now, ComboHighWaterHandle handle)
      : handle_(std::move(handle)) {
    snapshot_ = build_base_snapshot(payload, now);
    const auto& config = snapshot_.config;
    if (auto it = config.find("roundDuration"); it != config.end() && it->is_number_integer()) {
      duration_ = std::max<std::int64_t>(it->get<std::int64_t>(), 1);
    }
    if (auto it = config.find("autoPauseOnTimeout"); it != config.end() && it->is_boolean()) {
      autoPause_ = it->get<bool>();
    }
    snapshot_.countdown = duration_;
    snapshot_.free = FreeModeSnapshot{};
    snapshot_.free->selectedAnchorId = snapshot_.activeAnchorId;
    snapshot_.roundClock = project_round_clock(snapshot_.roundStatus, snapshot_.countdown, deadline_, now);
  }

  GameMode game_mode() const override { return GameMode::free; }
  const RuntimeSnapshot& snapshot() const override { return snapshot_; }
  // Sums the anchors' scores afresh instead of adding to the old total, so calling it twice
  // changes nothing. The time is not used.
  void refresh(std::int64_t) override {
    std::int64_t total = 0;
    for (const auto& anchor : snapshot_.anchors) total += anchor.score;
    snapshot_.totalDiamonds = total;
  }

  // Clears the round's tracking and round scores but keeps each anchor's overall score. The
  // countdown must be reset before the deadline is armed from it, and the deadline must be set
  // before run() projects the clock.
  RuntimeStep start_round(std::int64_t now) override {
    reset_round_gift_tracking(tracking_);
    snapshot_.free->currentRoundScore = 0;
    startedAt_ = now;
    snapshot_.countdown = duration_;
    for (auto& anchor : snapshot_.anchors) {
      anchor.isActive = anchor.id == snapshot_.activeAnchorId;
      anchor.roundScore = 0;
      if (anchor.isActive) ++anchor.roundCount;
    }
    autoPausedAtZero_ = false;
    deadline_ = arm_deadline(snapshot_.countdown, now);
    run(now);
    return step({insert_event_anchor_id(make_runtime_event("ROUND_START"), snapshot_.activeAnchorId)});
  }

  // Arms the new deadline from the countdown as it stands, not from the full duration, so the
  // round goes on with the time it had left.
  RuntimeStep resume_round(std::int64_t now) override {
    deadline_ = arm_deadline(snapshot_.countdown, now);
    run(now);
    return step({insert_event_anchor_id(make_runtime_event("ROUND_RESUMED"), snapshot_.activeAnchorId)});
  }

  // The clock is frozen while the deadline is still known, and only then is the status changed and
  // projected; resume_round() later starts from the countdown kept here.
  RuntimeStep pause_round(std::int64_t now) override {
    freeze_round_clock(snapshot_.countdown, deadline_, now);
    snapshot_.roundStatus = RuntimeRoundStatus::paused;
    project(now);
    return step({insert_event_anchor_id(make_runtime_event("ROUND_PAUSED"), snapshot_.activeAnchorId)});
  }

  // Flushes pending gifts before finish(), so their received events stand ahead of ROUND_END in
  // the step. A round that is not running has no moving clock to freeze.
  RuntimeStep end_round(std::int64_t now) override {
    snapshot_.roundPrepared = false;
    if (snapshot_.roundStatus == RuntimeRoundStatus::running) freeze_round_clock(snapshot_.countdown, deadline_, now);
    auto events = received(flush_all_pending_gifts(tracking_.pendingGifts, FinalizationReason::manual, now));
    finish(now, "manual", events);
    return step(std::move(events));
  }

  RuntimeStep prepare_round(std::int64_t now) override {
    snapshot_.roundPrepared = true;
    project(now);
    return step({});
  }

  // Returns to idle with a full countdown and no deadline. Overall anchor scores are kept, and the
  // step carries no events.
  RuntimeStep next_round(std::int64_t now) override {
    reset_round_gift_tracking(tracking_);
    startedAt_.reset();
    deadline_.reset();
    snapshot_.roundPrepared = false;
    snapshot_.roundStatus = RuntimeRoundStatus::idle;
    snapshot_.countdown = duration_;
    snapshot_.free->currentRoundScore = 0;
    for (auto& anchor : snapshot_.anchors) anchor.roundScore = 0;
    project(now);
    return step({});
  }

  // Closes stale gifts first, then works out the time left. At zero, gifts still open are closed
  // with the timeout reason before the pause or end event is added, so a listener sees the gifts
  // before the round stops.
  std::optional<RuntimeStep> tick(std::int64_t now) override {
    auto events = received(flush_stale_pending_gifts(tracking_.pendingGifts, now));
    // Without a deadline the stored countdown is used, so a clock that is not running does not
    // move. A deadline already passed counts as 0.
    const std::int64_t remaining = std::max<std::int64_t>(
        deadline_ ? remaining_seconds(*deadline_, now) : snapshot_.countdown.value_or(duration_), 0);
    snapshot_.countdown = remaining;
    if (remaining == 0) {
      if (tracking_.pendingGifts.has_open()) {
        for (auto& e : received(flush_all_pending_gifts(tracking_.pendingGifts, FinalizationReason::timeout, now))) {
          events.push_back(std::move(e));
        }
      }
      // With auto pause on, the first tick at zero pauses the round and sets the flag; a later
      // tick that still finds zero takes the other branch and ends the round. start_round() clears
      // the flag.
      if (autoPause_ && !autoPausedAtZero_) {
        autoPausedAtZero_ = true;
        deadline_.reset();
        snapshot_.roundStatus = RuntimeRoundStatus::paused;
        events.push_back(insert_event_anchor_id(make_runtime_event("ROUND_PAUSED"), snapshot_.activeAnchorId));
      } else {
        finish(now, "timeout", events);
      }
    }
    project(now);
    return step(std::move(events));
  }

  // Books a gift on the active anchor. Paused rounds still take gifts; in any other status but
  // running, without an active anchor, or when the tracker has nothing to report, the result is
  // nullopt and no score changes.
  std::optional<RuntimeStep> apply_gift(const LiveGiftEvent& gift, std::int64_t now) override {
    if (snapshot_.roundStatus != RuntimeRoundStatus::running && snapshot_.roundStatus != RuntimeRoundStatus::paused) {
      return std::nullopt;
    }
    auto* anchor = active_anchor();
    if (!anchor) return std::nullopt;
    // Placed after the checks above, so a gift that would be ignored does not throw. The shared
    // handle is marked failed before the throw because nothing after it runs.
    if (fail_booking) {
      // What an allocation failing half-way through the booking leaves.
      handle_->failed = true;
      throw std::bad_alloc();
    }
    auto r = track_combo_high_water(tracking_, gift, now, *handle_);
    if (!r) return std::nullopt;
    std::vector<RuntimeEvent> events;
    const auto binding = binding_of(*anchor);
    // A gift may finish a combo without raising the score; then only the received event below is
    // sent.
    if (r->scoreDelta > 0) {
      anchor->score += r->scoreDelta;
      anchor->roundScore += r->scoreDelta;
      // Copied from the tracker's total rather than summed here, so the two cannot drift apart.
      snapshot_.free->currentRoundScore = tracking_.totalScore;
      events.push_back(build_gift_score_delta_event(r->gift, r->scoreDelta, r->countDelta, binding));
    }
    // The received event carries the score of the finished gift as a whole, whereas the delta
    // event above carries only what this update added.
    if (r->finished) {
      auto finalBinding = binding;
      finalBinding.scoreOverride = r->finished->score;
      events.push_back(build_gift_received_event(*r->finished, finalBinding));
    }
    refresh(now);
    return step(std::move(events));
  }

  const RoundGiftTracking& tracking() const { return tracking_; }

  /// Makes every later gift booking fail half-way.
  bool fail_booking = false;

 private:
  // Gives a pointer into the snapshot's anchor list, valid only while that list is not resized.
  // Null when no id is set or no anchor has that id.
  RuntimeAnchorSnapshot* active_anchor() {
    if (!snapshot_.activeAnchorId) return nullptr;
    for (auto& anchor : snapshot_.anchors) {
      if (anchor.id == *snapshot_.activeAnchorId) return &anchor;
    }
    return nullptr;
  }

  GiftEventBinding binding_of(const RuntimeAnchorSnapshot& anchor) const {
    GiftEventBinding binding;
    binding.anchorId = anchor.id;
    binding.anchorName = anchor.name;
    binding.anchorAvatar = anchor.avatar;
    binding.giftCategory = "NORMAL_GIFT";
    binding.bindType = "AUTO";
    binding.roundNumber = snapshot_.currentRound;
    return binding;
  }

  // Turns finished gifts into events in the same order. With no active anchor the events are still
  // built, from an empty binding that holds only the score.
  std::vector<RuntimeEvent> received(const std::vector<FinishedGift>& finished) {
    std::vector<RuntimeEvent> events;
    const auto* anchor = active_anchor();
    for (const auto& gift : finished) {
      GiftEventBinding binding = anchor ? binding_of(*anchor) : GiftEventBinding{};
      binding.scoreOverride = gift.score;
      events.push_back(build_gift_received_event(gift, binding));
    }
    return events;
  }

  // Appends to the caller's list, so ROUND_END follows the events already gathered there. Status,
  // countdown and deadline are all settled before the clock is projected.
  void finish(std::int64_t now, const char* reason, std::vector<RuntimeEvent>& events) {
    RuntimeEvent end = insert_event_anchor_id(make_runtime_event("ROUND_END"), snapshot_.activeAnchorId);
    end["reason"] = reason;
    events.push_back(std::move(end));
    snapshot_.roundStatus = RuntimeRoundStatus::ended;
    snapshot_.countdown = 0;
    deadline_.reset();
    project(now);
  }

  // The caller must have set the deadline already, since the projection reads it.
  void run(std::int64_t now) {
    snapshot_.roundPrepared = false;
    snapshot_.roundStatus = RuntimeRoundStatus::running;
    project(now);
  }

  void project(std::int64_t now) {
    snapshot_.roundClock = project_round_clock(snapshot_.roundStatus, snapshot_.countdown, deadline_, now);
  }

  // The common way out for the calls that return events; refreshing here keeps the total in line
  // with the scores. The 0 is ignored by refresh().
  RuntimeStep step(std::vector<RuntimeEvent> events) {
    refresh(0);
    return RuntimeStep{std::move(events)};
  }

  ComboHighWaterHandle handle_;
  RuntimeSnapshot snapshot_;
  RoundGiftTracking tracking_;
  // Unset before the first start, after next_round(), after an auto pause and after the round
  // ends; tick() then falls back on the countdown.
  std::optional<std::int64_t> deadline_;
  std::optional<std::int64_t> startedAt_;
  std::int64_t duration_ = 180;
  bool autoPause_ = false;
  bool autoPausedAtZero_ = false;
};

/// Builders with the test mode standing in for the free mode.
inline ModeBuilders test_mode_builders() {
  // Only the free builder is filled in, so scenarios run with this set should configure mode
  // "free".
  ModeBuilders builders;
  builders.free = [](const RuntimeConfigurePayload& payload, std::int64_t now, ComboHighWaterHandle handle) {
    return std::make_unique<TestMode>(payload, now, std::move(handle));
  };
  return builders;
}

}  // namespace zelto::engine::testing
