#pragma once
// A live room service over a headless shell, a manual clock and recording
// neighbours (collector log, session-context sinks, like board, runtime
// queue, frame handler), for the unit and loopback tests.

#include "app_context/command_dispatch.hpp"
#include "commands/commands.hpp"
#include "commands/live_ws_commands.hpp"
#include "live/live_ws_service.hpp"
#include "live/live_ws_internal.hpp"
#include "runtime/runtime_service.hpp"
#include "app_context/tests/test_support.hpp"
#include "core/blocking.hpp"
#include "core/testing/eventually.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelto::app::testing {

struct RecordingCollectorLog final : LiveCollectorLog {
  mutable std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<CollectorConnectionStart> starts;

  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> snapshot() const {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::string log_connection_start(CollectorConnectionStart record) override {
    add(fmt::format("start {} {} leading={} token={}", record.trigger, record.line, record.leading,
                    record.access_token));
    std::lock_guard lock(mutex);
    starts.push_back(std::move(record));
    return "cid";
  }
  void log_room_resolved(const std::string&, const std::string& room_id) override { add("room " + room_id); }
  void log_connect_failure(const std::string&, std::string_view stage, const std::string& error,
                           std::string_view type) override {
    add(fmt::format("connect-failure {} {} {}", stage, type, error));
  }
  void log_failure(std::string_view stage, const std::string& detail, std::string_view type) override {
    add(fmt::format("failure {} {} {}", stage, type, detail));
  }
  void log_disconnect(std::string_view reason_type, const std::string& detail, std::optional<std::uint16_t> code,
                      std::optional<std::string> reason) override {
    add(fmt::format("disconnect {} {} code={} reason={}", reason_type, detail, code ? std::to_string(*code) : "-",
                    reason.value_or("-")));
  }
  void log_open_failure(const std::string& detail, std::optional<std::uint16_t> code,
                        std::optional<std::string> reason) override {
    add(fmt::format("open-failure {} code={} reason={}", detail, code ? std::to_string(*code) : "-",
                    reason.value_or("-")));
  }
  void post_disconnect(std::string reason_type, std::string detail) override {
    add("disconnect-command " + reason_type + " " + detail);
  }
  void post_connection_opened(std::string room_id) override { add("opened " + room_id); }
};

struct RecordingSink final : LiveSessionContextSink {
  std::mutex mutex;
  std::vector<std::string> contexts;
  void post_session_context(const std::string& room_key, const std::string& token,
                            const std::string& base) override {
    std::lock_guard lock(mutex);
    contexts.push_back(room_key + "|" + token + "|" + base);
  }
};

struct RecordingLikeBoard final : LiveLikeBoardControl {
  std::atomic<int> ended{0};
  void end_running_like_board(std::int64_t) override { ++ended; }
};

using zelto::testing::eventually;

inline App::Options with_clock(const Clock& clock) {
  App::Options options;
  options.clock = &clock;
  return options;
}

struct LiveWsFixture {
  /// `real_clock_network`: the collectors and lookups keep the system clock
  /// (their time limits never fire), so that the manual clock's sleepers are
  /// the service's own timers only.
  explicit LiveWsFixture(const std::string& tag, LiveWsSettings settings = {},
                         std::function<void(LiveWsHooks&)> adjust = {}, bool real_clock_network = false)
      : f(tag, with_clock(clock)) {
    auto channel = zelto::channel<RuntimeServiceMessage>();
    runtime_rx = std::move(channel.second);
    LiveWsHooks hooks;
    hooks.runtime = std::make_shared<RuntimeService>(std::move(channel.first));
    hooks.collector_log = log;
    hooks.session_context_sinks = {sink};
    hooks.like_board = like_board;
    hooks.frame_handler = [this](const LiveDispatchContext& ctx, collector::Message message) {
      std::lock_guard lock(mutex);
      frames.push_back(ctx.room_key + " " + std::string(message.method()));
    };
    hooks.device_name = [] { return std::string("test-pc"); };
    hooks.device_id = [] { return std::string("prod-test"); };
    if (adjust) adjust(hooks);
    settings.collector.clock = real_clock_network ? static_cast<const Clock*>(&SystemClock::instance()) : &clock;
    svc = make_live_ws_service(*f.app, std::move(hooks), std::move(settings));
    f.app->services().add<LiveWsService>(svc, "LiveWsService");
    table = std::make_shared<CommandTable>(build_command_table());
    start_with_commands(f, table);
  }
  ~LiveWsFixture() {
    // The connection's task sleeps on the manual clock, which outlives the
    // runtime: it must end before the runtime goes.
    std::optional<TaskHandle> task;
    (void)inspect(*svc, [&](LiveWsState& s) {
      task = s.sessionTask;
      stop_live_ws_session(s);
    });
    if (task) (void)task->join_blocking(std::chrono::seconds(5));
    for (auto& extra : extra_tasks) {
      extra.abort();
      (void)extra.join_blocking(std::chrono::seconds(5));
    }
    f.runtime.shutdown();
  }

