/*
 * Checks the JSON form of the PK part, its nested revive state and the per-anchor round
 * adjustments. A filled fixture goes through the full snapshot writer against a golden file, while
 * the smaller tests start from default values and set a few fields. Much of the work is telling
 * apart three outcomes for an optional value: key left out, key present as null, and key with a
 * value.
 */
#include "runtime_engine/model/snapshot_pk.hpp"

#include <gtest/gtest.h>

#include "runtime_engine/model/snapshot_runtime.hpp"
#include "snapshot_fixtures.hpp"

namespace zelto::engine {
namespace {

using nlohmann::json;
using testing::snapshot_contribution;
using testing::snapshot_gift;

// The 60 and the pair 50, 10 turn up again in pk_part's revive, as its countdownSeconds and the
// start of its delay trigger. Keep them in step when changing either.
RuntimePkReviveConfig revive_config() { return {true, 2, 60, {{50, 10}}}; }

// A finished attempt that fell short, 40 of 100, hence "failed". The same record is listed both in
// the PK part's reviveRecords and inside the revive state.
RuntimePkReviveRecord revive_record() {
  RuntimePkReviveRecord record;
  record.id = "pk-revive-1";
  record.roundNumber = 1;
  record.startedAt = 1699999970000;
  record.endedAt = 1700000000000;
  record.anchorId = "a1";
  record.anchorName = "One";
  record.targetScore = 100;
  record.score = 40;
  record.configSnapshot = revive_config();
  record.result = "failed";
  return record;
}

// The times form one sequence: the normal round ends at 1699999960000, the revive starts 10
// seconds later, its delay trigger fires 10 seconds into it, and it ends at 1700000000000.
PkModeSnapshot pk_part() {
  PkModeSnapshot pk;
  pk.defenderIds = {"a1"};
  pk.attackerIds = {"a2"};
  pk.defenderScore = 10;
  pk.attackerScore = 0;
  pk.scoreVisible = false;
  pk.participantCount = 1;
  pk.defenderWinStreak = 2;
  pk.countdownEnabled = true;
  pk.defenderAnchorName = "One";
  pk.attackerAnchorName = "Two";
  pk.defenderAnchorAvatar = "https://img/1.png";
  pk.attackerAnchorAvatar = "";
  pk.defenderTargetGifts = {{"5655", "Rose", std::nullopt}};
  pk.attackerTargetGifts = {{}};
  pk.display.showRightAvatar = false;
  pk.countdownPhase = "main";
  pk.defenderGiftIds = {"5655"};
  pk.defenderTopSupporters = {snapshot_contribution(1, "u1", 10)};
  pk.defenderGiftDetails = {snapshot_gift("m2", 10)};
  RuntimePkRoundRecord round;
  round.id = "pk-round-1";
  round.roundNumber = 1;
  round.startedAt = 1699999900000;
  round.endedAt = 1699999960000;
  round.participantCount = 1;
  round.defenderAnchorId = "a1";
  round.defenderAnchorName = "One";
  round.attackerAnchorName = "Two";
  round.attackerScore = 5;
  round.winner = "attacker";
  round.attackerGiftDetails = {snapshot_gift("m1", 5)};
  round.contributions = {snapshot_contribution(1, "u1", 5)};
  pk.roundRecords = {round};
  pk.reviveRecords = std::vector<RuntimePkReviveRecord>{revive_record()};
  RuntimePkReviveSnapshot revive;
  revive.enabled = true;
  revive.phase = "ended";
  revive.anchorId = "a1";
  revive.anchorName = "One";
  revive.targetScore = 100;
  revive.score = 40;
  revive.countdownSeconds = 60;
  revive.startedAt = 1699999970000;
  revive.endedAt = 1700000000000;
  revive.triggeredByNormalRoundNumber = 1;
  revive.configSnapshot = revive_config();
  revive.delayTriggers = {{50, 10, 1699999980000, 50}};
  revive.records = {revive_record()};
  revive.result = "failed";
  pk.revive = revive;
  pk.winner = "attacker";
  // Given with a2 first on purpose of no ordering: written JSON has a1 before a2, since object
  // keys are sorted.
  pk.roundAdjustments = RoundAdjustments{{"a2", -5}, {"a1", 3}};
  return pk;
}

TEST(PkModeSnapshotWriter, GoldenFullSnapshot) {
  auto snapshot = testing::base_snapshot(GameMode::pk);
  snapshot.widgetToken = std::optional<std::string>("w1");
  snapshot.pk = pk_part();
  auto written = write_runtime_snapshot(snapshot);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written->dump(1), testing::golden_text("snapshot_pk.json"));
}

TEST(PkModeSnapshotWriter, OptionalKeysBeforeAnyRoundIsSettled) {
  const auto pk = write_pk_mode_snapshot({});
  for (const char* key : {"scoreVisible", "winner", "roundAdjustments", "revive", "reviveRecords"}) {
    EXPECT_FALSE(pk.contains(key)) << key;
  }
  EXPECT_EQ(pk["roundRecords"], json::array());
  EXPECT_FALSE(pk["display"].contains("showRightAvatar"));
  EXPECT_EQ(pk.size(), 26u);
  // A draw is a stored winner value, so its key appears; a missing key means that no winner has
  // been set.
  PkModeSnapshot draw;
  draw.winner = "draw";
  EXPECT_EQ(write_pk_mode_snapshot(draw)["winner"], "draw");
}

// An empty outer optional leaves the key out, a set outer with an empty inner writes null, and a
// set inner writes the value. The middle row passes an empty inner optional, which fills the outer
// one.
TEST(PkReviveSnapshotWriter, RoundIdAndRoundNumberHaveThreeStates) {
  struct Row {
    PkReviveRoundId roundId;
    std::optional<std::optional<std::int64_t>> roundNumber;
    const char* expected;  // the two keys as written, "" when both are left out
  } rows[] = {
      {std::nullopt, std::nullopt, ""},
      {std::optional<std::string>(), std::optional<std::int64_t>(), R"("roundId":null,"roundNumber":null)"},
      {std::optional<std::string>("pk-round-3"), std::optional<std::int64_t>(3),
       R"("roundId":"pk-round-3","roundNumber":3)"},
  };
  for (const auto& row : rows) {
    RuntimePkReviveSnapshot revive;
    revive.roundId = row.roundId;
    revive.roundNumber = row.roundNumber;
    auto written = write_pk_revive_snapshot(revive);
    json keys = json::object();
    for (const char* key : {"roundId", "roundNumber"}) {
      // The contains() check matters: operator[] on a non-const json inserts a missing key as
      // null, which would make the first row look like the second.
      if (written.contains(key)) keys[key] = written[key];
    }
    const auto text = keys.dump();
    // Cuts off the outer braces. For "{}" the length is 2, so substr(1, 0) gives the empty string
    // expected by the first row.
    EXPECT_EQ(text.substr(1, text.size() - 2), row.expected);
  }
}

TEST(PkReviveSnapshotWriter, IdleReviveWritesNullsAndLeavesOutWhatItDoesNotHold) {
  EXPECT_EQ(write_pk_revive_snapshot({}).dump(),
            R"({"active":false,"anchorId":null,"anchorName":"","available":false,)"
            R"("configSnapshot":{"countdownSeconds":0,"delayRules":[],"enabled":false,"requiredWinStreak":0},)"
            R"("continueWinStreak":true,"countdownSeconds":0,"delayTriggers":[],"enabled":false,)"
            R"("endedAt":null,"phase":"idle","records":[],"remainingSeconds":0,"score":0,"startedAt":null,)"
            R"("targetScore":0,"triggeredByNormalRoundNumber":null})");
  RuntimePkReviveSnapshot running;
  running.previousWinStreak = 2;
  // emplace() sets the optional to an empty list, which is written as []. Left unset, as in the
  // idle dump above, the key doesn't appear at all.
  running.giftDetails.emplace();
  running.userContributions = std::vector<RuntimeUserContribution>{snapshot_contribution(1, "u", 1)};
  running.participantCount = 1;
  running.autoPauseOnTimeout = true;
  const auto written = write_pk_revive_snapshot(running);
  EXPECT_EQ(written["previousWinStreak"], 2);
  EXPECT_EQ(written["giftDetails"], json::array());
  EXPECT_EQ(written["userContributions"].size(), 1u);
  EXPECT_EQ(written["participantCount"], 1);
  EXPECT_EQ(written["autoPauseOnTimeout"], true);
}

// Sorting is by byte value, so uppercase "B" comes before "a". The second write reuses the same
// object and replaces the earlier map with null. The field writer thus writes null for an absent
// map, whereas the whole PK part leaves the key out.
TEST(RoundAdjustmentsWriter, IdsComeOutSortedAndAbsentIsNullOnItsOwn) {
  json part = json::object();
  write_round_adjustments_field(part, RoundAdjustments{{"b", -2}, {"a", 7}, {"B", 1}});
  EXPECT_EQ(part.dump(), R"({"roundAdjustments":{"B":1,"a":7,"b":-2}})");
  write_round_adjustments_field(part, std::nullopt);
  EXPECT_EQ(part.dump(), R"({"roundAdjustments":null})");
  json snapshot = json::object();
  write_pk_mode_field(snapshot, std::nullopt);
  EXPECT_EQ(snapshot.dump(), R"({"pk":null})");
}

}  // namespace
}  // namespace zelto::engine
