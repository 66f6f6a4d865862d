#pragma once
// pkexec and apt-get played by the test around the real installer helper:
// the helper's code runs in the test's process with a folder of the test's
// in place of root's, and the stand-in apt-get keeps what it was given. The
// test acts as another process of the host's user while the administrator
// types the password (`meanwhile`), or answers for the prompt (`prompt`).

#include "update/package_install.hpp"
#include "update/root_install.hpp"

#include "app_context/tests/test_support.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zelto::app::testing {

class StandInRoot {
 public:
  using Argv = std::vector<std::string>;

  /// Root's folder and the helper's file (only its presence counts) go
  /// into `folder`.
  explicit StandInRoot(const std::filesystem::path& folder) : root(folder / "root"), helper(folder / "install-update") {
    std::filesystem::create_directories(root);
    write_file(helper, "");
  }

  /// Where the helper makes its folder; empty again after every install.
  const std::filesystem::path root;
  const std::filesystem::path helper;
  /// What a process of the user does to the package file meanwhile.
  std::function<void(const std::filesystem::path& package_file)> meanwhile;
  /// pkexec's own answer (the prompt dismissed, no agent): nothing runs.
  std::optional<ProgramRun> prompt;
  ProgramRun apt{0, "Setting up zelto-desk (2.0.0) ...\n"};

  /// The commands apt-get was started with, and the bytes it installed.
  std::vector<Argv> apt_commands;
  std::string installed;

  Result<ProgramRun> run(const Argv& argv) {
    std::lock_guard lock(mutex_);
    for (const auto& arg : argv)
      if (meanwhile && arg.ends_with(".deb")) meanwhile(arg);
    if (prompt) return *prompt;
    const auto apt_get = [this](const Argv& command) -> Result<ProgramRun> {
      apt_commands.push_back(command);
      // A pipe would hold the reader until a writer comes.
      installed = std::filesystem::is_regular_file(command.back()) ? read_file(command.back()) : "not a file";
      return apt;
    };
    if (argv.size() > 1 && argv[0] == "/usr/bin/pkexec" && argv[1] == helper.string()) {
      RootInstallPlaces places;
      places.work_parent = root;
      return install_verified_copy(Argv(argv.begin() + 2, argv.end()), places, apt_get);
    }
    // apt-get started directly: as root, or with nothing between.
    return apt_get(argv.front() == "/usr/bin/pkexec" ? Argv(argv.begin() + 1, argv.end()) : argv);
  }

  ProgramRunner runner() {
    return [this](const Argv& argv) { return run(argv); };
  }

 private:
  std::mutex mutex_;
};

}  // namespace zelto::app::testing
