#pragma once
// The live room service: one live-room connection at a time. The connect
// command runs the start flow, which resolves the room, asks the product
// server for the push channel and starts the connection's task; the session
// loop hands what the collector reports to the actor, which turns it into
// statuses and telemetry and decides, once, how a closed connection goes on
// (waiting for live, one retry, a reconnect series, or "disconnected").
//
// One actor owns the connection's state. Every task of a connection holds
// the `generation` it was started for and posts its changes to the actor
// stamped with it; the actor drops what an older generation sends.

#include "live/live_fanout.hpp"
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
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto {
template <class... Msg>
class ActorRef;
}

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
  /// publishes it as the like-board end command does. Called on the live
  /// room's actor: hands the end over without waiting for it.
  virtual void end_running_like_board(std::int64_t now_ms) = 0;
};

/// What the browser collection line is started with.
struct BrowserCollectParams {
  std::string host_name;
  std::string room_key;
  std::string platform;
  std::optional<collector::ProxySettings> proxy;
  /// Started by an automatic reconnect attempt.
  bool reconnect = false;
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

/// The services the live room reaches, built before it by the composition
/// root (app/service_setup.cpp) and handed to `start_live_ws_service`. Each
/// may be absent (a test starts the live room with only the services it
/// looks at): a missing one loses only its own share.
struct LiveWsServices {
  std::shared_ptr<RuntimeService> runtime{};
  std::shared_ptr<LiveCollectorLog> collector_log{};
  /// The session context's takers: the timer, check-in and goal actors.
  std::shared_ptr<LiveTimedFeatureSink> timed_feature_sink{};
  std::shared_ptr<LiveCheckInSink> check_in_sink{};
  std::shared_ptr<LiveInteractionGoalSink> interaction_goal_sink{};
  std::shared_ptr<LiveLikeBoardControl> like_board{};
  /// Empty: the browser line fails with "browser collector unavailable".
  BrowserCollector browser_collector{};
  /// What the frame dispatcher hands live traffic to.
  LiveDispatchServices dispatch{};
};

/// Settings of the network side: hosts (so tests point them at loopback),
/// trusted certificates and the clock of the collectors and lookups (the
/// service's own timers run on the application's clock).
struct LiveWsSettings {
  collector::CollectorContext collector;
  std::string app_version = "0.1.0";
};

struct LiveWsMessage;

/// "live room actor stopped": the answer of a command whose message found
/// the actor gone or went unanswered.
inline constexpr std::string_view kLiveWsActorStopped = "live room actor stopped";

/// The handle of the live room service: its neighbours, its settings and the
/// sending end of the actor that owns the connection's state. Shared by the
/// tasks of a connection.
class LiveWsService : public std::enable_shared_from_this<LiveWsService> {
 public:
  LiveWsService(App& app, LiveWsHooks hooks, LiveWsSettings settings);
  ~LiveWsService();
  LiveWsService(const LiveWsService&) = delete;
  LiveWsService& operator=(const LiveWsService&) = delete;

  App& app() const { return app_; }
  const Clock& clock() const;
  boost::asio::any_io_executor executor() const;
  const LiveWsHooks& hooks() const { return hooks_; }
  const LiveWsSettings& settings() const { return settings_; }
  std::string device_id() const;

  const std::shared_ptr<std::atomic<bool>>& diagnostics_enabled() const { return diagnostics_; }

  /// Milliseconds on the service's monotonic clock (origin: its creation).
  std::uint64_t monotonic_ms() const;
  /// When the session last handled `Connected` or `Message` (monotonic ms).
  std::atomic<std::uint64_t>& last_live_message_at() { return last_live_message_at_; }
  /// Unix ms of the last "auth-unauthorized" notice (0: none yet).
  std::atomic<std::int64_t>& last_unauthorized_notice() { return last_unauthorized_notice_; }
  /// The actor's current generation, written by the actor alone; the session
  /// reads it for each live message instead of asking.
  bool generation_is(std::uint64_t generation) const { return generation_.load() == generation; }
  void publish_generation(std::uint64_t generation) { generation_.store(generation); }

  void set_collector_status(std::string_view status) const;

  // The commands' operations: one message each, answered once; a stopped
  // actor answers `kLiveWsActorStopped`.

  /// A failed parameter check: shown as "error" only while no connection is
  /// active (a running connection and its like board are left alone).
  boost::asio::awaitable<Status> report_check_failure(std::string raw_host, std::string error) const;
  /// Stops the running connection, resets the per-connection counters,
  /// stores the token and answers the new connection's generation.
  boost::asio::awaitable<Result<std::uint64_t>> begin_connection(std::string access_token) const;
  /// A failed start flow of `generation`: "error" stored and published while
  /// the generation is current.
  boost::asio::awaitable<Status> report_start_failure(std::uint64_t generation, std::string raw_host,
                                                      std::string error) const;
  /// The manual stop: stop, status "disconnected" stored and published.
  boost::asio::awaitable<Status> disconnect() const;
  /// The status query's object.
  boost::asio::awaitable<Result<nlohmann::json>> status_snapshot() const;
  /// Stops the running connection without publishing (window close, exit).
  void stop() const;

  /// Queues one message for the actor; false when the actor is gone.
  bool post(LiveWsMessage message) const;
  /// The actor's handle (an empty one before `start_actor`).
  const ActorRef<LiveWsMessage>& actor() const;

  /// Starts the actor; called once, by `make_live_ws_service`.
  void start_actor();

 private:
  App& app_;
  LiveWsHooks hooks_;
  LiveWsSettings settings_;
  std::unique_ptr<ActorRef<LiveWsMessage>> actor_;
  std::shared_ptr<std::atomic<bool>> diagnostics_ = std::make_shared<std::atomic<bool>>(false);
  SteadyClock::time_point origin_;
  std::atomic<std::uint64_t> last_live_message_at_{0};
  std::atomic<std::int64_t> last_unauthorized_notice_{0};
  std::atomic<std::uint64_t> generation_{0};
};

using LiveWsServicePtr = std::shared_ptr<LiveWsService>;

/// The service with its actor running.
LiveWsServicePtr make_live_ws_service(App& app, LiveWsHooks hooks, LiveWsSettings settings);

/// `settings` with the application's clock and the pipeline counters in its
/// collector context, as the live room's collectors and lookups run them
/// (the browser line reaches the room API with the same context).
LiveWsSettings live_ws_settings_for(App& app, LiveWsSettings settings);

/// Set-up step 12: the service over `services`, registered (for the command
/// handlers), and the exit path's stop hook.
LiveWsServicePtr start_live_ws_service(App& app, LiveWsServices services, LiveWsSettings settings = {});

/// The connection start flow: the room id of a started direct-line session,
/// "" when the waiting task or the browser line took over, or the error
/// ("Connection replaced" when a newer connection or a stop took over).
boost::asio::awaitable<Result<std::string>> start_live_ws_connection(LiveWsServicePtr svc, ConnectParams params,
                                                                     std::uint64_t generation, bool reconnect_attempt,
                                                                     bool from_waiting);

/// The room id and live flag: the room lookup, else the product server.
boost::asio::awaitable<Result<std::pair<std::string, bool>>> preresolve_room_id(
    LiveWsServicePtr svc, std::string host_name, std::string authorization, std::string server_base_url,
    std::string platform, std::optional<collector::ProxySettings> proxy);

}  // namespace zelto::app
