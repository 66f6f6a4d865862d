/*
 * Decides which page may run which command and reach which URL, from access data in JSON.
 * read_permission_catalogue turns the data's catalogue into named permissions, and
 * resolve_capabilities expands the grants against it into lists of entries keyed by command, plus
 * URL scopes. CapabilityPolicy then answers questions from that finished set without changing it:
 * a denying entry beats an allowing one, and what no entry allows is refused. Errors in the data
 * end the reading with a message; builtin_access_policy runs the whole chain once and stops the
 * program if it fails.
 */
#include "shell/capabilities.hpp"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>

namespace zelto::shell {

using nlohmann::json;

namespace {

// Starts the key of a plugin command, as in "plugin:window|close". Keys without it are taken for
// the application's own commands and follow other rules in refuse_command.
constexpr std::string_view kPluginPrefix = "plugin:";
// Part of a manifest's name but not of a command key: resolve_capabilities cuts it off, so
// "core:window" gives keys that start with "plugin:window|".
constexpr std::string_view kCorePrefix = "core:";

Status data_error(const std::string& what) { return fail("access data: " + what); }

// Permission names use dashes where command names have underscores: "set_title" gives "set-title".
// Only the permission's name is changed; the command it grants keeps its spelling.
std::string dashed(std::string name) {
  for (auto& c : name)
    if (c == '_') c = '-';
  return name;
}

// A missing key counts as an empty list, while a value of the wrong type is an error, so callers
// that need the key must check for it themselves. `where` only serves the message.
Result<std::vector<std::string>> text_list(const json& object, const char* key, const std::string& where) {
  std::vector<std::string> out;
  auto it = object.find(key);
  if (it == object.end()) return out;
  if (!it->is_array()) return fail("access data: `" + std::string(key) + "` of " + where + " is not a list");
  for (const auto& item : *it) {
    if (!item.is_string()) return fail("access data: `" + std::string(key) + "` of " + where + " holds a non-text");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// The last argument turns exceptions off, so broken JSON comes back as a discarded value and is
// reported like the other errors.
Result<json> parse_data(std::string_view data) {
  json doc = json::parse(data, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail("access data: not a JSON object");
  return doc;
}

// "core:window:allow-close" -> {"core:window", "allow-close"}.
std::pair<std::string, std::string> split_reference(const std::string& reference) {
  // The last colon splits, since a manifest key can hold colons itself. A reference without one
  // gets an empty manifest key, which a default set reads as "my own manifest" and a grant looks
  // up as it stands.
  auto colon = reference.rfind(':');
  if (colon == std::string::npos) return {"", reference};
  return {reference.substr(0, colon), reference.substr(colon + 1)};
}

// Replaces the host placeholders one name after the other, in the order of the table. A value put
// in for an earlier name is searched again for the later ones.
std::string fill_hosts(std::string text, const CapabilityHosts& hosts) {
  const std::pair<const char*, const std::string*> names[] = {
      {"{tiktok_host}", &hosts.tiktok_host},
      {"{vendor_api_host}", &hosts.vendor_api_host},
      {"{vendor_domain}", &hosts.vendor_domain},
      {"{placeholder_api_host}", &hosts.placeholder_api_host},
      {"{placeholder_domain}", &hosts.placeholder_domain},
  };
  for (const auto& [name, value] : names) {
    const std::string_view placeholder(name);
    // The search goes on behind the inserted value, so a host text that holds its own placeholder
    // does not loop.
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value->size()))
      text.replace(at, placeholder.size(), *value);
  }
  return text;
}

// Compiles a whole scope or fails at its first bad entry. Each result keeps the JSON entry, with
// its hosts filled in, beside the pattern made from it.
Result<std::vector<ScopeEntry>> compile_scope(const json& list, const CapabilityHosts& hosts) {
  if (!list.is_array()) return fail("access data: a scope is not a list");
  std::vector<ScopeEntry> out;
  // A copy on purpose: the URL is rewritten below, and the source must keep its placeholders.
  for (json value : list) {
    auto url = value.is_object() ? value.find("url") : value.end();
    // The order of the tests matters: `url` may be read only once it is known to point at a
    // member.
    if (!value.is_object() || url == value.end() || !url->is_string())
      return fail("access data: a scope entry has no \"url\" text");
    *url = fill_hosts(url->get<std::string>(), hosts);
    auto pattern = UrlPattern::compile(url->get<std::string>());
    if (!pattern.ok()) return fail(pattern.error());
    // The entry is moved last, because `url` points into it and the pattern is compiled from
    // there.
    out.push_back({std::move(value), std::move(*pattern)});
  }
  return out;
}

// An empty list gives no patterns, and any_glob then matches nothing, so a missing "windows" list
// means no window and not all of them.
std::vector<GlobPattern> compile_globs(const std::vector<std::string>& patterns) {
  std::vector<GlobPattern> out;
  for (const auto& p : patterns) out.push_back(GlobPattern::compile(p));
  return out;
}

bool any_glob(const std::vector<GlobPattern>& patterns, std::string_view text) {
  for (const auto& p : patterns)
    if (p.matches(text)) return true;
  return false;
}

// The permissions a reference stands for, in set order.
Status expand(const PermissionCatalogue& catalogue, const std::string& manifest_key, const std::string& identifier,
              std::vector<std::pair<std::string, const Permission*>>& out, int depth = 0) {
  // Looks up a single permission, or walks a default set and calls itself for its members. On an
  // error `out` may already hold some permissions, so callers drop it.
  auto manifest = catalogue.find(manifest_key);
  if (manifest == catalogue.end()) return data_error("no manifest \"" + manifest_key + "\"");
  // Also ends sets that name each other in a circle: the first call has depth 0 and each nested
  // set adds one, so the sixth level fails here instead of recursing on.
  if (depth > 4) return data_error("permission sets nest too deep at \"" + manifest_key + "\"");
  if (identifier == "default") {
    if (!manifest->second.default_set) return data_error("\"" + manifest_key + "\" has no default set");
    for (const auto& member : manifest->second.default_set->members) {
      auto [key, id] = split_reference(member);
      // A member without a manifest key belongs to the manifest whose set is being read.
      if (auto status = expand(catalogue, key.empty() ? manifest_key : key, id, out, depth + 1); !status.ok())
        return status;
    }
    return {};
  }
  auto permission = manifest->second.permissions.find(identifier);
  if (permission == manifest->second.permissions.end())
    return data_error("no permission \"" + identifier + "\" in \"" + manifest_key + "\"");
  // Points into the catalogue, which must outlive `out` and stay unchanged meanwhile. A permission
  // reached by two paths is listed twice.
  out.emplace_back(manifest_key, &permission->second);
  return {};
}

// Tells whether an entry applies to this caller, by window label and then by where the page comes
// from.
bool entry_matches(const CommandAccessEntry& entry, const Caller& caller) {
  if (!any_glob(entry.window_patterns, caller.window_label)) return false;
  // One web view per window, labelled like its window.
  if (!entry.webview_patterns.empty() && !any_glob(entry.webview_patterns, caller.window_label)) return false;
  // An entry with a remote pattern never applies to a local page, and one without never applies to
  // a remote page, so a grant meant for both needs both contexts.
  if (entry.remote_url) return !caller.local && entry.remote_url->matches(caller.url);
  return caller.local;
}

// A null list means that no entry exists for the command, which counts as no match.
bool any_entry_matches(const std::vector<CommandAccessEntry>* entries, const Caller& caller) {
  if (!entries) return false;
  for (const auto& entry : *entries)
    if (entry_matches(entry, caller)) return true;
  return false;
}

// The result points into the map, or is null when the key is absent. Searching with a string_view
// needs a map whose comparison accepts one.
template <class Map>
const std::vector<CommandAccessEntry>* entries_of(const Map& map, std::string_view key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

bool scope_admits(const std::vector<ScopeEntry>& entries, std::string_view url) {
  for (const auto& entry : entries)
    if (entry.url.matches(url)) return true;
  return false;
}

}  // namespace

// Works in two passes: it first builds all manifests, then tries out their default sets. URL
// scopes stay raw JSON here, since the hosts are known only to resolve_capabilities.
Result<PermissionCatalogue> read_permission_catalogue(std::string_view data) {
  auto doc = parse_data(data);
  if (!doc.ok()) return fail(doc.error());
  auto section = doc->find("catalogue");
  if (section == doc->end() || !section->is_object()) return fail("access data: no catalogue");
  PermissionCatalogue catalogue;
  for (const auto& [key, entry] : section->items()) {
    if (!entry.is_object()) return fail("access data: manifest \"" + key + "\" is not an object");
    PluginManifest manifest;
    // A later permission of the same name replaces the earlier one, so aliases win over commands
    // and scopes over both.
    auto add = [&](Permission permission) { manifest.permissions[permission.identifier] = std::move(permission); };
    auto commands = text_list(entry, "commands", key);
    if (!commands.ok()) return fail(commands.error());
    for (const auto& command : *commands) {
      // Each command yields a pair: "set_title" gives "allow-set-title" and "deny-set-title", both
      // holding the command "set_title".
      add({"allow-" + dashed(command), {command}, {}, std::nullopt});
      add({"deny-" + dashed(command), {}, {command}, std::nullopt});
    }
    // Further names for a command ("ask" shows the message dialog).
    if (auto aliases = entry.find("aliases"); aliases != entry.end()) {
      for (const auto& [name, command] : aliases->items()) {
        if (!command.is_string()) return fail("access data: alias \"" + name + "\" of " + key + " is not a text");
        // The alias name is used as written, without the change to dashes, and the permission
        // grants the command behind it.
        add({"allow-" + name, {command.get<std::string>()}, {}, std::nullopt});
        add({"deny-" + name, {}, {command.get<std::string>()}, std::nullopt});
      }
    }
    // Permissions that grant no command, only URL scope entries.
    if (auto scopes = entry.find("scopes"); scopes != entry.end()) {
      for (const auto& [name, list] : scopes->items()) {
        if (!list.is_array()) return fail("access data: scope \"" + name + "\" of " + key + " is not a list");
        add({name, {}, {}, std::vector<json>(list.begin(), list.end())});
      }
    }
    // An empty list still makes a default set, one that grants nothing; without the key, a
    // reference to "default" is an error.
    if (entry.contains("default")) {
      auto members = text_list(entry, "default", key);
      if (!members.ok()) return fail(members.error());
      manifest.default_set = PermissionSet{"default", "", std::move(*members)};
    }
    catalogue.emplace(key, std::move(manifest));
  }
  // Every member of a default set names something that exists.
  for (const auto& [key, manifest] : catalogue) {
    // Needs the finished catalogue, because a set may name a manifest that is read after its own.
    if (!manifest.default_set) continue;
    for (const auto& member : manifest.default_set->members) {
      std::vector<std::pair<std::string, const Permission*>> ignored;
      auto [manifest_key, id] = split_reference(member);
      if (auto status = expand(catalogue, manifest_key.empty() ? key : manifest_key, id, ignored); !status.ok())
        return fail(status.error());
    }
  }
  return catalogue;
}

// Flattens the grants so that a check needs only a lookup by command and a match of its entries.
// The result copies what it needs and keeps no pointer into the catalogue.
Result<ResolvedCapabilitySet> resolve_capabilities(std::string_view data, const PermissionCatalogue& catalogue,
                                                   const CapabilityHosts& hosts) {
  auto doc = parse_data(data);
  if (!doc.ok()) return fail(doc.error());
  auto grants = doc->find("grants");
  if (grants == doc->end() || !grants->is_array()) return fail("access data: no grants");
  ResolvedCapabilitySet set;
  std::uint64_t next_scope = 1;
  // Remembers which scope permissions were already added, so that two grants naming the same one
  // do not double its entries.
  std::set<std::string> global_scope_sources;
  for (const auto& grant : *grants) {
    if (!grant.is_object()) return fail("access data: a grant is not an object");
    const std::string name = grant.value("name", std::string("?"));
    auto windows = text_list(grant, "windows", name);
    if (!windows.ok()) return fail(windows.error());
    const auto window_patterns = compile_globs(*windows);

    // An empty optional stands for the local context. An empty list of contexts passes, but then
    // the grant yields no entries.
    std::vector<std::optional<UrlPattern>> contexts;
    auto context_list = grant.find("contexts");
    if (context_list == grant.end() || !context_list->is_array()) return fail("access data: " + name + " has no contexts");
    for (const auto& context : *context_list) {
      if (context == "local") {
        contexts.emplace_back(std::nullopt);
        continue;
      }
      auto remote = context.is_object() ? context.find("remote") : context.end();
      if (!context.is_object() || remote == context.end() || !remote->is_string())
        return fail("access data: a context of " + name + " is neither \"local\" nor {\"remote\": pattern}");
      auto pattern = UrlPattern::compile(fill_hosts(remote->get<std::string>(), hosts));
      if (!pattern.ok()) return fail(pattern.error());
      contexts.emplace_back(std::move(*pattern));
    }

    auto permissions = grant.find("permissions");
    if (permissions == grant.end() || !permissions->is_array()) return fail("access data: " + name + " has no permissions");
    for (const auto& reference : *permissions) {
      std::string text;
      const json* scope = nullptr;
      if (reference.is_string()) {
        text = reference.get<std::string>();
      } else if (reference.is_object() && reference.contains("permission") && reference["permission"].is_string()) {
        text = reference["permission"].get<std::string>();
        if (auto it = reference.find("scope"); it != reference.end()) scope = &*it;
      } else {
        return fail("access data: a permission of " + name + " is neither a text nor {\"permission\", \"scope\"}");
      }
      // A scope written at the reference itself is tied to the commands of that reference, unlike
      // the scope of a permission, which goes to the plugin as a whole.
      std::optional<std::vector<ScopeEntry>> compiled_scope;
      if (scope) {
        auto entries = compile_scope(*scope, hosts);
        if (!entries.ok()) return fail(entries.error());
        compiled_scope = std::move(*entries);
      }
      auto [manifest_key, id] = split_reference(text);
      std::vector<std::pair<std::string, const Permission*>> resolved;
      if (auto status = expand(catalogue, manifest_key, id, resolved); !status.ok()) return fail(status.error());

      for (const auto& [key, permission] : resolved) {
        const std::string plugin = key.compare(0, kCorePrefix.size(), kCorePrefix) == 0 ? key.substr(kCorePrefix.size())
                                                                                       : key;
        // The insert comes second so that only permissions with a scope are recorded; it reports
        // true only the first time.
        if (permission->allowed_scope && global_scope_sources.insert(key + ":" + permission->identifier).second) {
          auto entries = compile_scope(json(*permission->allowed_scope), hosts);
          if (!entries.ok()) return fail(entries.error());
          auto& global = set.global_scopes[plugin].allowed;
          for (auto& entry : *entries) global.push_back(std::move(entry));
        }
        std::optional<std::uint64_t> scope_id;
        // A permission that allows no command gets no scope id. When a default set expands to
        // several permissions, each gets its own id with a copy of the same scope.
        if (compiled_scope && !permission->allowed_commands.empty()) {
          scope_id = next_scope++;
          set.command_scopes[*scope_id] = CommandScope{*compiled_scope, {}};
        }
        // Adds one entry per command and context: two commands in two contexts make four entries.
        // It takes the map as a parameter to serve both the allowed and the denied side.
        auto add_entries = [&](auto& map, const std::vector<std::string>& commands) {
          for (const auto& command : commands)
            for (const auto& context : contexts)
              map[std::string(kPluginPrefix) + plugin + "|" + command].push_back(
                  CommandAccessEntry{context, window_patterns, {}, scope_id});
        };
        add_entries(set.allowed_entries, permission->allowed_commands);
        add_entries(set.denied_entries, permission->denied_commands);
      }
    }
  }

  // Without this section the window list stays empty and refuse_command turns down each of the
  // application's own commands.
  if (auto own = doc->find("own_commands"); own != doc->end() && own->is_object()) {
    auto windows = text_list(*own, "windows", "own_commands");
    if (!windows.ok()) return fail(windows.error());
    set.own_commands.windows = compile_globs(*windows);
    if (auto narrower = own->find("narrower"); narrower != own->end() && narrower->is_object()) {
      // A command listed here with an empty list is open to no window at all.
      for (const auto& [command, list] : narrower->items()) {
        auto labels = text_list(*narrower, command.c_str(), "own_commands");
        if (!labels.ok()) return fail(labels.error());
        set.own_commands.narrower[command] = compile_globs(*labels);
      }
    }
  }
  return set;
}

// The set must not be null, as the checks read it without asking.
CapabilityPolicy::CapabilityPolicy(std::shared_ptr<const ResolvedCapabilitySet> set) : set_(std::move(set)) {}

// The result is a refusal: a text when the caller may not run the command, empty when it may.
std::optional<std::string> CapabilityPolicy::refuse_command(const Caller& caller, std::string_view key) const {
  const auto refused = [&] { return std::optional<std::string>(not_allowed_text(std::string(key))); };
  if (key.substr(0, kPluginPrefix.size()) == kPluginPrefix) {
    // Asked before the allowed entries, so one matching denial outweighs any number of grants.
    if (any_entry_matches(entries_of(set_->denied_entries, key), caller)) return refused();
    if (any_entry_matches(entries_of(set_->allowed_entries, key), caller)) return std::nullopt;
    return refused();
  }
  // The application's own commands: never from a remote page.
  const auto& own = set_->own_commands;
  if (!caller.local || !any_glob(own.windows, caller.window_label)) return refused();
  // Can only take windows away from the general list checked above; a command without an entry
  // here stays open to all of those.
  if (auto narrower = own.narrower.find(key);
      narrower != own.narrower.end() && !any_glob(narrower->second, caller.window_label))
    return refused();
  return std::nullopt;
}

// A URL is admitted only if the caller may run the command, some scope allows it and none denies
// it. With no scope at all the answer is no.
bool CapabilityPolicy::url_in_scope(const Caller& caller, std::string_view key, std::string_view url) const {
  if (refuse_command(caller, key) || key.substr(0, kPluginPrefix.size()) != kPluginPrefix) return false;
  std::vector<const CommandScope*> scopes;
  if (const auto* entries = entries_of(set_->allowed_entries, key)) {
    for (const auto& entry : *entries) {
      // The command may be allowed by several entries; only those that apply to this caller lend
      // it their scopes.
      if (!entry.scope_id || !entry_matches(entry, caller)) continue;
      if (auto scope = set_->command_scopes.find(*entry.scope_id); scope != set_->command_scopes.end())
        scopes.push_back(&scope->second);
    }
  }
  // The plugin's name is the part up to the bar: "plugin:opener|open_url" gives "opener".
  const std::string_view rest = key.substr(kPluginPrefix.size());
  if (auto global = set_->global_scopes.find(rest.substr(0, rest.find('|'))); global != set_->global_scopes.end())
    scopes.push_back(&global->second);
  bool allowed = false;
  // No early return on a match, since a later scope may still deny the URL.
  for (const auto* scope : scopes) {
    if (scope_admits(scope->denied, url)) return false;
    allowed = allowed || scope_admits(scope->allowed, url);
  }
  return allowed;
}

std::shared_ptr<const CapabilityPolicy> builtin_access_policy() {
  // A local static is built on the first call only, even when threads race for it, and later calls
  // share the same policy.
  static const std::shared_ptr<const CapabilityPolicy> policy = [] {
    auto catalogue = read_permission_catalogue(builtin_access_data());
    auto set = catalogue.ok() ? resolve_capabilities(builtin_access_data(), *catalogue)
                              : Result<ResolvedCapabilitySet>(fail(catalogue.error()));
    if (!set.ok()) {
      // The data is part of the build; a failure here is a defect of it.
      std::fprintf(stderr, "%s\n", set.error().c_str());
      std::abort();
    }
    return std::make_shared<const CapabilityPolicy>(std::make_shared<const ResolvedCapabilitySet>(std::move(*set)));
  }();
  return policy;
}

}  // namespace zelto::shell
