#pragma once
// The live room service's own parts: the state its actor owns, the actor's
// messages, the decision taken when a connection closes, and the tasks of a
// connection (start flow, sessions, waiting, probe, reconnect, retry).
//
// Only the actor touches `LiveWsState`. A task posts a message stamped with
// the generation it runs for; the actor drops a stamped message of an older
// generation unanswered, which the asking task reads as "superseded". The
// actor starts every task of a connection itself and keeps its handle in the
// same step, so the handle is registered before the task can start a
// successor, and a later stop always aborts the newest task.

#include "live/live_ws_service.hpp"

#include "core/actor.hpp"
#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "live_collector/collector_events.hpp"
#include "live_collector/tiktok_room.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace zelto::app {

// ---------------------------------------------------------------------------
// The actor's state

/// The one record of the live connection, owned by the actor.
struct LiveWsState {
  std::string status = "idle";
  std::string hostName;
  std::string roomId;
  std::optional<std::int64_t> connectedAt;
  std::optional<std::string> detail;
  std::string accessToken;
  std::optional<SteadyClock::time_point> roomApiCooldownSince;
  std::optional<TaskHandle> sessionTask;
  std::uint64_t generation = 0;
  std::uint64_t reconnectAttempts = 0;
  std::uint32_t roomProbeCount = 0;
  std::uint32_t waitRetryCount = 0;
  std::uint8_t openRetryCount = 0;
};

/// Emits "live-ws-status" to every window with the keys handed in (detail
/// also when empty), then ends a running like board when the status is
/// "idle", "error" or "disconnected" (trimmed, ASCII case-insensitive).
void emit_live_ws_status(const LiveWsService& svc, std::string_view status, std::string_view host_name,
                         std::string_view room_id, std::optional<std::int64_t> connected_at,
                         std::optional<std::string> detail);
/// Stores the status (and a non-empty host name), clears connected-at and
/// detail, and emits the status with the host name only.
void set_live_ws_status(const LiveWsService& svc, LiveWsState& state, std::string_view status,
                        std::string_view host_name);
/// "idle", generation + 1, wait retries 0, the registered task taken out and
/// aborted. Publishes nothing.
void stop_live_ws_session(LiveWsState& state);
/// The status query's object.
nlohmann::json live_ws_status_snapshot(const LiveWsState& state);

/// Emits "auth-unauthorized" to the window "main" when the text contains
/// "HTTP 401", at most once per 30 s.
void notify_auth_unauthorized(LiveWsService& svc, std::string_view error_text);

// ---------------------------------------------------------------------------
// The decision after a connection closed

enum class CloseDecision {
  back_to_waiting,  ///< a connection the waiting task started failed its handshake
  retry_once,       ///< one more open attempt after a network failure
  reconnect,        ///< the reconnect series
  disconnect,       ///< "disconnected"
};

/// What the decision looks at.
struct CloseFacts {
  bool opened = false;
  bool from_waiting = false;
  bool reconnect_attempt = false;
  bool ws_error = false;
  bool stream_ended = false;
  std::string_view detail = {};
  std::string_view platform = {};
  std::uint32_t wait_retries = 0;
  std::uint8_t open_retries = 0;
};

/// How a closed connection goes on.
CloseDecision decide_after_close(const CloseFacts& facts);

// ---------------------------------------------------------------------------
// Sessions

/// The session loop's state.
struct SessionState {
  LiveWsServicePtr svc;
  ConnectParams params;
  std::string host;
  std::uint64_t generation = 0;
  std::optional<CollectorConnectionStart> pending_connection_start;
  bool reconnect_attempt = false;
  bool from_waiting = false;
  bool opened = false;
  bool connecting_seen = false;
};

// ---------------------------------------------------------------------------
// The actor's messages

/// One message to the actor. With `generation` set it is dropped, its reply
/// unsent, unless that generation is still current.
struct LiveWsMessage {
  // The commands.
  struct BeginConnection {
    std::string access_token;
    OneShotSender<std::uint64_t> reply;
  };
  struct CheckFailed {
    std::string raw_host;
    std::string error;
    OneShotSender<bool> reply;
  };
  struct Disconnect {
    OneShotSender<bool> reply;
  };
  struct Stop {};
  struct Query {
    OneShotSender<nlohmann::json> reply;
  };

