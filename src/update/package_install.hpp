#pragma once
// How the running program was installed, and the installer that brings an
// update in the same way: a Debian package is installed by apt-get (as the
// administrator, through pkexec), a program file of the host's own is
// replaced, anything else is left to whatever installed it.

#include "core/result.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::app {

enum class InstallKind {
  /// A file of dpkg's database: the program came in a Debian package.
  debian_package,
  /// A program file of the host's own, outside the system's folders.
  program_file,
  /// Inside the system's folders but no package's (`cmake --install`, or
  /// another package manager): the updater cannot install it.
  unknown,
};

struct Installation {
  InstallKind kind = InstallKind::unknown;
  std::filesystem::path program;
  /// The Debian package holding the program (debian_package only).
  std::string package;
};

struct ProgramRun {
  int exit_code = 0;
  /// Its standard output and error, the last 64 KiB.
  std::string output;
};

/// Starts argv[0] (an absolute path; no shell, no PATH search) with the
/// other entries as its arguments and standard input on /dev/null, and waits
/// for it to end. Fails when it cannot be started.
using ProgramRunner = std::function<Result<ProgramRun>(const std::vector<std::string>& argv)>;
Result<ProgramRun> run_program(const std::vector<std::string>& argv);

/// Asks dpkg which package owns `program`; one outside `system_folders`
/// that no package owns is a program file of the host's own.
Installation detect_installation(const std::filesystem::path& program,
                                 const std::vector<std::filesystem::path>& system_folders, const ProgramRunner& run);

/// The manifest's "platforms" entry of an installation: the Debian package
/// under `<base>-deb`, the program file under `<base>`.
std::string manifest_target(std::string_view base, InstallKind kind);

/// The command that installs the Debian package file: apt-get, which also
/// brings missing dependencies and aborts rather than remove a package,
/// started through pkexec unless the program runs as root. The install mode
/// "quiet" installs without any prompt, which only root can; other modes
/// let pkexec ask for the administrator's password.
Result<std::vector<std::string>> debian_install_command(const std::filesystem::path& package_file,
                                                        std::string_view install_mode, bool as_root);

/// Writes `bytes` to `path` with the given mode and flushes it to the disk.
Status write_file_synced(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

/// Writes the (verified) package to a private folder, runs its install
/// command and removes the folder again; success only when the installer
/// ends with 0.
Status install_debian_package(std::string_view package, std::string_view install_mode, bool as_root,
                              const ProgramRunner& run);

}  // namespace zelto::app
