// The native vendor clients trust the development certificate only for a
// development vendor address that is https on 127.0.0.1.
#include "app_context/dev_vendor.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace {

TEST(DevelopmentVendor, TrustsTheCertificateFileOnlyForAnHttpsVendorOnLoopback) {
  const auto dir = std::filesystem::temp_directory_path() / ("zelto-dev-vendor-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto pem = dir / "ca.pem";
  const auto junk = dir / "junk.txt";
  const std::string certificate = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  std::ofstream(pem) << certificate;
  std::ofstream(junk) << "not a certificate";
  struct Row {
    const char* base;  // nullptr: unset
    std::string file;  // "": unset
    bool trusted;
  };
  const Row rows[] = {
      {"https://127.0.0.1:9443/api", pem.string(), true},
      {"https://127.0.0.1:9443", pem.string(), true},
      {nullptr, pem.string(), false},
      {"https://127.0.0.1:9443/api", "", false},
      {"https://127.0.0.1:9443/api", junk.string(), false},
      {"https://127.0.0.1:9443/api", (dir / "missing").string(), false},
      {"http://127.0.0.1:9443/api", pem.string(), false},
      {"https://localhost:9443/api", pem.string(), false},
      {"https://api.vendor.example/api", pem.string(), false},
      {"https://127.0.0.1:9443@vendor.example/api", pem.string(), false},
      {"https://127.0.0.1.vendor.example:9443/api", pem.string(), false},
  };
  for (const Row& row : rows) {
    std::map<std::string, std::string> env;
    if (row.base) env["ZELTO_DEV_API_BASE_URL"] = row.base;
    if (!row.file.empty()) env["ZELTO_DEV_CA_FILE"] = row.file;
    const auto lookup = [&](const char* name) -> std::optional<std::string> {
      const auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    SCOPED_TRACE(std::string(row.base ? row.base : "(unset)") + " " + row.file);
    EXPECT_EQ(zelto::app::dev_vendor_ca_pem(lookup), row.trusted ? certificate : "");
    EXPECT_EQ(zelto::app::dev_vendor_client(lookup) != nullptr, row.trusted);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
