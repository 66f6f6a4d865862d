/*
 * Keeps a sticker session's rounds going: it sets up the state, advances a running round on every
 * tick, closes and records it, and takes in new settings. tick drives a round: it finalizes idle
 * combos, expires effects, flips pages and, at zero, either pauses or calls end_sticker_round.
 * enter_next_round then raises the round number and clears the round's data through
 * reset_sticker_round, while the session tallies stay. Times are milliseconds passed in as now;
 * countdowns are whole seconds. Methods that return a step refresh the projection first, so the
 * snapshot agrees with the events handed out.
 */
#include "runtime_engine/modes/sticker.hpp"

#include <cmath>

#include "core/json/loose_numbers.hpp"
#include "runtime_engine/clock.hpp"
#include "sticker_rules.hpp"

namespace zelto::engine {
namespace {

using Json = nlohmann::json;

RuntimeSnapshotStatus status_of(RuntimeSessionStatus status) {
  switch (status) {
    case RuntimeSessionStatus::idle: return RuntimeSnapshotStatus::idle;
    case RuntimeSessionStatus::running: return RuntimeSnapshotStatus::running;
    case RuntimeSessionStatus::ended: return RuntimeSnapshotStatus::ended;
  }
  // Reached only by a value outside the three enumerators, which then counts as idle.
  return RuntimeSnapshotStatus::idle;
}

// JSON equality that tells integers from floating-point numbers (1 differs
// from 1.0) and lets NaN equal nothing.
bool same_json(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) {
    // The library's own == would call 1 and 1.0 equal, so mixed kinds are turned away before any
    // values are compared.
    if (a.is_number_float() != b.is_number_float()) return false;
    if (a.is_number_float()) return a.get<double>() == b.get<double>();
    if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    if (a.is_number_integer() && b.is_number_integer() && !a.is_number_unsigned() && !b.is_number_unsigned()) {
      return a.get<std::int64_t>() == b.get<std::int64_t>();
    }
    // Exactly one side is unsigned here, as the other integer pairings have returned. The signed
    // side must be non-negative before the cast, otherwise -1 would turn into the largest unsigned
    // value and could match it.
    const Json& u = a.is_number_unsigned() ? a : b;
    const Json& s = a.is_number_unsigned() ? b : a;
    return s.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(s.get<std::int64_t>()) == u.get<std::uint64_t>();
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_json(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    // With equal sizes, finding every key of a in b is enough; b cannot hold an extra one.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !same_json(*it, *other)) return false;
    }
    return true;
  }
  return a == b;
}

bool same_optional_json(const std::optional<Json>& a, const std::optional<Json>& b) {
  // Two absent values are equal; an absent value differs from a present one, even from a JSON
  // null.
  if (!a || !b) return !a && !b;
  return same_json(*a, *b);
}

std::optional<std::string> selected_anchor(const std::optional<RuntimeModeSettings>& settings) {
  if (!settings || !settings->free) return std::nullopt;
  return settings->free->selectedAnchorId;
}

// The refresh's round number: a number, or a numeric text (0 when it does
// not parse); anything else 0.
std::optional<std::int64_t> refreshed_round(const Json& value) {
  double x = 0;
  if (value.is_number()) {
    x = value.get<double>();
  } else if (value.is_string()) {
    x = loose::parse_decimal(loose::trim(value.get_ref<const std::string&>())).value_or(0.0);
  }
  // Zero means "no round given", so the caller keeps its own number. Other values are floored and
  // raised to at least 1: 2.7 gives 2, while 0.5 and -3 both give 1.
  if (!std::isfinite(x) || x == 0) return std::nullopt;
  return std::max<std::int64_t>(loose::floor_i64(x), 1);
}

}  // namespace

std::unique_ptr<RuntimeModeState> make_sticker_mode_state(const RuntimeConfigurePayload& payload, std::int64_t now,
                                                          ComboHighWaterHandle handle) {
  return std::make_unique<StickerModeState>(payload, now, handle);
}

StickerModeState::StickerModeState(const RuntimeConfigurePayload& payload, std::int64_t now,
                                   ComboHighWaterHandle handle)
    : configure_payload(payload), mode_settings(payload.modeSettings), high_water(handle) {
  // The settings are parsed first because the countdown below reads config. The sticker and
  // userRanking parts are created before the projection is refreshed at the end.
  read_settings();
  mode_snapshot = build_base_snapshot(configure_payload, now);
  mode_snapshot.mode = GameMode::sticker;
  mode_snapshot.roundStatus = RuntimeRoundStatus::idle;
  if (config.counts_down()) mode_snapshot.countdown = config.countdownDuration;
  mode_snapshot.sticker.emplace();
  mode_snapshot.userRanking.emplace();
  page_flipped_at = now;
  refresh_sticker_projection(now);
}

