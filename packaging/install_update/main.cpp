// The self-update's root-side helper, started by pkexec (see
// update/root_install.hpp): install-update <package file> <sha256>.

#include "update/root_install.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  ::umask(077);
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto outcome = zelto::app::install_verified_copy(args, {}, zelto::app::run_program);
  std::fwrite(outcome.output.data(), 1, outcome.output.size(), outcome.exit_code == 0 ? stdout : stderr);
  if (!outcome.output.empty() && outcome.output.back() != '\n')
    std::fputc('\n', outcome.exit_code == 0 ? stdout : stderr);
  return outcome.exit_code;
}
