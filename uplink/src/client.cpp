// The handle, the actor's handlers on the kit; the log functions and
// the timer tasks.
#include "actor.hpp"

#include "core/log/log.hpp"
#include "uplink/handshake.hpp"

#include <boost/asio/this_coro.hpp>

namespace zelto::uplink {

namespace asio = boost::asio;
using Json = nlohmann::json;
using namespace detail;

namespace {

constexpr std::string_view kLogTarget = "uplink";
constexpr auto kHeartbeatPeriod = std::chrono::seconds(30);
// A connect that repeats a rejected configuration is held back until this many milliseconds have
// passed since the rejection.
constexpr std::int64_t kHoldOffMs = 60000;

void log_line(UplinkActorState& s, std::string_view level, std::string_view message, const Json& fields) {
  std::string line = "[Runtime][Uplink] ";
  line += message;
  if (!fields.is_null()) {
    line += ' ';
    // The replace handler turns invalid UTF-8 in a field, such as a close reason from the network,
    // into the replacement character; the default handler would throw from inside a log call.
    line += fields.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  // A log sink in the options takes the place of the structured log, so a line goes to one or the
  // other.
  if (s.options.log) {
    s.options.log(level, line);
    return;
  }
  if (level == "error") {
    ZLOG_ERROR(kLogTarget, line);
  } else if (level == "warn") {
    ZLOG_WARN(kLogTarget, line);
  } else {
    ZLOG_INFO(kLogTarget, line);
  }
}

// Sorts a connect into three cases. The same configuration with a retry or connection under way
// changes nothing; the same one after a rejection waits out the hold-off or reconnects; anything
// else resets the retry bookkeeping and connects at once.
void on_connect(UplinkActorState& s, UplinkConfig config) {
  if (s.config && uplink_config_equals(*s.config, config)) {
    // Returning here keeps a repeated request from cutting the back-off short or opening a second
    // connection.
    if (s.retryTimer || s.socketOut) return;
    if (s.reconnectBlocked) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(s.clock->steady_now() - s.rejectedAt);
      // The rejection counts only against the configuration it was recorded for, which is the one
      // being connected at the time and can differ from s.config.
      if (s.rejectedConfig && uplink_config_equals(*s.rejectedConfig, config) && elapsed.count() < kHoldOffMs) {
        // Rejected 15000 ms ago, the wait is 60000 - 15000 = 45000 ms. The check above keeps the
        // difference positive, so the cast to unsigned cannot wrap.
        const std::uint64_t remaining = static_cast<std::uint64_t>(kHoldOffMs - elapsed.count());
        log_uplink_warning(s, "server rejected, retry later",
                           {{"delayMs", remaining},
                            {"producerOccupiedRetries", s.producerOccupiedRetries},
                            {"roomId", config.room},
                            {"sessionId", optional_text(s.config->sessionId)},
                            {"configId", optional_text(s.config->configId)}});
        // With the timer set, further connects with this configuration return at the first check
        // instead of starting more timers.
        s.retryTimer = spawn_uplink_retry_timer(s, remaining);
        return;
      }
      // Unlike the path below, this one leaves reconnectAttempt and producerOccupiedRetries as
      // they were, so the back-off goes on from where it stood.
      s.reconnectBlocked = false;
      uplink_connect(s);
      return;
    }
  }
  // Buffered state belongs to the configuration it was made under.
  const std::optional<UplinkConfig>& previous = s.config ? s.config : s.connectingConfig;
  // Has to come before the assignment to s.config: `previous` is a reference and may refer to that
  // very field, so afterwards it would compare equal to the new configuration. After a disconnect
  // s.config is empty and the last connecting configuration is compared instead.
  if (previous && !uplink_config_equals(*previous, config)) drop_pending_states(s);
  s.config = config;
  s.retryTimer.abort();
  s.retryTimer = TaskHandle();
  // A fresh request starts the back-off again at its shortest delay and lifts a block left by the
  // configuration before it.
  s.reconnectAttempt = 0;
  s.producerOccupiedRetries = 0;
  s.reconnectBlocked = false;
  s.producerOccupiedPending = false;
  if (s.diagnosticsEnabled)
    log_uplink_diag(s, "connect requested",
                    {{"serverBaseUrl", redact_url_userinfo(config.serverBaseUrl)},
                     {"roomId", config.room},
                     {"sessionId", optional_text(config.sessionId)},
                     {"configId", optional_text(config.configId)},
                     {"deviceId", optional_text(config.deviceId)},
                     {"deviceName", optional_text(config.deviceName)},
                     {"mode", config.mode},
                     {"accessToken", mask_access_token(strip_bearer_prefix(config.accessToken))}});
  // An open connection joined under another configuration would go on
  // streaming the new room's frames under the old join: replace it now.
  if (s.socketOut && s.connectingConfig && !uplink_config_equals(*s.connectingConfig, config))
    abandon_uplink_connection(s, "configuration changed");
  uplink_connect(s);
}

// Flushes at once when no acknowledgement can arrive (no joined connection) or none is awaited;
// otherwise keeps the reply in the state and lets the connection run on until the flush. A close
// of the connection in the meantime also flushes, through uplink_on_close.
void on_shutdown(UplinkActorState& s, Command::Shutdown& sd) {
  // A second shutdown replaces the reply of the first, whose waiter then ends without a count.
  s.shutdownReply.reset();
  s.shutdownReply = std::move(sd.reply);
  if (!s.socketOut || !s.joined || s.unackedEvents.empty()) {
    uplink_shutdown_flush(s);
    return;
  }
  // The first deadline stands: a second shutdown during the wait does not extend it, whatever its
  // ackWait.
  if (!s.shutdownDeadline) s.shutdownDeadline = spawn_uplink_shutdown_deadline(s, sd.ackWait);
  log_uplink_diag(s, "shutdown: waiting for in-flight acks",
                  {{"queued", s.unackedEvents.size()},
                   {"inFlight", s.inFlight},
                   {"ackWaitMs", std::chrono::duration_cast<std::chrono::milliseconds>(sd.ackWait).count()}});
}

// Posts `event` once `wait` has passed, unless aborted first or the actor has ended.
asio::awaitable<void> post_after(UplinkRef::Weak self, const Clock& clock, Duration wait, UplinkEvent event) {
  // The clock is held by reference, so it must outlive the sleeping task.
  co_await clock.sleep_for(wait);
  (void)self.post(std::move(event));
}

// One tick per 30 s of the connection it was started for: the first 30 s
// after the start, late ones back to back.
constexpr TickerPolicy kHeartbeatTicks{kHeartbeatPeriod, false, LateTicks::catch_up, false};

}  // namespace

namespace detail {

// The flag is tested only after the caller has built `fields`; a caller with costly fields tests
// diagnosticsEnabled first, as on_connect does.
void log_uplink_diag(UplinkActorState& s, std::string_view message, const Json& fields) {
  if (s.diagnosticsEnabled) log_line(s, "info", message, fields);
}
void log_uplink_warning(UplinkActorState& s, std::string_view message, const Json& fields) {
  log_line(s, "warn", message, fields);
}
void log_uplink_error(UplinkActorState& s, std::string_view message, const Json& fields) {
  log_line(s, "error", message, fields);
}

// Leaves pendingMessages, unackedEvents and nextClientSeq untouched, so queued events survive a
// disconnect and keep their numbers. The shutdown flush empties the unacknowledged ones itself
// before it calls this.
void disconnect_uplink(UplinkActorState& s, const std::string& reason, bool notifyStatus) {
  s.retryTimer.abort();
  s.retryTimer = TaskHandle();
  s.heartbeatTask.abort();
  s.heartbeatTask = TaskHandle();
  // With no configuration, the close that this connection still reports makes uplink_on_close
  // neither emit a status nor schedule a reconnect.
  s.config.reset();
  s.reconnectAttempt = 0;
  s.producerOccupiedRetries = 0;
  s.joined = false;
  s.reconnectBlocked = false;
  s.producerOccupiedPending = false;
  if (s.socketOut) {
    (void)s.socketOut->send(OutboundMessage{reason, true});
    // Only the sender is dropped. The connection task is not aborted here, which leaves its writer
    // free to send the close frame just queued.
    s.socketOut.reset();
  }
  log_uplink_diag(s, "disconnect",
                  {{"detail", reason}, {"pendingMessages", s.pendingMessages.size()}, {"notifyStatus", notifyStatus}});
  if (notifyStatus && s.options.statusSink) {
    UplinkStatusEvent e;
    e.status = "idle";
    e.detail = reason;
    e.uplinkConnected = false;
    s.options.statusSink(std::move(e));
  }
}

// Unlike disconnect_uplink, this queues no close frame, writes no log line and emits no status.
void teardown_uplink(UplinkActorState& s) {
  s.socketOut.reset();
  s.retryTimer.abort();
  s.retryTimer = TaskHandle();
  s.heartbeatTask.abort();
  s.heartbeatTask = TaskHandle();
  s.pendingMessages.clear();
  s.unackedEvents.clear();
  // Destroying an unsent reply ends the wait in shutdown_uplink, which then answers 0.
  s.shutdownReply.reset();
}

std::function<void(UplinkEvent)> event_poster(const UplinkRef::Weak& self) {
  // The lambda owns a copy of the weak reference, so it does not depend on the state record; an
  // event posted after the actor's end is discarded.
  return [self](UplinkEvent event) { (void)self.post(std::move(event)); };
}

// Each tick carries the id of the connection it was started for, so a tick still in the inbox
// after a reconnect can be told from one of the new connection.
TaskHandle spawn_uplink_heartbeat(UplinkActorState& s, std::uint64_t connectionId) {
  return spawn(s.executor,
               run_part_ticker(s.self, *s.clock, kHeartbeatTicks,
                               [connectionId] { return UplinkEvent{UplinkEvent::HeartbeatTick{connectionId}}; }),
               "uplink heartbeat");
}

TaskHandle spawn_uplink_retry_timer(UplinkActorState& s, std::uint64_t delayMs) {
  return spawn(s.executor,
               post_after(s.self, *s.clock, std::chrono::milliseconds(delayMs), UplinkEvent{UplinkEvent::RetryDue{}}),
               "uplink retry timer");
}

TaskHandle spawn_uplink_shutdown_deadline(UplinkActorState& s, Duration wait) {
  return spawn(s.executor, post_after(s.self, *s.clock, wait, UplinkEvent{UplinkEvent::ShutdownDeadline{}}),
               "uplink shutdown deadline");
}

/// The actor's state on the kit: one handler per command, the internal
/// events to their own dispatcher. The record lives on the heap, so that the
/// loop can move it; its end releases what the actor holds, without records.
struct UplinkLoop {
  explicit UplinkLoop(std::unique_ptr<UplinkActorState> state) : s(std::move(state)) {}
  UplinkLoop(UplinkLoop&&) noexcept = default;
  UplinkLoop& operator=(UplinkLoop&&) noexcept = default;
  ~UplinkLoop() {
    // A moved-from loop holds a null pointer, so only the loop that owns the record at the end
    // tears it down.
    if (s) teardown_uplink(*s);
  }

