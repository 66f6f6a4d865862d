// The additional-features page's extra tools through the test origin
// against the fake vendor service's stateful routes (extra_tool_routes):
// what each panel saves reaches the vendor, what it tests plays in its
// preview, and a lucky-draw spin runs on the native tools service.
#include "fake_vendor/extra_tool_routes.hpp"
#include "node_run.hpp"
#include "ui_vendor_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kChromium = "/usr/bin/chromium";

json last_json_line(const std::string& output) {
  const auto at = output.rfind("\n{");
  return json::parse(at == std::string::npos ? output : output.substr(at + 1), nullptr, false);
}

json settings_of(const json& record) { return json::parse(record.value("configJson", std::string("{}")), nullptr, false); }

TEST(ExtraToolsInChromium, PanelsSaveToTheVendorAndPlayTheirTests) {
  ASSERT_TRUE(fs::exists(kChromium)) << kChromium << " is not installed (scripts/setup installs it)";
  // The save dialog puts the page's files here.
  const fs::path saves = fs::temp_directory_path() / ("zelto-extra-tool-saves-" + std::to_string(::getpid()));
  fs::remove_all(saves);
  fs::create_directories(saves);
  ::setenv("ZELTO_EXTRA_TOOL_SAVES", saves.string().c_str(), 1);
  // The demo's route table: widget links resolve as in `make demo`.
  zelto::browsertest::StandInOrigin env({}, {"ZELTO_TEST_SAVE_DIR=" + saves.string()});
  zelto::testing::ExtraToolState& tools = env.routes.extra_tools;
  // The host's room and a guest room that joins by its code, each with gifts.
  tools.seed_merge_rank_room("zelto_demo_room", "Demo room");
  tools.seed_merge_rank_room("guest_room", "Guest room", "246810");
  tools.add_team_gift("guest_room", "Nova", 1200);
  tools.add_team_gift("guest_room", "Kai", 640);
  tools.add_team_gift("zelto_demo_room", "Mia", 980);
  tools.add_team_gift("zelto_demo_room", "Leo", 310);

  const auto run = zelto::browsertest::run_node(ZELTO_PAGE_SCRIPT,
                                                {env.origin.origin(), env.origin.key(), env.api_base(), ZELTO_SCREENSHOT_DIR});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const json seen = last_json_line(run.output);
  ASSERT_TRUE(seen.is_object()) << run.output;
  EXPECT_TRUE(seen["problems"].empty()) << seen["problems"].dump();

  // Fountain: the written settings, the test events, the preview.
  EXPECT_EQ(seen["fountainLine"], "Likes + Gifts");
  EXPECT_EQ(seen["fountainLineGiftsOff"], "Likes");
  const json fountains = tools.records("fountain");
  ASSERT_EQ(fountains.size(), 1u);
  EXPECT_EQ(settings_of(fountains[0])["multiplier"], 4) << fountains.dump();
  EXPECT_EQ(settings_of(fountains[0])["gift_enabled"], true);
  EXPECT_GE(seen["fountainAfterTest"].get<int>(), 4);  // one like at ×4, and a gift
  const json events = tools.fountain_events();
  std::vector<std::string> kinds;
  for (const auto& e : events) kinds.push_back(e["kind"] == "clear" ? "clear" : e["body"].value("kind", ""));
  ASSERT_GE(kinds.size(), 4u) << events.dump();
  EXPECT_EQ(std::vector<std::string>(kinds.begin(), kinds.begin() + 4),
            (std::vector<std::string>{"like", "gift", "combo_test", "clear"}));
  EXPECT_EQ(events[0]["body"]["count"], 1);

  // Liker ranking: the default title stored, the crossed range ended equal,
  // sample rows over the range, no start without a live connection.
  EXPECT_EQ(seen["likeTitle"], "Liker Ranking");
  EXPECT_EQ(seen["likeRange"], json::array({"20", "20"}));
  EXPECT_EQ(seen["likeRows"], json::array({"2VViewer 2♥ 964", "3VViewer 3♥ 731", "4VViewer 4♥ 508"})) << seen["likeRows"].dump();
  EXPECT_EQ(seen["likeStartDisabled"], true);
  EXPECT_EQ(seen["likeStatus"], "Not started");
  const json boards = tools.records("like-board");
  ASSERT_EQ(boards.size(), 1u);
  EXPECT_EQ(settings_of(boards[0])["title"], "Liker Ranking");
  EXPECT_EQ(settings_of(boards[0])["displayRange"], json::array({2, 4})) << boards.dump();
  EXPECT_EQ(settings_of(boards[0])["skin"], "2");

  // Lucky draw: the new configuration titled by its index, the empty option
  // refused before any command, then a spin the service started and ended on
  // one of the saved options, shown on the winner's sector.
  EXPECT_EQ(seen["luckyTitle"], "Lucky Draw 1");
  EXPECT_NE(seen["luckyRefused"].get<std::string>().find("Fill in every option"), std::string::npos) << seen["luckyRefused"];
  EXPECT_EQ(seen["luckySectors"], 3);
  const json draws = tools.records("lucky-draw");
  ASSERT_EQ(draws.size(), 1u);
  const json wheel = settings_of(draws[0]);
  EXPECT_EQ(wheel["durationSeconds"], 2) << draws.dump();
  EXPECT_EQ(wheel["pointerPosition"], "right");
  ASSERT_EQ(wheel["options"].size(), 3u) << draws.dump();
  EXPECT_EQ(wheel["options"][2]["text"], "Plum");
  const std::string winner = seen["luckyWinner"].get<std::string>();
  EXPECT_TRUE(winner == "Apple" || winner == "Pear" || winner == "Plum") << winner;
  EXPECT_EQ(seen["luckyWinnerSectors"], json::array({winner}));

  // Multi-team rank: the short code refused inline, the guest joined with a
  // colour of its own, gifts summed per team and reordered by a later gift.
  EXPECT_EQ(seen["mergeBadCode"], "Enter a 6-digit code");
  EXPECT_EQ(seen["mergeUsedMark"], "yes");  // the host's colour
  EXPECT_EQ(seen["mergeTeams"], json::array({"Guest room=1840", "Demo room=1290"})) << seen["mergeTeams"].dump();
  EXPECT_EQ(seen["mergePeople"], json::array({"Nova", "Mia", "Kai", "Leo"}));
  EXPECT_EQ(seen["mergeStatus"], json::array({"Session running", "Session running"}));
  EXPECT_EQ(seen["mergeTeamsAfter"], json::array({"Demo room=2290", "Guest room=1840"}));
  json host;
  for (const auto& r : tools.records("merge-rank"))
    if (r["roomTiktokId"] == "zelto_demo_room") host = settings_of(r);
  ASSERT_TRUE(host.is_object());
  EXPECT_EQ(host["team"]["title"], "Houses") << host.dump();
  ASSERT_EQ(host["connections"].size(), 1u) << host.dump();
  EXPECT_EQ(host["connections"][0]["room_id"], "guest_room");
  EXPECT_EQ(host["connections"][0]["color_tag"], 5);

  // Label printer: the panel's widget link from the route table the demo
  // uses; a small test gift printed as a label, a big one as a receipt;
  // the settings written with the stamp cut to 16 characters.
  EXPECT_NE(seen["labelPrinterLink"].get<std::string>().find("/widget_label_printer/index.html"), std::string::npos)
      << seen["labelPrinterLink"];
  EXPECT_EQ(seen["labelPrinterLayouts"], json::array({"smallGift", "receipt"})) << seen["labelPrinterLayouts"].dump();
  EXPECT_EQ(seen["labelPrinterSummary"], "Result: small (≤99 diamonds) → label, big (>99 diamonds) → thank-you receipt");
  const json printers = tools.records("label-printer");
  ASSERT_EQ(printers.size(), 1u);
  EXPECT_EQ(settings_of(printers[0])["big_gift_receipt"], true) << printers.dump();
  EXPECT_EQ(settings_of(printers[0])["stamp_text"], "THANK YOU FOR TH") << printers.dump();

  // Lucky fans: three typed candidates (the full-width semicolon is part of
  // a name), two drawn by the vendor and shown, the third next, then none.
  EXPECT_EQ(seen["luckyFansStartWithoutList"], true);
  EXPECT_EQ(seen["luckyFansCandidates"], json::array({"Amy", "Bo", "Cy\uff1bDee"}));
  const std::string round = seen["luckyFansRound"].get<std::string>();
  EXPECT_EQ(std::count(round.begin(), round.end(), '/'), 1) << round;
  EXPECT_EQ(seen["luckyFansShown"], round);
  EXPECT_EQ(seen["luckyFansEmpty"], "Nobody was drawn");
  const json fans = tools.records("lucky-fans");
  ASSERT_EQ(fans.size(), 1u);
  EXPECT_EQ(tools.lucky_fans_candidates(fans[0]["id"].get<std::string>()).size(), 3u);

  // The export: the vendor's workbook of every winner, by round, as saved.
  fs::remove_all(saves);
  // The notice: its title, then its text.
  EXPECT_EQ(seen["luckyFansExported"], "SuccessWinners exported");
  ASSERT_EQ(seen["luckyFansExportFiles"].size(), 1u) << seen["luckyFansExportFiles"].dump();
  const std::string file = seen["luckyFansExportFiles"][0];
  EXPECT_TRUE(file.starts_with("Lucky_fans_winners_") && file.ends_with(".xlsx")) << file;
  EXPECT_EQ(seen["luckyFansExportSheets"], json::array({"Winners"}));
  const json& rows = seen["luckyFansExportRows"];
  ASSERT_EQ(rows.size(), 4u) << rows.dump();
  EXPECT_EQ(rows[0], json::array({"Date", "Round", "Name", "User ID", "Score"}));
  std::vector<std::string> names;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][1], i < 3 ? 1 : 2) << rows.dump();
    EXPECT_EQ(rows[i][0], rows[1][0]);
    names.push_back(rows[i][2]);
  }
  EXPECT_EQ(names[0] + "/" + names[1], round);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Amy", "Bo", "Cy\uff1bDee"}));
}

}  // namespace
