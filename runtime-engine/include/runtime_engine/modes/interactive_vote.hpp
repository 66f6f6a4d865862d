#pragma once
// The interactive vote: viewers vote for an anchor by liking and by writing a
// comment that holds the anchor's keyword. The settings reader, the per-mode
// counters, the counting rules, the keyword matcher and the vote events; the
// free, solo and sticker modes decide what a counted vote does.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime_engine/events.hpp"
#include "runtime_engine/model/snapshot.hpp"
#include "core/ordered_map.hpp"

namespace zelto::engine {

/// The viewer fields that every live like and comment begins with.
struct LiveViewerFields {
  std::optional<std::string> userId;
  std::optional<std::string> uniqueId;  ///< the TikTok handle
  std::optional<std::string> nickname;
  std::optional<std::string> displayName;
  std::optional<std::string> avatar;
};

/// One live like message.
struct LiveLikeEvent : LiveViewerFields {
  std::optional<std::string> msgId;
  nlohmann::json count;  ///< likes in this message: a number or a numeric text
  nlohmann::json total;  ///< not read by the engine
};

/// One live comment message.
struct LiveCommentEvent : LiveViewerFields {
  std::string comment;
  std::optional<std::string> msgId;  ///< the message id, absent when none
  std::optional<std::string> id;     ///< the event id, used when `msgId` is blank
};

/// How many ids each seen-id window keeps at most.
inline constexpr std::size_t kVoteSeenIdsLimit = 5000;
/// Smallest interval between two prunings of the seen-id windows.
inline constexpr std::int64_t kVotePruneIntervalMs = 60000;
/// How long a counted message id is remembered.
inline constexpr std::int64_t kVoteSeenIdLifetimeMs = 300000;

/// The vote counters of one mode state. A pair key is the viewer id, U+0000
/// and the anchor id.
struct InteractiveVoteTallies {
  InsertionOrderedMap<std::int64_t> seenCommentIds;  ///< id → first seen (ms)
  InsertionOrderedMap<std::int64_t> seenLikeIds;
  std::unordered_map<std::string, std::string> viewerAnchors;
  std::unordered_map<std::string, std::int64_t> commentCooldowns;
  std::unordered_map<std::string, std::int64_t> anchorComments;
  std::unordered_map<std::string, std::int64_t> anchorLikes;
  std::unordered_map<std::string, std::int64_t> pairComments;
  std::unordered_map<std::string, std::int64_t> pairLikes;
  std::int64_t lastPruneAt = 0;
};

enum class VoteKind { like, comment };

/// What counting one message gave: votes for the anchor (from all viewers'
/// pooled likes or comments) and whether this viewer completed a vote.
struct VoteCount {
  std::int64_t votes = 0;
  bool completed = false;
  bool operator==(const VoteCount&) const = default;
};

/// A keyword candidate: an anchor id and its name.
struct VoteCandidate {
  std::string_view anchorId;
  std::string_view anchorName;
};

/// The vote settings from the value under "interactiveVote" (null or absent:
/// every default). Numbers from JSON numbers or trimmed numeric texts, halves
/// away from zero; each key's range rule applied; unreadable values keep the
/// default.
InteractiveVoteConfig parse_interactive_vote_config(const nlohmann::json* value);

/// One "commentKeywords" element: skipped (none) when not an object, when
/// its trimmed "anchorId" text is empty or already in `taken`; otherwise the
/// keyword, and its id is added to `taken`.
std::optional<RuntimeCommentKeyword> read_vote_anchor_keywords(const nlohmann::json& element,
                                                               std::unordered_set<std::string>& taken);

/// A vote flag: booleans themselves, numbers true when not 0, trimmed texts
/// "1"/"true"/"yes"/"on" true and "0"/"false"/"no"/"off" false (ASCII case
/// ignored), an empty text false; anything else (absent and null included)
/// the default.
bool read_vote_flag(const nlohmann::json* value, bool fallback);

/// True when the message is to be counted: an empty id always; otherwise
/// once per id while it stays in its kind's window (pruned at most once a
/// minute of ids first seen 300 s ago or more, and held below 5000 ids).
bool remember_vote_message_id(InteractiveVoteTallies& tallies, VoteKind kind, std::string_view messageId,
                              std::int64_t now);

/// Counts a like message of `likeCount` likes for the anchor.
VoteCount count_like_votes(InteractiveVoteTallies& tallies, std::int64_t likesPerVote, std::string_view viewer,
                           std::string_view messageId, std::string_view anchorId, std::int64_t likeCount,
                           std::int64_t now);

/// Counts a comment already known to name the anchor: records the viewer's
/// choice, then drops it inside the viewer's cooldown for that anchor.
VoteCount count_comment_votes(InteractiveVoteTallies& tallies, std::int64_t commentsPerVote,
                              std::int64_t commentCooldownSeconds, std::string_view viewer,
                              std::string_view messageId, std::string_view anchorId, std::int64_t now);

/// The viewer's latest keyword choice.
void record_vote_user_anchor(InteractiveVoteTallies& tallies, std::string_view viewer, std::string_view anchorId);

/// The anchor a comment names: the candidate whose keyword (custom text or
/// anchor name, trimmed and lower-cased) occurs earliest in the trimmed,
/// lower-cased comment; ties go to the longer keyword, then list order.
std::optional<std::string> match_comment_keyword(const InteractiveVoteConfig& config, std::string_view comment,
                                                 std::span<const VoteCandidate> candidates);

/// Empties every table and sets `lastPruneAt` to 0.
void reset_round_tallies(InteractiveVoteTallies& tallies);

/// "INTERACTION_VOTE" of the free and solo modes.
inline constexpr std::string_view kInteractionVote = "INTERACTION_VOTE";
/// "STICKER_INTERACTION_VOTE" of the sticker mode.
inline constexpr std::string_view kStickerInteractionVote = "STICKER_INTERACTION_VOTE";

/// The vote event of a viewer; `anchorName` null when absent.
RuntimeEvent build_interaction_vote_event(std::string_view eventType, std::string_view anchorId,
                                          const std::optional<std::string>& anchorName, std::string_view voteType,
                                          const LiveViewerFields& viewer);

/// The name of the first anchor with that id; absent when there is none.
std::optional<std::string> find_anchor_name(const std::vector<RuntimeAnchorSnapshot>& anchors,
                                            std::string_view anchorId);

/// The viewer of a live like or comment: the trimmed `userId`; absent when
/// missing or blank.
std::optional<std::string> vote_viewer_id(const LiveViewerFields& viewer);
/// The likes of a like message: a number or trimmed numeric text (0 when it
/// does not parse, and for any other value), rounded down, at least 0.
std::int64_t read_like_count(const nlohmann::json& count);
/// The message id of a comment: the trimmed `msgId` when not blank, else
/// the event `id` unchanged, else empty.
std::string comment_message_id(const LiveCommentEvent& comment);

/// INTERACTION_VOTE with vote type "comment", the name looked up in `anchors`.
RuntimeEvent build_comment_vote_event(const std::vector<RuntimeAnchorSnapshot>& anchors, std::string_view anchorId,
                                      const LiveCommentEvent& comment);

}  // namespace zelto::engine
