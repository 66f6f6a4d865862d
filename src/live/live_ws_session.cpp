// The session tasks of both collection lines, their collector tasks and the
// session loop with its close decisions.
#include "live/live_ws_service.hpp"

// GCC 12 reports a false mismatched operator delete for inlined coroutine frames.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "app/app.hpp"
#include "live/live_frame_dispatch.hpp"
#include "core/log/log.hpp"
#include "live_collector/douyin_collector.hpp"
#include "live_collector/tiktok_collector.hpp"

#include <fmt/format.h>

namespace zelto::app {

namespace {

using collector::CollectorEvent;

template <class... Ts>
struct overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
overloaded(Ts...) -> overloaded<Ts...>;

// A task the session started; aborted when the session ends, also when the
// session task itself is aborted, so that no collector outlives its session.
struct ChildTask {
  explicit ChildTask(TaskHandle t) : task(std::move(t)) {}
  ChildTask(const ChildTask&) = delete;
  ChildTask& operator=(const ChildTask&) = delete;
  ~ChildTask() { task.abort(); }
  TaskHandle task;
};

std::string remote_close_detail(const collector::RemoteClose& close) {
  const std::string text =
      "Closed (" + (close.code ? std::to_string(*close.code) : std::string()) + ") " + close.reason;
  return trimmed(text);
}

// The collector-log record of a closed connection.
void post_close_record(LiveCollectorLog& log, const collector::Closed& closed, bool opened) {
  std::visit(overloaded{
                 [&](const collector::RemoteClose& rc) {
                   const std::string detail = remote_close_detail(rc);
                   if (opened)
                     log.log_disconnect("REMOTE_CLOSE", detail, rc.code, rc.reason);
                   else
                     log.log_open_failure(detail, rc.code, rc.reason);
                 },
                 [&](const collector::WsError&) {
                   if (opened)
                     log.log_failure("WS_RUNTIME", closed.detail, "WS_ERROR");
                   else
                     log.log_failure("OPEN_WS", closed.detail, "CONNECT_FAILED");
                 },
                 [&](const auto&) {
                   log.log_disconnect(collector::close_reason_text(closed.reason), closed.detail, std::nullopt,
                                      std::nullopt);
                 },
             },
             closed.reason);
}

void flush_pending_connection_start(SessionState& st) {
  if (!st.pending_connection_start) return;
  CollectorConnectionStart record = std::move(*st.pending_connection_start);
  st.pending_connection_start.reset();
  record.leading = !st.connecting_seen;
  {
    LiveWsStatus& status = *st.svc->status();
    std::lock_guard lock(status.mutex);
    if (!status.accessToken.empty()) record.access_token = status.accessToken;
  }
  if (const auto& log = st.svc->hooks().collector_log) (void)log->log_connection_start(std::move(record));
}

bool generation_current(const SessionState& st) {
  LiveWsStatus& status = *st.svc->status();
  std::lock_guard lock(status.mutex);
  return status.generation == st.generation;
}

// Connected: returns false when the session is superseded.
bool handle_connected(SessionState& st, const collector::Connected& event) {
  LiveWsService& svc = *st.svc;
  LiveWsStatus& status = *svc.status();
  const std::int64_t now = svc.clock().now_ms();
  std::string token;
  {
    std::lock_guard lock(status.mutex);
    if (status.generation != st.generation) return false;
    status.status = "connected";
    status.roomId = event.room_id;
    status.connectedAt = now;
    status.detail.reset();
    status.waitRetryCount = 0;
    token = status.accessToken;
  }
  st.opened = true;
  svc.last_live_message_at().store(svc.monotonic_ms(), std::memory_order_relaxed);
  svc.set_collector_status("connected");
  const std::string room_key = room_tiktok_id_or_host(st.params);
  if (token.empty()) token = st.params.authorization;
  for (const auto& sink : svc.hooks().session_context_sinks)
    sink->post_session_context(room_key, token, st.params.serverBaseUrl);
  flush_pending_connection_start(st);
  if (const auto& log = svc.hooks().collector_log) log->post_connection_opened(trimmed(event.room_id));
  emit_live_ws_status(svc, "connected", st.host, event.room_id, now, std::nullopt);
  return true;
}

bool handle_connecting(SessionState& st, const collector::Connecting& event) {
  LiveWsStatus& status = *st.svc->status();
  {
    std::lock_guard lock(status.mutex);
    if (status.generation != st.generation) return false;
    status.status = "connecting";
    status.detail = event.detail;
  }
  st.connecting_seen = true;
  emit_live_ws_status(*st.svc, "connecting", st.host, "", std::nullopt, event.detail);
  return true;
}

void handle_closed(SessionState& st, const collector::Closed& closed) {
  const LiveWsServicePtr& svc = st.svc;
  LiveWsStatus& status = *svc->status();
  const std::string& detail = closed.detail;
  if (!generation_current(st)) {
    live_ws_stderr("[LiveWs] 采集连接关闭(已被新连接替换,跳过全部副作用):" + detail);
    return;
  }
  flush_pending_connection_start(st);
  const std::int64_t now = svc->clock().now_ms();
  if (const auto* switched = std::get_if<collector::SwitchedRoom>(&closed.reason)) {
    std::lock_guard lock(status.mutex);
    if (status.generation == st.generation) status.roomId = switched->new_room_id;
  }
  std::string room_id;
  {
    std::lock_guard lock(status.mutex);
    room_id = status.roomId;
  }
  if (const auto& log = svc->hooks().collector_log) post_close_record(*log, closed, st.opened);

  const bool ws_error = std::holds_alternative<collector::WsError>(closed.reason);
  // A connection the waiting task started that failed its handshake goes back to waiting (twice at most).
  bool back_to_waiting = false;
  {
    std::lock_guard lock(status.mutex);
    if (status.generation == st.generation && !st.opened && st.from_waiting && ws_error &&
        !is_unauthorized_error(detail) && status.waitRetryCount < 2) {
      status.waitRetryCount += 1;
      back_to_waiting = true;
    }
  }
  if (back_to_waiting) {
    ZLOG_WARN(kLiveWsLogTarget,
              fmt::format("[LiveWs] 等待开播:建连后握手失败,继续等待(host={}):{}", st.host, detail));
    ConnectParams params = st.params;
    params.roomId.reset();
    (void)spawn_wait_for_live(svc, std::move(params), st.host, st.generation, AnchorLiveCheck::Kind::StatusUnknown);
    return;
  }
  if (st.from_waiting && !st.opened) {
    ZLOG_WARN(kLiveWsLogTarget,
              fmt::format("[LiveWs] 等待开播发起的连接没握手成功,不再回等待,按连接失败处理(host={})", st.host));
  }

  // One more open attempt for a first connect that failed on the network.
  if (!st.opened && !st.reconnect_attempt && !is_douyin_platform(st.params.platform) && ws_error &&
      is_network_error_text(detail)) {
    bool below_limit = false;
    {
      std::lock_guard lock(status.mutex);
      below_limit = status.openRetryCount < 2;
    }
    if (below_limit) {
      spawn_retry_live_ws_once(svc, st.params, st.host, st.generation);
      return;
    }
  }

  bool reconnect = false;
  if (std::holds_alternative<collector::StreamEnded>(closed.reason) ||
      detail == "browser: age restricted, login required")
    reconnect = false;
  else
    reconnect = st.opened ? true : st.reconnect_attempt;

  {
    std::lock_guard lock(status.mutex);
    if (status.generation != st.generation) return;
    if (status.connectedAt && now - *status.connectedAt >= 60000) status.reconnectAttempts = 0;
    status.connectedAt.reset();
    status.status = reconnect ? "reconnecting" : "disconnected";
    status.detail.reset();
  }
  const std::string reason_type(collector::close_reason_text(closed.reason));
  if (!reconnect) {
    svc->set_collector_status("disconnected");
    emit_live_ws_status(*svc, "disconnected", st.host, room_id, std::nullopt, detail);
  } else {
    svc->set_collector_status("reconnecting");
  }
  live_ws_stderr("[LiveWs] 采集连接关闭:reason=" + reason_type + " detail=" + detail);
  if (reconnect) {
    ConnectParams params = st.params;
    if (std::holds_alternative<collector::ConnectionStale>(closed.reason))
      params.roomId.reset();
    else if (!room_id.empty())
      params.roomId = room_id;
    spawn_auto_reconnect(svc, std::move(params), st.host, st.generation, reason_type);
  }
}

boost::asio::awaitable<void> direct_line_session_task(SessionState state, Receiver<CollectorEvent> events,
                                                      collector::CollectorConnectArgs args, ProbeState probe,
                                                      bool douyin) {
  LiveWsServicePtr svc = state.svc;
  ChildTask collector_task(
      spawn(svc->executor(), run_ws_collector_task(svc, std::move(args), douyin), "live ws collector"));
  ChildTask probe_task(spawn(svc->executor(), probe_live_room(svc, std::move(probe)), "live ws room probe"));
  // The probe is aborted first, then the collector (reverse order of declaration).
  co_await run_live_ws_session(std::move(state), std::move(events));
}

boost::asio::awaitable<void> browser_line_session_task(SessionState state, Receiver<CollectorEvent> events,
                                                       collector::CollectorEventSender sender,
                                                       BrowserCollectParams params) {
  LiveWsServicePtr svc = state.svc;
  ChildTask collector_task(spawn(svc->executor(),
                                 run_browser_collector_task(svc, std::move(params), std::move(sender)),
                                 "live ws browser collector"));
  co_await run_live_ws_session(std::move(state), std::move(events));
}

}  // namespace

TaskHandle start_direct_line_session(const LiveWsServicePtr& svc, DirectSessionStart start) {
  auto channel = bounded_channel<CollectorEvent>(256);
  collector::CollectorConnectArgs args;
  args.room_id = start.room_id;
  args.websocket_url = start.connection.websocket_url;
  args.cookie = start.connection.websocket_cookies;
  args.proxy = start.proxy;
  args.events = channel.first;

  ProbeState probe;
  probe.host = start.host;
  probe.platform = start.params.platform;
  probe.room_id = start.room_id;
  probe.authorization = trimmed(start.params.authorization);
  probe.server_base_url = trimmed(start.params.serverBaseUrl);
  probe.proxy = start.proxy;
  probe.events = channel.first;
  probe.generation = start.generation;
  probe.douyin = start.douyin;

  SessionState state;
  state.svc = svc;
  state.params = std::move(start.params);
  state.host = std::move(start.host);
  state.generation = start.generation;
  state.reconnect_attempt = start.reconnect_attempt;
  state.from_waiting = start.from_waiting;
  // The session holds no sender: the channel closes when the collector and the probe are gone.
  Receiver<CollectorEvent> events = std::move(channel.second);
  channel.first = {};
  return spawn(svc->executor(),
               direct_line_session_task(std::move(state), std::move(events), std::move(args), std::move(probe),
                                        start.douyin),
               "live ws session");
}

TaskHandle start_browser_line_session(const LiveWsServicePtr& svc, SessionState state, BrowserCollectParams params) {
  auto channel = bounded_channel<CollectorEvent>(256);
  Receiver<CollectorEvent> events = std::move(channel.second);
  collector::CollectorEventSender sender = std::move(channel.first);
  return spawn(svc->executor(),
               browser_line_session_task(std::move(state), std::move(events), std::move(sender), std::move(params)),
               "live ws browser session");
}

boost::asio::awaitable<void> run_live_ws_session(SessionState st, Receiver<CollectorEvent> events) {
  const LiveWsServicePtr svc = st.svc;
  LiveDispatchContext ctx;
  ctx.app = &svc->app().shell();
  ctx.diagnostics_enabled = svc->diagnostics_enabled().get();
  ctx.platform = st.params.platform;
  ctx.room_key = room_tiktok_id_or_host(st.params);
  ctx.runtime = svc->hooks().runtime;
  ctx.state = svc->hooks().dispatch_state;
  ctx.counters = svc->hooks().counters;
  const LiveFrameHandler& handler = svc->hooks().frame_handler;

  while (true) {
    std::optional<CollectorEvent> event = co_await events.recv();
    if (!event) co_return;
    if (auto* connected = std::get_if<collector::Connected>(&*event)) {
      if (!handle_connected(st, *connected)) co_return;
    } else if (auto* message = std::get_if<collector::Message>(&*event)) {
      if (!generation_current(st)) co_return;
      svc->last_live_message_at().store(svc->monotonic_ms(), std::memory_order_relaxed);
      if (handler)
        handler(ctx, std::move(*message));
      else
        handle_live_ws_frame(ctx, std::move(*message));
    } else if (auto* control = std::get_if<collector::ControlFrame>(&*event)) {
      live_ws_stderr("live-ws 控制帧: " + control->payload_type);
    } else if (auto* failure = std::get_if<collector::DecodeFailure>(&*event)) {
      ZLOG_WARN(kLiveWsLogTarget, "容器帧解码失败(计入周期诊断)", log::kv("detail", failure->text));
    } else if (auto* connecting = std::get_if<collector::Connecting>(&*event)) {
      if (!handle_connecting(st, *connecting)) co_return;
    } else if (auto* closed = std::get_if<collector::Closed>(&*event)) {
      handle_closed(st, *closed);
      co_return;
    }
  }
}

// ---------------------------------------------------------------------------
// Collector tasks

boost::asio::awaitable<void> run_ws_collector_task(LiveWsServicePtr svc, collector::CollectorConnectArgs args,
                                                   bool douyin) {
  collector::CollectorEventSender events = args.events;
  collector::CollectorContext ctx = svc->settings().collector;
  Status result;
  if (const WsCollector& runner = svc->hooks().ws_collector) {
    auto op = runner(douyin, std::move(args), std::move(ctx));
    result = co_await std::move(op);
  } else if (douyin) {
    auto op = collector::run_douyin_ws_collector(std::move(args), std::move(ctx));
    result = co_await std::move(op);
  } else {
    auto op = collector::run_tiktok_ws_collector(std::move(args), std::move(ctx));
    result = co_await std::move(op);
  }
  if (result.ok()) co_return;
  live_ws_stderr("采集器退出: " + result.error());
  CollectorEvent closed = collector::Closed{"connect failed: " + result.error(), collector::WsError{}};
  (void)co_await events.async_send(std::move(closed));
}

boost::asio::awaitable<void> run_browser_collector_task(LiveWsServicePtr svc, BrowserCollectParams params,
                                                        collector::CollectorEventSender events) {
  Status result = fail("browser collector unavailable");
  if (const BrowserCollector& runner = svc->hooks().browser_collector) {
    collector::CollectorEventSender collector_events = events;
    auto op = runner(std::move(params), std::move(collector_events));
    result = co_await std::move(op);
  }
  if (result.ok()) co_return;
  live_ws_stderr("浏览器采集器退出: " + result.error());
  CollectorEvent closed = collector::Closed{"connect failed: browser window: " + result.error(), collector::WsError{}};
  (void)co_await events.async_send(std::move(closed));
}

}  // namespace zelto::app
