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
#include "support/scripted_room.hpp"
#include "fake_vendor/fake_vendor_service.hpp"
#include "fake_vendor/report_routes.hpp"
#include "fake_vendor/session_routes.hpp"
#include "support/fake_room_service.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace zelto::program_test;
using nlohmann::json;

// The driven program pointed at the demo's peers, its page driven by `drive`.
// A picture of what `window` shows on the display, as a PNG file: a look at
// what the host sees (nothing reads it back). The display's 24-bit colour.
bool save_png(Display* display, Window window, const fs::path& path) {
  XWindowAttributes a{};
  int x = 0;
  int y = 0;
  Window child = 0;
  if (!XGetWindowAttributes(display, window, &a) ||
      !XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child))
    return false;
  // The part of it on the screen.
  XWindowAttributes screen{};
  if (!XGetWindowAttributes(display, DefaultRootWindow(display), &screen)) return false;
  x = std::max(0, x);
  y = std::max(0, y);
  a.width = std::min(a.width, screen.width - x);
  a.height = std::min(a.height, screen.height - y);
  if (a.width <= 0 || a.height <= 0) return false;
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(a.width),
                            static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (!image) return false;
  std::string rows;
  rows.reserve(static_cast<std::size_t>(a.height) * (1 + 3 * static_cast<std::size_t>(a.width)));
  for (int row = 0; row < a.height; ++row) {
    rows += '\0';  // no filter
    for (int col = 0; col < a.width; ++col) {
      const unsigned long pixel = XGetPixel(image, col, row);
      for (const unsigned long mask : {image->red_mask, image->green_mask, image->blue_mask})
        rows += static_cast<char>((pixel & mask) >> __builtin_ctzl(mask));
    }
  }
  XDestroyImage(image);
  uLongf packed_size = compressBound(rows.size());
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(rows.data()),
                rows.size(), 6) != Z_OK)
    return false;
  packed.resize(packed_size);
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  auto chunk = [&](const char* type, const std::string& data) {
    const std::string body = type + data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(static_cast<std::uint32_t>(crc));
  };
  const std::string header = be32(static_cast<std::uint32_t>(a.width)) + be32(static_cast<std::uint32_t>(a.height)) +
                             std::string{8, 2, 0, 0, 0};  // 8-bit RGB
  std::ofstream out(path, std::ios::binary);
  out << "\x89PNG\r\n\x1a\n" << chunk("IHDR", header) << chunk("IDAT", packed) << chunk("IEND", "");
  return static_cast<bool>(out);
}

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

  // The window in both themes, Chinese and English, saved under the demo's
  // screenshots as <name>-<theme>-<language>.png; back in English.
  void save_pictures(DriveServer& drive, Display* display, Window main, const std::string& name) {
    const fs::path shots = fs::path(ZELTO_SCREENSHOT_DIR) / "demo";
    fs::create_directories(shots);
    for (const char* theme : {"dark", "light"})
      for (const char* language : {"zh_CN", "en_US"}) {
        run_step(drive, "the look is set", {{"op", "settings"}, {"settings", {{"languageAuto", false}, {"language", language}, {"theme", theme}}}});
        run_step(drive, "the window shows it", {{"op", "wait"}, {"selector", std::string("html[data-theme=") + theme + "][lang^=" + std::string(language).substr(0, 2) + "]"}});
        run_step(drive, "the page has drawn it", {{"op", "pause"}, {"ms", 800}});
        EXPECT_TRUE(save_png(display, main, shots / (name + "-" + theme + "-" + language + ".png"))) << name;
      }
    run_step(drive, "English again", {{"op", "settings"}, {"settings", {{"language", "en_US"}, {"theme", "dark"}}}});
  }

  // Stops the page's driver and closes the window as its host does, then
  // waits for a clean exit; a failed step brings the program's log along.
  void finish_program(DriveServer& drive, Display* display, Window main) {
    if (failed_) ADD_FAILURE() << read_file(main_log_);
    drive.run({{"op", "stop"}});
    close_as_user(display, main);
    XCloseDisplay(display);
    EXPECT_EQ(wait_exit(program_, 20s), std::optional<int>(0));
    program_ = -1;
  }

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
    std::vector<std::string> args{"/usr/bin/chromium", "--headless", "--disable-gpu", "--disable-dev-shm-usage",
                                  "--user-data-dir=" + (dir_ / "widget-chromium").string(), "--virtual-time-budget=5000",
                                  "--dump-dom", url};
    // Chromium's sandbox cannot start as root; any other user keeps it.
    if (::geteuid() == 0) args.insert(args.begin() + 2, "--no-sandbox");
    const pid_t chromium = spawn(args,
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

  // The page of a widget link once `shows` holds for it, else as last seen:
  // Chromium's time budget may run out before a loaded machine delivered
  // the page's first state, so the link is opened up to five times.
  std::string widget_dom_showing(const std::string& url, const std::function<bool(const std::string&)>& shows) {
    std::string dom;
    for (int i = 0; i < 5; ++i)
      if (shows(dom = widget_dom(url))) break;
    return dom;
  }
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

// The rows of a demo widget page's card as Chromium left it: each row's
// label and value, in order.
std::vector<std::pair<std::string, std::string>> widget_rows(const std::string& dom) {
  std::vector<std::pair<std::string, std::string>> out;
  static const std::regex kRow(R"re(<li><span class="label">([^<]*)</span><span class="value">([^<]*)</span></li>)re");
  for (std::sregex_iterator it(dom.begin(), dom.end(), kRow), end; it != end; ++it) out.emplace_back((*it)[1], (*it)[2]);
  return out;
}

// The status line of a demo widget page's card.
std::string widget_status(const std::string& dom) {
  static const std::regex kStatus(R"re(<div id="status">([^<]*)</div>)re");
  std::smatch m;
  return std::regex_search(dom, m, kStatus) ? m[1].str() : std::string();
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

// Clicks with the X server's test pointer at `x`, `y` of `window`, as a
// user does: the page then holds the user's activation the clipboard asks.
void click_at(Display* display, Window window, int x, int y) {
  int root_x = 0;
  int root_y = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &root_x, &root_y, &child);
  XTestFakeMotionEvent(display, -1, root_x, root_y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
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

// The seconds a clock text shows ("14:05" → 845); -1 when it is not one.
int clock_seconds(const json& text) {
  std::smatch m;
  const std::string value = text.is_string() ? text.get<std::string>() : std::string();
  static const std::regex kClock("^(\\d+):(\\d\\d)$");
  return std::regex_match(value, m, kClock) ? std::stoi(m[1]) * 60 + std::stoi(m[2]) : -1;
}

// Choosing another preset's tab; with `confirm`, the open session of the
// one before is ended first, as the switch dialog asks.
std::vector<Step> preset_chosen(const std::string& name, const std::string& panel, bool confirm) {
  std::vector<Step> steps = {{"the " + name + " tab is chosen", {{"op", "click"}, {"selector", ".preset-tab"}, {"text", name}}}};
  if (confirm) steps.push_back({"the switch is confirmed", {{"op", "click"}, {"selector", "[data-testid=confirm-switch]"}}});
  steps.push_back({"its panel shows", {{"op", "wait"}, {"selector", "[data-testid=" + panel + "]"}}});
  return steps;
}

std::vector<Step> round_status(const std::string& panel, const std::string& status) {
  return {{"the round is " + status,
           {{"op", "wait"}, {"selector", "[data-testid=" + panel + "]"}, {"attr", "data-status"}, {"value", status}, {"ms", 30000}}}};
}

// What a game's deck shows of a running round, for the restart case below.
struct RunningRound {
  std::string panel;                // the deck panel's test id
  std::vector<Step> chosen;         // how the host gets to its preset
  std::vector<std::string> scores;  // the round's score figures
  std::string clock;                // the time it has left
  std::string scored;               // each score before the close
  bool paused = false;              // the host pauses it before the close
};

class DemoReportsWindow : public DemoProgram {
 protected:
  // The window closed mid-round and the program started again on the same
  // profile: the vendor still holds the round as running, and Start plays it
  // on with the scores the vendor booked and the time it has left, not from
  // 0 with a new countdown.
  void continues_after_a_restart(const RunningRound& game) {
    DriveServer drive;
    zelto::testing::DemoPeers::Options options;
    options.round_seconds = 900;  // the round outlasts a slow restart
    zelto::testing::DemoPeers peers(dir_ / "demo-ca.pem", options);
    Display* display = nullptr;
    Window main = 0;
    ASSERT_NO_FATAL_FAILURE(start_against(peers, drive, &display, &main));
    auto run = [&](const std::string& does, const json& step) { return run_step(drive, does, step); };
    const std::string panel = "[data-testid=" + game.panel + "]";
    auto close = [&] {
      run("the last step", {{"op", "stop"}});
      close_as_user(display, main);
      EXPECT_EQ(wait_exit(program_, 20s), std::optional<int>(0));
      program_ = -1;
    };
    auto finish = [&] {
      if (failed_) ADD_FAILURE() << read_file(main_log_);
      close();
      XCloseDisplay(display);
    };
    const std::vector<Step> collecting = {
        {"the button is ready", {{"op", "pause"}, {"ms", 600}}},
        {"collecting starts", {{"op", "click"}, {"selector", "[data-testid=collect-toggle]"}}},
        {"the status bar says connected",
         {{"op", "wait"}, {"selector", "[data-testid=collect-status]"}, {"attr", "data-status"}, {"value", "connected"}, {"ms", 40000}}},
    };
    const std::vector<Step> running = round_status(game.panel, "running");
    std::vector<Step> first = signed_in({
        {"English", {{"op", "settings"}, {"settings", {{"languageAuto", false}, {"language", "en_US"}}}}},
        {"the line menu opens", {{"op", "click"}, {"selector", "[data-testid=collect-line]"}}},
        {"the direct line is chosen", {{"op", "click"}, {"selector", "[data-testid=line-direct]"}}},
    });
    first.insert(first.end(), collecting.begin(), collecting.end());
    first.insert(first.end(), game.chosen.begin(), game.chosen.end());
    first.push_back({"Start can be pressed", {{"op", "wait"}, {"selector", panel + " [data-testid=main-action]:not([disabled])"}}});
    first.push_back({"a round starts", {{"op", "click"}, {"selector", panel + " [data-testid=main-action]"}}});
    first.insert(first.end(), running.begin(), running.end());
    first.push_back({"the cloud uplink is connected", {{"op", "state"}, {"path", "uplinkStatus.status"}, {"equals", "connected"}, {"ms", 30000}}});
    for (const auto& selector : game.scores)
      first.push_back({"the round scores at " + selector, {{"op", "wait"}, {"selector", selector}, {"pattern", game.scored}, {"ms", 40000}}});
    if (game.paused) {
      first.push_back({"the round is paused", {{"op", "click"}, {"selector", panel + " [data-testid=main-action]"}}});
      for (auto& step : round_status(game.panel, "paused")) first.push_back(step);
    }
    for (const auto& [does, step] : first)
      if (run(does, step); failed_) return finish();
    const json left_before = run("the time left", {{"op", "wait"}, {"selector", game.clock}, {"pattern", "^\\d+:\\d\\d$"}});
    close();

    // What the vendor booked in its running round while the program was gone.
    const json sessions = peers.sessions().sessions();
    ASSERT_EQ(sessions.size(), 1u);
    const json rounds = peers.sessions().rounds(sessions[0]["id"].get<std::string>());
    ASSERT_FALSE(rounds.empty());
    EXPECT_EQ(rounds.back().value("status", ""), game.paused ? "PAUSED" : "RUNNING");
    const json round_id = rounds.back()["id"];
    long long booked = 0;
    for (const auto& g : peers.sessions().gift_records())
      if (g.value("roundId", json()) == round_id && (g.value("assignedAnchorId", json()).is_string() || g.value("anchorId", json()).is_string()))
        booked += g.value("totalCost", 0LL);
    ASSERT_GT(booked, 0);

    // The same profile, the same peers: the page mounts a second time.
    const auto mounted = [&] {
      const std::string log = read_file(main_log_);
      std::size_t count = 0;
      for (auto at = log.find(ready_line_); at != std::string::npos; at = log.find(ready_line_, at + 1)) ++count;
      return count;
    };
    const std::size_t before = mounted();
    program_ = spawn({program_path_}, env_);
    ASSERT_GT(program_, 0);
    ASSERT_TRUE(eventually([&] { return mounted() > before; }, 60s, kTryEvery)) << read_file(main_log_);
    ASSERT_TRUE(eventually([&] { return (main = find_window(display, DefaultRootWindow(display), "ZELTO Rudi")) != 0; }, 30s, kTryEvery));
    std::vector<Step> again = {
        {"still signed in to the room", {{"op", "wait"}, {"selector", "[data-testid=room-button]"}, {"text", "@zelto_demo_room"}, {"ms", 30000}}},
        {"the game's deck shows again", {{"op", "wait"}, {"selector", panel}}},
    };
    if (game.paused)
      for (auto& step : round_status(game.panel, "paused")) again.push_back(step);
    again.insert(again.end(), collecting.begin(), collecting.end());
    again.push_back({game.paused ? "the round is resumed" : "the round is started again", {{"op", "click"}, {"selector", panel + " [data-testid=main-action]"}}});
    again.insert(again.end(), running.begin(), running.end());
    for (const auto& [does, step] : again)
      if (run(does, step); failed_) return finish();
    long long shown = 0;
    for (const auto& selector : game.scores)
      shown += figure(run("the round's score at " + selector, {{"op", "wait"}, {"selector", selector}, {"pattern", "^[0-9]"}}));
    const json left = run("the time it has left", {{"op", "wait"}, {"selector", game.clock}, {"pattern", "^\\d+:\\d\\d$"}});
    save_pictures(drive, display, main, "restart-" + game.panel);
    finish();
    EXPECT_GE(shown, booked);
    ASSERT_GT(clock_seconds(left_before), 0) << left_before;
    EXPECT_GT(clock_seconds(left), 0) << left;
    // A running round's clock went on from the first start: less left than
    // before the close. A paused one's time left is not kept by the vendor.
    if (!game.paused) EXPECT_LT(clock_seconds(left), clock_seconds(left_before)) << left << " after " << left_before;
  }
};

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

TEST_F(DemoReportsWindow, ContinuesARunningFreeRoundAfterARestart) {
  continues_after_a_restart({"free-panel", {}, {"[data-testid=judged-score]"}, "[data-testid=stage-text]", "^[1-9][0-9,]{3,}"});
}

TEST_F(DemoReportsWindow, ResumesAPausedSoloRoundAfterARestartWithItsScore) {
  RunningRound solo{"solo-panel",
                    preset_chosen("Solo stage", "solo-panel", false),
                    {"[data-testid=solo-score]"},
                    "[data-testid=stage-text]",
                    "^[1-9][0-9,]{2,}"};
  solo.paused = true;
  continues_after_a_restart(solo);
}

TEST_F(DemoReportsWindow, ContinuesARunningPkRoundAfterARestart) {
  continues_after_a_restart({"pk-panel",
                             preset_chosen("PK duel", "pk-panel", false),
                             {"[data-testid=pk-defender-score]", "[data-testid=pk-attacker-score]"},
                             "[data-testid=pk-clock]", "^[1-9]"});
}

class DemoExtrasWindow : public DemoProgram {};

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
    // The tool's card shows its state: the vendor's records reach it on any
    // link, a realtime feed only through the local widget server, which
    // holds its fixed port unless another program on the machine took it.
    const bool local = url.rfind("http://127.0.0.1:", 0) == 0;
    const bool updates = tool.page == "tool-widget" && (local || !tool.realtime);
    const std::string dom = widget_dom_showing(url, [&](const std::string& d) {
      return d.find("data-testid=\"" + tool.page + "\"") != std::string::npos &&
             (!updates || d.find("data-updates=\"") != std::string::npos);
    });
    EXPECT_NE(dom.find("data-testid=\"" + tool.page + "\""), std::string::npos) << url << "\n" << dom;
    EXPECT_EQ(dom.find("no route"), std::string::npos) << url << "\n" << dom;
    if (updates) {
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

class DemoDeckWindow : public DemoProgram {};

// The newcomer's road to the deck: signed in with the demo account and
// collecting from the demo room on the direct line.
std::vector<Step> signed_in_and_collecting() {
  return {
      {"the sign-in form shows", {{"op", "wait"}, {"selector", "[data-testid=auth-form]"}}},
      {"diagnostics on", {{"op", "settings"}, {"settings", {{"liveWsDebugEnabled", true}}}}},
      {"e-mail typed", {{"op", "fill"}, {"selector", "[data-testid=auth-email]"}, {"input", "demo@zelto.test"}}},
      {"password typed", {{"op", "fill"}, {"selector", "[data-testid=auth-password]"}, {"input", "demo-pass-1"}}},
      {"signed in", {{"op", "click"}, {"selector", "[data-testid=auth-submit]"}}},
      {"the account's room is chosen", {{"op", "wait"}, {"selector", "[data-testid=room-button]"}, {"text", "@zelto_demo_room"}}},
      {"the line menu opens", {{"op", "click"}, {"selector", "[data-testid=collect-line]"}}},
      {"the direct line is chosen", {{"op", "click"}, {"selector", "[data-testid=line-direct]"}}},
      {"the button is ready", {{"op", "pause"}, {"ms", 600}}},
      {"collecting starts", {{"op", "click"}, {"selector", "[data-testid=collect-toggle]"}}},
      {"the status bar says connected",
       {{"op", "wait"}, {"selector", "[data-testid=collect-status]"}, {"attr", "data-status"}, {"value", "connected"}, {"ms", 40000}}},
  };
}

// The revive the deck offers a defender who lost with a streak: set up,
// prepared, started, scored by the room's gifts, and ended by the host.
std::vector<Step> revive_played() {
  return {
      {"the revive is set up", {{"op", "click"}, {"selector", "[data-testid=revive-start]"}, {"ms", 30000}}},
      {"the revive is configured",
       {{"op", "wait"}, {"selector", "[data-testid=revive-view]"}, {"attr", "data-phase"}, {"value", "configured"}}},
      {"the revive is prepared", {{"op", "click"}, {"selector", "[data-testid=revive-ready]"}}},
      {"the revive waits", {{"op", "wait"}, {"selector", "[data-testid=revive-view]"}, {"attr", "data-phase"}, {"value", "prepared"}}},
      {"the revive starts", {{"op", "click"}, {"selector", "[data-testid=revive-main]"}}},
      {"the revive runs", {{"op", "wait"}, {"selector", "[data-testid=revive-view]"}, {"attr", "data-phase"}, {"value", "running"}}},
      {"the room's gifts count for the revive", {{"op", "wait"}, {"selector", "[data-testid=revive-score]"}, {"pattern", "^[1-9]"}, {"ms", 30000}}},
      {"the revive ends", {{"op", "click"}, {"selector", "[data-testid=revive-finish]"}}},
      {"the revive is over", {{"op", "wait"}, {"selector", "[data-testid=revive-view]"}, {"attr", "data-phase"}, {"value", "ended"}}},
  };
}

// The demo's own presets played on the deck, each with the room's gifts as
// its target gifts: a PK round whose defender, given a win streak, loses and
// gets a revive, then the next round with the sides rotated by that result,
// and a gift moved from the unassigned ones to a side; a multi-PK round in
// which every position scores its own gift; a sticker round in which each
// slot of the board lights with its gift; a solo round in which every gift
// is the one anchor's. While the rotated PK round runs, the game's side
// widgets (leaderboard, PK effect, top viewers), their links copied from the
// PK preset's page, show its state in Chromium. On the way the PK preset's
// page lists the room's gift catalogue in the gift selector.
TEST_F(DemoDeckWindow, PlaysPkWithAReviveAndARotationMultiPkStickerAndSoloOnTheDemosOwnPresets) {
  // Rounds long enough that none times out before the host ends it on a
  // loaded machine.
  zelto::testing::DemoPeers peers(dir_ / "demo-ca.pem", {.round_seconds = 600});
  DriveServer drive;
  Display* display = nullptr;
  Window main = 0;
  ASSERT_NO_FATAL_FAILURE(start_against(peers, drive, &display, &main));
  auto run = [&](const std::vector<Step>& steps) {
    for (const auto& [does, step] : steps) {
      const json outcome = drive.run(step);
      if (!outcome.value("ok", false)) {
        ADD_FAILURE() << does << ": " << outcome.dump() << "\n" << read_file(main_log_);
        return false;
      }
      if (does == "no error was shown") {
        EXPECT_EQ(outcome["value"], json::array()) << "error notices";
      }
    }
    return true;
  };
  auto finish = [&] { finish_program(drive, display, main); };

  std::vector<Step> steps = signed_in_and_collecting();
  auto add = [&steps](std::vector<Step> more) { steps.insert(steps.end(), more.begin(), more.end()); };
  const std::string pk = "[data-testid=pk-panel] ";
  add(preset_chosen("PK duel", "pk-panel", false));
  add({
      {"the defender's target gift shows", {{"op", "wait"}, {"selector", pk + "[data-testid=pk-defender] .pk-gifts"}, {"text", "Rose"}}},
      {"the attacker's target gift shows", {{"op", "wait"}, {"selector", pk + "[data-testid=pk-attacker] .pk-gifts"}, {"text", "Perfume"}}},
      {"Mia defends", {{"op", "wait"}, {"selector", pk + "[data-testid=pk-defender] .pk-name"}, {"text", "Mia"}}},
      {"Leo attacks", {{"op", "wait"}, {"selector", pk + "[data-testid=pk-attacker] .pk-name"}, {"text", "Leo"}}},
      {"the first round starts", {{"op", "click"}, {"selector", pk + "[data-testid=main-action]"}}},
  });
  add(round_status("pk-panel", "running"));
  if (!run(steps)) return finish();
  // The gift records the round's combos leave come after these.
  const std::size_t before_round = peers.collector_log().gifts().size();
  steps = {
      {"the defender's streak is set", {{"op", "fill"}, {"selector", pk + "[data-testid=pk-streak]"}, {"input", "3"}, {"blur", true}}},
      {"the runtime holds the streak", {{"op", "state"}, {"path", "runtimeSnapshot.pk.defenderWinStreak"}, {"equals", 3}}},
      {"the defender's gift scores", {{"op", "wait"}, {"selector", "[data-testid=pk-defender-score]"}, {"pattern", "^[1-9]"}, {"ms", 30000}}},
      {"the attacker's gift scores", {{"op", "wait"}, {"selector", "[data-testid=pk-attacker-score]"}, {"pattern", "^[1-9]"}, {"ms", 30000}}},
  };
  if (!run(steps)) return finish();

  // The combo gift is no side's: the host gives one to the defender. The
  // vendor holds a combo's record once the combo ended: one of those, from
  // a viewer whose name no other viewer's holds (the room has 500).
  std::string viewer;
  const bool ended_combo = eventually(
      [&] {
        const json uploads = peers.collector_log().gifts();
        for (std::size_t i = before_round; i < uploads.size(); ++i) {
          const json& g = uploads[i];
          const std::string name = g.value("senderNickname", "");
          if (g.value("giftName", "") == zelto::collector::testing::ScriptedRoom::kComboGift &&
              g.value("repeatEnd", false) && name.size() == std::string("viewer100").size()) {
            viewer = name;
            return true;
          }
        }
        return false;
      },
      60s, kTryEvery);
  ASSERT_TRUE(ended_combo) << peers.collector_log().gifts().dump();
  steps = {
      {"the gift records show", {{"op", "click"}, {"selector", "[data-testid=pk-tab-gifts]"}}},
      {"the viewer's gifts are found", {{"op", "fill"}, {"selector", "[data-testid=pk-gift-search]"}, {"input", viewer}}},
      {"their unassigned gift is taken",
       {{"op", "click"}, {"selector", "[data-testid=pk-gift-card][data-side=none] [data-testid=pk-gift-move]"}, {"ms", 30000}}},
      {"it goes to the defender", {{"op", "click"}, {"selector", "[data-testid=assign-choices] button[data-side=defender]"}}},
      {"the move is confirmed", {{"op", "wait"}, {"selector", "[data-testid=toast]"}, {"text", "Gift assignment updated"}}},
      {"the runtime counts it for the defender",
       {{"op", "state"}, {"path", "runtimeSnapshot.pk.defenderGiftDetails"}, {"has", {{"giftName", "Finger Heart"}}}}},
      {"the search is cleared", {{"op", "fill"}, {"selector", "[data-testid=pk-gift-search]"}, {"input", ""}}},
      {"the round ends", {{"op", "click"}, {"selector", pk + "[data-testid=end-round]"}}},
  };
  add(round_status("pk-panel", "ended"));
  add({
      {"the attacker won", {{"op", "wait"}, {"selector", "[data-testid=pk-winner]"}, {"attr", "data-winner"}, {"value", "attacker"}}},
  });
  // The defender lost with a streak: the revive is offered.
  add(revive_played());
  add({
      {"the round data show", {{"op", "click"}, {"selector", "[data-testid=pk-tab-rounds]"}}},
      {"the revive is on record", {{"op", "wait"}, {"selector", "[data-testid=revive-records] .revive-record"}, {"ms", 30000}}},
      // The revive did not reach its target: the sides rotate by the result.
      {"the next round starts", {{"op", "click"}, {"selector", pk + "[data-testid=main-action]"}}},
  });
  add(round_status("pk-panel", "running"));
  add({
      {"the winner defends", {{"op", "wait"}, {"selector", pk + "[data-testid=pk-defender] .pk-name"}, {"text", "Leo"}}},
      {"the waiting anchor attacks", {{"op", "wait"}, {"selector", pk + "[data-testid=pk-attacker] .pk-name"}, {"text", "Ava"}}},
      {"the runtime plays the second round", {{"op", "state"}, {"path", "runtimeSnapshot.currentRound"}, {"equals", 2}}},
      {"the defender scores again", {{"op", "wait"}, {"selector", "[data-testid=pk-defender-score]"}, {"pattern", "^[1-9]"}, {"ms", 30000}}},
      {"the new attacker scores", {{"op", "wait"}, {"selector", "[data-testid=pk-attacker-score]"}, {"pattern", "^[1-9]"}, {"ms", 30000}}},
  });
  if (!run(steps)) return finish();

  // The game's side widgets while the round runs: the host copies their
  // links from the PK preset's page, and a streaming program's browser
  // source opens them.
  struct Side {
    std::string button, folder;
  };
  const std::vector<Side> sides = {
      {"copy-leaderboard-link", "widget_leaderboard"},
      {"copy-effect-link", "widget_pk_effect"},
      {"copy-user-rank-link", "widget_user_rank"},
  };
  std::vector<std::string> side_links;
  run_step(drive, "the PK preset's page opens", {{"op", "click"}, {"selector", "[data-tab=team_settings]"}});
  for (const auto& side : sides) {
    // A notice that pops up over the button as the pointer comes takes the
    // click: then the host clicks again.
    json copied = json::object();
    for (int attempt = 0; attempt < 3 && !copied.value("ok", false); ++attempt) {
      const json at = run_step(drive, side.button, {{"op", "point"}, {"selector", "[data-testid=" + side.button + "]:not([disabled])"}, {"ms", 30000}});
      if (!at.is_object()) break;
      click_at(display, main, at.value("x", 0), at.value("y", 0));
      copied = drive.run({{"op", "copied"}, {"ms", 10000}});
      if (copied.value("error", "").find("timed out") == std::string::npos) break;
    }
    EXPECT_TRUE(copied.value("ok", false)) << side.button << ": " << copied.dump();
    side_links.push_back(copied.value("ok", false) ? copied["value"].get<std::string>() : std::string());
  }
  if (failed_ || std::find(side_links.begin(), side_links.end(), std::string()) != side_links.end()) return finish();
  run_step(drive, "back to the deck", {{"op", "click"}, {"selector", "[data-tab=home]"}});
  run_step(drive, "the round still runs",
           {{"op", "wait"}, {"selector", "[data-testid=pk-panel]"}, {"attr", "data-status"}, {"value", "running"}});
  // The sides' scores so far: the widgets show at least these.
  const json defender = run_step(drive, "the defender's score", {{"op", "state"}, {"path", "runtimeSnapshot.pk.defenderScore"}});
  const json attacker = run_step(drive, "the attacker's score", {{"op", "state"}, {"path", "runtimeSnapshot.pk.attackerScore"}});
  if (failed_) return finish();
  const auto value_of = [](const std::vector<std::pair<std::string, std::string>>& rows, const std::string& label) {
    for (const auto& [l, v] : rows)
      if (l == label) return figure(v);
    return -1LL;
  };
  for (std::size_t i = 0; i < sides.size(); ++i) {
    SCOPED_TRACE(sides[i].folder);
    const std::string& url = side_links[i];
    EXPECT_NE(url.find("/" + sides[i].folder + "/index.html?"), std::string::npos) << url;
    // The round's state comes over the realtime link of the local widget
    // server, which holds its fixed port unless another program on the
    // machine took it.
    const bool local = url.rfind("http://127.0.0.1:", 0) == 0;
    const std::string running = "running · round 2";
    const std::string dom = widget_dom_showing(url, [&](const std::string& d) {
      return d.find("data-testid=\"tool-widget\"") != std::string::npos && (!local || widget_status(d) == running);
    });
    EXPECT_NE(dom.find("data-testid=\"tool-widget\""), std::string::npos) << url << "\n" << dom;
    EXPECT_EQ(dom.find("no route"), std::string::npos) << url << "\n" << dom;
    if (!local) continue;
    const auto rows = widget_rows(dom);
    EXPECT_EQ(widget_status(dom), running) << dom;
    if (sides[i].folder == "widget_pk_effect") {
      EXPECT_GE(value_of(rows, "Defenders"), defender.get<long long>()) << dom;
      EXPECT_GE(value_of(rows, "Attackers"), attacker.get<long long>()) << dom;
    } else if (sides[i].folder == "widget_leaderboard") {
      // The anchors by their session's scores: Leo scored in both rounds.
      long long leo = -1;
      for (const auto& [label, value] : rows)
        if (std::regex_match(label, std::regex("[0-9]+\\. Leo"))) leo = figure(value);
      EXPECT_GT(leo, 0) << dom;
    } else {
      // The viewers whose gifts scored, the best first.
      ASSERT_FALSE(rows.empty()) << dom;
      EXPECT_EQ(rows[0].first.rfind("1. viewer", 0), 0u) << dom;
      EXPECT_GT(figure(rows[0].second), 0) << dom;
    }
  }
  steps = {{"the second round ends", {{"op", "click"}, {"selector", pk + "[data-testid=end-round]"}}}};
  add(round_status("pk-panel", "ended"));
  // The preset's page picks its target gifts from the room's catalogue.
  add({
      {"the PK preset's page opens", {{"op", "click"}, {"selector", "[data-tab=team_settings]"}}},
      {"the defender's first gift slot is picked", {{"op", "click"}, {"selector", "[data-testid=defender-slots] [data-testid=gift-slot]"}}},
      {"the catalogue lists the combo gift",
       {{"op", "wait"}, {"selector", "[data-testid=gift-selector] [data-testid=gift-option]"}, {"text", "Finger Heart"}, {"ms", 30000}}},
      {"and the other two", {{"op", "wait"}, {"selector", "[data-testid=gift-selector] [data-testid=gift-option]"}, {"text", "Perfume"}}},
      {"its picture is the catalogue's", {{"op", "wait"}, {"selector", "[data-testid=gift-selector] [data-testid=gift-option] img[src$='/5487.svg']"}}},
      {"the slot keeps its gift", {{"op", "click"}, {"selector", "[data-testid=gift-selector] [data-testid=gift-option]"}, {"text", "Rose"}}},
      {"back to the deck", {{"op", "click"}, {"selector", "[data-tab=home]"}}},
      {"the PK deck shows again", {{"op", "wait"}, {"selector", "[data-testid=pk-panel]"}}},
  });

  // Each of these must score during the round: what, and where it shows.
  using Scoring = std::vector<std::pair<std::string, std::string>>;
  auto played_round = [&](const std::string& panel, const Scoring& scoring) {
    const std::string in = "[data-testid=" + panel + "] ";
    add({{"the round starts", {{"op", "click"}, {"selector", in + "[data-testid=main-action]"}}}});
    add(round_status(panel, "running"));
    for (const auto& [what, where] : scoring)
      add({{what + " scores", {{"op", "wait"}, {"selector", in + where}, {"pattern", "^[1-9]"}, {"ms", 30000}}}});
    add({{"the round ends", {{"op", "click"}, {"selector", in + "[data-testid=end-round]"}}}});
    add(round_status(panel, "ended"));
  };
  add(preset_chosen("Three-way PK", "multi-pk-panel", true));
  Scoring positions;
  for (const char* n : {"1", "2", "3"})
    positions.push_back({std::string("position ") + n + "'s gift",
                         "[data-testid=mpk-slots] li[data-position=\"" + std::string(n) + "\"] [data-testid=mpk-round-score]"});
  played_round("multi-pk-panel", positions);
  add(preset_chosen("Sticker board", "sticker-panel", true));
  Scoring slots;
  for (const char* n : {"0", "1", "2"})
    slots.push_back({std::string("slot ") + n + "'s gift",
                     "[data-testid=sticker-stage] li[data-slot=\"" + std::string(n) + "\"] .slot-metric"});
  played_round("sticker-panel", slots);
  // A solo round: the first anchor plays alone, and every gift of the room
  // is hers.
  add(preset_chosen("Solo stage", "solo-panel", true));
  const std::string solo = "[data-testid=solo-panel] ";
  add({{"the solo round starts", {{"op", "click"}, {"selector", solo + "[data-testid=main-action]"}}}});
  add(round_status("solo-panel", "running"));
  add({
      {"the room's gifts score", {{"op", "wait"}, {"selector", solo + "[data-testid=solo-score]"}, {"pattern", "^[1-9]"}, {"ms", 30000}}},
      {"the solo round ends", {{"op", "click"}, {"selector", solo + "[data-testid=end-round]"}}},
      {"the next start makes the next round",
       {{"op", "wait"}, {"selector", "[data-testid=toast]"}, {"text", "Press start again to create the next one"}, {"ms", 30000}}},
  });
  add(round_status("solo-panel", "ended"));
  add({{"no error was shown", {{"op", "texts"}, {"selector", "[data-testid=toast].toast-error"}}}});
  if (!run(steps)) return finish();

  // The solo round's end as the deck shows it is the round the program
  // ended at the vendor.
  const long long solo_score = figure(run_step(drive, "the solo round's score", {{"op", "wait"}, {"selector", "[data-testid=solo-score]"}}));
  const json solo_anchor = run_step(drive, "the solo anchor", {{"op", "wait"}, {"selector", "[data-testid=solo-panel] .solo-anchor-name"}});
  EXPECT_GT(solo_score, 0);
  EXPECT_EQ(solo_anchor, "Mia");
  json solo_end;
  EXPECT_TRUE(eventually(
      [&] {
        for (const auto& end : peers.sessions().end_current_bodies())
          if (end["body"].value("gameMode", "") == "solo") solo_end = end;
        return !solo_end.is_null();
      },
      20s, kTryEvery))
      << peers.sessions().end_current_bodies().dump();
  if (!solo_end.is_null()) {
    EXPECT_EQ(solo_end["body"].value("anchorName", ""), "Mia") << solo_end;
    EXPECT_EQ(solo_end.value("roundNumber", json()), 1) << solo_end;
    const json detail = json::parse(solo_end["body"].value("detailJson", std::string("{}")), nullptr, false);
    EXPECT_EQ(detail.value("giftScore", -1LL), solo_score) << solo_end;
  }

  const std::string log = read_file(main_log_);
  EXPECT_EQ(log.find(" [renderer] [error] "), std::string::npos) << log;
  finish();
}

// `n` with a comma every three digits, as the boards show amounts.
std::string with_commas(long long n) {
  std::string digits = std::to_string(n);
  for (int at = static_cast<int>(digits.size()) - 3; at > (n < 0 ? 1 : 0); at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}

// A session's diamonds as the lucky-fans import lists them: thousands with
// one decimal and "K".
std::string thousands_k(long long diamonds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1fK", static_cast<double>(diamonds) / 1000.0);
  return text;
}

// What the room and the deck leave on the Extras page, as a host looks at
// it: the demo's vote counts the viewers' comments (their option numbers and
// texts) and its widget shows the votes; the multi-team rank's panel and
// widget show what the running session's anchors made on the deck; and the
// lucky fans' import lists each session, a PK one among them, with what its
// report counts. Screenshots of each in both themes, Chinese and English,
// go to the build tree.
TEST_F(DemoExtrasWindow, CountsTheRoomsVotesAndShowsTheSessionsFiguresOnTheRankAndTheImport) {
  zelto::testing::DemoPeers peers(dir_ / "demo-ca.pem", {.round_seconds = 600});
  DriveServer drive;
  Display* display = nullptr;
  Window main = 0;
  ASSERT_NO_FATAL_FAILURE(start_against(peers, drive, &display, &main));
  auto run = [&](const std::string& does, const json& step) { return run_step(drive, does, step); };
  auto run_all = [&](const std::vector<Step>& steps) {
    for (const auto& [does, step] : steps)
      if (run(does, step).is_null() && failed_) return false;
    return true;
  };
  auto finish = [&] { finish_program(drive, display, main); };
  auto pictures = [&](const std::string& name) { save_pictures(drive, display, main, name); };

  std::vector<Step> steps = signed_in_and_collecting();
  steps.insert(steps.begin() + 1, Step{"English", {{"op", "settings"}, {"settings", {{"languageAuto", false}, {"language", "en_US"}}}}});
  // The demo's vote counts by number or text: every option gets votes.
  const std::string vote = ".vote-card[data-status=running] ";
  steps.insert(steps.end(), {
      {"the Extras page opens", {{"op", "click"}, {"selector", "[data-tab=extras]"}}},
      {"the voting tool is chosen", {{"op", "click"}, {"selector", "[data-tool=voting_tool]"}}},
      {"the demo's vote is listed", {{"op", "wait"}, {"selector", ".vote-card .vote-card-title"}, {"text", "Tonight's pick"}}},
      {"it starts", {{"op", "click"}, {"selector", ".vote-card [data-testid=vote-start]:not([disabled])"}}},
      {"it runs", {{"op", "wait"}, {"selector", vote + ".vote-card-title"}, {"text", "Tonight's pick"}}},
  });
  for (const char* option : {"1", "2", "3"})
    steps.push_back({std::string("option ") + option + " gets votes",
                     {{"op", "wait"}, {"selector", vote + ".vote-line[data-option=\"" + option + "\"] [data-testid=vote-value]"},
                      {"pattern", "^[1-9]"}, {"ms", 60000}}});
  if (!run_all(steps)) return finish();
  pictures("voting");
  // Its widget: the votes over the local widget server's realtime link,
  // which holds its fixed port unless another program on the machine took it.
  const json vote_link = run("the vote's widget link", {{"op", "wait"}, {"selector", "[data-testid=widget-link-url]"}, {"pattern", "^https?://"}});
  if (vote_link.is_string() && vote_link.get<std::string>().rfind("http://127.0.0.1:", 0) == 0) {
    const auto voted = [](const std::string& dom) {
      const auto rows = widget_rows(dom);
      return rows.size() == 3 && std::all_of(rows.begin(), rows.end(), [](const auto& r) { return figure(json(r.second)) > 0; });
    };
    const std::string dom = widget_dom_showing(vote_link.get<std::string>(), voted);
    EXPECT_TRUE(voted(dom)) << dom;
    const auto rows = widget_rows(dom);
    ASSERT_EQ(rows.size(), 3u) << dom;
    EXPECT_EQ(rows[0].first, "Mia");
    EXPECT_EQ(rows[2].first, "Ava");
  }
  run("the vote is reset", {{"op", "click"}, {"selector", vote + "[data-testid=vote-reset]"}});

  // A free round on the deck, its gifts booked to Mia and Leo; the session
  // runs on after the round.
  steps = {
      {"the deck opens", {{"op", "click"}, {"selector", "[data-tab=home]"}}},
      {"a round starts", {{"op", "click"}, {"selector", "[data-testid=free-panel] [data-testid=main-action]"}}},
      {"the round runs", {{"op", "wait"}, {"selector", "[data-testid=free-panel]"}, {"attr", "data-status"}, {"value", "running"}}},
      {"the cloud uplink is connected", {{"op", "state"}, {"path", "uplinkStatus.status"}, {"equals", "connected"}, {"ms", 30000}}},
      {"the round scores", {{"op", "wait"}, {"selector", "[data-testid=judged-score]"}, {"pattern", "^[1-9][0-9,]{3,}"}, {"ms", 60000}}},
      {"the round ends", {{"op", "click"}, {"selector", "[data-testid=end-round]:not([disabled])"}}},
      {"the round has ended",
       {{"op", "wait"}, {"selector", "[data-testid=free-panel]"}, {"attr", "data-status"}, {"value", "ended"}, {"ms", 30000}}},
  };
  if (!run_all(steps)) return finish();
  // The deck's anchors and what each made, once the vendor holds the gifts
  // the end settled (the report's total is the deck's).
  const json board = run("the deck's anchors", {{"op", "state"}, {"path", "runtimeSnapshot.leaderboard"}, {"nonEmpty", true}});
  if (failed_ || !board.is_array()) return finish();
  // The anchors who scored: a board lists those its records book gifts to.
  std::map<std::string, long long> made;
  long long score = 0;
  for (const auto& entry : board)
    if (entry.value("score", 0LL) > 0) score += made[entry.value("name", "")] = entry.value("score", 0LL);
  EXPECT_FALSE(made.empty()) << board;
  EXPECT_TRUE(eventually(
      [&] {
        const json totals = zelto::testing::report_totals(peers.sessions());
        return totals.size() == 1 && totals.begin()->value("totalDiamonds", 0LL) == score;
      },
      30s, kTryEvery))
      << zelto::testing::report_totals(peers.sessions()).dump() << " of " << score;

  // The multi-team rank: the host's anchors with what the deck counted, the
  // guest room's beside them; the team board's host row is their sum.
  steps = {
      {"the Extras page opens", {{"op", "click"}, {"selector", "[data-tab=extras]"}}},
      {"the multi-team rank is chosen", {{"op", "click"}, {"selector", "[data-tool=merge_rank]"}}},
      {"its panel shows", {{"op", "wait"}, {"selector", "[data-testid=merge-rank-panel]"}}},
      {"the guest room's code is typed", {{"op", "fill"}, {"selector", "[data-testid=merge-rank-code-input]"}, {"input", "246810"}}},
      {"the guest room joins", {{"op", "click"}, {"selector", "[data-testid=merge-rank-connect]"}}},
      {"the host's session runs",
       {{"op", "wait"}, {"selector", "[data-testid=merge-rank-member][data-room=\"\"] [data-testid=merge-rank-member-status]"},
        {"text", "Session running"}, {"ms", 30000}}},
  };
  if (!run_all(steps)) return finish();
  const std::string personal = "[data-testid=merge-rank-board][data-board=personal] [data-testid=merge-rank-item]";
  for (const auto& [anchor, amount] : made)
    run(anchor + "'s figure shows",
        {{"op", "wait"}, {"selector", personal}, {"pattern", anchor + "\\s*" + with_commas(amount) + "$"}, {"ms", 30000}});
  run("the guest room's anchors show", {{"op", "wait"}, {"selector", personal}, {"pattern", "Nova\\s*1,200$"}});
  if (failed_) return finish();
  pictures("merge-rank");
  const json rank_link = run("the board's widget link", {{"op", "wait"}, {"selector", "[data-testid=widget-link-url]"}, {"pattern", "^https?://"}});
  if (rank_link.is_string()) {
    const auto ranks = [&](const std::string& dom) {
      std::map<std::string, long long> seen;
      for (const auto& [label, value] : widget_rows(dom))
        if (label.find(". ") != std::string::npos) seen[label.substr(label.find(". ") + 2)] = figure(json(value));
      return seen;
    };
    const std::string dom = widget_dom_showing(rank_link.get<std::string>(), [&](const std::string& d) {
      const auto seen = ranks(d);
      return std::all_of(made.begin(), made.end(), [&](const auto& m) { return seen.count(m.first) && seen.at(m.first) == m.second; });
    });
    const auto seen = ranks(dom);
    for (const auto& [anchor, amount] : made) {
      EXPECT_TRUE(seen.count(anchor)) << anchor << "\n" << dom;
      if (seen.count(anchor)) {
        EXPECT_EQ(seen.at(anchor), amount) << dom;
      }
    }
  }

  // A PK round, then the lucky fans' import: each session with its report's
  // diamonds, the PK session's as well as the free one's.
  const std::string pk = "[data-testid=pk-panel] ";
  steps = {{"the deck opens", {{"op", "click"}, {"selector", "[data-tab=home]"}}}};
  for (const auto& step : preset_chosen("PK duel", "pk-panel", true)) steps.push_back(step);
  for (const auto& step : std::vector<Step>{
           {"the PK round starts", {{"op", "click"}, {"selector", pk + "[data-testid=main-action]"}}},
           {"it runs", {{"op", "wait"}, {"selector", "[data-testid=pk-panel]"}, {"attr", "data-status"}, {"value", "running"}, {"ms", 30000}}},
           {"the defender's gift scores", {{"op", "wait"}, {"selector", "[data-testid=pk-defender-score]"}, {"pattern", "^[1-9][0-9,]"}, {"ms", 60000}}},
           {"the attacker's gift scores", {{"op", "wait"}, {"selector", "[data-testid=pk-attacker-score]"}, {"pattern", "^[1-9][0-9,]{2}"}, {"ms", 60000}}},
           {"the PK round ends", {{"op", "click"}, {"selector", pk + "[data-testid=end-round]"}}},
           {"it has ended", {{"op", "wait"}, {"selector", "[data-testid=pk-panel]"}, {"attr", "data-status"}, {"value", "ended"}, {"ms", 30000}}},
           {"the Extras page opens", {{"op", "click"}, {"selector", "[data-tab=extras]"}}},
           {"lucky fans is chosen", {{"op", "click"}, {"selector", "[data-tool=lucky_fans]"}}},
           {"its panel shows", {{"op", "wait"}, {"selector", "[data-testid=lucky-fans-panel]"}}},
       })
    steps.push_back(step);
  if (!run_all(steps)) return finish();
  // The import lists what the reports count at the time it opens: the
  // uplink may still be delivering the PK round's last gifts.
  json listed;
  json totals;
  const bool matches = eventually(
      [&] {
        totals = zelto::testing::report_totals(peers.sessions());
        if (run("the import opens", {{"op", "click"}, {"selector", "[data-testid=lucky-fans-auto-import]"}}).is_null() && failed_) return true;
        if (run("its sessions", {{"op", "wait"}, {"selector", "[data-testid=lucky-fans-session]"}}).is_null() && failed_) return true;
        json texts = json::object();
        for (const auto& [id, t] : totals.items()) {
          const json shown_total = drive.run({{"op", "texts"}, {"selector", "[data-testid=lucky-fans-session][data-id=\"" + id + "\"] strong"}});
          texts[id] = shown_total.value("value", json::array());
        }
        listed = texts;
        bool same = true;
        for (const auto& [id, t] : totals.items())
          same = same && texts[id] == json::array({thousands_k(t.value("totalDiamonds", 0LL))});
        // Else it is opened again for the reports' figures by then.
        if (!same) press_escape(display, main);
        return same;
      },
      60s, 1s);
  EXPECT_TRUE(matches) << listed << " against " << totals;
  ASSERT_EQ(totals.size(), 2u) << totals;
  for (const auto& [id, t] : totals.items()) EXPECT_GE(t.value("totalDiamonds", 0LL), 100) << id << " " << totals;
  pictures("lucky-fans-import");
  finish();
}

}  // namespace

namespace {

// A PK round of the demo preset whose defender, given a win streak, loses
// and gets a revive; then the session's report as the host reads it: the
// round's total is the deck's (the sides' scores), the gifts no side got
// apart from it; the revive follows the round it revives with its result,
// and its gifts are the revive's, not gifts outside the rounds.
TEST_F(DemoReportsWindow, ReportsAPkRoundAndItsReviveAsTheDeckScoredThem) {
  zelto::testing::DemoPeers peers(dir_ / "demo-ca.pem", {.round_seconds = 600});
  DriveServer drive;
  Display* display = nullptr;
  Window main = 0;
  ASSERT_NO_FATAL_FAILURE(start_against(peers, drive, &display, &main));
  auto finish = [&] { finish_program(drive, display, main); };
  const std::string pk = "[data-testid=pk-panel] ";
  std::vector<Step> steps = signed_in_and_collecting();
  steps.push_back({"English", {{"op", "settings"}, {"settings", {{"languageAuto", false}, {"language", "en_US"}}}}});
  for (auto& s : preset_chosen("PK duel", "pk-panel", false)) steps.push_back(s);
  steps.push_back({"the round starts", {{"op", "click"}, {"selector", pk + "[data-testid=main-action]"}}});
  for (auto& s : round_status("pk-panel", "running")) steps.push_back(s);
  const std::vector<Step> played = {
      {"the defender's streak is set", {{"op", "fill"}, {"selector", pk + "[data-testid=pk-streak]"}, {"input", "3"}, {"blur", true}}},
      {"the runtime holds the streak", {{"op", "state"}, {"path", "runtimeSnapshot.pk.defenderWinStreak"}, {"equals", 3}}},
      {"the defender's gift scores", {{"op", "wait"}, {"selector", "[data-testid=pk-defender-score]"}, {"pattern", "^[1-9]"}, {"ms", 30000}}},
      {"the attacker's gift scores", {{"op", "wait"}, {"selector", "[data-testid=pk-attacker-score]"}, {"pattern", "^[1-9]"}, {"ms", 30000}}},
      {"the round ends", {{"op", "click"}, {"selector", pk + "[data-testid=end-round]"}}},
  };
  steps.insert(steps.end(), played.begin(), played.end());
  for (auto& s : round_status("pk-panel", "ended")) steps.push_back(s);
  for (auto& s : revive_played()) steps.push_back(s);
  for (const auto& [does, step] : steps)
    if (run_step(drive, does, step); failed_) return finish();

  // What the deck scored: the round's record the program sent with the end,
  // and the revive's record.
  const json records = run_step(drive, "the revive's record", {{"op", "state"}, {"path", "runtimeSnapshot.pk.reviveRecords"}});
  if (failed_ || !records.is_array() || records.empty()) return finish();
  const long long revive_score = records[0].value("score", -1LL);
  const std::string result = records[0].value("result", "");
  json end;
  ASSERT_TRUE(eventually([&] { return !(end = peers.sessions().end_current_bodies()).empty(); }, 20s, kTryEvery));
  const json& body = end[0]["body"];
  const long long round_score = body.value("defenderScore", 0LL) + body.value("attackerScore", 0LL);
  ASSERT_GT(round_score, 0) << end;
  ASSERT_GT(revive_score, 0) << records;
  // The vendor holds the revive's gifts in its revive round once the uplink
  // delivered them, and has booked the revive's end.
  const std::string session = peers.sessions().sessions()[0]["id"];
  const auto revive_round = [&] {
    const json revives = peers.sessions().revive_rounds(session);
    return revives.empty() ? json() : revives[0];
  };
  const auto in_revive = [&] {
    long long sum = 0;
    for (const auto& g : peers.sessions().gift_records())
      if (g.value("roundId", json()) == revive_round().value("id", json())) sum += g.value("totalCost", 0LL);
    return sum;
  };
  EXPECT_TRUE(eventually([&] { return in_revive() == revive_score && revive_round().value("status", "") == "ENDED"; }, 20s, kTryEvery))
      << in_revive() << " of " << revive_score << " " << revive_round();

  run_step(drive, "the Reports page opens", {{"op", "click"}, {"selector", "[data-tab=reports]"}});
  const std::string row = "[data-testid=reports-page] .reports-row[data-session]";
  run_step(drive, "the report shows", {{"op", "wait"}, {"selector", row + " .reports-figures span"}, {"pattern", "gifts$"}});
  run_step(drive, "the round data opens", {{"op", "click"}, {"selector", row + " [data-testid=report-details]"}});
  const std::string detail = "[data-testid=report-detail] ";
  const json total = run_step(drive, "the round's total", {{"op", "wait"}, {"selector", detail + "[data-round=\"1\"] [data-testid=round-diamonds]"}});
  const std::string revive = detail + "[data-round=\"revive-1\"] ";
  const json revive_total = run_step(drive, "the revive's gifts", {{"op", "wait"}, {"selector", revive + "[data-testid=round-diamonds]"}});
  // The vendor's revive round tells only whether it reached its target.
  const std::string booked = result == "success" ? "success" : "failed";
  run_step(drive, "the revive's result",
           {{"op", "wait"}, {"selector", revive + "[data-testid=revive-result]"}, {"attr", "data-result"}, {"value", booked}});
  finish();

  EXPECT_EQ(figure(total), round_score) << total;
  EXPECT_EQ(figure(revive_total), revive_score) << revive_total;
  EXPECT_FALSE(result.empty()) << records;
}

}  // namespace
