/*
 * Pins the JSON that the snapshot writers produce, mostly by comparing the whole dumped text. Each
 * case fills a plain struct, passes it to one writer and checks the result, so a renamed key, a
 * changed default or a key that appears or vanishes breaks a test. The expected strings list keys
 * alphabetically because nlohmann::json sorts object keys, whatever order the writer sets them in.
 * The early cases cover single parts, and the last one runs write_runtime_snapshot over a complete
 * snapshot.
 */
#include "runtime_engine/model/snapshot.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "runtime_engine/model/snapshot_runtime.hpp"
#include "snapshot_fixtures.hpp"

namespace zelto::engine {
namespace {

using nlohmann::json;

TEST(SnapshotValueSets, StatusAndRoundStatusTexts) {
  // The pairs are listed by hand, so a new enumerator is covered only once it gets a row here.
  const std::pair<RuntimeSnapshotStatus, const char*> statuses[] = {
      {RuntimeSnapshotStatus::idle, "idle"},           {RuntimeSnapshotStatus::connecting, "connecting"},
      {RuntimeSnapshotStatus::connected, "connected"}, {RuntimeSnapshotStatus::running, "running"},
      {RuntimeSnapshotStatus::paused, "paused"},       {RuntimeSnapshotStatus::ended, "ended"},
      {RuntimeSnapshotStatus::error, "error"}};
  for (const auto& [status, text] : statuses) EXPECT_EQ(runtime_snapshot_status_text(status), text);
  const std::pair<RuntimeRoundStatus, const char*> rounds[] = {{RuntimeRoundStatus::idle, "idle"},
                                                               {RuntimeRoundStatus::running, "running"},
                                                               {RuntimeRoundStatus::paused, "paused"},
                                                               {RuntimeRoundStatus::ended, "ended"}};
  for (const auto& [status, text] : rounds) EXPECT_EQ(runtime_round_status_text(status), text);
}

TEST(SnapshotCommonParts, AnchorWithoutOptionalValuesWritesEightKeys) {
  RuntimeAnchorSnapshot anchor;
  anchor.id = "a";
  anchor.name = "A";
  anchor.score = -3;
  json snapshot = json::object();
  write_anchor_snapshots_field(snapshot, {anchor});
  // A negative score is written as it stands, and the flags and counts that were not set still
  // appear with their defaults.
  EXPECT_EQ(snapshot.dump(),
            R"({"anchors":[{"displayOrder":0,"id":"a","isActive":false,"isEliminated":false,"name":"A",)"
            R"("roundCount":0,"roundScore":0,"score":-3}]})");

  // Each of these six optional values adds one key to the eight above, which gives the 14 counted
  // below. Writing into the same snapshot also shows that the field is replaced: an appended
  // anchor would leave the eight-key one at index 0.
  anchor.tiktokId = "tt";
  anchor.avatar = "av";
  anchor.exclusiveGiftId = "g";
  anchor.exclusiveGiftIconUrl = "gi";
  anchor.exclusiveGiftName = "gn";
  anchor.team = "red";
  write_anchor_snapshots_field(snapshot, {anchor});
  EXPECT_EQ(snapshot["anchors"][0].size(), 14u);
}

TEST(SnapshotCommonParts, LeaderboardLeavesOutZeroVotes) {
  // A row may set only one of the two counts, since its single votes fragment is used for
  // whichever is non-zero.
  struct Row {
    std::int64_t comments, likes;
    const char* votes;
  } rows[] = {{0, 0, ""}, {0, 3, R"("likeVotes":3,)"}, {2, 0, R"("commentVotes":2,)"}};
  for (const auto& row : rows) {
    RuntimeLeaderboardEntry entry;
    entry.id = "a";
    entry.name = "A";
    entry.rank = 1;
    entry.commentVotes = row.comments;
    entry.likeVotes = row.likes;
    json snapshot = json::object();
    write_leaderboard_field(snapshot, {entry});
    // The fragment's place follows key order: commentVotes sorts before id, while likeVotes falls
    // between isEliminated and name. The first row has neither count, so neither key may appear.
    EXPECT_EQ(snapshot["leaderboard"][0].dump(), std::string(R"({)") + (row.comments ? row.votes : "") +
                                                     R"("id":"a","isActive":false,"isEliminated":false,)" +
                                                     (row.likes ? row.votes : "") +
                                                     R"("name":"A","rank":1,"roundCount":0,"score":0})");
  }
}

TEST(SnapshotCommonParts, RosterGroupsTakeTheLabelsOfTheirKey) {
  struct Row {
    const char* key;
    const char* expected;
  } rows[] = {
      {"all",
       R"({"anchorIds":["a"],"key":"all","label":"This Round","labelKey":"runtime.roundRoster.thisRoundParticipation"})"},
      {"active",
       R"({"anchorIds":["a"],"key":"active","label":"Current Anchor","labelKey":"runtime.roundRoster.thisRoundAppearance"})"},
      {"defender",
       R"({"anchorIds":["a"],"key":"defender","label":"Defender","labelKey":"runtime.roundRoster.defender"})"},
      {"attacker",
       R"({"anchorIds":["a"],"key":"attacker","label":"Attacker","labelKey":"runtime.roundRoster.attacker"})"},
      {"multi_pk",
       R"({"anchorIds":["a"],"key":"multi_pk","label":"Current On Stage","labelKey":"runtime.roundRoster.currentOnStage"})"},
      {"bench", R"({"anchorIds":["a"],"key":"bench","label":""})"},
  };
  for (const auto& row : rows) {
    RuntimeRoundRoster roster;
    // Only the key and the ids are passed in, so the labels come from the key alone. A key without
    // a known label, such as bench, gets an empty label and no labelKey.
    roster.groups = {make_round_roster_group(row.key, {"a"})};
    json snapshot = json::object();
    write_round_roster_field(snapshot, roster);
    EXPECT_EQ(snapshot["roundRoster"]["groups"][0].dump(), row.expected);
    // No waiting ids were set, yet the key must hold an empty array; a missing key would read as
    // null and fail.
    EXPECT_EQ(snapshot["roundRoster"]["waitingAnchorIds"], json::array());
  }
}

TEST(SnapshotCommonParts, ClockAndTargetGift) {
  EXPECT_EQ(write_runtime_clock_snapshot({12, 1000, std::nullopt}).dump(),
            R"({"endsAt":null,"remainingSeconds":12,"syncedAt":1000})");
  // Unset clock times are written as null, whereas the unset gift icon below is left out
  // altogether.
  EXPECT_EQ(write_runtime_clock_snapshot({}).dump(), R"({"endsAt":null,"remainingSeconds":null,"syncedAt":0})");
  EXPECT_EQ(write_runtime_target_gift({"g", "Rose", std::nullopt}).dump(), R"({"giftId":"g","giftName":"Rose"})");
  EXPECT_EQ(write_runtime_target_gift({"g", "Rose", "i"}).dump(), R"({"giftIcon":"i","giftId":"g","giftName":"Rose"})");
}

TEST(SnapshotCommonParts, FlattenedGiftDetailWritesTheRequiredKeysThenTheCallers) {
  json object = json::object();
  object["bindType"] = "auto";
  // The gift's 13 required keys join the object the caller has already begun, so bindType must
  // survive.
  write_flattened_gift_detail(object, testing::snapshot_gift("m1", 3));
  EXPECT_EQ(object.dump(),
            R"({"bindType":"auto","displayQuantity":3,"giftId":"5655","giftName":"Rose","isCombo":false,)"
            R"("messageId":"m1","messageTimestamp":1700000000000,"quantity":3,"repeatCount":1,)"
            R"("repeatEnd":true,"totalPrice":3,"unitPrice":1,"userId":"u1","userName":"Ann"})");
  json full = json::object();
  write_flattened_gift_detail(full, testing::snapshot_gift("m1", 3, true));
  // No bindType here, so the 30 keys are the 13 required ones plus 17 optional ones.
  EXPECT_EQ(full.size(), 30u);
}

TEST(RuntimeSnapshotWriter, PresenceRulesOfTheSharedKeys) {
  RuntimeSnapshot snapshot;
  // JSON has no NaN, so progress must read null in the text, while the round number of -1 below
  // passes through unchanged.
  snapshot.progress = std::numeric_limits<double>::quiet_NaN();
  snapshot.currentRound = -1;
  auto written = write_runtime_snapshot(snapshot);
  // Stops the test on a failed write, because the next line dereferences the result.
  ASSERT_TRUE(written.ok());
  // The keys widgetToken, roundStatus, roundPrepared and userRanking are absent while unset,
  // unlike roomId or sessionId, which are written as null.
  EXPECT_EQ(written->dump(), R"({"activeAnchorId":null,"anchors":[],"config":null,"configId":null,"countdown":null,)"
                             R"("currentRound":-1,"leaderboard":[],"mode":"free","progress":null,"roomId":null,)"
                             R"("roomTiktokId":null,"roundClock":{"endsAt":null,"remainingSeconds":null,"syncedAt":0},)"
                             R"("roundRoster":{"groups":[],"participatingAnchorIds":[],"waitingAnchorIds":[]},)"
                             R"("sessionId":null,"status":"idle","title":"","totalDiamonds":0})");

  // The token is an optional inside an optional: emplace() engages the outer one and leaves the
  // inner empty, meaning a token that is present but null.
  snapshot.widgetToken.emplace();
  snapshot.roundStatus = RuntimeRoundStatus::paused;
  // False and the empty ranking below are set values, so both keys must be written.
  snapshot.roundPrepared = false;
  snapshot.userRanking.emplace();
  snapshot.progress = 1.0;
  written = write_runtime_snapshot(snapshot);
  ASSERT_TRUE(written.ok());
  EXPECT_TRUE((*written)["widgetToken"].is_null());
  EXPECT_EQ((*written)["roundStatus"], "paused");
  EXPECT_EQ((*written)["roundPrepared"], false);
  EXPECT_EQ((*written)["userRanking"], json::array());
  // Compared as text because nlohmann::json treats 1 and 1.0 as equal, and only the dump shows
  // that the number stayed a floating-point one.
  EXPECT_EQ((*written)["progress"].dump(), "1.0");
  snapshot.widgetToken = std::optional<std::string>("tok");
  EXPECT_EQ((*write_runtime_snapshot(snapshot))["widgetToken"], "tok");
}

}  // namespace
}  // namespace zelto::engine
