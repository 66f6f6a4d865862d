#pragma once
// The ranked views every game mode publishes: the order of people's names,
// the ranked gift senders, the anchor leaderboard and the round roster.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime_engine/combo.hpp"
#include "runtime_engine/model/snapshot_runtime.hpp"
#include "runtime_engine/ordered_map.hpp"

namespace zelto::engine {

/// The order of two display names (UTF-8): per character, other characters
/// first, then digits, then Chinese characters by their pinyin reading (plain
/// syllable, then tone, then code point), then letters case-folded; equal
/// keys are decided by the first differing character (lower case before
/// upper case, else the smaller code point). Invalid UTF-8 bytes count as
/// U+FFFD.
std::strong_ordering compare_display_names(std::string_view a, std::string_view b);

/// The sender totals ranked: score descending, gift count descending, name by
/// `compare_display_names`; stable, so equal keys keep map order. "rank"
/// counts from 1 without shared ranks. The input is not changed.
std::vector<RuntimeUserContribution> rank_user_contributions(const InsertionOrderedMap<UserTotal>& totals);
/// The same ranking over contribution records (their old ranks are ignored).
std::vector<RuntimeUserContribution> rank_user_contributions(std::vector<RuntimeUserContribution> entries);

/// The anchor leaderboard and the sum of every anchor's score.
struct Leaderboard {
  std::vector<RuntimeLeaderboardEntry> entries;
  std::int64_t total = 0;
};

/// Anchors by score descending, then "displayOrder" ascending (stable); vote
/// counts 0; the total saturates instead of overflowing.
Leaderboard build_leaderboard(const std::vector<RuntimeAnchorSnapshot>& anchors);

/// The ids without repeats and without ids of no anchor, sorted stably by the
/// "displayOrder" of their (first) anchor.
std::vector<std::string> order_round_roster(const RuntimeSnapshot& snapshot, const std::vector<std::string>& ids);

/// One roster group with the label texts of its key.
RuntimeRoundRosterGroup push_roster_group(std::string key, std::vector<std::string> anchorIds);

/// The round roster for the snapshot's mode: participants grouped under the
/// mode's heading ("defender"/"attacker", "all", "multi_pk" or "active"), the
/// other anchors waiting in "displayOrder".
RuntimeRoundRoster build_round_roster(const RuntimeSnapshot& snapshot);

}  // namespace zelto::engine
