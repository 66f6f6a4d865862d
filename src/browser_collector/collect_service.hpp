#pragma once
// The browser collector as the application runs it: its settings and the live
// room's browser line.

#include "browser_collector/collect_bridge.hpp"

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

/// Registers the live room's browser line (`BrowserCollector`), which runs
/// one collection session on the application's shell and clock.
void start_browser_collector(App& app);

}  // namespace zelto::app::browser_collect
