// Connecting, the internal events of the connection, its ticker and its
// timers, and the server's messages.
#include "actor.hpp"

#include "uplink/handshake.hpp"
#include "core/json/access.hpp"

namespace zelto::uplink::detail {

using Json = nlohmann::json;

namespace {

// Silence this long counts as a dead connection. It is compared on heartbeat ticks only, so the
// reset comes at the first tick at or after 75 seconds.
constexpr auto kLivenessLimit = std::chrono::seconds(75);

// Leaves the access token out. A caller that logs it adds the masked form itself, as
// add_masked_handshake does.
Json config_fields(const UplinkConfig& c) {
  return {{"roomId", c.room},         {"sessionId", optional_text(c.sessionId)},
          {"configId", optional_text(c.configId)}, {"mode", c.mode},
          {"deviceId", optional_text(c.deviceId)}, {"deviceName", optional_text(c.deviceName)}};
}

// The masked token and headers of a configuration, for the diagnostics.
void add_masked_handshake(Json& fields, const UplinkConfig& c) {
  // The prefix goes first because the mask shows a token's first characters, which would otherwise
  // be those of "Bearer".
  const std::string token = strip_bearer_prefix(c.accessToken);
  fields["accessToken"] = mask_access_token(token);
  auto headers = uplink_build_endpoint(c.serverBaseUrl, token, c.deviceId);
  fields["headers"] = headers.ok() ? uplink_handshake_headers(*headers) : Json();
}

// Resets the retry counters, restarts the ticker and then sends what waited: the buffered messages
// first, the unacknowledged events after them. s.joined is set before any of this, so code called
// from here already sees a joined connection.
void on_join_success(UplinkActorState& s, const Json& message) {
  s.joined = true;
  auto ack = message.find("ackSupported");
  // Only a JSON true counts. A missing member, a number or the string "true" all leave
  // acknowledgements off.
  s.ackSupported = ack != message.end() && ack->is_boolean() && ack->get<bool>();
  if (!s.ackSupported) log_uplink_warning(s, "服务端未声明 ackSupported,正式事件退回发出即弃模式(可靠投递不可用)");
  s.reconnectAttempt = 0;
  s.producerOccupiedRetries = 0;
  s.producerOccupiedPending = false;
  // The old ticker is aborted before its handle is overwritten, so the one started by
  // uplink_connect does not keep running beside this one.
  s.heartbeatTask.abort();
  s.heartbeatTask = spawn_uplink_heartbeat(s, s.connectionId);
  emit_status(s, "connected", "Runtime uplink connected", "runtime.status.uplinkConnected", true);
  if (s.socketOut) {
    // Moved to a local list first, so a message that is buffered again during the loop cannot
    // change the list being walked. The clear is needed because a moved-from container may hold
    // anything.
    auto pending = std::move(s.pendingMessages);
    s.pendingMessages.clear();
    log_uplink_diag(s, "flush pending messages", {{"count", pending.size()}});
    for (auto& m : pending) send_or_buffer_uplink_message(s, std::move(m.message), m.state);
  }
  if (!s.unackedEvents.empty())
    log_uplink_warning(s, "重连后重发未确认的正式事件",
                       {{"queued", s.unackedEvents.size()}, {"queuedBytes", s.queuedBytes}});
  // The count belongs to the previous connection. Nothing has been sent on this one, so the pump
  // has to start from zero for the queued events to go out again.
  s.inFlight = 0;
  pump_unacked_events(s);
}

// Chooses between dropping the connection, keeping it, and giving up on reconnecting, by the class
// of the error code. s.config must be set; uplink_on_server_message checks that before it calls.
void on_server_error(UplinkActorState& s, const std::optional<std::string>& code,
                     const std::optional<std::string>& error) {
  const UplinkConfig& c = *s.config;
  const ErrorClass kind = classify_uplink_error_code(code);
  Json fields = {{"error", error.value_or("")},
                 {"code", code.value_or("")},
                 {"roomId", c.room},
                 {"sessionId", optional_text(c.sessionId)},
                 {"configId", optional_text(c.configId)}};
  if (kind == ErrorClass::transient) {
    fields["joined"] = s.joined;
    log_uplink_warning(s, "server returned transient error, reconnecting", fields);
    // Returns before the emit_status at the end, so a transient error is not reported from here as
    // an "error" status.
    reset_uplink_connection(s, "server error, reconnecting");
    return;
  }
  auto [detail, detailKey] = uplink_parse_reject_code(error, code);
  if (kind == ErrorClass::message_rejected) {
    log_uplink_warning(s, "server rejected a message, connection kept", fields);
  } else if (kind == ErrorClass::retry_later && s.producerOccupiedRetries < 10) {
    // The counter is tested before it is raised, so the attempts logged run from 1 to 10. An
    // eleventh refusal without a successful join in between fails the test and falls to the branch
    // that blocks reconnection.
    ++s.producerOccupiedRetries;
    // No reconnect is started here; the flag only records the refusal, and a successful join
    // clears it.
    s.producerOccupiedPending = true;
    log_uplink_warning(s, "producer occupied, will retry",
                       {{"attempt", s.producerOccupiedRetries},
                        {"maxAttempts", 10},
                        {"roomId", c.room},
                        {"sessionId", optional_text(c.sessionId)},
                        {"configId", optional_text(c.configId)}});
  } else {
    block_reconnection(s);
    Json all = config_fields(c);
    all["error"] = error.value_or("");
    all["code"] = code.value_or("");
    log_uplink_warning(s, "server returned error, reconnect disabled", all);
  }
  emit_status(s, "error", std::move(detail), std::move(detailKey), false);
}

}  // namespace

// An absent value becomes JSON null, so the key stays in the object instead of vanishing.
Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

std::string build_join_text(const UplinkConfig& c) {
  Json join = {{"type", "join"},
               {"role", "producer"},
               {"roomId", c.room},
               {"sessionId", optional_text(c.sessionId)},
               {"configId", optional_text(c.configId)},
               {"mode", c.mode},
               {"deviceId", optional_text(c.deviceId)},
               {"deviceName", optional_text(c.deviceName)},
               {"token", strip_bearer_prefix(c.accessToken)}};
  // The replace handler swaps invalid UTF-8 for the replacement character. With the default
  // handler dump would throw, for instance on a device name in another encoding.
  return join.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Does nothing without a sink. Before a configuration is set, the event goes out with its room,
// session, config and mode fields at their defaults. The sink runs inside this call, so a slow one
// holds up the caller.
void emit_status(UplinkActorState& s, std::string status, std::string detail, std::string detailKey, bool connected) {
  if (!s.options.statusSink) return;
  UplinkStatusEvent e;
  e.status = std::move(status);
  e.detail = std::move(detail);
  e.detailKey = std::move(detailKey);
  if (s.config) {
    e.roomId = s.config->room;
    e.sessionId = s.config->sessionId;
    e.configId = s.config->configId;
    e.mode = parse_uplink_mode(s.config->mode);
  }
  e.uplinkConnected = connected;
  s.options.statusSink(std::move(e));
}

// Does nothing while s.socketOut is set, so a retry that comes due during a live connection cannot
// open a second one. Everything that can fail is done before s changes, and each failure schedules
// another attempt.
void uplink_connect(UplinkActorState& s) {
  if (!s.config || s.socketOut) return;
  // One copy serves the URL, the headers, the join text and s.connectingConfig, so they all
  // describe the same configuration.
  const UplinkConfig config = *s.config;
  emit_status(s, "connecting", "Connecting runtime uplink", "runtime.status.connectingUplink", false);
  const std::string token = strip_bearer_prefix(config.accessToken);
  auto ws_url = build_uplink_ws_url(config.serverBaseUrl);
  if (ws_url.ok() && !s.options.allowUnencryptedRemote && is_unencrypted_remote(*ws_url))
    ws_url = fail(std::string("the access token is sent only over wss:// (plain ws:// only to a loopback host)"));
  if (!ws_url.ok()) {
    log_uplink_error(s, "invalid server base url",
                     {{"serverBaseUrl", redact_url_userinfo(config.serverBaseUrl)}, {"error", ws_url.error()}});
    emit_status(s, "error", ws_url.error(), "runtime.status.uplinkConnectionFailed", false);
    schedule_uplink_reconnect(s);
    return;
  }
  auto headers = uplink_build_endpoint(config.serverBaseUrl, token, config.deviceId);
  if (!headers.ok()) {
    log_uplink_error(s, "failed to build handshake headers", {{"error", headers.error()}});
    schedule_uplink_reconnect(s);
    return;
  }
  if (s.diagnosticsEnabled) {
    Json fields = config_fields(config);
    fields["wsUrl"] = redact_url_userinfo(*ws_url);
    fields["accessToken"] = mask_access_token(token);
    fields["headers"] = uplink_handshake_headers(*headers);
    log_uplink_diag(s, "open websocket", fields);
  }
  // Must be set before the connector and the ticker start, since both are given this id. Events of
  // an earlier connection carry a smaller number and are told apart by it.
  s.connectionId = ++s.lastConnectionId;
  s.joined = false;
  // The sending half doubles as the mark that a connection exists; the receiving half goes to the
  // connector.
  auto [out_tx, out_rx] = channel<OutboundMessage>();
  s.socketOut = std::move(out_tx);
  s.connectingConfig = config;
  ConnectionParams params;
  params.wsUrl = std::move(*ws_url);
  params.headers = std::move(*headers);
  params.joinText = build_join_text(config);
  params.handshakeTimeout = s.options.handshakeTimeout;
  params.outbound = std::move(out_rx);
  params.events = event_poster(s.self);
  params.connectionId = s.connectionId;
  s.connectionTask = s.options.connector(std::move(params));
  // Silence is measured from here until something arrives. With the previous connection's time
  // left in place, the first tick could drop the new connection at once.
  s.lastInboundAt = s.clock->steady_now();
  s.heartbeatTask.abort();
  s.heartbeatTask = spawn_uplink_heartbeat(s, s.connectionId);
}

// Runs one event against the state. Events that belong to a connection carry its id, and a late
// one from a replaced connection is ignored; RetryDue and ShutdownDeadline have none. The chain
// has no final else, so a new kind of event would compile and be silently skipped until a branch
// is added.
void handle_uplink_event(UplinkActorState& s, UplinkEvent& event) {
  std::visit(
      [&s](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, UplinkEvent::Opened>) {
          if (e.connectionId != s.connectionId) return;
          s.lastInboundAt = s.clock->steady_now();
          if (!s.config || !s.diagnosticsEnabled) return;
          Json fields = config_fields(*s.config);
          add_masked_handshake(fields, *s.config);
          log_uplink_diag(s, "websocket open, sending join", fields);
        } else if constexpr (std::is_same_v<E, UplinkEvent::ServerText>) {
          uplink_on_server_message(s, e.connectionId, e.text);
        } else if constexpr (std::is_same_v<E, UplinkEvent::Closed>) {
          uplink_on_close(s, e.connectionId, e.code, e.reason);
        } else if constexpr (std::is_same_v<E, UplinkEvent::SocketError>) {
          // Only reports the error. s.socketOut stays set, so this branch alone does not make room
          // for a new connection.
          if (e.connectionId != s.connectionId || !s.config) return;
          Json fields = config_fields(*s.config);
          fields["message"] = e.message;
          log_uplink_error(s, "websocket error", fields);
          emit_status(s, "error", e.message, "runtime.status.uplinkConnectionFailed", false);
        } else if constexpr (std::is_same_v<E, UplinkEvent::RetryDue>) {
          // The timer has fired, so its handle is cleared before uplink_connect, which may
          // schedule the next retry.
          s.retryTimer = TaskHandle();
          s.reconnectBlocked = false;
          uplink_connect(s);
        } else if constexpr (std::is_same_v<E, UplinkEvent::HeartbeatTick>) {
          if (e.connectionId != s.connectionId || !s.socketOut) return;
          const auto idle = s.clock->steady_now() - s.lastInboundAt;
          // At 75 seconds or more the connection is reset; below that a heartbeat is sent, but
          // only after the join. Before it a tick does nothing except watch for silence, which
          // also covers a connection that never opens.
          if (idle >= kLivenessLimit) {
            log_uplink_warning(s, "no inbound for too long, dropping half-open connection",
                               {{"idleMs", std::chrono::duration_cast<std::chrono::milliseconds>(idle).count()},
                                {"joined", s.joined},
                                {"queued", s.unackedEvents.size()},
                                {"inFlight", s.inFlight}});
            reset_uplink_connection(s, "uplink liveness timeout");
          } else if (s.joined) {
            (void)s.socketOut->send(OutboundMessage{R"({"type":"heartbeat"})", false});
          }
        } else if constexpr (std::is_same_v<E, UplinkEvent::ShutdownDeadline>) {
          // Without a waiting reply there is no shutdown left to finish, so a late deadline does
          // nothing.
          if (s.shutdownReply) uplink_shutdown_flush(s);
        }
      },
      event.kind);
}

void uplink_on_server_message(UplinkActorState& s, std::uint64_t connectionId, const std::string& text) {
  if (connectionId != s.connectionId) return;
  // Taken before parsing, so even a malformed message proves that the peer is alive.
  s.lastInboundAt = s.clock->steady_now();
  if (s.diagnosticsEnabled) log_uplink_diag(s, "received server message", {{"bytes", text.size()}, {"raw", text}});
  // on_server_error dereferences s.config, so this check has to stay ahead of the dispatch.
  if (!s.config) return;
  Json message = Json::parse(text, nullptr, false);
  if (message.is_discarded()) {
    // The non-throwing parse gives no position; the throwing one is only
    // paid for on this rare path.
    std::string error = "invalid JSON";
    try {
      const Json reparsed = Json::parse(text);
      (void)reparsed;
    } catch (const Json::exception& e) {
      error = e.what();
    }
    log_uplink_warning(s, "failed to parse server message", {{"error", error}, {"raw", text}});
    return;
  }
  if (!message.is_object()) return;
  const auto type = json::string_member_copy(message, "type");
  if (type == "join_success") {
    on_join_success(s, message);
  } else if (type == "ack") {
    auto seq = message.find("clientSeq");
    // Accepts whole numbers from zero up. 7 is acknowledged, while -1, 7.0 and "7" are ignored.
    // The signed branch keeps a negative value from being cast into a huge sequence number.
    if (seq != message.end() && seq->is_number_unsigned()) ack_critical_events(s, seq->get<std::uint64_t>());
    else if (seq != message.end() && seq->is_number_integer() && seq->get<std::int64_t>() >= 0)
      ack_critical_events(s, static_cast<std::uint64_t>(seq->get<std::int64_t>()));
  } else if (type == "error") {
    on_server_error(s, json::string_member_copy(message, "code"), json::string_member_copy(message, "error"));
  } else {
    log_uplink_diag(s, "ignored server message", {{"raw", text}});
  }
}

}  // namespace zelto::uplink::detail
