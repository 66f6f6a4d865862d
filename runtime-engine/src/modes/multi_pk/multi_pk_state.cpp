/*
 * Keeps the state of the multi-seat mode: who sits where, the standings shown for each seat, and
 * the round's clock and stages. Commands, ticks and settings changes alter the raw state, then
 * refresh_standings, refresh_round_clock and refresh_rankings derive the snapshot from it. Seats
 * are rebuilt only when layout_stale_ is set; otherwise just the numbers move. An anchor's gift
 * list lives in its position while seated and in anchor_gift_details_ otherwise, so code that
 * reseats anchors must move the lists along.
 */
#include "runtime_engine/modes/multi_pk.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/json/loose_numbers.hpp"
#include "runtime_engine/clock.hpp"
#include "modes/mode_support.hpp"

namespace zelto::engine {

using Json = nlohmann::json;
using mode_support::member;

namespace {

constexpr std::int64_t kEndTransitionSeconds = 5;
constexpr std::size_t kTopSupporters = 3;

// Default colours by position; the five entries match the largest player count that
// read_player_count allows.
const char* const kPalette[] = {"pink", "cyan", "amber", "violet", "emerald"};

// The two stages between the end of the main countdown and settlement: "zero" first, then "clock".
bool in_end_transition(const MultiPkModeSnapshot& view) {
  return view.countdownPhase == "zero" || view.countdownPhase == "clock";
}

std::vector<RuntimeUserContribution> top_of(const std::vector<RuntimeUserContribution>& ranked, std::size_t count) {
  return {ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(std::min(ranked.size(), count))};
}

}  // namespace

std::unique_ptr<RuntimeModeState> make_multi_pk_mode_state(const RuntimeConfigurePayload& payload, std::int64_t now,
                                                           ComboHighWaterHandle handle) {
  return std::make_unique<MultiPkModeState>(payload, now, handle);
}

// The settings must be read before the countdown is set, and the multiPk part must be in place
// before the refresh calls, which work on it.
MultiPkModeState::MultiPkModeState(const RuntimeConfigurePayload& payload, std::int64_t now,
                                   ComboHighWaterHandle handle)
    : configure_payload(payload), mode_settings(payload.modeSettings), combo_high_water_(handle) {
  mode_snapshot = build_base_snapshot(payload, now);
  read_settings();
  mode_snapshot.mode = GameMode::multi_pk;
  mode_snapshot.roundStatus = RuntimeRoundStatus::idle;
  if (config.countdownEnabled) mode_snapshot.countdown = config.countdownDurationSeconds;
  MultiPkModeSnapshot view;
  view.countdownPhase = "main";
  view.endTransitionClockDurationSeconds = kEndTransitionSeconds;
  mode_snapshot.multiPk = std::move(view);
  refresh_standings();
  refresh_round_clock(now);
  refresh_rankings();
}

// ---------------------------------------------------------------------------
// Settings and the board

void MultiPkModeState::read_settings() {
  layout_stale_ = true;
  settings_object_ = multi_pk_settings_object(configure_payload.preset);
  config = read_multi_pk_mode_config(settings_object_);
  target_gift_table_ = read_target_gift_table(configure_payload.preset);
  PositionGiftIndex index;
  const Json* entries = member(settings_object_, "positions");
  for (std::int64_t p = 1; p <= config.playerCount; ++p) {
    const Json* entry = nullptr;
    // Fewer configured entries than players is fine: the remaining positions simply list no gifts.
    if (entries && entries->is_array() && static_cast<std::size_t>(p - 1) < entries->size()) {
      entry = &(*entries)[static_cast<std::size_t>(p - 1)];
      if (!entry->is_object()) entry = nullptr;
    }
    for (const auto& id : read_unique_gift_ids(entry ? member(*entry, "giftIds") : nullptr)) {
      index.try_emplace_with(id, [] { return std::vector<std::int64_t>{}; }).first->value.push_back(p);
    }
  }
  target_gift_positions_ = std::move(index);
}

// Returns the list currently in use for the anchor, creating a table entry if needed. The
// reference must not be kept past a seat rebuild, which moves the lists.
MultiPkModeState::GiftList& MultiPkModeState::anchor_list(std::string_view anchorId) {
  // The entry keeps the anchor's place in the table even while its list is
  // lent to a position.
  auto& entry = anchor_gift_details_.try_emplace_with(anchorId, [] { return GiftList{}; }).first->value;
  for (auto& position : view().positions) {
    if (position.anchorId && *position.anchorId == anchorId) return position.giftDetails;
  }
  return entry;
}

// Returns null if the anchor has no seat. The pointer leads into the positions vector, so it is
// only good until the seats are rebuilt.
const MultiPkPositionSnapshot* MultiPkModeState::position_of_anchor(std::string_view anchorId) const {
  if (!mode_snapshot.multiPk) return nullptr;
  for (const auto& position : mode_snapshot.multiPk->positions) {
    if (position.anchorId && *position.anchorId == anchorId) return &position;
  }
  return nullptr;
}

// Updates scores, wins and supporters of the seats without moving anyone. An anchor without an
// entry in the win tables shows 0, which is how a streak erased by count_wins disappears from
// view.
void MultiPkModeState::update_position_standings() {
  for (auto& position : view().positions) {
    if (!position.anchorId) continue;
    const std::string& id = *position.anchorId;
    if (const auto* anchor = mode_support::find_anchor(mode_snapshot, id)) {
      position.score = anchor->score;
      position.roundScore = anchor->roundScore;
    }
    const auto* count = win_counts_.find(id);
    position.winCount = count ? *count : 0;
    const auto* streak = win_streaks_.find(id);
    position.winStreak = streak ? *streak : 0;
    // The supporters are copied only after a credit. If the ranking kept gift by gift no longer
    // matches the totals, it is dropped and built anew from them.
    if (auto* support = anchor_contributions_.find(id); support && support->changed) {
      if (!support->ranking.current(support->totals, support->ranked)) {
        support->ranking.clear();
        support->ranked = rank_user_contributions(support->totals);
      }
      position.topSupporters = top_of(support->ranked, kTopSupporters);
      support->changed = false;
    }
  }
}

// Seats the anchors and fills in each position's gifts, label, colour and standings. Returns true
// only if the seats were really rebuilt, which tells the caller that anything derived from the
// layout is out of date.
bool MultiPkModeState::build_positions() {
  // Between changes of the settings, the roster, the live selections or the
  // round's tables the seats and their layout stay as they are: only the
  // standings move, so a gift touches no list of any position.
  if (!layout_stale_) {
    update_position_standings();
    return false;
  }
  layout_stale_ = false;
  auto& positions = view().positions;
  // The lists go back to the table before the seats change.
  for (auto& position : positions) {
    if (!position.anchorId) continue;
    auto& entry = anchor_gift_details_.try_emplace_with(*position.anchorId, [] { return GiftList{}; }).first->value;
    entry = std::move(position.giftDetails);
  }

  // Holds views of the anchors' ids, so the roster must not change while the seats are being
  // chosen.
  std::unordered_set<std::string_view> known;
  for (const auto& anchor : mode_snapshot.anchors) known.insert(anchor.id);
  std::vector<std::string> seated;
  std::unordered_set<std::string> taken;
  // Gives out seats in the order ids are offered, and ignores unknown ids, repeated ones and any
  // beyond the player count.
  auto offer = [&](const std::string& id) {
    if (static_cast<std::int64_t>(seated.size()) >= config.playerCount) return;
    if (!known.count(id) || !taken.insert(id).second) return;
    seated.push_back(id);
  };
  // The live selection comes first, then those already seated, then the roster by display order.
  // With A, B and C seated and C selected, the new order is C, A, B.
  if (mode_settings && mode_settings->multiPk) {
    if (const auto& ids = mode_settings->multiPk->activeAnchorIds) {
      for (const auto& id : *ids) offer(id);
    }
  }
  for (const auto& position : positions) {
    if (position.anchorId) offer(*position.anchorId);
  }
  std::vector<const RuntimeAnchorSnapshot*> roster;
  for (const auto& anchor : mode_snapshot.anchors) roster.push_back(&anchor);
  std::stable_sort(roster.begin(), roster.end(),
                   [](const auto* a, const auto* b) { return a->displayOrder < b->displayOrder; });
  for (const auto* anchor : roster) offer(anchor->id);

  const Json* entries = member(settings_object_, "positions");
  std::vector<MultiPkPositionSnapshot> built;
  built.reserve(static_cast<std::size_t>(config.playerCount));
  for (std::int64_t p = 1; p <= config.playerCount; ++p) {
    const auto index = static_cast<std::size_t>(p - 1);
    const Json* entry = nullptr;
    if (entries && entries->is_array() && index < entries->size() && (*entries)[index].is_object()) {
      entry = &(*entries)[index];
    }
    MultiPkPositionSnapshot position;
    position.position = p;
    // A provisional rank; refresh_rankings replaces it by the place the score earns.
    position.rank = p;
    const RuntimeAnchorSnapshot* anchor = nullptr;
    if (index < seated.size()) {
      position.anchorId = seated[index];
      anchor = mode_support::find_anchor(mode_snapshot, seated[index]);
    }
    // With exclusive gifts on, a position takes its single gift from the seated anchor and ignores
    // the configured gift ids. An anchor without such a gift leaves the position with none.
    if (config.exclusiveGiftLimitEnabled) {
      const auto exclusive = anchor && anchor->exclusiveGiftId ? loose::trim(*anchor->exclusiveGiftId) : "";
      if (!exclusive.empty()) {
        RuntimeTargetGift gift;
        gift.giftId = std::string(exclusive);
        const auto* listed = target_gift_table_.find(exclusive);
        gift.giftName = listed ? listed->giftName : gift.giftId;
        // The icon from the preset's gift table wins; the anchor's own icon is used only if the
        // table has none.
        if (listed && listed->giftIcon) {
          gift.giftIcon = listed->giftIcon;
        } else if (anchor->exclusiveGiftIconUrl) {
          const auto icon = loose::trim(*anchor->exclusiveGiftIconUrl);
          if (!icon.empty()) gift.giftIcon = std::string(icon);
        }
        position.giftIds = {gift.giftId};
        position.targetGifts = {std::move(gift)};
      }
    } else {
      position.giftIds = read_unique_gift_ids(entry ? member(*entry, "giftIds") : nullptr);
      std::unordered_set<std::string_view> yielded;
      for (const auto& raw : position.giftIds) {
        const auto id = loose::trim(raw);
        if (id.empty() || !yielded.insert(id).second) continue;
        if (const auto* listed = target_gift_table_.find(id)) {
          position.targetGifts.push_back(*listed);
        } else {
          // A gift missing from the table is still shown, with its id as the name and no icon.
          position.targetGifts.push_back(RuntimeTargetGift{std::string(id), std::string(id), std::nullopt});
        }
      }
    }
    const Json* label = entry ? member(*entry, "label") : nullptr;
    const auto labelText = label && label->is_string() ? loose::trim(label->get_ref<const std::string&>()) : "";
    position.label = labelText.empty() ? "Position " + std::to_string(p) : std::string(labelText);
    const Json* color = entry ? member(*entry, "color") : nullptr;
    // Any text is taken as the colour, even an empty one; only a missing or non-text value leads
    // to the palette.
    position.color = color && color->is_string() ? color->get<std::string>() : kPalette[index];
    if (!position.targetGifts.empty()) position.targetGift = position.targetGifts.front();
    if (anchor) {
      position.score = anchor->score;
      position.roundScore = anchor->roundScore;
    }
    if (position.anchorId) {
      const std::string& id = *position.anchorId;
      if (const auto* count = win_counts_.find(id)) position.winCount = *count;
      if (const auto* streak = win_streaks_.find(id)) position.winStreak = *streak;
      if (auto* support = anchor_contributions_.find(id)) {
        if (!support->ranking.current(support->totals, support->ranked)) {
          support->ranking.clear();
          support->ranked = rank_user_contributions(support->totals);
        }
        position.topSupporters = top_of(support->ranked, kTopSupporters);
        support->changed = false;
      }
      // Lends the list to the seat. The table keeps the anchor's entry, which the next rebuild
      // fills again before it drops the old positions.
      if (auto* list = anchor_gift_details_.find(id)) position.giftDetails = std::move(*list);
    }
    built.push_back(std::move(position));
  }
  positions = std::move(built);
  return true;
}

// Derives the shown standings from the raw tables: stage, seats, contributions, switches, active
// anchor and progress. It is to be called after changes to scores, seats, settings or the round
// number, and before refresh_rankings, which reads its results.
void MultiPkModeState::refresh_standings() {
  auto& part = view();
  if (!in_end_transition(part)) part.countdownPhase = "main";
  part.endTransitionClockDurationSeconds = std::max<std::int64_t>(part.endTransitionClockDurationSeconds, 0);
  part.endTransitionClockRemainingSeconds = std::max<std::int64_t>(part.endTransitionClockRemainingSeconds, 0);
  // build_positions has to stay the first operand: it must run every time, whatever the setting,
  // and would be skipped if the order were swapped.
  if (build_positions() && config.exclusiveGiftLimitEnabled) {
    target_gift_positions_ = index_position_gift_ids(part.positions);
  }

  const auto& totals = round_gifts_.userTotals;
  // Usually apply_gift has already placed the one user who changed. A full ranking is needed only
  // after the tables were reset or replaced.
  if (!contribution_ranking_.current(totals, part.currentUserContributions)) {
    contribution_ranking_.clear();
    part.currentUserContributions = rank_user_contributions(totals);
  }
  part.participantCount = static_cast<std::int64_t>(totals.size());

  std::optional<std::string> active;
  // The active anchor is the one in the first occupied position; with no seat taken it is the
  // first on the roster, and with an empty roster there is none.
  for (const auto& position : part.positions) {
    if (position.anchorId) {
      active = position.anchorId;
      break;
    }
  }
  if (!active && !mode_snapshot.anchors.empty()) active = mode_snapshot.anchors.front().id;

  part.playerCount = config.playerCount;
  part.countdownEnabled = config.countdownEnabled;
  part.singleGiftBindEnabled = config.singleGiftBindEnabled;
  part.exclusiveGiftFollowEnabled = config.exclusiveGiftLimitEnabled;
  part.scoreVisible = read_display_switch(settings_object_, "scoreVisible");
  // Corrections are shown only in the round they were made for, so they vanish from view once the
  // number moves on.
  if (round_adjustments_ && round_adjustments_->roundNumber == mode_snapshot.currentRound &&
      !round_adjustments_->scores.empty()) {
    RoundAdjustments shown;
    for (const auto& entry : round_adjustments_->scores) shown[entry.key] = entry.value;
    part.roundAdjustments = std::move(shown);
  } else {
    part.roundAdjustments.reset();
  }
  mode_snapshot.activeAnchorId = active;

  std::int64_t sum = 0;
  std::int64_t best = 0;
  for (const auto& position : part.positions) {
    sum = loose::sat_add(sum, position.roundScore);
    best = std::max(best, position.roundScore);
  }
  for (auto& anchor : mode_snapshot.anchors) anchor.isActive = position_of_anchor(anchor.id) != nullptr;
  // Progress is the leader's share of all round scores: 60, 30 and 10 give 0.6. Without any score
  // it is 0, which also avoids a division by zero.
  mode_snapshot.progress = sum <= 0 ? 0.0 : std::clamp(static_cast<double>(best) / static_cast<double>(sum), 0.0, 1.0);
}

// Ranks the seats by total score, not by round score, and rebuilds the leaderboard, roster and
// user ranking. Totals of 50, 90 and 50 give ranks 2, 1 and 3, since ties go to the lower
// position.
void MultiPkModeState::refresh_rankings() {
  auto& part = view();
  // Indexes are sorted in place of the positions, which must keep their seat order because
  // position numbers and palette go by it.
  std::vector<std::size_t> order(part.positions.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const auto& pa = part.positions[a];
    const auto& pb = part.positions[b];
    if (pa.score != pb.score) return pa.score > pb.score;
    return pa.position < pb.position;
  });
  for (std::size_t place = 0; place < order.size(); ++place) {
    part.positions[order[place]].rank = static_cast<std::int64_t>(place + 1);
  }
  Leaderboard board = build_leaderboard(mode_snapshot.anchors);
  mode_snapshot.leaderboard = std::move(board.entries);
  mode_snapshot.totalDiamonds = board.total;
  mode_snapshot.roundRoster = build_round_roster(mode_snapshot);
  if (!mode_snapshot.userRanking) mode_snapshot.userRanking.emplace();
  const auto& ranked = part.currentUserContributions;
  mode_snapshot.userRanking->assign(ranked.begin(),
                            ranked.begin() + static_cast<std::ptrdiff_t>(
                                                 std::min(ranked.size(), mode_support::kUserRankingLimit)));
}

