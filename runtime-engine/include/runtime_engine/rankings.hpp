#pragma once
// The ranked views every game mode publishes: the order of people's names,
// the ranked gift senders, the anchor leaderboard and the round roster.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime_engine/combo.hpp"
#include "runtime_engine/model/snapshot_runtime.hpp"
#include "core/ordered_map.hpp"

namespace zelto::engine {

/// The order of two display names (UTF-8): per character, other characters
/// first, then digits, then Chinese characters by their pinyin reading (plain
/// syllable, then tone, then code point), then letters case-folded; equal
/// keys are decided by the first differing character (lower case before
/// upper case, else the smaller code point). Invalid UTF-8 bytes count as
/// U+FFFD.
std::strong_ordering compare_display_names(std::string_view a, std::string_view b);

/// Builds what the pinyin readings need (ICU's transliterators, some 0.1 to
/// 0.3 s of work) now, on the calling thread, unless that is done or under
/// way already; a caller that comes meanwhile waits for it.
/// Ordering names builds it at the first name beyond ASCII anyway; calling
/// this early, on a worker, keeps that cost out of the job that orders the
/// first such name. Thread-safe, and changes no order.
void prepare_display_name_order();

/// A display name with its collation key worked out once: ranking the same
/// names again and again then costs a byte comparison, not a pinyin lookup
/// per character. Orders exactly as `compare_display_names`.
class DisplayNameKey {
 public:
  DisplayNameKey() = default;
  explicit DisplayNameKey(std::string_view name);

  const std::string& name() const { return name_; }
  std::strong_ordering compare(const DisplayNameKey& other) const;

 private:
  std::string name_;
  std::string key_;  // per character: group, escaped text, tone, reading's code point
};

/// The sender totals ranked: score descending, gift count descending, name by
/// `compare_display_names`; stable, so equal keys keep map order. "rank"
/// counts from 1 without shared ranks. The input is not changed.
std::vector<RuntimeUserContribution> rank_user_contributions(const InsertionOrderedMap<UserTotal>& totals);
/// The same ranking over contribution records (their old ranks are ignored).
std::vector<RuntimeUserContribution> rank_user_contributions(std::vector<RuntimeUserContribution> entries);

/// A round's ranked sender totals kept in `rank_user_contributions` order as
/// bookings arrive: a sender whose total changed moves to its new place
/// instead of the whole list being sorted again. The list itself lives in the
/// snapshot; whenever it is not the one this ranking last wrote (or the totals
/// hold senders it never heard of), the next update ranks everything afresh.
class ContributionRanking {
 public:
  /// Brings `ranked` up to date after the total of `userId` changed, together
  /// with the senders noted since the last update.
  void update(const InsertionOrderedMap<UserTotal>& totals, std::string_view userId,
              std::vector<RuntimeUserContribution>& ranked);
  /// Notes that a booking of `userId` left `ranked` as it was: the next
  /// update (or a fresh ranking) takes its total in. A sender whose entry
  /// in `ranked` still reads as its total (a booking that changed nothing)
  /// is not noted, and `ranked` stays current.
  void note(const InsertionOrderedMap<UserTotal>& totals, std::string_view userId,
            const std::vector<RuntimeUserContribution>& ranked);
  /// True when `ranked` holds every total as it stands now.
  bool current(const InsertionOrderedMap<UserTotal>& totals, const std::vector<RuntimeUserContribution>& ranked) const;
  /// Forgets every sender (a new round).
  void clear();

 private:
  struct Sender {
    const std::string* id = nullptr;  // the key of its map entry
    std::uint64_t seq = 0;            // arrival order, the last tie-break
    DisplayNameKey name;
    std::int64_t score = 0;
    std::int64_t giftCount = 0;
  };
  void rebuild(const InsertionOrderedMap<UserTotal>& totals, std::vector<RuntimeUserContribution>& ranked);
  bool move_sender(const UserTotal& total, std::vector<RuntimeUserContribution>& ranked);
  /// The sender's place in `order_`, or its size when it is not found there.
  std::size_t place_of(const Sender& sender) const;

  std::unordered_map<std::string, Sender> senders_;
  std::vector<const Sender*> order_;  // parallel to the ranked list
  std::vector<std::string> noted_;
  std::uint64_t next_seq_ = 0;
};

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
