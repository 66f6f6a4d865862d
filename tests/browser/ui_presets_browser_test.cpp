// The preset page through the test origin against the fake vendor service:
// a free preset is created, gets anchors from the library and a new anchor
// with an exclusive gift, is saved once after typing, keeps a failed edit,
// is saved reduced while its round runs, reloads as saved, and starts a
// round on the operation deck that the native runtime plays.
#include "fake_vendor/preset_routes.hpp"
#include "fake_vendor/session_routes.hpp"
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

TEST(PresetPageInChromium, CreatesEditsAndSavesAFreePresetThatStartsARoundOnTheDeck) {
  ASSERT_TRUE(fs::exists(kChromium)) << kChromium << " is not installed (scripts/setup installs it)";
  zelto::browsertest::VendorOrigin env;
  zelto::testing::PresetState presets;
  zelto::testing::add_preset_routes(env.vendor, presets);
  zelto::testing::SessionState sessions;
  zelto::testing::add_session_routes(env.vendor, sessions, &presets);
  presets.seed_anchor({{"name", "Mia"}, {"roomTiktokId", zelto::testing::kDemoRoomTiktokId}});

  const auto run = zelto::browsertest::run_node(
      ZELTO_PRESETS_SCRIPT, {env.origin.origin(), env.origin.key(), env.api_base(),
                             std::string("tiktok:") + zelto::testing::kDemoRoomTiktokId});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const json seen = last_json_line(run.output);
  ASSERT_FALSE(seen.is_discarded()) << run.output;
  EXPECT_TRUE(seen["problems"].empty()) << seen["problems"].dump();

  EXPECT_EQ(seen["empty"], "No free mode configs yet");
  EXPECT_EQ(seen["railNames"], json::array({"Config1"}));
  EXPECT_EQ(seen["createdName"], "Config1");
  EXPECT_EQ(seen["giftOptions"], json::array({"Rose", "Galaxy"}));
  EXPECT_EQ(seen["pickedGift"], "Galaxy");
  EXPECT_EQ(seen["anchorNames"], json::array({"Mia", "Zoe"}));
  EXPECT_EQ(seen["savesBeforeEdit"], 0);

  // Name and countdown typed within the wait: one save with both; the next
  // save is the failed one of the next edit.
  ASSERT_EQ(seen["saves"].size(), 2u) << seen["saves"].dump();
  const json& first = seen["saves"][0];
  EXPECT_EQ(first["name"], "Evening");
  EXPECT_EQ(first["free"]["roundDuration"], 180);
  EXPECT_EQ(first["targetGifts"], json::array());
  EXPECT_EQ(seen["saves"][1]["name"], "Evening 2");

  EXPECT_EQ(seen["nameAfterFailure"], "Evening 2");
  EXPECT_NE(seen["failedToast"].dump().find("Preset store offline"), std::string::npos) << seen["failedToast"];

  // The reduced save: the stored name and rules, no target gifts, the live change.
  EXPECT_TRUE(seen["lockedRulesDisabled"].get<bool>());
  const json& reduced = seen["reducedSave"];
  EXPECT_EQ(reduced["name"], "Evening 2");
  EXPECT_FALSE(reduced.contains("targetGifts")) << reduced.dump();
  EXPECT_EQ(reduced["free"]["roundDuration"], 180);
  EXPECT_EQ(reduced["free"]["userRankWidget"]["enabled"], true);

  EXPECT_EQ(seen["reloaded"], (json{{"name", "Evening 2"}, {"anchors", {"Mia", "Zoe"}}, {"minutes", "03"}, {"seconds", "00"}}));

  // The vendor holds what the page showed.
  const json stored = presets.preset(seen["presetId"].get<std::string>());
  ASSERT_TRUE(stored.is_object()) << presets.presets().dump();
  EXPECT_EQ(stored["name"], "Evening 2");
  EXPECT_EQ(stored["anchors"][1]["exclusiveGiftName"], "Galaxy");
  EXPECT_EQ(json::parse(stored["configJson"].get<std::string>())["free"]["userRankWidget"]["enabled"], true);

  // The deck played the saved preset: the native runtime runs its round and
  // the vendor holds the session started with its round running.
  EXPECT_EQ(seen["deck"], (json{{"status", "running"}, {"configId", seen["presetId"]}, {"roundStatus", "running"}}));
  const json opened = sessions.sessions();
  ASSERT_EQ(opened.size(), 1u) << opened.dump();
  EXPECT_EQ(opened[0]["presetId"], seen["presetId"]);
  EXPECT_EQ(opened[0]["gameMode"], "FREE");
  EXPECT_EQ(opened[0]["status"], "RUNNING");
  const json rounds = sessions.rounds(opened[0]["id"].get<std::string>());
  ASSERT_EQ(rounds.size(), 1u) << rounds.dump();
  EXPECT_EQ(rounds[0]["status"], "RUNNING");
  EXPECT_EQ(env.origin.stop(), 0);
}

}  // namespace
