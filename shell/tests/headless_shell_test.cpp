#include "shell/headless_shell.hpp"

#include "shell/capabilities.hpp"
#include "shell/shell_base.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <atomic>

namespace zelto::shell {
namespace {

using nlohmann::json;

WindowConfig window_config(const char* label) {
  WindowConfig config;
  config.label = label;
  return config;
}

ShellConfig main_config() {
  ShellConfig config;
  config.main_window.label = "main";
  config.single_instance = false;
  config.access = builtin_access_policy();
  return config;
}

// An application with one own command, "echo", answering its arguments.
ShellHandlers echo_app(std::vector<std::string>* events = nullptr) {
  ShellHandlers handlers;
  handlers.command = [](Invocation& inv) {
    if (inv.command != "echo") return false;
    inv.responder.resolve(std::get<json>(inv.body));
    return true;
  };
  if (events) {
    handlers.window_event = [events](Window& w, WindowEvent e) {
      events->push_back(w.label() + (e == WindowEvent::destroyed ? ":destroyed" : ":close_requested"));
    };
    handlers.run_event = [events](AppHandle&, RunEvent e) {
      if (e != RunEvent::ready) events->push_back(e == RunEvent::exit ? "exit" : "exit_requested");
    };
  }
  return handlers;
}

TEST(HeadlessShell, RoutesOwnCommandsAndAnswersUnknownNames) {
  HeadlessShell shell;
  shell.start(main_config(), echo_app());
  auto answer = shell.call("main", "echo", json{{"a", 1}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json(), (json{{"a", 1}}));
  auto missing = shell.call("main", "Echo");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.body, "Command Echo not found");
  // A plugin command no grant names is refused before any plugin is asked;
  // a granted one nobody handles is not found.
  EXPECT_EQ(shell.call("main", "plugin:nothing|x").body, "Command plugin:nothing|x not allowed by ACL");
  EXPECT_EQ(shell.call("main", "plugin:path|join").body, "Command plugin:path|join not found");
}

TEST(HeadlessShell, RefusesBuiltInPluginsToRemotePages) {
  HeadlessShell shell;
  shell.start(main_config(), echo_app());
  auto answer = shell.call("browser-collect-1", "plugin:event|listen", json{{"event", "x"}},
                           "https://www.tiktok.com");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.body, "Command plugin:event|listen not allowed by ACL");
}

TEST(HeadlessShell, PassesPluginCommandsOnlyToGrantedCallers) {
  HeadlessShell shell;
  std::atomic<int> handled{0};
  shell.add_plugin(Plugin{"browser-collect", nullptr, [&](const std::string& cmd, Invocation& inv) {
                            ++handled;
                            if (cmd != "frame") return false;
                            inv.responder.resolve(inv.caller.window_label);
                            return true;
                          }});
  shell.start(main_config(), echo_app());
  EXPECT_EQ(shell.call("browser-collect-3", "plugin:browser-collect|frame", json::object(), "https://www.tiktok.com")
                .json(),
            "browser-collect-3");
  EXPECT_EQ(shell.call("browser-collect-3", "plugin:browser-collect|frame", json::object(), "https://x.test").body,
            "Command plugin:browser-collect|frame not allowed by ACL");
  EXPECT_EQ(shell.call("main", "plugin:browser-collect|frame").body,
            "Command plugin:browser-collect|frame not allowed by ACL");
  EXPECT_EQ(shell.call("browser-collect-3", "plugin:browser-collect|other").body,
            "Command plugin:browser-collect|other not allowed by ACL");
  // Only the granted call reached the plugin.
  EXPECT_EQ(handled.load(), 1);
}

TEST(HeadlessShell, RefusesEveryPluginCallWithoutAnAccessPolicy) {
  HeadlessShell shell;
  auto config = main_config();
  config.access = nullptr;
  shell.start(std::move(config), echo_app());
  EXPECT_EQ(shell.call("main", "plugin:event|listen", json{{"event", "x"}}).body,
            "Command plugin:event|listen not allowed by ACL");
}

TEST(HeadlessShell, OpensOnlyUrlsInsideTheOpenerScope) {
  HeadlessShell shell;
  shell.start(main_config(), echo_app());
  EXPECT_TRUE(shell.call("main", "plugin:opener|open_url", json{{"url", "https://example.org/a"}}).ok);
  EXPECT_TRUE(shell.call("main", "plugin:opener|open_url", json{{"url", "mailto:a@example.org"}}).ok);
  EXPECT_EQ(shell.call("main", "plugin:opener|open_url", json{{"url", "file:///etc/passwd"}}).body,
            "url not allowed: file:///etc/passwd");
  EXPECT_EQ(shell.opened_urls(), (std::vector<std::string>{"https://example.org/a", "mailto:a@example.org"}));
}

TEST(HeadlessShell, DeliversEventsOnlyToPagesThatListen) {
  HeadlessShell shell;
  shell.start(main_config(), echo_app());
  ASSERT_TRUE(shell.create_window(window_config("widget-preview")).ok());
  ASSERT_TRUE(shell.call("main", "plugin:event|listen", json{{"event", "runtime-status"}}).ok);
  ASSERT_TRUE(shell.emit("runtime-status", json{{"k", "v"}}).ok());
  ASSERT_TRUE(shell.emit("other", 1).ok());
  auto scripts = shell.page_scripts("main");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0], "window.__ZELTO_IPC__&&window.__ZELTO_IPC__.dispatch(\"runtime-status\",{\"k\":\"v\"});");
  EXPECT_TRUE(shell.page_scripts("widget-preview").empty());
  EXPECT_EQ(shell.emitted().size(), 2u);

  // A page's own emit reaches the listeners too; after unlisten nothing does.
  ASSERT_TRUE(shell.call("main", "plugin:event|emit", json{{"event", "runtime-status"}, {"payload", 2}}).ok);
  EXPECT_EQ(shell.page_scripts("main").size(), 2u);
  ASSERT_TRUE(shell.call("main", "plugin:event|unlisten", json{{"event", "runtime-status"}}).ok);
  ASSERT_TRUE(shell.emit("runtime-status", 3).ok());
  EXPECT_EQ(shell.page_scripts("main").size(), 2u);
}

