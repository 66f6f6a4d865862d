/*
 * Checks the JSON form of the multi-PK part, from one filled fixture and one blank position. The
 * fixture is used twice: written inside a full snapshot against a golden file, and written alone
 * so that its round record can be parsed back and compared with the original. The blank position
 * pins which keys stay present as null and which are left out.
 */
#include "runtime_engine/model/snapshot_multi_pk.hpp"

#include <gtest/gtest.h>

#include "runtime_engine/model/snapshot_runtime.hpp"
#include "snapshot_fixtures.hpp"

namespace zelto::engine {
namespace {

using nlohmann::json;
using testing::snapshot_contribution;
using testing::snapshot_gift;

// The optional position decides the whole binding. With 1 the gift is a "target_gift" of anchor
// a1; with nullopt it is "unassigned" and the anchor fields stay unset. The test is for presence,
// not value, so a position of 0 would also count as bound.
RuntimeMultiPkGiftDetail bound_gift(std::string message_id, std::optional<std::int64_t> position) {
  RuntimeMultiPkGiftDetail gift;
  gift.detail = snapshot_gift(std::move(message_id), 2);
  gift.bindType = position ? "target_gift" : "unassigned";
  gift.position = position;
  if (position) {
    gift.anchorId = "a1";
    gift.anchorName = "One";
  }
  return gift;
}

// One held and one vacant position, both live and in the round record. Amounts add up: each
// bound_gift is worth 2, so m2 and the unassigned m3 give user u1 the 4 in
// currentUserContributions, while position 1 scores only the 2 from m2.
MultiPkModeSnapshot multi_pk_part() {
  MultiPkModeSnapshot multi;
  multi.playerCount = 3;
  multi.participantCount = 1;
  multi.countdownEnabled = true;
  multi.countdownPhase = "main";
  multi.endTransitionClockDurationSeconds = 5;
  multi.singleGiftBindEnabled = true;
  MultiPkPositionSnapshot first;
  first.position = 1;
  first.anchorId = "a1";
  first.label = "Position 1";
  first.color = "#ff0000";
  first.giftIds = {"5655"};
  first.targetGifts = {{"5655", "Rose", "https://img/rose.png"}};
  first.targetGift = RuntimeTargetGift{"5655", "Rose", "https://img/rose.png"};
  first.score = 2;
  first.roundScore = 2;
  first.rank = 1;
  first.winCount = 1;
  first.winStreak = 1;
  first.topSupporters = {snapshot_contribution(1, "u1", 2)};
  first.giftDetails = {bound_gift("m2", 1)};
  MultiPkPositionSnapshot empty;
  empty.position = 2;
  empty.label = "Position 2";
  empty.color = "#00ff00";
  empty.rank = 2;
  multi.positions = {first, empty};
  multi.currentUserContributions = {snapshot_contribution(1, "u1", 4)};
  multi.currentUnassignedGiftDetails = {bound_gift("m3", std::nullopt)};
  RuntimeMultiPkRoundRecord round;
  round.id = "multi-pk-round-1-1699999960000";
  round.roundNumber = 1;
  round.startedAt = 1699999900000;
  round.endedAt = 1699999960000;
  round.participantCount = 1;
  round.winnerAnchorId = "a1";
  round.winnerAnchorIds = {"a1"};
  // Filled by position: number, anchor, label, colour, score, gifts. The vacant one uses nullopt
  // for the anchor, which the read-back test must recover.
  RuntimeMultiPkRoundPositionRecord held{1, "a1", "Position 1", "#ff0000", 2, {bound_gift("m1", 1)}};
  RuntimeMultiPkRoundPositionRecord vacant{2, std::nullopt, "Position 2", "#00ff00", 0, {}};
  round.positions = {held, vacant};
  round.contributions = {snapshot_contribution(1, "u1", 2)};
  multi.roundRecords = {round};
  multi.roundAdjustments = RoundAdjustments{{"a1", -1}};
  return multi;
}

TEST(MultiPkModeSnapshotWriter, GoldenFullSnapshot) {
  auto snapshot = testing::base_snapshot(GameMode::multi_pk);
  snapshot.roundRoster.groups = {make_round_roster_group("multi_pk", {"a1"})};
  snapshot.userRanking = std::vector<RuntimeUserContribution>{snapshot_contribution(1, "u1", 4)};
  snapshot.multiPk = multi_pk_part();
  auto written = write_runtime_snapshot(snapshot);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written->dump(1), testing::golden_text("snapshot_multi_pk.json"));
}

TEST(MultiPkModeSnapshotWriter, EmptyPositionWritesNullsAndEveryOtherKey) {
  MultiPkModeSnapshot multi;
  multi.positions.emplace_back();
  // Being const, this can't gain keys through operator[], so the checks below don't alter the
  // counted object.
  const auto written = write_multi_pk_mode_snapshot(multi);
  const auto& position = written["positions"][0];
  EXPECT_EQ(position.size(), 14u);
  EXPECT_TRUE(position["anchorId"].is_null());
  EXPECT_TRUE(position["targetGift"].is_null());
  EXPECT_FALSE(written.contains("scoreVisible"));
  EXPECT_FALSE(written.contains("roundAdjustments"));
  multi.scoreVisible = false;
  EXPECT_EQ(write_multi_pk_mode_snapshot(multi)["scoreVisible"], false);
}

// multi_pk_part() builds equal values on each call, so a second call serves as the expected side.
// Equality reaches into the nested positions, gifts and contributions, so a field lost by either
// writer or reader breaks it if it differs from its default.
TEST(MultiPkModeSnapshotWriter, WrittenRoundRecordsReadBack) {
  json part = write_multi_pk_mode_snapshot(multi_pk_part());
  auto read = read_runtime_multi_pk_round_record(part["roundRecords"][0]);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, multi_pk_part().roundRecords[0]);
}

}  // namespace
}  // namespace zelto::engine
