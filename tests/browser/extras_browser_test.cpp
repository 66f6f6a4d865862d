// The additional-features page in headless Chromium through the test origin,
// against the real native tool services, the fake vendor service's tool
// records and a loopback push server that plays the live room. One browser
// run (extras_page.mjs) signs in with the demo account, opens the Extras tab
// and drives each tool from its panel while the room sends comments, gifts,
// likes and follows; each test checks what the page saw and what the vendor
// kept.
#include "deck_room.hpp"
#include "played_once.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zelto::browsertest::DeckRoom;
using zelto::testing::kDemoRoomTiktokId;

struct Played {
  json seen;
  json voting;
  json timers;
  json giftRank;
  json checkIn;
  json borders;
  std::string output;
  json snapshot_of(const std::string& tool, const json& record) const { return snapshots.value(tool, json::object()).value(record["id"].get<std::string>(), json()); }
  json snapshots = json::object();
};

Played play() {
  Played out;
  DeckRoom room;
  out.seen = room.run_page(ZELTO_PAGE_SCRIPT, out.output);
  for (const char* tool : {"voting-tool", "timer", "gift-rank", "check-in", "interaction-goal"}) {
    json by_id = json::object();
    for (const auto& r : room.tools.records(tool, kDemoRoomTiktokId))
      by_id[r["id"].get<std::string>()] = room.tools.snapshot(tool, r["id"].get<std::string>());
    out.snapshots[tool] = by_id;
  }
  if (out.seen.is_null())
    for (const auto& call : room.vendor.calls())
      if (call.path.find("interaction-goal") != std::string::npos || call.path.find("check-in") != std::string::npos)
        std::cout << "vendor call: " << call.method << " " << call.path << " auth "
                  << (call.header("Authorization") ? call.header("Authorization")->substr(0, 14) : "-") << "\n";
  out.voting = room.tools.records("voting-tool", kDemoRoomTiktokId);
  out.timers = room.tools.records("timer", kDemoRoomTiktokId);
  out.giftRank = room.tools.records("gift-rank", kDemoRoomTiktokId);
  out.checkIn = room.tools.records("check-in", kDemoRoomTiktokId);
  out.borders = room.extra_tools.records("profile-border");
  return out;
}

class ExtrasInChromium : public zelto::testing::PlayedOnce<Played, play> {
 protected:
  static json config_of(const json& record) { return json::parse(record.at("configJson").get<std::string>()); }
};

TEST_F(ExtrasInChromium, OpensTheExtrasPageWithoutPageErrors) {
  EXPECT_TRUE(run_->seen["problems"].empty()) << run_->seen["problems"].dump();
  EXPECT_EQ(run_->seen["frame"]["search"], json::array({"lucky_draw", "lucky_fans"}));
  EXPECT_TRUE(run_->seen["frame"]["noMatch"].get<bool>());
}

TEST_F(ExtrasInChromium, CountsAVoteFromTheRoomsComments) {
  const json& vote = run_->seen["voting"];
  // Two comments for option 1 and one for option 2, counted by option number.
  EXPECT_EQ(vote["values"], json::array({"2 (67%)", "1 (33%)"})) << vote.dump();
  ASSERT_EQ(run_->voting.size(), 1u);
  const json config = json::parse(run_->voting[0]["configJson"].get<std::string>());
  EXPECT_EQ(config["options"][0]["text"], "Red");
  EXPECT_FALSE(config.contains("tiktokUniqueId"));
  const json snap = run_->snapshot_of("voting-tool", run_->voting[0]);
  ASSERT_TRUE(snap.is_object()) << run_->snapshots.dump();
  // The vendor held the running vote while the page played it; read after the
  // whole run, its 120 s may be over on a slow machine.
  EXPECT_EQ(vote["vendorStatus"], "running") << vote.dump();
  EXPECT_TRUE(snap["status"] == "running" || snap["status"] == "ended") << snap.dump();
}

