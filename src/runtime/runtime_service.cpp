#include "runtime/runtime_service.hpp"

#include "app_context/app.hpp"
#include "core/actor.hpp"
#include "core/json/access.hpp"
#include "core/log/console.hpp"
#include "core/log/log.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "runtime_engine/mode_commands.hpp"
#include "runtime_engine/rankings.hpp"
#include "widget_server/lib.hpp"
#include "runtime_engine/model/game_mode.hpp"
#include "runtime_engine/model/snapshot_text.hpp"
#include "shell/app_handle.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>

namespace zelto::app {

using Json = nlohmann::json;
namespace asio = boost::asio;
using engine::RuntimeJobOutput;
using engine::RuntimeManager;
using engine::RuntimeSnapshot;
using engine::SnapshotLists;

namespace {

constexpr std::string_view kLogTarget = "zelto_desk::runtime_service";
constexpr auto kWidgetSpacing = std::chrono::milliseconds(100);
constexpr auto kUplinkSpacing = std::chrono::milliseconds(500);
constexpr std::string_view kUplinkDisabled = "runtime uplink disabled";

bool is_state_forcing(const Json& event) {
  static constexpr std::array<std::string_view, 9> kTypes = {"RESET",         "ROUND_START", "ROUND_END",
                                                             "ROUND_PAUSED",  "ROUND_RESUMED", "REVIVE_START",
                                                             "REVIVE_END",    "SESSION_END", "TARGET_REACHED"};
  if (!event.is_object()) return false;
  auto it = event.find("eventType");
  if (it == event.end() || !it->is_string()) return false;
  const auto& type = it->get_ref<const std::string&>();
  return std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end();
}

bool non_empty(const std::optional<std::string>& s) { return s && !s->empty(); }

// Whether `strip_event_detail_lists` changes the event: its "revive" object
// has a list to cut.
bool has_detail_lists(const Json& event) {
  if (!event.is_object()) return false;
  auto revive = event.find("revive");
  return revive != event.end() && revive->is_object() &&
         (revive->contains("giftDetails") || revive->contains("userContributions"));
}

void put(Json& out, const char* key, const std::optional<std::string>& value) {
  if (value) out[key] = *value;
}

// A published state, written once per form and shared: the user interface
// takes the whole snapshot as its "runtime-state" event object, every other
// consumer the trimmed one. A round's snapshot lists every gift of the round:
// the whole text is written by the service's text cache as a row of shared
// blocks, which writes again only the list entries that changed since the
// last state and hands the shell the same blocks for the rest, so a state
// costs what changed, not the round; the trimmed form leaves those lists out.
struct SnapshotJson {
  std::shared_ptr<const JsonPieces> state;  // {"payload": <whole snapshot>, "type": "state"}
  std::shared_ptr<const Json> trimmed;      // the snapshot as widgets and the uplink take it
};

struct UplinkTarget {
  std::string roomId;
  std::string configId;
  bool operator==(const UplinkTarget&) const = default;
};

// Owned by the actor task, never shared.
struct ServiceState {
  // The actor's handlers: a message runs its job and publishes what came of
  // it; the deadline flushes the held-back states once their spacing passed.
  asio::awaitable<void> handle(RuntimeServiceMessage& msg);
  std::optional<SteadyClock::time_point> deadline() const;
  asio::awaitable<void> handle(DeadlineDue&);
  // A job that stopped the engine ends the actor.
  bool ended() const { return engine_stopped; }
  bool engine_stopped = false;

