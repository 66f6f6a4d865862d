/*
 * Shared helpers that read settings, look up and update anchors in a snapshot, and build its
 * rankings, leaderboards and gift lists. They hold no state of their own and work on the
 * snapshots, tables and lists passed in. A running gift combo is booked in the pending table under
 * its key; when it ends it is taken out, given its final values and put at the front of the
 * finished list. The round gift list is told of both steps and needs the timestamp from before
 * each change.
 */
#include "mode_support.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "core/json/loose_numbers.hpp"
#include "runtime_engine/gift_intake.hpp"
#include "runtime_engine/rankings.hpp"

namespace zelto::engine::mode_support {

using Json = nlohmann::json;

// Strict on purpose of type: the number 1 and the text "true" are not true here.
bool is_true(const Json* value) { return value && value->is_boolean() && value->get<bool>(); }

// The result lies between 0 and kMaxTargetScore; missing or unreadable values give 0.
std::int64_t read_score_setting(const Json* value) {
  if (!value) return 0;
  double number = 0.0;
  if (value->is_number()) {
    number = value->get<double>();
  } else if (value->is_string()) {
    number = loose::parse_decimal(loose::trim(value->get_ref<const std::string&>())).value_or(0.0);
  }
  // Must precede the clamp, since NaN fails each comparison and would pass through it. Infinity
  // needs no check because the clamp brings it to the limit.
  if (std::isnan(number)) return 0;
  return loose::saturate_i64(std::clamp(number, 0.0, static_cast<double>(kMaxTargetScore)));
}

std::int64_t read_seconds_setting(const Json* value, std::int64_t fallback) {
  if (!value) return fallback;
  auto number = loose::number_or_flag_of(*value);
  if (!number || !std::isfinite(*number)) return fallback;
  const std::int64_t rounded = loose::saturate_i64(loose::round_half_up(*number));
  // Tested after rounding, so 0.5 becomes 1 second while 0.4, zero and negative values give the
  // fallback.
  return rounded < 1 ? fallback : rounded;
}

bool has_anchor(const RuntimeSnapshot& snapshot, std::string_view id) { return find_anchor(snapshot, id) != nullptr; }

// The pointer leads into the snapshot's own vector, so adding, removing or replacing anchors can
// leave it dangling. Null means the id isn't in the roster.
const RuntimeAnchorSnapshot* find_anchor(const RuntimeSnapshot& snapshot, std::string_view id) {
  for (const auto& anchor : snapshot.anchors) {
    if (anchor.id == id) return &anchor;
  }
  return nullptr;
}

RuntimeAnchorSnapshot* find_anchor(RuntimeSnapshot& snapshot, std::string_view id) {
  for (auto& anchor : snapshot.anchors) {
    if (anchor.id == id) return &anchor;
  }
  return nullptr;
}

std::optional<std::size_t> anchor_index(const RuntimeSnapshot& snapshot, std::string_view id) {
  for (std::size_t i = 0; i < snapshot.anchors.size(); ++i) {
    if (snapshot.anchors[i].id == id) return i;
  }
  return std::nullopt;
}

// Writes the flag on each anchor, so one that is no longer in the list is cleared as well. The set
// only views the strings in eliminated and must not outlive them.
void mark_eliminated(RuntimeSnapshot& snapshot, const std::vector<std::string>& eliminated) {
  const std::unordered_set<std::string_view> out(eliminated.begin(), eliminated.end());
  for (auto& anchor : snapshot.anchors) anchor.isEliminated = out.count(anchor.id) > 0;
}

// Order doesn't matter. With equal sizes a lookup in one direction is enough, provided old holds
// no id twice.
bool same_id_set(const std::vector<std::string>& old, const std::vector<std::string>& now) {
  if (old.size() != now.size()) return false;
  const std::unordered_set<std::string_view> present(now.begin(), now.end());
  return std::all_of(old.begin(), old.end(), [&](const std::string& id) { return present.count(id) > 0; });
}

// Maps elapsed time to 0.1 at the start and 1.0 at the end. With a duration of 60 and 15 left, the
// share is 0.75 and the result 0.1 + 0.675 = 0.775. No countdown counts as nothing elapsed.
double clock_share_progress(std::int64_t roundDuration, std::optional<std::int64_t> countdown) {
  const std::int64_t d = std::max<std::int64_t>(roundDuration, 1);
  // Keeps the remaining time within 0 and the duration, so a late or oversized countdown can't
  // push the share out of range.
  const std::int64_t left = countdown ? std::min(d, std::max<std::int64_t>(*countdown, 0)) : d;
  const double share = std::clamp(static_cast<double>(d - left) / static_cast<double>(d), 0.0, 1.0);
  return 0.1 + 0.9 * share;
}

std::vector<RuntimeUserContribution> top_user_ranking(const InsertionOrderedMap<UserTotal>& totals) {
  auto ranking = rank_user_contributions(totals);
  if (ranking.size() > kUserRankingLimit) ranking.resize(kUserRankingLimit);
  return ranking;
}

// Reuses the round contributions already in the snapshot when the ranking reports them current for
// these totals, which saves ranking again. Otherwise, or without free mode data, it ranks from the
// totals. Both ways stop at kUserRankingLimit.
void set_user_ranking(RuntimeSnapshot& snapshot, const InsertionOrderedMap<UserTotal>& totals,
                      const ContributionRanking& ranking) {
  if (!snapshot.free || !ranking.current(totals, snapshot.free->currentRoundContributions)) {
    snapshot.userRanking = top_user_ranking(totals);
    return;
  }
  const auto& ranked = snapshot.free->currentRoundContributions;
  const auto count = static_cast<std::ptrdiff_t>(std::min(ranked.size(), kUserRankingLimit));
  // Assigned into the existing entries: their strings keep their storage.
  if (!snapshot.userRanking) snapshot.userRanking.emplace();
  snapshot.userRanking->assign(ranked.begin(), ranked.begin() + count);
}

// The first vote for an anchor creates a zero entry. Passing 0 for one kind leaves that count as
// it is.
void add_anchor_votes(InsertionOrderedMap<AnchorVotes>& table, std::string_view anchorId, std::int64_t comment,
                      std::int64_t like) {
  auto& votes = table.try_emplace_with(anchorId, [] { return AnchorVotes{}; }).first->value;
  votes.comment = loose::sat_add(votes.comment, comment);
  votes.like = loose::sat_add(votes.like, like);
}

// An index past the roster is treated like no anchor and gives "NONE". Gift category and round
// number are set in both cases.
GiftEventBinding auto_binding(const RuntimeSnapshot& snapshot, bool withAnchor, std::size_t index) {
  GiftEventBinding binding;
  if (withAnchor && index < snapshot.anchors.size()) {
    const auto& anchor = snapshot.anchors[index];
    binding.anchorId = anchor.id;
    binding.anchorName = anchor.name;
    binding.anchorAvatar = anchor.avatar;
    binding.bindType = "AUTO";
  } else {
    binding.bindType = "NONE";
  }
  binding.giftCategory = "NORMAL_GIFT";
  binding.roundNumber = snapshot.currentRound;
  return binding;
}

// Works on a copy that shows what this one event added, not the running combo totals. An event
// that finished nothing is listed as non-combo.
RuntimeGiftDetail single_gift_detail(const RuntimeGiftDetail& detail, const GiftIntakeResult& result) {
  RuntimeGiftDetail listed = detail;
  listed.quantity = result.countDelta;
  listed.totalPrice = result.scoreDelta;
  listed.finalizationReason =
      std::string(finalization_reason_text(result.finished ? result.finished->reason : FinalizationReason::non_combo));
  return listed;
}

// Changes only the selected anchor in a copy, creating the settings and their free part if absent.
// The result always holds a value.
std::optional<RuntimeModeSettings> with_selected_anchor(const std::optional<RuntimeModeSettings>& settings,
                                                        const std::string& anchorId) {
  RuntimeModeSettings updated = settings.value_or(RuntimeModeSettings{});
  if (!updated.free) updated.free = FreeModeSettings{};
  updated.free->selectedAnchorId = anchorId;
  return updated;
}

// The new roster decides which anchors exist and their order; previous supplies only the scores
// and round counts. Newcomers keep the score they came with, and anchors missing from the roster
// are dropped.
std::vector<RuntimeAnchorSnapshot> carry_over_anchors(std::vector<RuntimeAnchorSnapshot> roster,
                                                      const std::vector<RuntimeAnchorSnapshot>& previous,
                                                      bool keepRoundScore) {
  // Keys are views into previous, which stays alive for the whole call. If an id occurs twice
  // there, emplace keeps the first.
  std::unordered_map<std::string_view, const RuntimeAnchorSnapshot*> index;
  index.reserve(previous.size());
  for (const auto& anchor : previous) index.emplace(anchor.id, &anchor);
  for (auto& anchor : roster) {
    auto it = index.find(anchor.id);
    if (it == index.end()) continue;
    anchor.score = it->second->score;
    anchor.roundCount = it->second->roundCount;
    if (keepRoundScore) anchor.roundScore = it->second->roundScore;
  }
  // Covers newcomers too, which the loop above skips.
  if (!keepRoundScore) {
    for (auto& anchor : roster) anchor.roundScore = 0;
  }
  return roster;
}

InsertionOrderedMap<std::int64_t> build_baseline(const std::vector<std::pair<std::string, std::int64_t>>& pairs) {
  InsertionOrderedMap<std::int64_t> map;
  // A later pair with the same key replaces the earlier value; nothing is summed.
  for (const auto& [key, value] : pairs) map.insert_or_assign(key, value);
  return map;
}

// Ignores entry order. Keys are unique within a map, so equal sizes and one-way lookups settle it.
bool same_baseline(const InsertionOrderedMap<std::int64_t>& a, const InsertionOrderedMap<std::int64_t>& b) {
  if (a.size() != b.size()) return false;
  for (const auto& entry : a) {
    const auto* other = b.find(entry.key);
    if (!other || *other != entry.value) return false;
  }
  return true;
}

// Without an active id each anchor becomes inactive.
void set_active_flags(RuntimeSnapshot& snapshot, const std::optional<std::string>& active, bool resetRoundScore) {
  for (auto& anchor : snapshot.anchors) {
    anchor.isActive = active && anchor.id == *active;
    if (resetRoundScore) anchor.roundScore = 0;
  }
}

// Takes the first id still in the roster from the settings, the free mode state and the active
// anchor, in that order. Elimination isn't checked for these; it only matters for the fallback.
std::optional<std::string> resolve_current_anchor(const RuntimeSnapshot& snapshot,
                                                  const std::optional<RuntimeModeSettings>& settings,
                                                  const std::vector<std::string>& eliminated) {
  if (settings && settings->free && settings->free->selectedAnchorId && !settings->free->selectedAnchorId->empty() &&
      has_anchor(snapshot, *settings->free->selectedAnchorId)) {
    return settings->free->selectedAnchorId;
  }
  if (snapshot.free && snapshot.free->selectedAnchorId && has_anchor(snapshot, *snapshot.free->selectedAnchorId)) {
    return snapshot.free->selectedAnchorId;
  }
  if (snapshot.activeAnchorId && has_anchor(snapshot, *snapshot.activeAnchorId)) return snapshot.activeAnchorId;
  if (snapshot.anchors.empty()) return std::nullopt;
  // With A, B and C in the roster and A eliminated this gives B. If all are eliminated, the first
  // anchor is used, so a non-empty roster always yields one.
  const std::unordered_set<std::string_view> out(eliminated.begin(), eliminated.end());
  for (const auto& anchor : snapshot.anchors) {
    if (!out.count(anchor.id)) return anchor.id;
  }
  return snapshot.anchors.front().id;
}

// Asks the free mode list, not the isEliminated flag on the anchors. Without free mode data nobody
// is eliminated.
bool is_anchor_eliminated(const RuntimeSnapshot& snapshot, std::string_view anchorId) {
  if (!snapshot.free) return false;
  const auto& ids = snapshot.free->eliminatedAnchorIds;
  return std::find(ids.begin(), ids.end(), anchorId) != ids.end();
}

// Ranks by score plus baselines and votes, while the total leaves votes out. An anchor with score
// 100, score baseline 50, vote baseline 10, 3 comment votes and 2 like votes is ranked with 165
// but adds 150 to the total.
Leaderboard build_anchor_leaderboard(const std::vector<RuntimeAnchorSnapshot>& anchors,
                                     const InsertionOrderedMap<std::int64_t>& scoreBaseline,
                                     const InsertionOrderedMap<std::int64_t>& voteBaseline,
                                     const InsertionOrderedMap<AnchorVotes>& votes) {
  if (scoreBaseline.empty() && voteBaseline.empty() && votes.empty()) return build_leaderboard(anchors);
  // The sums go into copies, so the caller's anchor scores stay untouched and repeated calls don't
  // add twice.
  std::vector<RuntimeAnchorSnapshot> copies = anchors;
  std::int64_t total = 0;
  // The total is taken in this separate pass, before votes are mixed into the scores.
  for (auto& anchor : copies) {
    if (const auto* base = scoreBaseline.find(anchor.id)) anchor.score = loose::sat_add(anchor.score, *base);
    total = loose::sat_add(total, anchor.score);
  }
  for (auto& anchor : copies) {
    if (const auto* base = voteBaseline.find(anchor.id)) anchor.score = loose::sat_add(anchor.score, *base);
    if (const auto* counted = votes.find(anchor.id)) {
      anchor.score = loose::sat_add(loose::sat_add(anchor.score, counted->comment), counted->like);
    }
  }
  Leaderboard board = build_leaderboard(copies);
  // Shows only the votes from the table; the vote baseline is part of the score but not of these
  // two numbers.
  for (auto& entry : board.entries) {
    const auto* counted = votes.find(entry.id);
    entry.commentVotes = counted ? counted->comment : 0;
    entry.likeVotes = counted ? counted->like : 0;
  }
  // Replaces the total from the leaderboard build, which was given scores that include votes.
  board.total = total;
  return board;
}

GiftDetailList list_round_gifts(const InsertionOrderedMap<RuntimeGiftDetail>& pending,
                                const GiftDetailList& finished) {
  GiftDetailList gifts;
  fill_round_gifts(pending, finished, gifts);
  return gifts;
}

void upsert_gift_contribution(InsertionOrderedMap<RuntimeGiftDetail>& pending, RoundGiftList& list,
                              std::string_view key, const RuntimeGiftDetail& detail, std::int64_t quantity,
                              std::int64_t score) {
  if (auto it = pending.find_entry(key); it != pending.end()) {
    RuntimeGiftDetail& stored = it->value;
    // Read before the refresh, so the list gets the time under which the entry was last booked
    // even if the refresh changes it.
    const std::int64_t before = stored.messageTimestamp;
    // Takes score before quantity, the reverse of this function's own parameters; both are 64-bit
    // integers, so a swap would compile.
    refresh_gift_detail(stored, detail, score, quantity);
    list.pending_booked(stored, it->seq, before);
    return;
  }
  RuntimeGiftDetail entry = detail;
  entry.comboKey = std::string(key);
  entry.quantity = quantity;
  entry.displayQuantity = quantity;
  entry.totalPrice = score;
  entry.repeatEnd = false;
  entry.pending = true;
  auto it = pending.insert_or_assign(key, std::move(entry));
  // Reads the stored entry because the local one has been moved from. The empty time marks a first
  // booking with no earlier position.
  list.pending_booked(it->value, it->seq, std::nullopt);
}

// Prefers the gift's own key. Otherwise a combo with a group id gets user, gift and group joined
// by colons, such as "u1:g5:r9"; other gifts have no key and so can't be matched to a pending
// entry.
std::optional<std::string> finished_combo_key(const FinishedGift& finished) {
  if (auto key = normalize_combo_key(finished.key)) return key;
  const auto& gift = finished.gift;
  if (!gift.isCombo || gift.groupId.empty()) return std::nullopt;
  return gift.userId + ":" + gift.giftId + ":" + gift.groupId;
}

void mark_gift_detail_final(RuntimeGiftDetail& detail, const FinishedGift& finished) {
  const TrackedGift& gift = finished.gift;
  detail.messageId = gift.messageId;
  detail.messageTimestamp = gift.messageTimestamp;
  // Optional fields overwrite only when present, so a sparse final message doesn't erase what
  // earlier ones supplied.
  if (gift.userAvatar) detail.userAvatar = gift.userAvatar;
  if (gift.level) detail.level = gift.level;
  if (gift.giftIcon) detail.giftIcon = gift.giftIcon;
  detail.sendType = gift.sendType;
  // Final numbers never go below those already booked: 12 pending and 10 finished stays 12. The
  // display quantity is copied after this, so it follows the larger value.
  detail.quantity = std::max(detail.quantity, finished.count);
  detail.totalPrice = std::max(detail.totalPrice, finished.score);
  detail.repeatCount = std::max(detail.repeatCount, gift.repeatCount);
  detail.displayQuantity = detail.quantity;
  detail.repeatEnd = true;
  detail.pending = false;
  detail.finalizationReason = std::string(finalization_reason_text(finished.reason));
}

// Returns false and changes nothing when the gift has no key or no pending entry.
bool finalize_pending_gift(InsertionOrderedMap<RuntimeGiftDetail>& pending, GiftDetailList& finished,
                           RoundGiftList& list, const FinishedGift& gift) {
  const auto key = finished_combo_key(gift);
  if (!key) return false;
  auto it = pending.find_entry(*key);
  if (it == pending.end()) return false;
  // Value and sequence number must be taken before the erase, which ends the life of the entry.
  RuntimeGiftDetail detail = std::move(it->value);
  const std::uint64_t seq = it->seq;
  pending.erase(it);
  // Saved before the next call overwrites it, since the list needs the old time along with the
  // sequence number.
  const std::int64_t before = detail.messageTimestamp;
  mark_gift_detail_final(detail, gift);
  detail.pack_texts();
  finished.push_front(std::move(detail));
  // Must follow push_front: node 0 is then the gift just added.
  list.pending_finished(*key, seq, before, finished.node(0));
  return true;
}

}  // namespace zelto::engine::mode_support
