/*
 * Checks the JSON form of the sticker board part: pages of slots, gift lists, leaderboards, round
 * records and gameplay effects. Small builders supply one gift, one anchor rank and one user
 * contribution, which the large fixture reuses for both its overall and its current-round lists
 * before the golden comparison. The remaining tests write default or nearly default values to pin
 * the omitted keys, the nulls and the empty arrays.
 */
#include "runtime_engine/model/snapshot_sticker.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "runtime_engine/model/snapshot_runtime.hpp"
#include "snapshot_fixtures.hpp"

namespace zelto::engine {
namespace {

using nlohmann::json;
using testing::snapshot_gift;

// A gift tied to an anchor. The fixture's round record builds the other kind by hand, with
// bindType "none", no anchor and a gameplay gift id instead.
StickerGiftDetail sticker_gift(std::string message_id) {
  StickerGiftDetail gift;
  gift.detail = snapshot_gift(std::move(message_id), 1);
  gift.bindType = "auto";
  gift.sourceType = "anchor_exclusive";
  gift.anchorId = "a1";
  gift.anchorName = "One";
  return gift;
}

// The single gift of quantity 1 and unit price 1 made by sticker_gift is why score, giftCount and
// giftScore are all 1 here and in user_contribution.
StickerAnchorRank anchor_rank() {
  StickerAnchorRank rank;
  rank.id = "a1";
  rank.name = "One";
  rank.score = 1;
  rank.rank = 1;
  rank.supporterCount = 1;
  rank.giftCount = 1;
  rank.giftScore = 1;
  rank.otherGifts = {{"5655", "Rose", std::nullopt, 1, 1}};
  return rank;
}

StickerUserContribution user_contribution() {
  StickerUserContribution user;
  user.rank = 1;
  user.userId = "u1";
  user.userName = "Ann";
  user.userAvatar = "https://img/ann.png";
  user.score = 1;
  user.giftCount = 1;
  user.anchors = {{"a1", "One", std::nullopt, 1}};
  return user;
}

// Covers contrasting cases side by side: a bound slot and a blank one, a page with slots and a
// page without, an anchor gift in the live lists and a gameplay gift in the round record. Changing
// a value here also changes the text expected from the golden file.
StickerModeSnapshot sticker_part() {
  StickerModeSnapshot sticker;
  sticker.type = "scoring";
  sticker.layoutPreset = "grid_2x3";
  sticker.danceModel = "team";
  // Held as ready-made JSON instead of a typed struct, so the fixture parses it from text.
  sticker.teamStyle = json::parse(R"({"red":{"color":"#f00"}})");
  InteractiveVoteConfig vote;
  vote.enabled = true;
  vote.commentKeywordMode = "custom";
  vote.commentKeywords = {{"a1", "one"}};
  sticker.interactiveVote = vote;
  StickerSlotSnapshot bound;
  bound.slotIndex = 0;
  bound.sourceType = "anchor_exclusive";
  bound.anchorId = "a1";
  bound.label = "One";
  bound.giftId = "5655";
  bound.giftName = "Rose";
  bound.effectId = 3;
  bound.anchorName = "One";
  bound.autoSwitchEnabled = false;
  bound.quantity = 1;
  bound.score = 1;
  bound.roundScore = 1;
  bound.effectRank = 1;
  // The slot times fit together: decay ends 10 seconds after the last trigger, 1700000000000 +
  // 10000 = 1700000010000.
  bound.decayProgress = 0.25;
  bound.decayEndsAt = 1700000010000;
  bound.lastTriggeredAt = 1700000000000;
  StickerSlotSnapshot blank;
  blank.slotIndex = 1;
  blank.sourceType = "gameplay";
  blank.label = "";
  sticker.pages = {{"A", {bound, blank}}, {"B", {}}};
  sticker.activeAnchorIds = {"a1"};
  sticker.currentPage = "A";
  sticker.scoreDisplay = "score";
  sticker.backgroundEffect = {true, "score", "top3", "#ffffff"};
  sticker.countdownAlign = "left";
  sticker.scoreVisible = false;
  sticker.flipInterval = 10;
  sticker.currentGiftDetails = {sticker_gift("m2")};
  sticker.currentRoundGiftDetails = {sticker_gift("m2")};
  sticker.currentAnchorLeaderboard = {anchor_rank()};
  sticker.currentRoundAnchorLeaderboard = {anchor_rank()};
  sticker.currentUserContributions = {user_contribution()};
  sticker.currentRoundUserContributions = {user_contribution()};
  // Ids are strings and are written in sorted order, so "5655" precedes "7934" in the output
  // although it is listed second.
  sticker.currentRoundGameplayGiftQuantities = {{"7934", 2}, {"5655", 1}};
  StickerRoundRecord round;
  round.id = "sticker-round-1";
  round.roundNumber = 1;
  round.startedAt = 1699999900000;
  round.endedAt = 1699999960000;
  round.totalDiamonds = 1;
  StickerGiftDetail unbound;
  unbound.detail = snapshot_gift("m1", 1);
  unbound.bindType = "none";
  unbound.sourceType = "gameplay";
  unbound.gameplayGiftId = "7934";
  unbound.gameplayGiftName = "Dance";
  round.giftDetails = {unbound};
  round.anchorLeaderboard = {anchor_rank()};
  round.userContributions = {user_contribution()};
  round.activeAnchorIds = {"a1"};
  round.gameplayGiftQuantities = {{"7934", 1}};
  sticker.roundRecords = {round};
  // Initialised by position, with several neighbouring members of the same type, so a swapped pair
  // would still compile. The end time 1700000005000 is the start plus the duration of 5 seconds,
  // and the gameplay gift below repeats that duration and end.
  sticker.activeGameplayEffect =
      StickerGameplayEffect{"7934",       "7934",        "Dance", "Dance!",      "https://img/dance.gif",
                            std::nullopt, 1700000005000, 5,       1700000000000, 1700000005000};
  sticker.gameplayGifts = {
      {"7934", "Dance", "Dance!", "https://img/d.png", 3, "https://img/dance.gif", 5, 4, 1700000005000}};
  sticker.exclusiveGiftAutoBindEnabled = true;
  sticker.autoSwitchAnchorIds = {"a1"};
  return sticker;
}

TEST(StickerModeSnapshotWriter, GoldenFullSnapshot) {
  auto snapshot = testing::base_snapshot(GameMode::sticker);
  // Replaces the base clock, which has an end time, with one whose last member is empty, so this
  // golden file covers a clock without an end.
  snapshot.roundClock = {30, 1700000000000, std::nullopt};
  snapshot.sticker = sticker_part();
  auto written = write_runtime_snapshot(snapshot);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written->dump(1), testing::golden_text("snapshot_sticker.json"));
}

TEST(StickerModeSnapshotWriter, OptionalKeysOfAPlainBoard) {
  const auto sticker = write_sticker_mode_snapshot({});
  for (const char* key : {"danceModel", "teamStyle", "interactiveVote", "scoreVisible",
                          "currentRoundGameplayGiftQuantities", "gameplayGifts"}) {
    EXPECT_FALSE(sticker.contains(key)) << key;
  }
  EXPECT_TRUE(sticker["activeGameplayEffect"].is_null());
  EXPECT_EQ(sticker["backgroundEffect"].dump(), R"({"basis":"recent","color":"","enabled":false,"range":"none"})");
  // A list with no entries is still written as an empty array, unlike the optional keys above, so
  // readers can iterate these without checking for the key.
  for (const char* key : {"pages", "activeAnchorIds", "currentGiftDetails", "currentRoundGiftDetails",
                          "currentAnchorLeaderboard", "currentRoundAnchorLeaderboard", "currentUserContributions",
                          "currentRoundUserContributions", "roundRecords", "autoSwitchAnchorIds"}) {
    EXPECT_EQ(sticker[key], json::array()) << key;
  }
  // The total guards against a new key slipping in unnoticed; an added field that is always
  // written must raise it.
  EXPECT_EQ(sticker.size(), 31u);
}

// Two kinds of unset slot field show up in the dump: the times stay as null, while anchor, gift
// and effect fields vanish. A bare round record likewise omits activeAnchorIds and
// gameplayGiftQuantities but keeps its empty lists.
TEST(StickerModeSnapshotWriter, BareSlotAndBareRoundRecord) {
  StickerModeSnapshot sticker;
  StickerSlotSnapshot slot;
  // NaN has no JSON form, so decayProgress is expected as null in the dump, whereas an ordinary
  // value such as the fixture's 0.25 is a number.
  slot.decayProgress = std::numeric_limits<double>::quiet_NaN();
  sticker.pages = {{"A", {slot}}};
  sticker.roundRecords.emplace_back();
  const auto written = write_sticker_mode_snapshot(sticker);
  EXPECT_EQ(written["pages"][0]["slots"][0].dump(),
            R"({"commentVotes":0,"decayEndsAt":null,"decayProgress":null,"effectRank":0,"label":"",)"
            R"("lastTriggeredAt":null,"likeVotes":0,"quantity":0,"roundScore":0,"score":0,"slotIndex":0,)"
            R"("sourceType":""})");
  EXPECT_EQ(written["roundRecords"][0].dump(),
            R"({"anchorLeaderboard":[],"endedAt":0,"giftDetails":[],"id":"","roundNumber":0,"startedAt":0,)"
            R"("totalDiamonds":0,"userContributions":[]})");
}

// The caller passes the key, here "q", so one writer can serve differently named quantity maps. In
// the last check multiPk is written second yet printed first, again because keys are sorted.
TEST(StickerModeSnapshotWriter, QuantityMapSortsIdsAndAbsentPartIsNull) {
  json object = json::object();
  write_gift_quantities_field(object, "q", {{"b", 2}, {"a", 1}});
  EXPECT_EQ(object.dump(), R"({"q":{"a":1,"b":2}})");
  json snapshot = json::object();
  write_sticker_mode_field(snapshot, std::nullopt);
  write_multi_pk_mode_field(snapshot, std::nullopt);
  EXPECT_EQ(snapshot.dump(), R"({"multiPk":null,"sticker":null})");
}

}  // namespace
}  // namespace zelto::engine
