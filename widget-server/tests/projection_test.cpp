// Golden projections per game mode and widget kind, and the value rules
// every projection shares.
#include "widget_server/projection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zelto::widget {
namespace {

// Compares projections of runtime state with expected JSON, first as whole outputs from a table
// and then as single rules on small inputs. A table entry holds a state, an adjustment document
// and one expected text per widget kind; the golden test projects the state once for each kind and
// compares the dumped text. Later tests call the helpers for numbers, comparison, config sections,
// pk pairs, solo levels and ranking directly, which helps to trace a failing golden to one rule.
// Expected texts list keys in sorted order, as nlohmann::json writes its default objects.
struct Golden {
  const char* name;
  // Raw JSON text, so the number kinds reach the projection just as a parser delivers them; 2 and
  // 2.0 are different inputs here.
  const char* state;
  // Holds odd entries on purpose: a padded id, a score written as text, a blank id, and a list
  // item that is no object. The projection has to trim, convert or skip them.
  const char* adjustments;
  // The index must match the order of the kinds array in the golden test.
  const char* expected[4];  // main, leaderboard, effect, user_rank
};

// Each expected text was worked out by hand from the state and the
// adjustments: free (target anchor, counted votes, chase leaderboard), an
// ended free round (result and record settled, score floored at 0), solo
// (stage level raised), PK (split and defender side sums, 1.5 + 1.5 rounding
// to 4), multi-PK positions and user-rank settings, and sticker (only the
// leaderboard kind changes).
const Golden kGoldens[] = {
    {"free",
     R"({"mode":"free","configId":"c1","sessionId":"s1","currentRound":2,"roundStatus":"running","status":"running","progress":0.1,"activeAnchorId":"a","title":"T","totalDiamonds":5,"countdown":null,"roomId":"r","anchors":[{"id":"a","score":10,"roundScore":4,"isActive":true},{"id":"b","score":8,"isActive":false}],"leaderboard":[{"id":"a","score":10,"rank":1},{"id":"b","score":8,"rank":2}],"free":{"currentRoundScore":30,"targetScoreEnabled":true,"targetScore":200,"selectedAnchorId":" a ","interactiveVote":{"countedInScore":true,"commentVotes":12.4,"likeVotes":7.6}},"config":{"free":{"targetScoreEnabled":true,"targetMode":"chase"}}})",
     R"({"configId":"c1","sessionId":"s1","scoreAdjustments":[{"anchorId":" a ","scoreDelta":50,"affectsProgress":true,"roundNumber":2},{"anchorId":"b","scoreDelta":"5","affectsProgress":false,"roundNumber":2},{"anchorId":"   ","scoreDelta":9},{"anchorId":"a","scoreDelta":1,"affectsProgress":true,"roundNumber":2.0},7]})",
     {R"({"activeAnchorId":"a","anchors":[{"id":"a","isActive":true,"roundScore":54,"score":60},{"id":"b","isActive":false,"score":8}],"config":{"free":{"targetMode":"chase","targetScoreEnabled":true}},"configId":"c1","countdown":null,"currentRound":2,"free":{"currentRoundScore":80,"interactiveVote":{"commentVotes":12.4,"countedInScore":true,"likeVotes":7.6},"selectedAnchorId":" a ","targetScore":200,"targetScoreEnabled":true},"gameMode":"free","leaderboard":[{"gapToPrevious":0,"id":"a","rank":1,"score":61},{"gapToPrevious":48,"id":"b","rank":2,"score":13}],"mode":"free","progress":0.5,"roomId":"r","roundStatus":"running","sessionId":"s1","status":"running","title":"T","totalDiamonds":5,"widget":"main"})",
      R"({"activeAnchorId":"a","anchors":[{"id":"a","isActive":true,"roundScore":4,"score":10},{"id":"b","isActive":false,"score":8}],"config":{"free":{"targetMode":"chase","targetScoreEnabled":true}},"configId":"c1","countdown":null,"currentRound":2,"free":{"currentRoundScore":30,"interactiveVote":{"commentVotes":12.4,"countedInScore":true,"likeVotes":7.6},"selectedAnchorId":" a ","targetScore":200,"targetScoreEnabled":true},"gameMode":"free","leaderboard":[{"gapToPrevious":0,"id":"a","rank":1,"score":61},{"gapToPrevious":48,"id":"b","rank":2,"score":13}],"mode":"free","progress":0.1,"roomId":"r","roundStatus":"running","sessionId":"s1","status":"running","title":"T","totalDiamonds":5,"widget":"leaderboard"})",
      R"({"activeAnchorId":null,"anchors":[],"config":{"free":{"targetMode":"chase","targetScoreEnabled":true}},"configId":"c1","countdown":null,"currentRound":2,"gameMode":"free","leaderboard":[],"mode":"free","progress":0.1,"roomId":null,"roomTiktokId":null,"roundClock":null,"roundRoster":null,"roundStatus":"running","sessionId":null,"status":"running","title":"T","totalDiamonds":5,"widget":"effect"})",
      R"({"anchors":[],"config":{"free":{"targetMode":"chase","targetScoreEnabled":true}},"configId":"c1","currentRound":2,"gameMode":"free","leaderboard":[],"mode":"free","roomId":null,"roomTiktokId":null,"roundClock":null,"roundRoster":null,"roundStatus":"running","sessionId":"s1","status":"running","title":"T","userRankConfig":{"displayRange":[1,10],"enabled":false,"showUserAvatar":true,"showUserName":true,"showUserScore":true,"title":""},"userRanking":[],"widget":"user_rank"})"}},
    {"ended",
     R"({"mode":"free","roundStatus":"ended","currentRound":3,"progress":0.2,"anchors":[{"id":"x","isActive":true,"score":5}],"free":{"currentRoundScore":30,"targetScoreEnabled":true,"targetScore":100,"lastRoundResult":{"roundNumber":3,"anchorId":"x","score":30,"targetReached":false,"progressAtEnd":0.3},"roundRecords":[{"roundNumber":2,"anchorId":"x","score":1},{"roundNumber":3,"anchorId":"x","score":30,"commentVotes":4,"likeVotes":1}],"interactiveVote":{"countedInScore":true,"commentVotes":10,"likeVotes":0}},"config":{}})",
     R"({"scoreAdjustments":[{"anchorId":"x","scoreDelta":-50,"affectsProgress":true,"roundNumber":3}]})",
     {R"({"anchors":[{"id":"x","isActive":true,"roundScore":-50,"score":-45}],"config":{},"currentRound":3,"free":{"currentRoundScore":0,"interactiveVote":{"commentVotes":10,"countedInScore":true,"likeVotes":0},"lastRoundResult":{"anchorId":"x","progressAtEnd":0.1,"roundNumber":3,"score":0,"targetReached":false},"roundRecords":[{"anchorId":"x","roundNumber":2,"score":1},{"anchorId":"x","commentVotes":4,"likeVotes":1,"progressAtEnd":0.05,"roundNumber":3,"score":0,"targetReached":false}],"targetScore":100,"targetScoreEnabled":true},"gameMode":"free","mode":"free","progress":0.1,"roundStatus":"ended","widget":"main"})",
      R"({"anchors":[{"id":"x","isActive":true,"score":5}],"config":{},"currentRound":3,"free":{"currentRoundScore":30,"interactiveVote":{"commentVotes":10,"countedInScore":true,"likeVotes":0},"lastRoundResult":{"anchorId":"x","progressAtEnd":0.3,"roundNumber":3,"score":30,"targetReached":false},"roundRecords":[{"anchorId":"x","roundNumber":2,"score":1},{"anchorId":"x","commentVotes":4,"likeVotes":1,"roundNumber":3,"score":30}],"targetScore":100,"targetScoreEnabled":true},"gameMode":"free","mode":"free","progress":0.2,"roundStatus":"ended","widget":"leaderboard"})",
      R"({"activeAnchorId":null,"anchors":[],"config":{},"configId":null,"countdown":null,"currentRound":3,"gameMode":"free","leaderboard":[],"mode":"free","progress":0.2,"roomId":null,"roomTiktokId":null,"roundClock":null,"roundRoster":null,"roundStatus":"ended","sessionId":null,"status":null,"title":null,"totalDiamonds":null,"widget":"effect"})",
      R"({"anchors":[],"config":{},"configId":null,"currentRound":3,"gameMode":"free","leaderboard":[],"mode":"free","roomId":null,"roomTiktokId":null,"roundClock":null,"roundRoster":null,"roundStatus":"ended","sessionId":null,"status":null,"title":null,"userRankConfig":{"displayRange":[1,10],"enabled":false,"showUserAvatar":true,"showUserName":true,"showUserScore":true,"title":""},"userRanking":[],"widget":"user_rank"})"}},
    {"solo",
     R"({"mode":"solo","roundStatus":"running","currentRound":1,"anchors":[{"id":"s","isActive":true,"score":0}],"free":{"currentRoundScore":250},"solo":{"phase":"lv1","subMode":"stage"},"config":{"solo":{"stage":{"level1Score":100,"level2Score":300,"level3Score":600}}}})",
     R"({"scoreAdjustments":[{"anchorId":"s","scoreDelta":49,"affectsProgress":true,"roundNumber":1}]})",
     {R"({"anchors":[{"id":"s","isActive":true,"roundScore":49,"score":49}],"config":{"solo":{"stage":{"level1Score":100,"level2Score":300,"level3Score":600}}},"currentRound":1,"free":{"currentRoundScore":299},"gameMode":"solo","mode":"solo","progress":0.9966666666666667,"roundStatus":"running","solo":{"phase":"lv2","subMode":"stage","targetScore":300},"widget":"main"})",
      R"({"anchors":[{"id":"s","isActive":true,"score":0}],"config":{"solo":{"stage":{"level1Score":100,"level2Score":300,"level3Score":600}}},"currentRound":1,"free":{"currentRoundScore":250},"gameMode":"solo","mode":"solo","roundStatus":"running","solo":{"phase":"lv1","subMode":"stage"},"widget":"leaderboard"})",
      R"({"activeAnchorId":null,"anchors":[],"config":{"solo":{"stage":{"level1Score":100,"level2Score":300,"level3Score":600}}},"configId":null,"countdown":null,"currentRound":1,"gameMode":"solo","leaderboard":[],"mode":"solo","progress":null,"roomId":null,"roomTiktokId":null,"roundClock":null,"roundRoster":null,"roundStatus":"running","sessionId":null,"status":null,"title":null,"totalDiamonds":null,"widget":"effect"})",
      R"({"anchors":[],"config":{"solo":{"stage":{"level1Score":100,"level2Score":300,"level3Score":600}}},"configId":null,"currentRound":1,"gameMode":"solo","leaderboard":[],"mode":"solo","roomId":null,"roomTiktokId":null,"roundClock":null,"roundRoster":null,"roundStatus":"running","sessionId":null,"status":null,"title":null,"userRankConfig":{"displayRange":[1,10],"enabled":false,"showUserAvatar":true,"showUserName":true,"showUserScore":true,"title":""},"userRanking":[],"widget":"user_rank"})"}},
    {"pk",
     R"({"mode":"pk","roundStatus":"running","currentRound":3,"pk":{"defenderIds":["d"],"attackerIds":["t"],"defenderScore":10,"attackerScore":"7","roundRecords":[{"roundNumber":2,"defenderAnchorId":"d","attackerAnchorId":"t","scoringMethod":"split"}]},"config":{"pk":{"scoringMethod":"defender"}},"anchors":[{"id":"d","score":10,"roundScore":10},{"id":"t","score":7,"roundScore":7}],"leaderboard":[{"id":"d","score":10,"rank":1},{"id":"t","score":7,"rank":2}]})",
     R"({"scoreAdjustments":[{"anchorId":"d","scoreDelta":1.5,"roundNumber":2},{"anchorId":"d","scoreDelta":1.5,"roundNumber":2},{"anchorId":"t","scoreDelta":3,"roundNumber":2},{"anchorId":"d","scoreDelta":4,"affectsProgress":true,"roundNumber":3},{"anchorId":"t","scoreDelta":2.5,"affectsProgress":true,"roundNumber":3}]})",
     {R"({"anchors":[{"id":"d","roundScore":14,"score":14},{"id":"t","roundScore":9.5,"score":9.5}],"config":{"pk":{"scoringMethod":"defender"}},"currentRound":3,"gameMode":"pk","leaderboard":[{"id":"d","rank":1,"score":10},{"id":"t","rank":2,"score":7}],"mode":"pk","pk":{"attackerIds":["t"],"attackerScore":9.5,"defenderIds":["d"],"defenderScore":14,"roundRecords":[{"attackerAnchorId":"t","defenderAnchorId":"d","roundNumber":2,"scoringMethod":"split"}]},"roundStatus":"running","widget":"main"})",
      R"({"anchors":[{"id":"d","roundScore":10,"score":10},{"id":"t","roundScore":7,"score":7}],"config":{"pk":{"scoringMethod":"defender"}},"currentRound":3,"gameMode":"pk","leaderboard":[{"gapToPrevious":0,"id":"d","rank":1,"score":21},{"gapToPrevious":11,"id":"t","rank":2,"score":10}],"mode":"pk","pk":{"attackerIds":["t"],"attackerScore":"7","defenderIds":["d"],"defenderScore":10,"roundRecords":[{"attackerAnchorId":"t","defenderAnchorId":"d","roundNumber":2,"scoringMethod":"split"}]},"roundStatus":"running","widget":"leaderboard"})",
      R"({"activeAnchorId":null,"anchors":[],"config":{"pk":{"scoringMethod":"defender"}},"configId":null,"countdown":null,"currentRound":3,"gameMode":"pk","leaderboard":[],"mode":"pk","pk":{"attackerIds":["t"],"attackerScore":9.5,"defenderIds":["d"],"defenderScore":14,"roundRecords":[{"attackerAnchorId":"t","defenderAnchorId":"d","roundNumber":2,"scoringMethod":"split"}]},"progress":null,"roomId":null,"roomTiktokId":null,"roundClock":null,"roundRoster":null,"roundStatus":"running","sessionId":null,"status":null,"title":null,"totalDiamonds":null,"widget":"effect"})",
      R"({"anchors":[],"config":{"pk":{"scoringMethod":"defender"}},"configId":null,"currentRound":3,"gameMode":"pk","leaderboard":[],"mode":"pk","roomId":null,"roomTiktokId":null,"roundClock":null,"roundRoster":null,"roundStatus":"running","sessionId":null,"status":null,"title":null,"userRankConfig":{"displayRange":[1,10],"enabled":false,"showUserAvatar":true,"showUserName":true,"showUserScore":true,"title":""},"userRanking":[],"widget":"user_rank"})"}},
    {"mpk",
     R"({"mode":"multi_pk","currentRound":1,"multiPk":{"positions":[{"anchorId":"m1","score":5},{"anchorId":"m2","score":3,"roundScore":1},{"anchorId":5}]},"anchors":[{"id":"m1","score":5},{"id":"m2","score":3}],"leaderboard":[{"id":"m1","score":5,"rank":1},{"id":"m2","score":3,"rank":2}],"config":{"multiPk":{"userRankWidget":{"enabled":true}}},"userRanking":[{"rank":1,"userId":"u","userName":"U","userAvatar":123,"score":9,"giftCount":2,"senderTiktokId":"x"},5]})",
     R"({"scoreAdjustments":[{"anchorId":"m2","scoreDelta":4,"affectsProgress":true,"roundNumber":1},{"anchorId":"m1","scoreDelta":1}]})",
     {R"({"anchors":[{"id":"m1","score":5},{"id":"m2","roundScore":4,"score":7}],"config":{"multiPk":{"userRankWidget":{"enabled":true}}},"currentRound":1,"gameMode":"multi_pk","leaderboard":[{"id":"m1","rank":1,"score":5},{"id":"m2","rank":2,"score":3}],"mode":"multi_pk","multiPk":{"positions":[{"anchorId":"m1","roundScore":0,"score":6},{"anchorId":"m2","roundScore":5,"score":7},{"anchorId":5}]},"userRanking":[{"giftCount":2,"rank":1,"score":9,"senderTiktokId":"x","userAvatar":123,"userId":"u","userName":"U"},5],"widget":"main"})",
      R"({"anchors":[{"id":"m1","score":5},{"id":"m2","score":3}],"config":{"multiPk":{"userRankWidget":{"enabled":true}}},"currentRound":1,"gameMode":"multi_pk","leaderboard":[{"gapToPrevious":0,"id":"m2","rank":1,"score":7},{"gapToPrevious":1,"id":"m1","rank":2,"score":6}],"mode":"multi_pk","multiPk":{"positions":[{"anchorId":"m1","score":5},{"anchorId":"m2","roundScore":1,"score":3},{"anchorId":5}]},"userRanking":[{"giftCount":2,"rank":1,"score":9,"senderTiktokId":"x","userAvatar":123,"userId":"u","userName":"U"},5],"widget":"leaderboard"})",
      R"({"activeAnchorId":null,"anchors":[],"config":{"multiPk":{"userRankWidget":{"enabled":true}}},"configId":null,"countdown":null,"currentRound":1,"gameMode":"multi_pk","leaderboard":[],"mode":"multi_pk","progress":null,"roomId":null,"roomTiktokId":null,"roundClock":null,"roundRoster":null,"roundStatus":null,"sessionId":null,"status":null,"title":null,"totalDiamonds":null,"widget":"effect"})",
      R"({"anchors":[],"config":{"multiPk":{"userRankWidget":{"enabled":true}}},"configId":null,"currentRound":1,"gameMode":"multi_pk","leaderboard":[],"mode":"multi_pk","roomId":null,"roomTiktokId":null,"roundClock":null,"roundRoster":null,"roundStatus":null,"sessionId":null,"status":null,"title":null,"userRankConfig":{"displayRange":[1,10],"enabled":true,"showUserAvatar":true,"showUserName":true,"showUserScore":true,"title":""},"userRanking":[{"avatar":"","giftCount":2,"name":"U","rank":1,"score":9,"userId":"u"},{"avatar":"","giftCount":null,"name":null,"rank":null,"score":null,"userId":null}],"widget":"user_rank"})"}},
    {"sticker",
     R"({"mode":"sticker","sticker":{"currentAnchorLeaderboard":[{"id":"k","score":1,"rank":1}]},"anchors":[{"id":"k","score":1}]})",
     R"({"scoreAdjustments":[{"anchorId":"k","scoreDelta":5,"affectsProgress":true}]})",
     {R"({"anchors":[{"id":"k","score":1}],"gameMode":"sticker","mode":"sticker","sticker":{"currentAnchorLeaderboard":[{"id":"k","rank":1,"score":1}]},"widget":"main"})",
      R"({"anchors":[{"id":"k","score":1}],"gameMode":"sticker","mode":"sticker","sticker":{"currentAnchorLeaderboard":[{"gapToPrevious":0,"id":"k","rank":1,"score":6}]},"widget":"leaderboard"})",
      R"({"activeAnchorId":null,"anchors":[],"config":null,"configId":null,"countdown":null,"currentRound":null,"gameMode":"sticker","leaderboard":[],"mode":"sticker","progress":null,"roomId":null,"roomTiktokId":null,"roundClock":null,"roundRoster":null,"roundStatus":null,"sessionId":null,"status":null,"title":null,"totalDiamonds":null,"widget":"effect"})",
      R"({"anchors":[],"config":null,"configId":null,"currentRound":null,"gameMode":"sticker","leaderboard":[],"mode":"sticker","roomId":null,"roomTiktokId":null,"roundClock":null,"roundRoster":null,"roundStatus":null,"sessionId":null,"status":null,"title":null,"userRankConfig":{"displayRange":[1,10],"enabled":false,"showUserAvatar":true,"showUserName":true,"showUserScore":true,"title":""},"userRanking":[],"widget":"user_rank"})"}},
};

// In the free entry the main widget shows anchor a at 10 + 50 = 60, while the leaderboard shows
// 61. The extra point has round number 2.0, which does not match the current round 2 but still
// counts in the ranking. Anchor b gets its 5 points only in the ranking, 8 + 5 = 13, because they
// do not affect progress. Progress is (30 + 50 + 20 votes) / 200 = 0.5.
TEST(WidgetProjection, MatchesGoldenTextPerModeAndKind) {
  const RuntimeWidgetKind kinds[] = {RuntimeWidgetKind::main, RuntimeWidgetKind::leaderboard,
                                     RuntimeWidgetKind::effect, RuntimeWidgetKind::user_rank};
  for (const Golden& g : kGoldens) {
    // In the ended entry the round score 30 - 50 is floored at 0, while the anchor's own score
    // goes to 5 - 50 = -45 without a floor. The last result then has progress 10 votes / 100 =
    // 0.1, but the record of round 3 uses its own votes, (4 + 1) / 100 = 0.05.
    const Json state = Json::parse(g.state);
    // In the pk entry round 2 is split, so each side keeps its own points: d gets 4 and t gets 3.
    // Round 3 uses the defender method, so d receives both sides' points, 4 + 2.5 rounded to 7.
    // The leaderboard therefore has d at 10 + 4 + 7 = 21 and t at 7 + 3 = 10, a gap of 11.
    const Json adjustments = Json::parse(g.adjustments);
    // Kept to show that projecting works on a copy; the same state serves the four kinds in turn,
    // so a change made by one would spoil the next.
    const Json before = state;
    // The multi-PK entry shows how kinds differ: main keeps the ranking as it came and raises the
    // positions, m1 to 6 and m2 to 7, while leaderboard leaves the positions alone and puts m2
    // first with a gap of 7 - 6 = 1.
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(widget_project_runtime(state, kinds[k], &adjustments).dump(), g.expected[k])
          << g.name << " kind " << k;
    EXPECT_EQ(state, before) << g.name << ": the input must stay untouched";
  }
}

// Adjustments apply only when their config and session ids fit the state, here c1 and s1. The
// first two documents each break one id; the last two carry no adjustment list.
TEST(WidgetProjection, AdjustmentsOfAnotherConfigOrSessionChangeNothing) {
  const Json state = Json::parse(kGoldens[0].state);
  for (const char* adj : {R"({"configId":"other","sessionId":"s1","scoreAdjustments":[{"anchorId":"a","scoreDelta":5}]})",
                          R"({"configId":"c1","sessionId":"s2","scoreAdjustments":[{"anchorId":"a","scoreDelta":5}]})",
                          R"({"configId":"c1","sessionId":"s1"})", "null"}) {
    const Json adjustments = Json::parse(adj);
    // The expected output is the state plus the two labels that the projection adds. The ranking
    // must not even gain gapToPrevious, which appears once a list is reranked.
    Json expected = state;
    expected["widget"] = "leaderboard";
    expected["gameMode"] = "free";
    EXPECT_EQ(widget_project_runtime(state, RuntimeWidgetKind::leaderboard, &adjustments), expected) << adj;
  }
}

// The effect kind writes both pk side scores as numbers even with no adjustment document: the text
// x cannot be read as a number and the defender score is absent, so both become 0.
TEST(WidgetProjection, EffectOfPkWithoutAdjustmentsWritesNumericSideScores) {
  const Json state = Json::parse(R"({"mode":"pk","pk":{"attackerScore":"x"},"anchors":[{"id":"a"}]})");
  const Json out = widget_project_runtime(state, RuntimeWidgetKind::effect, nullptr);
  EXPECT_EQ(out["pk"].dump(), R"({"attackerScore":0,"defenderScore":0})");
  // The effect kind empties the anchor list, whatever the state held.
  EXPECT_EQ(out["anchors"], Json::array());
}

// A state that is a bare number has no members to read or label, so main returns it unchanged,
// without adding widget or gameMode.
TEST(WidgetProjection, StateThatIsNoObjectPassesThroughMainAndGivesNullEffect) {
  const Json state = 42;
  EXPECT_EQ(widget_project_runtime(state, RuntimeWidgetKind::main, nullptr), state);
  const Json effect = widget_project_runtime(state, RuntimeWidgetKind::effect, nullptr);
  // The object is const, and nlohmann::json requires a key to exist when a const object is
  // indexed. The mode member must therefore be present with the value null, not left out.
  EXPECT_TRUE(effect["mode"].is_null());
  // Only a pk state gets the side scores, so an unknown mode must not create the section.
  EXPECT_FALSE(effect.contains("pk"));
  EXPECT_EQ(widget_project_user_rank(state)["widget"], "user_rank");
}

// Reading accepts numbers, padded numeric text and booleans, and otherwise gives the fallback. The
// fallback is 7 because none of the convertible rows yields 7, so the two outcomes cannot be
// confused.
TEST(ProjectionRules, ReadsAndWritesNumbersByTheSharedRules) {
  struct Row {
    const char* value;
    double expected;
  } rows[] = {{"3", 3}, {"-2.5", -2.5}, {R"(" 12.5 ")", 12.5}, {"true", 1}, {"false", 0},
              {R"("abc")", 7}, {"null", 7}, {"[1]", 7}, {R"("inf")", 7}, {R"("")", 7}};
  for (const Row& r : rows) EXPECT_EQ(json_number_or(Json::parse(r.value), 7), r.expected) << r.value;
  // A null argument takes the same fallback path as a value that cannot be converted.
  EXPECT_EQ(json_number_or(nullptr, 7), 7);

  // Whole results are written as integers, so an adjusted score reads 3 and not 3.0; the golden
  // texts depend on this.
  EXPECT_EQ(json_number_value(3.0).dump(), "3");
  EXPECT_EQ(json_number_value(-4.0).dump(), "-4");
  EXPECT_EQ(json_number_value(2.5).dump(), "2.5");
  // This is 2 to the power 53, where a double stops representing each whole number exactly. From
  // here the value stays a float instead of being turned into an integer.
  EXPECT_TRUE(json_number_value(9007199254740992.0).is_number_float());
  // JSON has no notation for NaN or infinity, so both become null when the value is made.
  EXPECT_TRUE(json_number_value(std::nan("")).is_null());
  EXPECT_TRUE(json_number_value(std::numeric_limits<double>::infinity()).is_null());
}

// json_equal is stricter than the == of nlohmann::json, which finds 3 and 3.0 equal. The
// difference matters for round numbers: 2.0 must not match round 2.
TEST(ProjectionRules, ComparesNumbersByKind) {
  EXPECT_FALSE(json_equal(Json::parse("3"), Json::parse("3.0")));
  // Signed and unsigned integers are one kind here. The parser stores 3 as unsigned, while code
  // that builds a value from std::int64_t stores it as signed, and the two have to match.
  EXPECT_TRUE(json_equal(Json::parse("3"), Json(std::int64_t{3})));  // parsed unsigned, written signed
  EXPECT_TRUE(json_equal(Json::parse(R"({"a":[1,2.5]})"), Json::parse(R"({"a":[1,2.5]})")));
  // The strict rule also holds inside nested arrays and objects, not just at the top level.
  EXPECT_FALSE(json_equal(Json::parse(R"({"a":[1]})"), Json::parse(R"({"a":[1.0]})")));
  EXPECT_TRUE(optional_json_equal(nullptr, nullptr));
  const Json null_value;
  // An absent member and a member set to null are different values, while two absent members are
  // equal.
  EXPECT_FALSE(optional_json_equal(nullptr, &null_value));
}

// A mode's own section counts only when it has members. Here free has one and is chosen, while the
// empty pk section leads back to the whole config.
TEST(ProjectionRules, PicksTheModeSectionOrFallsBackToTheWholeConfig) {
  const Json config = Json::parse(R"({"pk":{},"free":{"x":1},"userRankWidget":{"enabled":true}})");
  EXPECT_EQ(mode_config_section(&config, "free").dump(), R"({"x":1})");
  EXPECT_EQ(mode_config_section(&config, "pk"), config);
  const Json empty = Json::object();
  EXPECT_EQ(mode_config_section(&empty, "pk").dump(), "{}");
  // A config that is no object has no sections and cannot be the fallback either, so the result is
  // an empty object.
  const Json text = "x";
  EXPECT_EQ(mode_config_section(&text, "pk").dump(), "{}");
}

// Round pairs come first from the finished records and then from the running round. The records
// include duplicates and malformed entries to show which ones are left out.
TEST(ProjectionRules, CollectsPkRoundPairsFromRecordsThenTheRunningRound) {
  const Json snapshot = Json::parse(R"({
    "roundStatus":"running","currentRound":3,
    "config":{"pk":{"scoringMethod":"split"}},
    "pk":{"defenderIds":[" a "],"attackerIds":["b"],"roundRecords":[
      {"roundNumber":2,"defenderAnchorId":"x","attackerAnchorId":"y"},
      {"roundNumber":2,"defenderAnchorId":"p","attackerAnchorId":"q","scoringMethod":"defender"},
      {"roundNumber":2.0,"defenderAnchorId":"m","attackerAnchorId":"n"},
      {"roundNumber":"4","defenderAnchorId":"m","attackerAnchorId":"n"},
      {"roundNumber":5,"defenderAnchorId":"  ","attackerAnchorId":"n"},
      {"roundNumber":6,"defenderAnchorId":"m","attackerAnchorId":"n","scoringMethod":""}]}})");
  const PkRoundPairs pairs = collect_pk_round_pairs(snapshot);
  // Rounds 2, 3 and 6 remain. The record with the text "4" as its round number is dropped, and so
  // is round 5, whose defender id is blank.
  ASSERT_EQ(pairs.size(), 3u);
  // The first record of a round wins: neither p and q nor the later record with 2.0 replaces x and
  // y.
  EXPECT_EQ(pairs.at(2).defenderAnchorId, "x");
  // A record without its own method counts as individual; it does not take the split method of the
  // config, which describes the running round.
  EXPECT_EQ(pairs.at(2).scoringMethod, "individual");
  // Round 3 has no record, so its pair is built from the first ids of each side, trimmed, and it
  // takes the method from the config.
  EXPECT_EQ(pairs.at(3).defenderAnchorId, "a");
  EXPECT_EQ(pairs.at(3).scoringMethod, "split");
  EXPECT_EQ(pairs.at(6).scoringMethod, "");

