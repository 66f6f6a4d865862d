#pragma once
// The loopback peers of `make demo`: the fake vendor service with the demo
// account, its live-client, widget-link and collector-log routes, a
// free-mode preset of two anchors and a preset of each other mode with the
// room's gifts as target gifts (the room's gift catalogue), a plain page
// server for the widget pages of the main widget, the games' side widgets
// and every extra tool, a scripted live room (a stand-in of the live site with the room
// lookup and the host's live page, and the push server) for the demo
// account's room, and the vendor's room service for the cloud uplink, whose
// settled gifts are the vendor's gift records (what the reports show).
//
//   zelto::testing::DemoPeers peers(dir / "demo-ca.pem");
//   for (const auto& line : peers.env()) ...   // ZELTO_DEV_API_BASE_URL=...

#include "support/scripted_room.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zelto::uplink::testing {
class FakeRoomService;
}

namespace zelto::testing {

class CollectorLogState;
class ExtraToolState;
class FakeVendorService;
class LiveRoutesState;
class PresetState;
class SessionState;
class ToolState;

/// Where the pages of the tools whose state the vendor keeps (timer, gift
/// counter, check-in, interaction goal, lucky fans, multi-team rank) read
/// it: the launch codes the vendor resolved, and the tools' records. Each
/// outlives the page server; without them those pages stay empty.
struct DemoWidgetFeeds {
  const LiveRoutesState* links = nullptr;
  const ToolState* tools = nullptr;
  ExtraToolState* extra_tools = nullptr;
};

/// Serves the demo's own widget pages on `pages`: the main widget
/// ("/widget_page/"), the fountain ("/widget_fountain/"), the label printer
/// ("/widget_label_printer/") and a plain page for every other tool
/// ("/widget_like_board/", "/widget_check_in/", ...). The pages of the tools
/// the local widget server feeds read the realtime link named in their
/// address; the others poll "feed?code=" next to their page, which answers
/// the tool's state from `feeds`.
void serve_demo_widget_pages(FakeVendorService& pages, DemoWidgetFeeds feeds = {});

/// Serves the icons of the demo room's gifts on `vendor` as
/// "<path>/<gift id>.svg".
void serve_demo_gift_icons(FakeVendorService& vendor, const std::string& path);

/// Seeds `presets` with the gift catalogue of the demo's scripted room (its
/// icons under `icon_base`, as `serve_demo_gift_icons` serves them) and, for
/// `room`, a preset of each game mode but free (PK with a revive, multi-PK,
/// sticker, solo) over `anchors` (library anchors, at least three for PK's
/// rotation), whose target gifts are the room's gifts.
void seed_demo_game_presets(PresetState& presets, const std::string& room, int round_seconds,
                            const std::vector<nlohmann::json>& anchors, const std::string& icon_base);

/// The demo's vote ("Tonight's pick"): one option per demo anchor, counted
/// by the option's number or its text.
nlohmann::json demo_vote_settings();
/// What the demo room's voting viewers comment: the vote's option numbers
/// and its texts, typed the way viewers type them.
std::vector<std::string> demo_vote_comments();

class DemoPeers {
 public:
  /// How the scripted room plays and how long the preset's rounds last; the
  /// defaults are the demo's (a frame every 0.7 s, a rose in each besides
  /// the usual gifts, and viewers who vote).
  struct Options {
    std::chrono::milliseconds frame_every{700};
    collector::testing::ScriptedRoom::Mix mix{.minor_singles = 1, .votes = demo_vote_comments()};
    int round_seconds = 120;
  };
  /// Starts every peer and writes the certificate they serve under to
  /// `ca_file`.
  explicit DemoPeers(const std::filesystem::path& ca_file) : DemoPeers(ca_file, Options{}) {}
  DemoPeers(const std::filesystem::path& ca_file, Options options);
  ~DemoPeers();
  DemoPeers(const DemoPeers&) = delete;
  DemoPeers& operator=(const DemoPeers&) = delete;

  /// The development settings that point the program at the peers, one
  /// NAME=value each.
  std::vector<std::string> env() const;
  /// What the vendor's collector-log routes received.
  const CollectorLogState& collector_log() const;
  /// The vendor's sessions, rounds and gift records.
  const SessionState& sessions() const;
  /// The room service the program's uplink joins.
  const uplink::testing::FakeRoomService& room_service() const;
  /// The demo host's page on the live site stand-in.
  std::string live_page_url() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelto::testing
