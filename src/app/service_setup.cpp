#include "app/service_setup.hpp"

#include "app_context/app.hpp"
#include "app_context/dev_vendor.hpp"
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
#include "widget_links/local_widget_state.hpp"
#include "runtime/cloud_uplink.hpp"
#include "runtime/runtime_service.hpp"
#include "timed_features/timed_feature_service.hpp"
#include "access_token/access_token.hpp"
#include "update/app_update.hpp"
#include "tools/tools_service.hpp"
#include "core/log/log.hpp"
#include "core/log/log_files.hpp"
#include "core/log/log_setup.hpp"
#include "core/private_files.hpp"
#include "device/device_info.hpp"
#include "secret_store/secret_store.hpp"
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

void make_profile_private(const App& app) {
  namespace fs = std::filesystem;
  std::error_code ec;
  auto existing_folder = [&](const fs::path& folder) {
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return false;
    (void)files::make_private_folder(folder);
    return true;
  };
  if (auto folder = app.options().config_folder ? app.options().config_folder() : std::nullopt;
      folder && existing_folder(*folder)) {
    for (std::string_view name : {kDeviceInfoFileName, kSecretFileName}) {
      files::remove_stale_temporary(*folder / name);
      files::make_private_file(*folder / name);
    }
  }
  if (auto folder = app.options().log_folder ? app.options().log_folder() : std::nullopt) {
    // The program's own data folder holds the logs (and the window's web data).
    if (folder->parent_path().filename() == log::kAppIdentifier) existing_folder(folder->parent_path());
    if (existing_folder(*folder)) {
      files::make_private_file(*folder / log::kMainLogName);
      files::make_private_file(*folder / log::kDroppedUplinkEventsName);
      files::make_private_file(*folder / log::kDroppedUplinkEventsPreviousName);
      for (const auto& rotated : log::list_rotated_main_logs(*folder)) files::make_private_file(rotated.path);
    }
  }
}

