#pragma once
// The cloud uplink: one actor owns the producer connection to the vendor's
// room service. It joins the room, streams the newest runtime state and the
// runtime events, delivers formal events with client sequence numbers and
// acknowledgements across reconnects, backs off, honours the server's
// rejections, and hands every formal event it gives up to a sink.
//
//   auto client = uplink::start_uplink_client(executor, std::move(options));
//   client.send_uplink_connect(config);
//   client.send_uplink_queue_event(snapshot, event);
//   auto given_up = co_await client.shutdown_uplink(std::chrono::milliseconds(1500));

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "uplink/handshake.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zelto::uplink {

/// What the runtime asks the uplink to connect with.
struct UplinkConfig {
  std::string serverBaseUrl;
  std::string room;
  std::string accessToken;
  std::string mode;
  std::optional<std::string> sessionId;
  std::optional<std::string> configId;
  std::optional<std::string> deviceId;
  std::optional<std::string> deviceName;
  bool operator==(const UplinkConfig&) const = default;
};

/// Field-by-field equality.
bool uplink_config_equals(const UplinkConfig& a, const UplinkConfig& b);

/// "free", "pk", "sticker", "solo" and "multi_pk" (exact case); anything
/// else is absent.
std::optional<std::string> parse_uplink_mode(std::string_view text);

/// A status change, handed to the status sink.
struct UplinkStatusEvent {
  std::string status = "idle";  // "idle", "connecting", "connected", "error", …
  std::optional<std::string> detail;
  std::optional<std::string> detailKey;
  std::optional<nlohmann::json> detailParams;
  std::optional<std::string> roomId;
  std::optional<std::string> sessionId;
  std::optional<std::string> configId;
  std::optional<std::string> mode;
  std::optional<bool> uplinkConnected;
  std::optional<std::string> collectorStatus;
};

/// What the connection task, the ticker and the timers report to the actor.
struct UplinkEvent {
  struct Opened {
    std::uint64_t connectionId = 0;
  };
  struct ServerText {
    std::uint64_t connectionId = 0;
    std::string text;
  };
  struct Closed {
    std::uint64_t connectionId = 0;
    std::uint16_t code = 1006;
    std::string reason;
  };
  struct SocketError {
    std::uint64_t connectionId = 0;
    std::string message;
  };
  struct RetryDue {};
  struct HeartbeatTick {
    std::uint64_t connectionId = 0;
  };
  struct ShutdownDeadline {};
  using Kind = std::variant<Opened, ServerText, Closed, SocketError, RetryDue, HeartbeatTick, ShutdownDeadline>;
  Kind kind;
};

/// One message for the connection's writer: a text frame, or the close
/// frame (code 1000 and a reason) after which the writer stops.
struct OutboundMessage {
  std::string text;
  bool close = false;
};

/// Everything a connection task needs, moved into it.
struct ConnectionParams {
  std::string wsUrl;
  UplinkRequestHeaders headers;
  std::string joinText;
  Duration handshakeTimeout{};
  Receiver<OutboundMessage> outbound;
  std::function<void(UplinkEvent)> events;  // posts without waiting
  std::uint64_t connectionId = 0;
};

/// Starts one connection task and answers its handle. The default opens a
/// Beast WebSocket (TLS for wss, the system's certificates plus
/// `extra_ca_pem`, the host name checked).
using UplinkConnector = std::function<TaskHandle(ConnectionParams)>;
UplinkConnector beast_uplink_connector(const boost::asio::any_io_executor& executor, const Clock& clock,
                                       std::string extra_ca_pem = {});

/// A log line of the uplink: level ("info", "warn", "error") and the text
/// "[Runtime][Uplink] message {fields}".
using UplinkLogSink = std::function<void(std::string_view level, const std::string& line)>;

struct UplinkOptions {
  std::function<void(UplinkStatusEvent)> statusSink;
  /// One DroppedUplinkEvent line per formal event given up; may be empty.
  std::function<void(std::string line)> droppedSink;
  const Clock* clock = nullptr;  // default: the system clock
  /// Default: the Beast connector with the system's certificates.
  UplinkConnector connector;
  Duration handshakeTimeout = std::chrono::seconds(15);
  /// Default: the structured log, target "uplink".
  UplinkLogSink log;
  /// Called once per formal event dropped for queue overflow (the process's
  /// pipeline counter); may be empty.
  std::function<void()> countDropped;
  /// Plain ws:// is accepted only to loopback hosts unless this is set.
  bool allowUnencryptedRemote = false;
};

/// The handle: posts commands to the actor; none waits on the uplink's
/// work. The actor ends when every copy of the handle is gone.
class UplinkClient {
 public:
  struct Link;
  UplinkClient() = default;
  explicit UplinkClient(std::shared_ptr<Link> link) : link_(std::move(link)) {}

  void send_uplink_connect(UplinkConfig config) const;
  void send_uplink_disconnect(std::string reason, bool notifyStatus) const;
  /// The snapshot is shared and never changed once posted.
  void send_uplink_queue_state(std::shared_ptr<const nlohmann::json> snapshot) const;
  void send_uplink_queue_event(std::shared_ptr<const nlohmann::json> snapshot, nlohmann::json event) const;
  void send_uplink_diagnostics(bool enabled) const;
  /// Joined and connected; false when the actor has ended.
  boost::asio::awaitable<bool> query_uplink_connected() const;
  /// Posts the shutdown: the reply gets the number of formal events handed
  /// to the dropped-event sink. False when the actor has ended.
  bool post_shutdown(OneShotSender<std::uint64_t> reply, Duration ackWait) const;
  /// Waits for the shutdown flush; 0 when the actor has ended or dropped it.
  boost::asio::awaitable<std::uint64_t> shutdown_uplink(Duration ackWait) const;

  explicit operator bool() const { return link_ != nullptr; }

 private:
  std::shared_ptr<Link> link_;
};

/// Creates the channels and starts the actor on `executor`.
UplinkClient start_uplink_client(const boost::asio::any_io_executor& executor, UplinkOptions options);

/// One DroppedUplinkEvent line: {"droppedAt","payload","reason","seq"}.
std::string dropped_uplink_event_line(std::int64_t dropped_at_ms, const nlohmann::json& payload,
                                      std::string_view reason, std::uint64_t seq);

}  // namespace zelto::uplink
