// The free panel of the operation deck in headless Chromium, through the
// test origin, the real native runtime, the fake vendor service (whose gift
// records come from the collector's uploads) and a loopback push server.
// One run (free_panel_page.mjs) switches the score off before a session,
// sets a fixed target, reorders the anchors by dragging, plays a round with
// gifts from the push server, switches the anchor names off during it and
// reads the round list; the tests check what it saw and what the vendor kept.
#include "deck_room.hpp"
#include "played_once.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zelto::testing::kDemoRoomTiktokId;

struct Played {
  json seen;
  json preset;  // the free preset's stored configuration
  json rounds;
  json gifts;
  std::string output;
};

Played play() {
  Played out;
  zelto::browsertest::DeckRoom env({.collector_log = true});
  auto& presets = env.presets;
  auto& sessions = env.sessions;

  json ids = json::array();
  for (const char* name : {"Ann", "Bo"}) ids.push_back(presets.seed_anchor({{"name", name}, {"roomTiktokId", kDemoRoomTiktokId}})["id"]);
  const json preset = presets.seed_preset({{"name", "Free play"},
                                           {"gameMode", "FREE"},
                                           {"roomTiktokId", kDemoRoomTiktokId},
                                           {"anchorIds", ids},
                                           {"gameConfig", {{"free", {{"roundDuration", 600}, {"scoreVisible", true}}}}}});

  // The page script reads the preset and the vendor's gift records back
  // here; it sends its gifts through the room's /__test/gifts.
  const std::string preset_id = preset["id"];
  env.add_preset_state_route("/__test/preset-state", preset_id);

  out.seen = env.run_page(ZELTO_PAGE_SCRIPT, out.output);
  out.preset = json::parse(presets.preset(preset_id)["configJson"].get<std::string>(), nullptr, false)["free"];
  const json all = sessions.sessions();
  if (!all.empty()) out.rounds = sessions.rounds(all[0]["id"].get<std::string>());
  out.gifts = sessions.gift_records();
  return out;
}

class FreePanelInChromium : public zelto::testing::PlayedOnce<Played, play> {};

TEST_F(FreePanelInChromium, SavesTheVisibilitySwitchesIntoThePresetAndTheRuntime) {
  const json& seen = run_->seen;
  // Before any session the switch shows and saves the preset's value; during
  // the round the runtime's, which follows the saved preset.
  EXPECT_EQ(seen["scoreAfterToggle"], "false");
  EXPECT_EQ(run_->preset["scoreVisible"], false) << run_->preset.dump();
  EXPECT_EQ(seen["namesDuringRound"], "false");
  EXPECT_EQ(seen["runtimeNameVisible"], false);
  EXPECT_EQ(run_->preset["anchorNameVisible"], false);
  // The other settings of the free part stay as they were.
  EXPECT_EQ(run_->preset["roundDuration"], 600);
}

TEST_F(FreePanelInChromium, KeepsTheFixedTargetAndTheDraggedAnchorOrder) {
  const json& seen = run_->seen;
  EXPECT_EQ(run_->preset["targetScoreEnabled"], true);
  EXPECT_EQ(run_->preset["targetScore"], 100);
  EXPECT_EQ(seen["targetLabel"], "100");
  EXPECT_EQ(seen["orderAfterDrag"], json::array({"Bo", "Ann"}));
  EXPECT_EQ(seen["lockedToast"], "TipThe target mode can't change during a round");
}

TEST_F(FreePanelInChromium, ShowsTheLiveRoundsGiftRecordsAndUserRanking) {
  const json& seen = run_->seen;
  // Viewer 1 gave 30 and 20, viewer 2 gave 10: ranked by score, with their gift counts.
  EXPECT_EQ(seen["liveUsers"], json::array({json::array({"viewer1", "50", "2"}), json::array({"viewer2", "10", "1"})})) << seen.dump();
  EXPECT_EQ(seen["liveGifts"], json::array({"20", "10", "30"}));
  EXPECT_EQ(seen["liveGap"], "40 short of the target");
  EXPECT_GE(seen["figures"]["held"], 5) << seen["figures"].dump();
  EXPECT_EQ(seen["figures"]["cut"], json::array()) << seen["figures"].dump();
  // After the end the round's record lists the same users.
  EXPECT_EQ(seen["endedUsers"], seen["liveUsers"]);
  EXPECT_EQ(seen["overallUsers"], json::array({"viewer1", "viewer2"}));
  // The vendor kept the uploads as records of the round that played them.
  ASSERT_FALSE(run_->rounds.empty());
  int in_round = 0;
  for (const auto& g : run_->gifts)
    if (g["roundId"] == run_->rounds[0]["id"]) ++in_round;
  EXPECT_EQ(in_round, 3) << run_->gifts.dump();
}

// The page loaded again with a fresh runtime while the vendor's second
// round runs (what closing the program and starting it again leaves):
// Start plays that round on with what the vendor booked and its clock.
TEST_F(FreePanelInChromium, PlaysOnTheVendorsRunningRoundAfterARestart) {
  const json& restart = run_->seen["restart"];
  ASSERT_TRUE(restart.is_object()) << run_->output;
  // The fresh runtime shows the round as not started, at 0.
  EXPECT_EQ(restart["configured"], true) << restart.dump();
  EXPECT_EQ(restart["bound"], 2) << restart.dump();
  EXPECT_EQ(restart["statusBefore"], "idle") << restart.dump();
  EXPECT_EQ(restart["scoreBefore"], "0") << restart.dump();
  EXPECT_EQ(restart["score"], "70") << restart.dump();
  EXPECT_EQ(restart["after"], "75") << restart.dump();
  const auto seconds = [](const json& text) {
    const std::string s = text.is_string() ? text.get<std::string>() : "";
    const auto colon = s.find(':');
    return colon == std::string::npos ? -1 : std::stoi(s.substr(0, colon)) * 60 + std::stoi(s.substr(colon + 1));
  };
  EXPECT_GT(seconds(restart["clock"]), 0) << restart.dump();
  EXPECT_LE(seconds(restart["clock"]), seconds(restart["clockBefore"])) << restart.dump();
}

}  // namespace