  // Changes only the status of a copy. Once the round is no longer running, the current ids may
  // not stand in for a record, and round 3 disappears.
  Json ended = snapshot;
  ended["roundStatus"] = "ended";
  EXPECT_EQ(collect_pk_round_pairs(ended).count(3), 0u);
}

// The level is derived from the score but only moves upwards. In the row with lv3 and 350 points
// the score alone would give lv2, as the row above it shows, yet the phase stays lv3.
TEST(ProjectionRules, RaisesTheSoloLevelButNeverLowersIt) {
  struct Row {
    const char* subMode;
    const char* phase;  // nullptr: none
    double score;
    const char* phaseOut;
    const char* targetOut;
    // Progress is the score divided by the target after the level has been raised. Stage at 299
    // has passed 100, so it aims at 300 and gives 299 / 300; free at 350 has passed 300, so it
    // aims at 600 and gives 350 / 600. Free at 50 aims at 300 already, not at 100, and gives 50 /
    // 300.
    const char* progressOut;
  } rows[] = {
      {"stage", "lv1", 299, "lv2", "300", "0.9966666666666667"},
      {"stage", "lv1", 600, "breakthrough", "600", "1"},
      {"free", "lv1", 350, "lv2", "600", "0.5833333333333334"},
      {"free", "lv1", 50, "lv1", "300", "0.16666666666666666"},
      {"free", "lv3", 350, "lv3", "600", "0.5833333333333334"},
      {"stage", nullptr, 150, "lv2", "300", "0.5"},
  };
  for (const Row& r : rows) {
    Json p = Json::parse(R"({"config":{"solo":{
      "stage":{"level1Score":100,"level2Score":300,"level3Score":600},
      "free":{"level1Score":100,"level2Score":300,"level3Score":600}}},"solo":{}})");
    // Both sub-modes have the same thresholds in this config, so differences between the stage and
    // free rows come from the sub-mode alone.
    p["config"]["solo"]["subMode"] = r.subMode;
    // Left out altogether for the nullptr row, which checks that a state without a phase still
    // gets one: 150 points pass 100, so lv2 with 150 / 300 = 0.5.
    if (r.phase) p["solo"]["phase"] = r.phase;
    // Updates the state in place, writing phase and target under solo but progress at the top
    // level.
    refresh_solo_level(p, r.score);
    EXPECT_EQ(p["solo"]["phase"], r.phaseOut) << r.subMode << " " << r.score;
    // The text is compared so that a target written as 300.0 would fail.
    EXPECT_EQ(p["solo"]["targetScore"].dump(), r.targetOut) << r.subMode << " " << r.score;
    EXPECT_EQ(p["progress"].dump(), r.progressOut) << r.subMode << " " << r.score;
  }
  // These two phases are final for this function. Even 10,000 points leave the phase, the target
  // and the progress exactly as they were.
  for (const char* fixed : {"fever", "breakthrough"}) {
    Json p = Json::parse(R"({"solo":{"targetScore":1},"progress":0.3})");
    p["solo"]["phase"] = fixed;
    const Json before = p;
    refresh_solo_level(p, 10000);
    EXPECT_EQ(p, before);
  }
  // With no config there are no thresholds: the phase starts at lv1 and the target is written as
  // 0. The function must not divide by that 0; the expected progress is what 499999.5 / 999999
  // gives, exactly 0.5.
  Json bare = Json::parse(R"({"solo":{}})");
  refresh_solo_level(bare, 499999.5);
  EXPECT_EQ(bare.dump(), R"({"progress":0.5,"solo":{"phase":"lv1","targetScore":0}})");
}