  shell::AppHandle* app = nullptr;
  const Clock* clock = nullptr;
  std::shared_ptr<RuntimeWidgetSink> widgets;
  std::shared_ptr<UplinkClient> uplink;
  std::unique_ptr<RuntimeManager> manager;
  // The written text of the snapshot's long lists, kept between states.
  engine::SnapshotTextCache state_text;
  RuntimeServiceMessage::Configure credentials;
  std::optional<UplinkTarget> uplink_target;
  std::string collector_status = "idle";
  std::optional<std::string> previous_status;
  std::optional<std::string> previous_round_status;
  std::optional<SnapshotJson> pending_widget;
  std::optional<SteadyClock::time_point> last_widget_push;
  std::shared_ptr<const Json> pending_uplink;
  std::optional<SteadyClock::time_point> last_uplink_state;
  // A held-back state not written yet: the manager's last snapshot is the
  // newest state, so it is written once, when it is sent. A round's snapshot
  // carries every gift of the round; writing it for each gift of a burst only
  // to drop all but the last cost more than the rest of the job together.
  bool widget_deferred = false;
  bool uplink_deferred = false;
  // Set by Dispose until the next Configure, and for good by Shutdown: the
  // reconciliation must not bring the uplink back with stale credentials
  // after a logout, nor open a new connection while the program exits.
  bool uplink_held_off = false;
  bool shutting_down = false;
  // The last "Runtime state updated" status sent, and the count of the
  // uplink's statuses (sent from its own thread) at that time. A round's
  // every gift is a job with a snapshot, and the status text is nearly always
  // the one the page already holds; it is sent again only when it changed
  // or another status was sent since.
  std::optional<Json> last_state_status;
  std::uint64_t last_state_status_uplink = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> uplink_statuses = std::make_shared<std::atomic<std::uint64_t>>(0);
};

void emit(ServiceState& s, const char* event, const Json& payload) {
  if (s.app) (void)s.app->emit(event, payload);
}

std::string mode_text(const RuntimeSnapshot& snapshot) {
  Json value = engine::write_game_mode_value(snapshot.mode);
  return value.is_string() ? value.get<std::string>() : std::string();
}

Json write_snapshot_json(const RuntimeSnapshot& snapshot, SnapshotLists lists = SnapshotLists::full) {
  auto written = engine::write_runtime_snapshot(snapshot, lists);
  return written.ok() ? std::move(*written) : Json();
}

std::shared_ptr<const Json> write_trimmed_snapshot_json(const RuntimeSnapshot& snapshot) {
  return std::make_shared<const Json>(write_snapshot_json(snapshot, SnapshotLists::trimmed));
}

// What the events of a job take when its state was held back: the values
// the uplink copies beside each event (`uplink_event_context`), each written
// as the snapshot writer writes it. Writing the trimmed state itself for
// every gift of a burst (the ranking, the anchors, the mode's part) only for
// these cost as much as the rest of the gift's job.
std::shared_ptr<const Json> write_uplink_event_context(const RuntimeSnapshot& snapshot) {
  Json out = Json::object();
  out["activeAnchorId"] = json::value_or_null(snapshot.activeAnchorId);
  out["configId"] = json::value_or_null(snapshot.configId);
  out["countdown"] = json::value_or_null(snapshot.countdown);
  out["currentRound"] = snapshot.currentRound;
  if (snapshot.free) out["free"] = {{"currentRoundScore", snapshot.free->currentRoundScore}};
  out["mode"] = engine::write_game_mode_value(snapshot.mode);
  out["roomId"] = json::value_or_null(snapshot.roomId);
  const Json clock = engine::write_runtime_clock_snapshot(snapshot.roundClock);
  Json& kept = out["roundClock"] = Json::object();
  for (const char* key : {"remainingSeconds", "syncedAt"})
    if (auto it = clock.find(key); it != clock.end()) kept[key] = *it;
  if (snapshot.roundStatus) out["roundStatus"] = engine::runtime_round_status_text(*snapshot.roundStatus);
  out["sessionId"] = json::value_or_null(snapshot.sessionId);
  out["status"] = engine::runtime_snapshot_status_text(snapshot.status);
  return std::make_shared<const Json>(std::move(out));
}

// Both forms of one snapshot.
SnapshotJson write_shared_snapshot_json(ServiceState& s, const RuntimeSnapshot& snapshot) {
  auto state = std::make_shared<JsonPieces>();
  state->text() = "{\"payload\":";
  if (!s.state_text.append(*state, snapshot).ok()) state->text() += "null";
  state->text() += ",\"type\":\"state\"}";
  state->finish();
  SnapshotJson written;
  written.state = std::move(state);
  written.trimmed = write_trimmed_snapshot_json(snapshot);
  return written;
}

std::optional<UplinkTarget> set_runtime_uplink_enabled(ServiceState& s, const RuntimeSnapshot* snapshot) {
  const auto& c = s.credentials;
  if (snapshot && non_empty(snapshot->roomId) && non_empty(snapshot->configId) && non_empty(c.accessToken) &&
      non_empty(c.serverBaseUrl)) {
    if (s.shutting_down || s.uplink_held_off) return std::nullopt;
    UplinkConfig config{*c.serverBaseUrl, *snapshot->roomId, *c.accessToken, mode_text(*snapshot),
                        snapshot->sessionId, *snapshot->configId, c.deviceId, c.deviceName};
    if (s.uplink) s.uplink->connect(std::move(config));
    return UplinkTarget{*snapshot->roomId, *snapshot->configId};
  }
  if (s.uplink) s.uplink->disconnect(std::string(kUplinkDisabled), false);
  return std::nullopt;
}

asio::awaitable<bool> query_uplink_connected(ServiceState& s) {
  if (!s.uplink) co_return false;
  const bool connected = co_await s.uplink->query_connected();
  co_return connected;
}

asio::awaitable<void> reconcile_uplink(ServiceState& s, const RuntimeSnapshot& snapshot) {
  const auto& c = s.credentials;
  if (!non_empty(c.accessToken) || !non_empty(c.serverBaseUrl) || !non_empty(snapshot.roomId) ||
      !non_empty(snapshot.configId))
    co_return;
  if (s.shutting_down || s.uplink_held_off) co_return;
  const UplinkTarget target{*snapshot.roomId, *snapshot.configId};
  if (s.uplink_target == target) {
    if (co_await query_uplink_connected(s)) co_return;
  }
  s.uplink_target = set_runtime_uplink_enabled(s, &snapshot);
}

asio::awaitable<void> publish_runtime_state(ServiceState& s, const SnapshotJson& written) {
  if (s.app) (void)s.app->emit_json_pieces("runtime-state", *written.state);
  if (!s.widgets) co_return;
  auto trimmed = written.trimmed;
  co_await s.widgets->publish_runtime_state(std::move(trimmed));
}

void send_uplink_state(ServiceState& s, std::shared_ptr<const Json> snapshot) {
  if (s.uplink) s.uplink->send_queue_state(std::move(snapshot));
}

// Writes a held-back state that is still only a mark on the manager's last
// snapshot, once for both slots.
void settle_deferred(ServiceState& s) {
  if (!s.widget_deferred && !s.uplink_deferred) return;
  const RuntimeSnapshot* last = s.manager->last_snapshot.peek();
  if (s.widget_deferred && last) s.pending_widget = write_shared_snapshot_json(s, *last);
  if (s.uplink_deferred) {
    if (s.pending_widget) {
      s.pending_uplink = s.pending_widget->trimmed;
    } else if (last) {
      s.pending_uplink = write_trimmed_snapshot_json(*last);
    }
  }
  s.widget_deferred = false;
  s.uplink_deferred = false;
}

asio::awaitable<void> flush_pending(ServiceState& s) {
  settle_deferred(s);
  const auto now = s.clock->steady_now();
  if (s.pending_widget && (!s.last_widget_push || now - *s.last_widget_push >= kWidgetSpacing)) {
    SnapshotJson state = std::move(*s.pending_widget);
    s.pending_widget.reset();
    co_await publish_runtime_state(s, state);
    s.last_widget_push = s.clock->steady_now();
  }
  const auto later = s.clock->steady_now();
  if (s.pending_uplink && (!s.last_uplink_state || later - *s.last_uplink_state >= kUplinkSpacing)) {
    send_uplink_state(s, std::move(s.pending_uplink));
    s.pending_uplink.reset();
    s.last_uplink_state = later;
  }
}

std::optional<SteadyClock::time_point> flush_deadline(const ServiceState& s) {
  std::optional<SteadyClock::time_point> deadline;
  if ((s.pending_widget || s.widget_deferred) && s.last_widget_push) deadline = *s.last_widget_push + kWidgetSpacing;
  if ((s.pending_uplink || s.uplink_deferred) && s.last_uplink_state) {
    const auto at = *s.last_uplink_state + kUplinkSpacing;
    if (!deadline || at < *deadline) deadline = at;
  }
  if (deadline) deadline = std::max(*deadline, s.clock->steady_now());
  return deadline;
}

RuntimeStatusPayload status_from_snapshot(const RuntimeSnapshot& snapshot) {
  RuntimeStatusPayload p;
  p.status = std::string(engine::runtime_snapshot_status_text(snapshot.status));
  p.roomId = snapshot.roomId;
  p.sessionId = snapshot.sessionId;
  p.configId = snapshot.configId;
  p.mode = mode_text(snapshot);
  return p;
}

asio::awaitable<void> report_collector_status(ServiceState& s) {
  const bool connected = co_await query_uplink_connected(s);
  RuntimeStatusPayload p;
  if (const RuntimeSnapshot* last = s.manager->last_snapshot.peek()) p = status_from_snapshot(*last);
  p.detail = "Collector status updated";
  p.detailKey = "runtime.status.collectorStatusUpdated";
  p.uplinkConnected = connected;
  p.collectorStatus = s.collector_status;
  if (s.app) {
    s.last_state_status.reset();
    auto status = s.app->emit("runtime-status", write_runtime_status_payload(p));
    if (!status.ok()) log::console_line("RuntimeService", "emit runtime-status(collector) 失败: " + status.error());
  }
}

asio::awaitable<void> await_uplink_reply(OneShotSender<std::uint64_t> done, OneShotReceiver<std::uint64_t> reply,
                                         bool delivered) {
  std::uint64_t count = 0;
  if (delivered) {
    auto answer = co_await reply.wait();
    count = answer.value_or(0);
  }
  done.send(count);
}

struct KindStep {
  ServiceState& s;
  const RuntimeJobOutput& out;
  asio::any_io_executor executor;
  bool collector_report = false;

