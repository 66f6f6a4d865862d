#pragma once
// The live room service: one live-room connection at a time. The connect
// command runs the start flow, which resolves the room, asks the product
// server for the push channel and starts the connection's task; the session
// loop turns what the collector reports into statuses, telemetry and frame
// dispatches and decides, once, how a closed connection goes on (waiting for
// live, one retry, a reconnect series, or "disconnected").
//
// Every task of a connection holds the `generation` it was started for and
// compares it under the status lock before it changes shared state or
// publishes; a mismatch ends it silently.

#include "live/live_frame_dispatch.hpp"
#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "live_collector/collector_events.hpp"
#include "live_collector/live_user_data.hpp"
#include "live_collector/tiktok_room.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto::app {

class App;
class RuntimeService;
struct PipelineCounters;

inline constexpr std::string_view kLiveWsLogTarget = "zelto_desk::live_ws_service";
inline constexpr std::string_view kConnectionReplaced = "Connection replaced";

// ---------------------------------------------------------------------------
// Connection parameters

/// The connect command's parameters as the user interface sends them.
struct ConnectParams {
  std::string hostName;
  std::string platform;
  std::optional<std::string> roomId;
  std::string authorization;
  std::string serverBaseUrl;
  std::optional<std::string> tiktokUniqueId;
  std::optional<std::string> roomTiktokId;
  std::optional<bool> useProxy;
  std::optional<std::string> apiProxyUrl;
  std::optional<std::string> wsProxyUrl;
  std::optional<std::string> collectLine;
};

/// Reads the record from an object or a positional array (trailing elements
/// may be left out); the JSON reader's message on failure.
Result<ConnectParams> read_connect_params(const nlohmann::json& payload);

/// Trims, drops every leading "@", trims again.
std::string strip_handle_prefix(std::string_view text);
/// Trimmed of Unicode white space at both ends.
std::string trimmed(std::string_view text);
/// None unless "useProxy" is true; each URL kept trimmed when non-empty;
/// none when both end up absent.
std::optional<collector::ProxySettings> proxy_settings_from_params(const ConnectParams& params);
/// "collectLine" is exactly "browser" and the platform is not Douyin.
bool is_browser_collect_line(const ConnectParams& params);
/// The trimmed "roomTiktokId" when non-empty, else "hostName" as given.
std::string room_tiktok_id_or_host(const ConnectParams& params);

// ---------------------------------------------------------------------------
// Error tests

/// True when the text contains "HTTP 401", "HTTP 403", "status code 401" or
/// "status code 403" (case-sensitive).
bool is_unauthorized_error(std::string_view text);
/// Whether an error text reads as a transient network failure: false when it
/// names "http error", "status code" or "certificate" (any letter case);
/// otherwise true when it names a time-out, a broken or refused connection,
/// an unreachable target or a failed name lookup, in Windows's or Linux's
/// wording.
bool is_network_error_text(std::string_view text);

// ---------------------------------------------------------------------------
// The shared status record

