// The embedded pages in headless Chromium, served by the test origin over
// the program's real set-up: the page calls an own command through the
// bridge and receives an event back, under the same policy and access check
// as in the program's window. And the origin's set-up is the program's whole
// one, so the pages of every browser test meet all of its services.
#include "node_run.hpp"
#include "test_origin_process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/testing/eventually.hpp"

#include <algorithm>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

using zelto::browsertest::set_up_field;
using zelto::browsertest::TestOrigin;
constexpr const char* kChromium = "/usr/bin/chromium";

TEST(EmbeddedPagesInChromium, CallAnOwnCommandAndReceiveAnEventThroughTheTestOrigin) {
  ASSERT_TRUE(fs::exists(kChromium)) << kChromium << " is not installed (scripts/setup installs it)";
  TestOrigin origin({"--placeholder"});
  ASSERT_EQ(origin.origin().rfind("http://127.0.0.1:", 0), 0u) << origin.origin();
  ASSERT_EQ(origin.key().size(), 32u);

  const auto run = zelto::browsertest::run_node(ZELTO_PAGE_SCRIPT, {origin.origin(), origin.key()});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const auto at = run.output.find("{\"main\"");
  ASSERT_NE(at, std::string::npos) << run.output;
  const json seen = json::parse(run.output.substr(at), nullptr, false);
  ASSERT_FALSE(seen.is_discarded()) << run.output;

  // The page in the window "main": the command answered, the event came back.
  const json& main = seen["main"];
  EXPECT_EQ(main["status"], "bridge ok: command answered and event received") << main.dump();
  EXPECT_TRUE(main["errors"].empty()) << main.dump();
  // It came with the policy and the hash of its inline script, which ran.
  ASSERT_TRUE(main["policy"].is_string()) << main.dump();
  EXPECT_NE(main["policy"].get<std::string>().find("script-src 'self' 'sha256-"), std::string::npos) << main.dump();
  EXPECT_EQ(main["inlineScript"], "ran");
  // A missing built file is a 404; an unknown route is the page.
  EXPECT_EQ(main["missingScript"], 404);
  EXPECT_EQ(main["route"], (json{{"status", 200}, {"type", "text/html"}, {"page", true}}));

  // A remote page in a collector window is refused the own commands.
  EXPECT_EQ(seen["remote"]["status"], "failed: Command log_write not allowed by ACL") << seen["remote"].dump();
  EXPECT_EQ(seen["wrongKey"], 403);

  // The page's events come gathered and its answers on the same stream: an
  // emit is answered after its event reached the page, each event reaches it
  // once, whole and in the order the origin sent it.
  const json& order = seen["order"];
  ASSERT_TRUE(order.is_object()) << order.dump();
  json upTo = json::array();
  for (int i = 0; i < 12; i++) {
    upTo.push_back(i);
    EXPECT_EQ(order["oneByOne"][i], upTo) << "answer to emit " << i;
  }
  EXPECT_EQ(order["atOnce"], json(std::vector<bool>(24, true))) << order.dump();
  ASSERT_TRUE(order["seen"].is_array()) << order.dump();
  std::vector<int> events = order["seen"].get<std::vector<int>>();
  ASSERT_EQ(events.size(), 36u) << order["seen"].dump();
  EXPECT_EQ(std::vector<int>(events.begin(), events.begin() + 12), upTo.get<std::vector<int>>());
  std::sort(events.begin(), events.end());
  for (int i = 0; i < 36; i++) EXPECT_EQ(events[i], i) << order["seen"].dump();
  EXPECT_EQ(order["broken"], json::array()) << order.dump();
  EXPECT_EQ(order["version"].is_string(), true) << order.dump();

  // The real native side wrote the page's lines to the main log.
  std::string log;
  EXPECT_TRUE(zelto::testing::eventually(
      [&] { return (log = origin.main_log()).find("[shell-test] event received") != std::string::npos; }, 10s,
      100ms))
      << log;
  EXPECT_NE(log.find(" [renderer] [info] [shell-test] command answered\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" [renderer] [info] [shell-test] page policy {\"eval\":\"refused\",\"inlineScript\":\"ran\","),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" [renderer] [info] [shell-test] event received {\"from\":\"main\"}\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("[shell-test] failed"), std::string::npos) << log;
  EXPECT_EQ(origin.stop(), 0);
}

// What the program registers around its services (the package identity, the
// updater settings, the collector windows' plugin) was once missing here, so
// every page's version and update calls failed with "state() called before
// manage()". These calls need no browser: they go over the bridge's own route.
TEST(TestOrigin, AnswersTheVersionAndUpdateCallsAsTheProgramDoesWithoutReachingAHost) {
  TestOrigin origin({"--placeholder"}, {zelto::browsertest::kSetUpLogEnv});
  ASSERT_EQ(origin.key().size(), 32u);

  const json version = origin.invoke("get_app_version");
  ASSERT_TRUE(version.is_array()) << version.dump();
  ASSERT_EQ(version[0], true) << version.dump();
  ASSERT_TRUE(version[1].is_string()) << version.dump();
  EXPECT_NE(version[1].get<std::string>().find('.'), std::string::npos) << version.dump();

  // The updater has no address in the origin: a check ends at once in the
  // updater's own error, never a request to the vendor's host.
  const json check = origin.invoke("app_update_check", {{"payload", {{"manual", true}}}});
  ASSERT_TRUE(check.is_array()) << check.dump();
  EXPECT_EQ(check[0], true) << check.dump();
  EXPECT_EQ(check[1]["status"], "error") << check.dump();
  EXPECT_EQ(check[1]["error"], "the updater has no endpoint configured") << check.dump();
  EXPECT_EQ(check[1]["update"]["currentVersion"], version[1]) << check.dump();
  EXPECT_EQ(check[1]["update"]["feedUrl"], "") << check.dump();

  struct Row {
    const char* command;
    json answer;  // [ok, status, error]
  };
  const Row rows[] = {
      {"app_update_download", {true, "error", "No update is ready to download"}},
      {"app_update_install", {true, "error", "No downloaded update is ready to install"}},
      {"app_update_dismiss", {true, "dismissed", nullptr}},
  };
  for (const auto& row : rows) {
    const json answer = origin.invoke(row.command);
    ASSERT_TRUE(answer.is_array()) << row.command << " " << answer.dump();
    const json& body = answer[1];
    EXPECT_EQ((json{answer[0], body.value("status", json()), body.value("error", json())}), row.answer)
        << row.command << " " << answer.dump();
  }

  // The set-up line names them beside the services.
  std::string log;
  ASSERT_TRUE(zelto::testing::eventually([&] { return set_up_field(log = origin.main_log(), "plugins").has_value(); },
                                         10s, 100ms))
      << log;
  const std::string services = "," + set_up_field(log, "services").value_or("") + ",";
  for (const char* name : {",PackageIdentity,", ",UpdaterSettings,", ",AppUpdateState,", ",RuntimeService,"})
    EXPECT_NE(services.find(name), std::string::npos) << name << " in " << services;
  const std::string plugins = "," + set_up_field(log, "plugins").value_or("") + ",";
  EXPECT_NE(plugins.find(",browser-collect,"), std::string::npos) << plugins;
  EXPECT_EQ(origin.stop(), 0);
}

}  // namespace
