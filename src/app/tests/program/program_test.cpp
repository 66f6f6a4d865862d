// Starts the real program on a virtual X display: its embedded page calls a
// command through the bridge and receives an event, then the window is
// closed as a user would, or the system asks the program to close with a
// signal, and the program must end in order.

#include "program_fixture.hpp"
#include "test_origin_process.hpp"

#include "core/testing/eventually.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zelto::program_test;
using zelto::testing::eventually;

TEST_F(Program, ServesItsPageThroughTheBridgeAndEndsInOrderWhenClosed) {
  Display* display = XOpenDisplay(display_.c_str());
  ASSERT_NE(display, nullptr);
  Window main = 0;
  // The embedded interface mounted and wrote its line through the bridge,
  // with no page error on the way.
  ASSERT_NO_FATAL_FAILURE(start_until_page_answered(display, &main));
  std::string log = read_file(main_log_);
  EXPECT_NE(log.find(" [renderer] [info] [app] interface mounted {\"loadMs\":"), std::string::npos) << log;
  EXPECT_EQ(log.find(" [renderer] [error] "), std::string::npos) << log;

  // A second start hands over to this one and ends at once with code 0.
  pid_t second = spawn({ZELTO_DESK_PATH}, env_);
  ASSERT_GT(second, 0);
  EXPECT_EQ(wait_exit(second, 20s), std::optional<int>(0));

  close_as_user(display, main);
  XCloseDisplay(display);

  EXPECT_EQ(wait_exit(program_, 20s), std::optional<int>(0));
  program_ = -1;
  log = read_file(main_log_);
  EXPECT_NE(log.find(" INFO zelto_desk::app: [App] 应用退出\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("panic"), std::string::npos) << log;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Logging out, `kill` and Ctrl-C end the program through the same exit as a
// closed main window: code 0, the exit routine run once and the log flushed.
// The second signal of the last row comes while that exit is under way and
// must neither start another one nor end the process.
TEST_F(Program, EndsInOrderWhenTheSystemAsksItToClose) {
  const std::vector<std::vector<int>> rows = {{SIGTERM}, {SIGINT}, {SIGTERM, SIGINT}};
  Display* display = XOpenDisplay(display_.c_str());
  ASSERT_NE(display, nullptr);
  for (const auto& signals : rows) {
    SCOPED_TRACE("signals " + ::testing::PrintToString(signals));
    std::error_code ec;
    fs::remove(main_log_, ec);
    Window main = 0;
    ASSERT_NO_FATAL_FAILURE(start_until_page_answered(display, &main));
    for (int sig : signals) ASSERT_EQ(::kill(program_, sig), 0);

    EXPECT_EQ(wait_exit(program_, 20s), std::optional<int>(0));
    program_ = -1;
    const std::string log = read_file(main_log_);
    EXPECT_EQ(count_of(log, " INFO zelto_desk::app: [App] 应用退出\n"), 1u) << log;
    EXPECT_EQ(log.find("panic"), std::string::npos) << log;
  }
  XCloseDisplay(display);
}

// Whether the process catches SIGTERM (a handler of its own is in place).
// The blocked set is no sign of readiness: a library that starts a thread
// before main holds every signal for a moment while it does.
bool catches_sigterm(pid_t pid) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("SigCgt:")) continue;
    const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
    return (caught >> (SIGTERM - 1)) & 1;
  }
  return false;
}

// A SIGTERM in the first moments of start-up, before the window, the log or
// the shell's handler exist: main notes it from its first line, the handler
// takes it once installed, and the program ends through the same exit as
// when it comes later. (Before main the system's default would end the
// process, so the signal is sent once main has its handler in place.)
TEST_F(Program, EndsInOrderOnASigtermThatComesWhileItStartsUp) {
  program_ = spawn({program_path_}, env_);
  ASSERT_GT(program_, 0);
  ASSERT_TRUE(eventually([&] { return catches_sigterm(program_); }, 20s, 1ms)) << "SIGTERM was never caught";
  ASSERT_EQ(::kill(program_, SIGTERM), 0);

  EXPECT_EQ(wait_exit(program_, 30s), std::optional<int>(0));
  program_ = -1;
  const std::string log = read_file(main_log_);
  EXPECT_EQ(count_of(log, " INFO zelto_desk::app: [App] 应用退出\n"), 1u) << log;
  EXPECT_EQ(log.find("panic"), std::string::npos) << log;
}

