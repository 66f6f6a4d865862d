/*
 * Pins down the interactive vote feature from raw JSON settings to the event sent for a counted
 * comment. Settings and flags are parsed leniently, comment text is matched to a candidate, and
 * likes or comments are then turned into votes. The counting functions keep their state in an
 * InteractiveVoteTallies that the caller passes in, so within one test the order of calls and
 * their millisecond timestamps decide the results. Each test starts from new tallies, and the
 * table-driven ones print the failing input.
 */
#include "runtime_engine/modes/interactive_vote.hpp"

#include <gtest/gtest.h>

namespace zelto::engine {
namespace {

using Json = nlohmann::json;

// Malformed text makes Json::parse throw, so a typo in a row fails the test instead of quietly
// yielding defaults.
InteractiveVoteConfig parse(const char* text) {
  const Json value = Json::parse(text);
  return parse_interactive_vote_config(&value);
}

// Each row lists all five results, so a setting that leaks into another key shows up too.
// Out-of-range numbers move to the nearest bound: likesPerVote 20 and -2.5 both become 50, not the
// default 100. Unusable values take the default instead, and "inf" counts as one of them, since
// the cooldown becomes 5 rather than its cap of 3600. Halves round up, so " 12.5 " gives 13, and
// 1e300 saturates at INT64_MAX.
TEST(InteractiveVoteConfig, NumberSettingsRoundAndClampPerKey) {
  struct Row {
    const char* json;
    std::int64_t commentsPerVote, cooldown, likesPerVote, showInterval, showDuration;
  };
  const Row rows[] = {
      {R"({})", 1, 5, 100, 5, 5},
      {R"({"commentsPerVote": "0.4"})", 1, 5, 100, 5, 5},
      {R"({"commentsPerVote": "0.5"})", 1, 5, 100, 5, 5},
      {R"({"commentsPerVote": " 12.5 "})", 13, 5, 100, 5, 5},
      {R"({"commentsPerVote": 1e300})", INT64_MAX, 5, 100, 5, 5},
      {R"({"commentCooldownSeconds": -3})", 1, 0, 100, 5, 5},
      {R"({"commentCooldownSeconds": "abc"})", 1, 5, 100, 5, 5},
      {R"({"commentCooldownSeconds": 7200})", 1, 3600, 100, 5, 5},
      {R"({"commentCooldownSeconds": "inf"})", 1, 5, 100, 5, 5},
      {R"({"likesPerVote": 20})", 1, 5, 50, 5, 5},
      {R"({"likesPerVote": 5000})", 1, 5, 1000, 5, 5},
      {R"({"likesPerVote": -2.5})", 1, 5, 50, 5, 5},
      {R"({"showIntervalSeconds": 0, "showDurationSeconds": 9})", 1, 5, 100, 5, 9},
      {R"({"showIntervalSeconds": true})", 1, 5, 100, 5, 5},
  };
  for (const auto& row : rows) {
    const auto config = parse(row.json);
    EXPECT_EQ(config.commentsPerVote, row.commentsPerVote) << row.json;
    EXPECT_EQ(config.commentCooldownSeconds, row.cooldown) << row.json;
    EXPECT_EQ(config.likesPerVote, row.likesPerVote) << row.json;
    EXPECT_EQ(config.showIntervalSeconds, row.showInterval) << row.json;
    EXPECT_EQ(config.showDurationSeconds, row.showDuration) << row.json;
  }
}

// An empty or blank string is a definite false even when the fallback is true, whereas an unknown
// word, null, an array or an object leaves the fallback in force. Rows that expect the fallback
// therefore use one that a fixed answer could not satisfy by accident.
TEST(InteractiveVoteConfig, FlagsReadBooleansNumbersAndWords) {
  struct Row {
    const char* value;
    bool fallback;
    bool expected;
  };
  const Row rows[] = {
      {"true", false, true},      {"false", true, false},   {"2", false, true},       {"0", true, false},
      {"0.0", true, false},       {R"("yes")", false, true}, {R"(" ON ")", false, true}, {R"("No")", true, false},
      {R"("")", true, false},     {R"("  ")", true, false},  {R"("maybe")", true, true}, {R"("maybe")", false, false},
      {"null", true, true},       {"[]", true, true},        {"{}", false, false},
  };
  for (const auto& row : rows) {
    const Json value = Json::parse(row.value);
    EXPECT_EQ(read_vote_flag(&value, row.fallback), row.expected) << row.value << " default " << row.fallback;
  }
  EXPECT_TRUE(read_vote_flag(nullptr, true));

  EXPECT_TRUE(parse(R"({"enabled": "yes"})").enabled);
  EXPECT_FALSE(parse(R"({"enabled": ""})").enabled);
  // An unrecognised word exposes the setting's own default, which is true for likeEnabled.
  EXPECT_TRUE(parse(R"({"likeEnabled": "whatever"})").likeEnabled);
  EXPECT_FALSE(parse(R"({"likeEnabled": ""})").likeEnabled);
}

TEST(InteractiveVoteConfig, KeywordModeAndKeywordsAreReadStrictly) {
  EXPECT_EQ(parse(R"({"commentKeywordMode": "custom"})").commentKeywordMode, "custom");
  EXPECT_EQ(parse(R"({"commentKeywordMode": "Custom"})").commentKeywordMode, "anchor_name");
  EXPECT_EQ(parse(R"({"commentKeywordMode": " custom"})").commentKeywordMode, "anchor_name");

  // Of seven entries three survive: the number 7, the second a1 (its id matches once trimmed), the
  // blank id and the numeric id are dropped. Ids are trimmed but keyword text is kept as written,
  // and missing or non-string text becomes empty without losing the entry.
  const auto config = parse(R"({"commentKeywords": [
      {"anchorId": " a1 ", "text": " Go A "}, 7, {"anchorId": "a1", "text": "dup"}, {"anchorId": "  "},
      {"anchorId": 5, "text": "x"}, {"anchorId": "a2"}, {"anchorId": "a3", "text": 12}]})");
  ASSERT_EQ(config.commentKeywords.size(), 3u);
  EXPECT_EQ(config.commentKeywords[0].anchorId, "a1");
  EXPECT_EQ(config.commentKeywords[0].text, " Go A ");
  EXPECT_EQ(config.commentKeywords[1].anchorId, "a2");
  EXPECT_EQ(config.commentKeywords[1].text, "");
  EXPECT_EQ(config.commentKeywords[2].text, "");

