#pragma once
// The fake vendor service of the operation deck's browser tests, in this
// process: the demo account and its room, presets, sessions and rounds, and
// the room live on a loopback push server. A deck page script runs through
// the test origin with the page's vendor address relayed to the fake
// (ui_session.mjs `deckContext`).
//
//   zelto::browsertest::DeckVendor env;
//   env.presets.seed_preset({...});
//   std::string output;
//   const json seen = env.run_page(SCRIPT, output);   // null when the run failed
//
// Link the test with `fake_vendor` and `live_collector_test_support`; define
// ZELTO_TEST_ORIGIN_PATH as for test_origin_process.hpp.

#include "node_run.hpp"
#include "test_origin_process.hpp"

#include "fake_vendor/auth_routes.hpp"
#include "fake_vendor/fake_vendor_service.hpp"
#include "fake_vendor/preset_routes.hpp"
#include "fake_vendor/room_routes.hpp"
#include "fake_vendor/session_routes.hpp"
#include "support/fake_push_server.hpp"

#include <nlohmann/json.hpp>

#include <iostream>
#include <string>

namespace zelto::browsertest {

// An https address the page's policy admits; the page script relays it to the fake.
inline constexpr const char* kDeckPageVendorBase = "https://127.0.0.1:9/api";

struct DeckVendor {
  DeckVendor() {
    using zelto::testing::VendorReply;
    zelto::testing::add_auth_routes(vendor, auth);
    zelto::testing::add_room_routes(vendor, auth, rooms);
    zelto::testing::seed_demo_account(auth, rooms);
    zelto::testing::add_preset_routes(vendor, presets);
    zelto::testing::add_session_routes(vendor, sessions, &presets);
    vendor.reply("GET", "/api/live-client/liveUserData",
                 VendorReply::json(200, {{"data", {{"liveOnline", true}, {"roomInfo", {{"roomId", "7001"}}}}}}));
    vendor.reply("GET", "/api/live-client/liveConnectionData",
                 VendorReply::json(200, {{"data", {{"roomId", "7001"}, {"websocketUrl", push.url("/ws")}, {"websocketCookies", ""}}}}));
  }

  /// Runs `script` with <origin> <key> <page vendor base> <fake vendor base>
  /// <room> and answers its last line as JSON, or null when it failed or
  /// printed none; `output` gets all it printed.
  nlohmann::json run_page(const char* script, std::string& output) {
    TestOrigin origin({}, {std::string("ZELTO_DEV_API_BASE_URL=") + kDeckPageVendorBase});
    const auto run = run_node(script, {origin.origin(), origin.key(), kDeckPageVendorBase, vendor.base_url(),
                                       zelto::testing::kDemoRoomTiktokId});
    origin.stop();
    output = run.output;
    if (run.exit_code != 0) {
      std::cout << run.output << "\n";
      return nullptr;
    }
    const auto at = run.output.rfind("\n{");
    nlohmann::json seen = nlohmann::json::parse(at == std::string::npos ? run.output : run.output.substr(at + 1), nullptr, false);
    return seen.is_discarded() ? nlohmann::json(nullptr) : seen;
  }

  zelto::testing::AuthState auth;
  zelto::testing::RoomState rooms;
  zelto::testing::PresetState presets;
  zelto::testing::SessionState sessions;
  zelto::collector::testing::FakePushServer push{{}};
  zelto::testing::FakeVendorService vendor{{.tls = false}};
};

}  // namespace zelto::browsertest
