// The PK and multi-PK configuration pages through the test origin against
// the fake vendor service: a preset of each mode made in Team Setup, saved
// (a bad scene threshold refused without sending), held by the vendor as the
// page showed it, and accepted by the native runtime.
#include "fake_vendor/live_routes.hpp"
#include "fake_vendor/preset_routes.hpp"
#include "node_run.hpp"
#include "ui_vendor_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kChromium = "/usr/bin/chromium";

json last_json_line(const std::string& output) {
  const auto at = output.rfind("\n{");
  return json::parse(at == std::string::npos ? output : output.substr(at + 1), nullptr, false);
}

json stored_config(zelto::testing::PresetState& presets, const json& id, const char* member) {
  const json stored = presets.preset(id.get<std::string>());
  if (!stored.is_object()) return json();
  return json::parse(stored["configJson"].get<std::string>(), nullptr, false)[member];
}

TEST(PkConfigPagesInChromium, MakeSaveAndHandToTheRuntimeAPresetOfEachPkMode) {
  ASSERT_TRUE(fs::exists(kChromium)) << kChromium << " is not installed (scripts/setup installs it)";
  zelto::browsertest::VendorOrigin env;
  zelto::testing::PresetState presets;
  zelto::testing::add_preset_routes(env.vendor, presets);
  presets.seed_anchor({{"name", "Mia"}, {"roomTiktokId", zelto::testing::kDemoRoomTiktokId}});
  presets.seed_anchor({{"name", "Leo"}, {"roomTiktokId", zelto::testing::kDemoRoomTiktokId}, {"exclusiveGiftId", "7934"}});
  zelto::testing::LiveRoutesState live;
  zelto::testing::add_live_routes(env.vendor, live);

  const auto run = zelto::browsertest::run_node(
      ZELTO_PAGE_SCRIPT, {env.origin.origin(), env.origin.key(), env.api_base(),
                               std::string("tiktok:") + zelto::testing::kDemoRoomTiktokId, ZELTO_SCREENSHOT_DIR});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const json seen = last_json_line(run.output);
  ASSERT_FALSE(seen.is_discarded()) << run.output;
  EXPECT_TRUE(seen["problems"].empty()) << seen["problems"].dump();
  EXPECT_EQ(seen["menu"], json::array({"free", "solo", "pk", "multi_pk", "sticker"}));

  // PK: the sides' marks, a slot row after the gift, the refused save.
  EXPECT_EQ(seen["pkEmpty"], "No PK configs yet");
  EXPECT_EQ(seen["pkBadges"], json::array({"Defender", "Attacker"}));
  EXPECT_EQ(seen["defenderSlots"], 3);
  EXPECT_EQ(seen["refusedSaves"], 0);
  EXPECT_EQ(seen["thresholdWarning"], "Out of range or not a whole number");
  EXPECT_EQ(seen["skins"], json::array({"classic", "tiktok", "simple", "zelto", "arcade", "cute", "energy", "arcade2"}));
  // The demo on the drawn skin: the opening and a gift to the left, a large
  // gift to the right and an overtake, then a reset to the still picture.
  const json& demo = seen["skinDemo"];
  EXPECT_EQ(demo["still"], json({{"split", 58}, {"gift", false}, {"flash", false}})) << demo.dump();
  EXPECT_EQ(demo["gift"], json({{"split", 62}, {"gift", true}, {"flash", false}}));
  EXPECT_EQ(demo["overtake"], json({{"split", 25}, {"gift", true}, {"flash", true}}));
  EXPECT_EQ(demo["reset"], json({{"split", 58}, {"gift", false}, {"flash", false}}));
  const json pk = stored_config(presets, seen["pkPresetId"], "pk");
  ASSERT_TRUE(pk.is_object()) << presets.presets().dump();
  EXPECT_EQ(pk["widgetStyle"], "zelto");
  EXPECT_EQ(pk["defenderGiftIds"], json::array({json{{"giftId", "5655"}, {"giftName", "Rose"}, {"giftIcon", ""}}}));
  EXPECT_EQ(pk["attackerGiftIds"][0]["giftName"], "Galaxy");
  EXPECT_EQ(pk["effectWidget"]["enabled"], true);
  EXPECT_EQ(pk["effectWidget"]["scene"]["thresholds"], json::array({40, 0, 0}));
  EXPECT_FALSE(seen["pkSave"].contains("targetGifts")) << seen["pkSave"].dump();
  const json& pk_runtime = seen["pkRuntime"];
  EXPECT_EQ(pk_runtime["success"], true) << pk_runtime.dump();
  EXPECT_EQ(pk_runtime["error"], nullptr);
  EXPECT_EQ(pk_runtime["mode"], "pk");
  EXPECT_EQ(pk_runtime["configId"], seen["pkPresetId"]);
  EXPECT_EQ(pk_runtime["pk"]["defenderIds"].size(), 1u) << pk_runtime.dump();
  EXPECT_EQ(pk_runtime["pk"]["attackerIds"].size(), 1u) << pk_runtime.dump();
  // The runtime scores the sides by the saved gifts.
  EXPECT_NE(pk_runtime["pk"]["defenderGiftIds"].dump().find("5655"), std::string::npos) << pk_runtime.dump();
  EXPECT_NE(pk_runtime["pk"]["attackerGiftIds"].dump().find("6064"), std::string::npos) << pk_runtime.dump();

  // Multi-PK: positions marked on the anchors, the refused exclusive limit,
  // the winners brought down with the players, the positions' gifts sent as
  // the target gifts.
  EXPECT_EQ(seen["multiEmpty"], "No multi-PK configs yet");
  EXPECT_EQ(seen["positionMarks"], json::array({"P1", "P2"}));
  EXPECT_NE(seen["exclusiveRefused"]["toast"].dump().find("exclusive gift first"), std::string::npos) << seen["exclusiveRefused"];
  EXPECT_EQ(seen["exclusiveRefused"]["switchOn"], false);
  EXPECT_NE(seen["clampedToast"].dump().find("top 2"), std::string::npos) << seen["clampedToast"];
  const json multi = stored_config(presets, seen["multiPresetId"], "multiPk");
  ASSERT_TRUE(multi.is_object()) << presets.presets().dump();
  EXPECT_EQ(multi["playerCount"], 3);
  EXPECT_EQ(multi["winnerCount"], 2);
  ASSERT_EQ(multi["positions"].size(), 3u) << multi.dump();
  EXPECT_EQ(multi["positions"][0]["giftIds"], json::array({"5655"}));
  EXPECT_EQ(multi["positions"][1]["giftIds"], json::array({"6064"}));
  EXPECT_EQ(multi["positions"][2]["anchorId"], nullptr);
  EXPECT_EQ(seen["multiSave"]["targetGifts"], (json::array({json{{"giftId", "5655"}, {"giftName", "Rose"}, {"giftIcon", ""}},
                                                            json{{"giftId", "6064"}, {"giftName", "Galaxy"}, {"giftIcon", ""}}})));
  const json& multi_runtime = seen["multiRuntime"];
  EXPECT_EQ(multi_runtime["success"], true) << multi_runtime.dump();
  EXPECT_EQ(multi_runtime["mode"], "multi_pk");
  EXPECT_EQ(multi_runtime["configId"], seen["multiPresetId"]);
  EXPECT_EQ(env.origin.stop(), 0);
}

}  // namespace