  const Json notObject = Json::array();
  EXPECT_FALSE(parse_interactive_vote_config(&notObject).enabled);
  EXPECT_EQ(parse_interactive_vote_config(nullptr).likesPerVote, 100);
}

// Votes come from the likes pooled over viewers, while completed tracks the viewer's own total.
// Three viewers with 40 each make 120, hence one vote, yet nobody has reached 100.
TEST(LikeVotes, PooledLikesMakeVotesWhileViewersCompleteTheirOwn) {
  InteractiveVoteTallies tallies;
  EXPECT_EQ(count_like_votes(tallies, 100, "v1", "m1", "a", 40, 0), (VoteCount{0, false}));
  EXPECT_EQ(count_like_votes(tallies, 100, "v2", "m2", "a", 40, 0), (VoteCount{0, false}));
  EXPECT_EQ(count_like_votes(tallies, 100, "v3", "m3", "a", 40, 0), (VoteCount{1, false}));

  InteractiveVoteTallies fresh;
  // 250 likes give two votes and leave 50, so the later 60 reaches 110 and gives one more. The
  // final INT64_MAX is added to a remainder of 10, which must not overflow.
  EXPECT_EQ(count_like_votes(fresh, 100, "v1", "m1", "a", 250, 0), (VoteCount{2, true}));
  EXPECT_EQ(count_like_votes(fresh, 100, "v1", "m2", "a", 0, 0), (VoteCount{0, false}));
  EXPECT_EQ(count_like_votes(fresh, 100, "v1", "m3", "a", 60, 0), (VoteCount{1, true}));
  EXPECT_EQ(count_like_votes(fresh, 100, "v1", "m4", "a", INT64_MAX, 0).completed, true);
}

TEST(LikeVotes, MessageIdsAreCountedOnceUntilPrunedAndEmptyIdsAlways) {
  InteractiveVoteTallies tallies;
  EXPECT_EQ(count_like_votes(tallies, 50, "v", "m1", "a", 50, 1000).votes, 1);
  EXPECT_EQ(count_like_votes(tallies, 50, "v", "m1", "a", 50, 200000).votes, 0);
  // At 300999 ms m1 is 299999 ms old and survives that pruning; the next one,
  // 60001 ms later, drops it.
  EXPECT_EQ(count_like_votes(tallies, 50, "v", "m1", "a", 50, 300999).votes, 0);
  // Repeats do not renew an id's age: had the call at 300999 refreshed m1, it would be only 60001
  // ms old here and still be rejected.
  EXPECT_EQ(count_like_votes(tallies, 50, "v", "m1", "a", 50, 361000).votes, 1);
  EXPECT_EQ(count_like_votes(tallies, 50, "v", "", "a", 50, 361001).votes, 1);
  EXPECT_EQ(count_like_votes(tallies, 50, "v", "", "a", 50, 361002).votes, 1);
}