// Shows the transition clock during the end stages and the main countdown otherwise. It needs the
// multiPk part to exist.
void MultiPkModeState::refresh_round_clock(std::int64_t now) {
  const auto& part = *mode_snapshot.multiPk;
  if (in_end_transition(part)) {
    mode_snapshot.roundClock = project_round_clock(mode_snapshot.roundStatus, part.endTransitionClockRemainingSeconds,
                                           end_transition_deadline_, now);
  } else {
    mode_snapshot.roundClock = project_round_clock(mode_snapshot.roundStatus, mode_snapshot.countdown, round_deadline, now);
  }
}

// Leaves the end stages. The stage and its deadline must be reset together, or a left-over
// deadline would shorten the next transition.
void MultiPkModeState::reset_stage_to_main() {
  if (mode_snapshot.multiPk) {
    view().countdownPhase = "main";
    view().endTransitionClockDurationSeconds = kEndTransitionSeconds;
    view().endTransitionClockRemainingSeconds = 0;
  }
  end_transition_deadline_.reset();
}

// Empties everything collected from gifts in the round. Scores, win counts, records and
// corrections are not touched, so callers reset the anchors' round scores themselves.
void MultiPkModeState::clear_round_tables() {
  // The rebuild is needed to clear the seats' supporters: update_position_standings writes them
  // only for anchors that still have an entry in the table emptied below.
  layout_stale_ = true;
  reset_round_gift_tracking(round_gifts_);
  contribution_ranking_.clear();
  pending_gift_details_.clear();
  // The lists of seated anchors live in the positions, so clearing the table alone would leave
  // them in view, and the next rebuild would carry them back.
  for (auto& position : view().positions) position.giftDetails.clear();
  anchor_gift_details_.clear();
  view().currentUnassignedGiftDetails.clear();
  view().currentUserContributions.clear();
  anchor_contributions_.clear();
}

