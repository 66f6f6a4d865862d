#include "runtime_engine/modes/round_book.hpp"

#include "mode_support.hpp"

namespace zelto::engine {

using namespace mode_support;

void RoundBook::reset_round() {
  reset_round_gift_tracking(round_gifts);
  comment_votes = 0;
  like_votes = 0;
  reset_round_tallies(vote_tallies);
  clear_gift_tables();
}

void RoundBook::clear_gift_tables() {
  pending_gift_details.clear();
  finished_gift_details.clear();
  gift_list.invalidate();
  contribution_ranking.clear();
}

void RoundBook::add_single_gift(RuntimeGiftDetail detail) {
  finished_gift_details.push_front(std::move(detail));
  gift_list.finished_added(finished_gift_details.front());
}

void RoundBook::rank_sender(std::string_view userId, bool scored, std::vector<RuntimeUserContribution>& ranked) {
  if (scored) {
    contribution_ranking.update(round_gifts.userTotals, userId, ranked);
  } else {
    contribution_ranking.note(userId);
  }
}

std::optional<ActiveAnchorVote> count_active_like(const RuntimeSnapshot& snapshot, const InteractiveVoteConfig& vote,
                                                  InteractiveVoteTallies& tallies, const LiveLikeEvent& like,
                                                  std::int64_t now) {
  const auto viewer = vote_viewer_id(like);
  if (!running_or_paused(snapshot) || !vote.enabled || !snapshot.free || !vote.likeEnabled || !viewer ||
      !snapshot.activeAnchorId) {
    return std::nullopt;
  }
  ActiveAnchorVote out{*snapshot.activeAnchorId, {}};
  out.counted = count_like_votes(tallies, vote.likesPerVote, *viewer, like.msgId.value_or(""), out.anchorId,
                                 read_like_count(like.count), now);
  if (out.counted.votes <= 0 && !out.counted.completed) return std::nullopt;
  return out;
}

std::optional<ActiveAnchorVote> count_active_comment(const RuntimeSnapshot& snapshot, const InteractiveVoteConfig& vote,
                                                     InteractiveVoteTallies& tallies, const LiveCommentEvent& comment,
                                                     std::int64_t now) {
  const auto viewer = vote_viewer_id(comment);
  if (!running_or_paused(snapshot) || !vote.enabled || !snapshot.free || !viewer || !snapshot.activeAnchorId) {
    return std::nullopt;
  }
  ActiveAnchorVote out{*snapshot.activeAnchorId, {}};
  const std::string name = find_anchor_name(snapshot.anchors, out.anchorId).value_or(std::string());
  const VoteCandidate candidates[] = {{out.anchorId, name}};
  if (!match_comment_keyword(vote, comment.comment, candidates)) return std::nullopt;
  out.counted = count_comment_votes(tallies, vote.commentsPerVote, vote.commentCooldownSeconds, *viewer,
                                    comment_message_id(comment), out.anchorId, now);
  if (out.counted.votes <= 0 && !out.counted.completed) return std::nullopt;
  return out;
}

}  // namespace zelto::engine
