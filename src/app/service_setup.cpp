#include "app/service_setup.hpp"

#include "handle/app.hpp"
#include "handle/dev_vendor.hpp"
#include "collector_log/collector_log_service.hpp"
#include "pipeline_counters/pipeline_counters.hpp"
#include "pipeline_diagnostics/pipeline_diagnostics.hpp"
#include "browser_collector/collect_service.hpp"
#include "interaction_goals/interaction_goal_service.hpp"
#include "check_in/check_in_service.hpp"
#include "relays/label_printer_relay.hpp"
#include "commands/tiktok_live_commands.hpp"
#include "live/live_dev_settings.hpp"
#include "live/live_ws_service.hpp"
#include "relays/local_widget_state.hpp"
#include "runtime/cloud_uplink.hpp"
#include "runtime/runtime_service.hpp"
#include "timed_features/timed_feature_service.hpp"
#include "session/access_token.hpp"
#include "update/app_update.hpp"
#include "tools/additional_service.hpp"
#include "core/log/log.hpp"
#include "core/log/log_setup.hpp"
#include "core/runtime.hpp"
#include "shell/app_handle.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

namespace zelto::app {

std::string to_string(const PhysicalRect& r) {
  return fmt::format("PhysicalRect {{ x: {}, y: {}, width: {}, height: {} }}", r.x, r.y, r.width, r.height);
}

Shift work_area_shift(const PhysicalRect& w, const PhysicalRect& r) {
  // In 64 bits: work area and content near the 32-bit limits must not wrap.
  auto place = [](std::int64_t start, std::int64_t length, std::int64_t pos, std::int64_t size) {
    return std::max(start, std::min(pos, start + length - size));
  };
  const std::int64_t x = place(w.x, w.width, r.x, r.width);
  const std::int64_t y = place(w.y, w.height, r.y, r.height);
  return {static_cast<std::int32_t>(x - r.x), static_cast<std::int32_t>(y - r.y)};
}

void correct_main_window_position(shell::AppHandle& shell) {
  auto window = shell.get_window("main");
  if (!window) return;
  auto monitor = window->current_monitor();
  auto outer = window->outer_position();
  auto inner = window->inner_position();
  auto size = window->inner_size();
  if (!monitor.ok() || !*monitor || !outer.ok() || !inner.ok() || !size.ok()) return;
  const shell::Monitor& m = **monitor;
  const PhysicalRect work{m.work_position.x, m.work_position.y, m.work_size.width, m.work_size.height};
  const PhysicalRect content{inner->x, inner->y, size->width, size->height};
  const Shift shift = work_area_shift(work, content);
  if (shift.dx == 0 && shift.dy == 0) return;
  ZLOG_INFO("zelto_desk::windows", fmt::format("[Window] 主窗口启动时超出工作区,挪回 dx={} dy={} content={} work_area={}",
                                               shift.dx, shift.dy, to_string(content), to_string(work)));
  (void)window->set_outer_position({outer->x + shift.dx, outer->y + shift.dy});
}

void init_app_services(App& app) {
  // 1. Logging, before anything that could log.
  auto guard = std::make_shared<log::LogWriterGuard>(log::init_logging(app.options().log_folder));
  app.services().add<log::LogWriterGuard>(std::move(guard), "LogWriterGuard");
  set_task_failure_handler([](const std::string& task, const std::string& what) {
    ZLOG_ERROR("zelto_desk::runtime", "task failed", log::kv("task", task), log::kv("error", what));
  });

  // 2. The main window back into its monitor's work area.
  correct_main_window_position(app.shell());

  // 3. The service objects, each created, started and registered in this
  //    order (a service's tasks may already run before the next step). Each
  //    subsystem adds its step here when it exists, and fills its part of
  //    app.shutdown_hooks() as it registers:
  //    3  AppUpdateState (empty)
  //    4  CollectorLogService: bounded queue of 2064 commands, two counters;
  //       the collector-log actor, then the 500 ms ticker; registered.
  //       Shutdown hooks: record_shutdown, take_telemetry_dropped,
  //       flush_collector_log.
  //    5  the pipeline diagnostics task, with a CollectorLogService handle
  //    6  RuntimeService: the runtime actor (application handle, queue,
  //       an empty LocalWidgetState, a CollectorLogService handle) and the
  //       one-second tick task; register RuntimeService, then LocalWidgetState.
  //       Shutdown hook: shutdown_runtime (1.5 s grace).
  //    7  TimedFeatureService: its actor; registered
  //    8  CheckInService: its actor with the document
  //       {"runtimes": {}, "configs": {}} and an HTTP client with default
  //       settings; registered (sender and document)
  //    9  InteractionGoalService: its actor; registered
  //    10 LabelPrinterRelay: the relay state and its task; registered
  //    11 AdditionalService: its actor, with an HTTP client of default
  //       settings; registered
  //    12 LiveWsService: status "idle", diagnostics off; registered.
  //       Shutdown hook: stop_live_room.
  // Step 3: the update state, empty.
  app.services().add<AppUpdateState>(std::make_shared<AppUpdateState>(), "AppUpdateState");
  // Step 4: the collector log, its actor and its ticker.
  auto collector_log = start_collector_log_service(app, {.client = dev_vendor_client()}).service;
  // Step 5: the pipeline summaries every minute.
  spawn(app.runtime().executor(),
        pipeline_diagnostics_summary_task(*collector_log, app.clock(), pipeline_counters(),
                                          browser_collect::active_collect_slot()),
        "pipeline diagnostics");
  // Step 6: the runtime service.
  // The runtime actor starts the widget server when it first runs and sets
  // the LocalWidgetState cell, registered right after RuntimeService.
  auto widgets = std::make_shared<widget::LocalWidgetState>();
  RuntimeServiceDeps runtime_deps;
  runtime_deps.start_widgets = local_widget_starter(app, widgets);
  // The cloud uplink: the runtime actor creates its one client as it starts.
  // A development run's stand-in room service answers under the stand-in
  // vendor's certificate, as its HTTP routes do.
  runtime_deps.uplink_factory = cloud_uplink_factory(app.runtime().executor(), app.clock(), dev_vendor_ca_pem());
  runtime_deps.post_collector_log = [collector_log](std::string code, std::string message) {
    collector_log->log_rejected(std::move(code), std::move(message));
  };
  start_runtime_service(app, std::move(runtime_deps));
  app.services().add<widget::LocalWidgetState>(widgets, "LocalWidgetState");
  // Step 7: the timed features.
  start_timed_feature_service(app);
  // Step 8: the check-in service.
  (void)start_check_in_service(app);
  // Step 9: the interaction-goal service.
  start_interaction_goal_service(app);
  // Step 10: the label-printer relay and its tick task.
  auto label_printer = std::make_shared<LabelPrinterRelay>(widgets);
  app.services().add<LabelPrinterRelay>(label_printer, "LabelPrinterRelay");
  spawn(app.runtime().executor(), run_label_printer_relay(label_printer, app.clock()),
        "label printer relay");
  // Step 11: the interactive tools service, also the live room's tool input
  // and like-board control; its tasks stop at exit.
  auto tools = make_additional_service(app);
  app.services().add<AdditionalService>(tools, "AdditionalService");
  app.services().add<InteractiveToolsInput>(tools, "InteractiveToolsInput");
  app.services().add<LiveLikeBoardControl>(tools, "LiveLikeBoardControl");
  app.shutdown_hooks().stop_tools = [tools] { tools->stop(); };
  // The live room's browser line, before the live room service takes it. A
  // development run opens its collector window on the loopback stand-in of
  // the live site (which serves under the stand-in vendor's certificate).
  if (!app.services().get<browser_collect::BrowserCollectorSettings>())
    if (const auto host = development_tiktok_web_host()) {
      auto settings = std::make_shared<browser_collect::BrowserCollectorSettings>();
      settings->page_origin = "https://" + *host;
      app.services().add<browser_collect::BrowserCollectorSettings>(settings, "BrowserCollectorSettings");
    }
  browser_collect::start_browser_collector(app);
  // Step 12: the live room service (with the development hosts, when set).
  start_live_ws_service(app, live_ws_development_settings());
  // The anchor-profile and gift-catalogue lookups of a development run go
  // to the same stand-in, under the same certificate (which also carries
  // the stand-in vendor's catalogue, their fallback).
  if (!app.services().get<TiktokLiveSettings>())
    if (auto lookups = tiktok_live_development_settings()) {
      lookups->collector.clock = &app.clock();
      app.services().add<TiktokLiveSettings>(std::make_shared<TiktokLiveSettings>(std::move(*lookups)),
                                             "TiktokLiveSettings");
    }
  // The access token's holders among the services above.
  connect_access_token_holders(app);
}

}  // namespace zelto::app
