// The real program's window under a playing live room: the demo's peers
// (zelto-demo-peers' loopback vendor, scripted room and room service), the
// program with its real interface on a virtual X display, and the window
// driver, which signs in with the demo account, collects from the demo room
// on the direct line and starts a free round of the demo preset on the
// operation deck, then stops asking. From then on it prints, once a minute,
// the share of one core the web process (the page) and the program's own
// process used in that minute and their resident memory, and at the end
// the mean share and the memory growth after the first minutes.
//
//   bench_window_cost [--minutes N] [--busy] [--settle M] [--stop-at signed-in|collecting] [--away]
//
// --stop-at leaves the driving there (signed in on the deck, or collecting
// without a round), for what the page costs before the round. --away shows
// the reports page once the round runs: the deck draws nothing behind it,
// so the difference to a run without is what drawing the deck costs.
// The room plays the demo's rate (a frame every 0.7 s), or with --busy 50
// gifts and 200 likes a second (a frame every 0.1 s). The round lasts
// longer than the run, so every minute is one of a running round whose
// lists keep growing. Pin it (taskset -c) for figures that compare.
// ZELTO_WINDOW_ENV="NAME=value" hands the program one more variable (a web
// engine setting, say, to see what the engine's rendering costs).
#include "drive_server.hpp"
#include "program_fixture.hpp"

#include "demo/demo_peers.hpp"

#include <nlohmann/json.hpp>

#include <X11/Xlib.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using zelto::program_test::DriveServer;
using zelto::program_test::find_program;
using zelto::program_test::find_window;
using zelto::program_test::read_file;
using zelto::program_test::spawn;

struct ProcessTimes {
  double cpu_seconds = 0;
  double rss_mib = 0;
};

// The parent and name of a process, from /proc; false once it is gone.
bool parent_and_name(pid_t pid, pid_t* parent, std::string* name) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return false;
  *name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 2));
  char state;
  rest >> state >> *parent;
  return true;
}

// Every process below `root` whose name starts with `prefix`.
std::vector<pid_t> descendants(pid_t root, const std::string& prefix) {
  std::vector<std::pair<pid_t, pid_t>> all;  // pid, parent
  std::vector<std::pair<pid_t, std::string>> names;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      pid_t parent = 0;
      std::string name;
      if (pid > 0 && parent_and_name(pid, &parent, &name)) {
        all.emplace_back(pid, parent);
        names.emplace_back(pid, name);
      }
    }
    ::closedir(proc);
  }
  std::vector<pid_t> below = {root}, found;
  for (std::size_t i = 0; i < below.size(); ++i)
    for (const auto& [pid, parent] : all)
      if (parent == below[i]) below.push_back(pid);
  for (const auto& [pid, name] : names)
    if (name.rfind(prefix, 0) == 0 && std::find(below.begin() + 1, below.end(), pid) != below.end()) found.push_back(pid);
  return found;
}

