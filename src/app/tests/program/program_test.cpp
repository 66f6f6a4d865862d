// Starts the real program on a virtual X display: its embedded page calls a
// command through the bridge and receives an event, then the window is
// closed as a user would, or the system asks the program to close with a
// signal, and the program must end in order.

#include "core/testing/eventually.hpp"
#include "core/testing/program_env.hpp"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    auto end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return std::nullopt;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using zelto::testing::eventually;
// Each try waits on the program, walks the window tree or reads a log, so
// tries are 100 ms apart.
constexpr auto kTryEvery = 100ms;

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            posix_spawn_file_actions_t* actions = nullptr) {
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, args[0].c_str(), actions, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

// The exit status, or nothing when the process is still running at the limit.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  std::optional<int> code;
  eventually(
      [&] {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid) return false;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      limit, kTryEvery);
  return code;
}

// A window can go away between listing the tree and reading its name; Xlib's
// default handler would end the test process on that BadWindow.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

Window find_window(Display* display, Window root, const std::string& title) {
  XSetErrorHandler(ignore_x_error);
  Window parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name) {
      if (title == name) found = children[i];
      XFree(name);
    }
    if (!found) found = find_window(display, children[i], title);
  }
  if (children) XFree(children);
  return found;
}

// Closes a window as the window manager would for the user.
void close_as_user(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    auto xvfb = find_program("Xvfb");
    ASSERT_TRUE(xvfb) << "Xvfb is not installed (scripts/setup installs it)";
    dir_ = fs::temp_directory_path() / ("zelto-program-" + std::to_string(::getpid()));
    fs::remove_all(dir_);

    // Xvfb picks a free display and writes its number to the pipe.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    xvfb_ = spawn({*xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0", screen_, "-nolisten", "tcp"},
                  {"PATH=/usr/bin:/bin"}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    ASSERT_GT(xvfb_, 0);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    display_ = ":" + number;

    env_ = zelto::testing::program_env(dir_);
    env_.push_back("DISPLAY=" + display_);
    main_log_ = dir_ / "data" / "com.zeltoplus.app" / "logs" / "main.log";
  }

  void TearDown() override {
    if (program_ > 0) {
      ::kill(program_, SIGKILL);
      ::waitpid(program_, nullptr, 0);
    }
    if (xvfb_ > 0) {
      ::kill(xvfb_, SIGTERM);
      ::waitpid(xvfb_, nullptr, 0);
    }
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  // Starts the program and waits until its interface has mounted and said so
  // through the bridge: set-up is done by then.
  void start_until_page_answered(Display* display, Window* main) {
    program_ = spawn({program_path_}, env_);
    ASSERT_GT(program_, 0);
    ASSERT_TRUE(eventually([&] { return (*main = find_window(display, DefaultRootWindow(display), "ZELTO Rudi")) != 0; },
                           30s, kTryEvery))
        << "the window \"main\" did not appear";
    ASSERT_TRUE(eventually([&] { return read_file(main_log_).find(ready_line_) != std::string::npos; }, 60s,
                           kTryEvery))
        << read_file(main_log_);
  }

  std::string screen_ = "1280x1024x24";
  std::string program_path_ = ZELTO_DESK_PATH;
  // The line the page writes once set-up is done.
  std::string ready_line_ = "] interface mounted ";
  fs::path dir_;
  std::string display_;
  std::vector<std::string> env_;
  fs::path main_log_;
  pid_t xvfb_ = -1;
  pid_t program_ = -1;
};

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
