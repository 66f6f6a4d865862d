#pragma once
// The self-updater: reads the release manifest from its endpoint, downloads
// a newer release's package and verifies its signature before handing it
// back, and installs it the way the program was installed: the next Debian
// package through apt-get when it came in one, the next program file in
// place of a program file of the host's own. A program installed any other
// way is left to whatever installed it.

#include "update/app_update.hpp"
#include "update/package_install.hpp"
#include "update/root_install.hpp"

#include "core/clock.hpp"
#include "core/http/http_client.hpp"
#include "core/result.hpp"

#include <boost/asio/awaitable.hpp>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelto::app {

class App;
struct GeneratedContext;

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  /// The key file, base64-encoded as a whole.
  std::string pubkey;
  std::string install_mode;
  /// The running program's version.
  std::string current_version;
  /// The manifest's "platforms" entry of this build; a Debian package's
  /// is this with "-deb" after it.
  std::string target = "linux-x86_64";
  /// Trust and proxy of the manifest and package requests.
  http::ClientOptions client;
  /// The file an installation replaces; empty: the running program.
  std::filesystem::path program_path;
  /// Folders whose programs a host's own update cannot replace.
  std::vector<std::filesystem::path> system_folders = {"/usr", "/bin", "/sbin", "/lib", "/opt", "/snap"};
  /// Runs dpkg-query and the package installer; empty: run_program.
  ProgramRunner run;
  /// Installs without pkexec.
  bool as_root = ::geteuid() == 0;
  /// What pkexec starts to install a Debian package.
  std::filesystem::path install_helper = kInstallHelper;
  /// A larger package fails the download.
  std::uint64_t max_package_bytes = kMaxPackageBytes;
  /// Ends the program and starts the installed one; set by the program's start.
  std::function<void()> restart;
};

/// The updater settings of the build: its one endpoint and public key, the
/// package version.
UpdaterSettings updater_settings_from(const GeneratedContext& context);

/// Registers what the update and version commands read of the build: the
/// package identity and the updater settings (with `restart`, which ends the
/// program and starts the installed one).
void register_package_services(App& app, const GeneratedContext& context, std::function<void()> restart);

/// How the running program (or the settings' program_path) was installed;
/// blocks while dpkg-query runs.
Installation detect_installation(const UpdaterSettings& settings);

/// The record values of the settings (version and manifest address).
UpdateRecordBase update_record_base(const UpdaterSettings& settings);

/// Called per received chunk with its length and the content length when
/// the response gives one.
using ChunkCallback = std::function<void(std::size_t length, std::optional<std::uint64_t> content_length)>;

class Updater {
 public:
  /// Fails for unusable settings (no endpoint, no public key).
  static Result<Updater> build(const UpdaterSettings& settings);

  /// The release the manifest offers when it is newer than the running
  /// version; nothing when it is not.
  boost::asio::awaitable<Result<std::optional<UpdateHandle>>> check(const Clock& clock) const;

  /// Fetches the package and verifies it; answers its bytes only when the
  /// signature holds.
  boost::asio::awaitable<Result<std::string>> download(const UpdateHandle& update, const ChunkCallback& on_chunk,
                                                       const std::function<void()>& on_finish,
                                                       const Clock& clock) const;

  /// Installs the package the way the program was installed (blocking
  /// until the installer ends); refuses a package of another kind, and a
  /// program installed in another way.
  Status install(const UpdateHandle& update, std::string_view package) const;

 private:
  Updater(UpdaterSettings settings, http::Client manifest_client, http::Client client)
      : settings_(std::move(settings)), manifest_client_(std::move(manifest_client)), client_(std::move(client)) {}
  UpdaterSettings settings_;
  /// The manifest's body is bounded to 1 MiB, the package's to max_package_bytes.
  http::Client manifest_client_;
  http::Client client_;
};

}  // namespace zelto::app
