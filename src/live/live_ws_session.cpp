// The session tasks of both collection lines, their collector tasks and the
// session loop, which hands what the collector reports to the actor.
#include "live/live_ws_internal.hpp"

#include "app_context/app.hpp"
#include "live/live_frame_dispatch.hpp"
#include "core/log/log.hpp"
#include "live_collector/douyin_collector.hpp"
#include "live_collector/tiktok_collector.hpp"

#include <fmt/format.h>

namespace zelto::app {

namespace {

using collector::CollectorEvent;

// A task the session started; aborted when the session ends, also when the
// session task itself is aborted, so that no collector outlives its session.
struct ChildTask {
  // Takes over the handle right after the spawn. From then on every way out of the owning
  // coroutine, be it a return, an exception or the destruction of its frame, runs the destructor
  // and with it the abort.
  explicit ChildTask(TaskHandle t) : task(std::move(t)) {}
  // A copy would abort the task in its own destructor while the original still stands for it, so
  // the type cannot be copied.
  ChildTask(const ChildTask&) = delete;
  ChildTask& operator=(const ChildTask&) = delete;
  ~ChildTask() { task.abort(); }
  TaskHandle task;
};

// Connected: false when the session is superseded.
boost::asio::awaitable<bool> handle_connected(SessionState& st, const collector::Connected& event) {
  LiveWsMessage::Connected connected;
  connected.room_id = event.room_id;
  connected.host = st.host;
  connected.params = st.params;
  // The pending start is handed on once. Moving from the field need not empty it, hence the reset:
  // a second Connected event in the same session then carries none.
  connected.pending_connection_start = std::move(st.pending_connection_start);
  st.pending_connection_start.reset();
  connected.connecting_seen = st.connecting_seen;
  auto op = ask_live_ws<bool>(*st.svc, st.generation, std::move(connected));
  auto current = co_await std::move(op);
  // On a false answer st.opened stays as it was and run_live_ws_session returns, leaving events
  // still in the channel unhandled.
  if (!current) co_return false;
  // Set only after the actor has accepted the connection. The state later travels to the actor
  // inside Closed, so the flag tells it there whether this session ever got that far.
  st.opened = true;
  co_return true;
}

// Tells the actor that the collector is connecting and notes it in connecting_seen, which
// handle_connected passes on with its own message. False has the same meaning as there: the caller
// must end the session.
boost::asio::awaitable<bool> handle_connecting(SessionState& st, const collector::Connecting& event) {
  auto op = ask_live_ws<bool>(*st.svc, st.generation, LiveWsMessage::Connecting{event.detail, st.host, {}});
  auto current = co_await std::move(op);
  if (!current) co_return false;
  st.connecting_seen = true;
  co_return true;
}

// Runs the collector and the room probe as children around the session loop. All arguments come by
// value because they must live in the coroutine frame, which outlasts the call that spawned it.
boost::asio::awaitable<void> direct_line_session_task(SessionState state, Receiver<CollectorEvent> events,
                                                      collector::CollectorConnectArgs args, ProbeState probe,
                                                      bool douyin) {
  // Copied out first, since the state is moved into the session loop below while both spawns still
  // need the service.
  LiveWsServicePtr svc = state.svc;
  ChildTask collector_task(
      spawn(svc->executor(), run_ws_collector_task(svc, std::move(args), douyin), "live ws collector"));
  ChildTask probe_task(spawn(svc->executor(), probe_live_room(svc, std::move(probe)), "live ws room probe"));
  // The probe is aborted first, then the collector (reverse order of declaration).
  co_await run_live_ws_session(std::move(state), std::move(events));
}

// The counterpart for the browser line: one child and no probe. The sender is moved into the
// collector task and none is kept here, so this frame does not hold the channel open.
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

// Splits the start data among three consumers. The collector arguments and the probe copy what
// they need first; only then are params and host moved into the session state. Building the state
// earlier would leave the probe reading moved-from strings.
TaskHandle start_direct_line_session(const LiveWsServicePtr& svc, DirectSessionStart start) {
  // The first half is the sender, the second the receiver. At most 256 events wait in it; the
  // collector and the probe each get a copy of the sender.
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
  // After these two moves only the plain fields of start may still be read: generation,
  // reconnect_attempt, from_waiting and douyin.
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

// Takes a finished SessionState from the caller, where the direct line builds its own, and adds
// only the channel.
TaskHandle start_browser_line_session(const LiveWsServicePtr& svc, SessionState state, BrowserCollectParams params) {
  auto channel = bounded_channel<CollectorEvent>(256);
  Receiver<CollectorEvent> events = std::move(channel.second);
  collector::CollectorEventSender sender = std::move(channel.first);
  return spawn(svc->executor(),
               browser_line_session_task(std::move(state), std::move(events), std::move(sender), std::move(params)),
               "live ws browser session");
}

boost::asio::awaitable<void> run_live_ws_session(SessionState st, Receiver<CollectorEvent> events) {
  // A pointer of its own, because the Closed branch moves st away while ctx and handler still
  // refer to things the service owns.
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
    // An empty result means that no more events can come. The session then ends without sending
    // the actor a Closed.
    if (!event) co_return;
    if (auto* connected = std::get_if<collector::Connected>(&*event)) {
      if (!co_await handle_connected(st, *connected)) co_return;
    } else if (auto* message = std::get_if<collector::Message>(&*event)) {
      // Checked before the time is stored, so that a superseded session cannot make its successor
      // look as if it had just received a message.
      if (!svc->generation_is(st.generation)) co_return;
      // The time is a lone value and no other data is published with it, so relaxed order is
      // enough.
      svc->last_live_message_at().store(svc->monotonic_ms(), std::memory_order_relaxed);
      // A handler set in the hooks takes the place of the built-in dispatch and receives the same
      // context.
      if (handler)
        handler(ctx, std::move(*message));
      else
        handle_live_ws_frame(ctx, std::move(*message));
    } else if (auto* control = std::get_if<collector::ControlFrame>(&*event)) {
      live_ws_stderr("live-ws 控制帧: " + control->payload_type);
    } else if (auto* failure = std::get_if<collector::DecodeFailure>(&*event)) {
      ZLOG_WARN(kLiveWsLogTarget, "容器帧解码失败(计入周期诊断)", log::kv("detail", failure->text));
    } else if (auto* connecting = std::get_if<collector::Connecting>(&*event)) {
      if (!co_await handle_connecting(st, *connecting)) co_return;
    } else if (auto* closed = std::get_if<collector::Closed>(&*event)) {
      // The actor decides how the connection goes on; the session ends once it did.
      const std::uint64_t generation = st.generation;
      // The generation was copied out above because this call also moves st, and the order in
      // which arguments are evaluated is not fixed. Both st and the event are spent afterwards, so
      // the loop cannot go on.
      auto op = ask_live_ws<bool>(*svc, generation, LiveWsMessage::Closed{std::move(*closed), std::move(st), {}});
      (void)co_await std::move(op);
      co_return;
    }
  }
}

// ---------------------------------------------------------------------------
// Collector tasks

boost::asio::awaitable<void> run_ws_collector_task(LiveWsServicePtr svc, collector::CollectorConnectArgs args,
                                                   bool douyin) {
  // Kept back before args is moved into the runner; without this copy a failure could not be
  // reported below.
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
  // Only a failed result is turned into a Closed event here. An error "timeout" reaches the
  // session loop as "connect failed: timeout" with a default WsError and goes to the actor like
  // any other Closed.
  if (result.ok()) co_return;
  live_ws_stderr("采集器退出: " + result.error());
  CollectorEvent closed = collector::Closed{"connect failed: " + result.error(), collector::WsError{}};
  (void)co_await events.async_send(std::move(closed));
}

boost::asio::awaitable<void> run_browser_collector_task(LiveWsServicePtr svc, BrowserCollectParams params,
                                                        collector::CollectorEventSender events) {
  // Starts out as a failure, so that without a hook the task takes the same path as a failed
  // runner and reports "connect failed: browser window: browser collector unavailable".
  Status result = fail("browser collector unavailable");
  if (const BrowserCollector& runner = svc->hooks().browser_collector) {
    // The runner gets a copy, as this task needs its own sender for the failure report.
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
