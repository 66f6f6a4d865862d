// The additional-features page's extra tools through the test origin
// against the fake vendor service's stateful routes (extra_tool_routes):
// what each panel saves reaches the vendor, what it tests plays in its
// preview. It prints the fountain preview's frame rate at its particle cap
// with the browser held to two cores; it checks only that the cap was
// reached, never how fast the frames came.
#include "fake_vendor/extra_tool_routes.hpp"
#include "node_run.hpp"
#include "ui_vendor_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sched.h>

#include <filesystem>
#include <iostream>
#include <string>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kChromium = "/usr/bin/chromium";

json last_json_line(const std::string& output) {
  const auto at = output.rfind("\n{");
  return json::parse(at == std::string::npos ? output : output.substr(at + 1), nullptr, false);
}

json settings_of(const json& record) { return json::parse(record.value("configJson", std::string("{}")), nullptr, false); }

// The browser and its children run on the first two cores this process
// may use; answers how many it runs on.
int hold_to_two_cores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
  cpu_set_t two;
  CPU_ZERO(&two);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  if (sched_setaffinity(0, sizeof two, &two) != 0) return 0;
  return taken;
}

TEST(ExtraToolsInChromium, PanelsSaveToTheVendorAndPlayTheirTests) {
  ASSERT_TRUE(fs::exists(kChromium)) << kChromium << " is not installed (scripts/setup installs it)";
  zelto::browsertest::VendorOrigin env;
  zelto::testing::ExtraToolState tools;
  zelto::testing::add_extra_tool_routes(env.vendor, tools);
  const int cores = hold_to_two_cores();

  const auto run = zelto::browsertest::run_node(ZELTO_PAGE_SCRIPT,
                                                {env.origin.origin(), env.origin.key(), env.api_base(), ZELTO_SCREENSHOT_DIR});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const json seen = last_json_line(run.output);
  ASSERT_TRUE(seen.is_object()) << run.output;
  EXPECT_TRUE(seen["problems"].empty()) << seen["problems"].dump();

  // Fountain: the written settings, the test events, the preview.
  EXPECT_EQ(seen["fountainLine"], "Likes + Gifts");
  EXPECT_EQ(seen["fountainLineGiftsOff"], "Likes");
  const json fountains = tools.records("fountain");
  ASSERT_EQ(fountains.size(), 1u);
  EXPECT_EQ(settings_of(fountains[0])["multiplier"], 4) << fountains.dump();
  EXPECT_EQ(settings_of(fountains[0])["gift_enabled"], true);
  EXPECT_GE(seen["fountainAfterTest"].get<int>(), 4);  // one like at ×4, and a gift
  const json events = tools.fountain_events();
  std::vector<std::string> kinds;
  for (const auto& e : events) kinds.push_back(e["kind"] == "clear" ? "clear" : e["body"].value("kind", ""));
  ASSERT_GE(kinds.size(), 4u) << events.dump();
  EXPECT_EQ(std::vector<std::string>(kinds.begin(), kinds.begin() + 4),
            (std::vector<std::string>{"like", "gift", "combo_test", "clear"}));
  EXPECT_EQ(events[0]["body"]["count"], 1);

  // Liker ranking: the default title stored, the crossed range ended equal,
  // sample rows over the range, no start without a live connection.
  EXPECT_EQ(seen["likeTitle"], "Liker Ranking");
  EXPECT_EQ(seen["likeRange"], json::array({"20", "20"}));
  EXPECT_EQ(seen["likeRows"], json::array({"2VViewer 2♥ 964", "3VViewer 3♥ 731", "4VViewer 4♥ 508"})) << seen["likeRows"].dump();
  EXPECT_EQ(seen["likeStartDisabled"], true);
  EXPECT_EQ(seen["likeStatus"], "Not started");
  const json boards = tools.records("like-board");
  ASSERT_EQ(boards.size(), 1u);
  EXPECT_EQ(settings_of(boards[0])["title"], "Liker Ranking");
  EXPECT_EQ(settings_of(boards[0])["displayRange"], json::array({2, 4})) << boards.dump();
  EXPECT_EQ(settings_of(boards[0])["skin"], "2");

  const json& perf = seen["fountainPerf"];
  EXPECT_GE(perf["full"]["meanParticles"].get<double>(), 2700.0) << perf.dump();
  for (const char* phase : {"empty", "full"})
    std::cout << "fountain preview, " << phase << ", " << cores << " cores: " << perf[phase]["fps"] << " frames a second, "
              << perf[phase]["meanParticles"] << " particles on average, 95th percentile frame " << perf[phase]["p95FrameMs"]
              << " ms, canvas " << perf[phase]["size"].get<std::string>() << "\n";
}

}  // namespace
