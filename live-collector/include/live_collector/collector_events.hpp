#pragma once
// What a collector task reports to the live session, what it is started
// with, the process-wide counters it feeds and the settings of the network
// side (clock, web hosts, trusted certificates, environment).

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "live_collector/push_frame.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zelto::collector {

/// The proxy settings of a live connection: the API proxy URL for HTTP
/// lookups and the WebSocket proxy URL for the push channel.
struct ProxySettings {
  std::optional<std::string> api_proxy_url;
  std::optional<std::string> ws_proxy_url;
};

// Why a connection ended. The text under which the session reports each is
// close_reason_text().

/// The collector's watchdog fired.
struct WsStale {};
/// The peer sent a Close frame: its code as sent (none without payload) and its reason text.
struct RemoteClose {
  std::optional<std::uint16_t> code;
  std::string reason;
};
/// A read error, or a collector that ended with an error while connecting.
struct WsError {};
/// The socket ended without a Close frame.
struct EndOfStream {};
/// The room probe found the host broadcasting in another room.
struct SwitchedRoom {
  std::string new_room_id;
};
/// A live-ended control message, or a probe verdict that the host went offline.
struct StreamEnded {};
/// The room probe found the room live but the collection silent for long.
struct ConnectionStale {};

using CollectorCloseReason =
    std::variant<WsStale, RemoteClose, WsError, EndOfStream, SwitchedRoom, StreamEnded, ConnectionStale>;

/// "WS_STALE", "REMOTE_CLOSE", "WS_ERROR", "SWITCHED_ROOM" or "STREAM_ENDED";
/// EndOfStream reports as "REMOTE_CLOSE" and ConnectionStale as "WS_STALE".
/// (The session reports WsError before `Connected` as "CONNECT_FAILED" itself.)
std::string_view close_reason_text(const CollectorCloseReason& reason);

// The events, in the order a session receives them.

/// Sent once, right after the WebSocket handshake; the room id unchanged.
struct Connected {
  std::string room_id;
};
/// One message of a decoded batch: its type name, its body bytes, its id,
/// the byte length of the binary frame that carried it and the decoded-size
/// budget that its body shares with the other bodies of that frame (none: a
/// budget of its own). The name and the body are views into bytes the
/// message holds (its frame's, or its own), valid as long as the message or
/// a copy of it lives.
class Message {
 public:
  Message() = default;
  /// A message with bytes of its own and a budget of its own.
  Message(std::string_view method, const std::vector<std::uint8_t>& payload, std::int64_t msg_id = 0,
          std::uint64_t frame_len = 0);
  /// A message of a decoded frame, sharing the frame's bytes and budget.
  /// `method` and `payload` lie in `frame`'s bytes; a view that does not is
  /// copied into bytes of the message's own.
  Message(std::shared_ptr<FrameBytes> frame, std::string_view method, std::span<const std::uint8_t> payload,
          std::int64_t msg_id, std::uint64_t frame_len);

  std::string_view method() const noexcept { return method_; }
  std::span<const std::uint8_t> payload() const noexcept { return payload_; }
  /// The budget the body is decoded from, or null for a budget of its own.
  wire::SharedDecodeBudget* body_budget() const noexcept {
    return shares_budget_ ? &bytes_->body_budget() : nullptr;
  }

  std::int64_t msg_id = 0;
  std::uint64_t frame_len = 0;

 private:
  std::shared_ptr<FrameBytes> bytes_;
  std::string_view method_;
  std::span<const std::uint8_t> payload_;
  bool shares_budget_ = false;
};
/// A decoded frame without a message list: its payload type.
struct ControlFrame {
  std::string payload_type;
};
/// A push frame that could not be decoded.
struct DecodeFailure {
  std::string text;
};
/// The browser collection line is waiting (the WebSocket collectors never send it).
struct Connecting {
  std::string detail;
};
/// The end of a connection.
struct Closed {
  std::string detail;
  CollectorCloseReason reason;
};

using CollectorEvent = std::variant<Connected, Message, ControlFrame, DecodeFailure, Connecting, Closed>;

/// The live session's inbox (a bounded channel; the session holds the receiver).
using CollectorEventSender = Sender<CollectorEvent>;

/// The record a collector task is started with; the task owns it.
struct CollectorConnectArgs {
  std::string room_id;
  std::string websocket_url;
  std::string cookie;
  std::optional<ProxySettings> proxy;
  CollectorEventSender events;

  /// `ws_proxy_url` trimmed, when it is set and not empty after trimming.
  std::optional<std::string> ws_proxy_url() const;
};

/// The process-wide counters a collector feeds, as pointers so that the
/// application can point them at its own pipeline counters.
struct CollectorCounters {
  std::atomic<std::uint64_t>* frame_gap_max_ms = nullptr;
  std::atomic<std::uint64_t>* msg_gap_max_ms = nullptr;
  std::atomic<std::uint64_t>* pong_received = nullptr;
  std::atomic<std::uint64_t>* stale_trips = nullptr;
  std::atomic<std::uint64_t>* container_decode_failures = nullptr;
};

/// The library's own set, the default target of every collector.
CollectorCounters default_collector_counters();

/// Raises `counter` to `value` when it is larger (atomic maximum).
void raise_max(std::atomic<std::uint64_t>& counter, std::uint64_t value);

/// Reads an environment variable.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
/// The process environment.
std::optional<std::string> process_env(const char* name);

/// The network side's settings, shared by the collectors and the lookups.
struct CollectorContext {
  const Clock* clock = &SystemClock::instance();
  CollectorCounters counters = default_collector_counters();
  /// Host (and port) of TikTok's web site: Referer, Origin and the room API.
  std::string tiktok_web_host = "www.tiktok.com";
  /// Host (and port) of Douyin's live web site: Referer and Origin.
  std::string douyin_live_web_host = "live.douyin.com";
  /// PEM certificates trusted beside the system store (TLS to WebSocket
  /// hosts, proxies and HTTP lookups).
  std::string extra_ca_pem;
  /// The environment the system proxy is read from.
  EnvLookup env = &process_env;
  /// Bounds of the push-frame codec.
  PushFrameLimits frame_limits;
};

/// Counts one undecodable push frame, then offers `DecodeFailure` with `text`
/// without waiting; a full or closed channel drops the event silently.
void post_decode_failure(const CollectorEventSender& events, std::string text, const CollectorCounters& counters);

/// The system proxy to try for a WebSocket endpoint, as "http://" and the
/// proxy's authority (credentials included), or none: loopback hosts, no
/// applicable proxy, or a proxy whose scheme is not http.
std::optional<std::string> system_proxy_for_host(std::string_view host, std::uint16_t port, const EnvLookup& env);

/// A duration as a log text with its unit: "35.2s", "850ms", "12µs".
std::string duration_text(Duration d);

}  // namespace zelto::collector
