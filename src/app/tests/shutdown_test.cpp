/*
 * Checks how the application goes down: which auxiliary windows follow the main window, what the
 * exit routine runs and how long it waits, and which summary lines it appends to main.log. The
 * window test sends real shell events through handlers that pass them on to the app, and hooks
 * that write into a Recorder show which steps ran and in which order. The counters behind
 * pipeline_counters() are shared between tests, so a test that depends on their values has to zero
 * them first.
 */
#include "app/shutdown.hpp"

#include "pipeline_counters/pipeline_counters.hpp"
#include "app_context/tests/test_support.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>


namespace zelto::app {
namespace {

using testing::AppFixture;

TEST(AuxWindowAction, FollowsTheLabelRules) {
  struct Row {
    const char* label;
    AuxWindowAction action;
  };
  // The rows fix three rules: the prefix "widget-" asks for a close even with nothing after it,
  // "mock-live-ws" does so only as a whole label, and the prefix "browser-collect-" destroys. The
  // near misses "widgets", "Widget-main" and "mock-live-ws-2" must be left alone.
  const Row rows[] = {
      {"widget-", AuxWindowAction::close_request},
      {"widget-main", AuxWindowAction::close_request},
      {"widget-preview", AuxWindowAction::close_request},
      {"widget", AuxWindowAction::leave},
      {"widgets", AuxWindowAction::leave},
      {"Widget-main", AuxWindowAction::leave},
      {"mock-live-ws", AuxWindowAction::close_request},
      {"mock-live-ws-2", AuxWindowAction::leave},
      {"browser-collect-", AuxWindowAction::destroy},
      {"browser-collect-7", AuxWindowAction::destroy},
      {"browser-collect", AuxWindowAction::leave},
      {"main", AuxWindowAction::leave},
  };
  for (const auto& row : rows) EXPECT_EQ(aux_window_action(row.label), row.action) << row.label;
}

// Keeps the hook names in call order. The mutex allows hooks to add from another thread than the
// test's, and get() hands out a copy so that comparing needs no lock.
struct Recorder {
  std::vector<std::string> calls;
  std::mutex mutex;
  void add(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

// The hooks hold a reference to `rec`, so it must still exist whenever one of them is called.
void install_hooks(App& app, Recorder& rec) {
  auto& hooks = app.shutdown_hooks();
  hooks.record_shutdown = [&rec] { rec.add("record_shutdown"); };
  hooks.stop_live_room = [&rec] { rec.add("stop_live_room"); };
}

// Both handlers capture the shared pointer by value, which keeps the app alive for as long as the
// shell holds them.
shell::ShellHandlers shutdown_handlers(const std::shared_ptr<App>& app) {
  shell::ShellHandlers handlers;
  handlers.window_event = [app](shell::Window& w, shell::WindowEvent e) { handle_window_event(*app, w, e); };
  handlers.run_event = [app](shell::AppHandle&, shell::RunEvent e) { handle_run_event(*app, e); };
  return handlers;
}

shell::ShellConfig main_only() {
  shell::ShellConfig config;
  config.main_window.label = "main";
  config.single_instance = false;
  return config;
}

TEST(WindowEvents, DestroyingMainClosesTheAuxiliaryWindowsAndExitsOnce) {
  AppFixture f("shutdown");
  Recorder rec;
  install_hooks(*f.app, rec);
  f.shell.start(main_only(), shutdown_handlers(f.app));
  for (const char* label : {"widget-main", "widget-preview", "mock-live-ws", "mock-live-ws-2", "browser-collect-3",
                            "widget"}) {
    shell::WindowConfig config;
    config.label = label;
    ASSERT_TRUE(f.shell.create_window(config).ok());
  }
  // Closing an auxiliary window starts none of the shutdown steps.
  f.shell.user_close("widget-preview");
  f.shell.drain();
  EXPECT_TRUE(rec.get().empty());

  // Both handles are fetched while the windows still exist; after main is gone the shell no longer
  // lists them, but their recorded calls can still be read here.
  auto widget = f.shell.window("widget-main");
  auto collector = f.shell.window("browser-collect-3");
  f.shell.user_close("main");
  f.shell.drain();
  f.shell.drain();
  EXPECT_EQ(rec.get(), (std::vector<std::string>{"record_shutdown", "stop_live_room"}));
  // The recorded call tells the two actions apart: a widget is asked to close, a collector window
  // is destroyed outright.
  EXPECT_EQ(widget->state().calls, (std::vector<std::string>{"close"}));
  EXPECT_EQ(collector->state().calls, (std::vector<std::string>{"destroy"}));
  std::vector<std::string> left;
  for (const auto& w : f.shell.windows()) left.push_back(w->label());
  // Sorted because the order in which the shell lists its windows is not what is being tested.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"mock-live-ws-2", "widget"}));

  // The last windows go: exit requested and exit, but one exit routine.
  ASSERT_TRUE(f.shell.window("widget")->destroy().ok());
  ASSERT_TRUE(f.shell.window("mock-live-ws-2")->destroy().ok());
  ASSERT_TRUE(f.shell.join().ok());
  // The first pair stems from the destruction of main, the second from the exit routine. If both
  // exit events ran the routine, a third pair would follow.
  EXPECT_EQ(rec.get(), (std::vector<std::string>{"record_shutdown", "stop_live_room", "record_shutdown",
                                                 "stop_live_room"}));
  EXPECT_TRUE(f.app->exit_flag().load());
}

// Stays pending for an hour, far beyond the 200 ms limit of the test that uses it.
boost::asio::awaitable<void> never_answers() {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
  co_await timer.async_wait(boost::asio::use_awaitable);
}

TEST(ExitRoutine, RunsOnceAndGivesUpOnAServiceThatNeverAnswers) {
  App::Options options;
  options.exit_wait_limit = std::chrono::milliseconds(200);
  AppFixture f("shutdown", options);
  Recorder rec;
  install_hooks(*f.app, rec);
  // Atomic so that the count holds whichever thread the flush coroutine runs on.
  std::atomic<int> flushes{0};
  f.app->shutdown_hooks().shutdown_runtime = [] { return never_answers(); };
  f.app->shutdown_hooks().stop_timed_features = [&rec] { rec.add("stop_timed_features"); };
  f.app->shutdown_hooks().flush_collector_log = [&flushes]() -> boost::asio::awaitable<void> {
    ++flushes;
    co_return;
  };
  EXPECT_TRUE(run_exit_routine(*f.app));  // returns although the runtime never answers
  // The second call reports that it did nothing, and the exit event after it must add nothing
  // either.
  EXPECT_FALSE(run_exit_routine(*f.app));
  handle_run_event(*f.app, shell::RunEvent::exit);
  // The flush ran although the runtime shutdown never completes, so one stuck service does not
  // keep the others from their turn.
  EXPECT_EQ(flushes.load(), 1);
  EXPECT_EQ(rec.get(), (std::vector<std::string>{"record_shutdown", "stop_live_room", "stop_timed_features"}));
}

TEST(ExitRoutine, AppendsOnlyTheSummariesWithValues) {
  AppFixture f("shutdown");
  auto& counters = pipeline_counters();
  take_pipeline_counters(counters, 0);  // start from zero whatever ran before

  ASSERT_TRUE(run_exit_routine(*f.app));
  EXPECT_FALSE(std::filesystem::exists(f.logs() / "main.log"));

  // Each part needs a fresh fixture, because the exit flag lets the routine run only once per App.
  AppFixture g("shutdown");
  g.app->shutdown_hooks().take_telemetry_dropped = [] { return std::uint64_t{5}; };
  ASSERT_TRUE(run_exit_routine(*g.app));
  const std::string log = testing::read_file(g.logs() / "main.log");
  const std::string text =
      " INFO zelto_desk::pipeline_diagnostics: 礼物管道退出前尾部汇总 container_decode_failures=0 "
      "gift_messages_seen=0 gift_inner_decode_errors=0 gift_pipeline_reached=0 telemetry_dropped=5 "
      "uplink_critical_dropped=0\n";
  // The line starts with a time that differs on each run, so the digits are cut off and the rest
  // is compared whole. That also proves that no second summary was written.
  const auto digits = log.find_first_not_of("0123456789");
  ASSERT_NE(digits, std::string::npos) << log;
  EXPECT_GT(digits, 0u) << log;
  EXPECT_EQ(log.substr(digits), text);

  AppFixture h("shutdown");
  counters.gift_messages_seen += 3;
  // The larger value stays: 900 followed by 400 must be reported as 900.
  record_max(counters.frame_gap_max_ms, 900);
  record_max(counters.frame_gap_max_ms, 400);
  counters.stale_trips += 1;
  ASSERT_TRUE(run_exit_routine(*h.app));
  const std::string both = testing::read_file(h.logs() / "main.log");
  EXPECT_NE(both.find(" gift_messages_seen=3 "), std::string::npos) << both;
  EXPECT_NE(both.find("采集假死诊断退出前尾部汇总 frame_gap_max_ms=900 msg_gap_max_ms=0 pong_received=0 stale_trips=1\n"),
            std::string::npos)
      << both;
  // The routine takes the counters rather than just reading them, so they are back at zero
  // afterwards.
  EXPECT_EQ(counters.gift_messages_seen.load(), 0u);
  EXPECT_EQ(counters.frame_gap_max_ms.load(), 0u);
}

TEST(TailSummaries, WriteTheirValuesInLineOrder) {
  // Ten different values, so that two swapped fields would show up in the lines.
  PipelineSnapshot s{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(*gift_pipeline_tail_line(1700000000000, s),
            "1700000000000 INFO zelto_desk::pipeline_diagnostics: 礼物管道退出前尾部汇总 container_decode_failures=1 "
            "gift_messages_seen=2 gift_inner_decode_errors=3 gift_pipeline_reached=4 telemetry_dropped=5 "
            "uplink_critical_dropped=6\n");
  // A time before the epoch is written as 0: -5 gives a line that starts with "0 ".
  EXPECT_EQ(*collector_stall_tail_line(-5, s),
            "0 INFO zelto_desk::pipeline_diagnostics: 采集假死诊断退出前尾部汇总 frame_gap_max_ms=7 msg_gap_max_ms=8 "
            "pong_received=9 stale_trips=10\n");
  EXPECT_FALSE(gift_pipeline_tail_line(1, PipelineSnapshot{}));
  EXPECT_FALSE(collector_stall_tail_line(1, PipelineSnapshot{}));
}

}  // namespace
}  // namespace zelto::app
