// The end of a connection: close codes, rejections and their block, the
// back-off, and the shutdown flush.
#include "actor.hpp"

#include <algorithm>

namespace zelto::uplink::detail {

using Json = nlohmann::json;

namespace {

// Queues the close frame as the last message and drops the sender, so the rest of the actor sees
// no open connection from here on.
void close_outbound(UplinkActorState& s, const std::string& reason) {
  if (!s.socketOut) return;
  (void)s.socketOut->send(OutboundMessage{reason, true});
  s.socketOut.reset();
}

}  // namespace

// Matches exact codes. An absent or unlisted code is transient, so a new server code gets another
// class only by being added here.
ErrorClass classify_uplink_error_code(const std::optional<std::string>& code) {
  if (!code) return ErrorClass::transient;
  if (*code == "auth_failed" || *code == "room_forbidden" || *code == "producer_replaced" ||
      *code == "account_busy_other_device" || *code == "device_session_superseded")
    return ErrorClass::fatal;
  if (*code == "scope_forbidden") return ErrorClass::message_rejected;
  if (*code == "producer_occupied") return ErrorClass::retry_later;
  return ErrorClass::transient;
}

std::pair<std::string, std::string> uplink_parse_reject_code(const std::optional<std::string>& serverText,
                                                             const std::optional<std::string>& code) {
  std::string detail = "Server rejected the connection";
  std::string key = "runtime.status.serverRejected";
  // Comparing an absent code with a literal is simply false, so no code, like an unlisted one,
  // keeps the general text and key.
  if (code == "producer_occupied") {
    detail = "Room already has an active producer";
    key = "runtime.status.producerOccupied";
  } else if (code == "producer_replaced") {
    detail = "Producer connection was replaced because heartbeat timed out";
    key = "runtime.status.producerReplaced";
  } else if (code == "account_busy_other_device") {
    detail = "Your account is being collected on another device. Stop it there before starting here";
    key = "runtime.status.accountBusyOtherDevice";
  } else if (code == "device_session_superseded") {
    detail = "Your account has signed in on another device";
    key = "runtime.status.deviceSessionSuperseded";
  }
  // The server's text replaces the wording but not the key: "producer_occupied" with the text
  // "Busy" gives "Busy" and "runtime.status.producerOccupied".
  if (serverText && !serverText->empty()) detail = *serverText;
  return {detail, key};
}

// Stops schedule_uplink_reconnect until the flag is cleared, as a connect past the hold-off or a
// disconnect does, and records what on_connect needs to time that hold-off.
void block_reconnection(UplinkActorState& s) {
  s.reconnectBlocked = true;
  if (s.connectingConfig) {
    s.rejectedConfig = s.connectingConfig;
    s.rejectedAt = s.clock->steady_now();
  } else {
    // With no configuration to hold the rejection against, on_connect finds no match and the next
    // connect goes ahead without waiting.
    s.rejectedConfig.reset();
  }
}

void uplink_on_close(UplinkActorState& s, std::uint64_t connectionId, std::uint16_t code, const std::string& reason) {
  // Replacing a connection raises the id, so the late close of an old one cannot tear down its
  // successor.
  if (connectionId != s.connectionId) return;
  s.socketOut.reset();
  s.joined = false;
  s.heartbeatTask.abort();
  s.heartbeatTask = TaskHandle();
  const auto* c = s.config ? &*s.config : nullptr;
  log_uplink_warning(s, "websocket closed",
                     {{"code", code},
                      {"reason", reason},
                      {"roomId", c ? Json(c->room) : Json()},
                      {"sessionId", c ? optional_text(c->sessionId) : Json()},
                      {"configId", c ? optional_text(c->configId) : Json()},
                      {"mode", c ? Json(c->mode) : Json()},
                      {"deviceId", c ? optional_text(c->deviceId) : Json()},
                      {"deviceName", c ? optional_text(c->deviceName) : Json()},
                      {"willReconnect", c != nullptr}});
  // Comes before the cases below, so a close during shutdown ends the wait for acknowledgements
  // instead of starting a reconnect.
  if (s.shutdownReply) {
    uplink_shutdown_flush(s);
    return;
  }
  // Either sign is enough: code 1006 with "Producer replaced" in its reason lands here too. An
  // existing block is renewed, which restarts the hold-off.
  if (code == 4001 || reason.find("Producer replaced") != std::string::npos) {
    block_reconnection(s);
    if (s.config)
      emit_status(s, "error", "Producer connection was replaced because heartbeat timed out",
                  "runtime.status.producerReplaced", false);
    return;
  }
  if (code == 4409) {
    // A block already in place keeps its original time, so this close does not lengthen the
    // hold-off.
    if (s.reconnectBlocked) return;
    block_reconnection(s);
    if (s.config) {
      auto [detail, key] = uplink_parse_reject_code(std::nullopt, std::string("device_session_superseded"));
      emit_status(s, "error", std::move(detail), std::move(key), false);
    }
    return;
  }
  if (s.reconnectBlocked) return;
  if (s.producerOccupiedPending) {
    // The flag covers one close: this one retries without the "reconnecting" status, the next is
    // treated as usual.
    s.producerOccupiedPending = false;
    schedule_uplink_reconnect(s);
    return;
  }
  if (s.config)
    emit_status(s, "error", "Runtime uplink disconnected, reconnecting", "runtime.status.uplinkDisconnectedReconnecting",
                false);
  schedule_uplink_reconnect(s);
}

void reset_uplink_connection(UplinkActorState& s, const std::string& reason) {
  if (s.socketOut) (void)s.socketOut->send(OutboundMessage{reason, true});
  // Runs the close handling directly, while the id is still current; after the increment below it
  // would be ignored as stale. 1006 is the WebSocket code for a connection that ended without a
  // close frame.
  uplink_on_close(s, s.connectionId, 1006, reason);
  s.connectionTask.abort();
  s.connectionTask = TaskHandle();
  s.connectionId = ++s.lastConnectionId;
}

// Emits no status and schedules no retry, since on_connect calls uplink_connect straight
// afterwards. The new id makes anything the old connection still reports stale.
void abandon_uplink_connection(UplinkActorState& s, const std::string& reason) {
  close_outbound(s, reason);
  s.joined = false;
  s.heartbeatTask.abort();
  s.heartbeatTask = TaskHandle();
  s.connectionTask.abort();
  s.connectionTask = TaskHandle();
  s.connectionId = ++s.lastConnectionId;
}

void schedule_uplink_reconnect(UplinkActorState& s) {
  // A timer already set is kept, so repeated calls neither stack retries nor push the pending one
  // back.
  if (!s.config || s.retryTimer || s.reconnectBlocked) return;
  const std::uint32_t n = s.reconnectAttempt++;
  // Attempts wait 3000, 6000, 12000 and 24000 ms; from the fifth on, 3000 << 4 = 48000 is cut to
  // 30000. Capping the shift at 4 keeps it valid however high the counter climbs.
  const std::uint64_t delayMs = std::min<std::uint64_t>(3000ull << std::min<std::uint32_t>(n, 4), 30000);
  log_uplink_warning(s, "schedule reconnect",
                     {{"attempt", n + 1},
                      {"delayMs", delayMs},
                      {"roomId", s.config->room},
                      {"sessionId", optional_text(s.config->sessionId)},
                      {"configId", optional_text(s.config->configId)}});
  s.retryTimer = spawn_uplink_retry_timer(s, delayMs);
}

// Gives up every unacknowledged event, disconnects, then answers the waiting shutdown. A second
// call finds the queue empty and no reply, so it records nothing twice.
void uplink_shutdown_flush(UplinkActorState& s) {
  s.shutdownDeadline.abort();
  s.shutdownDeadline = TaskHandle();
  // Read now for the log line, because disconnect_uplink clears both fields.
  const bool connected = s.socketOut && s.joined;
  auto entries = std::move(s.unackedEvents);
  // A moved-from deque has no guaranteed content, so it is emptied explicitly.
  s.unackedEvents.clear();
  s.queuedBytes = 0;
  s.inFlight = 0;
  if (!entries.empty()) {
    for (const auto& entry : entries) write_dropped(s, entry, "app_shutdown_unacked");
    log_uplink_warning(s, "应用退出时仍有正式事件未获服务端确认,已逐条落盘待对账",
                       {{"count", entries.size()},
                        {"firstSeq", entries.front().seq},
                        {"lastSeq", entries.back().seq},
                        {"uplinkConnected", connected}});
  }
  // Clears the configuration, so the close that follows does not reconnect.
  disconnect_uplink(s, "app shutdown", false);
  if (s.shutdownReply) {
    auto reply = std::move(*s.shutdownReply);
    s.shutdownReply.reset();
    // Sent last, after the records are written; the count is 0 when nothing was outstanding.
    reply.send(entries.size());
  }
}

}  // namespace zelto::uplink::detail
