// The live room actor: the one owner of the connection's state. It handles
// the commands, the session's events and the loops' updates one at a time,
// publishes the statuses they produce, and starts every task of a connection.
#include "live/live_ws_internal.hpp"

#include "app_context/app.hpp"
#include "core/log/log.hpp"

#include <fmt/format.h>

#include <exception>
#include <limits>

namespace zelto::app {

namespace {

using Json = nlohmann::json;
using Message = LiveWsMessage;

// Merges several lambdas into one visitor by inheriting their call operators, so overload
// resolution picks the lambda that fits the alternative held.
template <class... Ts>
struct overloaded : Ts... {
  using Ts::operator()...;
};
// C++17 does not deduce template arguments for an aggregate by itself, so this guide takes them
// from the lambdas in the braces.
template <class... Ts>
overloaded(Ts...) -> overloaded<Ts...>;

// Any other text counts as idle, which lets `CheckFailed` overwrite the status with its error.
bool is_active_status(const std::string& status) {
  return status == "connecting" || status == "connected" || status == "reconnecting";
}

// Code 1006 without a reason gives "Closed (1006)", as trimming removes the space left at the end.
// Without a code the brackets stay empty.
std::string remote_close_detail(const collector::RemoteClose& close) {
  const std::string text =
      "Closed (" + (close.code ? std::to_string(*close.code) : std::string()) + ") " + close.reason;
  return trimmed(text);
}

// The collector-log record of a closed connection.
void post_close_record(LiveCollectorLog& log, const collector::Closed& closed, bool opened) {
  // Whether the session ever opened decides how a remote close or a socket error is recorded: as a
  // loss of a running connection, or as a failure to open one. The remaining reasons are recorded
  // as a disconnect in both cases.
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
                   // This generic lambda takes only what the two above do not: at an equal match,
                   // overload resolution prefers a non-template.
                   log.log_disconnect(collector::close_reason_text(closed.reason), closed.detail, std::nullopt,
                                      std::nullopt);
                 },
             },
             closed.reason);
}

// Posted at most once per session, at its first `Connected` or `Closed`.
void flush_pending_connection_start(const LiveWsService& svc, const LiveWsState& s,
                                    std::optional<CollectorConnectionStart>& pending, bool connecting_seen) {
  if (!pending) return;
  // The slot is emptied before the record is posted, so a second call on the same slot finds
  // nothing to send.
  CollectorConnectionStart record = std::move(*pending);
  pending.reset();
  record.leading = !connecting_seen;
  // The token held by the actor replaces the one the record was built with; when the actor has
  // none, the record keeps its own.
  if (!s.accessToken.empty()) record.access_token = s.accessToken;
  if (const auto& log = svc.hooks().collector_log) (void)log->log_connection_start(std::move(record));
}

// Built anew for one message and visited with the event it holds. It works on the actor's state by
// reference, so it must not outlive the call. Replies go out after the state has changed, so an
// asker that gets its answer can rely on the change.
class Handlers {
 public:
  Handlers(LiveWsServicePtr svc, LiveWsState& s) : svc_(std::move(svc)), s_(s) {}

  // The old session is stopped first, and the answer is the generation as it stands afterwards.
  // The caller must send that number with its later messages, or `handle` cannot tell them from
  // those of a superseded connection.
  void operator()(Message::BeginConnection& m) {
    stop();
    s_.reconnectAttempts = 0;
    s_.roomProbeCount = 0;
    s_.openRetryCount = 0;
    s_.accessToken = trimmed(m.access_token);
    m.reply.send(s_.generation);
  }

  void operator()(Message::CheckFailed& m) {
    // The connection that runs keeps running: its status (and a like board
    // that runs with it) is left alone; only an idle service shows the error.
    if (!is_active_status(s_.status)) {
      s_.status = "error";
      s_.detail.reset();
      emit_live_ws_status(*svc_, "error", m.raw_host, "", std::nullopt, m.error);
      svc_->set_collector_status("error");
    }
    m.reply.send(true);
  }

