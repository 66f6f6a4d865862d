// The handle, the actor loop and the command dispatch; the log functions and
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
constexpr std::int64_t kHoldOffMs = 60000;

void log_line(UplinkActorState& s, std::string_view level, std::string_view message, const Json& fields) {
  std::string line = "[Runtime][Uplink] ";
  line += message;
  if (!fields.is_null()) {
    line += ' ';
    line += fields.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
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

void on_connect(UplinkActorState& s, UplinkConfig config) {
  if (s.config && uplink_config_equals(*s.config, config)) {
    if (s.retryTimer || s.socketOut) return;
    if (s.reconnectBlocked) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(s.clock->steady_now() - s.rejectedAt);
      if (s.rejectedConfig && uplink_config_equals(*s.rejectedConfig, config) && elapsed.count() < kHoldOffMs) {
        const std::uint64_t remaining = static_cast<std::uint64_t>(kHoldOffMs - elapsed.count());
        log_uplink_warning(s, "server rejected, retry later",
                           {{"delayMs", remaining},
                            {"producerOccupiedRetries", s.producerOccupiedRetries},
                            {"roomId", config.room},
                            {"sessionId", optional_text(s.config->sessionId)},
                            {"configId", optional_text(s.config->configId)}});
        s.retryTimer = spawn_uplink_retry_timer(s, remaining);
        return;
      }
      s.reconnectBlocked = false;
      uplink_connect(s);
      return;
    }
  }
  // Buffered state belongs to the configuration it was made under.
  const std::optional<UplinkConfig>& previous = s.config ? s.config : s.connectingConfig;
  if (previous && !uplink_config_equals(*previous, config)) drop_pending_states(s);
  s.config = config;
  s.retryTimer.abort();
  s.retryTimer = TaskHandle();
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

void on_shutdown(UplinkActorState& s, Command::Shutdown& sd) {
  s.shutdownReply.reset();
  s.shutdownReply = std::move(sd.reply);
  if (!s.socketOut || !s.joined || s.unackedEvents.empty()) {
    uplink_shutdown_flush(s);
    return;
  }
  if (!s.shutdownDeadline) s.shutdownDeadline = spawn_uplink_shutdown_deadline(s, sd.ackWait);
  log_uplink_diag(s, "shutdown: waiting for in-flight acks",
                  {{"queued", s.unackedEvents.size()},
                   {"inFlight", s.inFlight},
                   {"ackWaitMs", std::chrono::duration_cast<std::chrono::milliseconds>(sd.ackWait).count()}});
}

asio::awaitable<void> run_uplink_actor(std::shared_ptr<UplinkActorState> s, Receiver<ActorItem> items) {
  while (auto item = co_await items.recv()) {
    if (auto* command = std::get_if<Command>(&*item)) {
      handle_uplink_command(*s, *command);
    } else if (auto* event = std::get_if<UplinkEvent>(&*item)) {
      handle_uplink_event(*s, *event);
    } else {
      break;
    }
  }
  teardown_uplink(*s);
}

asio::awaitable<void> run_timer(Sender<ActorItem> sender, const Clock& clock, Duration wait, UplinkEvent event) {
  co_await clock.sleep_for(wait);
  (void)sender.send(std::move(event));
}

asio::awaitable<void> run_uplink_heartbeat_ticker(Sender<ActorItem> sender, const Clock& clock,
                                                  std::uint64_t connectionId) {
  // The first tick is due at once and discarded; late ticks fire back to back.
  auto next = clock.steady_now();
  for (;;) {
    next += kHeartbeatPeriod;
    co_await clock.sleep_until(next);
    if (!sender.send(UplinkEvent{UplinkEvent::HeartbeatTick{connectionId}})) co_return;
  }
}

}  // namespace

namespace detail {

void log_uplink_diag(UplinkActorState& s, std::string_view message, const Json& fields) {
  if (s.diagnosticsEnabled) log_line(s, "info", message, fields);
}
void log_uplink_warning(UplinkActorState& s, std::string_view message, const Json& fields) {
  log_line(s, "warn", message, fields);
}
void log_uplink_error(UplinkActorState& s, std::string_view message, const Json& fields) {
  log_line(s, "error", message, fields);
}

void disconnect_uplink(UplinkActorState& s, const std::string& reason, bool notifyStatus) {
  s.retryTimer.abort();
  s.retryTimer = TaskHandle();
  s.heartbeatTask.abort();
  s.heartbeatTask = TaskHandle();
  s.config.reset();
  s.reconnectAttempt = 0;
  s.producerOccupiedRetries = 0;
  s.joined = false;
  s.reconnectBlocked = false;
  s.producerOccupiedPending = false;
  if (s.socketOut) {
    (void)s.socketOut->send(OutboundMessage{reason, true});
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

void handle_uplink_command(UplinkActorState& s, Command& command) {
  std::visit(
      [&s](auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, Command::Connect>) {
          on_connect(s, std::move(c.config));
        } else if constexpr (std::is_same_v<C, Command::Disconnect>) {
          disconnect_uplink(s, c.reason, c.notifyStatus);
        } else if constexpr (std::is_same_v<C, Command::QueueState>) {
          uplink_queue_state(s, c.snapshot ? *c.snapshot : Json());
        } else if constexpr (std::is_same_v<C, Command::QueueEvent>) {
          static const Json null;
          uplink_queue_event(s, c.snapshot ? *c.snapshot : null, std::move(c.event));
        } else if constexpr (std::is_same_v<C, Command::SetDiagnostics>) {
          s.diagnosticsEnabled = c.enabled;
        } else if constexpr (std::is_same_v<C, Command::QueryConnected>) {
          c.reply.send(s.joined && s.socketOut.has_value());
        } else if constexpr (std::is_same_v<C, Command::Shutdown>) {
          on_shutdown(s, c);
        }
      },
      command.kind);
}

void teardown_uplink(UplinkActorState& s) {
  s.socketOut.reset();
  s.retryTimer.abort();
  s.retryTimer = TaskHandle();
  s.heartbeatTask.abort();
  s.heartbeatTask = TaskHandle();
  s.pendingMessages.clear();
  s.unackedEvents.clear();
  s.shutdownReply.reset();
  s.eventSender = Sender<ActorItem>();
}

std::function<void(UplinkEvent)> event_poster(const Sender<ActorItem>& sender) {
  return [sender](UplinkEvent event) { (void)sender.send(std::move(event)); };
}

TaskHandle spawn_uplink_heartbeat(UplinkActorState& s, std::uint64_t connectionId) {
  return spawn(s.executor, run_uplink_heartbeat_ticker(s.eventSender, *s.clock, connectionId), "uplink heartbeat");
}

TaskHandle spawn_uplink_retry_timer(UplinkActorState& s, std::uint64_t delayMs) {
  return spawn(s.executor,
               run_timer(s.eventSender, *s.clock, std::chrono::milliseconds(delayMs), UplinkEvent{UplinkEvent::RetryDue{}}),
               "uplink retry timer");
}

TaskHandle spawn_uplink_shutdown_deadline(UplinkActorState& s, Duration wait) {
  return spawn(s.executor, run_timer(s.eventSender, *s.clock, wait, UplinkEvent{UplinkEvent::ShutdownDeadline{}}),
               "uplink shutdown deadline");
}

}  // namespace detail

// ---------------------------------------------------------------------------

struct UplinkClient::Link {
  explicit Link(Sender<ActorItem> s) : sender(std::move(s)) {}
  ~Link() { (void)sender.send(HandlesGone{}); }
  Sender<ActorItem> sender;
  bool post(Command::Kind kind) const { return sender.send(Command{std::move(kind)}); }
};

bool uplink_config_equals(const UplinkConfig& a, const UplinkConfig& b) { return a == b; }

std::optional<std::string> parse_uplink_mode(std::string_view text) {
  for (std::string_view mode : {"free", "pk", "sticker", "solo", "multi_pk"})
    if (text == mode) return std::string(mode);
  return std::nullopt;
}

void UplinkClient::send_uplink_connect(UplinkConfig config) const {
  if (link_) (void)link_->post(Command::Connect{std::move(config)});
}
void UplinkClient::send_uplink_disconnect(std::string reason, bool notifyStatus) const {
  if (link_) (void)link_->post(Command::Disconnect{std::move(reason), notifyStatus});
}
void UplinkClient::send_uplink_queue_state(std::shared_ptr<const Json> snapshot) const {
  if (link_) (void)link_->post(Command::QueueState{std::move(snapshot)});
}
void UplinkClient::send_uplink_queue_event(std::shared_ptr<const Json> snapshot, Json event) const {
  if (link_) (void)link_->post(Command::QueueEvent{std::move(snapshot), std::move(event)});
}
void UplinkClient::send_uplink_diagnostics(bool enabled) const {
  if (link_) (void)link_->post(Command::SetDiagnostics{enabled});
}

asio::awaitable<bool> UplinkClient::query_uplink_connected() const {
  auto [tx, rx] = oneshot<bool>();
  if (!link_ || !link_->post(Command::QueryConnected{std::move(tx)})) co_return false;
  auto answer = co_await rx.wait();
  co_return answer.value_or(false);
}

bool UplinkClient::post_shutdown(OneShotSender<std::uint64_t> reply, Duration ackWait) const {
  return link_ && link_->post(Command::Shutdown{std::move(reply), ackWait});
}

asio::awaitable<std::uint64_t> UplinkClient::shutdown_uplink(Duration ackWait) const {
  auto [tx, rx] = oneshot<std::uint64_t>();
  if (!post_shutdown(std::move(tx), ackWait)) co_return 0;
  auto answer = co_await rx.wait();
  co_return answer.value_or(0);
}

UplinkClient start_uplink_client(const asio::any_io_executor& executor, UplinkOptions options) {
  auto [tx, rx] = channel<ActorItem>();
  auto state = std::make_shared<UplinkActorState>();
  state->clock = options.clock ? options.clock : &SystemClock::instance();
  if (!options.connector) options.connector = beast_uplink_connector(executor, *state->clock);
  state->options = std::move(options);
  state->executor = executor;
  state->eventSender = tx;
  state->lastInboundAt = state->clock->steady_now();
  spawn(executor, run_uplink_actor(state, std::move(rx)), "uplink actor");
  return UplinkClient(std::make_shared<UplinkClient::Link>(std::move(tx)));
}

}  // namespace zelto::uplink
