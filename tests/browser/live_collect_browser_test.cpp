// Live collection through the embedded interface, against the real native
// live room service: the test origin is pointed at a loopback fake vendor
// (the live-user and connection data) and a scripted live room (room lookup
// stand-in and push server). The page signs in with the demo account, starts
// collecting in its room on the direct line,
// sees "connected" and live messages arrive, rides out a dropped push
// connection, stops, and waits for a host who is not live.
#include "fake_vendor/live_routes.hpp"
#include "live_room/scripted_live_room.hpp"
#include "node_run.hpp"
#include "ui_vendor_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zelto::browsertest::TestOrigin;
using zelto::testing::LiveRoutesState;
using zelto::testing::ScriptedLiveRoom;
using zelto::testing::VendorCall;
using zelto::testing::VendorReply;

constexpr const char* kChromium = "/usr/bin/chromium";

TEST(LiveCollectionInChromium, ConnectsReconnectsStopsAndWaitsForAHostWhoIsNotLive) {
  ASSERT_TRUE(fs::exists(kChromium)) << kChromium << " is not installed (scripts/setup installs it)";
  ScriptedLiveRoom room({.host = zelto::testing::kDemoRoomTiktokId});
  zelto::browsertest::VendorRoutes routes;
  auto& vendor = routes.vendor;
  routes.rooms.add_room(routes.demo_user, {{"tiktokId", "host_off"}, {"platform", "tiktok"}});
  LiveRoutesState live;
  live.set_room(zelto::testing::kDemoRoomTiktokId, {room.room_id(), true, room.push_url()});
  live.set_room("host_off", {ScriptedLiveRoom::kOfflineRoomId, false, ""});
  zelto::testing::add_live_routes(vendor, live);
  ScriptedLiveRoom* drops = &room;
  vendor.on("POST", "/__test/drop", [drops](const VendorCall&) {
    drops->drop();
    return VendorReply::ok();
  });

  const fs::path dir = fs::temp_directory_path() / ("zelto-live-collect-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path ca = dir / "ca.pem";
  std::ofstream(ca) << ScriptedLiveRoom::ca_pem();
  const std::string api = routes.api_base();
  TestOrigin origin({}, {"ZELTO_DEV_API_BASE_URL=" + api, "ZELTO_DEV_TIKTOK_WEB_HOST=" + room.web_host(),
                         "ZELTO_DEV_CA_FILE=" + ca.string()});
  ASSERT_EQ(origin.origin().rfind("http://127.0.0.1:", 0), 0u) << origin.origin();

  const auto run = zelto::browsertest::run_node(ZELTO_PAGE_SCRIPT, {origin.origin(), origin.key(), api, ZELTO_SCREENSHOT_DIR});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const auto at = run.output.rfind("\n{");
  const json seen = json::parse(at == std::string::npos ? run.output : run.output.substr(at + 1), nullptr, false);
  ASSERT_FALSE(seen.is_discarded()) << run.output;

  EXPECT_TRUE(seen["problems"].empty()) << seen["problems"].dump();
  // Started on the direct line with the resolved room.
  EXPECT_EQ(seen["connected"]["status"], "connected") << seen.dump();
  EXPECT_EQ(seen["connected"]["roomId"], room.room_id());
  EXPECT_EQ(seen["connectedText"], "Status: Connected");
  EXPECT_EQ(seen["startToast"], "SuccessCollection started (" + room.room_id() + ")");
  EXPECT_GT(seen["messages"].get<int>(), 0);
  // A dropped push connection: reconnecting, then connected again.
  EXPECT_EQ(seen["afterDrop"], json::array({"reconnecting", "connected"})) << seen["statuses"].dump();
  EXPECT_GE(room.connections(), 2u);
  // Stopped by the host: no stale prompt, the manual intent cleared.
  EXPECT_EQ(seen["stopped"], (json{{"status", "disconnected"}, {"stalePrompt", false}, {"button", "Start Collecting"}}));
  // A host who is not live: the page waits for the stream.
  EXPECT_EQ(seen["waiting"]["status"], "connecting") << seen["waiting"].dump();
  EXPECT_EQ(seen["waiting"]["detail"].get<std::string>().rfind("waiting-for-live", 0), 0u) << seen["waiting"].dump();
  EXPECT_EQ(seen["waiting"]["text"], "Waiting for the stream");
  EXPECT_EQ(seen["waiting"]["button"], "Stop");
  EXPECT_EQ(seen["waitingToast"], "Waiting for the anchor to go liveCollection begins by itself as soon as the anchor goes live.");
  EXPECT_EQ(seen["cancelled"], "disconnected");

  // The native side asked the vendor for the push address with the account's token.
  const auto connection = vendor.calls("GET", "/api/live-client/liveConnectionData");
  ASSERT_FALSE(connection.empty());
  ASSERT_NE(connection.front().header("Authorization"), nullptr);
  const auto tokens = routes.auth.live_access_tokens();
  ASSERT_FALSE(tokens.empty());
  EXPECT_EQ(*connection.front().header("Authorization"), "Bearer " + tokens.back());
  EXPECT_NE(connection.front().query.find("roomId=" + room.room_id()), std::string::npos) << connection.front().query;
  EXPECT_EQ(origin.stop(), 0);
  fs::remove_all(dir);
}

// The demo's peers as `make demo` starts them, and the program's set-up
// pointed at them by the settings they write: the demo account signs in and
// its room's live messages arrive.
TEST(LiveCollectionInChromium, TheDemoPeersServeTheDemoAccountAndItsLiveRoom) {
  ASSERT_TRUE(fs::exists(kChromium)) << kChromium << " is not installed (scripts/setup installs it)";
  const fs::path dir = fs::temp_directory_path() / ("zelto-demo-test-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string env_file = (dir / "env").string();
  std::string program = ZELTO_DEMO_PEERS_PATH;
  std::string flag = "--env";
  std::string file = env_file;
  char* argv[] = {program.data(), flag.data(), file.data(), nullptr};
  pid_t peers = -1;
  ASSERT_EQ(::posix_spawn(&peers, program.c_str(), nullptr, nullptr, argv, environ), 0);
  // Polls for the file the peers write once they listen (bounded).
  for (int i = 0; i < 200 && !fs::exists(env_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(env_file));
  std::vector<std::string> env;
  std::string api;
  std::ifstream in(env_file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("ZELTO_DEV_API_BASE_URL=", 0) == 0) api = line.substr(std::string("ZELTO_DEV_API_BASE_URL=").size());
    if (!line.empty()) env.push_back(line);
  }
  ASSERT_EQ(env.size(), 3u);
  EXPECT_EQ(api.rfind("https://127.0.0.1:", 0), 0u) << api;
  {
    TestOrigin origin({}, env);
    const auto run = zelto::browsertest::run_node(ZELTO_PAGE_SCRIPT, {origin.origin(), origin.key(), api, ZELTO_SCREENSHOT_DIR, "connect"});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    const auto at = run.output.rfind("\n{");
    const json seen = json::parse(at == std::string::npos ? run.output : run.output.substr(at + 1), nullptr, false);
    EXPECT_EQ(seen.value("connected", json()).value("status", ""), "connected") << run.output;
    EXPECT_GT(seen.value("messages", 0), 0);
    EXPECT_EQ(origin.stop(), 0);
  }
  ::kill(peers, SIGTERM);
  int status = 0;
  ::waitpid(peers, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  fs::remove_all(dir);
}

}  // namespace
