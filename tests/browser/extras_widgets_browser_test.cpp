// The extra tools' overlays fed by a live room, end to end: the host sets
// each tool up on its panel (test origin, real native side, fake vendor),
// opens the widget link the panel shows in a browser source of its own, and
// the loopback room's gifts, likes, comments and follows (or the host's
// draw) reach the widgets, which are the demo's stand-in pages served by a
// "remote" widget host through the local widget server's page proxy: over
// the native relays and the realtime link for the tools the local server
// feeds, from the vendor's records for the others.
#include "deck_room.hpp"
#include "demo/demo_peers.hpp"
#include "fake_vendor/live_routes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zelto::browsertest::DeckRoom;

constexpr const char* kChromium = "/usr/bin/chromium";

TEST(ExtrasWidgetsInChromium, EveryToolsWidgetLinkShowsItsLiveState) {
  ASSERT_TRUE(fs::exists(kChromium)) << kChromium << " is not installed (scripts/setup installs it)";
  DeckRoom room;
  // The vendor's widget host: a name under "localhost" on a loopback server,
  // which the page proxy fetches from as from any remote host. The pages of
  // the tools the vendor keeps read its records through the codes it hands
  // out.
  zelto::testing::LiveRoutesState links;
  zelto::testing::FakeVendorService pages{{.tls = false}};
  zelto::testing::serve_demo_widget_pages(pages, {&links, &room.tools, &room.extra_tools});
  links.set_widget_origin("http://widgets.localhost:" + std::to_string(pages.port()));
  zelto::testing::add_widget_link_route(room.vendor, links);

  std::string output;
  // The widget server on a port of its own: other suites' origins run beside.
  const json seen = room.run_page(ZELTO_PAGE_SCRIPT, output, {"ZELTO_TEST_WIDGET_PORT=0"});
  ASSERT_FALSE(seen.is_null()) << output;
  EXPECT_TRUE(seen["problems"].empty()) << seen["problems"].dump();

  // The fountain: the panel's link goes through the local widget server, the
  // widget took the panel's multiplier, and the room's likes and gift burst
  // into particles (likes × 3, the gift's particles besides).
  const json& fountain = seen["fountain"];
  ASSERT_FALSE(fountain.contains("error")) << fountain.dump();
  EXPECT_EQ(fountain["link"].get<std::string>().rfind("http://127.0.0.1:", 0), 0u) << fountain.dump();
  EXPECT_NE(fountain["link"].get<std::string>().find("/widget_fountain/index.html?code="), std::string::npos) << fountain.dump();
  EXPECT_EQ(fountain["multiplier"], 3) << fountain.dump();
  EXPECT_EQ(fountain["likes"], 7) << fountain.dump();
  EXPECT_EQ(fountain["gifts"], 2) << fountain.dump();
  EXPECT_GE(fountain["launched"].get<int>(), 7 * 3 + 2 * 3) << fountain.dump();
  EXPECT_GT(fountain["painted"].get<int>(), 0) << fountain.dump();
  // Likes switched off on the panel: the widget follows and bursts no more
  // for them, while a gift still does.
  EXPECT_EQ(fountain["likesOffLaunched"], fountain["likesOffBefore"].get<int>() + 3) << fountain.dump();

  // The label printer: chats switched on at the panel, the widget counted
  // as connected there, and one label for each of the room's gift, comment
  // and follow.
  const json& printer = seen["printer"];
  ASSERT_FALSE(printer.contains("error")) << printer.dump();
  EXPECT_NE(printer["link"].get<std::string>().find("/widget_label_printer/index.html?code="), std::string::npos) << printer.dump();
  EXPECT_EQ(printer["printChat"], true) << printer.dump();
  EXPECT_EQ(printer["clients"], "1") << printer.dump();
  EXPECT_EQ(printer["labels"], json::array({"gift|@viewer703|1 × Perfume", "chat|@viewer704|hello printer", "follow|@viewer705|followed"}))
      << printer.dump();

  // Every other tool: its link through the local widget server, and the
  // figures its widget shows once the room (or the host) moved it.
  struct Tool {
    const char* id;
    const char* path;
    const char* rows;  // the widget's rows, "label=value" joined by "|"
  };
  const Tool kTools[] = {
      {"like_board", "/widget_like_board/index.html", R"(.*801=5\|.*802=3)"},
      {"voting_tool", "/widget_votes_tool/index.html", R"(Red=2\|Blue=1)"},
      {"lucky_draw", "/widget_lucky_draw/index.html", R"(Apple=winner\|Pear=|Apple=\|Pear=winner)"},
      {"profile_border", "/widget_profile_border/index.html", R"(Top line=Top fan\|Bottom line=Thanks for watching)"},
      {"timer", "/widget_timer/index.html", R"(Time=4:[0-5]\d)"},
      {"gift_rank", "/widget_gift_rank/index.html", R"(Test gift=2 / 100.*)"},
      {"interaction_goal", "/widget_interaction_goal/index.html", R"(.*=6 / \d+\|.*=1 / \d+)"},
      {"check_in", "/widget_check_in/index.html", R"(.*Checked in=1)"},
      {"lucky_fans", "/widget_lucky_fans/index.html", R"((Amy|Bo)=winner)"},
      {"merge_rank", "/widget_merge_rank/index.html", R"(1\. Mia=500\|2\. Leo=200)"},
  };
  for (const Tool& tool : kTools) {
    SCOPED_TRACE(tool.id);
    const json& shown = seen["tools"][tool.id];
    if (!shown.is_object() || shown.contains("error")) {
      ADD_FAILURE() << shown.dump();
      continue;
    }
    const std::string link = shown["link"];
    EXPECT_EQ(link.rfind("http://127.0.0.1:", 0), 0u) << link;
    EXPECT_NE(link.find(std::string(tool.path) + "?code="), std::string::npos) << link;
    EXPECT_FALSE(shown["title"].get<std::string>().empty()) << shown.dump();
    std::string rows;
    for (const auto& row : shown["rows"]) rows += (rows.empty() ? "" : "|") + row.get<std::string>();
    EXPECT_TRUE(std::regex_match(rows, std::regex(tool.rows))) << rows;
  }
}

}  // namespace