  // The tasks of a connection.
  /// The start flow's first status (`set_live_ws_status` and the collector status).
  struct StartStatus {
    std::string status;
    std::string host;
  };
  /// Stores `status` (and `detail` with `store_detail`, else none), emits it
  /// with the host and the detail, and sets the collector status with `collector`.
  struct Publish {
    std::string status;
    std::string host;
    std::optional<std::string> detail;
    bool store_detail = false;
    bool collector = false;
    bool reset_reconnect_attempts = false;
    OneShotSender<bool> reply;
  };
  struct Current {
    OneShotSender<bool> reply;
  };
  struct AccessToken {
    OneShotSender<std::string> reply;
  };
  struct ReadCooldown {
    OneShotSender<std::optional<SteadyClock::time_point>> reply;
  };
  struct SetCooldown {
    std::optional<SteadyClock::time_point> since;
  };
  /// Starts a task as the connection's task: `open_retry` counts a one-shot
  /// retry first (status "connecting", no detail); then the host and room
  /// are stored when given.
  struct StartTask {
    std::function<TaskHandle()> start;
    std::optional<std::string> host;
    std::optional<std::string> room;
    bool open_retry = false;
    OneShotSender<bool> reply;
  };
  /// Adds `change` (+1, -1 not below 0, or 0) to the reconnect attempts;
  /// answers the count before the change.
  struct ReconnectAttempts {
    int change = 0;
    OneShotSender<std::uint64_t> reply;
  };
  /// Answers the room probe's count, first counting one when `count`.
  struct RoomProbes {
    bool count = false;
    OneShotSender<std::uint32_t> reply;
  };
  /// The host is offline: failed handshakes of waiting are forgotten.
  struct WaitingOffline {};
  struct Connected {
    std::string room_id;
    std::string host;
    ConnectParams params;
    std::optional<CollectorConnectionStart> pending_connection_start;
    bool connecting_seen = false;
    OneShotSender<bool> reply;
  };
  struct Connecting {
    std::string detail;
    std::string host;
    OneShotSender<bool> reply;
  };
  /// Answered once the close is handled, so that the session outlives it.
  struct Closed {
    collector::Closed closed;
    SessionState session;
    OneShotSender<bool> reply;
  };
  /// Runs `visit` on the state (tests look and set up through it).
  struct Inspect {
    std::function<void(LiveWsState&)> visit;
    OneShotSender<bool> reply;
  };

  using Event = std::variant<BeginConnection, CheckFailed, Disconnect, Stop, Query, StartStatus, Publish, Current,
                             AccessToken, ReadCooldown, SetCooldown, StartTask, ReconnectAttempts, RoomProbes,
                             WaitingOffline, Connected, Connecting, Closed, Inspect>;

  std::optional<std::uint64_t> generation;
  Event event;
};

/// The actor's state: the connection's record and the service it works
/// for. A stamped message of an older generation is dropped unanswered; a
/// message that finds the service gone is dropped too.
struct LiveWsActorState {
  std::weak_ptr<LiveWsService> service;
  LiveWsState state;
  void handle(LiveWsMessage& message);
  /// A handler that threw (a neighbour it called, say): logged, the message
  /// dropped unanswered, and the actor goes on with the state as it was left.
  void handler_failed(LiveWsMessage& message, const std::exception& e);
};

using LiveWsActor = Actor<LiveWsActorState, LiveWsMessage>;

/// Posts `event` with its reply sender and awaits the reply; none when the
/// actor is gone or dropped the message (an older generation).
template <class Reply, class Event>
boost::asio::awaitable<std::optional<Reply>> ask_live_ws(const LiveWsService& svc,
                                                         std::optional<std::uint64_t> generation, Event event) {
  auto asked = svc.actor().template ask<Reply>(
      [&](OneShotSender<Reply> reply) {
        event.reply = std::move(reply);
        return LiveWsMessage{generation, std::move(event)};
      },
      std::string(kLiveWsActorStopped));
  Result<Reply> answer = co_await std::move(asked);
  if (!answer) co_return std::nullopt;
  co_return std::move(*answer);
}

/// Whether `generation` is still the connection's.
boost::asio::awaitable<bool> generation_current(const LiveWsService& svc, std::uint64_t generation);
/// The stored access token when one was handed out (ignoring the generation).
boost::asio::awaitable<std::string> stored_access_token(const LiveWsService& svc);

/// Runs `visit` on the actor's state between two of its messages; false when
/// the actor is gone.
boost::asio::awaitable<bool> with_live_ws_state(const LiveWsService& svc, std::function<void(LiveWsState&)> visit);

// ---------------------------------------------------------------------------
// Connecting

/// Outcome of the is-the-host-live check.
struct AnchorLiveCheck {
  enum class Kind { Live, Offline, StatusUnknown, AuthFailed };
  Kind kind = Kind::StatusUnknown;
  std::string room_id;  // Live
  std::string error;    // AuthFailed
};

/// The attempt the waiting, reconnect and retry tasks make: the start flow.
boost::asio::awaitable<Result<std::string>> connect_live_ws(LiveWsServicePtr svc, ConnectParams params,
                                                            std::uint64_t generation, bool reconnect_attempt,
                                                            bool from_waiting);

/// The TikTok room lookup behind the 60-second cool-down of a slow room API.
boost::asio::awaitable<std::optional<std::pair<std::string, collector::RoomLiveStatus>>> fetch_room_info_for_session(
    LiveWsServicePtr svc, std::string host_name, std::optional<collector::ProxySettings> proxy);
