#include "diagnostics/diagnostics.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zelto::app {
namespace {

using Json = nlohmann::json;

TEST(DiagnosticsMask, HidesCredentialsUpToTheLastAt) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"http://bob:pw@proxy.example:8080", "http://***@proxy.example:8080"},
      {"socks5://a@b:pw@proxy:1080", "socks5://***@proxy:1080"},
      {"bob:pw@proxy:8080", "***@proxy:8080"},
      {"http://proxy:8080", "http://proxy:8080"},
      {"", ""},
  };
  for (const auto& [text, masked] : rows) EXPECT_EQ(mask_credentials(text), masked) << text;
}

TEST(DiagnosticsMask, MasksEveryTextAndTheValuesOfSecretKeys) {
  const Json app_proxy{{"useProxy", true},
                       {"apiProxyUrl", "http://bob:pw@proxy:8080"},
                       {"wsProxy", {{"host", "proxy"}, {"port", 1080}, {"username", "bob"}, {"Password", "hunter2"}}},
                       {"token", ""},
                       {"list", {"x@y", 3, nullptr}}};
  EXPECT_EQ(mask_value(app_proxy),
            (Json{{"useProxy", true},
                  {"apiProxyUrl", "http://***@proxy:8080"},
                  {"wsProxy", {{"host", "proxy"}, {"port", 1080}, {"username", "***"}, {"Password", "***"}}},
                  {"token", ""},
                  {"list", {"***@y", 3, nullptr}}}));
  EXPECT_EQ(mask_value(Json(8080)), Json(8080));
}

TEST(DiagnosticsTargets, TrailingSlashesGoAndOtherTypesFallBackToTheDefault) {
  DiagnosticsSettings settings;
  settings.api_host = "api.test";
  const std::vector<std::pair<Json, std::string>> rows = {
      {Json{{"serverBaseUrl", "https://s.test"}}, "https://s.test/api/auth/password-public-key"},
      {Json{{"serverBaseUrl", "https://s.test///"}}, "https://s.test/api/auth/password-public-key"},
      {Json{{"serverBaseUrl", ""}}, "/api/auth/password-public-key"},
      {Json{{"serverBaseUrl", 5}}, "https://api.test/api/auth/password-public-key"},
      {Json{{"serverBaseUrl", {{"url", "x"}}}}, "https://api.test/api/auth/password-public-key"},
      {Json::array({"https://s.test"}), "https://api.test/api/auth/password-public-key"},
  };
  for (const auto& [payload, url] : rows) EXPECT_EQ(probe_targets(&payload, settings).at(0).url, url) << payload;
  auto targets = probe_targets(nullptr, settings);
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[1].name, "TikTok room-api");
  EXPECT_EQ(targets[1].url, "https://www.tiktok.com/api-live/user/room/");
  EXPECT_EQ(targets[2].name, "TikTok webcast 边缘");
  EXPECT_EQ(targets[2].url, "https://webcast.tiktok.com/");
}

TEST(DiagnosticsProxy, ReportsTheSetVariablesMaskedInTheirOrder) {
  ::setenv("HTTPS_PROXY", "http://u:p@proxy:3128", 1);
  ::setenv("NO_PROXY", "", 1);
  ::setenv("http_proxy", "\xff\xfe", 1);
  for (const char* name : {"HTTP_PROXY", "ALL_PROXY", "https_proxy", "all_proxy"}) ::unsetenv(name);
  const Json section = diagnostics_proxy_section(nullptr);
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("NO_PROXY");
  ::unsetenv("http_proxy");
  EXPECT_EQ(section, (Json{{"env", {{{"name", "HTTPS_PROXY"}, {"value", "http://***@proxy:3128"}},
                                    {{"name", "NO_PROXY"}, {"value", ""}}}},
                           {"system", nullptr},
                           {"app", nullptr}}));
}

}  // namespace
}  // namespace zelto::app
