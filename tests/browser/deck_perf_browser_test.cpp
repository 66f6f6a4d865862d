// The operation deck's frame rate and main-thread share under a busy live
// room, in headless Chromium through the test origin, the real runtime and
// the fake vendor's room (deck_perf_page.mjs), for the free panel and the PK
// panel at the same gift counts. It prints the figures; what it checks is
// that the page kept up with every state, never how fast it was.
#include "deck_room.hpp"
#include "node_run.hpp"
#include "test_origin_process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using zelto::browsertest::DeckRoom;
using zelto::browsertest::kDeckPageVendorBase;
using zelto::browsertest::TestOrigin;
using zelto::testing::kDemoRoomTiktokId;

constexpr const char* kChromium = "/usr/bin/chromium";

// The rounds measured, by the gifts in them before the live load starts;
// ZELTO_DECK_GIFTS changes them ("10000", or a list "3000,10000").
std::vector<std::string> round_sizes() {
  const char* value = std::getenv("ZELTO_DECK_GIFTS");
  std::vector<std::string> sizes;
  std::stringstream list(value && *value ? value : "3000,10000");
  for (std::string size; std::getline(list, size, ',');)
    if (!size.empty()) sizes.push_back(size);
  return sizes;
}

// One long round ("free" or "pk") of `gifts` gifts under the live load, in
// a room of its own; answers what the page script saw (null when it failed).
json play_round(const std::string& gifts, const std::string& mode, std::string& output) {
  DeckRoom room;
  const json ann = room.presets.seed_anchor({{"name", "Ann"}, {"roomTiktokId", kDemoRoomTiktokId}});
  const json bo = room.presets.seed_anchor({{"name", "Bo"}, {"roomTiktokId", kDemoRoomTiktokId}});
  const json ids = json::array({ann["id"], bo["id"]});
  if (mode == "pk")
    room.presets.seed_preset({{"name", "Long PK"},
                              {"gameMode", "PK"},
                              {"roomTiktokId", kDemoRoomTiktokId},
                              {"anchorIds", ids},
                              {"gameConfig",
                               {{"pk", {{"countdownEnabled", false}, {"defenderGiftIds", {"5658"}}, {"attackerGiftIds", {"5655"}}}}}}});
  else
    room.presets.seed_preset({{"name", "Long free play"},
                              {"gameMode", "FREE"},
                              {"roomTiktokId", kDemoRoomTiktokId},
                              {"anchorIds", ids},
                              {"gameConfig", {{"free", {{"roundDuration", 3600}, {"autoPauseOnTimeout", false}}}}}});

  TestOrigin origin({}, {std::string("ZELTO_DEV_API_BASE_URL=") + kDeckPageVendorBase});
  const auto run = zelto::browsertest::run_node(ZELTO_PAGE_SCRIPT,
                                                {origin.origin(), origin.key(), kDeckPageVendorBase,
                                                 room.vendor.base_url(), kDemoRoomTiktokId, gifts, mode});
  origin.stop();
  output = run.output;
  if (run.exit_code != 0) return nullptr;
  const auto at = run.output.rfind("\n{");
  const json seen = json::parse(at == std::string::npos ? run.output : run.output.substr(at + 1), nullptr, false);
  return seen.is_object() ? seen : json(nullptr);
}

void print_figures(const json& seen) {
  std::cout << seen["mode"].get<std::string>() << " deck under load, " << seen["giftsBefore"] << " gifts in the round before it (a state "
            << seen["state"]["kBytes"] << " kB, parsed alone in " << seen["state"]["parseMs"] << " ms; "
            << seen["state"]["elements"] << " elements in the page, " << seen["state"]["heapMBytes"] << " MB of script heap):\n"
            << "  deck shown:   " << seen["figures"]["deck"].dump() << "\n"
            << "  other page:   " << seen["figures"]["otherPage"].dump() << "\n"
            << "  the main thread's work with the deck shown, by kind (3 s):\n";
  for (const auto& line : seen["work"]) std::cout << "    " << line.get<std::string>() << "\n";
  std::cout << "  and by script function (3 s):\n";
  for (const auto& line : seen["hot"]) std::cout << "    " << line.get<std::string>() << "\n";
  const json& allocated = seen["allocated"];
  std::cout << "  allocated per state with the deck shown: " << allocated["kBytesPerState"] << " kB (" << allocated["states"]
            << " states), by script function:\n";
  for (const auto& line : allocated["top"]) std::cout << "    " << line.get<std::string>() << "\n";
  if (seen.contains("mutations")) std::cout << "  mutations: " << seen["mutations"].dump() << "\n";
}

// The panels measured; ZELTO_DECK_PANELS narrows them ("free").
std::vector<std::string> panels() {
  const char* value = std::getenv("ZELTO_DECK_PANELS");
  std::vector<std::string> chosen;
  std::stringstream list(value && *value ? value : "free,pk");
  for (std::string panel; std::getline(list, panel, ',');)
    if (panel == "free" || panel == "pk") chosen.push_back(panel);
  return chosen;
}

TEST(DeckUnderLoad, ShowsEveryGiftOfABusyRoomAndPrintsItsFigures) {
  ASSERT_TRUE(std::filesystem::exists(kChromium)) << kChromium << " is not installed (scripts/setup installs it)";
  json summary = json::object();
  for (const std::string& gifts : round_sizes()) {
    for (const std::string& mode : panels()) {
      SCOPED_TRACE(gifts + " gifts, " + mode);
      std::string output;
      const json seen = play_round(gifts, mode, output);
      ASSERT_TRUE(seen.is_object()) << output;
      print_figures(seen);
      EXPECT_TRUE(seen["problems"].empty()) << seen["problems"].dump();
      // The last state of every burst reached the deck: it shows every gift.
      EXPECT_EQ(seen["score"], std::to_string(seen["pushed"].get<int>()));
      for (const char* phase : {"deck", "otherPage"}) EXPECT_GT(seen["figures"][phase]["states"], 0) << phase;
      summary[gifts][mode] = {{"deck", seen["figures"]["deck"]["busyMsPerState"]}, {"otherPage", seen["figures"]["otherPage"]["busyMsPerState"]}};
    }
    // The PK panel's cost beside the free panel's at the same gift count
    // (the goal is at most 1.5); printed, not checked: a loaded machine
    // moves both figures.
    const json free = summary[gifts]["free"]["deck"], pk = summary[gifts]["pk"]["deck"];
    if (free.is_number() && pk.is_number() && free.get<double>() > 0)
      summary[gifts]["pkOverFree"] = std::round(pk.get<double>() / free.get<double>() * 100) / 100;
  }
  std::cout << "main-thread ms per state by gifts in the round and panel: " << summary.dump() << "\n";
}

}  // namespace
