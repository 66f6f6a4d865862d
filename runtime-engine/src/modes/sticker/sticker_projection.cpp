/*
 * Turns the sticker mode's running tallies, config and decay effects into the display state held
 * in mode_snapshot. refresh_sticker_projection is the main pass: it drops finished effects,
 * settles the page and the board, ranks anchors, fills slots, then refreshes viewer lists, roster
 * and clock. The board ids and the viewer rankings are cached between passes, so code that changes
 * their inputs has to call invalidate_board, mark_users_changed or mark_user_changed first. Viewer
 * rankings are either rebuilt whole or patched one viewer at a time, with the contribution lists
 * kept in step with the ranked rows.
 */
#include "runtime_engine/modes/sticker.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/json/loose_numbers.hpp"
#include "runtime_engine/clock.hpp"
#include "sticker_rules.hpp"

namespace zelto::engine {
namespace {

using Json = nlohmann::json;
using loose::sat_add;
using loose::sat_mul;

// Page B counts only when auto flip is on and B has at least one slot; an empty B is treated like
// a missing one. The result decides both the fallback to page A and the autoFlipEnabled value that
// is published.
bool page_b_usable(const StickerModeConfig& config) {
  if (!config.autoFlipEnabled) return false;
  for (const auto& page : config.pages) {
    if (page.page == "B" && !page.slots.empty()) return true;
  }
  return false;
}

}  // namespace

// Builds the comparison key for a name once and reuses it in later sorts. Callers keep the address
// of the result in sort keys and in ranked rows, so name_keys_ must not move or drop its elements
// while those are in use.
const DisplayNameKey& StickerModeState::name_key(const std::string& name) {
  auto found = name_keys_.find(name);
  if (found == name_keys_.end()) found = name_keys_.emplace(name, DisplayNameKey(name)).first;
  return found->second;
}

// Resetting board_ids_ makes the next board_anchor_ids call walk the config again. The user lists
// are rebuilt too, because each contribution carries anchor names and avatars copied from the
// snapshot.
void StickerModeState::invalidate_board() {
  board_ids_.reset();
  users_rebuild_ = true;
}

void StickerModeState::mark_users_changed() { users_rebuild_ = true; }

// While a full rebuild is pending, single changes need no record, since the rebuild reads all
// totals anyway. The same viewer may be queued several times; refresh_user_lists removes the
// duplicates.
void StickerModeState::mark_user_changed(const std::string& userId) {
  if (!users_rebuild_) changed_users_.push_back(userId);
}

// Returns the anchors on the board, sorted by displayOrder, and fills board_set_ in the same pass.
// The returned reference stays usable until the cache is reset, so don't hold it across
// invalidate_board.
const std::vector<std::string>& StickerModeState::board_anchor_ids() {
  if (board_ids_) return *board_ids_;
  std::vector<std::string> walked;
  for (const auto& page : config.pages) {
    for (const auto& slot : page.slots) {
      if (slot.sourceType != "anchor_exclusive" || !slot.anchorId) continue;
      const std::string_view id = loose::trim(*slot.anchorId);
      if (!id.empty()) walked.emplace_back(id);
    }
  }
  // With no anchor slot configured, all snapshot anchors form the board. The test comes before
  // unknown ids are dropped, so a config that names only unknown anchors gives an empty board, not
  // this fallback.
  if (walked.empty()) {
    for (const auto& anchor : mode_snapshot.anchors) walked.push_back(anchor.id);
  }
  std::vector<std::pair<std::int64_t, std::string>> kept;
  std::unordered_set<std::string> seen;
  for (auto& id : walked) {
    const auto* anchor = sticker_rules::find_anchor(mode_snapshot, id);
    // Ids the snapshot doesn't know are skipped, and an anchor bound to several slots is kept
    // once, at its first appearance. The set takes a copy, which is why the id can still be moved
    // on the next line.
    if (!anchor || !seen.insert(id).second) continue;
    kept.emplace_back(anchor->displayOrder, std::move(id));
  }
  // The stable sort leaves anchors with equal displayOrder in the order the pages and slots list
  // them.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  board_ids_.emplace();
  board_set_.clear();
  for (auto& [order, id] : kept) {
    board_set_.insert(id);
    board_ids_->push_back(std::move(id));
  }
  return *board_ids_;
}

const std::unordered_set<std::string>& StickerModeState::board_anchor_set() {
  // Called for its side effect: board_set_ is filled only when the id list is computed.
  board_anchor_ids();
  return board_set_;
}

// Gives every snapshot anchor a row, ranked by score and then by name. It serves both the session
// and the round leaderboard, depending on the tallies passed in.
std::vector<StickerAnchorRank> build_sticker_anchor_ranks(StickerModeState& state, const StickerTallies& tallies) {
  const auto& board = state.board_anchor_set();
  std::vector<StickerAnchorRank> ranks;
  ranks.reserve(state.mode_snapshot.anchors.size());
  std::vector<const DisplayNameKey*> keys;
  for (const auto& anchor : state.mode_snapshot.anchors) {
    StickerAnchorRank rank;
    rank.id = anchor.id;
    rank.name = anchor.name;
    rank.avatar = anchor.avatar;
    rank.roundCount = anchor.roundCount;
    // An anchor off the board gets no tally even if one exists, so it stays listed but adds
    // nothing to its score.
    const StickerAnchorTally* tally = board.count(anchor.id) ? tallies.anchors.find(anchor.id) : nullptr;
    if (tally) {
      rank.giftScore = tally->gift_score;
      rank.giftCount = tally->gift_count;
      rank.commentVotes = tally->comment_votes;
      rank.likeVotes = tally->like_votes;
      rank.supporterCount = static_cast<std::int64_t>(tally->supporters.size());
      rank.exclusiveGiftQuantity = tally->exclusive_quantity;
      for (const auto& other : tally->other_gifts) rank.otherGifts.push_back(other.value);
    }
    rank.score = sat_add(sat_add(rank.giftScore, rank.commentVotes), rank.likeVotes);
    ranks.push_back(std::move(rank));
  }
  // Sorts indices instead of the rows, so that ranks and keys, which run in parallel, stay matched
  // during the sort. Equal score and equal name keep the snapshot order.
  std::vector<std::size_t> order(ranks.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (const auto& rank : ranks) keys.push_back(&state.name_key(rank.name));
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (ranks[a].score != ranks[b].score) return ranks[a].score > ranks[b].score;
    return keys[a]->compare(*keys[b]) < 0;
  });
  std::vector<StickerAnchorRank> sorted;
  sorted.reserve(ranks.size());
  for (std::size_t i : order) sorted.push_back(std::move(ranks[i]));
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    sorted[i].rank = static_cast<std::int64_t>(i + 1);
    // The gap is the distance to the row directly above. Scores 500, 320, 320 give ranks 1, 2, 3
    // and gaps 0, 180, 0: tied rows still get different ranks.
    sorted[i].gapToPrevious = i == 0 ? 0 : std::max<std::int64_t>(0, loose::sat_sub(sorted[i - 1].score, sorted[i].score));
  }
  return sorted;
}