void StickerModeState::read_settings() {
  // Every change of the stored preset has to come through here, as config is only a parsed copy of
  // it. The board is invalidated with it, so that it is not kept from the previous settings.
  config = parse_sticker_mode_settings(configure_payload.preset);
  invalidate_board();
}

RuntimeStep StickerModeState::finish_sticker_step(std::vector<RuntimeEvent> events, std::int64_t now) {
  // The projection is refreshed after the caller has made its changes, so a caller should alter
  // the state before calling this, not after.
  refresh_sticker_projection(now);
  return RuntimeStep{std::move(events)};
}

// ---------------------------------------------------------------------------
// Round operations

void StickerModeState::reset_sticker_round(std::int64_t now) {
  // Only data of the round is cleared. session_tallies, the session's gift details and the stored
  // round records are left alone, so totals over several rounds survive.
  round_gift_details().clear();
  round_tallies = StickerTallies{};
  gift_records = StickerGiftRecords{};
  known_gifts.clear();
  decay_effects.clear();
  pending_gifts.clear();
  seen_message_keys.clear();
  seen_message_keys_pruned_at = 0;
  reset_round_tallies(vote_tallies);
  active_gameplay_effect.reset();
  gameplay_effect_ends.clear();
  current_page = "A";
  page_flipped_at = now;
  if (config.counts_down()) {
    mode_snapshot.countdown = config.countdownDuration;
  } else {
    mode_snapshot.countdown.reset();
  }
  // Without a deadline, tick falls back on the countdown set above instead of computing the time
  // left from the previous round's deadline.
  round_deadline.reset();
  mark_users_changed();
}

void StickerModeState::restore_booked_scores(const BookedScores& scores) {
  // The runtime books a gift only to an anchor on the board. What the gifts
  // were, who sent them and how many cannot be told from an anchor's sum, so
  // the viewers, gift lists and slot figures start empty.
  const auto& board = board_anchor_set();
  for (const auto& [id, score] : scores) {
    // Scores below 1 and anchors off the board are skipped and do not enter the totals either.
    // With 50 for an anchor on the board and 20 for one that is not, session and round each gain
    // 50.
    if (score < 1 || !board.count(id)) continue;
    for (StickerTallies* tallies : {&session_tallies, &round_tallies}) {
      auto& anchor = tallies->anchors.try_emplace_with(id, [] { return StickerAnchorTally{}; }).first->value;
      anchor.gift_score = loose::sat_add(anchor.gift_score, score);
      tallies->total_diamonds = loose::sat_add(tallies->total_diamonds, score);
    }
  }
}

std::vector<RuntimeEvent> StickerModeState::finalize_sticker_pending_gifts(std::string_view reason, std::int64_t now,
                                                                           bool all) {
  // Runs in two passes: the first marks and collects entries, the second builds their events. The
  // pointers lead into pending_gifts, so nothing may be added to or removed from it until the
  // second pass is done. Entries stay in the map with finalized set, which keeps a later call from
  // reporting them twice.
  std::vector<PendingStickerGift*> taken;
  for (auto& entry : pending_gifts) {
    PendingStickerGift& pending = entry.value;
    if (pending.finalized) continue;
    // A combo must have been idle for longer than the timeout; exactly kComboIdleTimeoutMs is
    // still open. With all set, the age does not matter.
    if (!all && now - pending.updatedAt <= kComboIdleTimeoutMs) continue;
    pending.finalized = true;
    pending.updatedAt = now;
    taken.push_back(&pending);
  }
  std::vector<RuntimeEvent> events;
  events.reserve(taken.size());
  for (PendingStickerGift* pending : taken) {
    events.push_back(build_sticker_gift_received_event(mode_snapshot.currentRound, pending->detail, reason,
                                                       pending->quantity, pending->total));
    // Only a gift with a combo key has its records closed and its details updated, in the session
    // list as well as the round list.
    if (const auto& key = pending->detail.comboKey) {
      close_sticker_gift_records(gift_records, key, pending->detail.messageId);
      finalize_pending_gift_details(session_gift_details(), *key, reason, pending->quantity, pending->total);
      finalize_pending_gift_details(round_gift_details(), *key, reason, pending->quantity, pending->total);
    }
  }
  return events;
}

