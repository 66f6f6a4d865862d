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
#include <utility>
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

/// apt-get installing a package file (appended), with missing dependencies,
/// and aborting rather than remove a package.
std::vector<std::string> apt_install_command();

/// The command that installs the Debian package file: apt-get, which also
/// brings missing dependencies and aborts rather than remove a package.
/// Unless the program runs as root, pkexec starts the installer helper
/// `helper` with the file and the SHA-256 of the verified bytes; the helper
/// installs its own copy, and only when the copy has that digest (see
/// update/root_install.hpp). The install mode "quiet" installs without any
/// prompt, which only root can; other modes let pkexec ask for the
/// administrator's password.
Result<std::vector<std::string>> debian_install_command(const std::filesystem::path& package_file,
                                                        std::string_view sha256, std::string_view install_mode,
                                                        bool as_root, const std::filesystem::path& helper);

/// A fresh folder of mode 0700 under `parent`, named `prefix` and six random
/// characters; removed with all it holds when the object goes.
class PrivateFolder {
 public:
  static Result<PrivateFolder> make(const std::filesystem::path& parent, std::string_view prefix);
  PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  ~PrivateFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

/// Writes `bytes` to `path` with the given mode and flushes it to the disk.
Status write_file_synced(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

/// Writes the (verified) package to a private folder, runs its install
/// command and removes the folder again; success only when the installer
/// ends with 0. A file that was changed before root copied it is refused.
Status install_debian_package(std::string_view package, std::string_view install_mode, bool as_root,
                              const ProgramRunner& run, const std::filesystem::path& helper);

}  // namespace zelto::app