namespace {

// Leaves rank unset, since it depends on the position in the list; callers number the entries
// afterwards.
StickerUserContribution user_contribution(const RuntimeSnapshot& snapshot, const std::string& userId,
                                          const StickerUserTally& user) {
  StickerUserContribution entry;
  entry.userId = userId;
  entry.senderTiktokId = user.sender_tiktok_id;
  entry.userName = user.user_name;
  entry.userAvatar = user.user_avatar;
  entry.score = user.score;
  entry.giftCount = user.gift_count;
  for (const auto& [anchorId, part, partSeq] : user.anchors) {
    const auto* anchor = sticker_rules::find_anchor(snapshot, anchorId);
    // The name stored with the tally wins over the snapshot's current one, and an anchor known to
    // neither gets an empty name. The avatar comes only from the snapshot.
    entry.anchors.push_back(RuntimeAnchorScore{anchorId, part.anchor_name.value_or(anchor ? anchor->name : std::string()),
                                               anchor ? anchor->avatar : std::nullopt, part.score});
  }
  return entry;
}

}  // namespace

// Computes a ranked list from scratch, without touching the cached RankedUsers rows. Ties on score
// go by name, then by the tallies' iteration order.
std::vector<StickerUserContribution> build_sticker_user_contributions(StickerModeState& state,
                                                                      const StickerTallies& tallies) {
  std::vector<StickerUserContribution> list;
  list.reserve(tallies.users.size());
  std::vector<const DisplayNameKey*> keys;
  keys.reserve(tallies.users.size());
  for (const auto& [userId, user, seq] : tallies.users) {
    list.push_back(user_contribution(state.mode_snapshot, userId, user));
    keys.push_back(&state.name_key(user.user_name));
  }
  std::vector<std::size_t> order(list.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (list[a].score != list[b].score) return list[a].score > list[b].score;
    return keys[a]->compare(*keys[b]) < 0;
  });
  std::vector<StickerUserContribution> sorted;
  sorted.reserve(list.size());
  for (std::size_t i : order) sorted.push_back(std::move(list[i]));
  for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i].rank = static_cast<std::int64_t>(i + 1);
  return sorted;
}

