// A round's gift records on the deck while gifts keep coming, in headless
// Chromium through the test origin, against the real native runtime and the
// fake vendor service (deck_gift_rows_page.mjs), on the free panel's round
// list and on the PK panel's defender card:
//   - with the pointer on a row, three gifts more leave that row where it
//     was, in the same element (the list scrolls by their rows instead);
//   - once the pointer left, the list is back at its top with the newest;
//   - a gift more makes one row and keeps every other row's element.
#include "deck_room.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using nlohmann::json;
using zelto::testing::kDemoRoomTiktokId;

json play(const std::string& mode, std::string& output) {
  zelto::browsertest::DeckRoom env;
  const json ann = env.presets.seed_anchor({{"name", "Ann"}, {"roomTiktokId", kDemoRoomTiktokId}});
  const json bo = env.presets.seed_anchor({{"name", "Bo"}, {"roomTiktokId", kDemoRoomTiktokId}});
  const json ids = json::array({ann["id"], bo["id"]});
  if (mode == "pk")
    env.presets.seed_preset({{"name", "PK"}, {"gameMode", "PK"}, {"roomTiktokId", kDemoRoomTiktokId}, {"anchorIds", ids},
                             {"gameConfig", {{"pk", {{"countdownEnabled", false}, {"defenderGiftIds", {"5658"}}, {"attackerGiftIds", {"5655"}}}}}}});
  else
    env.presets.seed_preset({{"name", "Free play"}, {"gameMode", "FREE"}, {"roomTiktokId", kDemoRoomTiktokId}, {"anchorIds", ids},
                             {"gameConfig", {{"free", {{"roundDuration", 3600}, {"autoPauseOnTimeout", false}}}}}});
  ::setenv("ZELTO_DECK_MODE", mode.c_str(), 1);
  return env.run_page(ZELTO_PAGE_SCRIPT, output);
}

TEST(DeckGiftRows, HoldTheRowUnderThePointerAndKeepTheirElements) {
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/chromium")) << "/usr/bin/chromium is not installed (scripts/setup installs it)";
  for (const std::string mode : {"free", "pk"}) {
    SCOPED_TRACE(mode);
    std::string output;
    const json seen = play(mode, output);
    ASSERT_TRUE(seen.is_object()) << output;
    EXPECT_TRUE(seen["problems"].empty()) << seen["problems"].dump();
    // Aimed at the third row; three gifts later the same gift's row, in the
    // same element, stands at the same height under the pointer.
    const json& aimed = seen["aimed"];
    const json& hovered = seen["hovered"]["under"];
    ASSERT_TRUE(aimed.is_object() && hovered.is_object()) << seen.dump();
    EXPECT_EQ(hovered["message"], aimed["message"]) << seen.dump();
    EXPECT_EQ(hovered["top"], aimed["top"]) << seen.dump();
    EXPECT_EQ(hovered["same"], true) << seen.dump();
    EXPECT_EQ(seen["hovered"]["scrolled"], 3 * 34) << seen.dump();
    // Left: the newest gifts on top again.
    EXPECT_EQ(seen["left"]["firstIsNewest"], true) << seen.dump();
    // Not hovered: no row is made; the rows in view show the new gift on top.
    EXPECT_EQ(seen["remade"], json::array()) << seen.dump();
    EXPECT_TRUE(seen["newTop"].is_string()) << seen.dump();
  }
}

}  // namespace