  void handle(Command::Connect& c) { on_connect(*s, std::move(c.config)); }
  void handle(Command::Disconnect& c) { disconnect_uplink(*s, c.reason, c.notifyStatus); }
  void handle(Command::QueueState& c) { uplink_queue_state(*s, c.snapshot ? *c.snapshot : Json()); }
  void handle(Command::QueueEvent& c) {
    // A named constant makes both arms of the conditional lvalues, so the snapshot is passed by
    // reference; a temporary here would force a copy of it for each event.
    static const Json null;
    uplink_queue_event(*s, c.snapshot ? *c.snapshot : null, std::move(c.event));
  }
  void handle(Command::SetDiagnostics& c) { s->diagnosticsEnabled = c.enabled; }
  // An open connection whose join is not yet confirmed answers false.
  void handle(Command::QueryConnected& c) { c.reply.send(s->joined && s->socketOut.has_value()); }
  void handle(Command::Shutdown& c) { on_shutdown(*s, c); }
  void handle(UplinkEvent& e) { handle_uplink_event(*s, e); }

  std::unique_ptr<UplinkActorState> s;
};

}  // namespace detail

// ---------------------------------------------------------------------------

struct UplinkClient::Link {
  // The strong reference that keeps the actor running. Copies of the handle share one Link, so it
  // is released with the last of them.
  UplinkRef ref;
};

bool uplink_config_equals(const UplinkConfig& a, const UplinkConfig& b) { return a == b; }

std::optional<std::string> parse_uplink_mode(std::string_view text) {
  for (std::string_view mode : {"free", "pk", "sticker", "solo", "multi_pk"})
    if (text == mode) return std::string(mode);
  return std::nullopt;
}

// Like the other send functions, does nothing on a default-constructed handle and ignores a post
// that the ended actor refuses.
void UplinkClient::send_uplink_connect(UplinkConfig config) const {
  if (link_) (void)link_->ref.post(Command::Connect{std::move(config)});
}
void UplinkClient::send_uplink_disconnect(std::string reason, bool notifyStatus) const {
  if (link_) (void)link_->ref.post(Command::Disconnect{std::move(reason), notifyStatus});
}
void UplinkClient::send_uplink_queue_state(std::shared_ptr<const Json> snapshot) const {
  if (link_) (void)link_->ref.post(Command::QueueState{std::move(snapshot)});
}
void UplinkClient::send_uplink_queue_event(std::shared_ptr<const Json> snapshot, Json event) const {
  if (link_) (void)link_->ref.post(Command::QueueEvent{std::move(snapshot), std::move(event)});
}
void UplinkClient::send_uplink_diagnostics(bool enabled) const {
  if (link_) (void)link_->ref.post(Command::SetDiagnostics{enabled});
}

// The body runs only once awaited and reads link_ then, so the handle must still exist at that
// point.
asio::awaitable<bool> UplinkClient::query_uplink_connected() const {
  if (!link_) co_return false;
  auto asking = link_->ref.ask<bool>([](OneShotSender<bool> reply) { return Command::QueryConnected{std::move(reply)}; },
                                     {});
  auto answer = co_await std::move(asking);
  // The answer is read only when the ask succeeded; an actor that ended before replying counts as
  // not connected.
  co_return answer.ok() && *answer;
}

bool UplinkClient::post_shutdown(OneShotSender<std::uint64_t> reply, Duration ackWait) const {
  // On false the reply was never sent and no count will follow.
  return link_ && link_->ref.post(Command::Shutdown{std::move(reply), ackWait});
}

asio::awaitable<std::uint64_t> UplinkClient::shutdown_uplink(Duration ackWait) const {
  // Not an ask: the wait must not keep the actor alive once every handle is gone.
  auto [tx, rx] = oneshot<std::uint64_t>();
  if (!post_shutdown(std::move(tx), ackWait)) co_return 0;
  auto answer = co_await rx.wait();
  // Covers an actor that accepted the command but went away, or took a newer shutdown, before it
  // replied.
  co_return answer.value_or(0);
}

UplinkClient start_uplink_client(const asio::any_io_executor& executor, UplinkOptions options) {
  auto opened = UplinkActor::open();
  auto state = std::make_unique<UplinkActorState>();
  // Set before the connector, because the default connector is given a reference to this clock. A
  // clock from the options must therefore outlive the uplink.
  state->clock = options.clock ? options.clock : &SystemClock::instance();
  if (!options.connector) options.connector = beast_uplink_connector(executor, *state->clock);
  state->options = std::move(options);
  state->executor = executor;
  // The weak reference has to be taken before the strong one is moved into the Link below.
  state->self = opened.ref.weak();
  // Starts the record of inbound traffic at the present, not at the clock's zero point, which
  // would look like a very long silence.
  state->lastInboundAt = state->clock->steady_now();
  spawn(executor, UplinkActor::run(UplinkLoop(std::move(state)), std::move(opened.inbox), std::move(opened.gate)),
        "uplink actor");
  return UplinkClient(std::make_shared<UplinkClient::Link>(UplinkClient::Link{std::move(opened.ref)}));
}

}  // namespace zelto::uplink
