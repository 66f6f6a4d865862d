#include "app_context/generated_context.hpp"

#include "app_context/base64.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace zelto::app {
namespace {

TEST(GeneratedContext, HoldsTheOneMainWindowAndTheBuildsConstants) {
  auto built = build_generated_context({});
  ASSERT_TRUE(built.ok()) << built.error();
  const auto& config = built->config;
  EXPECT_EQ(config.product_name, "ZELTO Rudi");
  EXPECT_EQ(config.identifier, "com.zeltoplus.app");
  ASSERT_EQ(config.windows.size(), 1u);
  const auto& main = config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "ZELTO Rudi");
  EXPECT_EQ(std::make_pair(main.width, main.height), std::make_pair(1000, 1040));
  EXPECT_EQ(main.min_width, 1000);
  EXPECT_EQ(main.min_height, 600);
  EXPECT_FALSE(main.x || main.y || main.center);
  EXPECT_FALSE(main.decorations);
  EXPECT_TRUE(main.resizable);

  EXPECT_EQ(built->package.version.text(), "1.9.1");
  EXPECT_EQ(built->package.name, "ZELTO Rudi");
  EXPECT_EQ(built->package.package_name, "zelto-desk");
  EXPECT_EQ(config.build.dev_url, "http://localhost:5174/");
  EXPECT_EQ(config.build.frontend_dist, "../dist");
  EXPECT_EQ(config.bundle.icons.front(), "icons/32x32.png");

  // Eight directives joined by "; ", none after the last.
  const auto& csp = config.content_security_policy;
  EXPECT_EQ(std::count(csp.begin(), csp.end(), ';'), 7);
  EXPECT_EQ(csp.rfind("frame-src 'self' http://127.0.0.1:38521"), csp.size() - 39);
  EXPECT_NE(csp.find("font-src 'self' data: https://assets.zeltoplus.com;"), std::string::npos);

  const auto& updater = config.plugins.at("updater");
  EXPECT_EQ(updater["endpoints"],
            nlohmann::json::array({"https://assets.zeltoplus.com/downloads/zelto-plus/latest.json"}));
  EXPECT_EQ(updater["windows"], (nlohmann::json{{"installMode", "passive"}}));
  const std::string pubkey = updater["pubkey"];
  EXPECT_EQ(pubkey.size(), 152u);
  auto key_file = base64_decode(pubkey);
  ASSERT_TRUE(key_file.ok());
  EXPECT_EQ(std::count(key_file->begin(), key_file->end(), '\n'), 2);

  auto shell = shell_config(*built);
  EXPECT_EQ(shell.main_window.label, "main");
  EXPECT_EQ(shell.access, built->access);
  EXPECT_EQ(built->capabilities->allowed_entries.size(), 118u);
}

TEST(SemanticVersion, ParsesTheThreeNumbersAndTheOptionalTails) {
  auto full = parse_semantic_version("1.2.3-rc.1+build.5");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->major, 1u);
  EXPECT_EQ(full->patch, 3u);
  EXPECT_EQ(full->pre_release, "rc.1");
  EXPECT_EQ(full->build, "build.5");
  EXPECT_EQ(full->text(), "1.2.3-rc.1+build.5");
  for (const char* good : {"1.9.0-0", "1.9.0-0a.1", "1.9.0-x-01", "1.9.0-rc.10", "1.9.0+001", "1.9.0-1+0.01"}) {
    auto parsed = parse_semantic_version(good);
    ASSERT_TRUE(parsed.ok()) << good;
    EXPECT_EQ(parsed->text(), good);
  }
  for (const char* bad : {"1.9", "1.9.1.0", "01.9.1", "1.9.x", "1.9.1-", "1.9.1+", "1..1", "", "1.9.0-01",
                          "1.9.0-rc.01", "1.9.0-00+1", "1.9.0-rc..1"}) {
    auto parsed = parse_semantic_version(bad);
    ASSERT_FALSE(parsed.ok()) << bad;
    EXPECT_EQ(parsed.error(), std::string("invalid semantic version \"") + bad + "\"");
  }
}

// A compiled-in constant that does not parse stops the start: one line on
// standard error, exit code 101, and the shell (so any window) never made.
TEST(GeneratedContext, AConstantThatDoesNotParseStopsTheStartWith101) {
  struct Row {
    ContextSources sources;
    const char* line;
  };
  ContextSources bad_version, bad_pattern, bad_url;
  bad_version.version_text = "1.9";
  bad_pattern.hosts.tiktok_host = "(www).tiktok.com";
  bad_url.dev_url = "http://[::1/";
  const Row rows[] = {
      {bad_version, "generated context failed during creation: invalid semantic version \"1.9\"\n"},
      {bad_pattern,
       "generated context failed during creation: invalid URL pattern \"https://(www).tiktok.com/*\": unsupported "
       "character '('\n"},
      {bad_url, nullptr},
  };
  for (const auto& row : rows) {
    bool ran = false;
    ::testing::internal::CaptureStderr();
    const int code = run_with_context(row.sources, [&](GeneratedContext) {
      ran = true;
      return 0;
    });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 101);
    EXPECT_FALSE(ran);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    if (row.line)
      EXPECT_EQ(err, row.line);
    else
      EXPECT_EQ(err.rfind("generated context failed during creation: invalid development server address", 0), 0u)
          << err;
  }
  int answered = run_with_context({}, [](GeneratedContext context) { return context.config.windows.size() == 1 ? 7 : 0; });
  EXPECT_EQ(answered, 7);
}

}  // namespace
}  // namespace zelto::app
