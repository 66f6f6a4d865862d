// The development hosts of the live room service come only from a loopback
// authority, and bring their certificate file only with it.
#include "app_context/dev_vendor.hpp"
#include "commands/tiktok_live_commands.hpp"
#include "live/live_dev_settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <unistd.h>

namespace {

using zelto::app::development_tiktok_web_host;
using zelto::app::is_loopback_authority;
using zelto::app::live_ws_development_settings;

TEST(LiveDevelopmentSettings, AcceptOnlyLoopbackAuthoritiesWithAPort) {
  struct Row {
    const char* authority;
    bool loopback;
  };
  for (const Row& row : {Row{"127.0.0.1:8443", true}, Row{"localhost:1", true}, Row{"127.0.0.1", false},
                         Row{"127.0.0.1:", false}, Row{"127.0.0.1:0", false}, Row{"127.0.0.1:65536", false},
                         Row{"127.0.0.1:80x", false}, Row{"www.tiktok.com:443", false}, Row{"127.0.0.2:443", false},
                         Row{"evil.localhost:443", false}})
    EXPECT_EQ(is_loopback_authority(row.authority), row.loopback) << row.authority;
}

TEST(LiveDevelopmentSettings, NameTheLiveSiteStandInOnlyForALoopbackAuthority) {
  struct Row {
    std::optional<std::string> set;
    std::optional<std::string> host;
  };
  for (const Row& row : {Row{std::nullopt, std::nullopt}, Row{"", std::nullopt}, Row{"127.0.0.1:9443", "127.0.0.1:9443"},
                         Row{"localhost:8443", "localhost:8443"}, Row{"www.tiktok.com", std::nullopt},
                         Row{"127.0.0.1", std::nullopt}}) {
    // The lookup is injected, so the process environment stays untouched. It answers to this one
    // name only: a function asking for another variable would get nothing, and the two accepted
    // rows would fail.
    const auto host = development_tiktok_web_host([&](const char* name) -> std::optional<std::string> {
      return std::string(name) == "ZELTO_DEV_TIKTOK_WEB_HOST" ? row.set : std::nullopt;
    });
    EXPECT_EQ(host, row.host) << row.set.value_or("(unset)");
  }
}

TEST(LiveDevelopmentSettings, ReadTheWebHostAndItsCertificateFromTheEnvironment) {
  // The process id keeps test processes running side by side out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("zelto-live-dev-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto pem = dir / "ca.pem";
  const auto junk = dir / "junk.txt";
  // The unnamed stream closes at the end of the statement, so the file is complete before the
  // settings read it. The body is a stub, yet the first row with a host expects it to be loaded.
  std::ofstream(pem) << "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  std::ofstream(junk) << "not a certificate";
  struct Row {
    std::map<std::string, std::string> env;
    std::string host;
    bool has_pem;
  };
  // Taken from default settings instead of being spelled out, so a refused row means "left as it
  // was" and still holds if the default changes.
  const std::string plain_host = zelto::app::LiveWsSettings{}.collector.tiktok_web_host;
  // The two variables fail separately: with a junk or missing certificate file the loopback host
  // is still taken, and only the certificate stays empty.
  const Row rows[] = {
      {{}, plain_host, false},
      {{{"ZELTO_DEV_TIKTOK_WEB_HOST", "127.0.0.1:9443"}, {"ZELTO_DEV_CA_FILE", pem.string()}}, "127.0.0.1:9443", true},
      {{{"ZELTO_DEV_TIKTOK_WEB_HOST", "127.0.0.1:9443"}, {"ZELTO_DEV_CA_FILE", junk.string()}}, "127.0.0.1:9443", false},
      {{{"ZELTO_DEV_TIKTOK_WEB_HOST", "127.0.0.1:9443"}, {"ZELTO_DEV_CA_FILE", (dir / "missing").string()}}, "127.0.0.1:9443", false},
      // A certificate file alone, or with a host that is not loopback, changes nothing.
      {{{"ZELTO_DEV_CA_FILE", pem.string()}}, plain_host, false},
      {{{"ZELTO_DEV_TIKTOK_WEB_HOST", "tiktok.example:443"}, {"ZELTO_DEV_CA_FILE", pem.string()}}, plain_host, false},
  };
  for (const Row& row : rows) {
    // A name missing from the row's map reads as unset, which differs from a variable set to an
    // empty value.
    const auto settings = live_ws_development_settings([&](const char* name) -> std::optional<std::string> {
      const auto it = row.env.find(name);
      return it == row.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
    EXPECT_EQ(settings.collector.tiktok_web_host, row.host);
    EXPECT_EQ(!settings.collector.extra_ca_pem.empty(), row.has_pem) << row.host;
  }
  // The checks above are EXPECTs, which carry on after a failure, so the directory is still
  // removed.
  std::filesystem::remove_all(dir);
}

// The profile and gift-catalogue lookups follow the same stand-in: its host
// serves the webcast API too, and its certificate comes along.
TEST(LiveDevelopmentSettings, PointTheLookupsAtTheStandInOnlyForALoopbackAuthority) {
  // The prefix differs from the one in the test above, so neither test's clean-up can remove the
  // other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("zelto-lookup-dev-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto pem = dir / "ca.pem";
  std::ofstream(pem) << "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  // `set` tells whether settings come back at all. A refused host gives an empty optional here,
  // where the room service's settings fall back to the default host.
  struct Row {
    std::map<std::string, std::string> env;
    bool set;
    bool has_pem;
  };
  const Row rows[] = {
      {{}, false, false},
      {{{"ZELTO_DEV_CA_FILE", pem.string()}}, false, false},
      {{{"ZELTO_DEV_TIKTOK_WEB_HOST", "webcast.tiktok.com:443"}, {"ZELTO_DEV_CA_FILE", pem.string()}}, false, false},
      {{{"ZELTO_DEV_TIKTOK_WEB_HOST", "127.0.0.1:9443"}}, true, false},
      {{{"ZELTO_DEV_TIKTOK_WEB_HOST", "127.0.0.1:9443"}, {"ZELTO_DEV_CA_FILE", pem.string()}}, true, true},
  };
  for (const Row& row : rows) {
    const auto settings = zelto::app::tiktok_live_development_settings([&](const char* name) -> std::optional<std::string> {
      const auto it = row.env.find(name);
      return it == row.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
    ASSERT_EQ(settings.has_value(), row.set) << row.env.size();
    // A row without settings is finished here; the checks below would read an empty optional.
    if (!settings) continue;
    EXPECT_EQ(settings->collector.tiktok_web_host, "127.0.0.1:9443");
    EXPECT_EQ(settings->tiktok_webcast_host, "127.0.0.1:9443");
    EXPECT_EQ(!settings->collector.extra_ca_pem.empty(), row.has_pem);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