// Order shared by the full sort and the binary searches in re_place. The last step on seq matters:
// without it two viewers with the same score and name would compare equal, and lower_bound could
// land on the wrong one.
bool StickerModeState::RankedUsers::before(const Row& a, const Row& b) const {
  if (a.score != b.score) return a.score > b.score;
  if (byGiftCount && a.giftCount != b.giftCount) return a.giftCount > b.giftCount;
  if (const auto order = a.name->compare(*b.name); order != 0) return order < 0;
  return a.seq < b.seq;
}

namespace {

using RankedUsers = StickerModeState::RankedUsers;

// Score and gift count are copied, so a row keeps its old sort values until it is re-placed, even
// when the tally has moved on. The id and name are pointers into the tally map and the name cache
// and depend on those entries staying put.
RankedUsers::Row row_of(StickerModeState& state, const InsertionOrderedMap<StickerUserTally>::Entry& entry) {
  return {&entry.key, entry.value.score, entry.value.gift_count, &state.name_key(entry.value.user_name), entry.seq};
}

void rank_all(StickerModeState& state, RankedUsers& ranked, const StickerTallies& tallies) {
  ranked.rows.clear();
  ranked.placed.clear();
  ranked.rows.reserve(tallies.users.size());
  for (const auto& entry : tallies.users) ranked.rows.push_back(row_of(state, entry));
  std::sort(ranked.rows.begin(), ranked.rows.end(),
            [&](const RankedUsers::Row& a, const RankedUsers::Row& b) { return ranked.before(a, b); });
  // placed remembers the row each viewer was last ranked with. re_place needs those old values to
  // find the viewer's present position, because the tallies hold only the new ones.
  for (const auto& row : ranked.rows) ranked.placed.emplace(*row.id, row);
}

// Where a viewer moved: from `from` (npos for a new viewer) to `to`.
struct Move {
  std::size_t from = std::string::npos;
  std::size_t to = 0;
};

// Moves element `from` of `items` to `to` (the index it has afterwards), or
// inserts `fresh` at `to`; then stores `fresh` there. Only the elements in
// between shift.
template <class T>
void apply_move(std::vector<T>& items, const Move& move, T fresh) {
  const auto at = [&](std::size_t i) { return items.begin() + static_cast<std::ptrdiff_t>(i); };
  if (move.from == std::string::npos) {
    items.insert(at(move.to), std::move(fresh));
    return;
  }
  if (move.from < move.to) {
    // Moving down: from 1 to 3 rotates the range 1 to 3 left by one, so items 2 and 3 shift up and
    // the moved one lands at 3. The other branch mirrors this for a move up.
    std::rotate(at(move.from), at(move.from + 1), at(move.to + 1));
  } else if (move.to < move.from) {
    std::rotate(at(move.to), at(move.from), at(move.from + 1));
  }
  items[move.to] = std::move(fresh);
}

// Re-places the viewer whose totals changed; absent when it has no totals.
std::optional<Move> re_place(StickerModeState& state, RankedUsers& ranked, const StickerTallies& tallies,
                             std::string_view userId) {
  auto entry = tallies.users.find_entry(userId);
  // A viewer without totals is skipped and any row it had stays, so taking viewers out of the
  // tallies calls for mark_users_changed rather than mark_user_changed.
  if (entry == tallies.users.end()) return std::nullopt;
  const auto before = [&](const RankedUsers::Row& a, const RankedUsers::Row& b) { return ranked.before(a, b); };
  const RankedUsers::Row row = row_of(state, *entry);
  Move move;
  // Searches with the old row, since rows is still sorted by the old values. A viewer not in
  // placed is new, and from stays npos.
  if (auto last = ranked.placed.find(userId); last != ranked.placed.end()) {
    move.from = static_cast<std::size_t>(
        std::lower_bound(ranked.rows.begin(), ranked.rows.end(), last->second, before) - ranked.rows.begin());
  }
  const auto slot = static_cast<std::size_t>(
      std::lower_bound(ranked.rows.begin(), ranked.rows.end(), row, before) - ranked.rows.begin());
  // The search for the new slot still counts the old row, so a move down must subtract it. With
  // scores 50, 40, 30, a viewer falling from 50 to 35 has from 0 and slot 2, and ends at index 1.
  move.to = (move.from != std::string::npos && slot > move.from) ? slot - 1 : slot;
  apply_move(ranked.rows, move, row);
  ranked.placed[*row.id] = row;
  return move;
}

// Writes entry i from row i. That pairing lets a Move computed on the rows be applied unchanged to
// this list. The tallies must be the ones the rows were ranked from, as the lookup result is
// dereferenced unchecked.
void write_contributions(const RuntimeSnapshot& snapshot, const RankedUsers& ranked, const StickerTallies& tallies,
                         std::vector<StickerUserContribution>& list) {
  list.clear();
  list.reserve(ranked.rows.size());
  for (const auto& row : ranked.rows) list.push_back(user_contribution(snapshot, *row.id, *tallies.users.find(*row.id)));
}

void renumber(std::vector<StickerUserContribution>& list) {
  for (std::size_t i = 0; i < list.size(); ++i) list[i].rank = static_cast<std::int64_t>(i + 1);
}

// Publishes at most the first 100 rows, reading the details from the tallies by id; ranks start at
// 1.
std::vector<RuntimeUserContribution> top_ranking(const RankedUsers& ranked, const StickerTallies& tallies) {
  const std::size_t keep = std::min<std::size_t>(ranked.rows.size(), 100);
  std::vector<RuntimeUserContribution> ranking;
  ranking.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) {
    const auto& id = *ranked.rows[i].id;
    const StickerUserTally& user = *tallies.users.find(id);
    ranking.push_back(RuntimeUserContribution{static_cast<std::int64_t>(i + 1), id, user.sender_tiktok_id,
                                              user.user_name, user.user_avatar, user.score, user.gift_count});
  }
  return ranking;
}

}  // namespace