// The three calls share the score 150, the target 200 and the old progress 0.4, and vary the
// second and fourth arguments. With the fourth argument false the round counts as reached although
// 150 is below 200.
TEST(ProjectionRules, EvaluatesRoundTargets) {
  const Json result = Json::object();
  auto a = evaluate_round_result_target(result, std::nullopt, 150, false, 200, 0.4);
  EXPECT_TRUE(a.targetReached);
  EXPECT_EQ(a.progress, 0.4);
  // The optional holds 0.0, which is still a value, so progress is worked out anew as 150 / 200 =
  // 0.75.
  auto b = evaluate_round_result_target(result, 0.0, 150, true, 200, 0.4);
  EXPECT_FALSE(b.targetReached);
  EXPECT_EQ(b.progress, 0.75);
  // Differs from the call before it only in the empty optional, and the old progress 0.4 is then
  // kept. An empty optional and one holding zero must not be treated alike.
  auto c = evaluate_round_result_target(result, std::nullopt, 150, true, 200, 0.4);
  EXPECT_FALSE(c.targetReached);
  EXPECT_EQ(c.progress, 0.4);
  const Json numbered = Json::parse(R"({"anchorId":7,"roundNumber":1})");
  // The round numbers agree, but the anchor id is the number 7 and the id looked for is the text
  // "7". Ids match only as text, so the result does not belong to that anchor.
  EXPECT_FALSE(round_result_matches(member(numbered, "roundNumber"), member(numbered, "anchorId"), Json(1), "7"));
  EXPECT_FALSE(non_empty_trimmed_text(nullptr));
  const Json blanks = "   ";
  // Text of blanks counts as no text once trimmed. This is how a blank anchor id is kept from
  // matching anything.
  EXPECT_FALSE(non_empty_trimmed_text(&blanks));
}

