#include "live_room/scripted_live_room.hpp"

#include "support/scripted_room.hpp"
#include "support/test_certificate.hpp"

#include <nlohmann/json.hpp>

namespace zelto::testing {

using collector::testing::CannedReply;
using collector::testing::FakeHttpServer;
using collector::testing::FakePushServer;
using collector::testing::RecordedRequest;
using collector::testing::ScriptedRoom;

namespace {

constexpr const char* kPushPath = "/webcast/im/push/";

// The host's live page: it opens the room's push socket as the platform's
// page does, and tells whoever looks at the window what it is.
std::string live_page(const std::string& room_id) {
  return R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Demo live room</title>
<style>
  body { margin: 0; display: grid; place-items: center; min-height: 100vh; background: #10121a; color: #f2f3f7;
         font: 16px/1.5 system-ui, sans-serif; }
  main { max-width: 34em; padding: 24px; text-align: center; }
  h1 { font-size: 22px; margin: 0 0 8px; }
  #state { opacity: 0.8; font-variant-numeric: tabular-nums; }
</style></head>
<body><main>
<h1>Demo live room</h1>
<p>A loopback stand-in of the live page. Zelto Desk reads the room's events from this window; leave it open.</p>
<p id="state">connecting to the room…</p>
</main>
<script>
(function () {
  var state = document.getElementById("state");
  var frames = 0;
  function open() {
    var ws = new WebSocket("wss://" + location.host + ")" + std::string(kPushPath) + R"(?room_id=)" + room_id + R"(");
    ws.binaryType = "arraybuffer";
    ws.addEventListener("open", function () { state.textContent = "connected: waiting for the room's events"; });
    ws.addEventListener("message", function () { state.textContent = "events received: " + (++frames); });
    ws.addEventListener("close", function () {
      state.textContent = "the room's connection closed; reconnecting…";
      setTimeout(open, 2000);
    });
  }
  open();
})();
</script></body></html>
)";
}

}  // namespace

ScriptedLiveRoom::ScriptedLiveRoom(Options options) : host_(options.host), live_(options.live) {
  push_ = std::make_unique<FakePushServer>(FakePushServer::Options{.accept_many = true});
  // The room lookup: user status 2 while the host is live, 4 otherwise.
  const std::string asked = "uniqueId=" + options.host + "&";
  const std::string page = "/@" + options.host + "/live";
  web_ = std::make_unique<FakeHttpServer>(
      [this, asked, page](const RecordedRequest& request) {
        const std::string path = request.target.substr(0, request.target.find('?'));
        if (path == page || path == page + "/")
          return CannedReply{200, live_page(room_id()), "text/html; charset=utf-8"};
        // The page's push socket, on the site's own address as the
        // platform's page opens it, is the push server's.
        if (path == kPushPath) {
          CannedReply through;
          through.tunnel_port = push_->port();
          return through;
        }
        const bool ours = request.target.find(asked) != std::string::npos;
        const nlohmann::json user{{"roomId", ours ? room_id() : std::string(kOfflineRoomId)},
                                  {"status", ours && live_ ? 2 : 4}};
        return CannedReply{200, nlohmann::json{{"data", {{"user", user}}}}.dump()};
      },
      true);
  pump_ = std::thread([this, options] { pump(options.frame_every, options.mix, options.seed); });
}

ScriptedLiveRoom::~ScriptedLiveRoom() {
  stopping_ = true;
  if (pump_.joinable()) pump_.join();
}

std::string ScriptedLiveRoom::room_id() const { return std::to_string(ScriptedRoom::kRoomId); }
std::string ScriptedLiveRoom::web_host() const { return web_->authority(); }
std::string ScriptedLiveRoom::push_url() const { return push_->url(kPushPath); }
std::string ScriptedLiveRoom::page_url() const { return "https://" + web_->authority() + "/@" + host_ + "/live"; }
std::string ScriptedLiveRoom::ca_pem() { return collector::testing::test_certificate().cert_pem; }
std::size_t ScriptedLiveRoom::connections() const { return push_->connections(); }
void ScriptedLiveRoom::drop() { push_->drop(); }
bool ScriptedLiveRoom::wait_connections(std::size_t n, std::chrono::milliseconds limit) const {
  return push_->wait_connections(n, limit);
}

void ScriptedLiveRoom::pump(std::chrono::milliseconds every, ScriptedRoom::Mix mix, std::uint32_t seed) {
  ScriptedRoom room(mix, seed);
  const auto step = std::chrono::milliseconds(20);
  auto due = std::chrono::steady_clock::now() + every;
  while (!stopping_) {
    std::this_thread::sleep_for(step);
    if (std::chrono::steady_clock::now() < due) continue;
    due += every;
    if (!live_ || push_->connections() == 0) continue;
    push_->send_binary(room.next_frame());
    ++frames_;
  }
}

}  // namespace zelto::testing
