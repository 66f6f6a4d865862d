#pragma once
// The uplink actor's state record and the operations on it. Everything here
// runs on the actor task, one command or event at a time.

#include "core/actor.hpp"
#include "uplink/uplink_client.hpp"

#include <deque>

namespace zelto::uplink::detail {

/// The handle's commands, one message type each.
struct Command {
  struct Connect {
    UplinkConfig config;
  };
  struct Disconnect {
    std::string reason;
    bool notifyStatus = false;
  };
  struct QueueState {
    std::shared_ptr<const nlohmann::json> snapshot;
  };
  struct QueueEvent {
    std::shared_ptr<const nlohmann::json> snapshot;
    nlohmann::json event;
  };
  struct SetDiagnostics {
    bool enabled = false;
  };
  struct QueryConnected {
    OneShotSender<bool> reply;
  };
  struct Shutdown {
    OneShotSender<std::uint64_t> reply;
    Duration ackWait{};
  };
};

struct UplinkLoop;
/// Commands and the internal events share the actor's one inbox, taken in
/// arrival order, so neither can starve the other.
using UplinkActor = Actor<UplinkLoop, Command::Connect, Command::Disconnect, Command::QueueState, Command::QueueEvent,
                          Command::SetDiagnostics, Command::QueryConnected, Command::Shutdown, UplinkEvent>;
using UplinkRef = UplinkActor::Ref;

struct PendingUplinkMessage {
  nlohmann::json message;
  bool state = false;
};

struct UnackedUplinkEvent {
  std::string text;  // the message object, compact
  std::uint64_t seq = 0;
};

inline constexpr std::size_t kMaxPendingEvents = 200;
inline constexpr std::size_t kMaxUnackedEvents = 20000;
inline constexpr std::uint64_t kMaxUnackedBytes = 33554432;
inline constexpr std::uint64_t kMaxInFlight = 256;

/// A warning written at most once per interval: `held` counts what the next
/// line is to report.
struct WarningThrottle {
  std::optional<SteadyClock::time_point> last;
  std::uint64_t held = 0;
  /// Adds `count` to `held`; true when a line is due at `now` (the caller
  /// writes `held`, then calls written()).
  bool add(std::uint64_t count, SteadyClock::time_point now, Duration interval) {
    held += count;
    return !last || now - *last >= interval;
  }
  void written(SteadyClock::time_point now) {
    last = now;
    held = 0;
  }
};

struct UplinkActorState {
  UplinkOptions options;
  const Clock* clock = nullptr;
  boost::asio::any_io_executor executor;
  /// What the connection, its ticker and the timers post through; it does
  /// not keep the actor alive, so the actor ends with the last handle.
  UplinkRef::Weak self;

  std::optional<OneShotSender<std::uint64_t>> shutdownReply;
  std::deque<PendingUplinkMessage> pendingMessages;
  std::deque<UnackedUplinkEvent> unackedEvents;
  std::optional<UplinkConfig> connectingConfig;
  std::optional<UplinkConfig> config;
  SteadyClock::time_point rejectedAt{};
  std::optional<UplinkConfig> rejectedConfig;
  SteadyClock::time_point lastInboundAt{};
  std::optional<Sender<OutboundMessage>> socketOut;
  std::uint64_t connectionId = 0;
  std::uint64_t lastConnectionId = 0;
  TaskHandle connectionTask;
  TaskHandle retryTimer;
  TaskHandle heartbeatTask;
  std::uint64_t queuedBytes = 0;
  std::uint64_t inFlight = 0;
  std::uint64_t nextClientSeq = 1;
  std::uint64_t droppedTotal = 0;
  TaskHandle shutdownDeadline;
  std::uint32_t reconnectAttempt = 0;
  std::uint32_t producerOccupiedRetries = 0;
  bool ackSupported = false;
  bool diagnosticsEnabled = false;
  bool joined = false;
  bool reconnectBlocked = false;
  bool producerOccupiedPending = false;

  // The "not ready" warning and the overflow warning are each written once
  // per interval, with the number of lines (or of dropped messages) that the
  // line stands for.
  WarningThrottle bufferedWarning;
  WarningThrottle droppedWarning;
};

// Log lines: "[Runtime][Uplink] message {fields}".
void log_uplink_diag(UplinkActorState& s, std::string_view message, const nlohmann::json& fields = nullptr);
void log_uplink_warning(UplinkActorState& s, std::string_view message, const nlohmann::json& fields = nullptr);
void log_uplink_error(UplinkActorState& s, std::string_view message, const nlohmann::json& fields = nullptr);

void handle_uplink_event(UplinkActorState& s, UplinkEvent& event);
/// Releases what the actor holds at its end, without records.
void teardown_uplink(UplinkActorState& s);

// Queue (outbound messages and reliable delivery).
void send_or_buffer_uplink_message(UplinkActorState& s, nlohmann::json message, bool state);
void uplink_queue_state(UplinkActorState& s, const nlohmann::json& snapshot);
void uplink_queue_event(UplinkActorState& s, const nlohmann::json& snapshot, nlohmann::json event);
void pump_unacked_events(UplinkActorState& s);
std::string build_reliable_event_frame(const UnackedUplinkEvent& entry);
void ack_critical_events(UplinkActorState& s, std::uint64_t clientSeq);
void drop_pending_states(UplinkActorState& s);
/// A DroppedUplinkEvent line around the message text as it was queued.
std::string dropped_line_with_text(std::int64_t dropped_at_ms, std::string_view payload_text, std::string_view reason,
                                   std::uint64_t seq);
void write_dropped(UplinkActorState& s, const UnackedUplinkEvent& entry, std::string_view reason);

// Session (connect, join, server messages).
void uplink_connect(UplinkActorState& s);
void uplink_on_server_message(UplinkActorState& s, std::uint64_t connectionId, const std::string& text);
std::string build_join_text(const UplinkConfig& config);
void emit_status(UplinkActorState& s, std::string status, std::string detail, std::string detailKey, bool connected);

// Close handling, reconnect, shutdown.
enum class ErrorClass { transient, retry_later, fatal, message_rejected };
ErrorClass classify_uplink_error_code(const std::optional<std::string>& code);
std::pair<std::string, std::string> uplink_parse_reject_code(const std::optional<std::string>& serverText,
                                                             const std::optional<std::string>& code);
void uplink_on_close(UplinkActorState& s, std::uint64_t connectionId, std::uint16_t code, const std::string& reason);
void reset_uplink_connection(UplinkActorState& s, const std::string& reason);
void block_reconnection(UplinkActorState& s);
void schedule_uplink_reconnect(UplinkActorState& s);
void uplink_shutdown_flush(UplinkActorState& s);
/// The disconnect command: timers stopped, configuration and counters
/// cleared, the connection closed with 1000 and `reason`.
void disconnect_uplink(UplinkActorState& s, const std::string& reason, bool notifyStatus);
/// Drops the open connection without the close handling (a new
/// configuration takes its place at once).
void abandon_uplink_connection(UplinkActorState& s, const std::string& reason);

// Tasks.
TaskHandle spawn_uplink_heartbeat(UplinkActorState& s, std::uint64_t connectionId);
TaskHandle spawn_uplink_retry_timer(UplinkActorState& s, std::uint64_t delayMs);
TaskHandle spawn_uplink_shutdown_deadline(UplinkActorState& s, Duration wait);
std::function<void(UplinkEvent)> event_poster(const UplinkRef::Weak& self);

/// Config fields of the log lines: null when absent.
nlohmann::json optional_text(const std::optional<std::string>& value);

}  // namespace zelto::uplink::detail
