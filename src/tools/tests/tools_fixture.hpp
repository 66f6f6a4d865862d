#pragma once
// The tools service on virtual time: its tasks run on the test's io_context,
// its state events are recorded as JSON values, its draws come from a fixed
// sequence of inputs.

#include "tools/tools_service.hpp"

#include "core/virtual_time.hpp"

#include <nlohmann/json.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelto::app::testing {

struct ToolEvent {
  std::string tool;  ///< "voting", "lucky_draw" or "like_board"
  nlohmann::json state;
};

/// Runs the service's answer to `command` on `vt` (the actor answers at once).
inline nlohmann::json run_command(VirtualTime& vt, const ToolsService& service, ToolCommand command,
                                  nlohmann::json payload) {
  auto answer = vt.run(service.command(command, std::move(payload)));
  return answer ? std::move(*answer) : nlohmann::json{{"error", "unanswered"}};
}

struct ToolsFixture {
  explicit ToolsFixture(std::optional<http::Client> client = std::nullopt) {
    ToolsServiceDeps deps;
    deps.executor = vt.executor();
    deps.clock = &vt.clock;
    deps.client = std::move(client);
    deps.draw_source = [this] {
      std::lock_guard lock(mutex);
      const std::uint64_t n = draws.empty() ? 0 : draws.front();
      if (!draws.empty()) draws.pop_front();
      return n;
    };
    deps.emitter.voting = [this](const engine::VotingToolRuntimeState& s) {
      record("voting", engine::write_voting_tool_state_value(s));
    };
    deps.emitter.lucky_draw = [this](const engine::LuckyDrawRuntimeState& s) {
      record("lucky_draw", engine::write_lucky_draw_state_value(s));
    };
    deps.emitter.like_board = [this](const engine::LikeBoardRuntimeState& s) {
      record("like_board", engine::write_like_board_state_value(s));
    };
    service = ToolsService::create(std::move(deps));
  }
  ~ToolsFixture() {
    (void)vt.run(service->stop());
    vt.run_ready();
  }

  void record(const char* tool, nlohmann::json state) {
    std::lock_guard lock(mutex);
    if (emits_failing > 0) {
      --emits_failing;
      throw std::runtime_error("state event refused");
    }
    events.push_back({tool, std::move(state)});
  }
  /// The events of `tool` since the last call, and forgets them.
  std::vector<nlohmann::json> take(const std::string& tool) {
    std::lock_guard lock(mutex);
    std::vector<nlohmann::json> out;
    std::vector<ToolEvent> rest;
    for (auto& e : events) (e.tool == tool ? out.push_back(std::move(e.state)) : rest.push_back(std::move(e)));
    events = std::move(rest);
    return out;
  }
  /// What the service's awaitable `read` gives, the actor answering at once.
  template <class T>
  T await(boost::asio::awaitable<T> read) {
    auto value = vt.run(std::move(read));
    if (!value) throw std::runtime_error("the tools actor did not answer");
    return std::move(*value);
  }
  /// The window's command `command` as the command task awaits it.
  nlohmann::json command(ToolCommand command, nlohmann::json payload) {
    return run_command(vt, *service, command, std::move(payload));
  }
  void advance_ms(std::int64_t ms) { vt.advance(std::chrono::milliseconds(ms)); }
  std::int64_t now() const { return vt.clock.now_ms(); }

  VirtualTime vt;
  std::mutex mutex;
  std::vector<ToolEvent> events;
  std::deque<std::uint64_t> draws;
  /// How many of the next state events throw (a window or widget that refuses them).
  int emits_failing = 0;
  std::shared_ptr<ToolsService> service;
};

}  // namespace zelto::app::testing
