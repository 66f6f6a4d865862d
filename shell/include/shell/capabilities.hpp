#pragma once
// The permission catalogue of every plugin and the resolved capability set:
// which window, on which kind of page, may call which plugin command, and
// which URLs the commands that take one may reach. Both are read from the
// access data compiled into the program, once at start, and never change.

#include "core/result.hpp"
#include "shell/access_policy.hpp"
#include "shell/url_pattern.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::shell {

struct Permission {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<nlohmann::json>> allowed_scope;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  /// Bare identifiers of the manifest's own permissions, or qualified
  /// "<manifest>:<set>" names of other manifests' sets.
  std::vector<std::string> members;
};

struct PluginManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
};

/// Plugin key ("core:window", "dialog", "browser-collect") to manifest.
using PermissionCatalogue = std::map<std::string, PluginManifest>;

/// One way a command is let through.
struct CommandAccessEntry {
  /// Nothing: pages of the application's own origin; else the pattern the
  /// calling remote page's URL must match.
  std::optional<UrlPattern> remote_url;
  std::vector<GlobPattern> window_patterns;
  std::vector<GlobPattern> webview_patterns;
  std::optional<std::uint64_t> scope_id;
};

/// One element of a scope: the JSON object as declared and its compiled
/// "url" pattern.
struct ScopeEntry {
  nlohmann::json value;
  UrlPattern url;
};

struct CommandScope {
  std::vector<ScopeEntry> allowed;
  std::vector<ScopeEntry> denied;
};

/// Which windows may call the application's own commands (names without
/// "plugin:"), from its own pages only; some commands from fewer windows.
struct OwnCommandAccess {
  std::vector<GlobPattern> windows;
  std::map<std::string, std::vector<GlobPattern>, std::less<>> narrower;
};

struct ResolvedCapabilitySet {
  /// "plugin:<plugin>|<command>" to its entries, in grant order.
  std::map<std::string, std::vector<CommandAccessEntry>, std::less<>> allowed_entries;
  std::map<std::string, std::vector<CommandAccessEntry>, std::less<>> denied_entries;
  std::map<std::uint64_t, CommandScope> command_scopes;
  /// Plugin name ("opener") to the scope of all its commands.
  std::map<std::string, CommandScope, std::less<>> global_scopes;
  OwnCommandAccess own_commands;
};

/// The host names the access data leaves open.
struct CapabilityHosts {
  std::string tiktok_host = "www.tiktok.com";
  std::string vendor_api_host = "api.zeltoplus.com";
  std::string vendor_domain = "zeltoplus.com";
  /// A domain reserved for documentation: nothing of the system lives there.
  std::string placeholder_api_host = "api.example.com";
  std::string placeholder_domain = "example.com";
};

/// The access data compiled into the program (JSON text).
std::string_view builtin_access_data();

/// Reads the catalogue part of `data`. Fails with the first problem found.
Result<PermissionCatalogue> read_permission_catalogue(std::string_view data);

/// Resolves the grants of `data` against `catalogue`, compiling every
/// pattern once. A pattern that does not compile, or a grant that names a
/// permission the catalogue lacks, fails the whole set.
Result<ResolvedCapabilitySet> resolve_capabilities(std::string_view data, const PermissionCatalogue& catalogue,
                                                   const CapabilityHosts& hosts = {});

/// The access rule over a resolved set: a plugin command needs an entry
/// whose window pattern matches the caller's window and whose context
/// matches its page; an own command needs a local page in one of the own
/// commands' windows.
class CapabilityPolicy final : public AccessPolicy {
 public:
  explicit CapabilityPolicy(std::shared_ptr<const ResolvedCapabilitySet> set);

  std::optional<std::string> refuse_command(const Caller& caller, std::string_view key) const override;
  bool url_in_scope(const Caller& caller, std::string_view key, std::string_view url) const override;

  const ResolvedCapabilitySet& set() const { return *set_; }

 private:
  std::shared_ptr<const ResolvedCapabilitySet> set_;
};

/// The policy over the built-in access data with the default hosts (tests
/// and tools that need the program's own rules).
std::shared_ptr<const CapabilityPolicy> builtin_access_policy();

}  // namespace zelto::shell