// Brings three rankings up to date: session users, round users and the round ranking behind
// userRanking. A pending rebuild takes precedence over queued changes, and with neither the lists
// stay as they are. mode_snapshot.sticker must be set.
void StickerModeState::refresh_user_lists() {
  auto& part = *mode_snapshot.sticker;
  if (users_rebuild_) {
    rank_all(*this, session_users_, session_tallies);
    rank_all(*this, round_users_, round_tallies);
    rank_all(*this, round_ranking_, round_tallies);
    write_contributions(mode_snapshot, session_users_, session_tallies, part.currentUserContributions);
    write_contributions(mode_snapshot, round_users_, round_tallies, part.currentRoundUserContributions);
  } else if (!changed_users_.empty()) {
    std::sort(changed_users_.begin(), changed_users_.end());
    changed_users_.erase(std::unique(changed_users_.begin(), changed_users_.end()), changed_users_.end());
    const std::pair<RankedUsers*, const StickerTallies*> sets[] = {{&session_users_, &session_tallies},
                                                                   {&round_users_, &round_tallies}};
    const std::array lists{&part.currentUserContributions, &part.currentRoundUserContributions};
    for (std::size_t k = 0; k < 2; ++k) {
      auto& list = *lists[k];
      // Viewers are handled one by one. Those still waiting keep their old copied values in rows,
      // so the rows stay sorted and each binary search remains valid. The returned move is
      // repeated on the contribution list to keep both aligned.
      for (const auto& id : changed_users_) {
        if (auto move = re_place(*this, *sets[k].first, *sets[k].second, id)) {
          apply_move(list, *move, user_contribution(mode_snapshot, id, *sets[k].second->users.find(id)));
        }
      }
    }
    // This ranking has no parallel contribution list, so the move is not needed; top_ranking reads
    // the rows directly below.
    for (const auto& id : changed_users_) re_place(*this, round_ranking_, round_tallies, id);
  } else {
    return;
  }
  // One move shifts the entries between its two ends, so ranks are reassigned over the whole list
  // after all moves are done.
  renumber(part.currentUserContributions);
  renumber(part.currentRoundUserContributions);
  mode_snapshot.userRanking = top_ranking(round_ranking_, round_tallies);
  users_rebuild_ = false;
  changed_users_.clear();
}