  void operator()(Message::Disconnect& m) {
    // Recorded here because a `Closed` that arrives with a superseded generation is dropped in
    // `handle` and never reaches the collector log.
    if (const auto& log = svc_->hooks().collector_log) log->post_disconnect("MANUAL", "WebSocket disconnected");
    stop();
    s_.reconnectAttempts = 0;
    // Stored as published: the status query then says what the user interface was told.
    s_.status = "disconnected";
    emit_live_ws_status(*svc_, "disconnected", "", "", std::nullopt, std::string("Runtime采集已断开"));
    svc_->set_collector_status("disconnected");
    m.reply.send(true);
  }

  void operator()(Message::Stop&) { stop(); }

  void operator()(Message::Query& m) { m.reply.send(live_ws_status_snapshot(s_)); }

  void operator()(Message::StartStatus& m) {
    set_live_ws_status(*svc_, s_, m.status, m.host);
    svc_->set_collector_status(m.status);
  }

  // `store_detail` decides only what a later status query sees: the event sent now carries the
  // detail either way. A detail that is not stored also clears the previous one. The reply is
  // optional for this message.
  void operator()(Message::Publish& m) {
    s_.status = m.status;
    s_.detail = m.store_detail ? m.detail : std::nullopt;
    if (m.reset_reconnect_attempts) s_.reconnectAttempts = 0;
    emit_live_ws_status(*svc_, m.status, m.host, "", std::nullopt, m.detail);
    if (m.collector) svc_->set_collector_status(m.status);
    if (m.reply) m.reply.send(true);
  }

  // The real test is in `handle`, which drops a message of another generation. An asker that
  // attached its generation and gets an answer therefore knows it is still current.
  void operator()(Message::Current& m) { m.reply.send(true); }

  void operator()(Message::AccessToken& m) { m.reply.send(s_.accessToken); }

  void operator()(Message::ReadCooldown& m) { m.reply.send(s_.roomApiCooldownSince); }

  // An empty `since` lifts the cooldown.
  void operator()(Message::SetCooldown& m) { s_.roomApiCooldownSince = m.since; }

  void operator()(Message::StartTask& m) {
    start_task(m);
    m.reply.send(true);
  }

  // Answers with the count before the change: a first increment returns 0 and leaves 1. Only the
  // sign of `change` matters, 0 merely reads, and the count stops at 0 instead of wrapping.
  void operator()(Message::ReconnectAttempts& m) {
    const std::uint64_t before = s_.reconnectAttempts;
    if (m.change > 0) s_.reconnectAttempts += 1;
    if (m.change < 0 && s_.reconnectAttempts > 0) s_.reconnectAttempts -= 1;
    m.reply.send(before);
  }

  // Unlike the reconnect attempts, this answers with the count after the change, and it stays at
  // the 32-bit maximum instead of wrapping to 0.
  void operator()(Message::RoomProbes& m) {
    if (m.count && s_.roomProbeCount < std::numeric_limits<std::uint32_t>::max()) s_.roomProbeCount += 1;
    m.reply.send(s_.roomProbeCount);
  }

  // Gives back the returns to waiting that `decide_after_close` limits to two.
  void operator()(Message::WaitingOffline&) { s_.waitRetryCount = 0; }

  void operator()(Message::Connected& m) {
    LiveWsService& svc = *svc_;
    const std::int64_t now = svc.clock().now_ms();
    s_.status = "connected";
    s_.roomId = m.room_id;
    s_.connectedAt = now;
    s_.detail.reset();
    s_.waitRetryCount = 0;
    // Counts the opening itself as a message, so silence is not measured from the previous
    // connection.
    svc.last_live_message_at().store(svc.monotonic_ms(), std::memory_order_relaxed);
    svc.set_collector_status("connected");
    const std::string room_key = room_tiktok_id_or_host(m.params);
    const std::string& token = s_.accessToken.empty() ? m.params.authorization : s_.accessToken;
    for (const auto& sink : svc.hooks().session_context_sinks)
      sink->post_session_context(room_key, token, m.params.serverBaseUrl);
    // The deferred start record has to reach the log before the opening that belongs to it.
    flush_pending_connection_start(svc, s_, m.pending_connection_start, m.connecting_seen);
    if (const auto& log = svc.hooks().collector_log) log->post_connection_opened(trimmed(m.room_id));
    emit_live_ws_status(svc, "connected", m.host, m.room_id, now, std::nullopt);
    m.reply.send(true);
  }