// The common end of a state change. The standings come first because the rankings are made from
// the scores and contributions they set.
RuntimeStep MultiPkModeState::publish(std::vector<RuntimeEvent> events, std::int64_t now) {
  refresh_standings();
  refresh_round_clock(now);
  refresh_rankings();
  return RuntimeStep{std::move(events)};
}

void MultiPkModeState::refresh(std::int64_t) { refresh_rankings(); }

// ---------------------------------------------------------------------------
// Round commands

void MultiPkModeState::restore_booked_scores(const BookedScores& scores) {
  for (const auto& [id, score] : scores)
    if (score > 0 && position_of_anchor(id)) add_anchor_score(id, score);
}

// Prepares the current round to be played from the beginning: clock, stage, gift tables and round
// scores are reset, while total scores remain.
void MultiPkModeState::reset_for_start(std::int64_t) {
  mode_snapshot.countdown = config.countdownEnabled ? std::optional(config.countdownDurationSeconds) : std::nullopt;
  reset_stage_to_main();
  clear_round_tables();
  auto& records = view().roundRecords;
  // A restarted round keeps its number, so its earlier record is removed; otherwise two records
  // would share one number.
  erase_if(records, [&](const auto& record) { return record.roundNumber == mode_snapshot.currentRound; });
  for (auto& anchor : mode_snapshot.anchors) anchor.roundScore = 0;
  refresh_standings();
}