/// The one record of the live connection, behind `mutex`. Holders hold the
/// lock only for comparisons and field updates, never across an emission,
/// a request or a wait.
struct LiveWsStatus {
  std::mutex mutex;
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

// ---------------------------------------------------------------------------
// What the service needs of its neighbours. Each is optional: a consumer that
// is missing loses only its own share.

/// The collector connection record handed to the collector log. The access
/// token is for the log's own authorised upload; the log never writes it into
/// a record body, a log line or a file.
struct CollectorConnectionStart {
  bool leading = false;
  std::string server_base_url;
  std::string access_token;
  std::string device_id;
  std::string device_name;
  std::string app_version;
  std::string host_name;
  std::string tiktok_unique_id;
  std::string room_id;
  std::string trigger;  // "MANUAL" or "AUTO_RECONNECT"
  std::string line;     // "direct" or "browser"
  bool use_proxy = false;
  /// Set for a deferred (browser line) record: when the flow started it.
  std::optional<std::int64_t> started_at_ms;
};

/// The collector telemetry, as the live room uses it. Every call posts
/// without waiting.
class LiveCollectorLog {
 public:
  virtual ~LiveCollectorLog() = default;
  /// Posts a new connection record; answers its client connection id.
  virtual std::string log_connection_start(CollectorConnectionStart record) = 0;
  virtual void log_room_resolved(const std::string& connection_id, const std::string& room_id) = 0;
  virtual void log_connect_failure(const std::string& connection_id, std::string_view stage, const std::string& error,
                                   std::string_view failure_type) = 0;
  virtual void log_failure(std::string_view stage, const std::string& detail, std::string_view failure_type) = 0;
  virtual void log_disconnect(std::string_view reason_type, const std::string& detail,
                              std::optional<std::uint16_t> code, std::optional<std::string> reason) = 0;
  virtual void log_open_failure(const std::string& detail, std::optional<std::uint16_t> code,
                                std::optional<std::string> reason) = 0;
  /// The disconnect command (closes the record the log currently keeps).
  virtual void post_disconnect(std::string reason_type, std::string detail) = 0;
  /// The connection-opened command with the trimmed room id.
  virtual void post_connection_opened(std::string room_id) = 0;
};

/// A service that takes the session context (room key, access token, server
/// base URL) when a connection reports `Connected`: the timer, check-in and
/// goal actors. A post to a stopped actor is dropped.
class LiveSessionContextSink {
 public:
  virtual ~LiveSessionContextSink() = default;
  virtual void post_session_context(const std::string& room_key, const std::string& access_token,
                                    const std::string& server_base_url) = 0;
};

/// The registry keys under which the three actors offer it.
class LiveTimedFeatureSink : public LiveSessionContextSink {};
class LiveCheckInSink : public LiveSessionContextSink {};
class LiveInteractionGoalSink : public LiveSessionContextSink {};

/// The interactive tools' like board, as the status emitter needs it.
class LiveLikeBoardControl {
 public:
  virtual ~LiveLikeBoardControl() = default;
  /// Ends the like board when it runs (ended-at and updated-at = now), then
  /// publishes it as the like-board end command does.
  virtual void end_running_like_board(std::int64_t now_ms) = 0;
};

/// What the browser collection line is started with.
struct BrowserCollectParams {
  std::string host_name;
  std::string room_key;
  std::string platform;
  std::optional<collector::ProxySettings> proxy;
};

/// Runs the hidden live-page collection until it ends.
using BrowserCollector =
    std::function<boost::asio::awaitable<Status>(BrowserCollectParams, collector::CollectorEventSender)>;
/// Runs one push-channel collector (Douyin or TikTok) until it ends.
using WsCollector = std::function<boost::asio::awaitable<Status>(bool douyin, collector::CollectorConnectArgs,
                                                                 collector::CollectorContext)>;
/// Handles one live message; the default is `handle_live_ws_frame`.
using LiveFrameHandler = std::function<void(const LiveDispatchContext&, collector::Message)>;

/// The service's neighbours and replaceable parts.
struct LiveWsHooks {
  std::shared_ptr<RuntimeService> runtime;
  std::shared_ptr<LiveCollectorLog> collector_log;
  /// Timer, check-in and goal services, in that order.
  std::vector<std::shared_ptr<LiveSessionContextSink>> session_context_sinks;
  std::shared_ptr<LiveLikeBoardControl> like_board;
  /// Empty: the browser line fails with "browser collector unavailable".
  BrowserCollector browser_collector;
  /// Empty: the library's TikTok and Douyin collectors.
  WsCollector ws_collector;
  /// Empty: the frame dispatcher.
  LiveFrameHandler frame_handler;
  std::shared_ptr<LiveDispatchState> dispatch_state;
  PipelineCounters* counters = nullptr;
  /// The device name of the connection record (blocking; run on the blocking pool).
  std::function<std::string()> device_name;
  /// The process-wide device id.
  std::function<std::string()> device_id;
};

/// Settings of the network side: hosts (so tests point them at loopback),
/// trusted certificates and the clock of the collectors and lookups (the
/// service's own timers run on the application's clock).
struct LiveWsSettings {
  collector::CollectorContext collector;
  std::string app_version = "0.1.0";
};

/// The service object: the status record, the diagnostics switch and what
/// every task of a connection needs. Shared by the tasks it starts.
class LiveWsService : public std::enable_shared_from_this<LiveWsService> {
 public:
  LiveWsService(App& app, LiveWsHooks hooks, LiveWsSettings settings);

  App& app() const { return app_; }
  const Clock& clock() const;
  boost::asio::any_io_executor executor() const;
  const LiveWsHooks& hooks() const { return hooks_; }
  const LiveWsSettings& settings() const { return settings_; }
  std::string device_id() const;

  const std::shared_ptr<LiveWsStatus>& status() const { return status_; }
  const std::shared_ptr<std::atomic<bool>>& diagnostics_enabled() const { return diagnostics_; }

