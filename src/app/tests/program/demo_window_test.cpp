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
#include "fake_vendor/session_routes.hpp"
#include "support/fake_room_service.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <ctime>
#include <regex>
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

  // One step of the page's driver: its value, or null when it failed (then
  // reported, and `failed_` set).
  json run_step(DriveServer& drive, const std::string& does, const json& step) {
    const json outcome = drive.run(step);
    const bool ok = outcome.value("ok", false);
    EXPECT_TRUE(ok) << does << ": " << outcome.dump();
    failed_ = failed_ || !ok;
    return ok ? outcome["value"] : json();
  }
  bool failed_ = false;
};

// The collection line the newcomer picks.
class DemoWindow : public DemoProgram, public ::testing::WithParamInterface<std::string> {};

struct Step {
  std::string does;
  json step;
};

// The newcomer signs in with the demo account, whose room is then chosen.
std::vector<Step> signed_in(std::vector<Step> then) {
  std::vector<Step> steps = {
      {"the sign-in form shows", {{"op", "wait"}, {"selector", "[data-testid=auth-form]"}}},
      {"e-mail typed", {{"op", "fill"}, {"selector", "[data-testid=auth-email]"}, {"input", "demo@zelto.test"}}},
      {"password typed", {{"op", "fill"}, {"selector", "[data-testid=auth-password]"}, {"input", "demo-pass-1"}}},
      {"signed in", {{"op", "click"}, {"selector", "[data-testid=auth-submit]"}}},
      {"the account's room is chosen", {{"op", "wait"}, {"selector", "[data-testid=room-button]"}, {"text", "@zelto_demo_room"}}},
  };
  steps.insert(steps.end(), then.begin(), then.end());
  return steps;
}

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

// The number a figure shows ("3,765" → 3765); -1 without digits.
long long figure(const json& text) {
  std::string digits;
  for (char c : text.is_string() ? text.get<std::string>() : std::string())
    if (c >= '0' && c <= '9') digits += c;
  return digits.empty() ? -1 : std::stoll(digits);
}

// Types into the focused field of `window` as a keyboard does (the X
// server's test keyboard; the window takes the input focus first), after
// selecting what the field holds, and presses Return. The text is plain:
// lower-case letters, digits and "/-.".
void press_escape(Display* display, Window window) {
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Escape), True, CurrentTime);
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Escape), False, CurrentTime);
  XSync(display, False);
}

void type_and_enter(Display* display, Window window, const std::string& text) {
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
  auto press = [&](KeySym sym, bool down) { XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), down, CurrentTime); };
  auto key = [&](KeySym sym) {
    press(sym, true);
    press(sym, false);
  };
  press(XK_Control_L, true);
  key(XK_a);
  press(XK_Control_L, false);
  for (char c : text) {
    if (c >= 'a' && c <= 'z') key(XK_a + static_cast<KeySym>(c - 'a'));
    else if (c >= '0' && c <= '9') key(XK_0 + static_cast<KeySym>(c - '0'));
    else if (c == '/') key(XK_slash);
    else if (c == '-') key(XK_minus);
    else if (c == '.') key(XK_period);
  }
  key(XK_Return);
  XSync(display, False);
}

// The texts of the shared strings of a workbook the page wrote (its parts
// are stored, not compressed, so the bytes hold them as written).
std::vector<std::string> workbook_strings(const std::string& bytes) {
  std::vector<std::string> out;
  static const std::regex kText("<si><t[^>]*>([^<]*)</t></si>");
  for (std::sregex_iterator it(bytes.begin(), bytes.end(), kText), end; it != end; ++it) out.push_back((*it)[1]);
  return out;
}

class DemoReportsWindow : public DemoProgram {};