void init_app_services(App& app) {
  make_profile_private(app);
  // Logging first: everything below may log.
  auto guard = std::make_shared<log::LogWriterGuard>(log::init_logging(app.options().log_folder));
  app.services().add<log::LogWriterGuard>(std::move(guard), "LogWriterGuard");
  set_task_failure_handler([](const std::string& task, const std::string& what) {
    ZLOG_ERROR("zelto_desk::runtime", "task failed", log::kv("task", task), log::kv("error", what));
  });

  correct_main_window_position(app.shell());

  // The services. Each one's tasks may run as soon as it starts, and each
  // fills its part of app.shutdown_hooks() (shutdown.cpp runs them in its
  // own order). Each is handed the services it uses, built before it; the
  // registry is for the command handlers, which find their service there by
  // type. Only the orders explained below matter; the rest is the order the
  // set-up inventory logs.
  app.services().add<AppUpdateState>(std::make_shared<AppUpdateState>(), "AppUpdateState");
  // The collector log before the pipeline summaries, the runtime and the
  // live room: the summaries and the runtime's refused gifts go to it, and
  // the live room takes its connection and gift logs when it starts.
  const CollectorLogParts collector_log_parts = start_collector_log_service(app, {.client = dev_vendor_client()});
  const auto& collector_log = collector_log_parts.service;
  // The pipeline summaries every minute.
  spawn(app.runtime().executor(),
        pipeline_diagnostics_summary_task(*collector_log, app.clock(), pipeline_counters(),
                                          browser_collect::active_collect_slot()),
        "pipeline diagnostics");
  // The runtime service, before the live room, which takes it when it
  // starts. The runtime actor starts the widget server when it first runs
  // and sets the LocalWidgetState cell, which the label-printer relay below
  // also reads.
  RuntimeServiceDeps runtime_deps;
  // The cloud uplink: the runtime actor creates its one client as it starts.
  // A development run's stand-in room service answers under the stand-in
  // vendor's certificate, as its HTTP routes do.
  runtime_deps.uplink_factory = cloud_uplink_factory(app.runtime().executor(), app.clock(), dev_vendor_ca_pem());
  runtime_deps.post_collector_log = [collector_log](std::string code, std::string message) {
    collector_log->log_rejected(std::move(code), std::move(message));
  };
  auto [runtime, widgets] = start_runtime_with_widgets(app, std::move(runtime_deps));
  // The timed features, the check-in, the interaction goals and the tools
  // before the live room: it takes their live inputs and session sinks when
  // it starts.
  auto timed_features = start_timed_feature_service(app);
  auto check_in = start_check_in_service(app).service;
  const InteractionGoalServiceParts goals = start_interaction_goal_service(app);
  auto label_printer = std::make_shared<LabelPrinterRelay>(widgets);
  app.services().add<LabelPrinterRelay>(label_printer, "LabelPrinterRelay");
  spawn(app.runtime().executor(), run_label_printer_relay(label_printer, app.clock()), "label printer relay");
  // The interactive tools service, also the live room's tool input
  // and like-board control; its tasks stop at exit.
  auto tools = make_tools_service(app, widgets);
  // Listed in the set-up inventory under the name it has always had there.
  app.services().add<ToolsService>(tools, "AdditionalService");
  app.services().add<InteractiveToolsInput>(tools, "InteractiveToolsInput");
  app.services().add<LiveLikeBoardControl>(tools, "LiveLikeBoardControl");
  app.shutdown_hooks().stop_tools = [tools] { return tools->stop(); };
  // The live room's browser line, before the live room service takes it; it
  // reaches the room API as the live room does. A development run opens its
  // collector window on the loopback stand-in of the live site (which serves
  // under the stand-in vendor's certificate).
  const LiveWsSettings live_settings = live_ws_settings_for(app, live_ws_development_settings());
  std::shared_ptr<browser_collect::BrowserCollectorSettings> browser_settings;
  if (const auto host = development_tiktok_web_host()) {
    browser_settings = std::make_shared<browser_collect::BrowserCollectorSettings>();
    browser_settings->page_origin = "https://" + *host;
  }
  BrowserCollector browser_line =
      browser_collect::start_browser_collector(app, std::move(browser_settings), live_settings.collector);
  // The live room service (with the development hosts, when set), after
  // every service it takes when it starts.
  LiveWsServices live_services;
  live_services.runtime = runtime;
  live_services.collector_log = collector_log_parts.live_log;
  live_services.timed_feature_sink = timed_features;
  live_services.check_in_sink = check_in;
  live_services.interaction_goal_sink = goals.session_sink;
  live_services.like_board = tools;
  live_services.browser_collector = std::move(browser_line);
  live_services.dispatch = {.timed_features = timed_features,
                            .interaction_goals = goals.live_input,
                            .check_in = check_in,
                            .tools = tools,
                            .collector_gift_log = collector_log_parts.gift_log,
                            .widgets = widgets,
                            .label_printer = label_printer};
  auto live = start_live_ws_service(app, std::move(live_services), live_settings);
  // The anchor-profile and gift-catalogue lookups of a development run go
  // to the same stand-in, under the same certificate (which also carries
  // the stand-in vendor's catalogue, their fallback).
  if (!app.services().get<TiktokLiveSettings>())
    if (auto lookups = tiktok_live_development_settings()) {
      lookups->collector.clock = &app.clock();
      app.services().add<TiktokLiveSettings>(std::make_shared<TiktokLiveSettings>(std::move(*lookups)),
                                             "TiktokLiveSettings");
    }
  // Last: the access token's holders among the services above.
  connect_access_token_holders(app, {.live_room = live,
                                     .timed_features = timed_features,
                                     .check_in = check_in,
                                     .interaction_goals = goals.service,
                                     .interactive_tools = tools,
                                     .runtime = runtime});
}

}  // namespace zelto::app
