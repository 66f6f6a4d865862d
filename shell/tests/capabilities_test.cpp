/*
 * Checks the built-in access data from its raw form up to the decisions taken with it. The
 * permission manifests are read first, the grants are then resolved against them into one set of
 * command entries and URL scopes, and a policy holding that set answers whether a window, a page
 * and a command go together. The decision tables ask one shared policy, while the failure cases
 * resolve altered input. The counts and ids describe the embedded data itself, so a changed grant
 * or manifest has to be matched by the numbers here.
 */
#include "shell/capabilities.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelto::shell {
namespace {

using nlohmann::json;

// The two kinds of caller differ in more than the last flag: a remote one leaves the second field
// empty, so its page is known by the URL alone.
Caller local(const char* window) { return Caller{window, "zelto://localhost", "zelto://localhost/index.html", true}; }
Caller remote(const char* window, const char* url) { return Caller{window, "", url, false}; }

// Hands out a plain reference with no share in the ownership, so the policy must stay alive
// elsewhere while the tests use it.
const CapabilityPolicy& policy() { return *builtin_access_policy(); }

TEST(PermissionCatalogue, HoldsTheSixteenManifestsWithTheirPermissions) {
  auto catalogue = read_permission_catalogue(builtin_access_data());
  ASSERT_TRUE(catalogue.ok()) << catalogue.error();
  std::string keys;
  std::size_t permissions = 0;
  for (const auto& [key, manifest] : *catalogue) {
    keys += key + " ";
    permissions += manifest.permissions.size();
    for (const auto& [id, permission] : manifest.permissions) EXPECT_EQ(id, permission.identifier);
  }
  EXPECT_EQ(keys,
            "browser-collect core core:app core:event core:image core:menu core:path core:resources core:tray "
            "core:webview core:window dialog http opener os updater ");
  EXPECT_EQ(permissions, 383u);
  EXPECT_EQ(catalogue->at("core:window").permissions.size(), 156u);
  EXPECT_FALSE(catalogue->count("window"));
  // A default set and permissions of its own are independent: "core" has the first without the
  // second, and "browser-collect" has no default set at all, so code reading a manifest must allow
  // for either being absent.
  EXPECT_TRUE(catalogue->at("core").permissions.empty());
  EXPECT_TRUE(catalogue->at("core").default_set);
  EXPECT_FALSE(catalogue->at("browser-collect").default_set);
  // The permission named for asking allows the command "message", which is why the access table
  // below passes plugin:dialog|message and refuses plugin:dialog|ask.
  EXPECT_EQ(catalogue->at("dialog").permissions.at("allow-ask").allowed_commands, std::vector<std::string>{"message"});
  const auto& urls = catalogue->at("opener").permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.allowed_commands.empty());
  ASSERT_TRUE(urls.allowed_scope);
  EXPECT_EQ(urls.allowed_scope->size(), 4u);
}

TEST(CapabilitySet, ResolvesToTheGrantedKeysEntriesAndScopes) {
  const auto& set = policy().set();
  std::size_t entries = 0;
  // Entries outnumber keys because a command granted more than once keeps an entry for each time:
  // 127 entries under 118 keys leave nine extra, and fetch, with two, accounts for one of them.
  for (const auto& [key, list] : set.allowed_entries) entries += list.size();
  EXPECT_EQ(set.allowed_entries.size(), 118u);
  EXPECT_EQ(entries, 127u);
  EXPECT_EQ(set.allowed_entries.begin()->first, "plugin:app|bundle_type");
  EXPECT_EQ(set.allowed_entries.rbegin()->first, "plugin:window|unmaximize");
  EXPECT_TRUE(set.denied_entries.empty());
  // fetch carries 1 and 6, fetch_cancel_body 5 and 10: ids follow the http
  // default set's order within each grant.
  const auto& fetch = set.allowed_entries.at("plugin:http|fetch");
  ASSERT_EQ(fetch.size(), 2u);
  EXPECT_EQ(fetch[0].scope_id, 1u);
  EXPECT_EQ(fetch[1].scope_id, 6u);
  EXPECT_EQ(set.allowed_entries.at("plugin:http|fetch_cancel_body")[1].scope_id, 10u);
  // Five ids in each of two grants make the ten scopes, so 6 is the first scope of the second
  // grant.
  EXPECT_EQ(set.command_scopes.size(), 10u);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(set.command_scopes.at(6).allowed[1].value, (json{{"url", "https://*.zeltoplus.com/*"}}));
  ASSERT_EQ(set.global_scopes.size(), 1u);
  EXPECT_EQ(set.global_scopes.at("opener").allowed.size(), 4u);
  const auto& frame = set.allowed_entries.at("plugin:browser-collect|frame");
  // One command can be open to local pages and to a remote site through two separate entries: the
  // one without a URL pattern serves local pages, the other serves pages matching its pattern.
  ASSERT_EQ(frame.size(), 2u);
  EXPECT_FALSE(frame[0].remote_url);
  ASSERT_TRUE(frame[1].remote_url);
  EXPECT_EQ(frame[1].remote_url->text(), "https://www.tiktok.com/*");
}

