// The operation deck's own view in headless Chromium through the test
// origin, against the real native runtime, the fake vendor service and a
// loopback push server for the live connection. One browser run
// (deck_view_page.mjs) plays and ends a solo round, leaves the panel on that
// round's user list with its anchors reordered, reloads mid-session and drags
// a preset tab; each test
// checks one part of what it saw and what the vendor kept.

#include "deck_room.hpp"
#include "played_once.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zelto::testing::kDemoRoomTiktokId;

struct Seen {
  json seen;
  json presets;  // the vendor's, by display order
  std::size_t order_calls = 0;
  std::string output;
};

Seen play() {
  Seen out;
  zelto::browsertest::DeckRoom env;
  auto& presets = env.presets;
  const json ann = presets.seed_anchor({{"name", "Ann"}, {"roomTiktokId", kDemoRoomTiktokId}});
  const json bo = presets.seed_anchor({{"name", "Bo"}, {"roomTiktokId", kDemoRoomTiktokId}});
  const json ids = json::array({ann["id"], bo["id"]});
  presets.seed_preset({{"name", "Solo climb"}, {"gameMode", "SOLO"}, {"roomTiktokId", kDemoRoomTiktokId}, {"anchorIds", ids},
                       {"gameConfig", {{"solo", {{"subMode", "stage"}, {"roundDuration", 600}}}}}});
  presets.seed_preset({{"name", "Free play"}, {"gameMode", "FREE"}, {"roomTiktokId", kDemoRoomTiktokId}, {"anchorIds", ids},
                       {"gameConfig", {{"free", {{"roundDuration", 60}}}}}});

  json page = env.run_page(ZELTO_PAGE_SCRIPT, out.output);
  if (page.is_object()) out.seen = std::move(page);
  out.presets = presets.presets();
  std::sort(out.presets.begin(), out.presets.end(),
            [](const json& a, const json& b) { return a["displayOrder"].get<long long>() < b["displayOrder"].get<long long>(); });
  out.order_calls = env.vendor.calls("PUT", "/api/presets/display-order").size();
  return out;
}

class DeckViewInChromium : public zelto::testing::PlayedOnce<Seen, play> {};

TEST_F(DeckViewInChromium, RestoresTheChosenRoundTabAndAnchorOrderAfterAReloadMidSession) {
  const json& page = run_->seen;
  EXPECT_TRUE(page["problems"].empty()) << page["problems"].dump();
  EXPECT_NE(page["cacheKey"].get<std::string>().find(":solo:"), std::string::npos) << page["cacheKey"];
  EXPECT_EQ(page["afterReload"]["round"], "round-1");
  EXPECT_EQ(page["afterReload"]["detailTab"], "users");
  // The anchors the host reordered between rounds keep their order.
  EXPECT_EQ(page["anchorsBefore"], json::array({"Ann", "Bo"}));
  EXPECT_EQ(page["afterReload"]["anchors"], json::array({"Bo", "Ann"}));
  EXPECT_EQ(page["afterReload"]["hint"], "Gifts of an earlier round can't be reassigned");
}

TEST_F(DeckViewInChromium, DraggingAPresetTabReordersThemOnTheVendor) {
  const json& page = run_->seen;
  const json& presets = run_->presets;
  ASSERT_EQ(presets.size(), 2u);
  EXPECT_EQ(presets[0]["name"], "Free play");
  EXPECT_EQ(run_->order_calls, 1u);
  EXPECT_EQ(page["tabsBefore"], json::array({presets[1]["id"], presets[0]["id"]}));
  EXPECT_EQ(page["tabsAfter"], json::array({presets[0]["id"], presets[1]["id"]}));
  EXPECT_EQ(page["panelAfterDrag"], true);
}

}  // namespace
