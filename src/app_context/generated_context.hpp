#pragma once
// The record the shell needs before its first window opens: the
// application configuration, the assets, the package identity, the
// permission catalogue and the resolved capability set. Built once at start
// from constants of the build; a constant that does not parse is fatal.

#include "core/result.hpp"
#include "shell/capabilities.hpp"
#include "shell/shell.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::app {

/// major.minor.patch[-pre-release][+build].
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;
  std::string text() const;
};
/// Fails with the reason on anything that is not a semantic version.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageIdentity {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct BuildSettings {
  /// The development server, parsed and normalised.
  std::string dev_url;
  /// The built web front end, relative to the native project.
  std::string frontend_dist;
};

struct DiskImageLayout {
  std::uint32_t width = 660;
  std::uint32_t height = 400;
  std::pair<std::uint32_t, std::uint32_t> app_position{180, 170};
  std::pair<std::uint32_t, std::uint32_t> applications_folder_position{480, 170};
};

struct BundleSettings {
  std::vector<std::string> icons;
  std::string linux_release = "1";
  std::string macos_minimum_system_version = "10.13";
  DiskImageLayout macos_disk_image;
  std::string ios_minimum_system_version = "14.0";
  std::uint32_t android_min_sdk = 24;
};

struct ApplicationConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  /// The windows the shell creates by itself: "main" only.
  std::vector<shell::WindowConfig> windows;
  std::string content_security_policy;
  BuildSettings build;
  BundleSettings bundle;
  /// Plugin name to its settings ("updater").
  std::map<std::string, nlohmann::json> plugins;
};

struct GeneratedContext {
  ApplicationConfig config;
  std::shared_ptr<const shell::AssetSource> assets;
  PackageIdentity package;
  std::shared_ptr<const shell::PermissionCatalogue> catalogue;
  std::shared_ptr<const shell::ResolvedCapabilitySet> capabilities;
  /// The access rule over `capabilities`, as the shell and the dispatcher
  /// ask it.
  std::shared_ptr<const shell::CapabilityPolicy> access;
};

/// What the build takes in: the embedded assets and the compiled-in
/// constants that have to parse (kept here so a test can hand in a broken
/// one).
struct ContextSources {
  std::shared_ptr<const shell::AssetSource> assets;
  std::string_view access_data = shell::builtin_access_data();
  shell::CapabilityHosts hosts;
  std::string vendor_asset_host = "assets.zeltoplus.com";
  std::string dev_url = "http://localhost:5174/";
  std::string version_text = "1.9.1";
};

/// Builds the whole record, or fails with the first constant that did not
/// parse.
Result<GeneratedContext> build_generated_context(const ContextSources& sources);

/// Runs `build` on a new thread with an 8 MiB stack and waits for it.
/// Fails with "unable to create thread with 8MiB stack" when the thread
/// cannot be made.
Result<Result<GeneratedContext>> build_on_large_stack(const std::function<Result<GeneratedContext>()>& build);

/// The start-up step: builds the context on its thread; when that fails,
/// writes one line to standard error and answers 101 without calling
/// `run`. Otherwise answers what `run` answers.
int run_with_context(const ContextSources& sources, const std::function<int(GeneratedContext)>& run);

/// The shell's configuration from the context: identity, the main window,
/// assets, content-security policy and the access policy.
shell::ShellConfig shell_config(const GeneratedContext& context);

}  // namespace zelto::app