// Only the transition deadline is dropped, the stage itself stays. A tick in an end stage without
// a deadline counts as 0 seconds left and moves on at once.
void MultiPkModeState::rearm_round_clock(std::int64_t now) {
  arm_round_clock(now);
  end_transition_deadline_.reset();
}

void MultiPkModeState::clear_round_clock() {
  RoundLifeCycle::clear_round_clock();
  reset_stage_to_main();
}

// Moves to the next number and empties the round's state. It refreshes nothing, so the snapshot
// shows the new round only after the next refresh. Corrections for the old round remain stored but
// no longer match the number.
void MultiPkModeState::enter_next_round(std::vector<RuntimeEvent>&, std::int64_t) {
  mode_snapshot.currentRound = loose::sat_add(mode_snapshot.currentRound, 1);
  mode_snapshot.countdown = config.countdownEnabled ? std::optional(config.countdownDurationSeconds) : std::nullopt;
  reset_stage_to_main();
  clear_round_tables();
  for (auto& anchor : mode_snapshot.anchors) anchor.roundScore = 0;
}

// Drives the clock through its stages: main countdown, 1 second of "zero", 5 seconds of "clock",
// then settlement. The round status does not change during the two end stages, so apply_gift still
// books gifts in them. Returns nullopt only if the countdown is off and there is nothing to
// report.
std::optional<RuntimeStep> MultiPkModeState::tick(std::int64_t now) {
  // Combos that have gone quiet are closed on every tick, whatever the stage, and their events
  // come before those of the clock.
  auto events = flush_pending_gifts(FinalizationReason::timeout, false, now);
  auto& part = view();
  if (part.countdownPhase == "zero") {
    const std::int64_t left = end_transition_deadline_ ? remaining_seconds(*end_transition_deadline_, now) : 0;
    if (left > 0) {
      part.endTransitionClockRemainingSeconds = left;
    } else {
      // Once the second is over, the full transition starts with its own deadline. The remaining
      // time is set here, so that the snapshot published now already shows it.
      part.countdownPhase = "clock";
      part.endTransitionClockRemainingSeconds = part.endTransitionClockDurationSeconds;
      end_transition_deadline_ = deadline_after(part.endTransitionClockDurationSeconds, now);
    }
    return publish(std::move(events), now);
  }
  if (part.countdownPhase == "clock") {
    const std::int64_t left = end_transition_deadline_ ? remaining_seconds(*end_transition_deadline_, now) : 0;
    if (left > 0) {
      part.endTransitionClockRemainingSeconds = left;
      return publish(std::move(events), now);
    }
    // Combos still open must be closed before settlement: the record copies their details, and
    // their events have to precede ROUND_END.
    if (round_gifts_.pendingGifts.has_open()) {
      for (auto& event : flush_pending_gifts(FinalizationReason::timeout, true, now)) events.push_back(std::move(event));
    }
    events.push_back(finish_round("timeout", now));
    mode_snapshot.roundStatus = RuntimeRoundStatus::ended;
    mode_snapshot.countdown = 0;
    round_deadline.reset();
    // Without the return to the main stage, the next tick would find "clock" with no deadline and
    // settle the round a second time.
    reset_stage_to_main();
    return publish(std::move(events), now);
  }
  if (!config.countdownEnabled) {
    // The countdown was switched off while one was still in place: the remains are cleared and
    // published once, and later ticks stay silent.
    if (mode_snapshot.countdown || round_deadline) {
      mode_snapshot.countdown.reset();
      round_deadline.reset();
      return publish(std::move(events), now);
    }
    if (events.empty()) return std::nullopt;
    return publish(std::move(events), now);
  }
  // Without a deadline the time stands still at the stored countdown, or at the configured length
  // if none is stored.
  const std::int64_t left = round_deadline ? remaining_seconds(*round_deadline, now)
                                            : std::max<std::int64_t>(mode_snapshot.countdown.value_or(
                                                                         config.countdownDurationSeconds),
                                                                     0);
  mode_snapshot.countdown = left;
  if (left > 0) return publish(std::move(events), now);
  round_deadline.reset();
  // Pauses instead of ending the round when the time first runs out. As long as the flag stays
  // set, a later tick with no time left skips this and goes on to the "zero" stage.
  if (config.autoPauseOnTimeout && !auto_paused_at_zero) {
    auto_paused_at_zero = true;
    mode_snapshot.roundStatus = RuntimeRoundStatus::paused;
    events.push_back(make_runtime_event("ROUND_PAUSED"));
    return publish(std::move(events), now);
  }
  part.countdownPhase = "zero";
  part.endTransitionClockDurationSeconds = kEndTransitionSeconds;
  part.endTransitionClockRemainingSeconds = 1;
  end_transition_deadline_ = deadline_after(1, now);
  return publish(std::move(events), now);
}