  /// Milliseconds on the service's monotonic clock (origin: its creation).
  std::uint64_t monotonic_ms() const;
  /// When the session last handled `Connected` or `Message` (monotonic ms).
  std::atomic<std::uint64_t>& last_live_message_at() { return last_live_message_at_; }
  /// Unix ms of the last "auth-unauthorized" notice (0: none yet).
  std::atomic<std::int64_t>& last_unauthorized_notice() { return last_unauthorized_notice_; }

  void set_collector_status(std::string_view status) const;

 private:
  App& app_;
  LiveWsHooks hooks_;
  LiveWsSettings settings_;
  std::shared_ptr<LiveWsStatus> status_ = std::make_shared<LiveWsStatus>();
  std::shared_ptr<std::atomic<bool>> diagnostics_ = std::make_shared<std::atomic<bool>>(false);
  SteadyClock::time_point origin_;
  std::atomic<std::uint64_t> last_live_message_at_{0};
  std::atomic<std::int64_t> last_unauthorized_notice_{0};
};

using LiveWsServicePtr = std::shared_ptr<LiveWsService>;

/// Set-up step 12: the service with the registered neighbours, registered,
/// and the exit path's stop hook.
void start_live_ws_service(App& app, LiveWsSettings settings = {});

// ---------------------------------------------------------------------------
// Status

/// Emits "live-ws-status" to every window with the keys handed in (detail
/// also when empty), then ends a running like board when the status is
/// "idle", "error" or "disconnected" (trimmed, ASCII case-insensitive).
void emit_live_ws_status(const LiveWsService& svc, std::string_view status, std::string_view host_name,
                         std::string_view room_id, std::optional<std::int64_t> connected_at,
                         std::optional<std::string> detail);
/// Stores the status (and a non-empty host name), clears connected-at and
/// detail, and emits the status with the host name only.
void set_live_ws_status(const LiveWsService& svc, std::string_view status, std::string_view host_name);
/// "idle", generation + 1, wait retries 0, the registered task taken out and
/// aborted. Publishes nothing.
void stop_live_ws_session(LiveWsStatus& status);
/// The status query's object.
nlohmann::json live_ws_status_snapshot(LiveWsStatus& status);

/// Emits "auth-unauthorized" to the window "main" when the text contains
/// "HTTP 401", at most once per 30 s.
void notify_auth_unauthorized(LiveWsService& svc, std::string_view error_text);

// ---------------------------------------------------------------------------
// Connecting

/// Outcome of the is-the-host-live check.
struct AnchorLiveCheck {
  enum class Kind { Live, Offline, StatusUnknown, AuthFailed };
  Kind kind = Kind::StatusUnknown;
  std::string room_id;  // Live
  std::string error;    // AuthFailed
};

/// The connection start flow: the room id of a started direct-line session,
/// "" when the waiting task or the browser line took over, or the error.
boost::asio::awaitable<Result<std::string>> start_live_ws_connection(LiveWsServicePtr svc, ConnectParams params,
                                                                     std::uint64_t generation, bool reconnect_attempt,
                                                                     bool from_waiting);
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
/// The room id and live flag: the room lookup, else the product server.
boost::asio::awaitable<Result<std::pair<std::string, bool>>> preresolve_room_id(
    LiveWsServicePtr svc, std::string host_name, std::string authorization, std::string server_base_url,
    std::string platform, std::optional<collector::ProxySettings> proxy);

// Task starters (each registers its task as the connection's task while the
// generation is current; otherwise nothing runs and the answer is
// "Connection replaced").

Result<std::string> spawn_wait_for_live(const LiveWsServicePtr& svc, ConnectParams params, std::string host,
                                        std::uint64_t generation, AnchorLiveCheck::Kind outcome);
Result<std::string> spawn_browser_line_session(const LiveWsServicePtr& svc, ConnectParams params,
                                               std::uint64_t generation, bool reconnect_attempt, std::string host,
                                               CollectorConnectionStart deferred);
void spawn_auto_reconnect(const LiveWsServicePtr& svc, ConnectParams params, std::string host,
                          std::uint64_t generation, std::string reason_type);
void spawn_retry_live_ws_once(const LiveWsServicePtr& svc, ConnectParams params, std::string host,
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
/// (collector, room probe, session loop); not yet registered.
TaskHandle start_direct_line_session(const LiveWsServicePtr& svc, DirectSessionStart start);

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
/// The session loop over one connection's events.
boost::asio::awaitable<void> run_live_ws_session(SessionState state, Receiver<collector::CollectorEvent> events);
/// Creates the session channel and starts the browser-line session task
/// (browser collector, session loop); not yet registered.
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
