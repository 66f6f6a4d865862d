// The connectivity report through the dispatcher: probes against loopback
// listeners (a refused port, a 404), names that do not resolve, and the
// report's log line.

#include "diagnostics/diagnostics.hpp"

#include "app_context/generated_context.hpp"
#include "app_context/tests/test_support.hpp"
#include "commands/commands.hpp"

#include "support/closed_port.hpp"
#include "support/fake_http_server.hpp"
#include "support/test_certificate.hpp"

#include <gtest/gtest.h>

namespace zelto::app {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
namespace support = collector::testing;

class DiagnosticsCollect : public ::testing::Test {
 protected:
  DiagnosticsCollect() : f("diagnostics"), server(support::reply_with({404, "{}"}), true) {
    settings = std::make_shared<DiagnosticsSettings>();
    settings->tiktok_web_host = closed.authority();
    settings->webcast_host = server.authority();
    settings->extra_ca_pem = support::test_certificate().cert_pem;
    // Literal addresses resolve to themselves; "empty.test" to nothing,
    // "silent.test" never answers, every other name fails.
    settings->lookup = [parked = parked](const std::string& host, std::uint16_t,
                                         std::function<void(Result<std::vector<std::string>>)> done) {
      if (host == "silent.test") return parked->push_back(std::move(done));
      if (host == "empty.test") return done(std::vector<std::string>{});
      if (host == "127.0.0.1") return done(std::vector<std::string>{host});
      done(fail("Name or service not known"));
    };
    f.app->services().add<DiagnosticsSettings>(settings);
    auto package = std::make_shared<PackageIdentity>();
    package->version = *parse_semantic_version("1.9.1");
    f.app->services().add<PackageIdentity>(package);
    testing::start_with_commands(f, std::make_shared<const CommandTable>(build_command_table()));
  }
  ~DiagnosticsCollect() override {
    f.shell.request_exit(0);
    (void)f.shell.join();
  }
  Json collect(Json payload) {
    auto answer = f.shell.call("main", "diagnostics_collect", Json{{"payload", std::move(payload)}});
    EXPECT_TRUE(answer.ok) << answer.body;
    return answer.json();
  }

  testing::AppFixture f;
  support::ClosedPort closed;
  support::FakeHttpServer server;
  std::shared_ptr<DiagnosticsSettings> settings;
  // The answers of lookups that never come.
  std::shared_ptr<std::vector<std::function<void(Result<std::vector<std::string>>)>>> parked =
      std::make_shared<std::vector<std::function<void(Result<std::vector<std::string>>)>>>();
};

TEST_F(DiagnosticsCollect, EachProbeStopsAtItsFirstFailedStep) {
  const Json report = collect({{"serverBaseUrl", "https://alice:secret@unresolvable.test//"},
                               {"appProxy", {{"useProxy", true}, {"apiProxyUrl", "http://bob:pw@proxy:8080"}}}});
  const Json& network = report["network"];
  ASSERT_EQ(network.size(), 3u);
  // User-info is never shown or logged.
  EXPECT_EQ(network[0], (Json{{"target", "zelto-server API"},
                              {"url", "https://***@unresolvable.test/api/auth/password-public-key"},
                              {"dnsError", "Name or service not known"}}));

  const Json& refused = network[1];
  EXPECT_EQ(refused["url"], "https://" + closed.authority() + "/api-live/user/room/");
  EXPECT_EQ(refused["resolvedIp"], "127.0.0.1");
  EXPECT_TRUE(refused["dnsMs"].is_number_unsigned());
  EXPECT_EQ(refused["tcpError"], "Connection refused");
  for (const char* key : {"tcpMs", "httpMs", "httpStatus", "httpError"}) EXPECT_FALSE(refused.contains(key)) << key;

  const Json& answered = network[2];
  EXPECT_EQ(answered["httpStatus"], 404);
  for (const char* key : {"dnsMs", "tcpMs", "httpMs"}) EXPECT_TRUE(answered[key].is_number_unsigned()) << key;
  EXPECT_FALSE(answered.contains("httpError"));

  EXPECT_EQ(report["proxy"]["app"], (Json{{"useProxy", true}, {"apiProxyUrl", "http://***@proxy:8080"}}));
  EXPECT_EQ(report["system"]["os"], "linux");
  EXPECT_EQ(report["system"]["arch"], "x86_64");
  EXPECT_EQ(report["system"]["appVersion"], "1.9.1");
  EXPECT_GT(report["system"]["cpuCores"].get<unsigned>(), 0u);

  const std::string log = testing::read_file(f.logs() / "main.log");
  EXPECT_NE(log.find(" INFO zelto_desk::diagnostics: 环境快照 " + report.dump() + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret"), std::string::npos);
  EXPECT_EQ(log.find("bob:pw"), std::string::npos);
}

TEST_F(DiagnosticsCollect, LookupsWithoutAnAddressAndUnparsableUrlsAreReported) {
  Json report = collect({{"serverBaseUrl", ""}});
  EXPECT_EQ(report["network"][0]["url"], "/api/auth/password-public-key");
  EXPECT_EQ(report["network"][0]["error"].get<std::string>().rfind("url 解析失败: ", 0), 0u) << report["network"][0];
  EXPECT_EQ(report["network"][0].size(), 3u);
  EXPECT_EQ(report["proxy"]["app"], nullptr);

  report = collect({{"serverBaseUrl", "https://empty.test"}});
  const Json& empty = report["network"][0];
  EXPECT_EQ(empty["dnsError"], "DNS 未返回任何地址");
  EXPECT_TRUE(empty.contains("dnsMs"));
  EXPECT_FALSE(empty.contains("resolvedIp"));

  // Each lookup gives up at its limit.
  settings->step_limit = 100ms;
  settings->tiktok_web_host = settings->webcast_host = "silent.test";
  report = collect({{"serverBaseUrl", "https://silent.test"}});
  for (const auto& target : report["network"]) EXPECT_EQ(target["dnsError"], "DNS 解析超时") << target;
}

}  // namespace
}  // namespace zelto::app
