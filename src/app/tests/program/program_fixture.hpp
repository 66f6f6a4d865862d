#pragma once
// The real program under a virtual X display, for the tests that start it:
// Xvfb on a display of its own choosing, the program's folders under one
// temporary folder, and helpers to find, close and wait for its windows.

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

namespace zelto::program_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zelto::testing::eventually;

inline std::optional<std::string> find_program(const std::string& name) {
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

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each try waits on the program, walks the window tree or reads a log, so
// tries are 100 ms apart.
inline constexpr auto kTryEvery = 100ms;

inline pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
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
inline std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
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
inline int ignore_x_error(Display*, XErrorEvent*) { return 0; }

inline Window find_window(Display* display, Window root, const std::string& title) {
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
inline void close_as_user(Display* display, Window window) {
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

}  // namespace zelto::program_test
