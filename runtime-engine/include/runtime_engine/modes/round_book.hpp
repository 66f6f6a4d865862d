#pragma once
// What the free and solo modes book while one anchor plays a round: the gift
// tracking, the open and final gift tables with the snapshot's views of them,
// and the viewers' interaction votes; plus the vote counting both modes do
// the same way for the active anchor.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "runtime_engine/combo.hpp"
#include "runtime_engine/events.hpp"
#include "runtime_engine/model/gift_detail.hpp"
#include "runtime_engine/model/snapshot_runtime.hpp"
#include "runtime_engine/modes/interactive_vote.hpp"
#include "core/ordered_map.hpp"
#include "runtime_engine/rankings.hpp"
#include "runtime_engine/round_gift_list.hpp"

namespace zelto::engine {

/// Votes counted for one anchor.
struct AnchorVotes {
  std::int64_t comment = 0;
  std::int64_t like = 0;
};

/// The round's bookkeeping shared by the free and solo mode states.
struct RoundBook {
  RoundGiftTracking round_gifts;
  InsertionOrderedMap<RuntimeGiftDetail> pending_gift_details;  ///< by combo key
  std::deque<RuntimeGiftDetail> finished_gift_details;          ///< newest first
  RoundGiftList gift_list;                                      ///< keeps the snapshot's gift list
  ContributionRanking contribution_ranking;                     ///< keeps the snapshot's sender ranking
  InsertionOrderedMap<AnchorVotes> anchor_votes;
  std::int64_t comment_votes = 0;
  std::int64_t like_votes = 0;
  InteractiveVoteTallies vote_tallies;

  /// What a fresh start and the next round clear: the gift tracking and
  /// tables, the round's vote counts and the vote tallies (the per-anchor
  /// votes stay).
  void reset_round();
  /// Empties the open and final gift tables (and their views).
  void clear_gift_tables();
  /// Lists a gift that was never open as the newest final one.
  void add_single_gift(RuntimeGiftDetail detail);
  /// Re-ranks the sender of a scoring gift into `ranked`, or notes a booking
  /// that scored nothing for the next re-ranking.
  void rank_sender(std::string_view userId, bool scored, std::vector<RuntimeUserContribution>& ranked);
};

/// A viewer's counted vote for the active anchor.
struct ActiveAnchorVote {
  std::string anchorId;
  VoteCount counted;
};

/// Counts a like for the active anchor of a running or paused round; absent
/// when votes are off, the like has no viewer, or it neither adds votes nor
/// completes a vote.
std::optional<ActiveAnchorVote> count_active_like(const RuntimeSnapshot& snapshot, const InteractiveVoteConfig& vote,
                                                  InteractiveVoteTallies& tallies, const LiveLikeEvent& like,
                                                  std::int64_t now);
/// The same for a comment, which must also carry the vote keyword.
std::optional<ActiveAnchorVote> count_active_comment(const RuntimeSnapshot& snapshot, const InteractiveVoteConfig& vote,
                                                     InteractiveVoteTallies& tallies, const LiveCommentEvent& comment,
                                                     std::int64_t now);

}  // namespace zelto::engine
