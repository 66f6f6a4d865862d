// The sticker panel of the operation deck and the sticker configuration
// page in headless Chromium, through the test origin, the real native
// runtime, the fake vendor service (whose gift records come from the
// collector's uploads) and a loopback push server. One run
// (sticker_panel_page.mjs) plays a round with gifts, binds a viewer to an
// anchor, has the vendor refuse one assignment, pages through a long
// timeline, exports the records and edits the configuration page; the tests
// check what it saw, what the vendor kept and the file it wrote.
#include "deck_room.hpp"
#include "played_once.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zelto::testing::kDemoRoomTiktokId;

struct Played {
  json seen;
  json gifts;
  json rounds;
  json config;
  json target_gifts;
  std::string csv;
  std::string saved_name;
  std::string output;
};

Played play() {
  Played out;
  zelto::browsertest::DeckRoom env({.collector_log = true});
  auto& presets = env.presets;
  auto& sessions = env.sessions;

  json ids = json::array();
  for (const auto& [name, gift] : {std::pair{"Ann", "7001"}, std::pair{"Bo", "7002"}})
    ids.push_back(presets.seed_anchor({{"name", name}, {"roomTiktokId", kDemoRoomTiktokId}, {"exclusiveGiftId", gift}})["id"]);
  const json sticker = {
      {"type", "scoring"},
      {"countdownEnabled", true},
      {"countdownDuration", 600},
      {"pages", {{{"page", "A"},
                  {"slots", {{{"slotIndex", 0}, {"sourceType", "anchor_exclusive"}, {"anchorId", ids[0]}, {"label", ""}},
                             {{"slotIndex", 1}, {"sourceType", "anchor_exclusive"}, {"anchorId", ids[1]}, {"label", ""}}}}}}},
      {"leaderboardWidget", {{"displayRange", {1, 500}}}}};
  const json preset = presets.seed_preset({{"name", "Sticker/Night"},
                                           {"gameMode", "STICKER"},
                                           {"roomTiktokId", kDemoRoomTiktokId},
                                           {"anchorIds", ids},
                                           {"gameConfig", {{"sticker", sticker}}}});

  // The page script reads the preset and the vendor's gift records back
  // here; it sends its gifts through the room's /__test/gifts (and the room
  // refuses the next assignment on /__test/refuse-assign).
  const std::string preset_id = preset["id"];
  env.add_preset_state_route("/__test/sticker-state", preset_id);

  const fs::path saves = fs::temp_directory_path() / ("zelto-sticker-saves-" + std::to_string(::getpid()));
  fs::remove_all(saves);
  fs::create_directories(saves);
  out.seen = env.run_page(ZELTO_PAGE_SCRIPT, out.output, {"ZELTO_TEST_SAVE_DIR=" + saves.string()});
  out.gifts = sessions.gift_records();
  const json all = sessions.sessions();
  if (!all.empty()) out.rounds = sessions.rounds(all[0]["id"].get<std::string>());
  out.config = json::parse(presets.preset(preset_id)["configJson"].get<std::string>(), nullptr, false);
  out.target_gifts = json::parse(presets.preset(preset_id).value("targetGiftsJson", "null"), nullptr, false);
  for (const auto& entry : fs::directory_iterator(saves)) {
    out.saved_name = entry.path().filename().string();
    std::ifstream file(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    out.csv = text.str();
  }
  fs::remove_all(saves);
  return out;
}

class StickerPanelInChromium : public zelto::testing::PlayedOnce<Played, play> {};

const json* record_of(const json& gifts, const std::string& user) {
  for (const auto& g : gifts)
    if (g.value("userId", json()).is_string() && g["userId"] == user) return &g;
  return nullptr;
}

TEST_F(StickerPanelInChromium, CountsTheRoundsGiftsAndVotes) {
  const json& seen = run_->seen;
  // Two gifts of 30 and 10 in the round, shown once each (live and stored).
  EXPECT_EQ(seen["roundRows"], json::array({json::array({"viewer2", "10"}), json::array({"viewer1", "30"})})) << seen.dump();
  EXPECT_EQ(seen["roundMeta"], json::array({"2", "40"}));
  // The ended round's record names both anchors with their exclusive gifts.
  ASSERT_FALSE(run_->rounds.empty());
  const json detail = json::parse(run_->rounds[0].value("detailJson", "{}"), nullptr, false);
  ASSERT_TRUE(detail.is_object()) << run_->rounds.dump();
  ASSERT_EQ(detail["participants"].size(), 2u) << detail.dump();
  EXPECT_TRUE(detail["gameplayGifts"].is_array());
}

TEST_F(StickerPanelInChromium, BindsAViewerAndRollsBackARefusedAssignment) {
  const json& seen = run_->seen;
  EXPECT_EQ(seen["boundRow"], json::array({"true", "Bo"}));
  const json* bound = record_of(run_->gifts, "1");
  ASSERT_TRUE(bound) << run_->gifts.dump();
  EXPECT_EQ((*bound)["bindType"], "MANUAL");
  // The refused assignment shows the vendor's text and leaves the row unbound.
  EXPECT_EQ(seen["refusedToast"], "Errorassignment refused");
  EXPECT_EQ(seen["refusedRow"], json::array({"false", ""}));
  // Assigned again, it counts for Ann alone.
  EXPECT_EQ(seen["singleRow"], json::array({"true", "Ann"}));
  const json* single = record_of(run_->gifts, "3");
  ASSERT_TRUE(single);
  EXPECT_EQ((*single)["bindType"], "SINGLE");
}

TEST_F(StickerPanelInChromium, PagesThroughALongTimeline) {
  const json& seen = run_->seen;
  // 120 gifts outside the round: a first page of 100 and the rest on scrolling.
  EXPECT_EQ(seen["firstPage"], 100);
  EXPECT_EQ(seen["afterScroll"], 121);
  EXPECT_EQ(seen["footerCount"], "123");
}

TEST_F(StickerPanelInChromium, ExportsTheShownRecordsAsGuardedCsv) {
  const std::string& csv = run_->csv;
  ASSERT_GE(csv.size(), 3u) << run_->output;
  EXPECT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(csv.substr(3, csv.find("\r\n") - 3), "Viewer,Host,Gift,Quantity,Votes");
  EXPECT_EQ(run_->seen["exportToast"], "SuccessExport complete");
  // The default name has the slash of the preset's name replaced.
  EXPECT_EQ(run_->saved_name.rfind("Sticker_Night_gift_records_", 0), 0u) << run_->saved_name;
}

TEST_F(StickerPanelInChromium, SavesTheConfigurationPagesBoard) {
  const json& seen = run_->seen;
  const json& sticker = run_->config["sticker"];
  EXPECT_EQ(seen["boardCells"], 24);
  // Ann's slot was dragged from the first cell to the sixth.
  json places = json::array();
  for (const auto& slot : sticker["pages"][0]["slots"]) places.push_back(slot["slotIndex"]);
  EXPECT_EQ(places, json::array({1, 5})) << sticker.dump();
  // Decay switched on turns the countdown off and shows quantities.
  EXPECT_EQ(sticker["decayEnabled"], true);
  EXPECT_EQ(sticker["countdownEnabled"], false);
  EXPECT_EQ(sticker["scoreDisplay"], "quantity");
  // The stored range of 500 loads held to 100 and is saved so.
  EXPECT_EQ(sticker["leaderboardWidget"]["displayRange"], json::array({1, 100}));
  // The slots' exclusive gifts are the preset's target gifts.
  json gifts = json::array();
  for (const auto& g : run_->target_gifts.is_array() ? run_->target_gifts : run_->target_gifts.value("targetGifts", json::array()))
    gifts.push_back(g["giftId"]);
  EXPECT_EQ(gifts, json::array({"7002", "7001"})) << run_->target_gifts.dump();
}

}  // namespace
