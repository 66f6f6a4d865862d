/*
 * Ends the program in order, driven by the shell's window and run events. Destruction of the
 * window "main" records the shutdown, stops the live room and closes the auxiliary windows by
 * label. The first exit event runs the exit routine, which calls those two hooks again, waits a
 * bounded time for the services and writes the last counters to the log. The hooks are filled in
 * during service set-up, and an unset one is skipped.
 */
#include "app/shutdown.hpp"

#include "app_context/app.hpp"
#include "browser_collector/collect_windows.hpp"
#include "pipeline_counters/pipeline_counters.hpp"
#include "core/log/log.hpp"
#include "core/log/log_files.hpp"
#include "core/blocking.hpp"
#include "core/runtime.hpp"
#include "shell/app_handle.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace zelto::app {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Runs on the main window's destruction and again in the exit routine, so both hooks must tolerate
// a second call.
void record_and_stop_live_room(App& app) {
  auto& hooks = app.shutdown_hooks();
  if (hooks.record_shutdown) hooks.record_shutdown();
  if (hooks.stop_live_room) hooks.stop_live_room();
}

// Calling an empty std::function would throw, so an unset hook completes at once. The hook is held
// by reference and must outlive this coroutine.
boost::asio::awaitable<void> run_or_skip(const std::function<boost::asio::awaitable<void>()>& part) {
  if (part) co_await part();
}

// Owns its copy of the hooks: after a time-out the wait is abandoned while
// its parts may still be finishing.
boost::asio::awaitable<void> wait_for_services(ShutdownHooks hooks) {
  using namespace boost::asio::experimental::awaitable_operators;
  // The three parts run side by side, so they share one time limit instead of adding up their
  // waits.
  co_await (run_or_skip(hooks.shutdown_runtime) && run_or_skip(hooks.flush_collector_log) &&
            run_or_skip(hooks.flush_check_in));
}

}  // namespace

AuxWindowAction aux_window_action(std::string_view label) {
  if (label.size() >= 7 && starts_with(label, "widget-")) return AuxWindowAction::close_request;
  if (label == "mock-live-ws") return AuxWindowAction::close_request;
  // The prefix alone is 16 characters, so a bare "browser-collect-" matches too.
  if (label.size() >= 16 && starts_with(label, "browser-collect-")) return AuxWindowAction::destroy;
  return AuxWindowAction::leave;
}

void handle_window_event(App& app, shell::Window& window, shell::WindowEvent event) {
  // The collector sees every window's events, so this call stays ahead of the filter for "main".
  browser_collect::collect_window_events().handle(app.shell(), window, event);
  if (event != shell::WindowEvent::destroyed || window.label() != "main") return;
  record_and_stop_live_room(app);
  // The close requests first, then the destroys; each result is ignored.
  auto windows = app.shell().windows();
  for (const auto& w : windows)
    if (aux_window_action(w->label()) == AuxWindowAction::close_request) (void)w->close();
  for (const auto& w : windows)
    if (aux_window_action(w->label()) == AuxWindowAction::destroy) (void)w->destroy();
}

bool run_exit_routine(App& app) {
  // The exchange sets the flag and reads its old value in one step: exit_requested followed by
  // exit gets true the second time and leaves.
  if (app.exit_flag().exchange(true)) return false;
  const ShutdownHooks& hooks = app.shutdown_hooks();
  record_and_stop_live_room(app);
  if (hooks.stop_tools) hooks.stop_tools();

  // The services get their bounded time first, so that what they count while
  // shutting down (events given up at exit, say) is in the summaries.
  (void)block_on(app.runtime().executor(), wait_for_services(hooks), app.options().exit_wait_limit);
  if (hooks.stop_timed_features) hooks.stop_timed_features();

  const std::uint64_t telemetry_dropped = hooks.take_telemetry_dropped ? hooks.take_telemetry_dropped() : 0;
  const auto snapshot = take_pipeline_counters(pipeline_counters(), telemetry_dropped);
  if (auto line = gift_pipeline_tail_line(app.clock().now_ms(), snapshot))
    log::append_main_log_line(app.options().log_folder, *line);
  if (auto line = collector_stall_tail_line(app.clock().now_ms(), snapshot))
    log::append_main_log_line(app.options().log_folder, *line);
  ZLOG_INFO("zelto_desk::app", "[App] 应用退出");
  return true;
}

void handle_run_event(App& app, shell::RunEvent event) {
  if (event == shell::RunEvent::exit_requested || event == shell::RunEvent::exit) run_exit_routine(app);
}

}  // namespace zelto::app