// Each bound is converted to a number, rounded, and limited: the lower one to at least 1, the
// upper one to at least the lower. So 2.6 becomes 3, 2.5 becomes 3, [0,5] starts at 1 and [5,2]
// becomes [5,5]. Booleans count as 1 and 0, which gives [1,1].
TEST(UserRankProjection, ResolvesDisplayRanges) {
  struct Row {
    const char* range;
    const char* expected;
  } rows[] = {{R"(["3",2.6])", "[3,3]"},   {"[0,5]", "[1,5]"},       {"[7]", "[1,10]"},
              {"[true,false]", "[1,1]"},   {"[2.5,10]", "[3,10]"},   {R"([-3.5,"x"])", "[1,10]"},
              {"[5,2]", "[5,5]"},          {R"("1-5")", "[1,10]"}};
  // An unusable bound takes its own default, so in [-3.5,"x"] the upper one becomes 10. A list
  // with one item, or a value that is no list, gives the whole default [1,10].
  for (const Row& r : rows) {
    // There is no pk section in this config, so the settings are found at the top level of the
    // config.
    Json snapshot = Json::parse(R"({"mode":"pk","config":{"userRankWidget":{}}})");
    snapshot["config"]["userRankWidget"]["displayRange"] = Json::parse(r.range);
    EXPECT_EQ(widget_project_user_rank(snapshot)["userRankConfig"]["displayRange"].dump(), r.expected) << r.range;
  }
}

