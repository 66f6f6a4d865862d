#pragma once
// Runs one of this folder's page scripts with node and collects its output.

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <initializer_list>
#include <string>

namespace zelto::browsertest {

struct NodeRun {
  int exit_code = -1;
  std::string output;
};

/// Runs `node <script> <args…>`; stderr joins stdout so a failure shows why.
/// The arguments are the tests' own (URLs, keys, paths), quoted as they are.
inline NodeRun run_node(const std::string& script, std::initializer_list<std::string> args) {
  std::string command = "node '" + script + "'";
  for (const auto& arg : args) command += " '" + arg + "'";
  command += " 2>&1";
  NodeRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> chunk{};
  while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) run.output.append(chunk.data(), n);
  const int status = pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace zelto::browsertest
