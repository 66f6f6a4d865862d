#pragma once
// The whole road of a live room on the application's real services: the
// headless shell, the runtime service with the local widget server (on a
// free port), the label-printer relay and the live room service, pointed at
// the loopback vendor peers; only the platform is faked. Every event the
// user interface would receive goes to a sink the test or benchmark sets
// (nothing is recorded, so a long run keeps no history), except the
// connection statuses, which are kept.
#include "app_context/command_dispatch.hpp"
#include "commands/commands.hpp"
#include "live/live_ws_service.hpp"
#include "live/tests/live_lookup_peers.hpp"
#include "relays/label_printer_relay.hpp"
#include "widget_links/local_widget_state.hpp"
#include "runtime/runtime_service.hpp"
#include "app_context/tests/test_support.hpp"
#include "support/closed_port.hpp"
#include "widget_server/server.hpp"

#include <nlohmann/json.hpp>

#include <cctype>
#include <string_view>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zelto::app::testing {

struct LiveRoadRig {
  using Json = nlohmann::json;

  /// The snapshot's own "totalDiamonds" in a written state: the last one of
  /// the text, its top-level keys being written in order and none nested after
  /// it. Null when there is none.
  static Json total_diamonds_of(const JsonPieces& row) {
    constexpr std::string_view key = "\"totalDiamonds\":";
    // A number is never cut between blocks: the last block that has the key
    // has its last one. The key is the snapshot's own, never a list entry's.
    for (auto block = row.blocks().rbegin(); block != row.blocks().rend(); ++block) {
      if ((*block)->entry_block()) continue;
      const std::string& text = (*block)->text();
      const auto at = text.rfind(key);
      if (at == std::string::npos) continue;
      std::size_t end = at + key.size();
      while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '-')) ++end;
      if (end == at + key.size()) return nullptr;
      return Json::parse(text.substr(at + key.size(), end - at - key.size()), nullptr, false);
    }
    return nullptr;
  }
  /// Receives every event but "live-ws-status": name, payload.
  using Sink = std::function<void(const std::string&, const Json&)>;

 private:
  // Declared before the application so that they outlive it: its threads
  // deliver events to them until it has stopped.
  Sink sink_;
  mutable std::mutex mutex_;
  std::vector<Json> statuses_;

 public:
  /// `clock`, when given, runs every timer of the services, the collectors'
  /// watchdog and heartbeat included.
  LiveRoadRig(const std::string& tag, const LookupPeers& vendor, Sink sink, const Clock* clock = nullptr)
      : sink_(std::move(sink)), f(tag, options_with(clock)) {
    f.shell.set_event_sink([this](const std::string&, const std::string& event, const Json& payload) {
      if (event == "live-ws-status") {
        std::lock_guard lock(mutex_);
        statuses_.push_back(payload);
      } else if (sink_) {
        sink_(event, payload);
      }
    });
    // The user interface's state is written as text and can be tens of
    // megabytes late in a long round: the peers here read only its total, so
    // it is not parsed whole on the runtime's thread. The sink gets the total,
    // the text's size ("textBytes") and the bytes its blocks hold, some
    // packed ("heldBytes").
    f.shell.set_event_text_sink([this](const std::string& event, const JsonPieces& text) {
      if (sink_) {
        std::size_t held = 0;
        for (const auto& block : text.blocks()) held += block->held_bytes();
        sink_(event, Json{{"payload", {{"totalDiamonds", total_diamonds_of(text)}}},
                          {"textBytes", text.text_size()},
                          {"heldBytes", held}});
      }
    });
    auto widget_settings = std::make_shared<widget::LocalWidgetServerSettings>();
    widget_settings->port = 0;
    f.app->services().add<widget::LocalWidgetServerSettings>(widget_settings);
    start_with_commands(f, std::make_shared<const CommandTable>(build_command_table()));
    LiveWsSettings settings = vendor.settings();
    f.shell.run_on_window_thread([&] {
      auto [runtime, widgets] = start_runtime_with_widgets(*f.app);
      auto label_printer = std::make_shared<LabelPrinterRelay>(widgets);
      f.app->services().add<LabelPrinterRelay>(label_printer, "LabelPrinterRelay");
      spawn(f.app->runtime().executor(), run_label_printer_relay(label_printer, f.app->clock()),
            "label printer relay");
      start_live_ws_service(*f.app,
                            {.runtime = runtime, .dispatch = {.widgets = widgets, .label_printer = label_printer}},
                            std::move(settings));
    });
  }

  /// A command as the main window calls it; the answer, or the error text
  /// as {"error": …}.
  Json call(const std::string& command, Json args = Json::object()) {
    auto answer = f.shell.call("main", command, std::move(args));
    return answer.ok ? answer.json() : Json{{"error", answer.body}};
  }

  /// The runtime configuration of that round, its uplink at `uplink_base`.
  static Json free_round(std::int64_t seconds, const std::string& uplink_base) {
    return {
        {"roomId", "room-db-1"},
        {"roomTiktokId", "anchor-room"},
        {"sessionId", "s1"},
        {"sessionStatus", "running"},
        {"currentRound", 1},
        {"accessToken", "tok-live-123456"},
        {"serverBaseUrl", uplink_base},
        {"preset",
         {{"id", "p1"},
          {"name", "Friday"},
          {"mode", "free"},
          {"widgetToken", "w-road"},
          {"anchors", {{{"id", "a1"}, {"name", "Anna"}}, {{"id", "a2"}, {"name", "Bea"}}}},
          {"config", {{"free", {{"roundDuration", seconds}}}}}}}};
  }

  /// Configures a free round of two anchors lasting `seconds`, with the
  /// widget link "road-code" for the widget token, and starts it; the
  /// first failed answer, or empty.
  std::string start_free_round(std::int64_t seconds) {
    const Json configure = free_round(seconds, "http://" + uplink.authority());
    const Json configured = call("runtime_configure", {{"payload", configure}});
    if (configured.value("success", false) != true) return "runtime_configure: " + configured.dump();
    const Json started = call("runtime_start");
    if (started.value("success", false) != true) return "runtime_start: " + started.dump();
    return "";
  }

  /// Connects to the host's room through the connect command.
  Json connect(const LookupPeers& vendor) {
    const Json payload = {{"hostName", "@anchor"},
                          {"roomTiktokId", "anchor-room"},
                          {"authorization", "tok"},
                          {"serverBaseUrl", vendor.product_base()}};
    return call("live_ws_connect", {{"payload", payload}});
  }

  std::vector<Json> statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
  }

  static App::Options options_with(const Clock* clock) {
    App::Options options;
    if (clock != nullptr) options.clock = clock;
    return options;
  }

  AppFixture f;
  collector::testing::ClosedPort uplink;
};

}  // namespace zelto::app::testing