// The same snapshot is projected twice, before and after the pk section gains a member, to show
// where the settings are looked up each time.
TEST(UserRankProjection, UsesTheModeSectionOnlyWhenItHasMembers) {
  Json snapshot = Json::parse(R"({"mode":"pk","title":"Show","config":{"pk":{},
    "userRankWidget":{"enabled":true,"title":"  Top fans  ","showUserName":"no"}}})");
  Json out = widget_project_user_rank(snapshot);
  EXPECT_EQ(out["userRankConfig"]["enabled"], true);
  // The settings keep the title as it was entered, while the widget's own title is the trimmed
  // form and replaces Show.
  EXPECT_EQ(out["userRankConfig"]["title"], "  Top fans  ");
  EXPECT_EQ(out["title"], "Top fans");
  // The text "no" is not a boolean, so the setting takes its default of true instead of being read
  // as a refusal.
  EXPECT_EQ(out["userRankConfig"]["showUserName"], true);

  // A single unrelated member is enough to make pk the chosen section. It has no userRankWidget,
  // so the top-level settings are no longer seen: enabled falls to false and the title returns to
  // the one in the state.
  snapshot["config"]["pk"]["x"] = 1;
  out = widget_project_user_rank(snapshot);
  EXPECT_EQ(out["userRankConfig"]["enabled"], false);
  EXPECT_EQ(out["title"], "Show");
}

