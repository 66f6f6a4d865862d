/*
 * Runs a round-based contest in which several seated anchors compete on gift scores. Settings,
 * live selections and the roster decide who holds each seat; build_positions lays the seats out
 * anew only when layout_stale_ is set, and otherwise just their standings move. Commands and ticks
 * change snap_ and the private tables, then usually finish through publish, which refreshes
 * standings, round clock and rankings in that order because the later steps read what the earlier
 * ones wrote. When the countdown runs out, tick leads the view through the phases "main", "zero"
 * and "clock" before the round ends.
 */
#include "runtime_engine/modes/multi_pk.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/json/loose_numbers.hpp"
#include "runtime_engine/clock.hpp"
#include "../mode_support.hpp"

namespace zelto::engine {

using Json = nlohmann::json;
using mode_support::member;

namespace {

// Length of the "clock" phase. The "zero" phase before it lasts one more second, so a round whose
// countdown reaches 0 at second 60 enters "clock" at 61 and ends at 66, given a tick on each of
// those seconds.
constexpr std::int64_t kEndTransitionSeconds = 5;
constexpr std::size_t kTopSupporters = 3;

// Fallback colours, indexed directly by seat index in build_positions, so the array needs at least
// as many entries as the largest playerCount the settings can yield.
const char* const kPalette[] = {"pink", "cyan", "amber", "violet", "emerald"};

// True in both phases after the main countdown. refresh_round_clock uses it to choose which
// deadline to show, and refresh_standings to keep a valid phase.
bool in_end_transition(const MultiPkModeSnapshot& view) {
  return view.countdownPhase == "zero" || view.countdownPhase == "clock";
}

// Copies the leading entries of a list that is already ranked; the minimum keeps a list shorter
// than count from being read past its end.
std::vector<RuntimeUserContribution> top_of(const std::vector<RuntimeUserContribution>& ranked, std::size_t count) {
  return {ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(std::min(ranked.size(), count))};
}

}  // namespace

std::unique_ptr<RuntimeModeState> make_multi_pk_mode_state(const RuntimeConfigurePayload& payload, std::int64_t now,
                                                           ComboHighWaterHandle handle) {
  return std::make_unique<MultiPkModeState>(payload, now, handle);
}

MultiPkModeState::MultiPkModeState(const RuntimeConfigurePayload& payload, std::int64_t now,
                                   ComboHighWaterHandle handle)
    : snap_(build_base_snapshot(payload, now)),
      payload_(payload),
      mode_settings_(payload.modeSettings),
      combo_high_water_(handle) {
  // Must run before the countdown is set, since it fills config_. The view has to be in place
  // before the three refresh calls, which work on snap_.multiPk.
  read_settings();
  snap_.mode = GameMode::multi_pk;
  snap_.roundStatus = RuntimeRoundStatus::idle;
  if (config_.countdownEnabled) snap_.countdown = config_.countdownDurationSeconds;
  MultiPkModeSnapshot view;
  view.countdownPhase = "main";
  view.endTransitionClockDurationSeconds = kEndTransitionSeconds;
  snap_.multiPk = std::move(view);
  refresh_standings();
  refresh_round_clock(now);
  refresh_rankings();
}

// ---------------------------------------------------------------------------
// Settings and the board

void MultiPkModeState::read_settings() {
  // Everything read here can change seats, labels or target gifts, so the next refresh_standings
  // has to rebuild the layout rather than take the quick path.
  layout_stale_ = true;
  settings_object_ = multi_pk_settings_object(payload_.preset);
  config_ = read_multi_pk_mode_config(settings_object_);
  target_gift_table_ = read_target_gift_table(payload_.preset);
  // Inverts the seat settings into a lookup from gift id to seat numbers. A gift listed for seats
  // 1 and 3 maps to [1, 3], ascending because seats are visited in order. With the exclusive gift
  // limit on, refresh_standings replaces this index with one taken from the built seats.
  PositionGiftIndex index;
  const Json* entries = member(settings_object_, "positions");
  for (std::int64_t p = 1; p <= config_.playerCount; ++p) {
    const Json* entry = nullptr;
    // A positions array that is missing, too short or holds a non-object leaves entry null. That
    // seat then has no configured gifts, while the numbering of the others stays intact.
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

MultiPkModeState::GiftList& MultiPkModeState::anchor_list(std::string_view anchorId) {
  // The entry keeps the anchor's place in the table even while its list is
  // lent to a position.
  auto& entry = anchor_gift_details_.try_emplace_with(anchorId, [] { return GiftList{}; }).first->value;
  // A seated anchor's list was moved into its position by build_positions. Writing to the table
  // entry instead would be lost, because the next rebuild overwrites that entry with the
  // position's list.
  for (auto& position : view().positions) {
    if (position.anchorId && *position.anchorId == anchorId) return position.giftDetails;
  }
  return entry;
}

// Returns null for an anchor without a seat. The pointer leads into the positions vector, so it
// must not be kept across a refresh_standings call, which may replace that vector.
const MultiPkPositionSnapshot* MultiPkModeState::position_of_anchor(std::string_view anchorId) const {
  if (!snap_.multiPk) return nullptr;
  for (const auto& position : snap_.multiPk->positions) {
    if (position.anchorId && *position.anchorId == anchorId) return &position;
  }
  return nullptr;
}

// The quick path for an unchanged layout: copies scores, wins and supporters onto the existing
// seats and leaves gift lists, labels and target gifts alone.
void MultiPkModeState::update_position_standings() {
  for (auto& position : view().positions) {
    if (!position.anchorId) continue;
    const std::string& id = *position.anchorId;
    if (const auto* anchor = mode_support::find_anchor(snap_, id)) {
      position.score = anchor->score;
      position.roundScore = anchor->roundScore;
    }
    // An anchor with no entry in the win tables counts as zero, so values cleared from the tables
    // also disappear from the seat.
    const auto* count = win_counts_.find(id);
    position.winCount = count ? *count : 0;
    const auto* streak = win_streaks_.find(id);
    position.winStreak = streak ? *streak : 0;
    // Supporters are recomputed only for anchors marked as changed, which keeps a gift to one
    // anchor from costing work on the others. The full ranking is redone only when the kept order
    // no longer matches the totals.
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

// Returns true only when the seats were rebuilt, which tells refresh_standings that an index
// derived from them is out of date.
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
    // An anchor about to lose its seat keeps its gift list in the table this way, and gets it back
    // if it is seated again later in the round.
    auto& entry = anchor_gift_details_.try_emplace_with(*position.anchorId, [] { return GiftList{}; }).first->value;
    entry = std::move(position.giftDetails);
  }

  // These views point into the ids in snap_.anchors, so the roster must not change while this
  // function runs.
  std::unordered_set<std::string_view> known;
  for (const auto& anchor : snap_.anchors) known.insert(anchor.id);
  std::vector<std::string> seated;
  std::unordered_set<std::string> taken;
  // Seats an anchor only if a seat is free, the roster knows it and it has no seat yet. Callers
  // offer by priority: live selection, current seats, then display order. With three seats, A, B
  // and C seated and C selected, the result is C, A, B.
  auto offer = [&](const std::string& id) {
    if (static_cast<std::int64_t>(seated.size()) >= config_.playerCount) return;
    if (!known.count(id) || !taken.insert(id).second) return;
    seated.push_back(id);
  };
  if (mode_settings_ && mode_settings_->multiPk) {
    if (const auto& ids = mode_settings_->multiPk->activeAnchorIds) {
      for (const auto& id : *ids) offer(id);
    }
  }
  // The old positions still hold their anchor ids here, since only their gift lists were moved
  // out. They are replaced at the very end for this reason.
  for (const auto& position : positions) {
    if (position.anchorId) offer(*position.anchorId);
  }
  // Sorting pointers leaves snap_.anchors in its own order, and the stable sort keeps roster order
  // between anchors with equal displayOrder.
  std::vector<const RuntimeAnchorSnapshot*> roster;
  for (const auto& anchor : snap_.anchors) roster.push_back(&anchor);
  std::stable_sort(roster.begin(), roster.end(),
                   [](const auto* a, const auto* b) { return a->displayOrder < b->displayOrder; });
  for (const auto* anchor : roster) offer(anchor->id);

  const Json* entries = member(settings_object_, "positions");
  std::vector<MultiPkPositionSnapshot> built;
  built.reserve(static_cast<std::size_t>(config_.playerCount));
  for (std::int64_t p = 1; p <= config_.playerCount; ++p) {
    const auto index = static_cast<std::size_t>(p - 1);
    const Json* entry = nullptr;
    if (entries && entries->is_array() && index < entries->size() && (*entries)[index].is_object()) {
      entry = &(*entries)[index];
    }
    MultiPkPositionSnapshot position;
    position.position = p;
    // A provisional rank by seat number; refresh_rankings overwrites it from the scores.
    position.rank = p;
    const RuntimeAnchorSnapshot* anchor = nullptr;
    if (index < seated.size()) {
      position.anchorId = seated[index];
      anchor = mode_support::find_anchor(snap_, seated[index]);
    }
    // With the limit on, a seat's only target gift comes from its anchor and the configured
    // giftIds are ignored. An empty seat, or an anchor with a blank gift id, gets no target gift.
    if (config_.exclusiveGiftLimitEnabled) {
      const auto exclusive = anchor && anchor->exclusiveGiftId ? loose::trim(*anchor->exclusiveGiftId) : "";
      if (!exclusive.empty()) {
        RuntimeTargetGift gift;
        gift.giftId = std::string(exclusive);
        // The preset's gift table wins for name and icon. Without a listing the id doubles as the
        // name, and the anchor's own icon is used if it is not blank.
        const auto* listed = target_gift_table_.find(exclusive);
        gift.giftName = listed ? listed->giftName : gift.giftId;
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
      // Target gifts are deduplicated on the trimmed id, so two ids differing only in surrounding
      // blanks yield one gift. An id not in the table still gets an entry, with the id as its
      // name.
      std::unordered_set<std::string_view> yielded;
      for (const auto& raw : position.giftIds) {
        const auto id = loose::trim(raw);
        if (id.empty() || !yielded.insert(id).second) continue;
        if (const auto* listed = target_gift_table_.find(id)) {
          position.targetGifts.push_back(*listed);
        } else {
          position.targetGifts.push_back(RuntimeTargetGift{std::string(id), std::string(id), std::nullopt});
        }
      }
    }
    const Json* label = entry ? member(*entry, "label") : nullptr;
    const auto labelText = label && label->is_string() ? loose::trim(label->get_ref<const std::string&>()) : "";
    position.label = labelText.empty() ? "Position " + std::to_string(p) : std::string(labelText);
    const Json* color = entry ? member(*entry, "color") : nullptr;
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
      // Unlike the quick path this ignores the changed flag: the position was just created with no
      // supporters, so they must be filled in even when nothing moved.
      if (auto* support = anchor_contributions_.find(id)) {
        if (!support->ranking.current(support->totals, support->ranked)) {
          support->ranking.clear();
          support->ranked = rank_user_contributions(support->totals);
        }
        position.topSupporters = top_of(support->ranked, kTopSupporters);
        support->changed = false;
      }
      // Lends the list to the seat. The table entry itself stays, so the anchor keeps its place
      // there until the list is returned at the next rebuild.
      if (auto* list = anchor_gift_details_.find(id)) position.giftDetails = std::move(*list);
    }
    built.push_back(std::move(position));
  }
  positions = std::move(built);
  return true;
}

void MultiPkModeState::refresh_standings() {
  auto& part = view();
  // Any phase other than the two end phases falls back to "main", so the rest of the code deals
  // with three known values.
  if (!in_end_transition(part)) part.countdownPhase = "main";
  part.endTransitionClockDurationSeconds = std::max<std::int64_t>(part.endTransitionClockDurationSeconds, 0);
  part.endTransitionClockRemainingSeconds = std::max<std::int64_t>(part.endTransitionClockRemainingSeconds, 0);
  // Exclusive gifts follow the anchor, so the gift lookup can be built only after the anchors are
  // seated, and has to be redone whenever they move.
  if (build_positions() && config_.exclusiveGiftLimitEnabled) {
    target_gift_positions_ = index_position_gift_ids(part.positions);
  }

  const auto& totals = round_gifts_.userTotals;
  if (!contribution_ranking_.current(totals, part.currentUserContributions)) {
    contribution_ranking_.clear();
    part.currentUserContributions = rank_user_contributions(totals);
  }
  part.participantCount = static_cast<std::int64_t>(totals.size());

  // The first occupied seat supplies the active anchor. If no seat is occupied, the first anchor
  // in the roster stands in, and an empty roster leaves it unset.
  std::optional<std::string> active;
  for (const auto& position : part.positions) {
    if (position.anchorId) {
      active = position.anchorId;
      break;
    }
  }
  if (!active && !snap_.anchors.empty()) active = snap_.anchors.front().id;

  part.playerCount = config_.playerCount;
  part.countdownEnabled = config_.countdownEnabled;
  part.singleGiftBindEnabled = config_.singleGiftBindEnabled;
  part.exclusiveGiftFollowEnabled = config_.exclusiveGiftLimitEnabled;
  part.scoreVisible = read_display_switch(settings_object_, "scoreVisible");
  // Adjustments are shown only while their round is the current one. Those of an earlier round may
  // still be stored, but must not appear against the new round's scores.
  if (round_adjustments_ && round_adjustments_->roundNumber == snap_.currentRound &&
      !round_adjustments_->scores.empty()) {
    RoundAdjustments shown;
    for (const auto& entry : round_adjustments_->scores) shown[entry.key] = entry.value;
    part.roundAdjustments = std::move(shown);
  } else {
    part.roundAdjustments.reset();
  }
  snap_.activeAnchorId = active;

  // Progress is the leader's share of all round scores: 30, 50 and 20 give 50 / 100 = 0.5.
  // Negative scores can push the share above one, as 50 and -20 give 50 / 30, so it is clamped to
  // 1.0. A sum of zero or less gives 0.
  std::int64_t sum = 0;
  std::int64_t best = 0;
  for (const auto& position : part.positions) {
    sum = loose::sat_add(sum, position.roundScore);
    best = std::max(best, position.roundScore);
  }
  for (auto& anchor : snap_.anchors) anchor.isActive = position_of_anchor(anchor.id) != nullptr;
  snap_.progress = sum <= 0 ? 0.0 : std::clamp(static_cast<double>(best) / static_cast<double>(sum), 0.0, 1.0);
}

void MultiPkModeState::refresh_rankings() {
  auto& part = view();
  // Sorts indices rather than positions, so seats stay in place and only their rank changes. Ties
  // go to the lower seat: scores 10, 30, 10 give ranks 2, 1, 3. The running score decides here,
  // not the round score.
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
  Leaderboard board = build_leaderboard(snap_.anchors);
  snap_.leaderboard = std::move(board.entries);
  snap_.totalDiamonds = board.total;
  snap_.roundRoster = build_round_roster(snap_);
  if (!snap_.userRanking) snap_.userRanking.emplace();
  // Relies on refresh_standings having ranked the contributions already; only the leading part is
  // copied, up to the user ranking limit.
  const auto& ranked = part.currentUserContributions;
  snap_.userRanking->assign(ranked.begin(),
                            ranked.begin() + static_cast<std::ptrdiff_t>(
                                                 std::min(ranked.size(), mode_support::kUserRankingLimit)));
}

void MultiPkModeState::refresh_round_clock(std::int64_t now) {
  const auto& part = *snap_.multiPk;
  // The end phases run on their own remaining time and deadline, since round_deadline_ has been
  // cleared by the time they begin.
  if (in_end_transition(part)) {
    snap_.roundClock = project_round_clock(snap_.roundStatus, part.endTransitionClockRemainingSeconds,
                                           end_transition_deadline_, now);
  } else {
    snap_.roundClock = project_round_clock(snap_.roundStatus, snap_.countdown, round_deadline_, now);
  }
}

// Resets only the end transition. The main countdown and round_deadline_ are left to the caller,
// because commands want different values there.
void MultiPkModeState::reset_stage_to_main() {
  if (snap_.multiPk) {
    view().countdownPhase = "main";
    view().endTransitionClockDurationSeconds = kEndTransitionSeconds;
    view().endTransitionClockRemainingSeconds = 0;
  }
  end_transition_deadline_.reset();
}

void MultiPkModeState::clear_round_tables() {
  // The quick path never touches gift lists and skips anchors without a contribution entry, so
  // without a rebuild the seats would go on showing the old round's supporters.
  layout_stale_ = true;
  reset_round_gift_tracking(round_gifts_);
  contribution_ranking_.clear();
  pending_gift_details_.clear();
  // Lists lent to seats must be emptied too; otherwise the next build_positions would move them
  // back into the table cleared below.
  for (auto& position : view().positions) position.giftDetails.clear();
  anchor_gift_details_.clear();
  view().currentUnassignedGiftDetails.clear();
  view().currentUserContributions.clear();
  anchor_contributions_.clear();
}

// The order matters: refresh_standings settles the phase that the clock reads, and ranks the
// contributions and fills the seats that refresh_rankings reads.
RuntimeStep MultiPkModeState::publish(std::vector<RuntimeEvent> events, std::int64_t now) {
  refresh_standings();
  refresh_round_clock(now);
  refresh_rankings();
  return RuntimeStep{std::move(events)};
}

void MultiPkModeState::refresh(std::int64_t) { refresh_rankings(); }

// ---------------------------------------------------------------------------
// Round commands

RuntimeStep MultiPkModeState::start_round(std::int64_t now) {
  round_started_at_ = now;
  // Allows one automatic pause at zero per round; resume_round leaves the flag alone so that the
  // pause does not repeat.
  auto_paused_at_zero_ = false;
  snap_.countdown = config_.countdownEnabled ? std::optional(config_.countdownDurationSeconds) : std::nullopt;
  reset_stage_to_main();
  clear_round_tables();
  auto& records = view().roundRecords;
  // Starting the same round number again drops its earlier record, so a replayed round does not
  // leave two.
  erase_if(records, [&](const auto& record) { return record.roundNumber == snap_.currentRound; });
  for (auto& anchor : snap_.anchors) anchor.roundScore = 0;
  // Seats the anchors before the counts below, so that only those actually taking part in this
  // round have their roundCount raised.
  refresh_standings();
  for (auto& anchor : snap_.anchors) {
    if (position_of_anchor(anchor.id)) anchor.roundCount = loose::sat_add(anchor.roundCount, 1);
  }
  round_deadline_ = config_.countdownEnabled ? arm_deadline(snap_.countdown, now) : std::nullopt;
  end_transition_deadline_.reset();
  snap_.roundPrepared = false;
  snap_.roundStatus = RuntimeRoundStatus::running;
  return publish({make_runtime_event("ROUND_START")}, now);
}

// Continues from the stored countdown and keeps scores, gifts and round_started_at_, unlike
// start_round.
RuntimeStep MultiPkModeState::resume_round(std::int64_t now) {
  round_deadline_ = config_.countdownEnabled ? arm_deadline(snap_.countdown, now) : std::nullopt;
  end_transition_deadline_.reset();
  snap_.roundPrepared = false;
  snap_.roundStatus = RuntimeRoundStatus::running;
  return publish({make_runtime_event("ROUND_RESUMED")}, now);
}

RuntimeStep MultiPkModeState::pause_round(std::int64_t now) {
  // Has to happen at the pause, because resume_round arms its new deadline from snap_.countdown.
  freeze_round_clock(snap_.countdown, round_deadline_, now);
  snap_.roundStatus = RuntimeRoundStatus::paused;
  return publish({make_runtime_event("ROUND_PAUSED")}, now);
}

RuntimeStep MultiPkModeState::end_round(std::int64_t now) {
  snap_.roundPrepared = false;
  // Gifts still pending are closed before finish_round, so that they count towards the result and
  // their events come ahead of the closing one.
  auto events = flush_pending_gifts(FinalizationReason::manual, true, now);
  events.push_back(finish_round("manual", now));
  snap_.roundStatus = RuntimeRoundStatus::ended;
  round_deadline_.reset();
  snap_.countdown = config_.countdownEnabled ? std::optional<std::int64_t>(0) : std::nullopt;
  reset_stage_to_main();
  return publish(std::move(events), now);
}

// Sets a flag and nothing else; starting, resuming, ending or advancing the round clears it, as
// does a reseating through new settings.
RuntimeStep MultiPkModeState::prepare_round(std::int64_t now) {
  snap_.roundPrepared = true;
  return publish({}, now);
}

RuntimeStep MultiPkModeState::next_round(std::int64_t now) {
  std::vector<RuntimeEvent> events;
  // A round still in play is settled under its own number before the number moves on. An idle or
  // already ended round is skipped, so it is not finished twice.
  if (running_or_paused(snap_)) {
    events = flush_pending_gifts(FinalizationReason::manual, true, now);
    events.push_back(finish_round("manual", now));
  }
  snap_.currentRound = loose::sat_add(snap_.currentRound, 1);
  snap_.roundStatus = RuntimeRoundStatus::idle;
  snap_.roundPrepared = false;
  snap_.countdown = config_.countdownEnabled ? std::optional(config_.countdownDurationSeconds) : std::nullopt;
  round_deadline_.reset();
  round_started_at_.reset();
  reset_stage_to_main();
  // Must follow finish_round, as the tables and round scores it wipes belong to the round just
  // settled. The new round stays idle until start_round.
  clear_round_tables();
  for (auto& anchor : snap_.anchors) anchor.roundScore = 0;
  return publish(std::move(events), now);
}

std::optional<RuntimeStep> MultiPkModeState::tick(std::int64_t now) {
  // Runs in all phases, so gifts can time out during the end transition as well. Its events are
  // carried into whichever step is returned below.
  auto events = flush_pending_gifts(FinalizationReason::timeout, false, now);
  auto& part = view();
  if (part.countdownPhase == "zero") {
    // A missing deadline counts as expired, so the phase moves on instead of waiting forever.
    const std::int64_t left = end_transition_deadline_ ? remaining_seconds(*end_transition_deadline_, now) : 0;
    if (left > 0) {
      part.endTransitionClockRemainingSeconds = left;
    } else {
      part.countdownPhase = "clock";
      part.endTransitionClockRemainingSeconds = part.endTransitionClockDurationSeconds;
      // Counted from this tick rather than from the end of "zero", so a late tick does not shorten
      // the clock phase.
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
    // Time is up for the round, so gifts that have not timed out by themselves are forced closed
    // before the result is settled.
    if (round_gifts_.pendingGifts.has_open()) {
      for (auto& event : flush_pending_gifts(FinalizationReason::timeout, true, now)) events.push_back(std::move(event));
    }
    events.push_back(finish_round("timeout", now));
    snap_.roundStatus = RuntimeRoundStatus::ended;
    snap_.countdown = 0;
    round_deadline_.reset();
    reset_stage_to_main();
    return publish(std::move(events), now);
  }
  if (!config_.countdownEnabled) {
    // The countdown may have been switched off mid-round. Leftover values are cleared and
    // published once; later ticks return nothing unless gifts produced events.
    if (snap_.countdown || round_deadline_) {
      snap_.countdown.reset();
      round_deadline_.reset();
      return publish(std::move(events), now);
    }
    if (events.empty()) return std::nullopt;
    return publish(std::move(events), now);
  }
  // Without a deadline the stored countdown stands in, or the full duration if there is none, and
  // never a negative value.
  const std::int64_t left = round_deadline_ ? remaining_seconds(*round_deadline_, now)
                                            : std::max<std::int64_t>(snap_.countdown.value_or(
                                                                         config_.countdownDurationSeconds),
                                                                     0);
  snap_.countdown = left;
  if (left > 0) return publish(std::move(events), now);
  round_deadline_.reset();
  // The first arrival at zero only pauses the round. After a resume the flag is already set, so
  // the next tick at zero goes on to the end transition.
  if (config_.autoPauseOnTimeout && !auto_paused_at_zero_) {
    auto_paused_at_zero_ = true;
    snap_.roundStatus = RuntimeRoundStatus::paused;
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
  auto merged = merge_mode_settings(mode_settings_, settings);
  // Works out the seating that build_positions would choose, using the same limits and priorities,
  // to learn whether anything changes. The two must be kept in step, or ANCHOR_SWITCH would not
  // match the real seats.
  std::vector<std::string> current;
  for (const auto& position : view().positions) {
    if (position.anchorId) current.push_back(*position.anchorId);
  }
  std::unordered_set<std::string_view> known;
  for (const auto& anchor : snap_.anchors) known.insert(anchor.id);
  std::vector<std::string> wanted;
  std::unordered_set<std::string> taken;
  auto offer = [&](const std::string& id) {
    if (static_cast<std::int64_t>(wanted.size()) < config_.playerCount && known.count(id) && taken.insert(id).second) {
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
  for (const auto& anchor : snap_.anchors) roster.push_back(&anchor);
  std::stable_sort(roster.begin(), roster.end(),
                   [](const auto* a, const auto* b) { return a->displayOrder < b->displayOrder; });
  for (const auto* anchor : roster) offer(anchor->id);

  mode_settings_ = merged;
  payload_.modeSettings = merged;
  layout_stale_ = true;
  // The settings are already stored and the layout marked stale, so even without a step here they
  // take effect at the next refresh_standings. The comparison includes order: swapping two seats
  // counts as a change.
  if (wanted == current || running_or_paused(snap_)) return std::nullopt;
  snap_.roundPrepared = false;
  // Has to come before the event is built, since it sets the activeAnchorId that the event
  // carries.
  refresh_standings();
  RuntimeEvent event = insert_event_anchor_id(make_runtime_event("ANCHOR_SWITCH"), snap_.activeAnchorId);
  refresh_round_clock(now);
  refresh_rankings();
  return RuntimeStep{{std::move(event)}};
}

std::optional<RuntimeStep> MultiPkModeState::refresh_preset_context(RuntimeRefreshPresetContextPayload payload,
                                                                    std::int64_t now) {
  if (!payload.preset || payload.preset->mode != GameMode::multi_pk) return std::nullopt;
  RuntimePresetSnapshot preset = *payload.preset;
  apply_preset_context(payload_, mode_settings_, payload, std::move(preset));
  std::vector<RuntimeEvent> events;
  bool roundChanged = false;
  // A null currentRound means the round number is not part of this refresh, so round and scores
  // stay.
  if (!payload.currentRound.is_null()) {
    const std::int64_t round = read_current_round(payload_.currentRound);
    if (round != snap_.currentRound) {
      roundChanged = true;
      events = flush_pending_gifts(FinalizationReason::manual, true, now);
      if (running_or_paused(snap_)) {
        // The round in play is settled under its own number before the new
        // number takes over, so its scores reach a record and ROUND_END
        // instead of vanishing. Its clock goes on for the new round.
        const auto deadline = round_deadline_;
        events.push_back(finish_round("manual", now));
        round_deadline_ = deadline;
        round_started_at_ = now;
      }
      snap_.currentRound = round;
    }
  }
  if (payload_.sessionStatus) snap_.status = build_base_snapshot(payload_, now).status;
  // Saved before read_settings overwrites config_; the clock rebase below needs to know whether a
  // countdown was already on.
  const bool countdownWas = config_.countdownEnabled;
  read_settings();
  snap_.config = payload_.preset->config.is_null() ? Json::object() : payload_.preset->config;
  if (roundChanged) {
    // Round scores are zeroed before the anchors are carried over, so the new roster cannot
    // inherit points from the round just closed.
    for (auto& anchor : snap_.anchors) anchor.roundScore = 0;
    clear_round_tables();
  }
  snap_.anchors = mode_support::carry_over_anchors(build_base_snapshot(payload_, now).anchors, snap_.anchors, true);
  // read_settings marked the layout stale, so this seats the new roster under the new settings
  // before clock and rankings are refreshed.
  refresh_standings();
  RoundClockState clock;
  clock.remainingSeconds = snap_.countdown;
  clock.deadlineMs = round_deadline_;
  clock.durationSeconds = config_.countdownDurationSeconds;
  clock.enabled = config_.countdownEnabled;
  clock.keepProgress = countdownWas;
  clock.roundStatus = snap_.roundStatus;
  const auto rebased = rebase_round_clock(clock, now);
  snap_.countdown = rebased.remainingSeconds;
  round_deadline_ = rebased.deadlineMs;
  refresh_round_clock(now);
  refresh_rankings();
  return RuntimeStep{std::move(events)};
}

std::optional<RuntimeStep> MultiPkModeState::set_round_adjustments(
    std::int64_t round, const std::vector<std::pair<std::string, std::int64_t>>& pairs, std::int64_t now) {
  if (round != snap_.currentRound) return std::nullopt;
  InsertionOrderedMap<std::int64_t> map;
  // A repeated id keeps its last value and zeros are dropped afterwards: (A, 5), (B, 0), (A, 7)
  // leaves only A with 7.
  for (const auto& [id, value] : pairs) map.insert_or_assign(id, value);
  map.erase_if([](const auto& entry) { return entry.value == 0; });
  if (round_adjustments_ && round_adjustments_->roundNumber == round) {
    // Equal size plus a match for each new entry means the sets are equal whatever their order,
    // and an unchanged set produces no step.
    bool same = round_adjustments_->scores.size() == map.size();
    for (const auto& entry : map) {
      const auto* stored = round_adjustments_->scores.find(entry.key);
      same = same && stored && *stored == entry.value;
    }
    if (same) return std::nullopt;
  }
  // Replaces the whole set instead of merging, so an id left out loses its adjustment and an empty
  // list removes them all.
  round_adjustments_ = MultiPkRoundAdjustments{round, std::move(map)};
  // Once the round has ended the correction must be applied right away, as its result is already
  // settled; before that it is only stored and shown.
  if (snap_.roundStatus == RuntimeRoundStatus::ended) apply_round_adjustments(round);
  return publish({}, now);
}

}  // namespace zelto::engine
