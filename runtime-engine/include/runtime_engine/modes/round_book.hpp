#pragma once
// What a mode books while one anchor plays a round: the mode's snapshot and
// round clock, its copies of the configure payload and live settings, the
// gift tracking, the open and final gift tables with the snapshot's views of
// them and the viewers' interaction votes; and the round operations that the
// free and solo modes run the same way on them.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ordered_map.hpp"
#include "runtime_engine/combo.hpp"
#include "runtime_engine/events.hpp"
#include "runtime_engine/mode.hpp"
#include "runtime_engine/model/gift_detail.hpp"
#include "runtime_engine/model/snapshot_runtime.hpp"
#include "runtime_engine/modes/interactive_vote.hpp"
#include "runtime_engine/modes/round_life_cycle.hpp"
#include "runtime_engine/rankings.hpp"
#include "runtime_engine/round_gift_list.hpp"

namespace zelto::engine {

/// Votes counted for one anchor.
struct AnchorVotes {
  std::int64_t comment = 0;
  std::int64_t like = 0;
};

/// A viewer's counted vote for the active anchor.
struct ActiveAnchorVote {
  std::string anchorId;
  VoteCount counted;
};

/// One live gift booked for the active anchor of a running or paused round.
struct GiftBooking {
  /// The intake's answer; absent for a message booked before.
  std::optional<GiftIntakeResult> intake;
  std::size_t anchorIndex = 0;  ///< the active anchor's place in "anchors"
  GiftEventBinding binding;     ///< the AUTO binding to that anchor
  bool booked = false;          ///< a gift of the round's tables grew or became final

  /// True when the message added score.
  bool scored() const { return intake && intake->scoreDelta > 0; }
  /// GIFT_SCORE_DELTA of a scoring message.
  std::optional<RuntimeEvent> score_delta_event() const;
  /// GIFT_RECEIVED of the combo the message finished.
  std::optional<RuntimeEvent> received_event() const;
};

/// The round's anchor and totals, taken as the round ends.
struct EndedRound {
  std::optional<std::string> anchorId;  ///< absent when no anchor is active
  std::string anchorName;
  std::int64_t score = 0;  ///< the anchor's "roundScore"
  std::int64_t roundNumber = 0;
  bool votesShown = false;  ///< votes were counted, or voting is on
};

/// The snapshot before a preset refresh and whether its round was idle.
struct RefreshedRound {
  RuntimeSnapshot previous;
  bool idle = true;
};

/// The round bookkeeping and the round operations of the free and solo mode
/// states, and their shared parts of the round life cycle. Each state
/// supplies its configuration and its derived views through the hooks below.
class RoundBook : public RoundLifeCycle {
 public:
  RoundBook(const RuntimeConfigurePayload& payload, ComboHighWaterHandle handle);
  virtual ~RoundBook() = default;

  /// Configure's shared half, after the mode has read its configuration: the
  /// base snapshot with the current anchor active and the eliminated anchors
  /// marked, an idle round with the full countdown, and a free part holding
  /// the selection and the eliminations.
  void configure_round(GameMode mode, std::int64_t roundDuration, std::int64_t now);
  /// Stores the merged settings in both copies: the effective settings and
  /// the kept payload's.
  void store_settings(std::optional<RuntimeModeSettings> settings);
  /// The anchor to play: the settings' selection, the free part's selection,
  /// the active anchor, else the first anchor (not eliminated, for a mode
  /// whose rotation skips them).
  std::optional<std::string> current_anchor_id() const;
  /// Makes `anchor` active and clears the round for a fresh start with it:
  /// the full countdown, progress 0, every "roundScore" 0, the free part's
  /// round score and contributions, the round's tables and vote counts. The
  /// life cycle then counts the round for the active anchor and starts it.
  void reset_round_for(const std::optional<std::string>& anchor, std::int64_t roundDuration);