/// Whether the host is live, from the room lookup, else the product server.
boost::asio::awaitable<AnchorLiveCheck> check_anchor_live(LiveWsServicePtr svc, std::string host_name,
                                                          std::string authorization, std::string server_base_url,
                                                          ConnectParams params);

// Task starters: each has the actor start its task as the connection's task
// while the generation is current; otherwise nothing runs and the answer is
// "Connection replaced".

boost::asio::awaitable<Result<std::string>> spawn_wait_for_live(LiveWsServicePtr svc, ConnectParams params,
                                                                std::string host, std::uint64_t generation,
                                                                AnchorLiveCheck::Kind outcome);
boost::asio::awaitable<Result<std::string>> spawn_browser_line_session(LiveWsServicePtr svc, ConnectParams params,
                                                                       std::uint64_t generation,
                                                                       bool reconnect_attempt, std::string host,
                                                                       CollectorConnectionStart deferred);

// What the actor starts for a closed connection and the start flow.

/// The waiting task (`StatusUnknown` gives it a start instant).
std::function<TaskHandle()> wait_for_live_starter(const LiveWsServicePtr& svc, ConnectParams params, std::string host,
                                                  std::uint64_t generation, AnchorLiveCheck::Kind outcome);
std::function<TaskHandle()> auto_reconnect_starter(const LiveWsServicePtr& svc, ConnectParams params,
                                                   std::string host, std::uint64_t generation,
                                                   std::string reason_type);
std::function<TaskHandle()> retry_once_starter(const LiveWsServicePtr& svc, ConnectParams params, std::string host,
                                               std::uint64_t generation);

/// What a direct-line session starts its collector and probe with.
struct DirectSessionStart {
  ConnectParams params;
  std::string host;
  collector::LiveConnectionData connection;
  std::string room_id;
  std::optional<collector::ProxySettings> proxy;
  bool douyin = false;
  std::uint64_t generation = 0;
  bool reconnect_attempt = false;
  bool from_waiting = false;
};

/// Creates the session channel and starts the direct-line session task
/// (collector, room probe, session loop).
TaskHandle start_direct_line_session(const LiveWsServicePtr& svc, DirectSessionStart start);

/// The session loop over one connection's events.
boost::asio::awaitable<void> run_live_ws_session(SessionState state, Receiver<collector::CollectorEvent> events);
/// Creates the session channel and starts the browser-line session task
/// (browser collector, session loop).
TaskHandle start_browser_line_session(const LiveWsServicePtr& svc, SessionState state, BrowserCollectParams params);

/// The collector task of the direct line: runs the collector and turns its
/// error into one `Closed` (`WsError`) event.
boost::asio::awaitable<void> run_ws_collector_task(LiveWsServicePtr svc, collector::CollectorConnectArgs args,
                                                   bool douyin);
/// The same for the browser line.
boost::asio::awaitable<void> run_browser_collector_task(LiveWsServicePtr svc, BrowserCollectParams params,
                                                        collector::CollectorEventSender events);

/// The waiting task: publishes the waiting detail, checks every 20 s and
/// connects once the host is live.
boost::asio::awaitable<void> wait_for_live(LiveWsServicePtr svc, ConnectParams params, std::string host,
                                           std::uint64_t generation,
                                           std::optional<SteadyClock::time_point> undetermined_since);

/// What the room probe runs with.
struct ProbeState {
  std::string host;
  std::string platform;
  std::string room_id;
  std::string authorization;
  std::string server_base_url;
  std::optional<collector::ProxySettings> proxy;
  collector::CollectorEventSender events;
  std::uint64_t generation = 0;
  bool douyin = false;
};
/// One probe lookup: (room id, status), or none.
boost::asio::awaitable<std::optional<std::pair<std::string, collector::RoomLiveStatus>>> probe_room_once(
    LiveWsServicePtr svc, const ProbeState& state);
/// Looks the room up every 180 s (600 s for Douyin); two agreeing lookups
/// 45 s apart that say the room changed, the stream ended or the connection
/// went silent close the session with that reason.
boost::asio::awaitable<void> probe_live_room(LiveWsServicePtr svc, ProbeState state);

/// Up to 10 reconnect attempts with a delay doubling from 500 ms to 8 s.
boost::asio::awaitable<void> auto_reconnect_live_ws(LiveWsServicePtr svc, ConnectParams params, std::string host,
                                                    std::uint64_t generation, std::string reason);
/// One attempt after 1 s.
boost::asio::awaitable<void> retry_live_ws_once(LiveWsServicePtr svc, ConnectParams params, std::string host,
                                                std::uint64_t generation);

/// Writes one line (a line break added) to standard error.
void live_ws_stderr(std::string_view line);

}  // namespace zelto::app
