// The embedded pages in headless Chromium, served by the test origin over
// the program's real set-up: the page calls an own command through the
// bridge and receives an event back, under the same policy and access check
// as in the program's window.
#include "node_run.hpp"
#include "test_origin_process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/testing/eventually.hpp"

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

using zelto::browsertest::TestOrigin;
constexpr const char* kChromium = "/usr/bin/chromium";

TEST(EmbeddedPagesInChromium, CallAnOwnCommandAndReceiveAnEventThroughTheTestOrigin) {
  ASSERT_TRUE(fs::exists(kChromium)) << kChromium << " is not installed (scripts/setup installs it)";
  TestOrigin origin({"--placeholder"});
  ASSERT_EQ(origin.origin().rfind("http://127.0.0.1:", 0), 0u) << origin.origin();
  ASSERT_EQ(origin.key().size(), 32u);

  const auto run = zelto::browsertest::run_node(ZELTO_ORIGIN_SCRIPT, {origin.origin(), origin.key()});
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

}  // namespace
