// The embedded interface in headless Chromium against the real native side
// through the test origin: the shell renders and loads the rooms, the tabs
// and the language switch work, the theme applies, runtime events reach the
// shared container, and without the bridge the page says the version is
// unknown.
#include "node_run.hpp"
#include "test_origin_process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <iostream>
#include <string>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zelto::browsertest::TestOrigin;

constexpr const char* kChromium = "/usr/bin/chromium";
// Answered inside the browser by the page script; nothing listens there.
constexpr const char* kVendorBase = "https://127.0.0.1:9/api";

TEST(InterfaceInChromium, RendersTheShellAndFollowsTheNativeSide) {
  ASSERT_TRUE(fs::exists(kChromium)) << kChromium << " is not installed (scripts/setup installs it)";
  TestOrigin origin({}, {std::string("ZELTO_DEV_API_BASE_URL=") + kVendorBase});
  ASSERT_EQ(origin.origin().rfind("http://127.0.0.1:", 0), 0u) << origin.origin();
  const fs::path shots = fs::path(ZELTO_SCREENSHOT_DIR);
  fs::create_directories(shots);

  const auto run = zelto::browsertest::run_node(ZELTO_PAGE_SCRIPT, {origin.origin(), origin.key(), kVendorBase, shots.string()});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const auto at = run.output.rfind("\n{");
  const json seen = json::parse(at == std::string::npos ? run.output : run.output.substr(at + 1), nullptr, false);
  ASSERT_FALSE(seen.is_discarded()) << run.output;

  EXPECT_TRUE(seen["problems"].empty()) << seen["problems"].dump();
  EXPECT_NE(seen["policy"].get<std::string>().find("script-src 'self'"), std::string::npos) << seen["policy"];
  EXPECT_EQ(seen["title"], "ZELTO Rudi");
  // The title bar shows the version the native side answers: the origin
  // runs the program's whole set-up, the package identity included.
  ASSERT_TRUE(seen["nativeVersion"].contains("answer")) << seen["nativeVersion"].dump();
  EXPECT_EQ(seen["version"], "v" + seen["nativeVersion"]["answer"].get<std::string>());
  EXPECT_EQ(seen["tabs"], json::array({"Home", "Team Setup", "Extras", "Reports"}));
  // The rooms came from the vendor with the account's token; the first one
  // became current and its data was asked for.
  EXPECT_EQ(seen["roomButton"], "@host_one");
  EXPECT_TRUE(seen["vendorAuth"].get<bool>());
  // The home page also asks for the room's newest archive (its seen dot).
  EXPECT_EQ(seen["vendorPaths"], json::array({"GET /anchors?roomTiktokId=host_one", "GET /presets?roomTiktokId=host_one",
                                              "GET /rooms", "GET /sessions/room/r1/archives?limit=1",
                                              "GET /sessions/room/r1/resumable"}));
  EXPECT_EQ(seen["afterReports"], (json{{"activeTab", "reports"}, {"page", "reports"}}));
  EXPECT_EQ(seen["afterHome"], "operations");

  EXPECT_EQ(seen["snapshot"]["roundStatus"], "running");
  EXPECT_EQ(seen["toast"], "ErrorRoom already open on another device");

  EXPECT_EQ(seen["roomNames"], json::array({"@host_one", "@host_two"}));
  EXPECT_EQ(seen["roomImages"], 0);
  EXPECT_EQ(seen["boldInjected"], 0);

  EXPECT_EQ(seen["zhTabs"], json::array({"首页", "团播设置", "附加功能", "数据报表"}));
  EXPECT_EQ(seen["light"], (json{{"dark", false}, {"scheme", "light"}, {"background", "rgb(244, 245, 250)"}}));
  EXPECT_EQ(seen["storedSettings"]["language"], "zh_CN");
  EXPECT_EQ(seen["storedSettings"]["languageAuto"], false);
  EXPECT_EQ(seen["storedSettings"]["theme"], "light");

  EXPECT_EQ(seen["intakeScore"], 10009);
  EXPECT_EQ(seen["noBridge"], (json{{"api", "undefined"}, {"version", "Unknown"}, {"problems", json::array()}}));

  // Figures, for the record; no assertion on time.
  std::cout << "first load " << seen["firstLoadMs"] << " ms (navigation to ready " << seen["navigationMs"]
            << " ms); intake " << seen["intakeMsPerState"] << " ms of main thread per state, "
            << seen["handledMsPerState"] << " ms of it in the page's handler\n";
  EXPECT_EQ(origin.stop(), 0);
}

}  // namespace