  /// Books a live gift for the active anchor of a running or paused round:
  /// the intake against the shared high-water table, the open or final entry
  /// of the round's gift tables, the anchor's score and round score, and the
  /// sender's place in the round's ranking. Absent, with nothing changed, when
  /// no round runs or no anchor is active.
  std::optional<GiftBooking> book_gift(const LiveGiftEvent& gift, std::int64_t now);
  /// Finishes the round's open combos (every one, or only the stale ones),
  /// lists each as final and answers its GIFT_RECEIVED bound to the active
  /// anchor.
  std::vector<RuntimeEvent> flush_pending_gifts(FinalizationReason reason, bool all, std::int64_t now);
  /// Counts a like for the active anchor of a running or paused round; absent
  /// when votes are off, the like has no viewer, or it neither adds votes nor
  /// completes a vote.
  std::optional<ActiveAnchorVote> count_like_vote(const LiveLikeEvent& like, std::int64_t now);
  /// The same for a comment, which must also carry the vote keyword.
  std::optional<ActiveAnchorVote> count_comment_vote(const LiveCommentEvent& comment, std::int64_t now);
  /// Adds counted votes to the round's totals and to the anchor's entry.
  void add_votes(std::string_view anchorId, std::int64_t comment, std::int64_t like);

  /// The anchor, score and round number of the round that ends now.
  EndedRound ended_round() const;
  /// The round record both modes write: id `idPrefix` + round number + "-" +
  /// now, the anchor, start and end, score, votes when shown and the ranked
  /// contributions.
  FreeRoundRecord round_record(std::string_view idPrefix, const EndedRound& ended, std::int64_t now) const;
  /// ROUND_END with the keys both modes write: round number, anchor, score
  /// delta, votes when shown (with an anchor) and the reason.
  RuntimeEvent round_end_event(const EndedRound& ended, std::string_view reason) const;
  /// The newest round record when it belongs to the current round.
  const FreeRoundRecord* newest_record_of_round() const;

  /// The shared half of a preset refresh: absent when the preset is not of
  /// `mode`. Otherwise the context is applied, the configuration read again,
  /// and the snapshot header, roster, active anchor, eliminations and the
  /// free part's kept members rebuilt; a running or paused round keeps its
  /// anchor, scores and contributions, an idle one starts afresh.
  std::optional<RefreshedRound> refresh_round_context(RuntimeRefreshPresetContextPayload payload, GameMode mode,
                                                      std::int64_t now);

  /// The step of the snapshot with `events`, after the standings refresh.
  RuntimeStep publish(std::vector<RuntimeEvent> events);
  /// `publish` after the round's view (clock, and the mode's own stage) has
  /// been brought up to `now`.
  RuntimeStep publish_round(std::vector<RuntimeEvent> events, std::int64_t now) override;

  RuntimeConfigurePayload configure_payload;
  std::optional<RuntimeModeSettings> mode_settings;
  ComboHighWaterHandle combo_high_water;

  RoundGiftTracking round_gifts;
  InsertionOrderedMap<RuntimeGiftDetail> pending_gift_details;  ///< by combo key
  GiftDetailList finished_gift_details;                         ///< newest first; nodes shared with the list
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

 protected:
  // The life cycle's parts both modes share: the round counts down, the
  // active anchor plays it, its events name that anchor, and its open combos
  // are flushed as it ends.
  bool counts_down() const override { return true; }
  bool plays_round(const RuntimeAnchorSnapshot& anchor) override { return anchor.isActive; }
  RuntimeEvent round_event(std::string_view type) const override;
  std::vector<RuntimeEvent> flush_round_gifts(std::int64_t now) override;
  /// Each anchor's booked score in its score and round score, the active
  /// anchor's as the round's score.
  void restore_booked_scores(const BookedScores& scores) override;

  /// Reads the mode's configuration from the kept payload's preset.
  virtual void read_mode_config() = 0;
  /// The mode's interaction-vote settings.
  virtual const InteractiveVoteConfig& vote_config() const = 0;
  /// True when the next anchor skips the eliminated ones.
  virtual bool rotation_skips_eliminated() const = 0;
  /// Recomputes the snapshot's derived lists.
  virtual void refresh_standings() = 0;
  /// Brings the round's clock (and the mode's stage) up to `now`.
  virtual void refresh_round_view(std::int64_t now) = 0;
};

}  // namespace zelto::engine