// ---------------------------------------------------------------------------
// Live settings, preset refresh and round corrections

std::optional<RuntimeStep> MultiPkModeState::update_mode_settings(const std::optional<RuntimeModeSettings>& settings,
                                                                  std::int64_t now) {
  auto merged = merge_mode_settings(mode_settings, settings);
  std::vector<std::string> current;
  for (const auto& position : view().positions) {
    if (position.anchorId) current.push_back(*position.anchorId);
  }
  std::unordered_set<std::string_view> known;
  for (const auto& anchor : mode_snapshot.anchors) known.insert(anchor.id);
  std::vector<std::string> wanted;
  std::unordered_set<std::string> taken;
  // Must offer ids in the same order and under the same rules as build_positions, since the
  // comparison below stands for the seating that call will produce.
  auto offer = [&](const std::string& id) {
    if (static_cast<std::int64_t>(wanted.size()) < config.playerCount && known.count(id) && taken.insert(id).second) {
      wanted.push_back(id);
    }
  };
  if (merged && merged->multiPk) {
    if (const auto& ids = merged->multiPk->activeAnchorIds) {
      for (const auto& id : *ids) offer(id);
    }
  }
  for (const auto& id : current) offer(id);
  std::vector<const RuntimeAnchorSnapshot*> roster;
  for (const auto& anchor : mode_snapshot.anchors) roster.push_back(&anchor);
  std::stable_sort(roster.begin(), roster.end(),
                   [](const auto* a, const auto* b) { return a->displayOrder < b->displayOrder; });
  for (const auto* anchor : roster) offer(anchor->id);

  mode_settings = merged;
  // The payload needs the same settings, because base snapshots are built from it again when the
  // preset is refreshed.
  configure_payload.modeSettings = merged;
  layout_stale_ = true;
  if (wanted == current || running_or_paused(mode_snapshot)) return std::nullopt;
  mode_snapshot.roundPrepared = false;
  // Reseats the anchors and sets activeAnchorId, so it has to come before the event that carries
  // that id.
  refresh_standings();
  RuntimeEvent event = insert_event_anchor_id(make_runtime_event("ANCHOR_SWITCH"), mode_snapshot.activeAnchorId);
  refresh_round_clock(now);
  refresh_rankings();
  return RuntimeStep{{std::move(event)}};
}