TEST(HeadlessShell, RejectsACallNobodyAnswered) {
  HeadlessShell shell;
  ShellHandlers handlers;
  handlers.command = [](Invocation&) { return true; };  // takes the call and drops it
  shell.start(main_config(), std::move(handlers));
  auto answer = shell.call("main", "anything");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.body, Responder::kDroppedText);
}

TEST(HeadlessShell, ClosingTheLastWindowEndsTheLoopAfterTheExitEvents) {
  std::vector<std::string> events;
  HeadlessShell shell;
  shell.start(main_config(), echo_app(&events));
  ASSERT_TRUE(shell.create_window(window_config("widget-main")).ok());
  shell.user_close("main");
  shell.drain();
  EXPECT_EQ(events, (std::vector<std::string>{"main:close_requested", "main:destroyed"}));
  ASSERT_TRUE(shell.get_window("widget-main")->destroy().ok());
  auto code = shell.join();
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(events, (std::vector<std::string>{"main:close_requested", "main:destroyed", "widget-main:destroyed",
                                              "exit_requested", "exit"}));
}

TEST(HeadlessShell, RequestedExitCarriesItsCode) {
  HeadlessShell shell;
  shell.start(main_config(), echo_app());
  shell.request_exit(3);
  auto code = shell.join();
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 3);
  EXPECT_TRUE(shell.windows().empty());
}

TEST(ParseBridgeMessage, ReadsCallsAndRefusesMalformedOnes) {
  auto call = parse_bridge_message(R"({"key":"k","id":7,"cmd":"log_write","args":{"payload":1}})");
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(call->key, "k");
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(call->command, "log_write");
  EXPECT_EQ(std::get<json>(call->body), (json{{"payload", 1}}));

  auto bytes = parse_bridge_message(R"({"id":1,"cmd":"x","bytes":[0,255]})");
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(bytes->body), (std::vector<std::uint8_t>{0, 255}));

  struct Row {
    const char* text;
    const char* error;
  };
  const Row rows[] = {
      {"{", "bridge message is not a JSON object"},
      {"[]", "bridge message is not a JSON object"},
      {R"({"cmd":"x"})", "bridge message has no call id"},
      {R"({"id":-1,"cmd":"x"})", "bridge message has no call id"},
      {R"({"id":1})", "bridge message has no command name"},
      {R"({"id":1,"cmd":"x","bytes":[256]})", "bridge message has malformed bytes"},
  };
  for (const auto& row : rows) {
    auto r = parse_bridge_message(row.text);
    ASSERT_FALSE(r.ok()) << row.text;
    EXPECT_EQ(r.error(), row.error) << row.text;
  }
}

TEST(SettleScript, QuotesErrorsAndPassesJsonThrough) {
  EXPECT_EQ(settle_script(4, true, "{\"a\":1}"), "window.__ZELTO_IPC__&&window.__ZELTO_IPC__.settle(4,true,{\"a\":1});");
  EXPECT_EQ(settle_script(5, false, "bad \"x\"</script>"),
            "window.__ZELTO_IPC__&&window.__ZELTO_IPC__.settle(5,false,\"bad \\\"x\\\"</script>\");");
}

TEST(OriginOf, KeepsSchemeHostAndPort) {
  struct Row {
    const char* url;
    const char* origin;
  };
  const Row rows[] = {
      {"zelto://localhost/index.html?window=main", "zelto://localhost"},
      {"https://www.tiktok.com/@x/live", "https://www.tiktok.com"},
      {"http://user:pw@127.0.0.1:38521/a", "http://127.0.0.1:38521"},
      {"HTTPS://Example.COM", "https://example.com"},
      {"about:blank", ""},
      {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(origin_of(row.url), row.origin) << row.url;
}

TEST(BridgeScript, EmbedsLabelAndKeyAsJsonTexts) {
  auto script = bridge_script("main\"</script>", "k1");
  EXPECT_NE(script.find("label: \"main\\\"</script>\""), std::string::npos);
  EXPECT_NE(script.find("message.key = \"k1\";"), std::string::npos);
  EXPECT_NE(script.find("handlers[\"zelto\"]"), std::string::npos);
}

TEST(BridgeScript, CarriesTheDevelopmentVendorAddressOnlyWhenItIsAWebUrl) {
  struct Row {
    const char* value;
    const char* carried;
  };
  // The value is written with every character escaped, so no placeholder
  // inside it ("LABEL") is filled in.
  const Row rows[] = {
      {"https://127.0.0.1:9/LABEL", "devApiBaseUrl: \"\\u0068\\u0074\\u0074\\u0070\\u0073"},
      {"file:///etc/passwd", "devApiBaseUrl: null,"},
      {nullptr, "devApiBaseUrl: null,"},
  };
  for (const auto& row : rows) {
    if (row.value)
      ::setenv("ZELTO_DEV_API_BASE_URL", row.value, 1);
    else
      ::unsetenv("ZELTO_DEV_API_BASE_URL");
    const auto script = bridge_script("main", "k1");
    EXPECT_NE(script.find(row.carried), std::string::npos) << (row.value ? row.value : "unset");
    EXPECT_EQ(script.find("/LABEL"), std::string::npos);
  }
  ::unsetenv("ZELTO_DEV_API_BASE_URL");
}

}  // namespace
}  // namespace zelto::shell
