// The embedded pages in headless Chromium, served by the test origin over
// the program's real set-up: the page calls an own command through the
// bridge and receives an event back, under the same policy and access check
// as in the program's window.
#include "node_run.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/testing/eventually.hpp"
#include "core/testing/program_env.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kChromium = "/usr/bin/chromium";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The origin with its own folders; it ends when its standard input closes.
class TestOrigin {
 public:
  TestOrigin() : dir_(fs::temp_directory_path() / ("zelto-origin-" + std::to_string(::getpid()))) {
    fs::remove_all(dir_);
    std::vector<std::string> env = zelto::testing::program_env(dir_);
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = ZELTO_TEST_ORIGIN_PATH;
    char* argv[] = {program.data(), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    std::istringstream words(line);
    words >> origin_ >> key_;
  }
  ~TestOrigin() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) ::close(stdin_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Closes its input and answers its exit status.
  int stop() {
    ::close(stdin_);
    stdin_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& origin() const { return origin_; }
  const std::string& key() const { return key_; }
  std::string main_log() const { return read_file(dir_ / "data" / "com.zeltoplus.app" / "logs" / "main.log"); }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string origin_, key_;
};

TEST(EmbeddedPagesInChromium, CallAnOwnCommandAndReceiveAnEventThroughTheTestOrigin) {
  ASSERT_TRUE(fs::exists(kChromium)) << kChromium << " is not installed (scripts/setup installs it)";
  TestOrigin origin;
  ASSERT_EQ(origin.origin().rfind("http://127.0.0.1:", 0), 0u) << origin.origin();
  ASSERT_EQ(origin.key().size(), 32u);

  const auto run = zelto::browsertest::run_node(ZELTO_ORIGIN_SCRIPT, {origin.origin(), origin.key()});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const auto at = run.output.find("{\"main\"");
  ASSERT_NE(at, std::string::npos) << run.output;
  const json seen = json::parse(run.output.substr(at), nullptr, false);
  ASSERT_FALSE(seen.is_discarded()) << run.output;

  // The page in the window "main": the command answered, the event came back.
  const json& main = seen["main"];
  EXPECT_EQ(main["status"], "bridge ok: command answered and event received") << main.dump();
  EXPECT_TRUE(main["errors"].empty()) << main.dump();
  // It came with the policy and the hash of its inline script, which ran.
  ASSERT_TRUE(main["policy"].is_string()) << main.dump();
  EXPECT_NE(main["policy"].get<std::string>().find("script-src 'self' 'sha256-"), std::string::npos) << main.dump();
  EXPECT_EQ(main["inlineScript"], "ran");
  // A missing built file is a 404; an unknown route is the page.
  EXPECT_EQ(main["missingScript"], 404);
  EXPECT_EQ(main["route"], (json{{"status", 200}, {"type", "text/html"}, {"page", true}}));

  // A remote page in a collector window is refused the own commands.
  EXPECT_EQ(seen["remote"]["status"], "failed: Command log_write not allowed by ACL") << seen["remote"].dump();
  EXPECT_EQ(seen["wrongKey"], 403);

  // The real native side wrote the page's lines to the main log.
  std::string log;
  EXPECT_TRUE(zelto::testing::eventually(
      [&] { return (log = origin.main_log()).find("[shell-test] event received") != std::string::npos; }, 10s,
      100ms))
      << log;
  EXPECT_NE(log.find(" [renderer] [info] [shell-test] command answered\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" [renderer] [info] [shell-test] page policy {\"eval\":\"refused\",\"inlineScript\":\"ran\","),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" [renderer] [info] [shell-test] event received {\"from\":\"main\"}\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("[shell-test] failed"), std::string::npos) << log;
  EXPECT_EQ(origin.stop(), 0);
}

}  // namespace