// Rewrites the snapshot for the time now, in milliseconds. The steps build on each other: expired
// effects go before slots are filled, anchor scores are set before the general leaderboard is
// built, and slots are complete before effect ranks are worked out.
void StickerModeState::refresh_sticker_projection(std::int64_t now) {
  auto& snap = mode_snapshot;
  auto& part = *snap.sticker;
  const StickerModeConfig& c = config;
  const bool decayMode = c.decays();
  const std::int64_t window = sat_mul(c.decayDuration, 1000);

  // 1, 2: decay windows that ran out, the page.
  decay_effects.erase_if([now](const auto& entry) {
    // An effect without an end time is dropped as well, and one that ends exactly at now is
    // already over.
    return !entry.value.expires_at || *entry.value.expires_at <= now;
  });
  const bool pageB = page_b_usable(c);
  if (!pageB && current_page == "B") current_page = "A";

  // 3 to 7: board, anchors, leaderboard, active anchor.
  const auto& boardIds = board_anchor_ids();
  // Has to follow the board_anchor_ids call above, which fills board_set_ whenever the cache is
  // empty.
  const auto& board = board_set_;
  part.currentAnchorLeaderboard = build_sticker_anchor_ranks(*this, session_tallies);
  for (auto& anchor : snap.anchors) {
    std::int64_t score = 0;
    for (const auto& rank : part.currentAnchorLeaderboard) {
      if (rank.id == anchor.id) {
        score = rank.score;
        break;
      }
    }
    anchor.score = score;
    anchor.roundScore = score;
    anchor.isActive = board.count(anchor.id) > 0;
  }
  snap.leaderboard = build_leaderboard(snap.anchors).entries;
  snap.totalDiamonds = session_tallies.total_diamonds;
  // Picks the best-ranked anchor that is on the board. If the board is empty, the first snapshot
  // anchor is used, and with no anchors at all the id stays unset.
  snap.activeAnchorId.reset();
  for (const auto& rank : part.currentAnchorLeaderboard) {
    if (board.count(rank.id)) {
      snap.activeAnchorId = rank.id;
      break;
    }
  }
  if (!snap.activeAnchorId && !boardIds.empty()) snap.activeAnchorId = boardIds.front();
  if (!snap.activeAnchorId && !snap.anchors.empty()) snap.activeAnchorId = snap.anchors.front().id;

  // 8: progress.
  if (c.type == "scoring" && c.countdownEnabled && c.countdownDuration >= 1) {
    // Share of the countdown still left: 45 of 60 gives 0.75. Before a countdown value exists, the
    // full duration stands in and the result is 1.0. The check for a duration of at least 1
    // prevents a division by zero.
    snap.progress = static_cast<double>(snap.countdown.value_or(c.countdownDuration)) /
                    static_cast<double>(c.countdownDuration);
  } else {
    snap.progress = 0.0;
  }

  // 9, 10: auto-switch set and gameplay gift index.
  std::unordered_set<std::string> autoSwitch;
  part.autoSwitchAnchorIds.clear();
  if (snap.config.is_object()) {
    if (auto ids = snap.config.find("autoSwitchAnchorIds"); ids != snap.config.end() && ids->is_array()) {
      for (const auto& id : *ids) {
        if (id.is_string()) {
          part.autoSwitchAnchorIds.push_back(id.get<std::string>());
          autoSwitch.insert(id.get<std::string>());
        }
      }
    }
  }
  // Keys and pointers refer into the config's gift list, which must not change while the index is
  // in use. If a giftId occurs twice, the later entry wins.
  std::unordered_map<std::string_view, const StickerGameplayGiftConfig*> gameplayIndex;
  for (const auto& gift : c.gameplayGifts) gameplayIndex[gift.giftId] = &gift;

  // 12: pages and slots.
  part.pages.clear();
  for (const auto& page : c.pages) {
    StickerPageSnapshot out{page.page, {}};
    out.slots.reserve(page.slots.size());
    for (const auto& slot : page.slots) {
      StickerSlotSnapshot s;
      s.slotIndex = slot.slotIndex;
      s.sourceType = slot.sourceType;
      s.label = slot.label;
      s.anchorId = slot.anchorId;
      s.gameplayGiftId = slot.gameplayGiftId;
      if (slot.sourceType == "anchor_exclusive" && slot.anchorId) {
        const auto* a = sticker_rules::find_anchor(snap, *slot.anchorId);
        const StickerAnchorTally* t = round_tallies.anchors.find(*slot.anchorId);
        const StickerDecayEffect* e = decay_effects.find(*slot.anchorId);
        // Besides repeating the expiry rule, this guarantees that expires_at is set wherever e is
        // used below, including the unchecked dereference for decayProgress.
        if (e && !(e->expires_at && *e->expires_at > now)) e = nullptr;
        if (a) {
          s.giftId = a->exclusiveGiftId;
          s.giftIcon = a->exclusiveGiftIconUrl;
          s.anchorName = a->name;
          s.anchorAvatar = a->avatar;
        }
        s.giftName = t ? t->last_gift.giftName : std::string();
        if (e && c.dynamicIconEnabled) {
          // The dynamic icon follows the last gift received in the round; until one with an id
          // arrives, the anchor's own exclusive gift is looked up instead.
          const bool hasLast = t && !t->last_gift.giftId.empty();
          const std::string name = hasLast ? t->last_gift.giftName : (a ? a->exclusiveGiftName.value_or("") : "");
          const std::string id = hasLast ? t->last_gift.giftId : (a ? a->exclusiveGiftId.value_or("") : "");
          if (auto key = lookup_effect_key(name, id)) {
            s.dynamicAssetKey = std::string(*key);
            if (t) s.dynamicGiftIcon = t->last_gift.giftIcon;
          }
        }
        // A running effect replaces the round totals with its own quantity and score. Once it is
        // gone, decay mode shows quantity 0 while the score falls back to the round tally.
        if (e) {
          s.quantity = e->quantity;
          s.roundScore = s.score = e->score;
        } else if (t) {
          s.quantity = decayMode ? 0 : t->exclusive_quantity;
          s.roundScore = s.score = t->exclusive_score;
        }
        if (t) {
          s.commentVotes = t->comment_votes;
          s.likeVotes = t->like_votes;
        }
        if (e) {
          s.decayEndsAt = e->expires_at;
          s.lastTriggeredAt = e->last_triggered_at;
          if (decayMode && window >= 1) {
            // Fraction of the window left, not below 0: with a decayDuration of 30 the window is
            // 30000, and 12000 remaining gives 0.4.
            s.decayProgress =
                std::max(0.0, static_cast<double>(*e->expires_at - now) / static_cast<double>(window));
          }
        }
        s.autoSwitchEnabled = autoSwitch.count(*slot.anchorId) > 0;
      } else {
        // Also reached by an anchor_exclusive slot that has no anchorId; without a gameplay gift
        // either, it keeps its default values.
        const StickerGameplayGiftConfig* g = nullptr;
        if (slot.gameplayGiftId) {
          if (auto found = gameplayIndex.find(*slot.gameplayGiftId); found != gameplayIndex.end()) g = found->second;
        }
        const StickerGiftTally* q = slot.gameplayGiftId ? round_tallies.gifts.find(*slot.gameplayGiftId) : nullptr;
        if (g) {
          s.giftId = g->giftId;
          s.giftName = g->displayName.empty() ? g->giftName : g->displayName;
          s.giftIcon = g->giftIcon;
          s.effectImageUrl = g->effectImageUrl;
          if (g->effectId >= 1) s.effectId = g->effectId;
        }
        if (q) {
          s.quantity = q->quantity;
          s.roundScore = s.score = q->score;
          s.lastTriggeredAt = q->last_at;
        }
        // Gameplay slots count down from the last gift. With a last_at of 100000 and 20 seconds,
        // the end is 120000, and at 115000 the progress is 0.25. After the end, progress stays 0
        // and the past end time is still reported.
        if (c.decays() && g && g->durationSeconds >= 1 && q) {
          const std::int64_t span = g->durationSeconds * 1000;
          s.decayEndsAt = sat_add(q->last_at, span);
          s.decayProgress = std::max(0.0, static_cast<double>(*s.decayEndsAt - now) / static_cast<double>(span));
        }
        s.autoSwitchEnabled = false;
      }
      out.slots.push_back(std::move(s));
    }
    part.pages.push_back(std::move(out));
  }

  // 13: effect ranks.
  if (c.type == "scoring" && c.backgroundEffect.enabled && c.backgroundEffect.range != "none") {
    struct Metric {
      std::string id;
      std::int64_t metric;
      std::size_t walk;
    };
    std::vector<Metric> metrics;
    std::unordered_set<std::string> seen;
    // Ranking by most recent gift uses session times, so it carries over between rounds; the team
    // dance model ranks by slot score or quantity instead.
    const bool recent = c.backgroundEffect.basis == "recent" && c.danceModel != "team";
    for (const auto& page : part.pages) {
      for (const auto& slot : page.slots) {
        if (slot.sourceType != "anchor_exclusive" || !slot.anchorId) continue;
        std::string id(loose::trim(*slot.anchorId));
        // The first slot of an anchor supplies its metric. Further slots of the same anchor add no
        // entry but receive the same rank below.
        if (id.empty() || !seen.insert(id).second) continue;
        std::int64_t metric = 0;
        if (recent) {
          const StickerAnchorTally* t = session_tallies.anchors.find(id);
          metric = t ? t->last_gift_at : 0;
        } else {
          metric = c.scoreDisplay == "round_score" ? slot.roundScore : slot.quantity;
        }
        // Anchors at zero get no rank and don't use up a number: A 30, B 0, C 50 gives C rank 1, A
        // rank 2 and B none. walk records the position for breaking ties.
        if (metric >= 1) metrics.push_back({std::move(id), metric, metrics.size()});
      }
    }
    std::stable_sort(metrics.begin(), metrics.end(), [](const Metric& a, const Metric& b) {
      return a.metric != b.metric ? a.metric > b.metric : a.walk < b.walk;
    });
    // The keys are views of the ids inside metrics, so that vector must stay unchanged from here
    // on.
    std::unordered_map<std::string_view, std::int64_t> numbers;
    for (std::size_t i = 0; i < metrics.size(); ++i) numbers[metrics[i].id] = static_cast<std::int64_t>(i + 1);
    for (auto& page : part.pages) {
      for (auto& slot : page.slots) {
        if (slot.sourceType != "anchor_exclusive" || !slot.anchorId) continue;
        if (auto found = numbers.find(loose::trim(*slot.anchorId)); found != numbers.end()) slot.effectRank = found->second;
      }
    }
  }

  // 14: the gameplay gifts.
  part.gameplayGifts.clear();
  for (const auto& g : c.gameplayGifts) {
    StickerGameplayGift out;
    out.giftId = g.giftId;
    out.giftName = g.giftName;
    out.displayName = g.displayName.empty() ? g.giftName : g.displayName;
    out.giftIcon = g.giftIcon;
    out.effectImageUrl = g.effectImageUrl;
    out.durationSeconds = g.durationSeconds;
    out.gridIndex = g.gridIndex;
    if (g.effectId >= 1) out.effectId = g.effectId;
    // endsAt is published only while it lies in the future; a finished effect leaves the field
    // unset.
    if (const std::int64_t* ends = gameplay_effect_ends.find(g.giftId); ends && *ends > now) out.endsAt = *ends;
    part.gameplayGifts.push_back(std::move(out));
  }

  // The copied settings.
  part.type = c.type;
  part.layoutPreset = c.layoutPreset;
  part.danceModel = c.danceModel;
  part.teamStyle = c.teamStyle;
  if (c.interactiveVote.enabled) {
    part.interactiveVote = c.interactiveVote;
  } else {
    // The sticker part survives from one refresh to the next, so a vote that has been switched off
    // must be cleared explicitly or the old settings would stay visible.
    part.interactiveVote.reset();
  }
  part.activeAnchorIds = boardIds;
  part.currentPage = current_page;
  part.scoreDisplay = c.scoreDisplay;
  part.scoreBarEnabled = c.scoreBarEnabled;
  part.scoreBarTargetScore = c.scoreBarTargetScore;
  part.countdownEnabled = c.countdownEnabled;
  part.countdownDuration = c.countdownDuration;
  part.decayEnabled = c.decayEnabled;
  part.decayDuration = c.decayDuration;
  part.dynamicIconEnabled = c.dynamicIconEnabled;
  part.backgroundEffect = c.backgroundEffect;
  part.countdownDarkBackground = c.countdownDarkBackground;
  part.countdownAlign = c.countdownAlign;
  part.gameplayQuantityVisible = c.gameplayQuantityVisible;
  part.gamesWidgetEnabled = c.gamesWidgetEnabled;
  part.scoreVisible = c.scoreVisible;
  // Publishes the effective state rather than the raw setting: auto flip shows as off when page B
  // has no slots.
  part.autoFlipEnabled = pageB;
  part.flipInterval = c.flipInterval;
  part.exclusiveGiftAutoBindEnabled = c.exclusiveGiftAutoBindEnabled;
  part.bindingsSuspended = loose::truthy(sticker_rules::bindings_suspended_value(snap.config));
  part.activeGameplayEffect = active_gameplay_effect;
  part.currentRoundGameplayGiftQuantities.clear();
  for (const auto& entry : round_tallies.gameplay_gift_quantities) {
    part.currentRoundGameplayGiftQuantities.emplace_back(entry.key, entry.value);
  }

  // 16, 18: the round leaderboards and the user lists. The user lists change
  // only with the users' totals, which likes, comments and ticks leave alone.
  part.currentRoundAnchorLeaderboard = build_sticker_anchor_ranks(*this, round_tallies);
  refresh_user_lists();

  // 19, 20: roster and clock.
  snap.roundRoster = build_round_roster(snap);
  snap.roundClock.syncedAt = now;
  // With a deadline and a running round, the remaining time is derived from the deadline on each
  // refresh. Otherwise it comes from the stored countdown, raised to 0 if negative, and is unset
  // when there is none.
  if (round_deadline && snap.roundStatus == RuntimeRoundStatus::running) {
    snap.roundClock.remainingSeconds = remaining_seconds(*round_deadline, now);
    snap.roundClock.endsAt = round_deadline;
  } else {
    snap.roundClock.remainingSeconds.reset();
    if (snap.countdown) snap.roundClock.remainingSeconds = std::max<std::int64_t>(0, *snap.countdown);
    snap.roundClock.endsAt.reset();
    // Without a deadline, an end time is projected from now only while the round runs; a round
    // that isn't running can show remaining seconds but no end. remainingSeconds is set here
    // because the same countdown check filled it just above.
    if (snap.roundStatus == RuntimeRoundStatus::running && snap.countdown) {
      snap.roundClock.endsAt = deadline_after(*snap.roundClock.remainingSeconds, now);
    }
  }
}

}  // namespace zelto::engine