  void operator()(Message::Connecting& m) {
    s_.status = "connecting";
    s_.detail = m.detail;
    emit_live_ws_status(*svc_, "connecting", m.host, "", std::nullopt, m.detail);
    m.reply.send(true);
  }

  void operator()(Message::Closed& m) {
    closed(m.closed, m.session);
    m.reply.send(true);
  }

  void operator()(Message::Inspect& m) {
    if (m.visit) m.visit(s_);
    // The visitor gets the state itself and may have changed the generation, so it is published
    // again.
    svc_->publish_generation(s_.generation);
    m.reply.send(true);
  }

 private:
  // The published generation must follow the actor's own, or readers that do not ask the actor
  // would go on comparing with an old number.
  void stop() {
    stop_live_ws_session(s_);
    svc_->publish_generation(s_.generation);
  }

  // The task becomes the connection's task in the same step that starts it,
  // so no successor it starts can be registered before it.
  void start_task(Message::StartTask& m) {
    // An open retry is counted when it starts, so `decide_after_close` sees 1 after the first
    // retry fails and 2 after the second, where it stops retrying.
    if (m.open_retry) {
      s_.openRetryCount = static_cast<std::uint8_t>(s_.openRetryCount + 1);
      s_.status = "connecting";
      s_.detail.reset();
    }
    // The previous task is released, not aborted: it ends by itself.
    s_.sessionTask = m.start();
    if (m.host) s_.hostName = *m.host;
    if (m.room) s_.roomId = *m.room;
  }

  // For starts made by the actor itself: nobody waits for an answer, so no reply is sent, and the
  // stored host and room stay as they are.
  void start_task(std::function<TaskHandle()> start, bool open_retry = false) {
    Message::StartTask m;
    m.start = std::move(start);
    m.open_retry = open_retry;
    start_task(m);
  }

  // Ends the current session: logs the close, lets `decide_after_close` choose, and acts on the
  // choice. A return to waiting and an open retry leave early, so they publish no disconnected
  // status and do not touch the reconnect count or `connectedAt`.
  void closed(const collector::Closed& closed, SessionState& st) {
    const LiveWsServicePtr& svc = svc_;
    const std::string& detail = closed.detail;
    flush_pending_connection_start(*svc, s_, st.pending_connection_start, st.connecting_seen);
    const std::int64_t now = svc->clock().now_ms();
    // Must come before `room_id` is copied below, so that a reconnect after a switch goes to the
    // new room.
    if (const auto* switched = std::get_if<collector::SwitchedRoom>(&closed.reason))
      s_.roomId = switched->new_room_id;
    const std::string room_id = s_.roomId;
    if (const auto& log = svc->hooks().collector_log) post_close_record(*log, closed, st.opened);

    CloseFacts facts;
    facts.opened = st.opened;
    facts.from_waiting = st.from_waiting;
    facts.reconnect_attempt = st.reconnect_attempt;
    facts.ws_error = std::holds_alternative<collector::WsError>(closed.reason);
    facts.stream_ended = std::holds_alternative<collector::StreamEnded>(closed.reason);
    facts.detail = detail;
    facts.platform = st.params.platform;
    facts.wait_retries = s_.waitRetryCount;
    facts.open_retries = s_.openRetryCount;
    const CloseDecision decision = decide_after_close(facts);

    if (decision == CloseDecision::back_to_waiting) {
      s_.waitRetryCount += 1;
      ZLOG_WARN(kLiveWsLogTarget,
                fmt::format("[LiveWs] 等待开播:建连后握手失败,继续等待(host={}):{}", st.host, detail));
      ConnectParams params = st.params;
      // The wait must not carry on with the room whose handshake has just failed.
      params.roomId.reset();
      Message::StartTask start;
      start.start = wait_for_live_starter(svc, std::move(params), st.host, st.generation,
                                          AnchorLiveCheck::Kind::StatusUnknown);
      start.host = st.host;
      // An empty text is not the same as no value: it makes `start_task` clear the stored room id,
      // where no value would leave it.
      start.room = std::string();
      start_task(start);
      return;
    }
    // Reached when the return to waiting was refused: the token was rejected, the reason was not a
    // socket error, or both returns were used up.
    if (st.from_waiting && !st.opened) {
      ZLOG_WARN(kLiveWsLogTarget,
                fmt::format("[LiveWs] 等待开播发起的连接没握手成功,不再回等待,按连接失败处理(host={})", st.host));
    }
    if (decision == CloseDecision::retry_once) {
      start_task(retry_once_starter(svc, st.params, st.host, st.generation), true);
      return;
    }

    const bool reconnect = decision == CloseDecision::reconnect;
    // A connection that held for 60000 ms or more clears the attempts, while one lost after 59999
    // ms keeps them, so a link that drops again and again does not start over at zero. This has to
    // run before `connectedAt` is reset.
    if (s_.connectedAt && now - *s_.connectedAt >= 60000) s_.reconnectAttempts = 0;
    s_.connectedAt.reset();
    s_.status = reconnect ? "reconnecting" : "disconnected";
    s_.detail.reset();
    const std::string reason_type(collector::close_reason_text(closed.reason));
    // Only a final end is emitted to the user interface from here. A reconnect just changes the
    // stored status and the collector status.
    if (!reconnect) {
      svc->set_collector_status("disconnected");
      emit_live_ws_status(*svc, "disconnected", st.host, room_id, std::nullopt, detail);
    } else {
      svc->set_collector_status("reconnecting");
    }
    live_ws_stderr("[LiveWs] 采集连接关闭:reason=" + reason_type + " detail=" + detail);
    if (reconnect) {
      ConnectParams params = st.params;
      // A stale connection forgets its room id, so the next start looks it up again. Otherwise the
      // last known room is passed on, and an empty one leaves the parameters as they were.
      if (std::holds_alternative<collector::ConnectionStale>(closed.reason))
        params.roomId.reset();
      else if (!room_id.empty())
        params.roomId = room_id;
      start_task(auto_reconnect_starter(svc, std::move(params), st.host, st.generation, reason_type));
    }
  }