RuntimeEvent StickerModeState::end_sticker_round(std::string_view reason, std::int64_t now) {
  // The record is filled from the round tallies, so this has to run before reset_sticker_round
  // clears them. It does not change roundStatus; tick sets that afterwards.
  StickerRoundRecord record;
  record.roundNumber = mode_snapshot.currentRound;
  // Round 3 ended at 5000 gets the id "3-5000"; the end time tells apart records that share a
  // round number.
  record.id = std::to_string(record.roundNumber) + "-" + std::to_string(now);
  record.startedAt = round_started_at.value_or(now);
  record.endedAt = now;
  record.totalDiamonds = round_tallies.total_diamonds;
  record.giftDetails = round_gift_details();
  record.anchorLeaderboard = build_sticker_anchor_ranks(*this, round_tallies);
  record.userContributions = build_sticker_user_contributions(*this, round_tallies);
  record.activeAnchorIds = board_anchor_ids();
  for (const auto& entry : round_tallies.gameplay_gift_quantities) {
    record.gameplayGiftQuantities.emplace_back(entry.key, entry.value);
  }
  // Summed before the record is moved into the list below, since its leaderboard cannot be relied
  // on after that.
  std::int64_t votes = 0;
  for (const auto& rank : record.anchorLeaderboard) {
    votes = loose::sat_add(votes, loose::sat_add(rank.commentVotes, rank.likeVotes));
  }
  auto& records = round_records();
  // The newest record goes to the front, so cutting the list to its limit drops the oldest ones.
  records.insert(records.begin(), std::move(record));
  if (records.size() > kStickerRoundRecordLimit) records.resize(kStickerRoundRecordLimit);
  refresh_sticker_projection(now);
  RuntimeEvent event = make_runtime_event("ROUND_END");
  event["roundNumber"] = mode_snapshot.currentRound;
  event["reason"] = reason;
  if (config.interactiveVote.enabled) event["interactiveVoteTotal"] = votes;
  return event;
}

void StickerModeState::freeze_round(std::int64_t now) {
  // A round without a countdown has no clock to freeze, so the shared handling is skipped.
  if (config.counts_down()) RoundLifeCycle::freeze_round(now);
}

void StickerModeState::enter_next_round(std::vector<RuntimeEvent>&, std::int64_t now) {
  auto& snap = mode_snapshot;
  snap.currentRound = loose::sat_add(snap.currentRound, 1);
  // The stored payload follows, so that a later refresh without a round
  // number does not take the session back to an older one.
  configure_payload.currentRound = snap.currentRound;
  // The reset leaves the round number alone, so it is raised separately above.
  reset_sticker_round(now);
}

std::optional<RuntimeStep> StickerModeState::tick(std::int64_t now) {
  auto& snap = mode_snapshot;
  if (snap.roundStatus != RuntimeRoundStatus::running) return std::nullopt;
  // Idle combos are finalized first, so their events precede a page flip or round end from the
  // same tick.
  std::vector<RuntimeEvent> events = finalize_sticker_pending_gifts("timeout", now, false);
  if (active_gameplay_effect && active_gameplay_effect->endsAt <= now) active_gameplay_effect.reset();
  gameplay_effect_ends.erase_if([now](const auto& entry) { return entry.value <= now; });

  // flipInterval is in seconds and has no upper limit, hence the saturating product: 5 becomes
  // 5000 ms.
  if (config.autoFlipEnabled && now - page_flipped_at >= loose::sat_mul(config.flipInterval, 1000)) {
    bool pageB = false;
    for (const auto& page : config.pages) pageB = pageB || (page.page == "B" && !page.slots.empty());
    // With no slots on page B nothing flips and page_flipped_at stays as it is, so the first tick
    // after B gains slots can flip at once.
    if (pageB) {
      current_page = current_page == "A" ? "B" : "A";
      page_flipped_at = now;
      RuntimeEvent flip = make_runtime_event("PAGE_FLIP");
      flip["currentPage"] = current_page == "A" ? 1 : 2;
      events.push_back(std::move(flip));
    }
  }

  if (config.counts_down()) {
    // The time left comes from the deadline, not from counting ticks, so late or uneven ticks do
    // not stretch the round.
    const std::int64_t remaining = round_deadline ? remaining_seconds(*round_deadline, now)
                                                  : snap.countdown.value_or(config.countdownDuration);
    snap.countdown = std::max<std::int64_t>(0, remaining);
    if (remaining <= 0) {
      bool open = false;
      for (const auto& entry : pending_gifts) open = open || !entry.value.finalized;
      // At zero, combos that are not yet idle are finalized too, so their final quantities go out
      // before the pause or end event.
      if (open) {
        for (auto& event : finalize_sticker_pending_gifts("timeout", now, true)) events.push_back(std::move(event));
      }
      // The first time at zero only pauses the round. The flag then stays set, so if the round
      // runs on with countdown 0 and no deadline, the next tick reads 0 again and ends it.
      if (config.autoPauseOnTimeout && !auto_paused_at_zero) {
        auto_paused_at_zero = true;
        snap.countdown = 0;
        round_deadline.reset();
        snap.roundStatus = RuntimeRoundStatus::paused;
        events.push_back(make_runtime_event("ROUND_PAUSED"));
      } else {
        // The record and event are made before the status changes; finish_sticker_step then
        // refreshes the projection with the ended status.
        events.push_back(end_sticker_round("timeout", now));
        snap.roundStatus = RuntimeRoundStatus::ended;
        round_deadline.reset();
      }
    }
  }
  return finish_sticker_step(std::move(events), now);
}

