#pragma once
// The goal actor on virtual time over an app fixture, with the four goal
// commands the main window calls it through. Work that goes over the
// network (to a loopback vendor fake) is pumped until it has come back.

#include "app_context/command_dispatch.hpp"
#include "commands/commands.hpp"
#include "interaction_goals/interaction_goal_service.hpp"
#include "core/channel.hpp"
#include "core/runtime.hpp"
#include "core/virtual_time.hpp"
#include "app_context/tests/test_support.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace zelto::app::testing {

/// A registered configuration of room "r"; with `restored`, it carries a
/// snapshot with dedupe lists and so starts ready.
inline nlohmann::json goal_config(const std::string& id, bool restored, nlohmann::json config = nlohmann::json::object(),
                                  const std::string& room = "r") {
  nlohmann::json out = {{"id", id}, {"roomTiktokId", room}, {"widgetToken", "w-" + id}, {"config", std::move(config)}};
  if (restored) out["snapshot"] = {{"status", 0}, {"dedupe", nlohmann::json::object()}};
  return out;
}

struct GoalServiceHarness {
  explicit GoalServiceHarness(const std::string& tag) : f(tag) { add_interaction_goal_commands(table); }
  ~GoalServiceHarness() { stop(); }
  GoalServiceHarness(const GoalServiceHarness&) = delete;
  GoalServiceHarness& operator=(const GoalServiceHarness&) = delete;

  void start(http::ClientOptions http = {}) {
    InteractionGoalDeps deps;
    deps.app = &f.shell;
    deps.clock = &vt.clock;
    deps.http = std::move(http);
    deps.on_handled = [this](std::size_t kind) { ++handled[kind]; };
    auto parts = start_interaction_goal_actor(vt.executor(), std::move(deps));
    actor = std::move(parts.loop);
    ticker = std::move(parts.ticker);
    service = std::move(parts.service);
    register_interaction_goal_service(*f.app, service);
    vt.run_ready();
  }
  void stop() {
    actor.abort();
    ticker.abort();
    vt.run_ready();
  }

  /// Runs the io until `done` holds, giving loopback peers real time to
  /// answer; false after `limit`.
  template <class Pred>
  bool pump_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      vt.run_ready();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  /// Runs a command through the command table as the main window would; a
  /// refusal is {"rejected": text}.
  nlohmann::json invoke(const std::string& command, nlohmann::json payload) {
    nlohmann::json body = {{"payload", std::move(payload)}};
    return invoke_body(command, std::move(body));
  }
  nlohmann::json invoke_body(const std::string& command, nlohmann::json body) {
    auto out = start_invoke(command, std::move(body));
    return finish(out);
  }

  using PendingAnswer = std::shared_ptr<std::optional<CommandAnswer>>;
  /// Starts a command without waiting for its answer.
  PendingAnswer start_invoke(const std::string& command, nlohmann::json body) {
    auto out = std::make_shared<std::optional<CommandAnswer>>();
    const CommandEntry* entry = table.find(command);
    if (!entry) {
      *out = fail("no such command");
      return out;
    }
    auto args = extract_args(*entry, std::move(body));
    if (!args.ok()) {
      *out = fail(args.error());
      return out;
    }
    CommandContext ctx{f.app, shell::Caller{"main", "zelto://localhost", "", true}, command};
    boost::asio::co_spawn(
        vt.io,
        [out, entry, ctx = std::move(ctx), args = std::move(*args)]() mutable -> boost::asio::awaitable<void> {
          auto run = entry->task(std::move(ctx), std::move(args));
          auto answer = co_await std::move(run);
          *out = std::move(answer);
        },
        boost::asio::detached);
    vt.run_ready();
    return out;
  }
  /// The answer once it came; a refusal is {"rejected": text}.
  nlohmann::json finish(const PendingAnswer& out) {
    if (!pump_until([&] { return out->has_value(); })) return nlohmann::json{{"rejected", "still waiting"}};
    if (!(*out)->ok()) return nlohmann::json{{"rejected", (*out)->error()}};
    return ***out;
  }
  nlohmann::json configure(nlohmann::json configs, const std::string& room = "r") {
    return invoke("additional_runtime_interaction_goal_configure", {{"roomTiktokId", room}, {"configs", std::move(configs)}});
  }
  nlohmann::json command(const std::string& id, const std::string& text) {
    return invoke("additional_runtime_interaction_goal_command", {{"configId", id}, {"command", text}});
  }
  nlohmann::json set_current(const std::string& id, const std::string& kind, nlohmann::json current) {
    return invoke("additional_runtime_interaction_goal_set_current",
                  {{"configId", id}, {"kind", kind}, {"current", std::move(current)}});
  }

  int restore_results() { return handled[interaction_goal_kind_of<InteractionGoalMessage::RestoreResult>()]; }
  int upload_results() { return handled[interaction_goal_kind_of<InteractionGoalMessage::UploadResult>()]; }

  /// The payloads of the state events emitted so far.
  std::vector<nlohmann::json> states() const {
    std::vector<nlohmann::json> out;
    for (const auto& e : f.shell.emitted())
      if (e.event == kInteractionGoalStateEvent) out.push_back(e.payload);
    return out;
  }
  nlohmann::json last_state() const {
    auto all = states();
    return all.empty() ? nlohmann::json() : all.back();
  }
  nlohmann::json runtime_view(const std::string& id) const { return last_state()["runtimes"][id]; }

  AppFixture f;
  VirtualTime vt;
  CommandTable table;
  TaskHandle actor;
  TaskHandle ticker;
  /// Messages handled, by kind index.
  std::map<std::size_t, int> handled;
  std::shared_ptr<InteractionGoalService> service;
};

}  // namespace zelto::app::testing