// A list is reranked only if an adjustment really changes a score in it; otherwise its entries,
// ranks and missing gaps stay as they came.
TEST(LeaderboardAdjustment, ReranksOnlyChangedListsWithGaps) {
  Json p = Json::parse(R"({"leaderboard":[{"id":"a","score":10,"rank":1},{"id":"b","score":8,"rank":2}]})");
  // Entry b rises to 8 + 5 = 13 and passes a, which stays at 10. The order, the ranks and the gap
  // 13 - 10 = 3 are all rewritten, not just the score of b.
  apply_leaderboard_adjustments(p, {{"b", 5}});
  EXPECT_EQ(p["leaderboard"].dump(),
            R"([{"gapToPrevious":0,"id":"b","rank":1,"score":13},{"gapToPrevious":3,"id":"a","rank":2,"score":10}])");

  Json zero = Json::parse(R"({"leaderboard":[{"id":"b","score":1,"rank":9}]})");
  const Json before = zero;
  // A delta of 0 changes nothing, so even the odd rank 9 of a list with one entry survives and no
  // gap is added.
  apply_leaderboard_adjustments(zero, {{"b", 0}});
  EXPECT_EQ(zero, before);

  Json text = Json::parse(R"({"leaderboard":[{"id":"a","score":"12.5","rank":1}]})");
  // The score is text and is read as a number first: 12.5 + 0.5 = 13, written back as an integer.
  apply_leaderboard_adjustments(text, {{"a", 0.5}});
  EXPECT_EQ(text["leaderboard"][0]["score"].dump(), "13");
}

// With equal scores the old rank decides. Entry x comes first in the input, but its rank cannot be
// read as a number, so it goes behind y and z.
TEST(LeaderboardAdjustment, BreaksTiesByPreviousRankWithUnrankedLast) {
  const Json::array_t entries = Json::parse(R"([{"id":"x","score":5,"rank":"zz"},{"id":"y","score":5,"rank":4},
    {"id":"z","score":5,"rank":4},7])");
  // Entries y and z tie on both score and rank and keep their input order, so the sort must be
  // stable. The item 7 is no entry: it is put after the ranked ones, unchanged and without a rank.
  const Json out = rerank_leaderboard(entries);
  EXPECT_EQ(out.dump(), R"([{"gapToPrevious":0,"id":"y","rank":1,"score":5},{"gapToPrevious":0,"id":"z","rank":2,"score":5},)"
                        R"({"gapToPrevious":0,"id":"x","rank":3,"score":5},7])");
}

}  // namespace
}  // namespace zelto::widget