// A free round of the demo preset, then its report as the host reads it:
// the round's total is the deck's end score, its gifts are the anchor's the
// deck credited, their times read as times of day, and the export, saved
// through the save dialog, holds the same figures with readable times.
TEST_F(DemoReportsWindow, ReportsTheFreeRoundAsTheDeckScoredIt) {
  DriveServer drive;
  zelto::testing::DemoPeers peers(dir_ / "demo-ca.pem");
  Display* display = nullptr;
  Window main = 0;
  ASSERT_NO_FATAL_FAILURE(start_against(peers, drive, &display, &main));
  auto run = [&](const std::string& does, const json& step) { return run_step(drive, does, step); };
  auto finish = [&] {
    if (failed_) ADD_FAILURE() << read_file(main_log_);
    run("the last step", {{"op", "stop"}});
    close_as_user(display, main);
    XCloseDisplay(display);
    EXPECT_EQ(wait_exit(program_, 20s), std::optional<int>(0));
    program_ = -1;
  };
  const std::vector<Step> round = signed_in({
      {"English", {{"op", "settings"}, {"settings", {{"languageAuto", false}, {"language", "en_US"}}}}},
      {"the line menu opens", {{"op", "click"}, {"selector", "[data-testid=collect-line]"}}},
      {"the direct line is chosen", {{"op", "click"}, {"selector", "[data-testid=line-direct]"}}},
      {"the button is ready", {{"op", "pause"}, {"ms", 600}}},
      {"collecting starts", {{"op", "click"}, {"selector", "[data-testid=collect-toggle]"}}},
      {"the status bar says connected",
       {{"op", "wait"}, {"selector", "[data-testid=collect-status]"}, {"attr", "data-status"}, {"value", "connected"}, {"ms", 40000}}},
      {"a round starts", {{"op", "click"}, {"selector", "[data-testid=free-panel] [data-testid=main-action]"}}},
      {"the round runs",
       {{"op", "wait"}, {"selector", "[data-testid=free-panel]"}, {"attr", "data-status"}, {"value", "running"}}},
      {"the cloud uplink is connected",
       {{"op", "state"}, {"path", "uplinkStatus.status"}, {"equals", "connected"}, {"ms", 30000}}},
      // Gifts of several frames, combos among them still open at the end.
      {"the round scores", {{"op", "wait"}, {"selector", "[data-testid=judged-score]"}, {"pattern", "^[1-9][0-9,]{3,}"}, {"ms", 40000}}},
      {"the round ends", {{"op", "click"}, {"selector", "[data-testid=end-round]:not([disabled])"}}},
      {"the round has ended",
       {{"op", "wait"}, {"selector", "[data-testid=free-panel]"}, {"attr", "data-status"}, {"value", "ended"}, {"ms", 30000}}},
  });
  for (const auto& [does, step] : round)
    if (run(does, step); failed_) return finish();

  // The deck's end score: the round record the program sent with the end.
  long long score = -1;
  EXPECT_TRUE(eventually(
      [&] {
        const json ends = peers.sessions().end_current_bodies();
        if (ends.empty() || !ends[0]["body"].value("detailJson", json()).is_string()) return false;
        score = json::parse(ends[0]["body"]["detailJson"].get<std::string>(), nullptr, false).value("giftScore", -1LL);
        return true;
      },
      20s, kTryEvery));
  ASSERT_GT(score, 0);
  // The vendor's records of the round add up to it once the uplink has
  // delivered the gifts the end settled.
  const auto round_sum = [&] {
    const json sessions = peers.sessions().sessions();
    if (sessions.empty()) return -1LL;
    const json rounds = peers.sessions().rounds(sessions[0]["id"].get<std::string>());
    long long sum = 0;
    for (const auto& g : peers.sessions().gift_records())
      if (!rounds.empty() && g.value("roundId", json()) == rounds[0]["id"]) sum += g.value("totalCost", 0LL);
    return sum;
  };
  EXPECT_TRUE(eventually([&] { return round_sum() == score; }, 20s, kTryEvery)) << round_sum() << " of " << score;

  run("the Reports page opens", {{"op", "click"}, {"selector", "[data-tab=reports]"}});
  const std::string row = "[data-testid=reports-page] .reports-row[data-session]";
  const json row_gifts = run("the report shows", {{"op", "wait"}, {"selector", row + " .reports-figures span"}, {"pattern", "gifts$"}});
  const json started = run("its start", {{"op", "texts"}, {"selector", row + " .reports-time .mono"}});

  // The export, saved where the test says through the save dialog.
  const fs::path saved = dir_ / "report.xlsx";
  run("the export starts", {{"op", "click"}, {"selector", row + " [data-testid=report-export]"}});
  Window dialog = 0;
  ASSERT_TRUE(eventually([&] { return (dialog = find_window(display, DefaultRootWindow(display), "Export")) != 0; }, 20s, kTryEvery));
  EXPECT_TRUE(eventually(
      [&] {
        XWindowAttributes a{};
        return XGetWindowAttributes(display, dialog, &a) && a.map_state == IsViewable;
      },
      10s, kTryEvery));
  type_and_enter(display, dialog, saved.string());
  run("the export completes", {{"op", "wait"}, {"selector", "[data-testid=toast]"}, {"text", "Export complete"}, {"ms", 20000}});

  run("the round data opens", {{"op", "click"}, {"selector", row + " [data-testid=report-details]"}});
  const std::string detail = "[data-testid=report-detail] ";
  const json total = run("the round's total", {{"op", "wait"}, {"selector", detail + "[data-round=\"1\"] [data-testid=round-diamonds]"}});
  const json tile = run("the report's total", {{"op", "wait"}, {"selector", detail + "[data-testid=detail-diamonds]"}});
  const json tile_gifts = run("the report's gifts", {{"op", "wait"}, {"selector", detail + "[data-testid=detail-gifts]"}});
  const json shares = run("the anchors' shares", {{"op", "texts"}, {"selector", detail + "[data-round=\"1\"] [data-testid=round-share]"}});
  const json anchors = run("the gifts' anchors", {{"op", "texts"}, {"selector", detail + "[data-round=\"1\"] [data-testid=detail-gift] > span:last-child"}});
  const json times = run("the gifts' times", {{"op", "texts"}, {"selector", detail + "[data-round=\"1\"] [data-testid=detail-gift] small"}});

  // A gift that came after the round, moved to Leo from the assignment
  // dialog (the demo account may), is Leo's in the round data.
  const auto closed = [&](const std::string& selector) {
    press_escape(display, main);
    return eventually([&] { return drive.run({{"op", "texts"}, {"selector", selector}}).value("value", json::array()).empty(); },
                      10s, kTryEvery);
  };
  EXPECT_TRUE(closed("[data-testid=report-detail]"));
  const auto unbound = [&] {
    for (const auto& g : peers.sessions().gift_records())
      if (g.value("roundId", json()).is_null() && !g.contains("anchorId") && g.value("assignedAnchorId", json()).is_null()) return true;
    return false;
  };
  EXPECT_TRUE(eventually(unbound, 30s, kTryEvery));
  const std::string panel = "[data-testid=gift-assignment-panel] ";
  run("the assignment dialog opens", {{"op", "click"}, {"selector", "[data-testid=open-gift-assignment]"}});
  run("a gift outside the round is picked", {{"op", "click"}, {"selector", panel + "[data-testid=list-unassigned] button.assign-row"}});
  run("Leo is chosen", {{"op", "click"}, {"selector", "[data-testid=anchor-picker] [data-anchor]"}, {"text", "Leo"}});
  run("the move is confirmed", {{"op", "click"}, {"selector", "[data-testid=assign-confirm]:not([disabled])"}});
  run("the gift is Leo's", {{"op", "wait"}, {"selector", "[data-testid=toast]"}, {"text", "Gift assigned"}});
  EXPECT_TRUE(closed(panel));
  run("the round data opens again", {{"op", "click"}, {"selector", row + " [data-testid=report-details]"}});
  run("the gifts outside the round open", {{"op", "click"}, {"selector", detail + "[data-round=\"outside\"] .detail-round-head"}});
  const json moved = run("Leo's gift", {{"op", "wait"}, {"selector", detail + "[data-round=\"outside\"] [data-testid=detail-gift] > span:last-child"}, {"text", "Leo"}});
  finish();
  EXPECT_EQ(moved, "Leo");
  int manual = 0;
  for (const auto& g : peers.sessions().gift_records())
    if (g.value("bindType", json()) == "MANUAL" && g.value("assignedAnchorName", json()) == "Leo") ++manual;
  EXPECT_EQ(manual, 1);

  EXPECT_EQ(figure(total), score) << total;
  EXPECT_EQ(figure(tile), score) << tile;
  // One word for one count: the row's gifts are the tile's.
  EXPECT_EQ(figure(row_gifts), figure(tile_gifts)) << row_gifts << " " << tile_gifts;
  // Every gift is the anchor's the deck credited.
  ASSERT_EQ(shares.size(), 1u) << shares;
  EXPECT_TRUE(std::regex_match(shares[0].get<std::string>(), std::regex("(Mia|Leo) [0-9,]+"))) << shares;
  ASSERT_FALSE(anchors.empty());
  for (const auto& a : anchors) EXPECT_TRUE(a == "Mia" || a == "Leo") << anchors;
  ASSERT_FALSE(times.empty());
  for (const auto& t : times) EXPECT_TRUE(std::regex_match(t.get<std::string>(), std::regex("\\d\\d:\\d\\d:\\d\\d"))) << times;
  // Sessions are dated today (the machine's zone is the page's).
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char today[16];
  std::strftime(today, sizeof today, "%Y-%m-%d", &local);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].get<std::string>().substr(0, 10), today) << started;

  // The file the page wrote: the same total, times of today, no raw number.
  const std::string bytes = read_file(saved);
  ASSERT_FALSE(bytes.empty()) << saved;
  const auto strings = workbook_strings(bytes);
  std::size_t stamps = 0;
  for (const auto& text : strings)
    if (std::regex_match(text, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"))) {
      ++stamps;
      EXPECT_EQ(text.substr(0, 10), today) << text;
    }
  // Identical texts are stored once: the session's start and end at least.
  EXPECT_GE(stamps, 2u);
  EXPECT_NE(bytes.find("<v>" + std::to_string(score) + "</v>"), std::string::npos);
  EXPECT_FALSE(std::regex_search(bytes, std::regex("<v>[0-9]{12,}</v>"))) << "a raw time or id in the export";
}

