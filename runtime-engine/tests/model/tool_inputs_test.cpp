/*
 * Checks how snapshots supplied as JSON are read for the three tools. A read has three outcomes
 * that callers must tell apart: an error text, success without a value for null, or success with
 * an input struct, which is why results are dereferenced twice. Typed fields such as timestamps
 * are checked strictly, while loosely typed ones such as the status stay raw JSON. The last test
 * closes the loop by writing runtime states and feeding the written entries to the same readers.
 */
#include "runtime_engine/model/tool_inputs.hpp"

#include <gtest/gtest.h>

#include "runtime_engine/model/tool_state.hpp"

namespace zelto::engine {
namespace {

using nlohmann::json;

struct ErrorRow {
  const char* input;
  const char* error;
};

// The inputs must be well-formed JSON, as json::parse would otherwise throw before the reader
// runs. An input that is accepted by mistake ends this helper at the ASSERT, so the later rows of
// its table are not checked in that run.
template <class Read>
void expect_input_errors(Read read, std::initializer_list<ErrorRow> rows) {
  for (const auto& row : rows) {
    const auto result = read(json::parse(row.input));
    ASSERT_FALSE(result.ok()) << row.input;
    EXPECT_EQ(result.error(), row.error) << row.input;
  }
}

// Integer fields take neither text nor floats, not even the whole number 1.7e12, which the message
// prints as 1700000000000.0. The integer 9223372036854775808 is one above the largest signed
// 64-bit value, so it is reported as an invalid value and not as a wrong type.
TEST(VotingToolSnapshotInputReader, RejectsFaultyValuesWithTheReaderText) {
  expect_input_errors(
      read_voting_tool_snapshot_input,
      {
          {R"({"startedAt":1.7e12})", "invalid type: floating point `1700000000000.0`, expected i64"},
          {R"({"startedAt":"1700"})", R"(invalid type: string "1700", expected i64)"},
          {R"({"updatedAt":true})", "invalid type: boolean `true`, expected i64"},
          {R"({"seq":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
          {R"({"results":[{"optionId":1,"votes":2}]})", "invalid type: integer `1`, expected a string"},
          {R"({"results":[{"optionId":"1"}]})", "missing field `votes`"},
          {R"({"results":[["1"]]})", "invalid length 1, expected struct VotingToolSnapshotResult with 2 elements"},
          {R"({"results":["1"]})", R"(invalid type: string "1", expected struct VotingToolSnapshotResult)"},
          {R"({"results":"x"})", R"(invalid type: string "x", expected a sequence)"},
          {R"([null,null,null,null,null,null,null,null])", "invalid length 8, expected fewer elements in array"},
          {R"("running")", R"(invalid type: string "running", expected struct VotingToolSnapshotInput)"},
          // Keys are taken in byte order: "endedAt" decides before "startedAt".
          {R"({"startedAt":"s","endedAt":"e"})", R"(invalid type: string "e", expected i64)"},
      });
}

// Null, an empty object and a short array all succeed but mean different things: null gives no
// input at all, {} gives an input with every field at its default, and a short array fills fields
// from the front and leaves the rest at their defaults.
TEST(VotingToolSnapshotInputReader, NullMissingAndShortForms) {
  auto none = read_voting_tool_snapshot_input(json(nullptr));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  auto empty = read_voting_tool_snapshot_input(json::object());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(**empty, VotingToolSnapshotInput{});

  // The status is not lower-cased and " 42 " is not converted, so interpreting them is left to the
  // caller. Null in a typed field reads as absent, and an unknown key does not fail the read.
  auto raw = read_voting_tool_snapshot_input(
      json::parse(R"({"status":"RUNNING","remainingSeconds":" 42 ","startedAt":null,"results":null,)"
                  R"("configId":"c","roomTiktokId":"r","unknown":[1]})"));
  ASSERT_TRUE(raw.ok()) << raw.error();
  EXPECT_EQ((*raw)->status, "RUNNING");
  EXPECT_EQ((*raw)->remainingSeconds, " 42 ");
  EXPECT_FALSE((*raw)->startedAt);
  EXPECT_FALSE((*raw)->results);

  auto short_array = read_voting_tool_snapshot_input(json::parse(R"(["running"])"));
  ASSERT_TRUE(short_array.ok());
  VotingToolSnapshotInput expected;
  expected.status = "running";
  EXPECT_EQ(**short_array, expected);
}

TEST(LuckyDrawSnapshotInputReader, RejectsFaultyValuesWithTheReaderText) {
  // The row with eleven elements has null in the third and tenth positions, where a number would
  // end the read with a type error before the length is looked at.
  expect_input_errors(read_lucky_draw_snapshot_input,
                {
                    {R"({"winnerOptionId":5})", "invalid type: integer `5`, expected a string"},
                    {R"({"activeConfigId":{}})", "invalid type: map, expected a string"},
                    {R"({"endedAt":-1.5})", "invalid type: floating point `-1.5`, expected i64"},
                    {R"([1,2,null,4,5,6,7,8,9,null,11])", "invalid length 11, expected fewer elements in array"},
                    {R"(true)", "invalid type: boolean `true`, expected struct LuckyDrawSnapshotInput"},
                });
}

TEST(LuckyDrawSnapshotInputReader, KeepsRawWheelValues) {
  auto read = read_lucky_draw_snapshot_input(
      json::parse(R"({"winnerIndex":1.0,"rotationDeg":"90.4","durationSeconds":[],"activeConfigId":null})"));
  ASSERT_TRUE(read.ok()) << read.error();
  // The dumped text is compared because json treats 1.0 and 1 as equal; this way the test notices
  // if the float were turned into an integer.
  EXPECT_EQ((*read)->winnerIndex.dump(), "1.0");
  EXPECT_EQ((*read)->rotationDeg, "90.4");
  EXPECT_EQ((*read)->durationSeconds, json::array());
  EXPECT_FALSE((*read)->activeConfigId);
  // A raw field that is missing from the object holds JSON null, so absent and null cannot be told
  // apart later.
  EXPECT_TRUE((*read)->status.is_null());
}

// A count must be a non-negative integer: -1 fails as a value, 1.0 as a type. A liker cannot do
// without its userId, so an empty array is reported with length 0. A name given as null is
// refused, although a name that is left out is fine.
TEST(LikeBoardSnapshotInputReader, RejectsFaultyValuesWithTheReaderText) {
  expect_input_errors(read_like_board_snapshot_input,
                {
                    {R"({"participantCount":-1})", "invalid value: integer `-1`, expected u64"},
                    {R"({"participantCount":1.0})", "invalid type: floating point `1.0`, expected u64"},
                    {R"({"likers":[[]]})", "invalid length 0, expected struct LikeBoardLiker with 5 elements"},
                    {R"({"likers":[{"name":"x"}]})", "missing field `userId`"},
                    {R"({"likers":[{"userId":"u","name":null}]})", "invalid type: null, expected a string"},
                    {R"({"likers":[{"userId":"u","rank":-2}]})", "invalid value: integer `-2`, expected u64"},
                    {R"({"likers":[["u","n","a",1,2,3]]})", "invalid length 6, expected fewer elements in array"},
                    {R"({"likers":{}})", "invalid type: map, expected a sequence"},
                    {R"(3)", "invalid type: integer `3`, expected struct LikeBoardSnapshotInput"},
                });
}

// The total is signed and accepts -1, unlike the participant count. A liker given as ["u1"] gets
// empty texts and zeros for the four fields after the id.
TEST(LikeBoardSnapshotInputReader, ShortLikerTakesTheMissingValues) {
  auto read = read_like_board_snapshot_input(json::parse(R"({"totalValue":-1,"likers":[["u1"]]})"));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ((*read)->totalValue, -1);
  ASSERT_TRUE((*read)->likers);
  EXPECT_EQ((*read)->likers->front(), (LikeBoardLiker{"u1", "", "", 0, 0}));
}

// The list readers follow the same null rule as the snapshot readers: success, but no list. Array
// and object forms may be mixed within one list, and negative votes pass unchanged.
TEST(ToolSnapshotLists, NullGivesNoListAndAnArrayItsElements) {
  auto none = read_like_board_likers(json(nullptr));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  auto results = read_voting_tool_snapshot_results(json::parse(R"([["a",1],{"optionId":"b","votes":-2}])"));
  ASSERT_TRUE(results.ok()) << results.error();
  EXPECT_EQ(**results, (std::vector<VotingToolSnapshotResult>{{"a", 1}, {"b", -2}}));
  auto bad = read_voting_tool_snapshot_results(json(true));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid type: boolean `true`, expected a sequence");
}

// A published entry is accepted back unchanged as a snapshot input.
TEST(ToolSnapshotRoundTrip, PublishedEntriesReadBackAsInputs) {
  VotingToolRuntimeState voting;
  VotingToolSnapshot vote;
  vote.configId = "v";
  vote.roomTiktokId = "r";
  vote.status = "ended";
  vote.remainingSeconds = 0;
  vote.startedAt = 10;
  vote.endedAt = 20;
  vote.updatedAt = 30;
  vote.results = {{"1", 4}, {"2", 9}};
  vote.seq = 3;
  voting.runtimes = {{"v", vote}};
  // The whole state is written and the entry is picked out by its config id, the key used in
  // runtimes. The entry also carries configId and roomTiktokId, which the reader has to tolerate
  // for the round trip to work.
  auto vote_back = read_voting_tool_snapshot_input(write_voting_tool_state_value(voting)["runtimes"]["v"]);
  ASSERT_TRUE(vote_back.ok()) << vote_back.error();
  EXPECT_EQ((*vote_back)->status, "ended");
  EXPECT_EQ((*vote_back)->remainingSeconds, 0);
  EXPECT_EQ((*vote_back)->startedAt, 10);
  EXPECT_EQ((*vote_back)->endedAt, 20);
  EXPECT_EQ((*vote_back)->updatedAt, 30);
  EXPECT_EQ((*vote_back)->results, vote.results);
  EXPECT_EQ((*vote_back)->seq, 3);

  LuckyDrawRuntimeState lucky;
  // The winner fields stay unset, so they are written as null; reading them back must give a null
  // index and no option id, not zero or an empty text.
  LuckyDrawSnapshot draw;
  draw.status = "drawing";
  draw.rotationDeg = 1440.5;
  draw.durationSeconds = 10;
  draw.activeConfigId = "w";
  lucky.runtimes = {{"w", draw}};
  auto draw_back = read_lucky_draw_snapshot_input(write_lucky_draw_state_value(lucky)["runtimes"]["w"]);
  ASSERT_TRUE(draw_back.ok()) << draw_back.error();
  EXPECT_TRUE((*draw_back)->winnerIndex.is_null());
  EXPECT_FALSE((*draw_back)->winnerOptionId);
  EXPECT_EQ((*draw_back)->rotationDeg, 1440.5);
  EXPECT_EQ((*draw_back)->activeConfigId, "w");

  LikeBoardRuntimeState board;
  LikeBoardSnapshot likes;
  likes.participantCount = 2;
  likes.totalValue = 30;
  likes.likers = {{"a", "A", "", 20, 1}, {"b", "B", "x", 10, 2}};
  // The board has a single snapshot under a fixed key instead of a map by config id, hence the
  // different path into the written value.
  board.snapshot = likes;
  auto likes_back = read_like_board_snapshot_input(write_like_board_state_value(board)["snapshot"]);
  ASSERT_TRUE(likes_back.ok()) << likes_back.error();
  EXPECT_EQ((*likes_back)->participantCount, 2u);
  EXPECT_EQ((*likes_back)->likers, likes.likers);
}

}  // namespace
}  // namespace zelto::engine
