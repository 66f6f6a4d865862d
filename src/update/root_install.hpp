#pragma once
// The root side of a Debian package update. The program writes the verified
// package into a folder of its user's and has pkexec start the installer
// helper with that file and the SHA-256 of the verified bytes. Any process
// of the same user can put another file in that place while the
// administrator types the password, so the helper never installs the file
// it was given: it copies it into a folder only root can write (a regular
// file only: no link followed, no device or pipe opened), checks the
// digest of its copy and hands that copy to apt-get. apt-get installs the
// verified bytes or nothing.
//
//   install-update <package file> <sha256>
//
// The helper takes no other input; no argument reaches a shell.

#include "update/package_install.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::app {

/// Where the Debian package installs the helper.
inline constexpr const char* kInstallHelper = "/usr/libexec/zelto-desk/install-update";

/// The largest update package; the download and the helper both refuse a
/// larger one.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{512} << 20;

/// The helper's own exit codes; otherwise it ends with apt-get's.
inline constexpr int kHelperUsage = 64;
/// The file is not the verified package: not a regular file, too large, or
/// its copy has another digest. Nothing was installed.
inline constexpr int kHelperNotVerified = 65;
/// The file could not be read or copied, or apt-get not started.
inline constexpr int kHelperFailed = 74;

/// SHA-256 of `bytes`, in lowercase hexadecimal.
std::string sha256_hex(std::string_view bytes);

struct RootInstallPlaces {
  /// Where the copy's root-only folder is made.
  std::filesystem::path work_parent = "/tmp";
  /// The install command; the copy's path is appended.
  std::vector<std::string> installer = apt_install_command();
  std::uint64_t max_bytes = kMaxPackageBytes;
};

/// The helper: `args` are the package file and its expected SHA-256. Copies,
/// checks and runs the installer on the copy through `run`; answers the
/// helper's exit code with its own words or the installer's output. The
/// copy and its folder are gone when it answers.
ProgramRun install_verified_copy(const std::vector<std::string>& args, const RootInstallPlaces& places,
                                 const ProgramRunner& run);

}  // namespace zelto::app
