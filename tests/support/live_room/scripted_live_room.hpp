#pragma once
// A live room on loopback for tests and the demo: a stand-in for the
// platform's web site (HTTPS with the test certificate) with the room lookup,
// which says whether the room's host is live (every other host is offline in
// a room of its own), and the host's live page, whose script opens the
// room's push socket on the site's own address as the browser line expects;
// the webcast gift list, which names every gift the room sends;
// and a push server that plays a scripted room (gifts with
// combos, comments, likes, joins and follows) to whoever connects, one frame
// per interval, taking every reconnect in turn.

#include "support/fake_push_server.hpp"
#include "support/scripted_room.hpp"
#include "support/fake_http_server.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zelto::testing {

class ScriptedLiveRoom {
 public:
  struct Options {
    /// The live host (its TikTok unique id).
    std::string host = "host_one";
    std::chrono::milliseconds frame_every{400};
    /// What each frame carries.
    collector::testing::ScriptedRoom::Mix mix{};
    std::uint32_t seed = 25;
    bool live = true;
  };
  explicit ScriptedLiveRoom(Options options);
  ~ScriptedLiveRoom();
  ScriptedLiveRoom(const ScriptedLiveRoom&) = delete;
  ScriptedLiveRoom& operator=(const ScriptedLiveRoom&) = delete;

  /// The room id the lookup and the messages name.
  std::string room_id() const;
  /// The room the lookup names for every other host.
  static constexpr const char* kOfflineRoomId = "7999";
  /// "127.0.0.1:PORT" of the room lookup stand-in.
  std::string web_host() const;
  /// The push address ("ws://127.0.0.1:PORT/webcast/im/push/").
  std::string push_url() const;
  /// The host's live page ("https://127.0.0.1:PORT/@HOST/live").
  std::string page_url() const;
  /// The certificate the lookup stand-in serves.
  static std::string ca_pem();
  /// Every gift the room sends, as raw entries of the platform's gift list
  /// ({"id", "name", "diamond_count", "image": {"url_list"}, ...}): what the
  /// stand-in's "/webcast/gift/list/" answers under "data.gifts", and what
  /// a vendor's gift catalogue stand-in may serve. Each icon is
  /// "<icon_base>/<gift id>.svg" (`gift_icon_svg`), or with no base the
  /// picture itself as a data URL.
  static nlohmann::json gift_catalogue(const std::string& icon_base = {});
  /// The icon of one of the room's gifts (an SVG document); empty for
  /// another id.
  static std::string gift_icon_svg(std::uint64_t gift_id);
  /// Where the stand-in's gift list says the icons are (see above).
  void set_gift_icon_base(std::string base);

  void set_live(bool live) { live_ = live; }
  bool live() const { return live_; }
  /// Push connections made so far.
  std::size_t connections() const;
  /// Frames sent so far.
  std::uint64_t frames_sent() const { return frames_; }
  /// Ends the current push connection without a Close frame.
  void drop();
  /// Waits (real time, bounded) until `n` push connections were made.
  bool wait_connections(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  void pump(std::chrono::milliseconds every, collector::testing::ScriptedRoom::Mix mix, std::uint32_t seed);

  std::string gift_icon_base() const;

  std::string host_;
  mutable std::mutex icon_mutex_;
  std::string icon_base_;
  std::atomic<bool> live_;
  std::atomic<std::uint64_t> frames_{0};
  std::atomic<bool> stopping_{false};
  std::unique_ptr<collector::testing::FakePushServer> push_;
  std::unique_ptr<collector::testing::FakeHttpServer> web_;
  std::thread pump_;
};

}  // namespace zelto::testing
