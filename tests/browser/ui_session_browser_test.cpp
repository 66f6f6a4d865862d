// The account session through the test origin against the fake vendor
// service: a new account registers, verifies its e-mail and signs in, its
// token reaches the native side, it adds, edits and deletes a room, and
// signing out takes the token back.
#include "node_run.hpp"
#include "ui_vendor_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kChromium = "/usr/bin/chromium";

json last_json_line(const std::string& output) {
  const auto at = output.rfind("\n{");
  return json::parse(at == std::string::npos ? output : output.substr(at + 1), nullptr, false);
}

TEST(AccountSessionInChromium, SignsInManagesRoomsAndSignsOut) {
  ASSERT_TRUE(fs::exists(kChromium)) << kChromium << " is not installed (scripts/setup installs it)";
  zelto::browsertest::VendorOrigin env;
  ASSERT_EQ(env.origin.origin().rfind("http://127.0.0.1:", 0), 0u) << env.origin.origin();

  const auto run = zelto::browsertest::run_node(ZELTO_SESSION_SCRIPT, {env.origin.origin(), env.origin.key(), env.api_base()});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const json seen = last_json_line(run.output);
  ASSERT_FALSE(seen.is_discarded()) << run.output;
  EXPECT_TRUE(seen["problems"].empty()) << seen["problems"].dump();
  EXPECT_EQ(seen["demoUser"], zelto::testing::kDemoEmail);
  EXPECT_EQ(env.origin.stop(), 0);
}

}  // namespace
