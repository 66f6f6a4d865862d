// The fountain and label-printer overlays fed by a live room, end to end:
// the host sets each tool up on its panel (test origin, real native side,
// fake vendor), opens the widget link the panel shows in a browser source of
// its own, and the loopback room's gifts, likes, comment and follow go
// through the native relays and the local widget server to the widgets,
// which are the demo's stand-in pages served by a "remote" widget host
// through the server's page proxy.
#include "deck_room.hpp"
#include "demo/demo_peers.hpp"
#include "fake_vendor/live_routes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zelto::browsertest::DeckRoom;
using zelto::testing::VendorCall;
using zelto::testing::VendorReply;

constexpr const char* kChromium = "/usr/bin/chromium";

TEST(ExtrasWidgetsInChromium, TheRoomsGiftsReachTheFountainAndTheLabelPrinter) {
  ASSERT_TRUE(fs::exists(kChromium)) << kChromium << " is not installed (scripts/setup installs it)";
  DeckRoom room;
  // The vendor's widget host: a name under "localhost" on a loopback server,
  // which the page proxy fetches from as from any remote host.
  zelto::testing::FakeVendorService pages{{.tls = false}};
  zelto::testing::serve_demo_widget_pages(pages);
  const std::string widget_host = "http://widgets.localhost:" + std::to_string(pages.port());
  std::atomic<int> codes{0};
  room.vendor.on("POST", "/api/runtime-links/resolve", [&](const VendorCall& call) {
    json items = json::array();
    for (const auto& item : call.json().value("items", json::array())) {
      const std::string path = zelto::testing::widget_page_path(item.value("viewType", ""));
      if (path.empty()) return VendorReply::fail("unknown view type", 400);
      const std::string code = "wl" + std::to_string(++codes);
      items.push_back({{"url", widget_host + path + "?code=" + code}, {"launchCode", code}});
    }
    return VendorReply::ok({{"items", items}});
  });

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
}

}  // namespace
