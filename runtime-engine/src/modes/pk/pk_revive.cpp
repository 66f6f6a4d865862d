/*
 * Moves one revive through its phases, kept as text in view().revive: available, configured,
 * prepared, running, paused and ended. prepare_revive builds a new snapshot, start_revive arms
 * revive_deadline_, and gifts and ticks then change score and time until one of them calls
 * end_revive, which settles the win streak, files the record and sends REVIVE_END. While the clock
 * runs, remainingSeconds is derived from the deadline; in a pause the deadline is empty and
 * remainingSeconds holds the time. A command that does not fit the current phase returns nullopt
 * and changes nothing.
 */
#include "runtime_engine/modes/pk.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/json/loose_numbers.hpp"
#include "runtime_engine/clock.hpp"
#include "runtime_engine/gift_intake.hpp"
#include "modes/mode_support.hpp"
#include "modes/pk/pk_arith.hpp"

// The revive: a defender who lost a long streak plays a timed challenge in
// which every gift of the room counts towards a target; and the host's
// commands around it, the win streak and the round adjustments.

namespace zelto::engine {
namespace {

using Json = nlohmann::json;

bool phase_is_any(const std::optional<RuntimePkReviveSnapshot>& revive, std::initializer_list<std::string_view> phases) {
  if (!revive) return false;
  return std::find(phases.begin(), phases.end(), revive->phase) != phases.end();
}

// ceil(target × percent / 100) without overflowing: target = 100q + r.
std::int64_t delay_threshold(std::int64_t target, std::int64_t percent) {
  // With target 250 and percent 33, q is 2 and r is 50: 66 plus (1650 + 99) / 100 = 17 gives 83,
  // which is 82.5 rounded up. The target must not be negative; apply_revive_delay_rules returns
  // early for 0 or less.
  const std::int64_t q = target / 100;
  const std::int64_t r = target % 100;
  return loose::sat_add(loose::sat_mul(q, percent), (r * percent + 99) / 100);
}

std::string_view round_status_text(const std::optional<RuntimeRoundStatus>& status) {
  if (!status) return "idle";
  switch (*status) {
    case RuntimeRoundStatus::idle: return "idle";
    case RuntimeRoundStatus::running: return "running";
    case RuntimeRoundStatus::paused: return "paused";
    case RuntimeRoundStatus::ended: return "ended";
  }
  return "idle";
}

// Sums the gifts per user and ranks the result. Gifts without a user id share one entry. The
// details come newest first, so a user's name and avatar are those of the latest gift.
std::vector<RuntimeUserContribution> revive_contributions(const std::vector<RuntimeGiftDetail>& details) {
  InsertionOrderedMap<RuntimeUserContribution> users;
  for (const auto& detail : details) {
    const std::string id = detail.userId.empty() ? std::string("unknown-user") : detail.userId.str();
    auto& entry = users
                      .try_emplace_with(id,
                                        [&] {
                                          RuntimeUserContribution user;
                                          user.userId = id;
                                          user.userName = detail.userName.empty() ? detail.userId : detail.userName;
                                          user.senderTiktokId = detail.senderTiktokId;
                                          user.userAvatar = detail.userAvatar;
                                          return user;
                                        })
                      .first->value;
    entry.score = pk_arith::wrap_add(entry.score, detail.totalPrice);
    entry.giftCount = pk_arith::wrap_add(entry.giftCount, detail.quantity);
    if (detail.senderTiktokId) entry.senderTiktokId = detail.senderTiktokId;
  }
  std::vector<RuntimeUserContribution> list;
  list.reserve(users.size());
  for (auto& entry : users) list.push_back(std::move(entry.value));
  return rank_user_contributions(std::move(list));
}

}  // namespace

GiftEventBinding PkModeState::revive_context() const {
  GiftEventBinding binding;
  binding.giftCategory = "NORMAL_GIFT";
  binding.bindType = "AUTO";
  const auto& revive = view().revive;
  if (!revive) return binding;
  binding.anchorId = revive->anchorId;
  const RuntimeAnchorSnapshot* anchor =
      revive->anchorId ? mode_support::find_anchor(mode_snapshot, *revive->anchorId) : nullptr;
  // The name stored in the revive comes first, so it still holds when the anchor has left the
  // roster; the avatar has no stored copy and is then left unset.
  if (!revive->anchorName.empty()) {
    binding.anchorName = revive->anchorName;
  } else if (anchor) {
    binding.anchorName = anchor->name;
  }
  if (anchor) binding.anchorAvatar = anchor->avatar;
  // An optional inside an optional: the outer one tells whether the field was set, the inner one
  // whether it has a value.
  if (revive->roundId && *revive->roundId) binding.roundId = **revive->roundId;
  return binding;
}

std::vector<RuntimeEvent> PkModeState::revive_received_events(const std::vector<FinishedGift>& finished) const {
  std::vector<RuntimeEvent> events;
  for (const auto& gift : finished) {
    if (gift.score <= 0 && gift.count <= 0) continue;
    GiftEventBinding binding = revive_context();
    binding.scoreOverride = gift.score;
    events.push_back(build_gift_received_event(gift, binding));
  }
  return events;
}

// Adds time when the score reaches a percentage of the target. A percentage fires once per revive,
// as delayTriggers remembers it until start_revive clears the list. With a target of 1000, a rule
// of 50 percent and 30 seconds fires at 500 points.
void PkModeState::apply_revive_delay_rules(std::int64_t now) {
  auto& revive = *view().revive;
  if (revive.targetScore <= 0) return;
  std::unordered_set<std::int64_t> fired;
  for (const auto& trigger : revive.delayTriggers) fired.insert(trigger.triggerPercent);
  for (const auto& rule : revive.configSnapshot.delayRules) {
    if (fired.count(rule.triggerPercent)) continue;
    if (revive.score < delay_threshold(revive.targetScore, rule.triggerPercent)) continue;
    fired.insert(rule.triggerPercent);
    // Both forms of the clock are extended: tick_revive recomputes remainingSeconds from the
    // deadline, so a change to the seconds alone would be lost on the next tick. The deadline
    // counts milliseconds, so 30 seconds add 30000.
    revive.remainingSeconds = loose::sat_add(revive.remainingSeconds, rule.delaySeconds);
    if (revive_deadline_) {
      revive_deadline_ = loose::sat_add(*revive_deadline_, loose::sat_mul(rule.delaySeconds, 1000));
    } else if (revive.phase == "running") {
      revive_deadline_ = deadline_after(revive.remainingSeconds, now);
    } else if (revive.phase == "paused" && revive_auto_paused_) {
      // A revive that paused itself at zero goes on with the time just gained and may pause itself
      // again at the next zero. Without the flag, a paused revive gets the seconds but waits for
      // resume_revive.
      revive_auto_paused_ = false;
      revive.phase = "running";
      revive_deadline_ = deadline_after(revive.remainingSeconds, now);
    }
    revive.delayTriggers.push_back({rule.triggerPercent, rule.delaySeconds, now, revive.score});
  }
}

// Counts one gift towards the target. Stale pending gifts are finished first, so their events come
// before those of this gift and go out even when the gift itself gives no result.
std::optional<RuntimeStep> PkModeState::apply_revive_gift(const LiveGiftEvent& gift, std::int64_t now) {
  auto events = revive_received_events(flush_stale_pending_gifts(revive_gifts_.pendingGifts, now));
  const RuntimeGiftDetail detail = build_runtime_gift_detail(gift, now, true);
  auto result = track_combo_high_water(revive_gifts_, gift, now, *combo_high_water_);
  if (!result) {
    if (events.empty()) return std::nullopt;
    return make_step(std::move(events));
  }
  auto& revive = *view().revive;
  bool changed = !events.empty();
  if (result->scoreDelta > 0) {
    changed = true;
    revive.score = pk_arith::wrap_add(revive.score, result->scoreDelta);
    RuntimeGiftDetail copy = detail;
    // The stored copy carries the deltas, not the totals of the incoming gift, so the
    // contributions summed from the details match what was added to the score.
    copy.quantity = result->countDelta;
    copy.totalPrice = result->scoreDelta;
    copy.displayQuantity = result->countDelta;
    if (!revive.giftDetails) revive.giftDetails.emplace();
    revive.giftDetails->insert(revive.giftDetails->begin(), std::move(copy));
    revive.userContributions = revive_contributions(*revive.giftDetails);
    revive.participantCount = static_cast<std::int64_t>(revive.userContributions->size());
    apply_revive_delay_rules(now);
  }
  if (result->finished && (result->finished->score > 0 || result->finished->count > 0)) {
    changed = true;
    GiftEventBinding binding = revive_context();
    binding.scoreOverride = result->finished->score;
    events.push_back(build_gift_received_event(*result->finished, binding));
  }
  // Reaching the target ends the revive at once, without waiting for a tick. The step is built
  // directly because end_revive has already called make_step.
  if (revive.score >= revive.targetScore) {
    auto step = end_revive("success", now);
    events.insert(events.end(), std::make_move_iterator(step.events.begin()),
                  std::make_move_iterator(step.events.end()));
    return RuntimeStep{std::move(events)};
  }
  if (!changed) return std::nullopt;
  return make_step(std::move(events));
}

// A given result is taken as it is; without one the score decides, and below the target means
// failed. Pending gifts are finished before the tracking is reset, so their events still go out,
// ahead of REVIVE_END.
RuntimeStep PkModeState::end_revive(const std::optional<std::string>& given, std::int64_t now) {
  auto& pk = view();
  auto events = revive_received_events(flush_all_pending_gifts(revive_gifts_.pendingGifts, FinalizationReason::manual, now));
  reset_round_gift_tracking(revive_gifts_);
  revive_deadline_.reset();
  auto& revive = *pk.revive;
  const std::string result = given ? *given : (revive.score < revive.targetScore ? "failed" : "success");
  if (result == "success") {
    // Keeps advance_round from rotating the seats. With continueWinStreak, a lost streak of 5
    // comes back as 5 and is also marked as consumed, so with requiredWinStreak 3 the next offer
    // needs a streak of 8. Without it both become 0.
    hold_roster_after_revive_ = true;
    const std::int64_t s = revive.continueWinStreak ? revive_trigger_streak_ : 0;
    consumed_win_streak_ = s;
    pk.defenderWinStreak = s;
  } else {
    consumed_win_streak_ = 0;
  }
  RuntimePkReviveRecord record;
  record.id = "pk-revive-" + std::to_string(revive.records.size() + 1) + "-" + std::to_string(now);
  record.roundId = revive.roundId;
  // Without a number from the preparation, the count goes on from the newest record, which stands
  // in front, or starts at 1.
  if (revive.roundNumber && *revive.roundNumber) {
    record.roundNumber = **revive.roundNumber;
  } else {
    record.roundNumber = revive.records.empty() ? 1 : pk_arith::wrap_add(revive.records.front().roundNumber, 1);
  }
  record.startedAt = revive.startedAt.value_or(now);
  record.endedAt = now;
  record.anchorId = revive.anchorId;
  record.anchorName = revive.anchorName;
  record.targetScore = revive.targetScore;
  record.score = revive.score;
  record.configSnapshot = revive.configSnapshot;
  record.delayTriggers = revive.delayTriggers;
  record.result = result;
  // Copied out because the record is moved into the list before the event is written.
  const std::int64_t roundNumber = record.roundNumber;

  revive.phase = "ended";
  revive.available = false;
  revive.active = false;
  revive.remainingSeconds = 0;
  revive.endedAt = now;
  revive.records.insert(revive.records.begin(), std::move(record));
  revive.result = result;
  pk.reviveRecords = revive.records;

  RuntimeEvent event = make_runtime_event("REVIVE_END");
  if (revive.anchorId) event["anchorId"] = *revive.anchorId;
  event["anchorName"] = revive.anchorName;
  event["roundId"] = (revive.roundId && *revive.roundId) ? Json(**revive.roundId) : Json(nullptr);
  event["roundNumber"] = roundNumber;
  event["revive"] = write_pk_revive_snapshot(revive);
  event["targetScore"] = revive.targetScore;
  event["score"] = revive.score;
  event["endedAt"] = now;
  event["configSnapshot"] = write_pk_revive_config(revive.configSnapshot);
  event["delayTriggers"] = write_pk_revive_delay_triggers(revive.delayTriggers);
  event["result"] = result;
  event["reason"] = result == "cancelled" ? "manual" : "system";
  events.push_back(std::move(event));
  return make_step(std::move(events));
}

// Runs the revive clock; tick calls it while the phase is running. Without a deadline the stored
// seconds do not run down.
std::optional<RuntimeStep> PkModeState::tick_revive(std::int64_t now) {
  auto events = revive_received_events(flush_stale_pending_gifts(revive_gifts_.pendingGifts, now));
  auto& revive = *view().revive;
  const std::int64_t remaining = revive_deadline_ ? remaining_seconds(*revive_deadline_, now)
                                                  : std::max<std::int64_t>(revive.remainingSeconds, 0);
  revive.remainingSeconds = remaining;
  auto ended = [&](const char* result) {
    auto step = end_revive(result, now);
    events.insert(events.end(), std::make_move_iterator(step.events.begin()),
                  std::make_move_iterator(step.events.end()));
    return RuntimeStep{std::move(events)};
  };
  // The score is tested before the time, so a target reached in the last second is a success even
  // with the clock at zero.
  if (revive.score >= revive.targetScore) return ended("success");
  if (remaining > 0) return make_step(std::move(events));
  // With auto-pause on, the first zero pauses and leaves the next move to the host. At the next
  // zero with revive_auto_paused_ still set, the revive fails.
  if (revive_auto_pause_ && !revive_auto_paused_) {
    revive_auto_paused_ = true;
    revive.phase = "paused";
    revive.remainingSeconds = 0;
    revive_deadline_.reset();
    return make_step(std::move(events));
  }
  return ended("failed");
}

// ---------------------------------------------------------------------------
// The host's revive commands

std::optional<RuntimeStep> PkModeState::prepare_revive(const PkRevivePreparePayload& payload, std::int64_t) {
  auto& pk = view();
  if (!pk.revive || !(pk.revive->available || phase_is_any(pk.revive, {"configured", "prepared"}))) return std::nullopt;
  const auto anchorId = defender_seat();
  const RuntimeAnchorSnapshot* anchor = anchorId ? mode_support::find_anchor(mode_snapshot, *anchorId) : nullptr;
  std::vector<RuntimePkReviveDelayRule> rules = config.revive.delayRules;
  // Rules from the payload replace the configured ones as a whole. They are written to JSON and
  // read back so that they go through parse_pk_revive_delay_rules before use.
  if (!payload.delayRules.empty()) {
    const Json written = write_pk_revive_delay_rules(payload.delayRules);
    rules = parse_pk_revive_delay_rules(&written);
  }
  const std::int64_t countdown = payload.countdownSeconds && *payload.countdownSeconds > 0
                                     ? *payload.countdownSeconds
                                     : config.revive.countdownSeconds;
  // The revive counts gifts in a tracking record of its own; the ended
  // round's contributions stay as they were.
  reset_round_gift_tracking(revive_gifts_);
  // Refers into pk.revive, which is replaced at the end, so what is kept of the old snapshot has
  // to be read before that.
  const auto& current = *pk.revive;
  RuntimePkReviveSnapshot fresh = new_revive(current.records);
  fresh.roundId = std::optional<std::string>(payload.roundId);
  if (payload.roundNumber) fresh.roundNumber = std::optional<std::int64_t>(payload.roundNumber);
  fresh.enabled = config.revive.enabled;
  fresh.available = true;
  fresh.active = true;
  fresh.phase = current.phase == "prepared" ? "prepared" : "configured";
  fresh.anchorId = anchorId;
  fresh.anchorName = anchor ? anchor->name : "Defender";
  fresh.targetScore = pk_revive_target_score(payload.targetScore);
  fresh.score = 0;
  fresh.countdownSeconds = countdown;
  fresh.remainingSeconds = countdown;
  fresh.continueWinStreak = payload.continueWinStreak.value_or(true);
  fresh.previousWinStreak = revive_trigger_streak_;
  fresh.triggeredByNormalRoundNumber = current.triggeredByNormalRoundNumber;
  const bool autoPause = payload.autoPauseOnTimeout.value_or(config.reviveAutoPauseOnTimeout);
  fresh.autoPauseOnTimeout = autoPause;
  // tick_revive reads this member, not the snapshot's autoPauseOnTimeout, so the two are set
  // together.
  revive_auto_pause_ = autoPause;
  fresh.configSnapshot = RuntimePkReviveConfig{config.revive.enabled, config.revive.requiredWinStreak, countdown,
                                               std::move(rules)};
  fresh.participantCount = 0;
  pk.revive = std::move(fresh);
  return make_step({});
}

// Fills the clock without starting it. start_revive accepts a configured revive too, so this step
// may be left out.
std::optional<RuntimeStep> PkModeState::ready_revive(std::int64_t) {
  auto& revive = view().revive;
  if (!phase_is_any(revive, {"configured"})) return std::nullopt;
  revive->active = true;
  revive->phase = "prepared";
  revive->remainingSeconds = revive->countdownSeconds;
  revive->result.reset();
  revive_deadline_.reset();
  return make_step({});
}

// Clears score, details, fired delay rules and gift tracking, so nothing counted before the start
// helps towards the target. The seconds are refilled before the deadline is derived from them.
std::optional<RuntimeStep> PkModeState::start_revive(std::int64_t now) {
  auto& revive = view().revive;
  if (!phase_is_any(revive, {"prepared", "configured"})) return std::nullopt;
  reset_round_gift_tracking(revive_gifts_);
  revive_auto_paused_ = false;
  revive->active = true;
  revive->phase = "running";
  revive->startedAt = now;
  revive->endedAt.reset();
  revive->remainingSeconds = revive->countdownSeconds;
  revive->score = 0;
  revive->delayTriggers.clear();
  revive->giftDetails.emplace();
  revive->userContributions.emplace();
  revive->participantCount = 0;
  revive->result.reset();
  revive_deadline_ = deadline_after(revive->remainingSeconds, now);
  return make_step({});
}

// Turns the deadline into seconds left before dropping it, so the clock stands still during the
// pause.
std::optional<RuntimeStep> PkModeState::pause_revive(std::int64_t now) {
  auto& revive = view().revive;
  if (!phase_is_any(revive, {"running"})) return std::nullopt;
  revive->remainingSeconds = revive_deadline_ ? remaining_seconds(*revive_deadline_, now)
                                              : std::max<std::int64_t>(revive->remainingSeconds, 0);
  revive->phase = "paused";
  revive_deadline_.reset();
  return make_step({});
}

// revive_auto_paused_ is left as it is: after an auto-pause at zero the new deadline is due at
// once, and the next tick ends the revive as failed unless gifts reach the target or a delay rule
// adds time first.
std::optional<RuntimeStep> PkModeState::resume_revive(std::int64_t now) {
  auto& revive = view().revive;
  if (!phase_is_any(revive, {"paused"})) return std::nullopt;
  revive->phase = "running";
  revive_deadline_ = deadline_after(revive->remainingSeconds, now);
  return make_step({});
}

// The active flag is set by prepare_revive and cleared by end_revive. Cancelling sets
// consumed_win_streak_ to 0 and leaves the defender's streak as it is.
std::optional<RuntimeStep> PkModeState::cancel_revive(std::int64_t now) {
  if (!view().revive || !view().revive->active) return std::nullopt;
  return end_revive("cancelled", now);
}

std::optional<RuntimeStep> PkModeState::finish_revive(const std::optional<std::string>& result, std::int64_t now) {
  // Only a revive that was set up and not yet ended can be finished: an
  // offered one has no target yet, an ended one has its record already.
  if (!phase_is_any(view().revive, {"configured", "prepared", "running", "paused"})) return std::nullopt;
  return end_revive(result, now);
}

// Overwrites the defender's streak within 0 to 9999, so 12000 becomes 9999. It is refused from the
// offer of a revive until its end, because a successful revive writes a streak of its own.
std::optional<RuntimeStep> PkModeState::set_win_streak(std::int64_t value, std::int64_t) {
  auto& pk = view();
  if (pk.defenderIds.empty()) return std::nullopt;
  if (phase_is_any(pk.revive, {"paused", "running", "prepared", "available", "configured"})) return std::nullopt;
  const std::int64_t streak = std::clamp<std::int64_t>(value, 0, 9999);
  pk.defenderWinStreak = streak;
  // The open round holds its start streak apart; it is updated too, so that the round record and
  // ROUND_END carry the host's value.
  if (running_or_paused(mode_snapshot) && round_start_sides_) round_start_sides_->streakAtStart = streak;
  consumed_win_streak_ = 0;
  RuntimeEvent event = make_runtime_event("PK_WIN_STREAK_SET");
  event["defenderWinStreak"] = streak;
  event["roundNumber"] = mode_snapshot.currentRound;
  event["roundStatus"] = round_status_text(mode_snapshot.roundStatus);
  event["defenderAnchorId"] = pk.defenderIds.front();
  return make_step({std::move(event)});
}

// Stores bonus points for the current round. The scores stay unchanged, as decide_winner adds the
// bonus when it compares.
std::optional<RuntimeStep> PkModeState::set_round_adjustments(
    std::int64_t roundNumber, const std::vector<std::pair<std::string, std::int64_t>>& pairs, std::int64_t) {
  if (roundNumber != mode_snapshot.currentRound) return std::nullopt;
  auto map = mode_support::build_baseline(pairs);
  // Dropping zeros first makes a list of zeros equal to an empty one, so sending either again for
  // the same round gives no step.
  map.erase_if([](const auto& entry) { return entry.value == 0; });
  if (adjustments_round_ == roundNumber && mode_support::same_baseline(adjustments_, map)) return std::nullopt;
  adjustments_round_ = roundNumber;
  adjustments_ = std::move(map);
  // An ended round already has a winner, so it is judged again; the new adjustments must be stored
  // before this.
  if (mode_snapshot.roundStatus == RuntimeRoundStatus::ended) reevaluate_winner();
  refresh_projection();
  return make_step({});
}

}  // namespace zelto::engine