// ---------------------------------------------------------------------------
// Settings and preset context

std::optional<RuntimeStep> StickerModeState::update_mode_settings(const std::optional<RuntimeModeSettings>& settings,
                                                                  std::int64_t now) {
  auto merged = merge_mode_settings(mode_settings, settings);
  const std::optional<Json> before = mode_settings ? mode_settings->sticker : std::nullopt;
  const std::optional<Json> after = merged ? merged->sticker : std::nullopt;
  // Only the sticker part and the selected anchor count as a change here. If both are equal, the
  // merged settings are dropped and no step is returned.
  if (same_optional_json(before, after) && selected_anchor(mode_settings) == selected_anchor(merged)) {
    return std::nullopt;
  }
  mode_settings = std::move(merged);
  refresh_sticker_projection(now);
  return finish_sticker_step({}, now);
}

std::optional<RuntimeStep> StickerModeState::refresh_preset_context(RuntimeRefreshPresetContextPayload payload,
                                                                    std::int64_t now) {
  auto& snap = mode_snapshot;
  auto& stored = configure_payload;
  // Fields missing from the payload keep their stored value, so a partial refresh does not wipe
  // the rest.
  if (payload.sessionStatus) stored.sessionStatus = payload.sessionStatus;
  if (!payload.currentRound.is_null()) stored.currentRound = payload.currentRound;
  if (payload.preset) stored.preset = std::move(payload.preset);
  mode_settings = merge_mode_settings(mode_settings, payload.modeSettings);
  stored.modeSettings = mode_settings;

  // Taken before read_settings replaces config, because rebase_round_clock needs to know whether
  // the round counted down both before and after the refresh.
  const bool countedDown = config.counts_down();
  read_settings();
  if (stored.sessionStatus) snap.status = status_of(*stored.sessionStatus);
  snap.config = (stored.preset && !stored.preset->config.is_null()) ? stored.preset->config : Json::object();

  // A round number never goes back: the stored one applies only when it is
  // not older than the round the session has reached.
  const std::int64_t current = std::max<std::int64_t>(snap.currentRound, 1);
  const auto given = refreshed_round(stored.currentRound);
  // With the session at round 4, a stored 2 gives 4, a stored 6 gives 6, and an unusable value
  // leaves 4.
  snap.currentRound = given ? std::max(*given, current) : current;

  std::vector<RuntimeAnchorSnapshot> roster = build_base_snapshot(stored, now).anchors;
  for (auto& anchor : roster) {
    // Matching is by id against the old anchors, so this must finish before snap.anchors is
    // replaced. Anchors that remain keep their scores and round count; new ones keep what the base
    // snapshot gave them, and missing ones drop out.
    if (const auto* previous = sticker_rules::find_anchor(snap, anchor.id)) {
      anchor.score = previous->score;
      anchor.roundScore = previous->roundScore;
      anchor.roundCount = previous->roundCount;
    }
  }
  snap.anchors = std::move(roster);
  // Needed again although read_settings has done it, because the anchors have been replaced since.
  invalidate_board();

  const auto clock = rebase_round_clock(RoundClockState{snap.countdown, round_deadline, config.countdownDuration,
                                                        config.counts_down(), countedDown, snap.roundStatus},
                                        now);
  snap.countdown = clock.remainingSeconds;
  round_deadline = clock.deadlineMs;
  refresh_sticker_projection(now);
  return finish_sticker_step({}, now);
}

}  // namespace zelto::engine