// Takes over a new preset and, if given, a new round number, while keeping as much of the running
// state as still applies. Presets for another mode, or none at all, are ignored.
std::optional<RuntimeStep> MultiPkModeState::refresh_preset_context(RuntimeRefreshPresetContextPayload payload,
                                                                    std::int64_t now) {
  if (!payload.preset || payload.preset->mode != GameMode::multi_pk) return std::nullopt;
  RuntimePresetSnapshot preset = *payload.preset;
  apply_preset_context(configure_payload, mode_settings, payload, std::move(preset));
  std::vector<RuntimeEvent> events;
  bool roundChanged = false;
  if (!payload.currentRound.is_null()) {
    const std::int64_t round = read_current_round(configure_payload.currentRound);
    if (round != mode_snapshot.currentRound) {
      roundChanged = true;
      // Open combos are closed while the old number is still set, because their events are stamped
      // with the current round.
      events = flush_pending_gifts(FinalizationReason::manual, true, now);
      if (running_or_paused(mode_snapshot)) {
        // The round in play is settled under its own number before the new
        // number takes over, so its scores reach a record and ROUND_END
        // instead of vanishing. Its clock goes on for the new round.
        const auto deadline = round_deadline;
        // finish_round clears the deadline, so it is put back from the copy. The start time is
        // also new, else the next record would claim to have begun with the old round.
        events.push_back(finish_round("manual", now));
        round_deadline = deadline;
        round_started_at = now;
      }
      mode_snapshot.currentRound = round;
    }
  }
  if (configure_payload.sessionStatus) mode_snapshot.status = build_base_snapshot(configure_payload, now).status;
  // Remembered before read_settings overwrites it; the clock is rebased below according to whether
  // a countdown was on before.
  const bool countdownWas = config.countdownEnabled;
  read_settings();
  mode_snapshot.config = configure_payload.preset->config.is_null() ? Json::object() : configure_payload.preset->config;
  if (roundChanged) {
    // Round scores must be zero before the anchors are carried over from the old snapshot, or the
    // old round's points could reach the new one.
    for (auto& anchor : mode_snapshot.anchors) anchor.roundScore = 0;
    clear_round_tables();
  }
  mode_snapshot.anchors = mode_support::carry_over_anchors(build_base_snapshot(configure_payload, now).anchors, mode_snapshot.anchors, true);
  refresh_standings();
  RoundClockState clock;
  clock.remainingSeconds = mode_snapshot.countdown;
  clock.deadlineMs = round_deadline;
  clock.durationSeconds = config.countdownDurationSeconds;
  clock.enabled = config.countdownEnabled;
  clock.keepProgress = countdownWas;
  clock.roundStatus = mode_snapshot.roundStatus;
  // Fits the time left and the deadline to the new duration and switch. The clock projected
  // afterwards must use these results, not the former values.
  const auto rebased = rebase_round_clock(clock, now);
  mode_snapshot.countdown = rebased.remainingSeconds;
  round_deadline = rebased.deadlineMs;
  refresh_round_clock(now);
  refresh_rankings();
  return RuntimeStep{std::move(events)};
}

