#pragma once
// The test origin as a child process with its own folders; it ends when its
// standard input closes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/testing/program_env.hpp"

namespace zelto::browsertest {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// The environment under which a program logs its set-up's inventory.
inline constexpr const char* kSetUpLogEnv = "ZELTO_LOG=info,zelto_desk::setup=debug";

/// A field of the set-up line in a main log ("services", "plugins",
/// "commands"); nothing when the log has no such line.
inline std::optional<std::string> set_up_field(const std::string& log, const std::string& name) {
  const auto line = log.find(" [App] set-up ");
  if (line == std::string::npos) return std::nullopt;
  const auto end = log.find('\n', line);
  const std::string key = " " + name + "=\"";
  const auto at = log.find(key, line);
  if (at == std::string::npos || at > end) return std::nullopt;
  const auto from = at + key.size();
  const auto to = log.find('"', from);
  if (to == std::string::npos || to > end) return std::nullopt;
  return log.substr(from, to - from);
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

  /// Posts one bridge call as the page of window `label` would and answers
  /// the origin's [ok, value]; null when no well-formed answer came.
  nlohmann::json invoke(const std::string& command, const nlohmann::json& args = nlohmann::json::object(),
                        const std::string& label = "main") const {
    const auto colon = origin_.rfind(':');
    if (colon == std::string::npos) return nullptr;
    const std::string body = nlohmann::json{{"key", key_}, {"id", 1}, {"cmd", command}, {"args", args}}.dump();
    const std::string request = "POST /__zelto/invoke?label=" + label + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    // A call that never answers fails the test instead of hanging it.
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(origin_.substr(colon + 1))));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string response;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char chunk[4096];
      for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) response.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const auto head_end = response.find("\r\n\r\n");
    if (response.rfind("HTTP/1.1 200 ", 0) != 0 || head_end == std::string::npos) return nullptr;
    nlohmann::json answer = nlohmann::json::parse(response.substr(head_end + 4), nullptr, false);
    return answer.is_array() && answer.size() == 2 ? answer : nlohmann::json(nullptr);
  }
  std::string main_log() const { return read_file(dir_ / "data" / "com.zeltoplus.app" / "logs" / "main.log"); }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string origin_, key_;
};

}  // namespace zelto::browsertest
