#include "app/service_setup.hpp"

#include "core/log/log.hpp"
#include "app_context/tests/test_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace zelto::app {
namespace {

TEST(WorkAreaShift, PullsTheContentBackIntoTheWorkArea) {
  struct Row {
    PhysicalRect work;
    PhysicalRect content;
    std::int32_t dx, dy;
  };
  const Row rows[] = {
      {{0, 0, 1920, 1040}, {100, 50, 1000, 900}, 0, 0},            // inside
      {{0, 0, 1920, 1040}, {950, 0, 1000, 1040}, -30, 0},          // 30 px over the right edge
      {{0, 0, 1920, 1040}, {920, 0, 1000, 1040}, 0, 0},            // ends exactly on the edge
      {{0, 0, 800, 600}, {300, 20, 1000, 500}, -300, 0},           // wider: left edge on the work area's
      {{0, 0, 800, 600}, {-50, -10, 1000, 700}, 50, 10},           // larger both ways: top-left aligned
      {{-1920, 0, 1920, 1080}, {-2000, 100, 800, 600}, 80, 0},     // secondary monitor at negative x
      {{-1920, -200, 1920, 1080}, {-1000, 800, 800, 600}, 0, -520}, // negative y, over the bottom
  };
  for (const auto& row : rows) {
    Shift s = work_area_shift(row.work, row.content);
    EXPECT_EQ(s.dx, row.dx) << to_string(row.content);
    EXPECT_EQ(s.dy, row.dy) << to_string(row.content);
  }
}

// A profile an older version left open to everyone, with the temporaries of
// writes killed mid-way: at start the folders and the files become the
// host's alone and the temporaries go; what is not the program's stays.
TEST(ProfileFiles, AreMadePrivateAndStaleTemporariesRemovedAtStart) {
  namespace fs = std::filesystem;
  testing::AppFixture f{"profile"};
  const fs::path config = f.dir / "config", data = f.dir / "com.zeltoplus.app", logs = data / "logs";
  App::Options options = f.options;
  options.log_folder = [logs] { return std::optional<fs::path>(logs); };
  App app(f.shell, f.runtime, options);
  fs::create_directories(config);
  fs::create_directories(logs);
  const char* written[] = {"config/device-info.json", "config/secrets.json", "config/notes.txt",
                           "com.zeltoplus.app/logs/main.log", "com.zeltoplus.app/logs/main.1700000000000.log",
                           "com.zeltoplus.app/logs/dropped-uplink-events.jsonl"};
  for (const char* name : written) testing::write_file(f.dir / name, "{}");
  for (const char* name : {"config/device-info.json.tmp", "config/secrets.json.tmp", "config/notes.txt.tmp"})
    testing::write_file(f.dir / name, "{\"half");
  for (const fs::path& folder : {f.dir, config, data, logs}) ::chmod(folder.c_str(), 0755);
  for (const char* name : written) ::chmod((f.dir / name).c_str(), 0644);

  make_profile_private(app);

  auto mode_of = [](const fs::path& p) -> unsigned {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
  };
  struct Row {
    const char* name;
    unsigned mode;  // 0: gone
  };
  const Row rows[] = {
      {"config", 0700},
      {"com.zeltoplus.app", 0700},
      {"com.zeltoplus.app/logs", 0700},
      {"config/device-info.json", 0600},
      {"config/secrets.json", 0600},
      {"com.zeltoplus.app/logs/main.log", 0600},
      {"com.zeltoplus.app/logs/main.1700000000000.log", 0600},
      {"com.zeltoplus.app/logs/dropped-uplink-events.jsonl", 0600},
      {"config/device-info.json.tmp", 0},
      {"config/secrets.json.tmp", 0},
      {"config/notes.txt", 0644},
      {"config/notes.txt.tmp", 0644},
  };
  for (const Row& row : rows) EXPECT_EQ(mode_of(f.dir / row.name), row.mode) << row.name;
  EXPECT_EQ(mode_of(f.dir), 0755u);  // the folder above is not the program's: untouched
}

TEST(PhysicalRect, PrintsInStructureForm) {
  EXPECT_EQ(to_string({-8, 0, 1000, 1040}), "PhysicalRect { x: -8, y: 0, width: 1000, height: 1040 }");
}

struct WindowCase {
  testing::AppFixture f{"setup"};
  std::shared_ptr<shell::HeadlessWindow> main;
  WindowCase() {
    shell::ShellConfig config;
    config.main_window.label = "main";
    config.single_instance = false;
    f.shell.start(std::move(config), {});
    main = f.shell.window("main");
  }
  void place(std::optional<shell::Monitor> monitor, shell::PhysicalPosition outer, shell::PhysicalPosition offset,
             shell::PhysicalSize inner) {
    auto s = main->state();
    s.monitor = monitor;
    s.outer = outer;
    s.frame_offset = offset;
    s.inner = inner;
    main->set_state(s);
  }
};

shell::Monitor monitor(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  return shell::Monitor{{x, y}, {w, h + 40}, {x, y}, {w, h}, 1.0};
}

TEST(MainWindowCorrection, MovesTheFrameByTheContentsOffset) {
  WindowCase c;
  c.place(monitor(0, 0, 1920, 1040), {942, -20}, {8, 30}, {1000, 1040});
  correct_main_window_position(c.f.shell);
  // Content at (950, 10): dx = -30, dy = -10, applied to the frame's corner.
  EXPECT_EQ(c.main->state().outer, (shell::PhysicalPosition{912, -30}));
}

TEST(MainWindowCorrection, LeavesAWindowInsideOrUnknownAlone) {
  WindowCase inside;
  inside.place(monitor(0, 0, 1920, 1040), {100, 100}, {0, 0}, {1000, 800});
  correct_main_window_position(inside.f.shell);
  EXPECT_TRUE(inside.main->state().calls.empty());

  WindowCase no_monitor;
  no_monitor.place(std::nullopt, {5000, 0}, {0, 0}, {1000, 800});
  correct_main_window_position(no_monitor.f.shell);
  EXPECT_TRUE(no_monitor.main->state().calls.empty());

  WindowCase failing;
  failing.place(monitor(0, 0, 800, 600), {5000, 0}, {0, 0}, {1000, 800});
  auto s = failing.main->state();
  s.query_error = "no geometry";
  failing.main->set_state(s);
  correct_main_window_position(failing.f.shell);
  EXPECT_TRUE(failing.main->state().calls.empty());
}

TEST(ServiceSetup, StartsLoggingFirstAndLogsTheCorrection) {
  WindowCase c;
  c.place(monitor(0, 0, 1920, 1040), {942, -20}, {8, 30}, {1000, 1040});
  c.f.shell.run_on_window_thread([&] { init_app_services(*c.f.app); });
  EXPECT_TRUE(c.f.app->services().contains<log::LogWriterGuard>());
  ASSERT_NE(log::default_logger(), nullptr);
  // The logger is the process's first and only one: this case needs a
  // process of its own (ctest gives each case one). Its writer may lag far
  // behind on a loaded machine.
  ASSERT_TRUE(log::default_logger()->writer().wait_written(std::chrono::seconds(20)));
  const std::string log = testing::read_file(c.f.logs() / "main.log");
  EXPECT_NE(log.find(" INFO zelto_desk::windows: [Window] 主窗口启动时超出工作区,挪回 dx=-30 dy=-10 "
                     "content=PhysicalRect { x: 950, y: 10, width: 1000, height: 1040 } "
                     "work_area=PhysicalRect { x: 0, y: 0, width: 1920, height: 1040 }\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(c.main->state().outer, (shell::PhysicalPosition{912, -30}));
}

}  // namespace
}  // namespace zelto::app
