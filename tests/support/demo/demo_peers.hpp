#pragma once
// The loopback peers of `make demo`: the fake vendor service with the demo
// account, its live-client, widget-link and collector-log routes, a
// free-mode preset of two anchors, a plain page server for the main,
// fountain and label-printer widget pages, a scripted live room (a stand-in of the live site with the room
// lookup and the host's live page, and the push server) for the demo
// account's room, and the vendor's room service for the cloud uplink, whose
// settled gifts are the vendor's gift records (what the reports show).
//
//   zelto::testing::DemoPeers peers(dir / "demo-ca.pem");
//   for (const auto& line : peers.env()) ...   // ZELTO_DEV_API_BASE_URL=...

#include "support/scripted_room.hpp"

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
class SessionState;
class FakeVendorService;

/// Serves the demo's own widget pages on `pages`: the main widget
/// ("/widget_page/"), the fountain ("/widget_fountain/") and the label
/// printer ("/widget_label_printer/"), each over the realtime reader that
/// opens the link named in its address.
void serve_demo_widget_pages(FakeVendorService& pages);

class DemoPeers {
 public:
  /// How the scripted room plays and how long the preset's rounds last; the
  /// defaults are the demo's (a frame every 0.7 s).
  struct Options {
    std::chrono::milliseconds frame_every{700};
    collector::testing::ScriptedRoom::Mix mix{};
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
