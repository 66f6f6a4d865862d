/*
 * Checks the placement arithmetic of the widget preview on its own, then the commands that open,
 * reuse and close the preview window over a headless shell. The placement table feeds
 * place_widget_preview physical sizes and expects logical results. The command tests share a
 * fixture that gives the main window a known monitor and frame, so the preview's expected position
 * can be worked out by hand. A window may go a moment after it is asked to close, so those checks
 * poll with eventually before the stored target is read back.
 */
#include "widget_preview/widget_preview.hpp"

#include "app_context/tests/test_support.hpp"
#include "commands/commands.hpp"
#include "core/testing/eventually.hpp"

#include <gtest/gtest.h>

namespace zelto::app {
namespace {

using Json = nlohmann::json;
using Position = std::optional<std::pair<double, double>>;

TEST(WidgetPreviewPlacement, BesideTheMainWindowWhereItFitsElseCentredAndInsideTheWorkArea) {
  // Arguments are logical pixels and are multiplied by the scale here, because
  // place_widget_preview takes physical ones and divides them back. At scale 2.0 a main window
  // 1000 wide goes in as 2000, and the "scaled" row must give the same answer as "right".
  auto input = [](int work_w, int work_h, int mx, int my, int mw, double s = 1.0) {
    return PreviewPlacementInput{{0, 0},
                                 {static_cast<int>(work_w * s), static_cast<int>(work_h * s)},
                                 s,
                                 {static_cast<int>(mx * s), static_cast<int>(my * s)},
                                 static_cast<int>(mw * s)};
  };
  struct Row {
    std::string name;
    PreviewPlacementInput in;
    double height;
    Position position;
  };
  // The preview is 390 wide and keeps a gap of 12, so a side needs 402 free. With the main window
  // at 518 the right edge lands on 1530 + 390 = 1920 and just fits; at 519 it would be 1921, so
  // the preview goes left to 519 - 402 = 117. Vertically the height plus 32 has to fit, so 1200 -
  // 752 = 448 is the lowest top for a preview 720 high.
  const std::vector<Row> rows = {
      {"right", input(1920, 1200, 100, 40, 1000), 720, std::pair{1112.0, 40.0}},
      {"right with 402 to spare", input(1920, 1200, 518, 40, 1000), 720, std::pair{1530.0, 40.0}},
      {"left with 401 to spare", input(1920, 1200, 519, 40, 1000), 720, std::pair{117.0, 40.0}},
      {"centred", input(1200, 1200, 300, 40, 800), 720, std::pair{405.0, 224.0}},
      {"short work area", input(1920, 600, 100, 0, 1000), 544, std::pair{1112.0, 0.0}},
      {"tiny work area", input(1920, 400, 100, 0, 1000), 420, std::pair{1112.0, 0.0}},
      {"moved up to fit", input(1920, 1200, 100, 900, 1000), 720, std::pair{1112.0, 448.0}},
      {"main above the work area", input(1920, 1200, 100, -50, 1000), 720, std::pair{1112.0, 0.0}},
      {"scaled", input(1920, 1200, 100, 40, 1000, 2.0), 720, std::pair{1112.0, 40.0}},
  };
  for (const auto& row : rows) {
    const auto placed = place_widget_preview(row.in);
    // Exact comparison of doubles holds here because the rows use whole numbers and scales of 1
    // and 2, which divide without rounding.
    EXPECT_EQ(placed.height, row.height) << row.name;
    EXPECT_EQ(placed.position, row.position) << row.name;
  }
  const auto unknown = place_widget_preview(std::nullopt);
  EXPECT_EQ(unknown.height, 720);
  EXPECT_FALSE(unknown.position);
}

struct PreviewCommands : ::testing::Test {
  PreviewCommands() {
    testing::start_with_commands(f, std::make_shared<const CommandTable>(build_command_table()));
    auto main = f.shell.window("main");
    auto state = main->state();
    // Physical pixels at scale 2: logically the main window sits at (100, 40), 1000 wide, in a
    // work area of 1920 by 1160. It has to be in place before a preview is opened, since the
    // placement is read at that moment.
    state.monitor = shell::Monitor{{0, 0}, {3840, 2400}, {0, 0}, {3840, 2320}, 2.0};
    state.outer = {200, 80};
    state.inner = {2000, 2080};
    main->set_state(state);
  }
  ~PreviewCommands() override {
    // The shell is told to exit and waited for here, while the fixture's members still exist.
    f.shell.request_exit(0);
    (void)f.shell.join();
  }
  // Sends the command as the main window's page. A refused command is recorded as a failure but
  // does not stop the test.
  Json call(const std::string& command, Json body = Json::object()) {
    auto answer = f.shell.call("main", command, std::move(body));
    EXPECT_TRUE(answer.ok) << answer.body;
    return answer.json();
  }
  // Filters by event name alone, so a test has to check which window an event was sent to.
  std::vector<shell::HeadlessShell::Emitted> preview_events() {
    std::vector<shell::HeadlessShell::Emitted> out;
    for (auto& e : f.shell.emitted())
      if (e.event == "widget-preview-target") out.push_back(e);
    return out;
  }
  testing::AppFixture f{"widget-preview"};
};

TEST_F(PreviewCommands, OpensBesideTheMainWindowThenReusesTheWindow) {
  EXPECT_EQ(call("get_widget_preview_target"), nullptr);
  EXPECT_EQ(call("open_widget_preview", {{"payload", {{"widget", "ranking"}}}}), (Json{{"success", true}}));
  auto preview = f.shell.window("widget-preview");
  ASSERT_TRUE(preview);
  const auto opened = preview->state();
  EXPECT_EQ(preview->url(), std::string(shell::kAppOrigin) + "/index.html?window=widget-preview");
  EXPECT_EQ(opened.title, "Widget");
  EXPECT_EQ(opened.inner, (shell::PhysicalSize{390, 720}));
  // 12 logical pixels right of the main window's frame, at its top, moved
  // there in physical pixels (scale 2) once created.
  EXPECT_EQ(opened.outer, (shell::PhysicalPosition{2224, 80}));
  EXPECT_EQ(opened.calls, (std::vector<std::string>{"set_outer_position"}));
  EXPECT_TRUE(preview_events().empty());

  (void)preview->minimize();
  // Taken after the minimize, so the calls beyond this count are those of the second open alone.
  auto before = preview->state();
  EXPECT_EQ(call("open_widget_preview", {{"title", "Ranking"}, {"payload", {{"widget", "goal"}}}}),
            (Json{{"success", true}}));
  auto after = preview->state();
  EXPECT_EQ(after.title, "Ranking");
  EXPECT_EQ(after.outer, before.outer);
  EXPECT_EQ(after.inner, before.inner);
  EXPECT_EQ(std::vector<std::string>(after.calls.begin() + static_cast<long>(before.calls.size()), after.calls.end()),
            (std::vector<std::string>{"set_title", "unminimize", "show", "set_focus"}));
  auto events = preview_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "widget-preview");
  EXPECT_EQ(events[0].payload, (Json{{"widget", "goal"}}));

