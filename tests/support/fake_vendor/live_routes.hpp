#pragma once
// The vendor routes live collection reaches: the product server's live-user
// and live-connection data that the native live room service asks for
// before it opens the push connection, and the runtime-link resolution of
// the widget links. Rooms are set per live host; each resolved link gets a
// fresh launch code and points at the widget page origin of the state.

#include "fake_vendor/fake_vendor_service.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zelto::testing {

struct LiveRoomRoute {
  std::string room_id;
  bool live = true;
  /// The push address the connection data names.
  std::string push_url;
};

class LiveRoutesState {
 public:
  /// `host` as the page sends it; compared trimmed of "@" and lower-cased.
  void set_room(const std::string& host, LiveRoomRoute room);
  std::optional<LiveRoomRoute> room(const std::string& host) const;
  std::optional<LiveRoomRoute> room_by_id(const std::string& room_id) const;
  /// Where resolved widget links point ("http://host:port"); the vendor's
  /// own origin when empty.
  void set_widget_origin(std::string origin);
  std::string widget_origin() const;
  /// The launch codes handed out so far, oldest first.
  std::vector<std::string> launch_codes() const;
  /// The next launch code (recorded).
  std::string next_launch_code();

  /// What a launch code was resolved for: the widget's view type and its
  /// resource (the tool configuration's id).
  struct ResolvedLink {
    std::string view_type;
    std::string resource_id;
  };
  void remember_link(const std::string& code, ResolvedLink link);
  std::optional<ResolvedLink> link(const std::string& code) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, LiveRoomRoute> rooms_;
  std::string widget_origin_;
  std::vector<std::string> codes_;
  std::map<std::string, ResolvedLink> links_;
};

/// The widget page path of a view type ("main" → "/widget_page/index.html"),
/// empty for an unknown one.
std::string widget_page_path(const std::string& view_type);

/// GET /api/live-client/liveUserData, GET /api/live-client/liveConnectionData
/// and POST /api/runtime-links/resolve over `state`, which must outlive the
/// service.
void add_live_routes(FakeVendorService& vendor, LiveRoutesState& state);
/// POST /api/runtime-links/resolve alone: each link a fresh launch code
/// (remembered with what it was resolved for) on the state's widget origin.
void add_widget_link_route(FakeVendorService& vendor, LiveRoutesState& state);

}  // namespace zelto::testing
