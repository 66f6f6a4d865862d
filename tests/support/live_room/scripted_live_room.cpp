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

ScriptedLiveRoom::ScriptedLiveRoom(Options options) : live_(options.live) {
  push_ = std::make_unique<FakePushServer>(FakePushServer::Options{.accept_many = true});
  // The room lookup: user status 2 while the host is live, 4 otherwise.
  const std::string asked = "uniqueId=" + options.host + "&";
  web_ = std::make_unique<FakeHttpServer>(
      [this, asked](const RecordedRequest& request) {
        const bool ours = request.target.find(asked) != std::string::npos;
        const nlohmann::json user{{"roomId", ours ? room_id() : std::string(kOfflineRoomId)},
                                  {"status", ours && live_ ? 2 : 4}};
        return CannedReply{200, nlohmann::json{{"data", {{"user", user}}}}.dump()};
      },
      true);
  pump_ = std::thread([this, options] { pump(options.frame_every, options.seed); });
}

ScriptedLiveRoom::~ScriptedLiveRoom() {
  stopping_ = true;
  if (pump_.joinable()) pump_.join();
}

std::string ScriptedLiveRoom::room_id() const { return std::to_string(ScriptedRoom::kRoomId); }
std::string ScriptedLiveRoom::web_host() const { return web_->authority(); }
std::string ScriptedLiveRoom::push_url() const { return push_->url("/webcast/im/push/"); }
std::string ScriptedLiveRoom::ca_pem() { return collector::testing::test_certificate().cert_pem; }
std::size_t ScriptedLiveRoom::connections() const { return push_->connections(); }
void ScriptedLiveRoom::drop() { push_->drop(); }
bool ScriptedLiveRoom::wait_connections(std::size_t n, std::chrono::milliseconds limit) const {
  return push_->wait_connections(n, limit);
}

void ScriptedLiveRoom::pump(std::chrono::milliseconds every, std::uint32_t seed) {
  ScriptedRoom room({}, seed);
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
