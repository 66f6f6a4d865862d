// A preset made in Team Setup plays on the deck: in headless Chromium
// through the test origin, against the real native runtime, the fake
// vendor service and a loopback push server (deck_room.hpp), the page
// script (deck_team_setup_page.mjs) makes a PK preset of the library's two
// anchors with a target gift per side, then plays one round with it.
#include "deck_room.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zelto::testing::kDemoRoomTiktokId;

TEST(DeckTeamSetupInChromium, APresetMadeInTeamSetupPlaysOnTheDeck) {
  ASSERT_TRUE(fs::exists("/usr/bin/chromium")) << "/usr/bin/chromium is not installed (scripts/setup installs it)";
  zelto::browsertest::DeckRoom room;
  room.presets.seed_anchor({{"name", "Ann"}, {"roomTiktokId", kDemoRoomTiktokId}});
  room.presets.seed_anchor({{"name", "Bo"}, {"roomTiktokId", kDemoRoomTiktokId}});
  std::string output;
  const json seen = room.run_page(ZELTO_PAGE_SCRIPT, output);
  ASSERT_FALSE(seen.is_null()) << output;
  EXPECT_TRUE(seen["problems"].empty()) << seen["problems"].dump();

  // The preset the page made, as the vendor keeps it.
  const json stored = room.presets.preset(seen["presetId"].get<std::string>());
  ASSERT_TRUE(stored.is_object()) << seen.dump();
  EXPECT_EQ(stored["gameMode"], "PK");
  const json config = json::parse(stored["configJson"].get<std::string>(), nullptr, false);
  EXPECT_EQ(config["pk"]["defenderGiftIds"][0]["giftId"], "5658") << config.dump();
  EXPECT_EQ(config["pk"]["attackerGiftIds"][0]["giftId"], "5655");

  // The deck plays it: the library's first anchor defends, the second attacks.
  EXPECT_EQ(seen["defender"], "Ann");
  EXPECT_EQ(seen["attacker"], "Bo");
  EXPECT_EQ(seen["scores"], json({"40", "35"}));
  EXPECT_EQ(seen["winner"], "defender") << seen["toasts"].dump();

  // The vendor's session and its round record.
  json session;
  for (const auto& s : room.sessions.sessions())
    if (s["gameMode"] == "PK") session = s;
  ASSERT_TRUE(session.is_object()) << room.sessions.sessions().dump();
  EXPECT_EQ(session["presetId"], seen["presetId"]);
  const json rounds = room.sessions.rounds(session["id"].get<std::string>());
  ASSERT_GE(rounds.size(), 1u);
  EXPECT_EQ(rounds[0]["status"], "ENDED");
  EXPECT_EQ(rounds[0]["anchorName"], "Ann");
  EXPECT_EQ(rounds[0]["attackerAnchorName"], "Bo");
  EXPECT_EQ(rounds[0]["defenderScore"], 40);
  EXPECT_EQ(rounds[0]["attackerScore"], 35);
  const json detail = json::parse(rounds[0]["detailJson"].get<std::string>(), nullptr, false);
  EXPECT_EQ(detail["winnerAnchorId"], seen["anchors"]["Ann"]) << detail.dump();
}

}  // namespace