TEST(LikeVotes, WindowKeepsAtMostFiveThousandIds) {
  InteractiveVoteTallies tallies;
  // All ids share timestamp 0, so only the size cap can evict, and the 5001st insert pushes out
  // id0, the oldest.
  for (int i = 0; i < 5001; ++i) remember_vote_message_id(tallies, VoteKind::like, "id" + std::to_string(i), 0);
  EXPECT_EQ(tallies.seenLikeIds.size(), 5000u);
  EXPECT_TRUE(remember_vote_message_id(tallies, VoteKind::like, "id0", 1));
  EXPECT_FALSE(remember_vote_message_id(tallies, VoteKind::like, "id4000", 1));
  // Likes and comments keep separate id windows, so an id seen as a like is still new as a
  // comment.
  EXPECT_TRUE(remember_vote_message_id(tallies, VoteKind::comment, "id4000", 1));
}

TEST(CommentVotes, CooldownDropsCommentsButStillRecordsTheChoice) {
  InteractiveVoteTallies tallies;
  EXPECT_EQ(count_comment_votes(tallies, 1, 5, "v", "c1", "a", 10000), (VoteCount{1, true}));
  // The cooldown applies per viewer and anchor, so switching to b one millisecond later still
  // counts.
  EXPECT_EQ(count_comment_votes(tallies, 1, 5, "v", "c2", "b", 10001), (VoteCount{1, true}));
  // Only 4999 ms have passed since c1, so no vote is made, but the viewer's recorded choice still
  // moves back to a. The dropped comment does not restart the cooldown, which is why c4 passes at
  // exactly 5000 ms after c1.
  EXPECT_EQ(count_comment_votes(tallies, 1, 5, "v", "c3", "a", 14999), (VoteCount{0, false}));
  EXPECT_EQ(tallies.viewerAnchors.at("v"), "a");
  EXPECT_EQ(count_comment_votes(tallies, 1, 5, "v", "c4", "a", 15000), (VoteCount{1, true}));
  EXPECT_EQ(count_comment_votes(tallies, 1, 5, "v", "c4", "a", 99999), (VoteCount{0, false}));
  // With a cooldown of 0 and an empty id, neither check applies, so two identical calls in the
  // same millisecond both count.
  EXPECT_EQ(count_comment_votes(tallies, 1, 0, "w", "", "a", 99999), (VoteCount{1, true}));
  EXPECT_EQ(count_comment_votes(tallies, 1, 0, "w", "", "a", 99999), (VoteCount{1, true}));
}

TEST(CommentVotes, EveryNthCommentCompletesAndVotesPoolAllViewers) {
  InteractiveVoteTallies tallies;
  std::vector<VoteCount> counts;
  const char* viewers[] = {"v1", "v2", "v1", "v1", "v2", "v2"};
  int n = 0;
  for (const char* viewer : viewers) counts.push_back(count_comment_votes(tallies, 3, 0, viewer, "", "a", ++n));
  // The third comment overall fills the pool, though v1 has sent only two. The fourth is v1's
  // third, so it completes without a vote, and the sixth does both at once for v2.
  const std::vector<VoteCount> expected = {{0, false}, {0, false}, {1, false}, {0, true}, {0, false}, {1, true}};
  EXPECT_EQ(counts, expected);
}

