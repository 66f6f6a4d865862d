// The fountain preview's frame rate at its 3,000-particle cap, with the
// browser held to two cores (fountain_perf_page.mjs). A measurement: it
// prints the figures and checks only that the cap was reached, never how
// fast the frames came.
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

using nlohmann::json;

constexpr const char* kChromium = "/usr/bin/chromium";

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

TEST(FountainPerfInChromium, PrintsTheFrameRateAtTheParticleCap) {
  ASSERT_TRUE(std::filesystem::exists(kChromium)) << kChromium << " is not installed (scripts/setup installs it)";
  zelto::browsertest::VendorOrigin env;
  zelto::testing::ExtraToolState tools;
  zelto::testing::add_extra_tool_routes(env.vendor, tools);
  const int cores = hold_to_two_cores();

  const auto run = zelto::browsertest::run_node(ZELTO_PAGE_SCRIPT, {env.origin.origin(), env.origin.key(), env.api_base()});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const auto at = run.output.rfind("\n{");
  const json perf = json::parse(at == std::string::npos ? run.output : run.output.substr(at + 1), nullptr, false);
  ASSERT_TRUE(perf.is_object()) << run.output;
  EXPECT_GE(perf["full"]["meanParticles"].get<double>(), 2700.0) << perf.dump();
  for (const char* phase : {"empty", "full"})
    std::cout << "bench: fountain preview, " << phase << ", " << cores << " cores: " << perf[phase]["fps"]
              << " frames a second, " << perf[phase]["meanParticles"] << " particles on average, 95th percentile frame "
              << perf[phase]["p95FrameMs"] << " ms, browser CPU " << perf[phase]["cpuMsPerFrame"]["all"]
              << " ms a frame " << perf[phase]["cpuMsPerFrame"].dump() << ", canvas " << perf[phase]["size"].get<std::string>() << "\n";
}

}  // namespace
