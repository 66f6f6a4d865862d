// `make demo` in the program's own window: the demo's peers (those that
// zelto-demo-peers serves), and the real program with its real interface on
// a virtual X display, pointed at them by the settings the peers give.
// A window driver in the page (the test program zelto-desk-driven) does what
// a newcomer does: signs in with the demo account through the form, collects
// from the demo room on either line (the direct one, or the browser one,
// whose collector window opens the demo host's page on the live site's
// stand-in), sees the room's live events, and plays a free round of the demo
// preset in which the room's gifts score, while the cloud uplink joins the
// demo's room service.
// Everything the page does goes through the web view as shipped: its
// vendor calls cross origins to the loopback vendor under the demo's
// certificate.

#include "drive_server.hpp"
#include "program_fixture.hpp"

#include "demo/demo_peers.hpp"
#include "fake_vendor/collector_log_routes.hpp"
#include "fake_vendor/fake_vendor_service.hpp"
#include "support/fake_room_service.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace zelto::program_test;
using nlohmann::json;

// The collection line the newcomer picks.
class DemoWindow : public Program, public ::testing::WithParamInterface<std::string> {
 protected:
  DemoWindow() { program_path_ = ZELTO_DESK_DRIVEN_PATH; }
};

struct Step {
  std::string does;
  json step;
};

TEST_P(DemoWindow, SignsInCollectsFromTheDemoRoomAndScoresItsGiftsInAFreeRound) {
  const std::string line = GetParam();
  // In this process, so that the drive server serves under the same
  // loopback certificate, the one the demo's settings name.
  zelto::testing::DemoPeers peers(dir_ / "demo-ca.pem");
  DriveServer drive;
  for (const auto& line : peers.env()) env_.push_back(line);
  env_.push_back("ZELTO_TEST_DRIVE_URL=" + drive.url());

  Display* display = XOpenDisplay(display_.c_str());
  ASSERT_NE(display, nullptr);
  Window main = 0;
  ASSERT_NO_FATAL_FAILURE(start_until_page_answered(display, &main));

  const std::vector<Step> steps = {
      {"the sign-in form shows", {{"op", "wait"}, {"selector", "[data-testid=auth-form]"}}},
      // The live-message diagnostics of the developer options: the room's
      // events are then kept in the container.
      {"diagnostics on", {{"op", "settings"}, {"settings", {{"liveWsDebugEnabled", true}}}}},
      {"e-mail typed", {{"op", "fill"}, {"selector", "[data-testid=auth-email]"}, {"input", "demo@zelto.test"}}},
      {"password typed", {{"op", "fill"}, {"selector", "[data-testid=auth-password]"}, {"input", "demo-pass-1"}}},
      {"signed in", {{"op", "click"}, {"selector", "[data-testid=auth-submit]"}}},
      {"the signed-in layout shows", {{"op", "wait"}, {"selector", "[data-testid=main-layout]"}}},
      {"the account's room is chosen", {{"op", "wait"}, {"selector", "[data-testid=room-button]"}, {"text", "@zelto_demo_room"}}},
      {"the line menu opens", {{"op", "click"}, {"selector", "[data-testid=collect-line]"}}},
      {"the " + line + " line is chosen", {{"op", "click"}, {"selector", "[data-testid=line-" + line + "]"}}},
      {"the line is kept", {{"op", "state"}, {"path", "settings.collectLine"}, {"equals", line}}},
      // The button ignores clicks for half a second after each status change.
      {"the button is ready", {{"op", "pause"}, {"ms", 600}}},
      {"collecting starts", {{"op", "click"}, {"selector", "[data-testid=collect-toggle]"}}},
      {"the status bar says connected",
       {{"op", "wait"}, {"selector", "[data-testid=collect-status]"}, {"attr", "data-status"}, {"value", "connected"}, {"ms", 40000}}},
      {"the container is connected", {{"op", "state"}, {"path", "liveWs.status"}, {"equals", "connected"}}},
      {"live events arrive", {{"op", "state"}, {"path", "liveWsMessages"}, {"nonEmpty", true}}},
      {"the deck's free panel shows", {{"op", "wait"}, {"selector", "[data-testid=free-panel]"}}},
      {"a round starts", {{"op", "click"}, {"selector", "[data-testid=free-panel] [data-testid=main-action]"}}},
      {"the round runs",
       {{"op", "wait"}, {"selector", "[data-testid=free-panel]"}, {"attr", "data-status"}, {"value", "running"}}},
      {"a gift of the room scores", {{"op", "wait"}, {"selector", "[data-testid=judged-score]"}, {"pattern", "^[1-9]"}, {"ms", 30000}}},
      // The round's uplink to the vendor's room service, which the demo
      // stands in for on the vendor's own address.
      {"the cloud uplink is connected",
       {{"op", "state"}, {"path", "uplinkStatus.status"}, {"equals", "connected"}, {"ms", 30000}}},
      // The preset's main widget link, as the demo vendor resolved it. It is
      // on the local widget server only while that server holds its fixed
      // port, which other programs on a shared machine may have taken.
      {"the widget link shows",
       {{"op", "wait"}, {"selector", "[data-testid=widget-link-url]"}, {"pattern", "/widget_page/index\\.html\\?code=lc"}}},
  };
  for (const auto& [does, step] : steps) {
    const json outcome = drive.run(step);
    ASSERT_TRUE(outcome.value("ok", false)) << does << ": " << outcome.dump() << "\n" << read_file(main_log_);
  }
  // The uplink joined the room service with the round's session.
  EXPECT_TRUE(peers.room_service().wait([](const auto& service) { return !service.joins().empty(); }, 10s));

  const std::string log = read_file(main_log_);
  EXPECT_EQ(log.find(" [renderer] [error] "), std::string::npos) << log;
  // On the browser line the collector window's page opened the room's push
  // socket, which the session locked onto.
  if (line == "browser") {
    EXPECT_NE(log.find("[BrowserCollect] 锁定直播连接 socket="), std::string::npos) << log;
  }
  // The native collector log reached the demo vendor under its certificate:
  // the connection was reported started, then connected.
  EXPECT_TRUE(eventually(
      [&] {
        const json connections = peers.collector_log().connections();
        return !connections.empty() && !connections[0]["statuses"].empty();
      },
      10s, kTryEvery))
      << peers.collector_log().connections().dump();
  const json connections = peers.collector_log().connections();
  ASSERT_FALSE(connections.empty());
  EXPECT_EQ(connections[0]["start"].value("collectLine", ""), line);
  ASSERT_FALSE(connections[0]["statuses"].empty());
  EXPECT_EQ(connections[0]["statuses"][0].value("status", ""), "CONNECTED");

  close_as_user(display, main);
  XCloseDisplay(display);
  EXPECT_EQ(wait_exit(program_, 20s), std::optional<int>(0));
  program_ = -1;
}

INSTANTIATE_TEST_SUITE_P(Lines, DemoWindow, ::testing::Values("direct", "browser"),
                         [](const auto& info) { return info.param; });

}  // namespace