// Window label x page x command -> let through, or the refusal text.
TEST(CommandAccess, LetsThroughExactlyWhatTheSetGrants) {
  const char* tiktok = "https://www.tiktok.com/@host/live";
  struct Row {
    Caller caller;
    const char* command;
    bool allowed;
  };
  // Labels are matched by pattern: "browser-collect-" passes with nothing after the hyphen, but
  // "browser-collect" without it does not. For a remote page the scheme, the host and the window
  // all count, so the http form of the same address is refused, and so is the granted site when it
  // sits in "main".
  const Row rows[] = {
      {local("main"), "plugin:window|minimize", true},
      {local("main"), "plugin:window|toggle_maximize", true},
      {local("main"), "plugin:window|close", true},
      {local("main"), "plugin:window|start_dragging", true},
      {local("main"), "plugin:window|internal_toggle_maximize", true},
      {local("widget-preview"), "plugin:window|is_maximized", true},
      {local("mock-live-ws"), "plugin:window|unmaximize", true},
      {local("main"), "plugin:window|set_size", false},
      {local("main"), "plugin:window|unminimize", false},
      {local("main"), "plugin:updater|check", false},
      {local("main"), "plugin:opener|open_path", false},
      {local("main"), "plugin:os|hostname", false},
      {local("widget-preview"), "plugin:dialog|message", true},
      {local("main"), "plugin:dialog|ask", false},
      {local("widget-preview"), "plugin:http|fetch", true},
      {local("browser-collect-1"), "plugin:http|fetch", false},
      {local("browser-collect-1"), "plugin:event|listen", false},
      {local("main"), "plugin:browser-collect|ws_event", false},
      {local("widget-preview"), "plugin:browser-collect|ws_event", false},
      {local("browser-collect-4"), "plugin:browser-collect|frame", true},
      {local("browser-collect-"), "plugin:browser-collect|frame", true},
      {local("browser-collect"), "plugin:browser-collect|frame", false},
      {remote("browser-collect-4", tiktok), "plugin:browser-collect|page_state", true},
      {remote("browser-collect-4", "http://www.tiktok.com/@host/live"), "plugin:browser-collect|frame", false},
      {remote("browser-collect-4", "https://evil.example/@host/live"), "plugin:browser-collect|frame", false},
      {remote("browser-collect-4", tiktok), "plugin:event|listen", false},
      {remote("main", tiktok), "plugin:window|close", false},
      // The application's own commands: local pages of "main" and
      // "widget-preview" only, file_write from "main" only.
      {local("main"), "file_write", true},
      {local("widget-preview"), "file_write", false},
      {local("widget-preview"), "get_widget_preview_target", true},
      {local("mock-live-ws"), "runtime_start", false},
      {local("browser-collect-4"), "runtime_start", false},
      {remote("browser-collect-4", tiktok), "live_ws_connect", false},
      {remote("main", "http://127.0.0.1:38521/w"), "runtime_start", false},
  };
  for (const auto& row : rows) {
    auto refusal = policy().refuse_command(row.caller, row.command);
    if (row.allowed)
      EXPECT_FALSE(refusal) << row.caller.window_label << " " << row.command << ": " << *refusal;
    else
      EXPECT_EQ(refusal, "Command " + std::string(row.command) + " not allowed by ACL")
          << row.caller.window_label << " " << row.caller.url << " " << row.command;
  }
}