  void operator()(RuntimeServiceMessage::Job&) {}
  void operator()(RuntimeServiceMessage::Configure& c) {
    s.credentials = std::move(c);
    s.uplink_held_off = false;
    s.uplink_target = set_runtime_uplink_enabled(s, out.snapshot.peek());
  }
  void operator()(RuntimeServiceMessage::Dispose& d) {
    if (s.uplink) s.uplink->disconnect(d.reason, d.notify_status);
    s.uplink_target.reset();
    s.uplink_held_off = true;
  }
  void operator()(RuntimeServiceMessage::SetCollectorStatus& c) {
    s.collector_status = std::move(c.status);
    collector_report = true;
  }
  void operator()(RuntimeServiceMessage::UpdateAccessToken& t) {
    s.credentials.accessToken = std::move(t.token);
    s.uplink_target = set_runtime_uplink_enabled(s, s.manager->last_snapshot.peek());
  }
  void operator()(RuntimeServiceMessage::SetUplinkDiagnosticsEnabled& d) {
    if (s.uplink) s.uplink->set_diagnostics_enabled(d.enabled);
  }
  void operator()(RuntimeServiceMessage::Shutdown& sd) {
    s.shutting_down = true;
    auto [reply_tx, reply_rx] = oneshot<std::uint64_t>();
    const bool delivered = s.uplink && s.uplink->shutdown(std::move(reply_tx), sd.ack_wait);
    spawn(executor, await_uplink_reply(std::move(sd.done), std::move(reply_rx), delivered), "runtime shutdown wait");
  }
};

// A job that throws must not end the actor: every later command would
// answer "runtime actor stopped" for the rest of the session.
// This stays here rather than in the kit's failure hook: a failed job is a
// result, not a lost message. The message goes on with it (its kind's step,
// a configure's credentials or a shutdown's flush, still runs) and its asker
// gets the failed job's reply; the hook only runs once the handler has
// unwound, too late for any of that.
RuntimeJobOutput run_job_guarded(engine::RuntimeJob& job, RuntimeManager& manager, std::int64_t now_ms) {
  try {
    return job.run(manager, now_ms);
  } catch (const std::exception& e) {
    ZLOG_WARN(kLogTarget, "runtime job failed", log::kv("error", e.what()));
    return engine::failed_output(std::string("runtime job failed: ") + e.what());
  }
}

// Runs the message's job on the manager at the current Unix time.
RuntimeJobOutput run_message_job(ServiceState& s, RuntimeServiceMessage& msg) {
  // A configure may replace the game, and with it the snapshot a held-back
  // state marks: write that state first.
  if (std::holds_alternative<RuntimeServiceMessage::Configure>(msg.kind) ||
      std::holds_alternative<RuntimeServiceMessage::Dispose>(msg.kind)) {
    settle_deferred(s);
  }
  const std::int64_t now_ms = std::max<std::int64_t>(0, s.clock->now_ms());
  return run_job_guarded(msg.job, *s.manager, now_ms);
}

// The kind's own step after the job, with the collector status report.
asio::awaitable<void> apply_message_kind(ServiceState& s, RuntimeServiceMessage& msg, const RuntimeJobOutput& out) {
  auto executor = co_await asio::this_coro::executor;
  KindStep step{s, out, executor};
  std::visit(step, msg.kind);
  if (step.collector_report) co_await report_collector_status(s);
}

// Reconnects the uplink for the job's snapshot; the kinds that set the uplink
// themselves are left alone.
asio::awaitable<void> check_job_uplink(ServiceState& s, const RuntimeServiceMessage& msg, const RuntimeJobOutput& out) {
  const bool sets_uplink = std::holds_alternative<RuntimeServiceMessage::Configure>(msg.kind) ||
                           std::holds_alternative<RuntimeServiceMessage::UpdateAccessToken>(msg.kind);
  // The snapshots are read in place: a job's pending snapshot is never copied
  // here, only written as JSON, once, when something sends it.
  if (!sets_uplink && out.snapshot) co_await reconcile_uplink(s, *out.snapshot.peek());
}

// Publishes the job's snapshot, or parks it for the throttle, to the widgets
// and the uplink, with the "runtime-status" between them. Each form is
// written once, and only when something sends it now. Answers the trimmed
// form when it was written.
asio::awaitable<std::shared_ptr<const Json>> publish_job_state(ServiceState& s, const RuntimeJobOutput& out) {
  std::shared_ptr<const Json> trimmed;
  if (!out.snapshot) co_return trimmed;
  const RuntimeSnapshot& snapshot = *out.snapshot.peek();
  std::optional<std::string> status(engine::runtime_snapshot_status_text(snapshot.status));
  std::optional<std::string> round_status;
  if (snapshot.roundStatus) round_status = std::string(engine::runtime_round_status_text(*snapshot.roundStatus));
  bool force = status != s.previous_status || round_status != s.previous_round_status;
  if (!force) force = std::any_of(out.events.begin(), out.events.end(), is_state_forcing);
  s.previous_status = std::move(status);
  s.previous_round_status = std::move(round_status);

  const auto now = s.clock->steady_now();
  if (!force && s.last_widget_push && now - *s.last_widget_push < kWidgetSpacing) {
    s.pending_widget.reset();
    s.widget_deferred = true;
  } else {
    s.pending_widget.reset();
    s.widget_deferred = false;
    const SnapshotJson state = write_shared_snapshot_json(s, snapshot);
    trimmed = state.trimmed;
    co_await publish_runtime_state(s, state);
    s.last_widget_push = s.clock->steady_now();
  }

  const bool connected = co_await query_uplink_connected(s);
  RuntimeStatusPayload p = status_from_snapshot(snapshot);
  p.detail = "Runtime state updated";
  p.uplinkConnected = connected;
  p.collectorStatus = s.collector_status;
  Json status_payload = write_runtime_status_payload(p);
  const std::uint64_t uplink_statuses = s.uplink_statuses->load();
  if (!s.last_state_status || *s.last_state_status != status_payload || s.last_state_status_uplink != uplink_statuses) {
    emit(s, "runtime-status", status_payload);
    s.last_state_status = std::move(status_payload);
    s.last_state_status_uplink = uplink_statuses;
  }

  const auto later = s.clock->steady_now();
  if (!force && s.last_uplink_state && later - *s.last_uplink_state < kUplinkSpacing) {
    s.pending_uplink.reset();
    s.uplink_deferred = s.uplink != nullptr;
  } else {
    s.pending_uplink.reset();
    s.uplink_deferred = false;
    // Without an uplink nothing reads the state.
    if (s.uplink) {
      if (!trimmed) trimmed = write_trimmed_snapshot_json(snapshot);
      send_uplink_state(s, trimmed);
    }
    s.last_uplink_state = later;
  }
  co_return trimmed;
}

// Emits, relays and queues the job's events; `trimmed` is the job's snapshot
// as the uplink takes it, when already written (else the event context of the
// last one is written into it). By reference: GCC 12 destroys by-value
// coroutine arguments built inside a co_await expression twice.
asio::awaitable<void> emit_job_events(ServiceState& s, RuntimeJobOutput& out, std::shared_ptr<const Json>& trimmed) {
  if (out.events.empty()) co_return;
  if (!trimmed && s.uplink) {
    if (const RuntimeSnapshot* last = s.manager->last_snapshot.peek()) trimmed = write_uplink_event_context(*last);
  }
  for (Json& event : out.events) {
    // Every gift is an event: the pages' object borrows it rather than a
    // copy, and the widgets take it as it is unless it has lists to cut.
    Json ui = {{"type", "event"}, {"payload", std::move(event)}};
    emit(s, "runtime-event", ui);
    event = std::move(ui["payload"]);
    if (s.widgets) {
      if (has_detail_lists(event)) {
        const Json stripped = strip_event_detail_lists(event);
        co_await s.widgets->relay_runtime_event(stripped);
      } else {
        co_await s.widgets->relay_runtime_event(event);
      }
    }
    // The uplink is the event's last consumer: it takes the event itself.
    if (trimmed && s.uplink) s.uplink->queue_event(trimmed, std::move(event));
  }
}

// One message: the job, the kind's step, the uplink check, the state, the
// events, the answer. False when the job stopped the engine: the failing
// job's caller gets its answer, and the actor ends.
asio::awaitable<bool> process_message(ServiceState& s, RuntimeServiceMessage& msg) {
  RuntimeJobOutput out = run_message_job(s, msg);
  if (s.manager->stop_reason) {
    ZLOG_ERROR(kLogTarget, "runtime engine stopped", log::kv("error", *s.manager->stop_reason));
    if (msg.reply) msg.reply.send(build_runtime_reply(out));
    co_return false;
  }
  co_await apply_message_kind(s, msg, out);
  co_await check_job_uplink(s, msg, out);
  auto trimmed = co_await publish_job_state(s, out);
  co_await emit_job_events(s, out, trimmed);
  if (msg.reply) msg.reply.send(build_runtime_reply(out));
  co_return true;
}

asio::awaitable<void> serve_message(ServiceState& s, RuntimeServiceMessage& msg) {
  const bool serving = co_await process_message(s, msg);
  s.engine_stopped = !serving;
}

// The handler hands over to a free coroutine: GCC 12 built the member form
// (`if (!co_await process_message(...))`) wrongly; it died with an illegal
// instruction on its first resume.
asio::awaitable<void> ServiceState::handle(RuntimeServiceMessage& msg) { return serve_message(*this, msg); }

std::optional<SteadyClock::time_point> ServiceState::deadline() const { return flush_deadline(*this); }

asio::awaitable<void> ServiceState::handle(DeadlineDue&) { return flush_pending(*this); }

using RuntimeActor = Actor<ServiceState, RuntimeServiceMessage>;

}  // namespace

// ---------------------------------------------------------------------------

Json write_runtime_status_payload(const RuntimeStatusPayload& p) {
  Json out = Json::object();
  out["status"] = p.status;
  put(out, "detail", p.detail);
  put(out, "detailKey", p.detailKey);
  if (p.detailParams) out["detailParams"] = *p.detailParams;
  put(out, "roomId", p.roomId);
  put(out, "sessionId", p.sessionId);
  put(out, "configId", p.configId);
  put(out, "mode", p.mode);
  if (p.uplinkConnected) out["uplinkConnected"] = *p.uplinkConnected;
  put(out, "collectorStatus", p.collectorStatus);
  return out;
}

Json build_runtime_reply(const RuntimeJobOutput& output) {
  Json reply = {{"success", output.success()}};
  if (output.error) reply["error"] = *output.error;
  if (output.snapshot) reply["snapshot"] = write_snapshot_json(*output.snapshot.peek());
  return reply;
}

void map_uplink_status(shell::AppHandle& app, const std::function<void(std::string, std::string)>& post_collector_log,
                       const RuntimeStatusPayload& payload) {
  Json object = write_runtime_status_payload(payload);
  if (payload.detailKey && *payload.detailKey == "runtime.status.accountBusyOtherDevice" && post_collector_log)
    post_collector_log("ACCOUNT_BUSY_OTHER_DEVICE", payload.detail ? *payload.detail : "account busy on other device");
  (void)app.emit("runtime-uplink-status", object);
  (void)app.emit("runtime-status", object);
}

// ---------------------------------------------------------------------------

namespace {

// By reference: GCC 12 destroys by-value coroutine arguments built inside a
// co_await expression twice.
asio::awaitable<Result<Json>> post_and_wait(const Sender<RuntimeServiceMessage>& sender,
                                            RuntimeServiceMessage::Kind& kind, engine::RuntimeJob& job) {
  auto asked = ask_inbox<Json>(
      sender,
      [&](OneShotSender<Json> reply) {
        return RuntimeServiceMessage{std::move(reply), std::move(kind), std::move(job)};
      },
      std::string(kRuntimeActorStopped), std::string(kRuntimeActorDroppedReply));
  co_return co_await std::move(asked);
}

bool post(const Sender<RuntimeServiceMessage>& sender, RuntimeServiceMessage::Kind kind, engine::RuntimeJob job) {
  return sender.send(RuntimeServiceMessage{{}, std::move(kind), std::move(job)});
}

engine::RuntimeJob noop_job() { return engine::RuntimeJob(&engine::noop_runtime_job); }

}  // namespace

asio::awaitable<Result<Json>> RuntimeService::call(engine::RuntimeJob&& job) const {
  RuntimeServiceMessage::Kind kind = RuntimeServiceMessage::Job{};
  auto answer = co_await post_and_wait(sender_, kind, job);
  co_return answer;
}

asio::awaitable<Result<Json>> RuntimeService::configure(engine::RuntimeJob&& job,
                                                        RuntimeServiceMessage::Configure&& credentials) const {
  RuntimeServiceMessage::Kind kind = std::move(credentials);
  auto answer = co_await post_and_wait(sender_, kind, job);
  co_return answer;
}

asio::awaitable<Result<Json>> RuntimeService::dispose() const {
  RuntimeServiceMessage::Kind kind = RuntimeServiceMessage::Dispose{"runtime disposed", true};
  engine::RuntimeJob job(&engine::run_runtime_dispose_job);
  auto answer = co_await post_and_wait(sender_, kind, job);
  co_return answer;
}

bool RuntimeService::post_job(engine::RuntimeJob job) const {
  return post(sender_, RuntimeServiceMessage::Job{}, std::move(job));
}

bool RuntimeService::post_like_event_job(engine::LiveLikeEvent like) const {
  return post_job(engine::RuntimeJob([like = std::move(like)](RuntimeManager& manager, std::int64_t now) {
    return engine::run_like_event_job(manager, now, like);
  }));
}

bool RuntimeService::post_comment_event_job(engine::LiveCommentEvent comment) const {
  return post_job(engine::RuntimeJob([comment = std::move(comment)](RuntimeManager& manager, std::int64_t now) {
    return engine::run_comment_event_job(manager, now, comment);
  }));
}

void RuntimeService::set_collector_status(std::string_view status) const {
  if (!post(sender_, RuntimeServiceMessage::SetCollectorStatus{std::string(status)}, noop_job()))
    log::console_line("RuntimeService", "set_collector_status 投递失败:runtime actor 已停止");
}

void RuntimeService::update_access_token(std::string_view token) const {
  const auto trimmed = text::trim_ascii(token);
  if (trimmed.empty()) return;
  if (!post(sender_, RuntimeServiceMessage::UpdateAccessToken{std::string(trimmed)}, noop_job()))
    log::console_line("RuntimeService", "update_access_token 投递失败:runtime actor 已停止");
}

void RuntimeService::clear_access_token() const {
  if (!post(sender_, RuntimeServiceMessage::UpdateAccessToken{}, noop_job()))
    log::console_line("RuntimeService", "clear_access_token 投递失败:runtime actor 已停止");
}

void RuntimeService::set_uplink_diagnostics_enabled(bool enabled) const {
  if (!post(sender_, RuntimeServiceMessage::SetUplinkDiagnosticsEnabled{enabled}, noop_job()))
    log::console_line("RuntimeService", "set_uplink_diagnostics_enabled 投递失败:runtime actor 已停止");
}

asio::awaitable<std::uint64_t> RuntimeService::shutdown(Duration ack_wait) const {
  auto [done_tx, done_rx] = oneshot<std::uint64_t>();
  if (!post(sender_, RuntimeServiceMessage::Shutdown{std::move(done_tx), ack_wait}, noop_job())) co_return 0;
  auto count = co_await done_rx.wait();
  co_return count.value_or(0);
}

// ---------------------------------------------------------------------------

asio::awaitable<void> run_runtime_service(RuntimeServiceDeps deps, Receiver<RuntimeServiceMessage> queue) {
  ServiceState s;
  s.app = deps.app;
  s.clock = deps.clock ? deps.clock : &SystemClock::instance();
  // 1. The widget server first, then the uplink client with its callbacks.
  if (deps.start_widgets) s.widgets = deps.start_widgets();
  if (deps.uplink_factory) {
    UplinkCallbacks callbacks;
    if (deps.app) {
      auto* app = deps.app;
      auto post_log = deps.post_collector_log;
      callbacks.status = [app, post_log, sent = s.uplink_statuses](const RuntimeStatusPayload& p) {
        map_uplink_status(*app, post_log, p);
        sent->fetch_add(1);
      };
    }
    callbacks.dropped_event = [folder = deps.log_folder](std::string line) {
      log::append_dropped_uplink_event(folder, line);
    };
    s.uplink = deps.uplink_factory(std::move(callbacks));
  }
  s.manager = std::make_unique<RuntimeManager>(std::move(deps.builders));

  // 2. The kit's loop, until every sender is gone or the engine stops.
  const Clock* clock = s.clock;
  auto loop = RuntimeActor::run(std::move(s), std::move(queue), {}, clock);
  co_await std::move(loop);
}

asio::awaitable<void> run_runtime_tick_task(RuntimeService service, const Clock& clock) {
  // The first tick is due at once and discarded; each later one is due a
  // second after the one before, so a stalled process catches up in a burst.
  constexpr TickerPolicy kTicks{std::chrono::seconds(1), false, LateTicks::catch_up, false};
  return run_ticks(clock, kTicks, [service = std::move(service)] {
    return service.post_job(engine::RuntimeJob(&engine::run_runtime_tick_job));
  });
}

namespace {

asio::awaitable<void> shutdown_at_exit(std::shared_ptr<RuntimeService> service) {
  (void)co_await service->shutdown(std::chrono::milliseconds(1500));
}

}  // namespace

std::shared_ptr<RuntimeService> start_runtime_service(App& app, RuntimeServiceDeps deps) {
  auto [sender, receiver] = channel<RuntimeServiceMessage>();
  if (!deps.app) deps.app = &app.shell();
  if (!deps.clock) deps.clock = &app.clock();
  if (!deps.log_folder) deps.log_folder = app.options().log_folder;
  const Clock& clock = *deps.clock;
  // The name order's pinyin table is built on a worker now, long before a
  // room's first gift orders a Chinese name; a job that needs it sooner
  // waits for it, as it would have built it itself.
  asio::post(app.runtime().blocking_executor(), [] { engine::prepare_display_name_order(); });
  spawn(app.runtime().executor(), run_runtime_service(std::move(deps), std::move(receiver)), "runtime service");
  spawn(app.runtime().executor(), run_runtime_tick_task(RuntimeService(sender), clock), "runtime tick");
  auto service = std::make_shared<RuntimeService>(std::move(sender));
  app.services().add<RuntimeService>(service, "RuntimeService");
  app.shutdown_hooks().shutdown_runtime = [service] { return shutdown_at_exit(service); };
  return service;
}

// ---------------------------------------------------------------------------
// Interactive tool state events

namespace {

asio::awaitable<void> push_tool_state(std::shared_ptr<widget::WidgetServer> server, widget::ToolFeature feature,
                                      Json state, std::uint64_t push) {
  auto guard = co_await server->lock_store();
  guard->accept_tool_state(feature, std::move(state), push);
  guard.release();
}

void emit_tool_state(App& app, const widget::LocalWidgetState* cell, const char* event, widget::ToolFeature feature,
                     Json state) {
  (void)app.shell().emit(event, state);
  if (!cell) return;
  auto handle = cell->handle();
  if (!handle || !handle->server) return;
  // Numbered now, in the order of the emits, before the task waits for the lock.
  const std::uint64_t push = handle->server->issue_tool_push(feature);
  spawn(app.runtime().executor(), push_tool_state(handle->server, feature, std::move(state), push),
        "tool state push");
}

}  // namespace

void emit_voting_state(App& app, const widget::LocalWidgetState* widgets, const engine::VotingToolRuntimeState& state) {
  emit_tool_state(app, widgets, "additional-runtime-voting-state", widget::ToolFeature::voting,
                  engine::write_voting_tool_state_value(state));
}

void emit_lucky_draw_state(App& app, const widget::LocalWidgetState* widgets, const engine::LuckyDrawRuntimeState& state) {
  emit_tool_state(app, widgets, "additional-runtime-lucky-draw-state", widget::ToolFeature::lucky_draw,
                  engine::write_lucky_draw_state_value(state));
}

void emit_like_board_state(App& app, const widget::LocalWidgetState* widgets, const engine::LikeBoardRuntimeState& state) {
  emit_tool_state(app, widgets, "additional-runtime-like-board-state", widget::ToolFeature::like_board,
                  engine::write_like_board_state_value(state));
}

}  // namespace zelto::app
