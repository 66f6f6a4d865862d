// The loopback peers of `make demo`: the fake vendor service with the demo
// account, its live-client and widget-link routes, a plain page server for
// the main widget page, and a scripted live room (room lookup stand-in and
// push server) for the demo account's room.
//
//   zelto-demo-peers --env FILE
//
// Once everything listens it writes the development settings that point the
// program at these peers to FILE, one NAME=value a line (and to standard
// output), then serves until SIGINT or SIGTERM.

#include "fake_vendor/auth_routes.hpp"
#include "fake_vendor/fake_vendor_service.hpp"
#include "fake_vendor/live_routes.hpp"
#include "fake_vendor/preset_routes.hpp"
#include "fake_vendor/room_routes.hpp"
#include "fake_vendor/session_routes.hpp"
#include "fake_vendor/stop_signals.hpp"
#include "live_room/scripted_live_room.hpp"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using namespace zelto::testing;

namespace {

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The main widget page of the demo: its own page and scores view over the
// realtime reader the widget page tests use.
void serve_widget_page(FakeVendorService& pages) {
  const fs::path own = ZELTO_DEMO_PAGE_DIR;
  const std::string index = read_text(own / "index.html");
  const std::string scores = read_text(own / "scores.js");
  const std::string reader = read_text(ZELTO_WIDGET_READER_JS);
  pages.on("GET", "/widget_page/index.html", [index](const VendorCall&) { return VendorReply::file("text/html; charset=utf-8", index); });
  pages.on("GET", "/widget_page/app.js", [reader](const VendorCall&) { return VendorReply::file("text/javascript", reader); });
  pages.on("GET", "/widget_page/scores.js", [scores](const VendorCall&) { return VendorReply::file("text/javascript", scores); });
}

}  // namespace

int main(int argc, char** argv) {
  std::string env_file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--env" && i + 1 < argc) {
      env_file = argv[++i];
    } else {
      std::cerr << "usage: zelto-demo-peers --env FILE\n";
      return 2;
    }
  }
  if (env_file.empty()) {
    std::cerr << "usage: zelto-demo-peers --env FILE\n";
    return 2;
  }

  const sigset_t stop = zelto::testing::block_stop_signals();

  ScriptedLiveRoom room({.host = kDemoRoomTiktokId, .frame_every = std::chrono::milliseconds(700)});
  // The program's window calls it from its own origin.
  FakeVendorService api({.cors = true});
  AuthState auth;
  RoomState rooms;
  add_auth_routes(api, auth);
  add_room_routes(api, auth, rooms);
  seed_demo_account(auth, rooms);
  LiveRoutesState live;
  live.set_room(kDemoRoomTiktokId, {room.room_id(), true, room.push_url()});
  add_live_routes(api, live);
  // A free-mode preset of two anchors for the demo room, and the sessions
  // and rounds the operation deck plays with it.
  PresetState presets;
  add_preset_routes(api, presets);
  const auto mia = presets.seed_anchor({{"name", "Mia"}, {"roomTiktokId", kDemoRoomTiktokId}});
  const auto leo = presets.seed_anchor({{"name", "Leo"}, {"roomTiktokId", kDemoRoomTiktokId}});
  presets.seed_preset({{"name", "Free play"},
                       {"gameMode", "FREE"},
                       {"roomTiktokId", kDemoRoomTiktokId},
                       {"anchorIds", {mia["id"], leo["id"]}},
                       {"gameConfig", {{"free", {{"roundDuration", 120}}}}}});
  SessionState sessions;
  add_session_routes(api, sessions, &presets);

  // Widget pages come through the program's local proxy, which fetches them
  // from a remote host: a name under "localhost" reaches this loopback
  // server and still counts as one.
  FakeVendorService pages({.tls = false});
  serve_widget_page(pages);
  live.set_widget_origin("http://demo-widgets.localhost:" + std::to_string(pages.port()));

  const fs::path ca = fs::path(env_file).parent_path() / "demo-ca.pem";
  std::ofstream(ca) << ScriptedLiveRoom::ca_pem();
  std::ostringstream env;
  env << "ZELTO_DEV_API_BASE_URL=" << api.base_url() << "/api\n"
      << "ZELTO_DEV_TIKTOK_WEB_HOST=" << room.web_host() << "\n"
      << "ZELTO_DEV_CA_FILE=" << fs::absolute(ca).string() << "\n";
  {
    const std::string partial = env_file + ".part";
    std::ofstream(partial) << env.str();
    fs::rename(partial, env_file);
  }
  std::cout << env.str() << "demo account: " << kDemoEmail << " / " << kDemoPassword << " (room @"
            << kDemoRoomTiktokId << ")" << std::endl;

  zelto::testing::wait_for_stop_signal(stop);
  return 0;
}