TEST_F(ExtrasInChromium, RunningVoteKeepsItsDurationFieldAndCannotBeStartedOver) {
  const json& vote = run_->seen["voting"];
  // After Team Setup's styles were loaded: the field is as wide as its own
  // style says and shows the duration.
  EXPECT_GE(vote["duration"]["width"].get<int>(), 100) << vote.dump();
  EXPECT_EQ(vote["duration"]["value"], "120") << vote.dump();
  // Starting a running vote would zero its votes.
  EXPECT_EQ(vote["startButton"], (json{{"text", "In progress"}, {"disabled", true}})) << vote.dump();
}

TEST_F(ExtrasInChromium, RunsACountdownAndExtendsAMarathonByGiftsLikesAndFollows) {
  const json& timer = run_->seen["timer"];
  EXPECT_EQ(timer["countdownStatus"], "running") << timer.dump();
  // The marathon starts at 10:00; the room's gift, likes and follow add to it.
  EXPECT_GT(timer["marathonSecondsAfter"].get<int>(), timer["marathonSecondsBefore"].get<int>() + 5) << timer.dump();
  // (The third is the clock the styles case adds.)
  ASSERT_EQ(run_->timers.size(), 3u) << run_->timers.dump();
  const json marathon = run_->snapshot_of("timer", run_->timers[1]);
  ASSERT_TRUE(marathon.is_object()) << run_->snapshots.dump();
  EXPECT_EQ(marathon["status"], "running");
  EXPECT_GT(marathon["remainingMs"].get<double>(), 600'000.0) << marathon.dump();
}

TEST_F(ExtrasInChromium, ReachesALikeGoalAndCountsTheOthers) {
  const json& goal = run_->seen["goal"];
  EXPECT_EQ(goal["like"], "6 / 5") << goal.dump();
  EXPECT_EQ(goal["follow"], "1 / 20") << goal.dump();
  const json records = run_->snapshots["interaction-goal"];
  ASSERT_EQ(records.size(), 1u) << run_->snapshots.dump();
  const json snap = records.begin().value();
  EXPECT_GE(snap["goals"]["like"]["current"].get<int>(), 5) << snap.dump();
}

TEST_F(ExtrasInChromium, ChecksInAViewerFromAComment) {
  // Rank 1, one day, one point.
  const std::string row = run_->seen["checkIn"]["row"];
  EXPECT_EQ(row.substr(0, 1), "1") << row;
  EXPECT_NE(row.find("11"), std::string::npos) << row;
}

TEST_F(ExtrasInChromium, CountsGiftsTowardsAGiftCounterTarget) {
  EXPECT_EQ(run_->seen["giftRank"]["progress"], "3/100（3%）") << run_->seen["giftRank"].dump();
  // What the vendor's snapshot held once the gifts were counted (a later
  // case changes the counter).
  EXPECT_EQ(run_->seen["giftRank"]["counted"], 3) << run_->seen["giftRank"].dump();
}

TEST_F(ExtrasInChromium, ExtendsAMarathonByAChosenGiftsRule) {
  const json& timer = run_->seen["timer"];
  EXPECT_EQ(timer["ruleFirst"], "R+00:10") << timer.dump();
  EXPECT_EQ(timer["ruleBar"], json::array({"R+02:00"})) << timer.dump();
  EXPECT_TRUE(timer["notice"].get<bool>()) << timer.dump();
  EXPECT_GT(timer["ruleSecondsAfter"].get<int>(), timer["ruleSecondsBefore"].get<int>() + 100) << timer.dump();
  ASSERT_GE(run_->timers.size(), 2u);
  const json config = config_of(run_->timers[1]);
  EXPECT_EQ(config["giftMode"], "rules");
  ASSERT_EQ(config["giftRules"].size(), 1u) << config.dump();
  EXPECT_EQ(config["giftRules"][0]["giftId"], "5655");
  EXPECT_EQ(config["giftRules"][0]["seconds"], 120);
  EXPECT_EQ(config["giftRules"][0]["direction"], 1);
}

TEST_F(ExtrasInChromium, DrawsEachTimerStyleAndPlaysTheEndSound) {
  const json& faces = run_->seen["timer"]["faces"];
  // A countdown "MM:SS": four LCD digits and the two of the fraction, four flip cards.
  EXPECT_EQ(faces["neon3"]["count"], 6) << faces.dump();
  EXPECT_EQ(faces["flip"]["count"], 4) << faces.dump();
  EXPECT_EQ(faces["circle"]["count"], 1) << faces.dump();
  EXPECT_GT(faces["circle"]["fraction"].get<double>(), 0.0) << faces.dump();
  EXPECT_LT(faces["circle"]["fraction"].get<double>(), 1.0) << faces.dump();
  EXPECT_EQ(faces["flame"]["count"], 14) << faces.dump();
  EXPECT_EQ(faces["analog"]["numbers"], json::array({"12", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"})) << faces.dump();
  EXPECT_EQ(faces["analog"]["hands"], json::array({"hour", "minute"})) << faces.dump();
  ASSERT_GE(run_->timers.size(), 3u);
  EXPECT_EQ(config_of(run_->timers[2])["style"], "analog");
  const json& tones = run_->seen["timer"]["tones"];
  EXPECT_EQ(tones["count"], 16) << tones.dump();
  EXPECT_EQ(tones["kinds"], json::array({"sine 1175"})) << tones.dump();
}

TEST_F(ExtrasInChromium, ReordersReplacesAndRecountsTheGiftCountersGifts) {
  const json& rank = run_->seen["giftRank"];
  EXPECT_EQ(rank["dragged"], json::array({"5655", "5658"})) << rank.dump();
  EXPECT_EQ(rank["replaced"], json::array({"6064", "5658"})) << rank.dump();
  EXPECT_EQ(rank["adjusted"], "50/100（50%）") << rank.dump();
  EXPECT_EQ(rank["overflow"], json::array()) << rank.dump();
  ASSERT_EQ(run_->giftRank.size(), 1u);
  const json config = config_of(run_->giftRank[0]);
  ASSERT_EQ(config["items"].size(), 2u) << config.dump();
  EXPECT_EQ(config["items"][0]["gift_id"], "6064");
  EXPECT_EQ(config["items"][1]["current_count"], 50);
  // The replaced gift's counts wait in the history.
  EXPECT_TRUE(config["giftHistory"].contains("5655") || config["gift_history"].contains("5655")) << config.dump();
  // The native counter took the dialog's count, and the vendor's snapshot with it.
  const json records = run_->snapshots["gift-rank"];
  ASSERT_EQ(records.size(), 1u) << run_->snapshots.dump();
  const json snap = records.begin().value();
  ASSERT_EQ(snap.value("items", json::array()).size(), 2u) << snap.dump();
  EXPECT_EQ(snap["items"][0]["gift_id"], "6064") << snap.dump();
  EXPECT_EQ(snap["items"][1]["current_count"], 50) << snap.dump();
}

TEST_F(ExtrasInChromium, ShowsTheWeeklyCardAndTheDateInTheHostsOrder) {
  const json& check = run_->seen["checkIn"];
  EXPECT_EQ(check["dates"], check["expected"]) << check.dump();
  ASSERT_EQ(check["week"].size(), 7u) << check.dump();
  EXPECT_EQ(check["week"][check["todayIndex"].get<int>()], "today") << check.dump();
  EXPECT_EQ(check["progress"], "1 / 1") << check.dump();
  ASSERT_EQ(run_->checkIn.size(), 1u);
  EXPECT_EQ(config_of(run_->checkIn[0])["displayMode"], "week");
}

}  // namespace

namespace {

// A viewer's gifts with an avatar reach the profile border's dialog through
// the native avatar-candidate event; taking the candidate writes its id,
// picture and name to the frame.
TEST_F(ExtrasInChromium, TakesAGiftSendersAvatarForTheProfileBorder) {
  const json& seen = run_->seen["profileBorder"];
  ASSERT_FALSE(seen.contains("error")) << seen.dump();
  EXPECT_EQ(seen["candidates"], json::array({"giftUser-1:viewer401"})) << seen.dump();
  EXPECT_EQ(seen["card"], "giftUser-1");
  EXPECT_EQ(seen["plate"], "viewer401");
  ASSERT_EQ(run_->borders.size(), 1u) << run_->borders.dump();
  const json stored = config_of(run_->borders[0]);
  EXPECT_EQ(stored["icon_id"], "giftUser-1") << stored.dump();
  EXPECT_EQ(stored["icon_url"], "https://p16.example/ava-401.jpg");
  EXPECT_EQ(stored["text_2"], "viewer401");
}

}  // namespace