ProcessTimes times_of(pid_t pid) {
  ProcessTimes t;
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return t;
  std::istringstream rest(stat.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  // utime and stime are the 14th and 15th fields, the 12th and 13th after the name.
  if (fields.size() > 12) t.cpu_seconds = (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) t.rss_mib = std::stod(line.substr(6)) / 1024.0;
  return t;
}

ProcessTimes sum_of(const std::vector<pid_t>& pids) {
  ProcessTimes sum;
  for (pid_t pid : pids) {
    const ProcessTimes t = times_of(pid);
    sum.cpu_seconds += t.cpu_seconds;
    sum.rss_mib += t.rss_mib;
  }
  return sum;
}

int fail(const std::string& what, const fs::path& log) {
  std::cerr << "window cost: " << what << "\n" << read_file(log) << std::endl;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int minutes = 30;
  int settle = 5;
  bool busy = false;
  bool away = false;
  std::string stop_at = "round";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--minutes" && i + 1 < argc) {
      minutes = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--settle" && i + 1 < argc) {
      settle = std::max(0, std::atoi(argv[++i]));
    } else if (arg == "--stop-at" && i + 1 < argc) {
      stop_at = argv[++i];
    } else if (arg == "--busy") {
      busy = true;
    } else if (arg == "--away") {
      away = true;
    } else {
      std::cerr << "usage: bench_window_cost [--minutes N] [--busy] [--settle M] [--stop-at signed-in|collecting] [--away]\n";
      return 2;
    }
  }
  const auto xvfb_path = find_program("Xvfb");
  if (!xvfb_path) {
    std::cerr << "window cost: Xvfb is not installed (scripts/setup installs it)\n";
    return 1;
  }
  const fs::path dir = fs::temp_directory_path() / ("zelto-window-cost-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);

  int fds[2];
  if (::pipe(fds) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const pid_t xvfb = spawn({*xvfb_path, "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                           {"PATH=/usr/bin:/bin"}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string number;
  for (char c; ::read(fds[0], &c, 1) == 1 && c != '\n';) number += c;
  ::close(fds[0]);
  pid_t program = -1;
  const fs::path log = dir / "data" / "com.zeltoplus.app" / "logs" / "main.log";
  const int code = [&]() -> int {
    if (xvfb <= 0 || number.empty()) return fail("Xvfb did not start", log);
    const std::string display_name = ":" + number;

    zelto::testing::DemoPeers::Options room;
    room.round_seconds = minutes * 60 + 600;
    if (busy) {
      // Five gift messages (two singles, three combo steps) and twenty likes
      // a frame, ten frames a second.
      room.frame_every = 100ms;
      room.mix.likes = 20;
    }
    zelto::testing::DemoPeers peers(dir / "demo-ca.pem", room);
    DriveServer drive;
    std::vector<std::string> env = zelto::testing::program_env(dir);
    env.push_back("DISPLAY=" + display_name);
    for (const auto& line : peers.env()) env.push_back(line);
    env.push_back("ZELTO_TEST_DRIVE_URL=" + drive.url());
    if (const char* extra = std::getenv("ZELTO_WINDOW_ENV")) env.push_back(extra);

    Display* display = XOpenDisplay(display_name.c_str());
    if (!display) return fail("no display " + display_name, log);
    // The program's own output goes to a file, so that only the figures are printed.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    const std::string out = (dir / "program.out").string();
    posix_spawn_file_actions_addopen(&quiet, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&quiet, 1, 2);
    program = spawn({ZELTO_DESK_DRIVEN_PATH}, env, &quiet);
    posix_spawn_file_actions_destroy(&quiet);
    if (program <= 0) return fail("the program did not start", log);
    Window main = 0;
    if (!zelto::testing::eventually([&] { return (main = find_window(display, DefaultRootWindow(display), "ZELTO Rudi")) != 0; },
                                    60s, 100ms))
      return fail("the main window did not appear", log);
    if (!zelto::testing::eventually([&] { return read_file(log).find("] interface mounted ") != std::string::npos; }, 90s, 200ms))
      return fail("the interface did not mount", log);

    std::vector<std::pair<std::string, json>> steps = {
        {"the sign-in form shows", {{"op", "wait"}, {"selector", "[data-testid=auth-form]"}}},
        {"e-mail typed", {{"op", "fill"}, {"selector", "[data-testid=auth-email]"}, {"input", "demo@zelto.test"}}},
        {"password typed", {{"op", "fill"}, {"selector", "[data-testid=auth-password]"}, {"input", "demo-pass-1"}}},
        {"signed in", {{"op", "click"}, {"selector", "[data-testid=auth-submit]"}}},
        {"the signed-in layout shows", {{"op", "wait"}, {"selector", "[data-testid=main-layout]"}, {"ms", 40000}}},
        {"the account's room is chosen", {{"op", "wait"}, {"selector", "[data-testid=room-button]"}, {"text", "@zelto_demo_room"}}},
        {"the line menu opens", {{"op", "click"}, {"selector", "[data-testid=collect-line]"}}},
        {"the direct line is chosen", {{"op", "click"}, {"selector", "[data-testid=line-direct]"}}},
        {"the button is ready", {{"op", "pause"}, {"ms", 600}}},
        {"collecting starts", {{"op", "click"}, {"selector", "[data-testid=collect-toggle]"}}},
        {"connected", {{"op", "wait"}, {"selector", "[data-testid=collect-status]"}, {"attr", "data-status"}, {"value", "connected"}, {"ms", 40000}}},
        {"the deck's free panel shows", {{"op", "wait"}, {"selector", "[data-testid=free-panel]"}}},
        {"a round starts", {{"op", "click"}, {"selector", "[data-testid=free-panel] [data-testid=main-action]"}}},
        {"the round runs", {{"op", "wait"}, {"selector", "[data-testid=free-panel]"}, {"attr", "data-status"}, {"value", "running"}}},
        {"a gift scores", {{"op", "wait"}, {"selector", "[data-testid=judged-score]"}, {"pattern", "^[1-9]"}, {"ms", 30000}}},
        {"the driver stops", {{"op", "stop"}}},
    };
    if (away) {
      steps.insert(steps.end() - 1, {"the reports page opens", {{"op", "click"}, {"selector", "[data-tab=reports]"}}});
      steps.insert(steps.end() - 1, {"the deck is behind it", {{"op", "wait"}, {"selector", "[data-tab=reports][aria-selected=true]"}}});
    }
    for (const auto& [does, step] : steps) {
      if ((stop_at == "signed-in" && does == "the line menu opens") || (stop_at == "collecting" && does == "the deck's free panel shows")) {
        if (const json outcome = drive.run({{"op", "stop"}}); !outcome.value("ok", false)) return fail("stop: " + outcome.dump(), log);
        break;
      }
      const json outcome = drive.run(step);
      if (!outcome.value("ok", false)) return fail(does + ": " + outcome.dump(), log);
    }

    const std::vector<pid_t> web = descendants(program, "WebKitWebProces");
    if (web.empty()) return fail("no web process below the program", log);
    std::printf("window cost: %s, driven to %s%s, %d min (web process%s %s), Xvfb %s\n",
                busy ? "50 gifts + 200 likes a second (a frame every 0.1 s)" : "the demo room (a frame every 0.7 s)",
                stop_at == "round" ? "a running round" : stop_at.c_str(), away ? " behind the reports page" : "", minutes,
                web.size() > 1 ? "es" : "", [&] {
                  std::string ids;
                  for (pid_t p : web) ids += (ids.empty() ? "" : ",") + std::to_string(p);
                  return ids;
                }().c_str(),
                display_name.c_str());
    std::printf("min  web cpu%%  web rss MiB | program cpu%%  rss MiB\n");
    std::fflush(stdout);
    std::vector<double> web_cpu, web_rss;
    ProcessTimes web_before = sum_of(web), own_before = times_of(program);
    auto mark = std::chrono::steady_clock::now();
    for (int minute = 1; minute <= minutes; ++minute) {
      std::this_thread::sleep_until(mark + 60s);
      const auto now = std::chrono::steady_clock::now();
      const double wall = std::chrono::duration<double>(now - mark).count();
      mark = now;
      const ProcessTimes web_now = sum_of(web), own_now = times_of(program);
      if (web_now.rss_mib == 0) return fail("the web process is gone", log);
      web_cpu.push_back(100.0 * (web_now.cpu_seconds - web_before.cpu_seconds) / wall);
      web_rss.push_back(web_now.rss_mib);
      std::printf("%3d  %7.1f  %11.1f | %12.1f  %7.1f\n", minute, web_cpu.back(), web_now.rss_mib,
                  100.0 * (own_now.cpu_seconds - own_before.cpu_seconds) / wall, own_now.rss_mib);
      std::fflush(stdout);
      web_before = web_now;
      own_before = own_now;
    }
    const double mean = std::accumulate(web_cpu.begin(), web_cpu.end(), 0.0) / static_cast<double>(web_cpu.size());
    std::printf("web process: mean %.1f%% of a core, max %.1f%%; rss %.1f → %.1f MiB", mean,
                *std::max_element(web_cpu.begin(), web_cpu.end()), web_rss.front(), web_rss.back());
    if (static_cast<int>(web_rss.size()) > settle) {
      const double base = web_rss[static_cast<std::size_t>(std::max(settle, 1)) - 1];
      std::printf(", growth after minute %d: %+.1f MiB (peak %+.1f)", std::max(settle, 1), web_rss.back() - base,
                  *std::max_element(web_rss.begin() + std::max(settle, 1) - 1, web_rss.end()) - base);
    }
    std::printf("\n");
    zelto::program_test::close_as_user(display, main);
    XCloseDisplay(display);
    if (!zelto::program_test::wait_exit(program, 20s)) return fail("the program did not close", log);
    program = -1;
    return 0;
  }();
  if (program > 0) {
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
  }
  if (xvfb > 0) {
    ::kill(xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return code;
}
