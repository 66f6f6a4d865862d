#pragma once
// The collector log: every attempt to collect a live room is reported to the
// vendor's collector-log API (registered when it starts, updated when its
// socket opens, when it ends or fails), and the gifts seen on it go up in
// batches. Telemetry only: nothing waits for it and every failure ends as a
// "[CollectorLog] " line on standard error. One actor owns all state; the
// handle below only posts into its bounded queue.

#include "live/live_records.hpp"
#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zelto::http {
class Client;
}

namespace zelto::app {

class App;
class CollectorGiftLog;
class LiveCollectorLog;

inline constexpr std::size_t kCollectorLogQueueCapacity = 2064;
/// Ticks and gift messages enter the queue only while more places than this
/// are free, which keeps room for the lifecycle commands.
inline constexpr std::size_t kCollectorLogLifecycleReserve = 64;
inline constexpr std::chrono::milliseconds kCollectorLogTick{500};
inline constexpr std::string_view kCollectorLogStopped = "[CollectorLog] 控制消息投递失败:actor 已停止\n";

/// What the live room knows of a collection attempt when it starts.
struct CollectorConnectionInfo {
  std::optional<std::int64_t> requested_at;
  std::string server_base_url;
  std::string access_token;  ///< only ever sent as the Authorization header
  std::string device_id;
  std::string device_name;
  std::string app_version;
  std::string tiktok_id;
  std::string tiktok_unique_id;
  std::string tiktok_room_id;
  std::string connection_type;  ///< "MANUAL" or "AUTO_RECONNECT"; empty: "MANUAL"
  std::string collect_line;     ///< "direct" or "browser"; empty: "direct"
  bool use_proxy = false;
};

struct CollectorLogCommand {
  struct ConnectionStart {
    std::string client_connection_id;
    CollectorConnectionInfo info;
  };
  struct UpdateAccessToken {
    std::string access_token;
  };
  /// Sign-out: the stored token is dropped.
  struct ClearAccessToken {};
  struct RoomResolved {
    std::string room_id;
    std::optional<std::string> client_connection_id;
  };
  struct Connected {
    std::string room_id;
  };
  struct Disconnected {
    std::string reason_type;
    std::string detail;
    std::optional<std::uint16_t> close_code;
    std::optional<std::string> close_reason;
  };
  struct Failed {
    std::string error_message;
    std::optional<std::string> client_connection_id;
    std::optional<std::string> close_reason;
    std::string error_stage;
    std::string reason_type;
    std::optional<std::uint16_t> close_code;
  };
  struct Rejected {
    std::string detail;
    std::string reason_type;
  };
  struct GiftLogMessage {
    std::optional<std::int64_t> gift_type;
    std::unique_ptr<LiveGiftRecord> gift;
  };
  struct Tick {};
  /// Finishes the combos, drains the gift queue and waits for the running
  /// status updates; then answers.
  struct Flush {
    OneShotSender<bool> done;
  };
  /// Answers once every command queued before it has been handled.
  struct Probe {
    OneShotSender<bool> done;
  };
  std::variant<ConnectionStart, UpdateAccessToken, ClearAccessToken, RoomResolved, Connected, Disconnected, Failed,
               Rejected, GiftLogMessage, Tick, Flush, Probe>
      kind;
};

/// The queue holds shared commands, so that a post that finds it full still
/// owns its command and can hand it to a waiting task.
using CollectorLogItem = std::shared_ptr<CollectorLogCommand>;

/// Takes one standard-error line (line feed included).
using CollectorLogPrint = std::function<void(std::string_view)>;
/// Writes to standard error in one write.
void print_to_stderr(std::string_view line);

/// The registered handle: the sending end of the actor's queue (2064
/// commands) and two drop counters shared by every copy.
class CollectorLogService {
 public:
  CollectorLogService(Sender<CollectorLogItem> sender, boost::asio::any_io_executor executor,
                      CollectorLogPrint print = &print_to_stderr);

  /// Never waits, never fails towards the caller: queued when there is room;
  /// with the queue full a task waits for room; with the actor gone the
  /// command is dropped with the "actor 已停止" line.
  void post(CollectorLogCommand command) const;
  /// A non-waiting offer (gift messages, ticks).
  TrySend try_post(CollectorLogCommand command) const;
  /// Places left in the queue, as far as the handles and the actor have
  /// counted them (a concurrent post may take one meanwhile).
  std::size_t free_places() const;

  /// Draws a new client connection id (a random version-4 UUID), posts the
  /// start and answers the id.
  std::string log_connection_start(CollectorConnectionInfo info) const;
  /// Posts the room id when it is not empty after trimming.
  void log_room_resolved(const std::string& client_connection_id, std::string_view room_id) const;
  void log_failure(std::string stage, std::string error, std::string reason_type) const;
  void log_connect_failure(std::string client_connection_id, std::string stage, std::string error) const;
  void log_open_failure(std::string error, std::optional<std::uint16_t> close_code,
                        std::optional<std::string> close_reason) const;
  void log_disconnect(std::string reason_type, std::string detail, std::optional<std::uint16_t> close_code = {},
                      std::optional<std::string> close_reason = {}) const;
  void log_connected(std::string room_id) const;
  void log_rejected(std::string reason_type, std::string detail) const;
  void update_access_token(std::string token) const;
  void clear_access_token() const;

