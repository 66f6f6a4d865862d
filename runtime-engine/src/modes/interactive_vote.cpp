/*
 * Turns viewers' comments and likes into votes for anchors and builds the events that announce
 * them. A comment is first matched to an anchor by keyword, then counted; likes arrive with an
 * anchor and go straight to counting. Both counting paths drop repeated message ids, then raise
 * one counter per viewer and anchor and one per anchor, and report the vote thresholds crossed.
 * That state lives in the tallies object the caller passes in, which must be reset between rounds.
 * The config reader falls back to defaults for values it can't use.
 */
#include "runtime_engine/modes/interactive_vote.hpp"

#include <algorithm>
#include <cmath>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "core/json/access.hpp"
#include "core/json/loose_numbers.hpp"

namespace zelto::engine {
namespace {

using Json = nlohmann::json;

using json::member;

// A whole number from a JSON number or a trimmed numeric text, halves away
// from zero, saturated; none for anything else or a non-finite value.
std::optional<std::int64_t> read_vote_number(const Json* value) {
  if (!value) return std::nullopt;
  std::optional<double> number;
  if (value->is_number()) {
    number = value->get<double>();
  } else if (value->is_string()) {
    number = loose::parse_decimal(loose::trim(value->get_ref<const std::string&>()));
  }
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return loose::saturate_i64(loose::round_half_away(*number));
}

// The NUL between the two ids keeps pairs apart that would otherwise join to the same text, such
// as "ab" with "c" and "a" with "bc".
std::string pair_key(std::string_view viewer, std::string_view anchorId) {
  std::string key;
  key.reserve(viewer.size() + 1 + anchorId.size());
  key.append(viewer);
  key.push_back('\0');
  key.append(anchorId);
  return key;
}

// Starts a missing counter at zero and leaves an existing one alone. The reference survives later
// inserts into the same map, but not an erase or clear.
std::int64_t& counter(std::unordered_map<std::string, std::int64_t>& table, std::string key) {
  return table.try_emplace(std::move(key), 0).first->second;
}

// Lowercases by the root locale, so the result doesn't depend on the host's language settings;
// under Turkish rules "I" would not become "i".
std::string lower_trimmed(std::string_view text) {
  const std::string_view trimmed = loose::trim(text);
  if (trimmed.empty()) return {};
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(trimmed.data(), static_cast<std::int32_t>(trimmed.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string lowered;
  unicode.toUTF8String(lowered);
  return lowered;
}

// Counts UTF-8 code points by skipping continuation bytes, whose top bits are 10. "é" is the two
// bytes C3 A9 and counts as one.
std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char byte : text) {
    if ((byte & 0xC0) != 0x80) ++count;
  }
  return count;
}

// Tries display name, nickname, then unique id, and returns an empty string when all are missing
// or blank.
std::string first_blank_free_name(const LiveViewerFields& viewer) {
  for (const auto* field : {&viewer.displayName, &viewer.nickname, &viewer.uniqueId}) {
    if (!*field) continue;
    const std::string_view trimmed = loose::trim(**field);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return {};
}

}  // namespace

InteractiveVoteConfig parse_interactive_vote_config(const Json* value) {
  InteractiveVoteConfig config;
  if (!value || !value->is_object()) return config;
  const Json& object = *value;

  config.enabled = read_vote_flag(member(object, "enabled"), config.enabled);
  // Below 1 the value is ignored and the default stays, unlike the clamped settings. The test
  // follows rounding, so 0.5 becomes 1 and is accepted while 0.4 is not.
  if (auto n = read_vote_number(member(object, "commentsPerVote")); n && *n >= 1) config.commentsPerVote = *n;
  if (auto n = read_vote_number(member(object, "commentCooldownSeconds"))) {
    config.commentCooldownSeconds = std::clamp<std::int64_t>(*n, 0, 3600);
  }
  if (const Json* mode = member(object, "commentKeywordMode"); mode && mode->is_string() && *mode == "custom") {
    config.commentKeywordMode = "custom";
  }
  if (const Json* keywords = member(object, "commentKeywords"); keywords && keywords->is_array()) {
    // Shared by the whole list, so the first valid entry for an anchor wins and later ones are
    // dropped.
    std::unordered_set<std::string> taken;
    for (const auto& element : *keywords) {
      if (auto keyword = read_vote_anchor_keywords(element, taken)) config.commentKeywords.push_back(std::move(*keyword));
    }
  }
  config.likeEnabled = read_vote_flag(member(object, "likeEnabled"), config.likeEnabled);
  // Out-of-range numbers are pulled to the nearest bound, not dropped: 10 becomes 50 and 5000
  // becomes 1000.
  if (auto n = read_vote_number(member(object, "likesPerVote"))) config.likesPerVote = std::clamp<std::int64_t>(*n, 50, 1000);
  config.showVotes = read_vote_flag(member(object, "showVotes"), config.showVotes);
  if (auto n = read_vote_number(member(object, "showIntervalSeconds")); n && *n >= 1) config.showIntervalSeconds = *n;
  if (auto n = read_vote_number(member(object, "showDurationSeconds")); n && *n >= 1) config.showDurationSeconds = *n;
  config.bubbleEnabled = read_vote_flag(member(object, "bubbleEnabled"), config.bubbleEnabled);
  return config;
}

// Needs a non-blank string anchorId that isn't in taken yet. Missing or non-string text becomes
// empty but the entry still claims the anchor, which in custom mode leaves that anchor with no
// keyword to match.
std::optional<RuntimeCommentKeyword> read_vote_anchor_keywords(const Json& element,
                                                               std::unordered_set<std::string>& taken) {
  if (!element.is_object()) return std::nullopt;
  const Json* id = member(element, "anchorId");
  if (!id || !id->is_string()) return std::nullopt;
  std::string anchorId(loose::trim(id->get_ref<const std::string&>()));
  if (anchorId.empty() || taken.count(anchorId)) return std::nullopt;
  const Json* text = member(element, "text");
  RuntimeCommentKeyword keyword;
  keyword.text = (text && text->is_string()) ? text->get<std::string>() : std::string();
  // Must come before the move on the next line, which empties anchorId.
  taken.insert(anchorId);
  keyword.anchorId = std::move(anchorId);
  return keyword;
}

// Missing values, other JSON types and unknown words give the fallback. A blank string is
// different: it counts as an explicit false.
bool read_vote_flag(const Json* value, bool fallback) {
  if (!value) return fallback;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() != 0.0;
  if (!value->is_string()) return fallback;
  const std::string_view trimmed = loose::trim(value->get_ref<const std::string&>());
  if (trimmed.empty()) return false;
  const std::string word = loose::ascii_lower(trimmed);
  if (word == "1" || word == "true" || word == "yes" || word == "on") return true;
  if (word == "0" || word == "false" || word == "no" || word == "off") return false;
  return fallback;
}

// Returns true when the message should be counted. An empty id can't be checked for repeats, so
// such messages count each time.
bool remember_vote_message_id(InteractiveVoteTallies& tallies, VoteKind kind, std::string_view messageId,
                              std::int64_t now) {
  if (messageId.empty()) return true;
  // Both windows share one prune time, so a call for either kind cleans both, at most once per
  // interval.
  if (loose::sat_sub(now, tallies.lastPruneAt) >= kVotePruneIntervalMs) {
    auto expired = [now](const auto& entry) { return loose::sat_sub(now, entry.value) >= kVoteSeenIdLifetimeMs; };
    tallies.seenCommentIds.erase_if(expired);
    tallies.seenLikeIds.erase_if(expired);
    tallies.lastPruneAt = now;
  }
  // Likes and comments have separate windows, so an id seen as a like doesn't block a comment.
  // Room is made before the insert, which keeps the window within its limit.
  auto& window = kind == VoteKind::like ? tallies.seenLikeIds : tallies.seenCommentIds;
  while (window.size() >= kVoteSeenIdsLimit) window.erase(window.begin());
  // Returning before the insert keeps the first sighting's time, so repeats don't extend an id's
  // lifetime.
  if (window.contains(messageId)) return false;
  window.insert_or_assign(messageId, now);
  return true;
}

// votes comes from the anchor's total over all viewers, completed from this viewer's own total for
// the anchor, so they can differ. With 100 likes per vote, 30 more likes taking the viewer from 30
// to 60 and the anchor from 180 to 210 give one vote but completed stays false.
VoteCount count_like_votes(InteractiveVoteTallies& tallies, std::int64_t likesPerVote, std::string_view viewer,
                           std::string_view messageId, std::string_view anchorId, std::int64_t likeCount,
                           std::int64_t now) {
  // Checked before the id is remembered, so an empty like batch doesn't use up its message id.
  if (likeCount <= 0) return {};
  if (!remember_vote_message_id(tallies, VoteKind::like, messageId, now)) return {};
  // Keeps the divisions below from dividing by zero.
  const std::int64_t n = std::max<std::int64_t>(likesPerVote, 1);
  VoteCount result;
  std::int64_t& pair = counter(tallies.pairLikes, pair_key(viewer, anchorId));
  const std::int64_t pairBefore = pair;
  pair = loose::sat_add(pair, likeCount);
  // Compares quotients because one batch can jump over a multiple without landing on it: 90 to 120
  // crosses 100.
  result.completed = pair / n > pairBefore / n;
  std::int64_t& anchor = counter(tallies.anchorLikes, std::string(anchorId));
  const std::int64_t anchorBefore = anchor;
  anchor = loose::sat_add(anchor, likeCount);
  result.votes = anchor / n - anchorBefore / n;
  return result;
}

VoteCount count_comment_votes(InteractiveVoteTallies& tallies, std::int64_t commentsPerVote,
                              std::int64_t commentCooldownSeconds, std::string_view viewer,
                              std::string_view messageId, std::string_view anchorId, std::int64_t now) {
  if (!remember_vote_message_id(tallies, VoteKind::comment, messageId, now)) return {};
  // Done before the cooldown check, so a comment that is too early to count still updates the
  // viewer's anchor.
  record_vote_user_anchor(tallies, viewer, anchorId);
  std::string key = pair_key(viewer, anchorId);
  const std::int64_t cooldown = loose::sat_mul(commentCooldownSeconds, 1000);
  if (cooldown > 0) {
    auto it = tallies.commentCooldowns.find(key);
    // A dropped comment doesn't restart the wait. With a 5 second cooldown and a comment counted
    // at 10000, one at 14999 is dropped and one at 15000 counts. The wait is per viewer and
    // anchor, so another anchor isn't held back.
    if (it != tallies.commentCooldowns.end() && loose::sat_sub(now, it->second) < cooldown) return {};
  }
  tallies.commentCooldowns.insert_or_assign(key, now);
  const std::int64_t n = std::max<std::int64_t>(commentsPerVote, 1);
  VoteCount result;
  std::int64_t& pair = counter(tallies.pairComments, std::move(key));
  pair = loose::sat_add(pair, 1);
  // The remainder is enough here because the counter grows by one: with 3 comments per vote, the
  // third and sixth complete.
  result.completed = pair % n == 0;
  std::int64_t& anchor = counter(tallies.anchorComments, std::string(anchorId));
  const std::int64_t before = anchor;
  anchor = loose::sat_add(anchor, 1);
  result.votes = anchor / n - before / n;
  return result;
}

void record_vote_user_anchor(InteractiveVoteTallies& tallies, std::string_view viewer, std::string_view anchorId) {
  tallies.viewerAnchors.insert_or_assign(std::string(viewer), std::string(anchorId));
}

// Picks the anchor whose keyword starts earliest in the comment; on a tie the longer keyword wins,
// then the earlier candidate. For "anna go", "Ann" and "Anna" both start at 0 and "Anna" wins with
// 4 characters against 3.
std::optional<std::string> match_comment_keyword(const InteractiveVoteConfig& config, std::string_view comment,
                                                 std::span<const VoteCandidate> candidates) {
  const std::string text = lower_trimmed(comment);
  if (text.empty()) return std::nullopt;
  const bool custom = config.commentKeywordMode == "custom";

  const VoteCandidate* best = nullptr;
  std::size_t bestStart = 0;
  std::size_t bestLength = 0;
  for (const auto& candidate : candidates) {
    std::string_view source = candidate.anchorName;
    // Anchors without a custom entry keep their name as keyword.
    if (custom) {
      for (const auto& keyword : config.commentKeywords) {
        if (keyword.anchorId == candidate.anchorId) {
          source = keyword.text;
          break;
        }
      }
    }
    const std::string keyword = lower_trimmed(source);
    if (keyword.empty()) continue;
    // A plain substring search without word boundaries, so "ann" is also found in "joanne".
    const std::size_t start = text.find(keyword);
    if (start == std::string::npos) continue;
    const std::size_t length = count_characters(keyword);
    if (!best || start < bestStart || (start == bestStart && length > bestLength)) {
      best = &candidate;
      bestStart = start;
      bestLength = length;
    }
  }
  if (!best) return std::nullopt;
  return std::string(best->anchorId);
}

// Each tally must be cleared here or it leaks into the next round. Forgetting the seen ids also
// means a message repeated after the reset counts again.
void reset_round_tallies(InteractiveVoteTallies& tallies) {
  tallies.seenCommentIds.clear();
  tallies.seenLikeIds.clear();
  tallies.viewerAnchors.clear();
  tallies.commentCooldowns.clear();
  tallies.anchorComments.clear();
  tallies.anchorLikes.clear();
  tallies.pairComments.clear();
  tallies.pairLikes.clear();
  tallies.lastPruneAt = 0;
}

RuntimeEvent build_interaction_vote_event(std::string_view eventType, std::string_view anchorId,
                                          const std::optional<std::string>& anchorName, std::string_view voteType,
                                          const LiveViewerFields& viewer) {
  RuntimeEvent event = make_runtime_event(eventType);
  event["anchorId"] = anchorId;
  // Unknown anchor name and unique id are sent as null, while missing avatar, user id and user
  // name become empty strings.
  event["anchorName"] = anchorName ? Json(*anchorName) : Json(nullptr);
  event["senderTiktokId"] = viewer.uniqueId ? Json(*viewer.uniqueId) : Json(nullptr);
  event["userAvatar"] = viewer.avatar.value_or(std::string());
  event["userId"] = viewer.userId.value_or(std::string());
  event["userName"] = first_blank_free_name(viewer);
  event["voteType"] = voteType;
  return event;
}

std::optional<std::string> find_anchor_name(const std::vector<RuntimeAnchorSnapshot>& anchors,
                                            std::string_view anchorId) {
  for (const auto& anchor : anchors) {
    if (anchor.id == anchorId) return anchor.name;
  }
  return std::nullopt;
}

// A blank id gives none, so it can't pass for a viewer.
std::optional<std::string> vote_viewer_id(const LiveViewerFields& viewer) {
  if (!viewer.userId) return std::nullopt;
  const std::string_view trimmed = loose::trim(*viewer.userId);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Rounds down, unlike the settings: 2.9 likes count as 2. Negative or unreadable values give 0,
// which the like counter ignores.
std::int64_t read_like_count(const Json& count) {
  double number = 0.0;
  if (count.is_number()) {
    number = count.get<double>();
  } else if (count.is_string()) {
    number = loose::parse_decimal(loose::trim(count.get_ref<const std::string&>())).value_or(0.0);
  }
  return std::max<std::int64_t>(loose::floor_i64(number), 0);
}

// A blank msgId falls back to id. If both are missing the result is empty, which turns off the
// repeat check for that comment.
std::string comment_message_id(const LiveCommentEvent& comment) {
  if (comment.msgId) {
    const std::string_view trimmed = loose::trim(*comment.msgId);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return comment.id.value_or(std::string());
}

RuntimeEvent build_comment_vote_event(const std::vector<RuntimeAnchorSnapshot>& anchors, std::string_view anchorId,
                                      const LiveCommentEvent& comment) {
  return build_interaction_vote_event(kInteractionVote, anchorId, find_anchor_name(anchors, anchorId), "comment",
                                      comment);
}

}  // namespace zelto::engine
