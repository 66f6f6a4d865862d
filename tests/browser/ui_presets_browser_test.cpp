// The preset page through the test origin against the fake vendor service:
// a free preset is created, gets anchors from the library and a new anchor
// with an exclusive gift, is saved once after typing, keeps a failed edit,
// is saved reduced while its round runs, reloads as saved, and starts a
// round on the operation deck that the native runtime plays; its widget
// links are copied and the preview window is opened on its main widget.
#include "fake_vendor/live_routes.hpp"
#include "fake_vendor/preset_routes.hpp"
#include "fake_vendor/session_routes.hpp"
#include "node_run.hpp"
#include "ui_vendor_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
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
  zelto::testing::LiveRoutesState live;
  zelto::testing::add_live_routes(env.vendor, live);

  const auto run = zelto::browsertest::run_node(
      ZELTO_PAGE_SCRIPT, {env.origin.origin(), env.origin.key(), env.api_base(),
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

  // Name and countdown typed one after the other: usually one save with both,
  // but a loaded machine can take longer between the two fields than the
  // page waits, and then the name goes out first (the unit tests hold the
  // coalescing itself on a fake clock). Either way the last good save holds
  // both, and the next save is the failed one of the next edit.
  const json& saves = seen["saves"];
  ASSERT_GE(saves.size(), 2u) << saves.dump();
  ASSERT_LE(saves.size(), 3u) << saves.dump();
  for (std::size_t i = 0; i + 1 < saves.size(); ++i) EXPECT_EQ(saves[i]["name"], "Evening") << saves.dump();
  const json& both = saves[saves.size() - 2];
  EXPECT_EQ(both["free"]["roundDuration"], 180);
  EXPECT_EQ(both["targetGifts"], json::array());
  EXPECT_EQ(saves.back()["name"], "Evening 2");

  EXPECT_EQ(seen["nameAfterFailure"], "Evening 2");

  // The links the vendor resolved: the main widget for the preset, the
  // account's live leaderboard and user ranking with the preset's id.
  const std::string preset_id = seen["presetId"].get<std::string>();
  const std::string widgets = env.vendor.base_url();
  const json& links = seen["links"];
  const std::string main_link = links["main"]["link"].get<std::string>();
  EXPECT_EQ(main_link.rfind(widgets + "/widget_page/index.html?code=", 0), 0u) << main_link;
  EXPECT_EQ(links["statusBar"], main_link);
  EXPECT_NE(links["main"]["toast"].get<std::string>().find("Recommended size: W660*H180+"), std::string::npos) << links["main"];
  const std::string board = links["leaderboard"]["link"].get<std::string>();
  EXPECT_EQ(board.rfind(widgets + "/widget_leaderboard/index.html?live=1&code=", 0), 0u) << board;
  EXPECT_NE(board.find("&c=" + preset_id), std::string::npos) << board;
  EXPECT_NE(links["leaderboard"]["toast"].get<std::string>().find("Ranking link copied"), std::string::npos) << links["leaderboard"];
  const std::string rank = links["userRank"]["link"].get<std::string>();
  EXPECT_EQ(rank.rfind(widgets + "/widget_user_rank/index.html?live=1&code=", 0), 0u) << rank;
  EXPECT_NE(rank.find("&c=" + preset_id), std::string::npos) << rank;
  EXPECT_EQ(seen["underToasts"], json::array()) << "controls under the toasts";
  EXPECT_NE(links["refused"].get<std::string>().find("Couldn't copy the widget link"), std::string::npos) << links["refused"];
  json resolved = json::array();
  for (const auto& call : env.vendor.calls("POST", "/api/runtime-links/resolve")) resolved.push_back(call.json()["items"][0]);
  EXPECT_TRUE(std::find(resolved.begin(), resolved.end(),
                        json{{"viewType", "leaderboard_live"}, {"resourceId", env.demo_user}, {"language", "en_US"}}) != resolved.end())
      << resolved.dump();

  // The preview was opened on the main widget, after the pending edit was saved.
  const json& target = seen["preview"]["target"];
  EXPECT_EQ(target["title"], "Evening 2 - Preview");
  EXPECT_EQ(target["presetId"], preset_id);
  EXPECT_EQ(target["index"], 0);
  EXPECT_EQ(target["widgets"], (json::array({json{{"label", "Main widget"}, {"url", main_link}},
                                             json{{"label", "Leaderboard widget"}, {"url", board}},
                                             json{{"label", "User ranking widget"}, {"url", rank}}})));
  EXPECT_EQ(seen["preview"]["savedFirst"], json::array({"Tonight's top"}));
  EXPECT_NE(seen["failedToast"].dump().find("Preset store offline"), std::string::npos) << seen["failedToast"];

  // The reduced save: the stored name and rules, no target gifts, the live change.
  EXPECT_TRUE(seen["lockedRulesDisabled"].get<bool>());
  EXPECT_TRUE(seen["lockedChaseSwitchDisabled"].get<bool>());
  EXPECT_FALSE(seen["lockedChaseTitleDisabled"].get<bool>());
  const json& reduced = seen["reducedSave"];
  EXPECT_EQ(reduced["name"], "Evening 2");
  EXPECT_FALSE(reduced.contains("targetGifts")) << reduced.dump();
  EXPECT_EQ(reduced["free"]["roundDuration"], 180);
  EXPECT_EQ(reduced["free"]["userRankWidget"]["enabled"], true);
  EXPECT_EQ(reduced["free"]["rankChaseTitleVisible"], false);
  EXPECT_EQ(reduced["free"]["targetMode"], "chase");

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
