/*
 * Drives a registry of votes through its free functions and checks the state they leave. Each time
 * is passed in as kT0 plus an offset in milliseconds, so countdowns and deadlines are exact and no
 * test waits. The usual path is to parse a configuration into the registry, start the vote, feed
 * it comments or ticks, then read the tallies or a built snapshot. A vote must be running before
 * comments count, either through a start call or through a restored snapshot.
 */
#include "runtime_engine/tools/voting.hpp"
#include "test_clock.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zelto::engine {
namespace {

using Json = nlohmann::json;

// Defaults to a three-second vote with null match mode and null multiple-vote setting. `extra`
// must be a JSON object, since value() throws on other types; keys other than the three read here
// are ignored.
VotingToolRegisteredConfig vote_config(std::string id, std::vector<std::string> options, Json extra = Json::object()) {
  VotingToolRegisteredConfig c;
  c.id = std::move(id);
  c.roomTiktokId = "room";
  for (auto& o : options) c.config.options.push_back({o});
  c.config.durationSeconds = extra.value("durationSeconds", Json(3));
  c.config.voteMatchMode = extra.value("voteMatchMode", Json(nullptr));
  c.config.allowMultipleVotes = extra.value("allowMultipleVotes", Json(nullptr));
  return c;
}

ToolComment comment(std::string content, std::optional<std::string> user = std::nullopt,
                    std::optional<std::string> msg = std::nullopt) {
  ToolComment c;
  c.content = std::move(content);
  c.userId = std::move(user);
  c.msgId = std::move(msg);
  return c;
}

// Tallies in option order, so index 0 belongs to option id "1". The lookup is dereferenced
// unchecked: `id` must already be registered.
std::vector<std::int64_t> votes(const VotingToolRegistry& r, std::string_view id) {
  std::vector<std::int64_t> out;
  for (const auto& e : r.tools.find(id)->results) out.push_back(e.votes);
  return out;
}

TEST(VotingEngine, MatchesCommentsByIdOrTextAsTheModeSays) {
  struct Row {
    const char* mode;
    const char* comment;
    std::vector<std::int64_t> votes;  // empty: no vote
  } rows[] = {
      {"option_id", " 2 ", {0, 1}},
      {"option_id", "\xEF\xBC\x92", {}},  // full-width two
      {"option_id", "2!", {}},
      {"option_id", "Blue", {}},
      {"option_text", " BLUE ", {0, 1}},
      {"option_text", "1", {}},
      {"option_id_or_text", "2", {0, 1}},  // by id, although option 1's text is "2"
      {"option_id_or_text", "blue", {0, 1}},
      {"option_id_or_text", "   ", {}},
  };
  for (const Row& row : rows) {
    // A fresh registry for each row keeps tallies and the running vote from carrying over.
    VotingToolRegistry r;
    parse_voting_tool_config(r, vote_config("v", {"2", "Blue"}, {{"voteMatchMode", row.mode}}), kT0);
    ASSERT_TRUE(start_voting_tool(r, "v", kT0));
    const bool counted = apply_voting_event(r, comment(row.comment), kT0 + 5).has_value();
    EXPECT_EQ(counted, !row.votes.empty()) << row.mode << " " << row.comment;
    // Refused rows are checked only by the empty result; their tallies are not compared.
    if (counted) {
      EXPECT_EQ(votes(r, "v"), row.votes) << row.mode << " " << row.comment;
    }
  }
}

TEST(VotingEngine, CountsEachMessageOnceAndEachVoterOnceUnlessMultipleVotesAreAllowed) {
  VotingToolRegistry r;
  parse_voting_tool_config(r, vote_config("v", {"A", "B"}, {{"allowMultipleVotes", false}}), kT0);
  EXPECT_FALSE(apply_voting_event(r, comment("1", "u1"), kT0));  // nothing runs
  start_voting_tool(r, "v", kT0);
  EXPECT_TRUE(apply_voting_event(r, comment("1", "u1", "m1"), kT0));
  // u2 has not voted yet, so only the repeated message key can refuse this one.
  EXPECT_FALSE(apply_voting_event(r, comment("2", "u2", " m1 "), kT0));  // same message, trimmed
  EXPECT_FALSE(apply_voting_event(r, comment("2", "u1", "m2"), kT0));    // u1 voted already
  // Clearing zeroes the tallies but leaves the vote running: u1's vote for A disappears, and the
  // two anonymous votes below give {0, 2} without another start.
  clear_voting_tool(r, "v", kT0);
  EXPECT_FALSE(apply_voting_event(r, comment("2", "u1", "m3"), kT0));  // still, after a clear
  EXPECT_TRUE(apply_voting_event(r, comment("2"), kT0));               // no voter key: counts
  EXPECT_TRUE(apply_voting_event(r, comment("2"), kT0));
  EXPECT_EQ(votes(r, "v"), (std::vector<std::int64_t>{0, 2}));
  // Unlike a clear, a reset also forgets who voted, so u1 is accepted again after the restart.
  reset_voting_tool(r, "v", kT0);
  start_voting_tool(r, "v", kT0);
  EXPECT_TRUE(apply_voting_event(r, comment("2", "u1", "m4"), kT0));
}

TEST(VotingEngine, ForgetsTheOldestOfMoreThanFiveThousandMessageKeys) {
  VotingToolRegistry r;
  parse_voting_tool_config(r, vote_config("v", {"A", "B"}), kT0);
  start_voting_tool(r, "v", kT0);
  // Keys "0" to "5000" are 5001 distinct ones, so the last pushes out "0". No user id is given,
  // which leaves the message key as the only ground for refusal.
  for (int i = 0; i <= 5000; ++i) ASSERT_TRUE(apply_voting_event(r, comment("1", {}, std::to_string(i)), kT0));
  EXPECT_TRUE(apply_voting_event(r, comment("1", {}, "0"), kT0));
  EXPECT_FALSE(apply_voting_event(r, comment("1", {}, "5000"), kT0));
}

TEST(VotingEngine, VoteCountsSaturate) {
  VotingToolRegistry r;
  auto c = vote_config("v", {"A", "B"});
  c.snapshot.emplace();
  c.snapshot->status = "running";
  // Starts option 1 at the largest 64-bit value, where a plain increment would be signed overflow.
  // The vote is still accepted; just the tally stays put.
  c.snapshot->results = std::vector<VotingToolSnapshotResult>{{"1", std::numeric_limits<std::int64_t>::max()}};
  parse_voting_tool_config(r, c, kT0);
  ASSERT_TRUE(apply_voting_event(r, comment("1"), kT0));
  EXPECT_EQ(votes(r, "v")[0], std::numeric_limits<std::int64_t>::max());
}

TEST(VotingEngine, RestoresRunStateFromASnapshot) {
  VotingToolRegistry r;
  auto c = vote_config("v", {"A", "B", "C", "D"});
  c.snapshot.emplace();
  c.snapshot->status = "running";
  c.snapshot->remainingSeconds = 30;
  c.snapshot->updatedAt = kT0;
  // Covers each odd entry: the later "1" wins (5, not 1), -4 becomes 0, the absent "3" reads 0,
  // and the unknown "9" is dropped.
  c.snapshot->results =
      std::vector<VotingToolSnapshotResult>{{"1", 1}, {"2", -4}, {"4", 7}, {"9", 3}, {"1", 5}};
  parse_voting_tool_config(r, c, kT0 + 99);
  const RegisteredVote& v = *r.tools.find("v");
  EXPECT_EQ(v.status, "running");
  // The deadline counts from the snapshot's updatedAt, not from the parse time 99 ms later: kT0 +
  // 30 * 1000.
  EXPECT_EQ(v.endsAt, kT0 + 30000);
  EXPECT_EQ(votes(r, "v"), (std::vector<std::int64_t>{5, 0, 0, 7}));

  // Three options now: option 4's votes go; a paused status reads as idle.
  auto again = vote_config("v", {"A", "B", "C"});
  // This snapshot carries no results, so the tallies already in the registry survive for the
  // options that remain.
  again.snapshot.emplace();
  again.snapshot->status = "paused";
  again.snapshot->remainingSeconds = -5;
  parse_voting_tool_config(r, again, kT0 + 200);
  EXPECT_EQ(votes(r, "v"), (std::vector<std::int64_t>{5, 0, 0}));
  EXPECT_EQ(r.tools.find("v")->remainingSeconds, -5);  // an update keeps it
  EXPECT_EQ(r.tools.find("v")->status, "idle");
  EXPECT_FALSE(r.tools.find("v")->endsAt);

  VotingToolRegistry fresh;
  parse_voting_tool_config(fresh, again, kT0);
  EXPECT_EQ(fresh.tools.find("v")->remainingSeconds, 0);  // a new vote does not
}

TEST(VotingEngine, ThreeSecondVoteCountsDownAndEnds) {
  VotingToolRegistry r;
  parse_voting_tool_config(r, vote_config("v", {"A", "B"}), kT0);
  start_voting_tool(r, "v", kT0);
  std::vector<std::int64_t> left;
  for (int s = 1; s <= 3; ++s) {
    ASSERT_TRUE(tick_voting_tool(r, "v", kT0 + s * 1000));
    left.push_back(r.tools.find("v")->remainingSeconds);
  }
  EXPECT_EQ(left, (std::vector<std::int64_t>{2, 1, 0}));
  const auto state = build_voting_snapshot(r);
  EXPECT_EQ(state.runtimes[0].second.status, "ended");
  EXPECT_EQ(state.runtimes[0].second.endedAt, kT0 + 3000);
  EXPECT_FALSE(state.runningConfigId);
  EXPECT_FALSE(tick_voting_tool(r, "v", kT0 + 4000));

  start_voting_tool(r, "v", kT0);
  // Remaining time rounds up: 200 ms left still shows as 1, so 0 is not shown before the deadline.
  tick_voting_tool(r, "v", kT0 + 2800);  // 200 ms before the deadline
  EXPECT_EQ(r.tools.find("v")->remainingSeconds, 1);
}

TEST(VotingEngine, ServerSequenceOnlyRises) {
  VotingToolRegistry r;
  parse_voting_tool_config(r, vote_config("v", {"A", "B"}), kT0);
  // Even a negative first number is accepted; after that a number must be strictly greater, so a
  // repeat is refused as well as a lower one.
  EXPECT_TRUE(apply_voting_server_seq(r, "v", -1));  // none yet
  EXPECT_FALSE(apply_voting_server_seq(r, "v", -1));
  EXPECT_TRUE(apply_voting_server_seq(r, "v", 7));
  EXPECT_FALSE(apply_voting_server_seq(r, "v", 6));
  EXPECT_FALSE(apply_voting_server_seq(r, "x", 9));
  EXPECT_EQ(build_voting_snapshot(r).runtimes[0].second.seq, 7);
}

TEST(VotingEngine, SyncSnapshotCarriesTheRunStateOnly) {
  VotingToolRegistry r;
  parse_voting_tool_config(r, vote_config("v", {"A", "B"}), kT0);
  start_voting_tool(r, "v", kT0);
  // Comparing text works because nlohmann::json keeps object keys sorted. It also proves that
  // nothing else, such as the sequence number, gets into the synced form.
  EXPECT_EQ(voting_sync_snapshot(build_voting_snapshot(r).runtimes[0].second).dump(),
            R"({"endedAt":null,"remainingSeconds":3,"results":[{"optionId":"1","votes":0},{"optionId":"2","votes":0}],)"
            R"("startedAt":1700000000000,"status":"running","updatedAt":1700000000000})");
}

}  // namespace
}  // namespace zelto::engine
