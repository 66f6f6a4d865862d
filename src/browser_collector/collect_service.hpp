#pragma once
// The browser collector as the application runs it: its settings and the live
// room's browser line.

#include "browser_collector/collect_bridge.hpp"
#include "live/live_ws_service.hpp"

#include <memory>
#include <string>

namespace zelto::app {
class App;
}

namespace zelto::app::browser_collect {

/// Registered before set-up to change the defaults (tests point the live
/// site at a loopback page).
struct BrowserCollectorSettings {
  /// "scheme://host[:port]" of the live site.
  std::string page_origin = "https://www.tiktok.com";
  BridgeLimits limits;
};

/// The live room's browser line, registered (`BrowserCollector`) and
/// answered: it runs one collection session on the application's shell and
/// clock. `settings` absent: the defaults. `room_api` is the context the live
/// room reaches the room API with (its hosts, certificates and counters;
/// `live_ws_settings_for`), which the line's room-status checks use too.
BrowserCollector start_browser_collector(App& app, std::shared_ptr<const BrowserCollectorSettings> settings,
                                         collector::CollectorContext room_api);

}  // namespace zelto::app::browser_collect
