// The account session through the test origin against the fake vendor
// service: a new account registers, verifies its e-mail and signs in, its
// token reaches the native side, it adds, edits and deletes a room, signing
// out takes the token back, and a signed-in account survives a reload
// through the native secret store.
#include "node_run.hpp"
#include "ui_vendor_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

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

// The secret file of the origin's program (its folders are named by the
// test's process id, see test_origin_process.hpp).
fs::path secret_file() {
  return fs::temp_directory_path() / ("zelto-origin-" + std::to_string(::getpid())) / "config" / "com.zeltoplus.app" /
         "secrets.json";
}

TEST(AccountSessionInChromium, RegistersManagesRoomsSignsOutAndStaysSignedInOverAReload) {
  ASSERT_TRUE(fs::exists(kChromium)) << kChromium << " is not installed (scripts/setup installs it)";
  zelto::browsertest::VendorOrigin env;
  ASSERT_EQ(env.origin.origin().rfind("http://127.0.0.1:", 0), 0u) << env.origin.origin();

  const fs::path shots = fs::path(ZELTO_SCREENSHOT_DIR);
  fs::create_directories(shots);
  const auto run = zelto::browsertest::run_node(ZELTO_PAGE_SCRIPT,
                                                {env.origin.origin(), env.origin.key(), env.api_base(), shots.string()});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const json seen = last_json_line(run.output);
  ASSERT_FALSE(seen.is_discarded()) << run.output;
  EXPECT_TRUE(seen["problems"].empty()) << seen["problems"].dump();

  EXPECT_EQ(seen["emptyEmail"], "Please enter your email");
  EXPECT_EQ(seen["mismatch"], "The passwords do not match");
  EXPECT_EQ(seen["shortCode"], "The code has 6 digits");
  EXPECT_EQ(env.vendor.calls("POST", "/api/auth/verify-email").size(), 1u) << "the five-digit code was sent";
  EXPECT_EQ(seen["user"], (json{{"email", "new.host@example.test"}, {"signedIn", true}}));
  // The password left the page encrypted only.
  for (const auto& call : env.vendor.calls("POST", "/api/auth/register")) {
    EXPECT_EQ(call.body.find("s3cret-pass"), std::string::npos);
    EXPECT_TRUE(call.json().contains("encryptedPassword"));
  }

  EXPECT_EQ(seen["badRoomId"], "Enter a TikTok user id or profile link");
  EXPECT_EQ(seen["added"]["tiktokId"], "new_host");
  EXPECT_EQ(seen["added"]["title"], "First title");
  EXPECT_EQ(seen["added"]["tiktokUniqueId"], "uid-new_host");
  ASSERT_EQ(env.vendor.calls("PUT", "").size(), 1u);
  // The id stayed, so only the title is saved.
  const json edited = env.vendor.calls("PUT", "")[0].json();
  EXPECT_EQ(edited["title"], "Renamed");
  EXPECT_FALSE(edited.contains("tiktokId")) << edited;
  EXPECT_EQ(env.vendor.calls("DELETE", "").size(), 1u);
  for (const char* method : {"POST", "PUT", "DELETE"})
    for (const auto& call : env.vendor.calls(method, ""))
      if (call.path.rfind("/api/rooms", 0) == 0) {
        ASSERT_NE(call.header("Authorization"), nullptr) << call.path;
        EXPECT_EQ(*call.header("Authorization"), "Bearer " + seen["accessToken"].get<std::string>());
      }

  // The token reached the native side and was taken back at sign-out; the
  // vendor heard of the sign-out too.
  const json accepted = {{"success", true}};
  ASSERT_FALSE(seen["handedOver"].empty());
  EXPECT_EQ(seen["handedOver"][0], (json{{"method", "updateAccessToken"}, {"answer", accepted}}));
  EXPECT_EQ(seen["afterSignOut"].back(), (json{{"method", "clearUserState"}, {"answer", accepted}}));
  EXPECT_EQ(seen["userAfterSignOut"], nullptr);
  EXPECT_EQ(env.vendor.calls("POST", "/api/auth/logout").size(), 1u);

  // Nothing secret in the page's storage; the refresh token in a file only
  // the user may read, and a reload signs in with it.
  for (const char* stored : {"storedApp"}) {
    const std::string text = seen[stored].get<std::string>();
    EXPECT_EQ(text.find("accessToken"), std::string::npos) << text;
    EXPECT_EQ(text.find("refreshToken"), std::string::npos) << text;
  }
  EXPECT_EQ(seen["reload"]["signedIn"], true);
  EXPECT_EQ(seen["reload"]["newToken"], true);
  EXPECT_EQ(seen["reload"]["stored"].get<std::string>().find("Token"), std::string::npos);
  EXPECT_EQ(env.auth.refresh_calls(), 1);
  struct stat info {};
  ASSERT_EQ(::stat(secret_file().c_str(), &info), 0) << secret_file();
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(env.origin.stop(), 0);
}

}  // namespace
