// The reports page, its gift-assignment dialog and the widget preview
// window in headless Chromium, through the test origin and the fake vendor
// service's session, round and report routes. One run (reports_page.mjs)
// plays two sessions through the session routes, exports both reports,
// reassigns a gift from the dialog, and opens the preview window; the tests
// check what it saw, the files it wrote and what the vendor kept.
#include "deck_room.hpp"
#include "played_once.hpp"

#include "fake_vendor/report_routes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zelto::testing::kDemoRoomTiktokId;
using zelto::testing::VendorCall;
using zelto::testing::VendorReply;


struct Played {
  json seen;
  json gifts;
  std::vector<std::string> files;
  std::string output;
};

Played play() {
  Played out;
  zelto::browsertest::DeckRoom env;
  zelto::testing::add_report_routes(env.vendor, env.sessions, &env.presets);
  // The demo account (the first one) may open the gift-assignment dialog.
  std::string user, room_id;
  for (int i = 1; i < 10 && room_id.empty(); ++i) {
    const json rooms = env.rooms.rooms("u" + std::to_string(i));
    if (!rooms.empty()) user = "u" + std::to_string(i), room_id = rooms[0]["id"];
  }
  env.auth.set_features(user, {"GIFT_ASSIGNMENT"});
  json anchors = json::array();
  for (const char* name : {"Mia", "Leo"})
    anchors.push_back(env.presets.seed_anchor({{"name", name}, {"roomTiktokId", kDemoRoomTiktokId}}));
  const json ids = {anchors[0]["id"], anchors[1]["id"]};
  const json free = env.presets.seed_preset(
      {{"name", "Night/Duel"}, {"gameMode", "FREE"}, {"roomTiktokId", kDemoRoomTiktokId}, {"anchorIds", ids}});
  const json pk = env.presets.seed_preset(
      {{"name", "Arena"}, {"gameMode", "PK"}, {"roomTiktokId", kDemoRoomTiktokId}, {"anchorIds", ids}});

  const json setup = {{"roomId", room_id}, {"roomTiktokId", kDemoRoomTiktokId}, {"freePresetId", free["id"]},
                      {"pkPresetId", pk["id"]}, {"anchors", anchors}};
  env.vendor.on("GET", "/__test/report-setup", [setup](const VendorCall&) { return VendorReply::ok(setup); });
  // A gift the live room sent, kept as the uplink would upload it.
  env.vendor.on("POST", "/__test/report-gift", [&env](const VendorCall& call) {
    env.sessions.seed_gift_record(call.json());
    return VendorReply::ok();
  });

  // The widget links the vendor hands out (the deck's preview asks for one),
  // on the local widget server's address, where the page stands in for it.
  env.vendor.on("POST", "/api/runtime-links/resolve", [](const VendorCall& call) {
    json items = json::array();
    for (const auto& item : call.json().value("items", json::array()))
      items.push_back({{"url", "http://127.0.0.1:38521/w/preview-widget/deck.html?code=deck-" + item.value("viewType", "")},
                       {"launchCode", "deck"}});
    return VendorReply::ok({{"items", items}});
  });

  const fs::path saves = fs::temp_directory_path() / ("zelto-report-saves-" + std::to_string(::getpid()));
  fs::remove_all(saves);
  fs::create_directories(saves);
  ::setenv("ZELTO_REPORT_SAVES", saves.string().c_str(), 1);
  out.seen = env.run_page(ZELTO_PAGE_SCRIPT, out.output, {"ZELTO_TEST_SAVE_DIR=" + saves.string()});
  out.gifts = env.sessions.gift_records();
  for (const auto& entry : fs::directory_iterator(saves)) out.files.push_back(entry.path().filename().string());
  std::sort(out.files.begin(), out.files.end());
  fs::remove_all(saves);
  return out;
}

class ReportsInChromium : public zelto::testing::PlayedOnce<Played, play> {};

const std::regex kStamp("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d");

TEST_F(ReportsInChromium, ListsThePlayedSessionsWithTheirTrendAndFilters) {
  const json& seen = run_->seen;
  // Newest first: the PK session, then the free one.
  // Each row is what its rounds and revives scored: the PK session's gift
  // between its rounds is not part of it, nor its round's gift that no side
  // got; its revive's gift is.
  EXPECT_EQ(seen["rows"], json::array({json::array({"PK Mode", "Arena", "@zelto_demo_room", "2 gifts", "380"}),
                                       json::array({"Free Mode", "Night/Duel", "@zelto_demo_room", "4 gifts", "160"})}))
      << seen.dump();
  EXPECT_EQ(seen["trendBars"], json::array({json::array({"42", "false"}), json::array({"100", "true"})}));
  EXPECT_EQ(seen["pkOnly"], 1);
  EXPECT_EQ(seen["noMatch"], true);
}