  LiveWsServicePtr svc_;
  LiveWsState& s_;
};

}  // namespace

// The first rule that matches wins. A TikTok session from waiting that fails to open with a
// network error goes back to waiting at `wait_retries` 0 and 1; at 2 it falls through to the open
// retry, provided it is not a reconnect attempt.
CloseDecision decide_after_close(const CloseFacts& f) {
  if (!f.opened && f.from_waiting && f.ws_error && !is_unauthorized_error(f.detail) && f.wait_retries < 2)
    return CloseDecision::back_to_waiting;
  // Despite the name of the decision, two such retries are possible, at `open_retries` 0 and 1.
  // `BeginConnection` clears that count.
  if (!f.opened && !f.reconnect_attempt && !is_douyin_platform(f.platform) && f.ws_error &&
      is_network_error_text(f.detail) && f.open_retries < 2)
    return CloseDecision::retry_once;
  // These ends are final even for a session that had opened, so the test must stand before the
  // reconnect rule.
  if (f.stream_ended || f.detail == "browser: age restricted, login required") return CloseDecision::disconnect;
  // A session that had opened is always reconnected from here. One that never opened is tried
  // again only if it was itself a reconnect, so a failed first connect stays down.
  const bool reconnect = f.opened ? true : f.reconnect_attempt;
  return reconnect ? CloseDecision::reconnect : CloseDecision::disconnect;
}

void LiveWsActorState::handle(LiveWsMessage& message) {
  // Messages may still be queued when the service is gone. The pointer taken here keeps it alive
  // until this message is done.
  LiveWsServicePtr svc = service.lock();
  if (!svc) return;
  // A message without a generation is handled whichever session is current.
  if (message.generation && *message.generation != state.generation) {
    // Dropped unanswered: the task that sent it was superseded.
    if (const auto* closed = std::get_if<Message::Closed>(&message.event))
      live_ws_stderr("[LiveWs] 采集连接关闭(已被新连接替换,跳过全部副作用):" + closed->closed.detail);
    return;
  }
  Handlers handlers(std::move(svc), state);
  // Picks the overload for the event held; an event type without one does not compile.
  std::visit(handlers, message.event);
}

// State changes made before the handler threw are kept, as nothing is rolled back here.
void LiveWsActorState::handler_failed(LiveWsMessage&, const std::exception& e) {
  // The message's reply goes unsent with it: its asker hears nothing back,
  // as from a message that was dropped.
  ZLOG_WARN(kLiveWsLogTarget, fmt::format("[LiveWs] 处理消息失败: {}", e.what()));
}

}  // namespace zelto::app
