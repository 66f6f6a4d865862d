/*
 * Drives the timed feature service from two sides. The first tests send named shell commands
 * through a command table to a service started beforehand, and read the JSON answers and emitted
 * state events. The last test skips the shell, builds the service on a virtual clock and runs its
 * commands directly, so that queueing and elapsed time are exact. State lives in the service, so
 * later calls in a test build on earlier ones.
 */
#include "timed_features/timed_feature_service.hpp"

#include "app_context/tests/test_support.hpp"
#include "commands/commands.hpp"
#include "core/virtual_time.hpp"

#include <gtest/gtest.h>

namespace zelto::app {
namespace {

using nlohmann::json;
using testing::AppFixture;

std::shared_ptr<CommandTable> timed_table() {
  auto table = std::make_shared<CommandTable>();
  add_additional_timed_commands(*table);
  return table;
}

TEST(TimedFeatureCommandsByName, EachCommandReachesItsFeatureAndAction) {
  AppFixture f("timedcmd");
  start_timed_feature_service(*f.app);
  testing::start_with_commands(f, timed_table());
  const json items = json::array({{{"id", "i1"}, {"gift_id", "g"}, {"target_count", 10}}});
  struct Row {
    const char* command;
    json payload;
    const char* pointer;  // into the answer
    json expected;
  };
  // The order of the rows matters, as they share one service: t1 and g1 must be configured before
  // they are started or adjusted. Configure and upsert answer with the state itself, while command
  // and adjust put it under /state. The upsert of t2 gives no type and so shows the default,
  // countdown.
  const Row rows[] = {
      {"additional_runtime_timer_configure",
       {{"roomTiktokId", "room"},
        {"configs", json::array({{{"id", "t1"}, {"roomTiktokId", "room"}, {"config", {{"type", "marathon"}}}}})}},
       "/runtimes/t1/status", "idle"},
      {"additional_runtime_timer_upsert_config", {{"config", {{"id", "t2"}, {"roomTiktokId", "room"}}}},
       "/configs/t2/config/type", "countdown"},
      {"additional_runtime_timer_command", {{"configId", "t1"}, {"command", "start"}}, "/state/runtimes/t1/status",
       "running"},
      {"additional_runtime_timer_adjust", {{"configId", "t1"}, {"amountSeconds", -5}}, "/state/runtimes/t1/adjustMs",
       -5000},
      {"additional_runtime_gift_rank_configure",
       {{"roomTiktokId", "room"},
        {"configs", json::array({{{"id", "g1"}, {"roomTiktokId", "room"}, {"config", {{"items", items}}}}})}},
       "/runtimes/g1/status", 0},
      {"additional_runtime_gift_rank_upsert_config",
       {{"config", {{"id", "g1"}, {"roomTiktokId", "room"}, {"config", {{"items", items}, {"completion_action", 4}}}}}},
       "/configs/g1/config/completion_action", 4},
      {"additional_runtime_gift_rank_command", {{"configId", "g1"}, {"command", "start"}},
       "/state/runtimes/g1/status", 1},
      {"additional_runtime_gift_rank_adjust_item",
       {{"configId", "g1"}, {"itemId", "i1"}, {"target_count", 5}, {"current_count", 2}},
       "/state/runtimes/g1/items/0/current_count", 2},
  };
  for (const Row& row : rows) {
    auto answer = f.shell.call("main", row.command, json{{"payload", row.payload}});
    ASSERT_TRUE(answer.ok) << row.command << ": " << answer.body;
    const json body = answer.json();
    // A path that does not resolve yields the text missing, so the row fails with its command name
    // instead of throwing.
    EXPECT_EQ(body.value(json::json_pointer(row.pointer), json("missing")), row.expected) << row.command;
  }
  bool timer_event = false, gift_rank_event = false;
  for (const auto& e : f.shell.emitted()) {
    timer_event = timer_event || e.event == "additional-runtime-timer-state";
    gift_rank_event = gift_rank_event || e.event == "additional-runtime-gift-rank-state";
  }
  EXPECT_TRUE(timer_event && gift_rank_event);
  EXPECT_FALSE(f.shell.call("main", "additional_runtime_timer_command", json::object()).ok);  // payload is required
}

TEST(TimedFeatureCommandsByName, AStoppedServiceAnswersTheStoppedText) {
  AppFixture f("timedstop");
  auto service = start_timed_feature_service(*f.app);
  testing::start_with_commands(f, timed_table());
  service->stop();
  // Joining first makes sure the actor has finished, so the calls below meet a stopped service and
  // not one still shutting down.
  ASSERT_TRUE(service->actor_task().join_blocking(std::chrono::seconds(5)));
  for (const char* command : {"additional_runtime_timer_configure", "additional_runtime_gift_rank_adjust_item"}) {
    auto answer = f.shell.call("main", command, json{{"payload", nullptr}});
    EXPECT_EQ(answer.json(), (json{{"error", "附加功能运行态已停止"}, {"success", false}})) << command;
  }
}

// The service on virtual time: live events queued behind each other share
// one pair of state events, and every one of them still counts.
TEST(TimedFeatureServiceLoop, QueuedLiveEventsShareOneStateEmission) {
  VirtualTime vt;
  std::vector<std::pair<std::string, json>> emitted;
  TimedFeatureServiceOptions options;
  options.executor = vt.executor();
  options.clock = &vt.clock;
  // The callback writes to emitted by reference and the clock is passed as a pointer; both are
  // declared before the service and so outlive it.
  options.emit = [&](const std::string& e, const json& p) { emitted.emplace_back(e, p); };
  TimedFeatureService service(options);
  const json configure{
      {"roomTiktokId", "room"},
      {"configs", json::array({{{"id", "m"},
                                {"roomTiktokId", "room"},
                                {"config", {{"type", "marathon"}, {"followEnabled", true}, {"addLimitEnabled", false}}}}})}};
  ASSERT_TRUE(vt.run(service.send_command("timer", "configure", configure)));
  ASSERT_TRUE(vt.run(service.send_command("timer", "command", {{"configId", "m"}, {"command", "start"}})));
  const std::size_t before = emitted.size();
  // These calls just queue; the loop handles the five together once run_ready lets it run.
  for (int i = 0; i < 5; ++i) service.push_live_event("room", "follow", {{"id", i}});
  vt.run_ready();
  ASSERT_EQ(emitted.size(), before + 2);
  EXPECT_EQ(emitted.back().first, "additional-runtime-gift-rank-state");
  // The timer state comes first of the pair. A marathon with no duration set starts at 300 s, and
  // a follow adds the default 10 s: 300,000 + 50,000 = 350,000 ms.
  EXPECT_EQ(emitted[before].second["runtimes"]["m"]["remainingMs"], 300'000 + 5 * 10'000);
  // Ten seconds of running take 10,000 ms off the 350,000, and the pause settles that into its
  // answer.
  vt.advance(std::chrono::seconds(10));
  auto answer = vt.run(service.send_command("timer", "command", {{"configId", "m"}, {"command", "pause"}}));
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["state"]["runtimes"]["m"]["remainingMs"], 340'000);
  service.stop();
  vt.run_ready();
  EXPECT_TRUE(service.actor_task().finished());
}

}  // namespace
}  // namespace zelto::app