TEST_F(ReportsInChromium, ExportsEachReportAsTheVendorsWorkbook) {
  const json& seen = run_->seen;
  ASSERT_EQ(run_->files.size(), 2u) << run_->output;
  // Start time, mode and preset, the preset's slash made safe.
  auto ends_with = [](const std::string& name, const std::string& tail) {
    return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
  };
  EXPECT_TRUE(ends_with(run_->files[0], "_Free Mode_Night_Duel.xlsx")) << run_->files[0];
  EXPECT_TRUE(ends_with(run_->files[1], "_PK Mode_Arena.xlsx")) << run_->files[1];
  EXPECT_EQ(seen["exportToast"], "Export completeThe Excel report is ready");
  // The cells read back from the written file.
  const json& free = seen["workbooks"]["FREE"];
  EXPECT_EQ(free["sheets"], json::array({"Summary", "Rounds", "Gifts"})) << free.dump();
  EXPECT_EQ(free["summary"]["Mode"], "FREE");
  EXPECT_EQ(free["summary"]["Diamonds"], 160);
  EXPECT_EQ(free["summary"]["Gifts"], 4);
  EXPECT_EQ(free["gifts"], json::array({json::array({"Ann", "Rose", 1, 10}), json::array({"Bo", "=HYPERLINK(\"x\")", 1, 50}),
                                        json::array({"Cy", "Lion", 2, 100})}));
  const json& pk = seen["workbooks"]["PK"];
  // The gift between the rounds is the session's, in neither round, and
  // apart from what the rounds made, as is round 2's gift that no side got;
  // the revive follows the round it revives with its own gift; gifts are
  // counted by quantity.
  EXPECT_EQ(pk["summary"]["Diamonds"], 380);
  EXPECT_EQ(pk["summary"]["Gifts"], 2);
  EXPECT_EQ(pk["summary"]["Gifts outside rounds"], 2);
  EXPECT_EQ(pk["summary"]["Diamonds outside rounds"], 20);
  EXPECT_EQ(pk["summary"]["Unassigned diamonds in rounds"], 1000);
  EXPECT_EQ(pk["rounds"], json::array({json::array({1, "ENDED", 1, 300}), json::array({"Revive 1", "ENDED", 1, 80}),
                                       json::array({2, "ENDED", 0, 0}), json::array({"Outside rounds", nullptr, 2, 20})}))
      << pk.dump();
  // Every time is a date and time of the page's time zone, never a raw
  // number.
  for (const char* mode : {"FREE", "PK"}) {
    const json& book = seen["workbooks"][mode];
    EXPECT_FALSE(book["summary"].value("Time zone", "").empty()) << book.dump();
    for (const json* time : {&book["summary"]["Started"], &book["summary"]["Ended"]})
      EXPECT_TRUE(time->is_string() && std::regex_match(time->get<std::string>(), kStamp)) << book.dump();
    for (const auto& time : book["times"]) {
      if (time.is_null()) continue;  // the row of the gifts outside the rounds
      EXPECT_TRUE(time.is_string() && std::regex_match(time.get<std::string>(), kStamp)) << time.dump();
    }
  }
}

