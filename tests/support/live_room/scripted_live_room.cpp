/*
 * Plays a live room on loopback. A web server answers the live page, the gift list and the room
 * lookup, and hands the page's socket path on to a separate push server. A background thread takes
 * frames from a scripted room and sends them through that push server. The live flag is shared: it
 * sets the status the lookup reports and pauses the frames.
 */
#include "live_room/scripted_live_room.hpp"

#include "support/scripted_room.hpp"
#include "support/test_certificate.hpp"

#include <cctype>
#include <iterator>

namespace zelto::testing {

using collector::testing::CannedReply;
using collector::testing::FakeHttpServer;
using collector::testing::FakePushServer;
using collector::testing::RecordedRequest;
using collector::testing::ScriptedRoom;

namespace {

// The page's script, the web handler and push_url share this path; a socket opened on another one
// would be answered as a room lookup.
constexpr const char* kPushPath = "/webcast/im/push/";
constexpr const char* kGiftListPath = "/webcast/gift/list/";

// A data URL of `text` (the page takes data images).
std::string data_url(const std::string& type, const std::string& text) {
  std::string url = "data:" + type + ",";
  for (const unsigned char c : text) {
    // Everything outside this set is percent-encoded. A bare '#', as in the badge colours, would
    // start a fragment and cut the picture short.
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '/' || c == ':' || c == '=' || c == '\'') {
      url += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      url += '%';
      // High half first: '<' is 0x3C, so it becomes %3C. The unsigned type of c keeps both indexes
      // within 0 to 15.
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

// The host's live page: it opens the room's push socket as the platform's
// page does, and tells whoever looks at the window what it is.
std::string live_page(const std::string& room_id) {
  // The raw literal is interrupted inside a script string to insert the path and room id; the
  // quote opened before the path is closed by the last piece. A parenthesis followed by a double
  // quote in the page text would end the literal early.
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
  // The "&" closing the searched text keeps "host_one" from matching "uniqueId=host_one2&", so a
  // lookup must have another parameter after the host's id to be recognised.
  const std::string page = "/@" + options.host + "/live";
  web_ = std::make_unique<FakeHttpServer>(
      [this, asked, page](const RecordedRequest& request) {
        // Without a query, find gives npos and substr keeps the whole target.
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
        // The same list for the room and for the platform's default table.
        if (path == kGiftListPath || path + "/" == kGiftListPath) {
          // Built for each request, so a changed icon base shows in the next answer.
          const nlohmann::json gifts = gift_catalogue(gift_icon_base());
          return CannedReply{200, nlohmann::json{{"data", {{"gifts", gifts}}}, {"status_code", 0}}.dump()};
        }
        // Any remaining path counts as a room lookup. The scripted host keeps its room id even
        // while offline and only its status changes; other hosts get kOfflineRoomId with status 4.
        const bool ours = request.target.find(asked) != std::string::npos;
        const nlohmann::json user{{"roomId", ours ? room_id() : std::string(kOfflineRoomId)},
                                  {"status", ours && live_ ? 2 : 4}};
        return CannedReply{200, nlohmann::json{{"data", {{"user", user}}}}.dump()};
      },
      true);
  // Started last because pump uses push_. The options are copied into the thread, since the
  // constructor's parameter is gone once it returns.
  pump_ = std::thread([this, options] { pump(options.frame_every, options.mix, options.seed); });
}

ScriptedLiveRoom::~ScriptedLiveRoom() {
  // The flag must be set before the join, or pump would never leave its loop. Joining here ends
  // the thread while push_ still exists.
  stopping_ = true;
  if (pump_.joinable()) pump_.join();
}

std::string ScriptedLiveRoom::room_id() const { return std::to_string(ScriptedRoom::kRoomId); }
std::string ScriptedLiveRoom::web_host() const { return web_->authority(); }
// Leads straight to the push server, not through the web server's tunnel as the page's socket
// does.
std::string ScriptedLiveRoom::push_url() const { return push_->url(kPushPath); }
std::string ScriptedLiveRoom::page_url() const { return "https://" + web_->authority() + "/@" + host_ + "/live"; }
std::string ScriptedLiveRoom::ca_pem() { return collector::testing::test_certificate().cert_pem; }

// A round badge of the gift's own colour with its initial.
std::string ScriptedLiveRoom::gift_icon_svg(std::uint64_t gift_id) {
  const char* colours[] = {"#ff5c8a", "#9b5cff", "#e0453a"};
  const auto& kinds = ScriptedRoom::gift_kinds();
  // The colour follows the gift's position in the list, not its id, and wraps after three:
  // position 3 gives 3 % 3 = 0, the first colour again.
  for (std::size_t n = 0; n < kinds.size(); ++n) {
    if (kinds[n].id != gift_id) continue;
    return "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 48 48'><circle cx='24' cy='24' r='22' fill='" +
           std::string(colours[n % std::size(colours)]) +
           "'/><text x='24' y='32' font-size='22' font-family='sans-serif' text-anchor='middle' fill='white'>" +
           std::string(kinds[n].name).substr(0, 1) + "</text></svg>";
  }
  return {};
}

nlohmann::json ScriptedLiveRoom::gift_catalogue(const std::string& icon_base) {
  nlohmann::json gifts = nlohmann::json::array();
  for (const auto& kind : ScriptedRoom::gift_kinds()) {
    const std::string name = kind.name;
    const std::string icon = icon_base.empty() ? data_url("image/svg+xml", gift_icon_svg(kind.id))
                                               : icon_base + "/" + std::to_string(kind.id) + ".svg";
    gifts.push_back({{"id", kind.id},
                     {"name", name},
                     {"diamond_count", kind.diamonds},
                     {"combo", kind.combo},
                     {"type", kind.combo ? 1 : 2},
                     {"duration", 1000},
                     {"describe", "sent " + name},
                     {"is_displayed_on_panel", true},
                     {"image", {{"url_list", {icon}}}}});
  }
  return gifts;
}

void ScriptedLiveRoom::set_gift_icon_base(std::string base) {
  std::lock_guard lock(icon_mutex_);
  icon_base_ = std::move(base);
}

std::string ScriptedLiveRoom::gift_icon_base() const {
  // Returns a copy made under the lock, so a caller never reads the text while set_gift_icon_base
  // replaces it.
  std::lock_guard lock(icon_mutex_);
  return icon_base_;
}

std::size_t ScriptedLiveRoom::connections() const { return push_->connections(); }
void ScriptedLiveRoom::drop() { push_->drop(); }
bool ScriptedLiveRoom::wait_connections(std::size_t n, std::chrono::milliseconds limit) const {
  return push_->wait_connections(n, limit);
}

void ScriptedLiveRoom::pump(std::chrono::milliseconds every, ScriptedRoom::Mix mix, std::uint32_t seed) {
  // The scripted room belongs to this thread alone and needs no lock.
  ScriptedRoom room(mix, seed);
  // Short sleeps let the loop notice stopping_ within about one step, however long the frame
  // interval is. They also cap the rate at one frame per step.
  const auto step = std::chrono::milliseconds(20);
  auto due = std::chrono::steady_clock::now() + every;
  while (!stopping_) {
    std::this_thread::sleep_for(step);
    if (std::chrono::steady_clock::now() < due) continue;
    // Counted from the previous due time, not from now, so lateness does not add up: with 400 ms
    // frames, one sent at 410 ms still leaves the next due at 800 ms.
    due += every;
    // The due time has already moved on, so a pause causes no burst afterwards. next_frame is not
    // called meanwhile, and the script resumes where it stopped.
    if (!live_ || push_->connections() == 0) continue;
    push_->send_binary(room.next_frame());
    ++frames_;
  }
}

}  // namespace zelto::testing