  /// The exit flush: completes when the actor answered, or at once when it is gone.
  boost::asio::awaitable<void> flush() const;
  /// Completes once the actor has handled what was posted before (tests).
  boost::asio::awaitable<bool> probe() const;

  /// Gift messages refused at the entry since start (drives the sampled line).
  std::atomic<std::uint64_t>& gift_logs_dropped() const { return *gift_logs_dropped_; }
  /// Telemetry records lost (refused at the entry or thrown out of the gift
  /// queue); swapped to 0 by the diagnostics and the exit summary.
  std::atomic<std::uint64_t>& telemetry_dropped() const { return *telemetry_dropped_; }
  std::uint64_t take_telemetry_dropped() const { return telemetry_dropped_->exchange(0); }
  std::shared_ptr<std::atomic<std::uint64_t>> telemetry_dropped_counter() const { return telemetry_dropped_; }

  const Sender<CollectorLogItem>& sender() const { return sender_; }
  const CollectorLogPrint& print() const { return print_; }
  /// Commands in the queue; the actor takes one off for each it receives.
  std::shared_ptr<std::atomic<std::int64_t>> queued_counter() const { return queued_; }

 private:
  Sender<CollectorLogItem> sender_;
  boost::asio::any_io_executor executor_;
  CollectorLogPrint print_;
  std::shared_ptr<std::atomic<std::uint64_t>> gift_logs_dropped_;
  std::shared_ptr<std::atomic<std::uint64_t>> telemetry_dropped_;
  std::shared_ptr<std::atomic<std::int64_t>> queued_;
};

// ---------------------------------------------------------------------------
// Requests

/// The Authorization value: the token trimmed; empty stays empty; a token
/// that already begins with "bearer " (any case) unchanged; else "Bearer " + token.
std::string collector_log_authorization(std::string_view token);
/// "network: …" errors, and "HTTP <code>" errors for 408, 429 and 500-599.
bool is_retryable_collector_log_error(std::string_view error);

struct CollectorLogRequest {
  std::string method;
  std::string url;
  std::string authorization;
  std::string device_id;  ///< the X-Device-Id header, when not empty
  nlohmann::json body;
  Duration timeout{};
};
/// Sends one request: the answer's JSON (null when not JSON) for a 2xx
/// status, "HTTP <code> <reason>" for another status, "network: …" for a
/// transport failure. The token goes only over https or to a loopback host.
boost::asio::awaitable<Result<nlohmann::json>> send_collector_log_request(const http::Client& client,
                                                                         const Clock& clock,
                                                                         CollectorLogRequest request);

// ---------------------------------------------------------------------------
// The actor and its ticker

struct CollectorLogActorDeps {
  const Clock* clock = nullptr;
  /// Where the status updates run; empty: the actor's own executor.
  boost::asio::any_io_executor executor;
  /// Empty: a client with default settings; when that cannot be built the
  /// actor ends at once.
  std::shared_ptr<const http::Client> client;
  CollectorLogPrint print = &print_to_stderr;
  /// Counts the queued gift records the log throws away.
  std::shared_ptr<std::atomic<std::uint64_t>> lost;
  /// The handles' count of queued commands.
  std::shared_ptr<std::atomic<std::int64_t>> queued;
};

/// Handles the commands one at a time until the queue is closed and empty.
boost::asio::awaitable<void> run_collector_log_service(CollectorLogActorDeps deps,
                                                       Receiver<CollectorLogItem> queue);
/// Posts a tick every 500 ms (the first at once, late ones in a burst) while
/// more than 64 places are free; ends when the queue is closed.
boost::asio::awaitable<void> run_collector_log_flush_timer(CollectorLogService service, const Clock& clock);

struct CollectorLogParts {
  std::shared_ptr<CollectorLogService> service;
  /// The service as the live room logs its connections and its gifts.
  std::shared_ptr<LiveCollectorLog> live_log;
  std::shared_ptr<CollectorGiftLog> gift_log;
  TaskHandle actor;
  TaskHandle ticker;
};

struct CollectorLogOptions {
  std::shared_ptr<const http::Client> client;
  CollectorLogPrint print = &print_to_stderr;
  /// Without the ticker, ticks come only from posts (tests).
  bool start_ticker = true;
};

/// Set-up: the queue, the actor, the ticker; registers CollectorLogService
/// and the live room's two views of it, fills the shutdown hooks
/// record_shutdown, take_telemetry_dropped and flush_collector_log, and takes
/// the collector-log slot of the access-token holders.
CollectorLogParts start_collector_log_service(App& app, CollectorLogOptions options = {});

}  // namespace zelto::app