  // Closing the window keeps the target.
  f.shell.user_close("widget-preview");
  EXPECT_TRUE(zelto::testing::eventually([&] { return !f.shell.get_window("widget-preview"); }));
  EXPECT_EQ(call("get_widget_preview_target"), (Json{{"widget", "goal"}}));
}

TEST_F(PreviewCommands, SignOutClosesThePreviewAndKeepsItsTarget) {
  // Signed out with no preview open: nothing to close.
  EXPECT_EQ(call("auth_clear_user_state"), (Json{{"success", true}}));
  EXPECT_EQ(call("open_widget_preview", {{"payload", {{"widget", "ranking"}}}}), (Json{{"success", true}}));
  ASSERT_TRUE(f.shell.get_window("widget-preview"));
  EXPECT_EQ(call("auth_clear_user_state"), (Json{{"success", true}}));
  EXPECT_TRUE(zelto::testing::eventually([&] { return !f.shell.get_window("widget-preview"); }));
  EXPECT_TRUE(f.shell.get_window("main"));
  EXPECT_EQ(call("get_widget_preview_target"), (Json{{"widget", "ranking"}}));
}

TEST_F(PreviewCommands, WithoutTheMainWindowThePreviewIsClosedAtOnceAndDevtoolsFail) {
  EXPECT_EQ(call("app_open_devtools"), (Json{{"success", true}}));
  EXPECT_TRUE(f.shell.window("main")->state().devtools);
  auto rejected = f.shell.call("main", "open_widget_preview", Json{{"title", 3}, {"payload", 1}});
  EXPECT_FALSE(rejected.ok);
  // Finding the text at position 0 makes this a prefix test; the rest of the message is left open.
  EXPECT_EQ(rejected.body.rfind("invalid args `title` for command `open_widget_preview`", 0), 0u) << rejected.body;

  // Another window keeps the shell running once "main" is gone.
  shell::WindowConfig other;
  other.label = "mock-live-ws";
  ASSERT_TRUE(f.shell.create_window(other).ok());
  f.shell.user_close("main");
  ASSERT_TRUE(zelto::testing::eventually([&] { return !f.shell.get_window("main"); }));
  // The page of the preview window may still ask.
  auto answer = f.shell.call("widget-preview", "open_widget_preview", Json{{"payload", {{"widget", "x"}}}});
  EXPECT_EQ(answer.body, R"({"success":true})");
  // Created, then asked to close at once.
  EXPECT_TRUE(zelto::testing::eventually([&] { return !f.shell.get_window("widget-preview"); }));
  // The target outlives a preview that was closed as soon as it was made, and can still be asked
  // for under that window's label.
  EXPECT_EQ(f.shell.call("widget-preview", "get_widget_preview_target").body, R"({"widget":"x"})");
  EXPECT_EQ(f.shell.call("widget-preview", "app_open_devtools").body,
            R"({"error":"Main window is not available","success":false})");
}

}  // namespace
}  // namespace zelto::app