TEST_F(ReportsInChromium, ShowsASessionsRoundsWithTheirGiftsAndThoseOutsideThem) {
  const json& seen = run_->seen["detail"];
  ASSERT_TRUE(seen.is_object()) << run_->output;
  auto group = [](const char* round, const char* title, const char* status, const char* diamonds, json shares, json gifts) {
    return json{{"round", round}, {"title", title}, {"status", status}, {"diamonds", diamonds}, {"shares", shares}, {"gifts", gifts}};
  };
  // The last round opens by itself; the others on a click.
  // A PK round's gift that no side got is apart from the round's total; the
  // revive follows the round it revives, with its result.
  const json first = group("1", "Round 1", "Ended", "300", {"Mia 300"}, json::array());
  const json revive = group("revive-1", "Revive · Round 1", "Revived", "80", json::array(), json::array());
  const json second = group("2", "Round 2", "Ended", "0", json::array(), {json::array({"Castle", "1", "1,000", "Unassigned"})});
  const json outside = group("outside", "Gifts outside rounds (not scored)", "", "20", {"Unassigned 20"}, json::array());
  EXPECT_EQ(seen["opened"], json::array({first, revive, second, outside})) << seen.dump();
  EXPECT_EQ(seen["apart"], json::array({"Unassigned 1,000"})) << seen.dump();
  EXPECT_EQ(seen["reviveProgress"], json::array({"Mia 80 / 80"})) << seen.dump();
  json first_open = first, outside_open = outside;
  first_open["gifts"] = {json::array({"Crown", "1", "300", "Mia"})};
  outside_open["gifts"] = {json::array({"Star", "2", "20", "Unassigned"})};
  EXPECT_EQ(seen["all"], json::array({first_open, revive, second, outside_open})) << seen.dump();
  // The tiles are the report's figures: what the rounds and the revive
  // scored, gifts by quantity.
  EXPECT_EQ(seen["total"], "380");
  EXPECT_EQ(seen["gifts"], "2");
  ASSERT_EQ(seen["times"].size(), 3u);
  for (const auto& time : seen["times"])
    EXPECT_TRUE(std::regex_match(time.get<std::string>(), std::regex("\\d\\d:\\d\\d:\\d\\d"))) << time;
}

TEST_F(ReportsInChromium, ReassignsAGiftAndTheTotalsFollow) {
  const json& seen = run_->seen;
  EXPECT_EQ(seen["liveOptions"], 2);
  EXPECT_EQ(seen["before"], json::array({"Records: 2", "Diamonds: 380", "Records: 2", "Diamonds: 1,020"})) << seen.dump();
  EXPECT_EQ(seen["after"], json::array({"Records: 3", "Diamonds: 1,380", "Records: 1", "Diamonds: 20"})) << seen.dump();
  EXPECT_EQ(seen["assignedAnchor"], "Leo");
  EXPECT_EQ(seen["assignToast"], "Gift assignedLeo");
  EXPECT_EQ(seen["minFiltered"], 1);
  EXPECT_EQ(seen["minInvalid"], "true");
  // A gift without an icon shows the gift glyph in its box.
  EXPECT_EQ(seen["giftIcons"].size(), 4u) << seen["giftIcons"];
  for (const auto& icon : seen["giftIcons"]) EXPECT_NE(icon, "none") << seen["giftIcons"];
  bool found = false;
  for (const auto& g : run_->gifts)
    if (g.value("msgId", "") == "pk-2") {
      found = true;
      EXPECT_EQ(g["assignedAnchorName"], "Leo");
      EXPECT_EQ(g["bindType"], "MANUAL");
    }
  EXPECT_TRUE(found) << run_->gifts.dump();
}

TEST_F(ReportsInChromium, DeckOpensThePreviewOnTheRunningPresetsWidget) {
  const json& seen = run_->seen["fromDeck"];
  ASSERT_TRUE(seen.is_object()) << run_->output;
  EXPECT_EQ(seen["title"], "Arena - Preview");
  EXPECT_EQ(seen["preset"], true);
  EXPECT_EQ(seen["widgets"], json::array({"Main widget"}));
  EXPECT_EQ(seen["framed"], true) << seen.dump();
  EXPECT_EQ(seen["tag"], "Live preview · real data") << seen.dump();
}

TEST_F(ReportsInChromium, PreviewWindowShowsTheBoundWidgetAndFollowsTheMainWindow) {
  const json& seen = run_->seen["preview"];
  ASSERT_TRUE(seen.is_object()) << run_->output;
  EXPECT_EQ(seen["stage"], "loaded");
  EXPECT_EQ(seen["frameParams"], json::array({"1", "1"})) << seen.dump();
  EXPECT_EQ(seen["widgets"], json::array({"Main", "Rank"}));
  EXPECT_EQ(seen["selected"], "1");
  EXPECT_EQ(seen["theme"], "light");
  // The widget's see-through page shows the dark backdrop (#191225) in
  // either theme of the window.
  EXPECT_EQ(seen["backdrop"], (json{{"dark", {25, 18, 37}}, {"light", {25, 18, 37}}})) << seen.dump();
  EXPECT_EQ(seen["consoleTitle"], "挂件测试");
  EXPECT_EQ(seen["points"], "1,500");
  EXPECT_EQ(seen["widgetHeard"], json::array({"start", "add"}));
  // A readout posted by another window on another origin is not taken.
  EXPECT_EQ(seen["foreignShown"], false);
}

}  // namespace
