// The deck's round edges in headless Chromium through the test origin,
// against the real native runtime, the fake vendor service and a loopback
// push server. One browser run (deck_rounds_page.mjs) plays a solo session
// in the demo account's room, which has a second room beside it:
//   - a round started after an ended one moves the vendor and the runtime on;
//   - the score-correction dialog saves the room's progress setting, puts
//     it back when the vendor refuses, and says when a post never arrived;
//   - a switch to the second room while collecting asks first and ends the
//     vendor's round and session while the live connection still runs.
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

constexpr const char* kSecondRoom = "zelto_second_room";

struct Seen {
  json seen;
  json rooms;  // the demo account's, as the vendor keeps them
  json rounds;  // of the solo session
  json session;
  json adjustments;
  std::string output;
};

Seen play() {
  Seen out;
  zelto::browsertest::DeckRoom env;
  env.rooms.add_room(env.demo_user, {{"tiktokId", kSecondRoom}, {"platform", "tiktok"}, {"title", "Second room"}});
  auto& presets = env.presets;
  const json ann = presets.seed_anchor({{"name", "Ann"}, {"roomTiktokId", kDemoRoomTiktokId}});
  presets.seed_preset({{"name", "Solo climb"}, {"gameMode", "SOLO"}, {"roomTiktokId", kDemoRoomTiktokId},
                       {"anchorIds", json::array({ann["id"]})},
                       {"gameConfig", {{"solo", {{"subMode", "free"}, {"roundDuration", 600}}}}}});

  json page = env.run_page(ZELTO_PAGE_SCRIPT, out.output);
  if (page.is_object()) out.seen = std::move(page);
  out.rooms = env.rooms.rooms(env.demo_user);
  for (const auto& s : env.sessions.sessions())
    if (s["gameMode"] == "SOLO") {
      out.session = s;
      out.rounds = env.sessions.rounds(s["id"].get<std::string>());
      out.adjustments = env.sessions.adjustments(s["id"].get<std::string>());
    }
  return out;
}

class DeckRoundsInChromium : public zelto::testing::PlayedOnce<Seen, play> {};

TEST_F(DeckRoundsInChromium, StartingAfterAnEndedRoundMovesTheVendorAndTheRuntimeOn) {
  const json& next = run_->seen["next"];
  EXPECT_TRUE(run_->seen["problems"].empty()) << run_->seen["problems"].dump();
  EXPECT_EQ(next["toast"], "SuccessMoved on to the next round and started");
  EXPECT_EQ(next["runtimeRound"], 2);
  // Round 2 ran while the host corrected scores; the switch ended it later.
  EXPECT_EQ(next["vendorRounds"], json::parse(R"([[1, "ENDED"], [2, "RUNNING"]])")) << next.dump();
}

TEST_F(DeckRoundsInChromium, TheDialogSavesTheRoomsProgressSettingAndShowsWhatFailed) {
  const json& ticket = run_->seen["ticket"];
  EXPECT_EQ(ticket["rounds"], json::array({"Round 2"}));
  EXPECT_EQ(ticket["switchBefore"], false);
  EXPECT_EQ(ticket["switchAfterSave"], true);
  // Refused: the switch goes back to what the vendor keeps.
  EXPECT_EQ(ticket["refusedToast"], "ErrorUnable to update the ticket adjustment progress setting");
  EXPECT_EQ(ticket["switchAfterRefusal"], true);
  json demo;
  for (const auto& r : run_->rooms)
    if (r["tiktokId"] == kDemoRoomTiktokId) demo = r;
  ASSERT_TRUE(demo.is_object()) << run_->rooms.dump();
  EXPECT_EQ(demo["ticketAdjustmentAffectsProgress"], true);
  // A settings change leaves the room's own fields alone.
  EXPECT_EQ(demo["title"], "Demo room");
  // The post that never arrived, then the same one taken, in round 2.
  EXPECT_EQ(ticket["networkToast"], "Ticket Adjustment FailedThe request failed — give it another try.");
  EXPECT_EQ(ticket["openAfterNetwork"], true);
  ASSERT_EQ(run_->adjustments.size(), 1u) << run_->adjustments.dump();
  EXPECT_EQ(run_->adjustments[0]["amount"], 5);
  EXPECT_EQ(run_->adjustments[0]["roundNumber"], 2);
}

TEST_F(DeckRoundsInChromium, ARoomSwitchWhileCollectingEndsTheVendorSessionFirst) {
  const json& sw = run_->seen["switch"];
  EXPECT_EQ(sw["toast"], std::string("SuccessNow on room ") + kSecondRoom);
  EXPECT_EQ(sw["room"], kSecondRoom);
  // The round, then the session, both while the room was still connected.
  ASSERT_EQ(sw["ends"].size(), 2u) << sw.dump();
  EXPECT_NE(sw["ends"][0][0].get<std::string>().find("/end-current"), std::string::npos);
  EXPECT_EQ(sw["ends"][0][1], "connected");
  EXPECT_NE(sw["ends"][1][0].get<std::string>().find("/end"), std::string::npos);
  EXPECT_EQ(sw["ends"][1][1], "connected");
  EXPECT_NE(sw["liveAfter"], "connected");
  EXPECT_EQ(run_->session["status"], "ENDED");
  ASSERT_EQ(run_->rounds.size(), 2u);
  EXPECT_EQ(run_->rounds[1]["status"], "ENDED");
}

}  // namespace