// Replaces the corrections of the current round; any other round number is refused. Zero values
// are removed, and for a repeated id the last value counts, so A with 5 and then A with 0 leaves
// no correction for A.
std::optional<RuntimeStep> MultiPkModeState::set_round_adjustments(
    std::int64_t round, const std::vector<std::pair<std::string, std::int64_t>>& pairs, std::int64_t now) {
  if (round != mode_snapshot.currentRound) return std::nullopt;
  InsertionOrderedMap<std::int64_t> map;
  for (const auto& [id, value] : pairs) map.insert_or_assign(id, value);
  map.erase_if([](const auto& entry) { return entry.value == 0; });
  if (round_adjustments_ && round_adjustments_->roundNumber == round) {
    // The stored set is compared as a whole, sizes first, so sending the same corrections again
    // has no effect and returns nullopt.
    bool same = round_adjustments_->scores.size() == map.size();
    for (const auto& entry : map) {
      const auto* stored = round_adjustments_->scores.find(entry.key);
      same = same && stored && *stored == entry.value;
    }
    if (same) return std::nullopt;
  }
  round_adjustments_ = MultiPkRoundAdjustments{round, std::move(map)};
  // In a finished round the winners are already recorded, so they are settled again. The
  // corrections must be stored first, as the selection reads them from round_adjustments_.
  if (mode_snapshot.roundStatus == RuntimeRoundStatus::ended) apply_round_adjustments(round);
  return publish({}, now);
}

}  // namespace zelto::engine
