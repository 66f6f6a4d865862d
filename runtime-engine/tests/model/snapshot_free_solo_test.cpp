/*
 * Checks how the free and solo parts of a runtime snapshot become JSON. The golden tests fill a
 * part, attach it to the shared base snapshot, write the whole and compare the indented text with
 * a stored file. The other tests call the part writers directly, mostly on default values, to pin
 * which keys are left out, which become null and what happens to NaN and infinity. Expected
 * strings list keys alphabetically because nlohmann::json keeps object keys sorted.
 */
#include "runtime_engine/model/snapshot_free_solo.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "runtime_engine/model/snapshot_runtime.hpp"
#include "snapshot_fixtures.hpp"

namespace zelto::engine {
namespace {

using nlohmann::json;
using testing::snapshot_contribution;
using testing::snapshot_gift;

// Only the avatar flag is switched off; the score and anchor name flags keep their defaults, so
// the golden text covers both a written and an omitted flag.
FreeModeSnapshot free_part() {
  FreeModeSnapshot free;
  free.targetScoreEnabled = true;
  free.targetScore = 100;
  free.anchorAvatarVisible = false;
  free.interactiveVote = FreeInteractiveVoteSnapshot{true, true, false, 2, 5, true};
  free.currentRoundScore = 10;
  free.currentRoundContributions = {snapshot_contribution(1, "u1", 10)};
  free.currentRoundGiftDetails = {snapshot_gift("m2", 10)};
  // Initialised by position, so reordering the struct's members changes what these values mean.
  // They agree with the record below: 120 scored against a target of 100 gives progress 1.2, which
  // goes above 1 once the target is passed.
  free.lastRoundResult = FreeRoundResult{1, "a1", "One", 120, true, 100, 1.2, true};
  FreeRoundRecord record;
  record.id = "free-round-1";
  record.roundNumber = 1;
  record.anchorId = "a1";
  record.anchorName = "One";
  record.startedAt = 1699999900000;
  record.endedAt = 1699999960000;
  record.score = 120;
  record.targetScoreEnabled = true;
  record.targetScore = 100;
  record.progressAtEnd = 1.2;
  record.targetReached = true;
  record.contributions = {snapshot_contribution(1, "u1", 120)};
  record.giftDetails = {snapshot_gift("m1", 120)};
  record.phaseAtEnd = "ended";
  record.commentVotes = 2;
  record.likeVotes = 0;
  free.roundRecords = {record};
  free.selectedAnchorId = "a1";
  free.eliminatedAnchorIds = {"a3"};
  free.autoPausedAtZero = false;
  return free;
}

TEST(FreeModeSnapshotWriter, GoldenFullSnapshot) {
  auto snapshot = testing::base_snapshot(GameMode::free);
  snapshot.free = free_part();
  auto written = write_runtime_snapshot(snapshot);
  // ASSERT rather than EXPECT, because the next line dereferences the result and must not run
  // after a failed write.
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written->dump(1), testing::golden_text("snapshot_free.json"));
}

TEST(FreeModeSnapshotWriter, VisibilityFlagsAndVoteCountingAreWrittenOnlyInTheirRareState) {
  FreeModeSnapshot free;
  auto all_true = write_free_mode_snapshot(free);
  EXPECT_FALSE(all_true.contains("scoreVisible"));
  EXPECT_FALSE(all_true.contains("anchorNameVisible"));
  EXPECT_FALSE(all_true.contains("anchorAvatarVisible"));
  free.scoreVisible = false;
  auto score_hidden = write_free_mode_snapshot(free);
  EXPECT_EQ(score_hidden["scoreVisible"], false);
  EXPECT_FALSE(score_hidden.contains("anchorNameVisible"));

  // Comparing the whole dump also proves that a default vote yields just these five keys; a sixth
  // would fail here.
  free.interactiveVote = FreeInteractiveVoteSnapshot{};
  EXPECT_EQ(write_free_mode_snapshot(free)["interactiveVote"].dump(),
            R"({"bubbleEnabled":true,"commentVotes":0,"enabled":false,"likeVotes":0,"showVotes":true})");
}

TEST(FreeModeSnapshotWriter, BeforeTheFirstRoundEnds) {
  EXPECT_EQ(write_free_mode_snapshot({}).dump(),
            R"({"currentRoundContributions":[],"currentRoundScore":0,"eliminatedAnchorIds":[],)"
            R"("roundRecords":[],"selectedAnchorId":null,"targetScore":0,"targetScoreEnabled":false})");
}

// An unset progressAtEnd and an unset target leave their keys out of the record, while phaseAtEnd
// stays as null.
TEST(FreeModeSnapshotWriter, RoundRecordWithoutTargetAndWithNanProgress) {
  FreeModeSnapshot free;
  FreeRoundRecord record;
  record.id = "r";
  free.roundRecords = {record};
  EXPECT_EQ(write_free_mode_snapshot(free)["roundRecords"][0].dump(),
            R"({"anchorId":"","anchorName":"","contributions":[],"endedAt":0,"giftDetails":[],"id":"r",)"
            R"("phaseAtEnd":null,"roundNumber":0,"score":0,"startedAt":0,"targetReached":false})");
  // JSON has no NaN or infinity. A json value holding NaN is still a number until it is dumped, so
  // is_null() shows that the writer itself stores null.
  free.roundRecords[0].progressAtEnd = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(write_free_mode_snapshot(free)["roundRecords"][0]["progressAtEnd"].is_null());
  free.lastRoundResult = FreeRoundResult{};
  free.lastRoundResult->progressAtEnd = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(write_free_mode_snapshot(free)["lastRoundResult"]["progressAtEnd"].is_null());
}

TEST(SoloModeSnapshotWriter, GoldenFullSnapshot) {
  auto snapshot = testing::base_snapshot(GameMode::solo);
  snapshot.free = FreeModeSnapshot{};
  SoloModeSnapshot solo;
  solo.phase = SoloPhase::fever;
  solo.countdownPhase = SoloCountdownPhase::fever;
  solo.endTransitionClockRemainingSeconds = 5;
  solo.feverEnabled = true;
  solo.feverDuration = 30;
  solo.overflowToFever = true;
  solo.targetReached = true;
  solo.carriedCountdown = 12;
  solo.currentRoundGiftDetails = {snapshot_gift("m1", 5, true)};
  solo.feverTotalSeconds = 42;
  solo.feverRemainingSeconds = 40;
  // The clock is consistent: 40 seconds after 1700000000000 ms is 1700000040000 ms.
  solo.feverClock = RuntimeClockSnapshot{40, 1700000000000, 1700000040000};
  solo.anchorAvatarVisible = false;
  solo.numberStyle = 2;
  snapshot.solo = solo;
  auto written = write_runtime_snapshot(snapshot);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written->dump(1), testing::golden_text("snapshot_solo.json"));
}

// The key count catches a key added or dropped without this test being updated.
TEST(SoloModeSnapshotWriter, WritesEveryKeyAndANullFeverClock) {
  const auto solo = write_solo_mode_snapshot({});
  EXPECT_EQ(solo.size(), 19u);
  EXPECT_TRUE(solo["feverClock"].is_null());
  EXPECT_EQ(solo["currentRoundGiftDetails"], json::array());
  EXPECT_EQ(solo["anchorNameVisible"], true);
}

TEST(ModePartWriters, AnAbsentPartIsWrittenAsNullOnItsOwn) {
  json snapshot = json::object();
  write_free_mode_field(snapshot, std::nullopt);
  write_solo_mode_field(snapshot, std::nullopt);
  EXPECT_EQ(snapshot.dump(), R"({"free":null,"solo":null})");
}

}  // namespace
}  // namespace zelto::engine
