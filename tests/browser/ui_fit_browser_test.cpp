// The deck (a panel of each game), Team Setup, Extras with its gift picker
// and Reports with its gift assignment in each of the nine languages in
// headless Chromium at the window's minimum width:
// no label, heading, button or tab is wider than its own box, no button's
// words break onto a second line, no input's placeholder or value is cut,
// and the preset rail keeps to one row
// (ui_fit_page.mjs, which also leaves the screenshots).
#include "deck_room.hpp"
#include "fake_vendor/report_routes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zelto::testing::kDemoRoomTiktokId;

constexpr const char* kChromium = "/usr/bin/chromium";

TEST(TextsInChromium, EveryLabelHeadingAndButtonFitsItsBoxInEveryLanguage) {
  ASSERT_TRUE(fs::exists(kChromium)) << kChromium << " is not installed (scripts/setup installs it)";
  zelto::browsertest::DeckRoom env;
  zelto::testing::add_report_routes(env.vendor, env.sessions, &env.presets);
  env.auth.set_features(env.demo_user, {"GIFT_ASSIGNMENT"});
  json ids = json::array();
  for (const char* name : {"Maple Leaf", "Bo", "Cy", "Di"})
    ids.push_back(env.presets.seed_anchor({{"name", name}, {"roomTiktokId", kDemoRoomTiktokId}})["id"]);
  env.presets.seed_preset({{"name", "Free play"}, {"gameMode", "FREE"}, {"roomTiktokId", kDemoRoomTiktokId},
                           {"anchorIds", ids}, {"gameConfig", {{"free", {{"roundDuration", 600}}}}}});
  env.presets.seed_preset({{"name", "Solo stage"}, {"gameMode", "SOLO"}, {"roomTiktokId", kDemoRoomTiktokId}, {"anchorIds", ids}});
  env.presets.seed_preset({{"name", "PK duel"}, {"gameMode", "PK"}, {"roomTiktokId", kDemoRoomTiktokId}, {"anchorIds", ids},
                           {"gameConfig", {{"pk", {{"countdownEnabled", true}, {"countdownDuration", 300},
                                                   {"defenderGiftIds", {"5658"}}, {"attackerGiftIds", {"5655"}}}}}}});
  // The first position has four gifts (the compact list), named by the
  // preset's target gifts.
  json positions = json::array(), targets = json::array();
  for (int p = 1; p <= 3; ++p) positions.push_back({{"label", "P" + std::to_string(p)}, {"giftIds", {std::to_string(6000 + p)}}});
  positions[0]["giftIds"] = {"6001", "6004", "6005", "6006"};
  for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{
           {"6001", "Finger Heart"}, {"6002", "Ice Cream Cone"}, {"6003", "Rose"}, {"6004", "Galaxy"}, {"6005", "Doughnut"}, {"6006", "Perfume"}})
    targets.push_back({{"giftId", id}, {"giftName", name}, {"diamondCost", 5}});
  env.presets.seed_preset({{"name", "Three-way PK"}, {"gameMode", "MULTI_PK"}, {"roomTiktokId", kDemoRoomTiktokId}, {"anchorIds", ids},
                           {"targetGifts", targets},
                           {"gameConfig", {{"multiPk", {{"playerCount", 3}, {"countdownEnabled", true}, {"countdownDuration", 300},
                                                        {"positions", positions}}}}}});
  env.presets.seed_preset({{"name", "Sticker board"}, {"gameMode", "STICKER"}, {"roomTiktokId", kDemoRoomTiktokId}, {"anchorIds", ids},
                           {"gameConfig", {{"sticker", {{"type", "scoring"}, {"countdownEnabled", true}, {"countdownDuration", 600}}}}}});
  std::string output;
  const json seen = env.run_page(ZELTO_PAGE_SCRIPT, output);
  ASSERT_TRUE(seen.is_object()) << output;
  EXPECT_TRUE(seen["problems"].empty()) << seen["problems"].dump();
  EXPECT_EQ(seen["panels"], json::array({"free-panel", "solo-panel", "pk-panel", "multi-pk-panel", "sticker-panel"}));
  // The three-way PK's running round heads its round list.
  EXPECT_EQ(seen["multiPkRounds"], json::array({"live R1"}));
  // Five panels, Team Setup, Extras, the gift picker, Reports and its gift
  // assignment, then the free, solo and three-way PK panels with a round
  // on and the lucky-fans import, in nine languages.
  ASSERT_EQ(seen["pages"].size(), 126u) << seen["pages"].dump();
  for (const auto& [page, misfits] : seen["pages"].items()) EXPECT_TRUE(misfits.empty()) << page << ": " << misfits.dump();
}

}  // namespace