  /// Waits until `visit` ran on `service`'s state; false when its actor is gone.
  bool inspect(const LiveWsService& service, std::function<void(LiveWsState&)> visit) {
    auto done = block_on(f.runtime.executor(), with_live_ws_state(service, std::move(visit)), std::chrono::seconds(5));
    return done.ok() && *done;
  }
  /// Runs `visit` on the actor's state, between two of its messages.
  void with_state(std::function<void(LiveWsState&)> visit) {
    if (!inspect(*svc, std::move(visit))) throw std::runtime_error("live room actor stopped");
  }
  /// A copy of the actor's state.
  LiveWsState state() {
    LiveWsState copy;
    with_state([&](LiveWsState& s) { copy = s; });
    return copy;
  }
  /// Stops the connection as the exit path does.
  void stop() { with_state([](LiveWsState& s) { stop_live_ws_session(s); }); }
  std::string stored_status() { return state().status; }
  std::uint64_t generation() { return state().generation; }

  /// Every "live-ws-status" payload emitted so far.
  std::vector<nlohmann::json> published() const {
    std::vector<nlohmann::json> out;
    for (const auto& e : f.shell.emitted())
      if (e.event == "live-ws-status") out.push_back(e.payload);
    return out;
  }
  std::string last_published_status() const {
    auto all = published();
    return all.empty() ? std::string() : all.back().value("status", "");
  }
  /// The collector statuses posted to the runtime so far (drains its queue).
  std::vector<std::string> collector_statuses() {
    while (auto message = runtime_rx.try_recv())
      if (auto* s = std::get_if<RuntimeServiceMessage::SetCollectorStatus>(&message->kind))
        collector_status_log.push_back(s->status);
    return collector_status_log;
  }
  std::vector<std::string> frames_seen() {
    std::lock_guard lock(mutex);
    return frames;
  }
  nlohmann::json call(const std::string& command, nlohmann::json body = nlohmann::json::object()) {
    auto answer = f.shell.call("main", command, std::move(body));
    if (!answer.ok) return nlohmann::json{{"rejected", answer.body}};
    return answer.json();
  }
  /// Waits until at least `n` coroutines sleep on the manual clock.
  bool wait_sleepers(std::size_t n) {
    return eventually([&] { return clock.sleepers() >= n; });
  }

  /// Waits until exactly `n` coroutines sleep on the manual clock and stay
  /// so for 50 ms (a lookup's own time limit comes and goes meanwhile).
  bool wait_sleepers_settled(std::size_t n) {
    auto since = std::chrono::steady_clock::now();
    return eventually([&] {
      if (clock.sleepers() != n) since = std::chrono::steady_clock::now();
      return std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(50);
    });
  }

  ManualClock clock;
  AppFixture f;
  Receiver<RuntimeServiceMessage> runtime_rx;
  std::vector<std::string> collector_status_log;
  std::shared_ptr<RecordingCollectorLog> log = std::make_shared<RecordingCollectorLog>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<RecordingLikeBoard> like_board = std::make_shared<RecordingLikeBoard>();
  std::mutex mutex;
  std::vector<std::string> frames;
  LiveWsServicePtr svc;
  std::shared_ptr<CommandTable> table;
  /// Tasks a test started itself, stopped before the runtime goes.
  std::vector<TaskHandle> extra_tasks;
};

}  // namespace zelto::app::testing