TEST(CommandScopes, AdmitTheVendorHostsOverHttpsFromTheMainWindowOnly) {
  struct Row {
    const char* window;
    const char* command;
    const char* url;
    bool admitted;
  };
  // The whole host has to fit, not some part of the text: a vendor name followed by another
  // domain, one in the query or path, the bare domain without a subdomain and an added port are
  // all refused, while an upper-case scheme and host still match. In "widget-preview" the vendor
  // hosts are shut out although another https host passes. A command with no URL scope, such as
  // plugin:window|close, admits no URL.
  const Row rows[] = {
      {"main", "plugin:http|fetch", "https://api.zeltoplus.com/api/presets?x=1", true},
      {"main", "plugin:http|fetch", "https://api2.zeltoplus.com/api/rooms", true},
      {"main", "plugin:http|fetch", "https://assets.zeltoplus.com/downloads/zelto-plus/latest.json", true},
      {"mock-live-ws", "plugin:http|fetch_send", "HTTPS://API.ZELTOPLUS.COM/api", true},
      {"main", "plugin:http|fetch", "http://api.zeltoplus.com/api/presets", false},
      {"main", "plugin:http|fetch", "https://zeltoplus.com/api", false},
      {"main", "plugin:http|fetch", "https://api.zeltoplus.com.evil.example/api", false},
      {"main", "plugin:http|fetch", "https://evil.example/?https://api.zeltoplus.com/", false},
      {"main", "plugin:http|fetch", "https://api.zeltoplus.com:8443/api", false},
      {"main", "plugin:http|fetch", "https://user@evil.example/@api.zeltoplus.com/", false},
      {"main", "plugin:http|fetch", "not a url", false},
      {"widget-preview", "plugin:http|fetch", "https://api.zeltoplus.com/api/presets", false},
      {"widget-preview", "plugin:http|fetch", "https://cdn.zeltoplus.com/a.png", false},
      {"widget-preview", "plugin:http|fetch", "https://api.example.com/x", true},
      {"browser-collect-1", "plugin:http|fetch", "https://api.zeltoplus.com/api", false},
      {"main", "plugin:window|close", "https://api.zeltoplus.com/api", false},
      {"main", "plugin:opener|open_url", "https://any.example.org/page", true},
      {"widget-preview", "plugin:opener|open_url", "http://any.example.org/", true},
      {"main", "plugin:opener|open_url", "mailto:host@example.org", true},
      {"main", "plugin:opener|open_url", "tel:+123", true},
      {"main", "plugin:opener|open_url", "file:///etc/passwd", false},
      {"main", "plugin:opener|open_url", "javascript:alert(1)", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(policy().url_in_scope(local(row.window), row.command, row.url), row.admitted)
        << row.window << " " << row.command << " " << row.url;
}

TEST(UrlPattern, RefusesSyntaxItDoesNotSupport) {
  // Syntax outside the supported subset is an error when the pattern is compiled, not literal
  // text. The list holds a named group as host, alternatives, an optional group, a pattern with no
  // scheme, an empty host and a user part.
  for (const char* bad : {"https://:host/*", "https://(a|b).example.com/*", "https://x.example.com/{a}?", "*",
                          "https:///x", "https://u@x.example.com/*"})
    EXPECT_FALSE(UrlPattern::compile(bad).ok()) << bad;
  auto bad = UrlPattern::compile("https://x.example.com/:id");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid URL pattern \"https://x.example.com/:id\": named groups are not supported");
}

// One bad grant spoils the whole result: the caller gets an error text instead of a set with that
// grant left out.
TEST(CapabilitySet, FailsWholeOnABadPatternOrAnUnknownPermission) {
  auto catalogue = read_permission_catalogue(builtin_access_data());
  ASSERT_TRUE(catalogue.ok());
  CapabilityHosts hosts;
  hosts.tiktok_host = "(www).tiktok.com";
  auto bad_host = resolve_capabilities(builtin_access_data(), *catalogue, hosts);
  ASSERT_FALSE(bad_host.ok());
  EXPECT_EQ(bad_host.error(), "invalid URL pattern \"https://(www).tiktok.com/*\": unsupported character '('");
  // The last colon separates manifest from permission: "core:window:allow-fly" is looked up as
  // "allow-fly" in "core:window", since manifest keys may hold a colon themselves.
  const char* unknown = R"({"grants": [{"name": "g", "windows": ["main"], "contexts": ["local"],
                                         "permissions": ["core:window:allow-fly"]}]})";
  auto missing = resolve_capabilities(unknown, *catalogue);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "access data: no permission \"allow-fly\" in \"core:window\"");
}

}  // namespace
}  // namespace zelto::shell