// Position beats length: in "go al, alice" the shorter name starts first and wins, while in "alice
// wins" both start at 0 and the longer one does. Equal matches go to the earlier candidate. Names
// are trimmed, blank names never match, and case folding covers non-ASCII letters such as É.
TEST(MatchCommentKeyword, PicksEarliestThenLongestThenFirstCandidate) {
  InteractiveVoteConfig config;
  struct Row {
    const char* comment;
    std::vector<std::pair<const char*, const char*>> candidates;  // id, name
    std::optional<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"I vote ALICE!!", {{"a", "alice "}}, "a"},
      {"alice wins", {{"short", "al"}, {"long", "alice"}}, "long"},
      {"go al, alice", {{"long", "alice"}, {"short", "al"}}, "short"},
      {"bob", {{"first", "Bob"}, {"second", "bob"}}, "first"},
      {"   ", {{"a", "a"}}, std::nullopt},
      {"nothing here", {{"a", "alice"}, {"b", " "}}, std::nullopt},
      {"ÉCOLE rocks", {{"e", "école"}}, "e"},
      {"支持小明!", {{"x", "小明"}}, "x"},
  };
  for (const auto& row : rows) {
    std::vector<VoteCandidate> candidates;
    for (const auto& [id, name] : row.candidates) candidates.push_back({id, name});
    EXPECT_EQ(match_comment_keyword(config, row.comment, candidates), row.expected) << row.comment;
  }
}

TEST(MatchCommentKeyword, CustomKeywordsReplaceNamesAndBlankOnesNeverMatch) {
  InteractiveVoteConfig config;
  config.commentKeywordMode = "custom";
  // An entry with blank text still replaces the name, so a cannot be matched at all, while c has
  // no entry and falls back to its name.
  config.commentKeywords = {{"a", "  "}, {"b", "Team B"}};
  const std::vector<VoteCandidate> candidates = {{"a", "Anna"}, {"b", "Bea"}, {"c", "Cleo"}};
  EXPECT_EQ(match_comment_keyword(config, "anna!", candidates), std::nullopt);
  EXPECT_EQ(match_comment_keyword(config, "go team b", candidates), "b");
  EXPECT_EQ(match_comment_keyword(config, "bea", candidates), std::nullopt);
  EXPECT_EQ(match_comment_keyword(config, "CLEO", candidates), "c");
}

TEST(InteractionVoteEvent, CarriesViewerFieldsWithFallbacks) {
  LiveCommentEvent comment;
  comment.userId = " u1 ";
  comment.displayName = "  ";
  comment.nickname = "  Nick  ";
  std::vector<RuntimeAnchorSnapshot> anchors(1);
  anchors[0].id = "a";
  anchors[0].name = "Anna";
  // The blank displayName is passed over for the trimmed nickname, but userId goes into the event
  // with its spaces intact.
  const Json event = build_comment_vote_event(anchors, "a", comment);
  const Json expected = {{"anchorId", "a"},     {"anchorName", "Anna"},  {"eventType", "INTERACTION_VOTE"},
                         {"senderTiktokId", nullptr}, {"userAvatar", ""}, {"userId", " u1 "},
                         {"userName", "Nick"},  {"voteType", "comment"}};
  EXPECT_EQ(event, expected);
  // An unknown anchor still produces an event, with a null anchorName, and a viewer without names
  // gets an empty string rather than null.
  const Json unknown = build_comment_vote_event(anchors, "zz", LiveCommentEvent{});
  EXPECT_TRUE(unknown["anchorName"].is_null());
  EXPECT_EQ(unknown["userName"], "");
}

TEST(LiveVoteInputs, LikeCountAndCommentIdFollowTheReadingRules) {
  struct Row {
    const char* json;
    std::int64_t expected;
  };
  // Like counts are truncated, so "12.9" gives 12, unlike the settings, which round. Negative or
  // unusable input gives 0, and huge values saturate.
  const Row rows[] = {{"\"12.9\"", 12}, {"-5", 0}, {"true", 0}, {"\"abc\"", 0}, {"7", 7}, {"1e30", INT64_MAX}, {"null", 0}};
  for (const auto& row : rows) EXPECT_EQ(read_like_count(Json::parse(row.json)), row.expected) << row.json;

  LiveCommentEvent comment;
  comment.msgId = "  ";
  comment.id = " e1 ";
  // A blank msgId falls back to id, which is returned untrimmed, although msgId itself is trimmed
  // when used.
  EXPECT_EQ(comment_message_id(comment), " e1 ");
  comment.msgId = " 42 ";
  EXPECT_EQ(comment_message_id(comment), "42");
  EXPECT_EQ(comment_message_id(LiveCommentEvent{}), "");

  LiveLikeEvent like;
  // A missing or blank userId yields no viewer at all instead of an empty id.
  EXPECT_FALSE(vote_viewer_id(like));
  like.userId = " ";
  EXPECT_FALSE(vote_viewer_id(like));
  like.userId = " v ";
  EXPECT_EQ(vote_viewer_id(like), "v");
}

}  // namespace
}  // namespace zelto::engine
