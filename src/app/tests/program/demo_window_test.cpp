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

// The driven program pointed at the demo's peers, its page driven by `drive`.
class DemoProgram : public Program {
 protected:
  DemoProgram() { program_path_ = ZELTO_DESK_DRIVEN_PATH; }

  // Starts the program on the display until its page answers.
  void start_against(zelto::testing::DemoPeers& peers, DriveServer& drive, Display** display, Window* main) {
    for (const auto& line : peers.env()) env_.push_back(line);
    env_.push_back("ZELTO_TEST_DRIVE_URL=" + drive.url());
    *display = XOpenDisplay(display_.c_str());
    ASSERT_NE(*display, nullptr);
    ASSERT_NO_FATAL_FAILURE(start_until_page_answered(*display, main));
  }
};

// The collection line the newcomer picks.
class DemoWindow : public DemoProgram, public ::testing::WithParamInterface<std::string> {};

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
  Display* display = nullptr;
  Window main = 0;
  ASSERT_NO_FATAL_FAILURE(start_against(peers, drive, &display, &main));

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

class DemoExtrasWindow : public DemoProgram {
 protected:
  // The page of a widget link as a streaming program's browser source shows
  // it: Debian's headless Chromium, after five seconds of the page's own
  // time (its polls and frames run meanwhile); "" when it did not run.
  std::string widget_dom(const std::string& url) {
    const fs::path out = dir_ / "widget-dom.html";
    fs::remove(out);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const pid_t chromium = spawn({"/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                                  "--user-data-dir=" + (dir_ / "widget-chromium").string(), "--virtual-time-budget=5000",
                                  "--dump-dom", url},
                                 {"PATH=/usr/bin:/bin", "HOME=" + dir_.string()}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (chromium <= 0) return {};
    if (!wait_exit(chromium, 60s)) {
      ::kill(chromium, SIGKILL);
      ::waitpid(chromium, nullptr, 0);
      return {};
    }
    return read_file(out);
  }
};

// Each tool of the Extras page opened in the program's window against the
// demo's peers, as a host first looks at them: its panel loads, a widget
// link shows for it, no error is raised, and the link opens the tool's
// widget page in Chromium, which shows the tool's state.
TEST_F(DemoExtrasWindow, OpensEveryToolOfTheExtrasPageWithItsWidgetLink) {
  zelto::testing::DemoPeers peers(dir_ / "demo-ca.pem");
  DriveServer drive;
  Display* display = nullptr;
  Window main = 0;
  ASSERT_NO_FATAL_FAILURE(start_against(peers, drive, &display, &main));

  auto run = [&](const std::string& does, const json& step) {
    const json outcome = drive.run(step);
    EXPECT_TRUE(outcome.value("ok", false)) << does << ": " << outcome.dump();
    return outcome.value("ok", false) ? outcome["value"] : json();
  };
  const std::vector<Step> sign_in = {
      {"the sign-in form shows", {{"op", "wait"}, {"selector", "[data-testid=auth-form]"}}},
      {"e-mail typed", {{"op", "fill"}, {"selector", "[data-testid=auth-email]"}, {"input", "demo@zelto.test"}}},
      {"password typed", {{"op", "fill"}, {"selector", "[data-testid=auth-password]"}, {"input", "demo-pass-1"}}},
      {"signed in", {{"op", "click"}, {"selector", "[data-testid=auth-submit]"}}},
      {"the account's room is chosen", {{"op", "wait"}, {"selector", "[data-testid=room-button]"}, {"text", "@zelto_demo_room"}}},
      {"the Extras page opens", {{"op", "click"}, {"selector", "[data-tab=extras]"}}},
      {"its tools are listed", {{"op", "wait"}, {"selector", "[data-testid=additional-features]"}}},
  };
  for (const auto& [does, step] : sign_in)
    if (run(does, step).is_null()) {
      close_as_user(display, main);
      XCloseDisplay(display);
      FAIL() << read_file(main_log_);
    }

  // Each tool, what shows once its panel has loaded, what to do first for a
  // tool that starts with no configuration (a tool's link is that of
  // its chosen configuration), what its widget page holds, and whether the
  // local widget server feeds that page over a realtime link.
  struct Tool {
    std::string id, shown, first, page;
    bool realtime = false;
  };
  const std::vector<Tool> tools = {
      {"profile_border", "[data-testid=profile-border-add]", "[data-testid=profile-border-add]", "tool-widget", true},
      {"voting_tool", "[data-testid=vote-add]", "[data-testid=vote-add]", "tool-widget", true},
      {"lucky_draw", "[data-testid=lucky-draw-panel]", "[data-testid=lucky-draw-add]", "tool-widget", true},
      {"lucky_fans", "[data-testid=lucky-fans-panel]", "", "tool-widget"},
      {"check_in", "[data-testid=check-in-panel]", "", "tool-widget"},
      {"interaction_goal", "[data-testid=goal-panel]", "", "tool-widget"},
      {"fountain", "[data-testid=fountain-panel]", "", "fountain-widget", true},
      {"label_printer", "[data-testid=label-printer-panel]", "", "label-printer-paper", true},
      {"like_board", "[data-testid=like-board-panel]", "", "tool-widget", true},
      {"gift_rank", "[data-testid=gift-rank-panel]", "", "tool-widget"},
      {"merge_rank", "[data-testid=merge-rank-panel]", "", "tool-widget"},
      {"timer", "[data-testid=timer-add]", "[data-testid=timer-add]", "tool-widget"},
  };
  for (const auto& tool : tools) {
    SCOPED_TRACE(tool.id);
    run("the tool is chosen", {{"op", "click"}, {"selector", "[data-tool=" + tool.id + "]"}});
    run("its panel shows", {{"op", "wait"}, {"selector", tool.shown}});
    if (!tool.first.empty()) run("its first configuration is added", {{"op", "click"}, {"selector", tool.first}});
    const json link = run("its widget link shows",
                          {{"op", "wait"}, {"selector", "[data-testid=widget-link-url]"}, {"pattern", "^https?://"}, {"ms", 15000}});
    const json errors = run("the notices", {{"op", "texts"}, {"selector", "[data-testid=toast].toast-error"}});
    EXPECT_EQ(errors, json::array()) << tool.id;
    if (!link.is_string()) continue;
    // The link opens the tool's own page, never the page host's refusal.
    const std::string url = link.get<std::string>();
    const std::string dom = widget_dom(url);
    EXPECT_NE(dom.find("data-testid=\"" + tool.page + "\""), std::string::npos) << url << "\n" << dom;
    EXPECT_EQ(dom.find("no route"), std::string::npos) << url << "\n" << dom;
    // The tool's card shows its state: the vendor's records reach it on any
    // link, a realtime feed only through the local widget server, which
    // holds its fixed port unless another program on the machine took it.
    const bool local = url.rfind("http://127.0.0.1:", 0) == 0;
    if (tool.page == "tool-widget" && (local || !tool.realtime)) {
      EXPECT_NE(dom.find("data-updates=\""), std::string::npos) << url << "\n" << dom;
    }
  }
  run("the last step", {{"op", "stop"}});

  const std::string log = read_file(main_log_);
  EXPECT_EQ(log.find(" [renderer] [error] "), std::string::npos) << log;
  close_as_user(display, main);
  XCloseDisplay(display);
  EXPECT_EQ(wait_exit(program_, 20s), std::optional<int>(0));
  program_ = -1;
}

}  // namespace