class DemoExtrasWindow : public DemoProgram {};

// Each tool of the Extras page opened in the program's window against the
// demo's peers, as a host first looks at them: its panel loads, a widget
// link shows for it, and no error is raised.
TEST_F(DemoExtrasWindow, OpensEveryToolOfTheExtrasPageWithItsWidgetLink) {
  zelto::testing::DemoPeers peers(dir_ / "demo-ca.pem");
  DriveServer drive;
  Display* display = nullptr;
  Window main = 0;
  ASSERT_NO_FATAL_FAILURE(start_against(peers, drive, &display, &main));

  auto run = [&](const std::string& does, const json& step) { return run_step(drive, does, step); };
  const std::vector<Step> sign_in = signed_in({
      {"the Extras page opens", {{"op", "click"}, {"selector", "[data-tab=extras]"}}},
      {"its tools are listed", {{"op", "wait"}, {"selector", "[data-testid=additional-features]"}}},
  });
  for (const auto& [does, step] : sign_in)
    if (run(does, step).is_null()) {
      close_as_user(display, main);
      XCloseDisplay(display);
      FAIL() << read_file(main_log_);
    }

  // Each tool, what shows once its panel has loaded, and what to do first
  // for a tool that starts with no configuration (a tool's link is that of
  // its chosen configuration).
  struct Tool {
    std::string id, shown, first;
  };
  const std::vector<Tool> tools = {
      {"profile_border", "[data-testid=profile-border-add]", "[data-testid=profile-border-add]"},
      {"voting_tool", "[data-testid=vote-add]", "[data-testid=vote-add]"},
      {"lucky_draw", "[data-testid=lucky-draw-panel]", "[data-testid=lucky-draw-add]"},
      {"lucky_fans", "[data-testid=lucky-fans-panel]", ""},
      {"check_in", "[data-testid=check-in-panel]", ""},
      {"interaction_goal", "[data-testid=goal-panel]", ""},
      {"fountain", "[data-testid=fountain-panel]", ""},
      {"label_printer", "[data-testid=label-printer-panel]", ""},
      {"like_board", "[data-testid=like-board-panel]", ""},
      {"gift_rank", "[data-testid=gift-rank-panel]", ""},
      {"merge_rank", "[data-testid=merge-rank-panel]", ""},
      {"timer", "[data-testid=timer-add]", "[data-testid=timer-add]"},
  };
  for (const auto& tool : tools) {
    SCOPED_TRACE(tool.id);
    run("the tool is chosen", {{"op", "click"}, {"selector", "[data-tool=" + tool.id + "]"}});
    run("its panel shows", {{"op", "wait"}, {"selector", tool.shown}});
    if (!tool.first.empty()) run("its first configuration is added", {{"op", "click"}, {"selector", tool.first}});
    run("its widget link shows",
        {{"op", "wait"}, {"selector", "[data-testid=widget-link-url]"}, {"pattern", "^https?://"}, {"ms", 15000}});
    const json errors = run("the notices", {{"op", "texts"}, {"selector", "[data-testid=toast].toast-error"}});
    EXPECT_EQ(errors, json::array()) << tool.id;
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