// The browser tests' pages meet the program's native side through the test
// origin: it must register everything the program does, and nothing the
// program lacks. Each logs its set-up's inventory; the two must be one. The
// program with the placeholder page: the interface would check for updates
// at the vendor's host.
TEST_F(Program, SetsUpTheSameServicesPluginsAndCommandsAsTheTestOrigin) {
  program_path_ = ZELTO_DESK_PLACEHOLDER_PATH;
  ready_line_ = "] event received ";
  Display* display = XOpenDisplay(display_.c_str());
  ASSERT_NE(display, nullptr);
  env_.push_back(zelto::browsertest::kSetUpLogEnv);
  Window main = 0;
  ASSERT_NO_FATAL_FAILURE(start_until_page_answered(display, &main));
  XCloseDisplay(display);
  const std::string program_log = read_file(main_log_);

  // On the program's own widget port, so that its set-up adds nothing.
  zelto::browsertest::TestOrigin origin({"--placeholder"}, {zelto::browsertest::kSetUpLogEnv, "ZELTO_TEST_WIDGET_PORT=38521"});
  std::string origin_log;
  ASSERT_TRUE(eventually(
      [&] { return zelto::browsertest::set_up_field(origin_log = origin.main_log(), "commands").has_value(); }, 20s,
      kTryEvery))
      << origin_log;
  for (const char* field : {"services", "plugins", "commands"}) {
    const auto in_program = zelto::browsertest::set_up_field(program_log, field);
    ASSERT_TRUE(in_program.has_value()) << field << "\n" << program_log;
    EXPECT_EQ(zelto::browsertest::set_up_field(origin_log, field), in_program) << field;
  }
  EXPECT_EQ(origin.stop(), 0);
  ASSERT_EQ(::kill(program_, SIGTERM), 0);
  EXPECT_EQ(wait_exit(program_, 20s), std::optional<int>(0));
  program_ = -1;
}

}  // namespace

namespace {

// Room for the preview on the right of the main window.
class WideScreenProgram : public Program {
 protected:
  // The placeholder page's script opens the preview.
  WideScreenProgram() {
    screen_ = "2560x1440x24";
    program_path_ = ZELTO_DESK_PLACEHOLDER_PATH;
    ready_line_ = "] event received ";
  }
};

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

Geometry geometry_of(Display* display, Window window) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window, &attributes);
  Window child = 0;
  Geometry g{0, 0, attributes.width, attributes.height};
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &g.x, &g.y, &child);
  return g;
}

// The page opens the preview, waits until the preview's page listens, then
// opens it again with another title and target.
TEST_F(WideScreenProgram, OpensTheWidgetPreviewBesideTheMainWindowReusesItAndClosesIt) {
  Display* display = XOpenDisplay(display_.c_str());
  ASSERT_NE(display, nullptr);
  Window main = 0;
  ASSERT_NO_FATAL_FAILURE(start_until_page_answered(display, &main));
  auto line_with = [&](const std::string& start, const std::string& part) {
    const std::string log = read_file(main_log_);
    for (auto at = log.find(start); at != std::string::npos; at = log.find(start, at + 1)) {
      const auto end = log.find('\n', at);
      if (log.substr(at, end - at).find(part) != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(eventually([&] { return line_with("[shell-test] preview target event ", "\"n\":2"); }, 30s, kTryEvery))
      << read_file(main_log_);
  // The page logs each answer as it comes; the second target event can be
  // written before the answer to the second open.
  auto logged = [&](const std::string& start, const std::string& part) {
    return eventually([&] { return line_with(start, part); }, 10s, kTryEvery);
  };
  EXPECT_TRUE(logged("[shell-test] preview opened ", "{\"success\":true}"));
  EXPECT_TRUE(logged("[shell-test] preview reused ", "{\"success\":true}"));
  // The page of the new window asked for the target it was opened for.
  EXPECT_TRUE(logged("[shell-test] preview target {", "\"n\":1"));

  Window preview = 0;
  ASSERT_TRUE(eventually([&] { return (preview = find_window(display, DefaultRootWindow(display), "Preview check 2")) != 0; },
                         10s, kTryEvery));
  EXPECT_EQ(find_window(display, DefaultRootWindow(display), "Preview check"), 0u);
  const Geometry m = geometry_of(display, main), p = geometry_of(display, preview);
  EXPECT_EQ(p.x, m.x + m.width + 12);
  EXPECT_EQ(p.y, m.y);
  EXPECT_EQ(p.width, 390);
  EXPECT_EQ(p.height, 720);

  // Closing the preview leaves the program running.
  close_as_user(display, preview);
  EXPECT_TRUE(eventually([&] { return find_window(display, DefaultRootWindow(display), "Preview check 2") == 0; }, 10s,
                         kTryEvery));
  EXPECT_EQ(wait_exit(program_, 500ms), std::nullopt);

  close_as_user(display, main);
  XCloseDisplay(display);
  EXPECT_EQ(wait_exit(program_, 20s), std::optional<int>(0));
  program_ = -1;
}

}  // namespace
