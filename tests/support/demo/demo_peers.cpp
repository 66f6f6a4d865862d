#include "demo/demo_peers.hpp"

#include "fake_vendor/fake_vendor_service.hpp"
#include "fake_vendor/stand_in_routes.hpp"
#include "live_room/scripted_live_room.hpp"
#include "support/fake_room_service.hpp"

#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto::testing {

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// Each page's own files, and the realtime reader the widget page tests use
// as its app.js.
void serve_demo_widget_pages(FakeVendorService& pages) {
  const fs::path own = ZELTO_DEMO_DIR;
  const std::string reader = read_text(ZELTO_WIDGET_READER_JS);
  const std::pair<const char*, std::vector<const char*>> kPages[] = {
      {"widget_page", {"index.html", "scores.js"}},
      {"widget_fountain", {"index.html", "fountain.js"}},
      {"widget_label_printer", {"index.html", "printer.js"}},
  };
  for (const auto& [folder, files] : kPages) {
    const std::string base = std::string("/") + folder + "/";
    for (const char* file : files) {
      const std::string body = read_text(own / folder / file);
      const char* type = std::string_view(file).ends_with(".html") ? "text/html; charset=utf-8" : "text/javascript";
      pages.on("GET", base + file, [body, type](const VendorCall&) { return VendorReply::file(type, body); });
    }
    pages.on("GET", base + "app.js", [reader](const VendorCall&) { return VendorReply::file("text/javascript", reader); });
  }
}

// The states come before the servers whose handlers use them, so the
// servers stop first.
struct DemoPeers::Impl {
  explicit Impl(const Options& options)
      : round_seconds(options.round_seconds),
        room({.host = kDemoRoomTiktokId, .frame_every = options.frame_every, .mix = options.mix}) {}
  int round_seconds;
  ScriptedLiveRoom room;
  StandInRoutes routes;
  // The vendor's room service, which the program's cloud uplink joins on the
  // vendor's own address: the API server passes that route through to it.
  // The gifts the runtime settles there are the vendor's gift records (the
  // collector log's uploads are telemetry).
  uplink::testing::FakeRoomService room_service{
      {.tls = false, .on_event = [this](const nlohmann::json& frame) { routes.sessions.record_room_event(frame); }}};
  // The program's window calls it from its own origin.
  FakeVendorService api{{.cors = true}};
  // Widget pages come through the program's local proxy, which fetches them
  // from a remote host: a name under "localhost" reaches this loopback
  // server and still counts as one.
  FakeVendorService pages{{.tls = false}};
  std::string ca_file;

  void start() {
    routes.sessions.take_gifts_from_room_service();
    routes.add_to(api);
    // The demo account may reassign gifts from its reports.
    routes.auth.set_features(seed_demo_account(routes.auth, routes.rooms), {"GIFT_ASSIGNMENT"});
    routes.live.set_room(kDemoRoomTiktokId, {room.room_id(), true, room.push_url()});
    // A free-mode preset of two anchors for the demo room, and the sessions
    // and rounds the operation deck plays with it.
    auto& presets = routes.presets;
    const auto mia = presets.seed_anchor({{"name", "Mia"}, {"roomTiktokId", kDemoRoomTiktokId}});
    const auto leo = presets.seed_anchor({{"name", "Leo"}, {"roomTiktokId", kDemoRoomTiktokId}});
    presets.seed_preset({{"name", "Free play"},
                         {"gameMode", "FREE"},
                         {"roomTiktokId", kDemoRoomTiktokId},
                         {"anchorIds", {mia["id"], leo["id"]}},
                         {"gameConfig", {{"free", {{"roundDuration", round_seconds}}}}}});
    // The extra tools, with a second room to merge multi-team boards with
    // (invite code in the log of seed_merge_rank_room's answer).
    seed_demo_extra_tools(routes.extra_tools, kDemoRoomTiktokId);
    const unsigned short room_service_port = room_service.port();
    api.on("GET", "/api/ws/room", [room_service_port](const VendorCall&) { return VendorReply::tunnel(room_service_port); });
    serve_demo_widget_pages(pages);
    routes.live.set_widget_origin("http://demo-widgets.localhost:" + std::to_string(pages.port()));
  }
};

DemoPeers::DemoPeers(const fs::path& ca_file, Options options) : impl_(std::make_unique<Impl>(options)) {
  impl_->start();
  std::ofstream(ca_file) << ScriptedLiveRoom::ca_pem();
  impl_->ca_file = fs::absolute(ca_file).string();
}

DemoPeers::~DemoPeers() = default;

const CollectorLogState& DemoPeers::collector_log() const { return impl_->routes.collector_log; }
const SessionState& DemoPeers::sessions() const { return impl_->routes.sessions; }
const uplink::testing::FakeRoomService& DemoPeers::room_service() const { return impl_->room_service; }
std::string DemoPeers::live_page_url() const { return impl_->room.page_url(); }

std::vector<std::string> DemoPeers::env() const {
  return {"ZELTO_DEV_API_BASE_URL=" + impl_->api.base_url() + "/api",
          "ZELTO_DEV_TIKTOK_WEB_HOST=" + impl_->room.web_host(), "ZELTO_DEV_CA_FILE=" + impl_->ca_file};
}

}  // namespace zelto::testing
