// The interface in Korean, Japanese, Thai and Russian in headless Chromium
// at the window's minimum width: on the deck, Team Setup and the settings
// every text fits its box and none is left in English, and the Thai
// language's name is drawn with the face the page carries (lang_page.mjs,
// which also leaves the screenshots).
#include "deck_room.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zelto::testing::kDemoRoomTiktokId;

constexpr const char* kChromium = "/usr/bin/chromium";

TEST(LanguagesInChromium, EveryTextFitsAndSwitchesOnTheDeckTeamSetupAndSettings) {
  ASSERT_TRUE(fs::exists(kChromium)) << kChromium << " is not installed (scripts/setup installs it)";
  zelto::browsertest::DeckRoom env;
  json ids = json::array();
  for (const char* name : {"Ann", "Bo"})
    ids.push_back(env.presets.seed_anchor({{"name", name}, {"roomTiktokId", kDemoRoomTiktokId}})["id"]);
  env.presets.seed_preset({{"name", "Free play"}, {"gameMode", "FREE"}, {"roomTiktokId", kDemoRoomTiktokId},
                           {"anchorIds", ids}, {"gameConfig", {{"free", {{"roundDuration", 600}}}}}});
  std::string output;
  const json seen = env.run_page(ZELTO_PAGE_SCRIPT, output);
  ASSERT_TRUE(seen.is_object()) << output;
  EXPECT_TRUE(seen["problems"].empty()) << seen["problems"].dump();

  ASSERT_EQ(seen["pages"].size(), 12u) << seen["pages"].dump();
  for (const auto& [page, look] : seen["pages"].items()) {
    EXPECT_TRUE(look["overflow"].empty()) << page << ": " << look["overflow"].dump();
    EXPECT_TRUE(look["standing"].empty()) << page << ": " << look["standing"].dump();
  }
  EXPECT_EQ(seen["tabs-ko_KR"], json::array({"홈", "팀 설정", "부가 기능", "리포트"}));
  EXPECT_EQ(seen["tabs-ja_JP"], json::array({"ホーム", "チーム設定", "追加機能", "レポート"}));
  EXPECT_EQ(seen["tabs-th_TH"], json::array({"หน้าแรก", "ตั้งค่าทีม", "ฟีเจอร์เสริม", "รายงาน"}));
  EXPECT_EQ(seen["tabs-ru_RU"], json::array({"Главная", "Команда", "Дополнительно", "Отчёты"}));
  EXPECT_EQ(seen["thaiName"], "ภาษาไทย");
  EXPECT_EQ(seen["thaiFace"], true);
}

}  // namespace
