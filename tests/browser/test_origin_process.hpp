#pragma once
// The test origin as a child process with its own folders; it ends when its
// standard input closes.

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

#include "core/testing/program_env.hpp"

namespace zelto::browsertest {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// `args` go to the origin (such as "--placeholder"), `extra_env` joins the
/// program's test environment ("NAME=value").
class TestOrigin {
 public:
  explicit TestOrigin(std::vector<std::string> args = {}, std::vector<std::string> extra_env = {})
      : dir_(fs::temp_directory_path() / ("zelto-origin-" + std::to_string(::getpid()))) {
    fs::remove_all(dir_);
    std::vector<std::string> env = zelto::testing::program_env(dir_);
    env.insert(env.end(), extra_env.begin(), extra_env.end());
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
    std::vector<char*> argv{program.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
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

}  // namespace zelto::browsertest
