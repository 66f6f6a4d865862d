#pragma once
// The push channel's read loop, one for both dialects: the watchdog's turn,
// the stale trip, the close and error events, the frame's decode, its
// acknowledgement and the forwarding of its messages. What differs between
// the dialects (texts, the live-end control message, the frame decoder) is
// the data of a PushReadDialect.

#include "core/result.hpp"
#include "live_collector/collector_events.hpp"
#include "live_collector/push_frame.hpp"
#include "watchdog.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::collector {

/// One decoded push frame in the shape both dialects share.
struct PushBatch {
  std::uint64_t log_id = 0;
  /// The acknowledgement frame to send back, when the frame asked for one.
  std::optional<std::vector<std::uint8_t>> ack;
  /// The frame's messages as the events to post, in batch order, each with
  /// the frame's bytes and body budget; absent for a frame without a batch.
  std::optional<std::vector<Message>> messages;
  /// The payload type, posted as a ControlFrame for a frame without a batch.
  std::string payload_type;
};

/// How a dialect's batch is forwarded.
struct PushForwarding {
  /// The method of the control message that may end the live.
  std::string_view control_method;
  /// The end reason of a control message's body, or none when it does not
  /// end the live. Read from the frame's budget.
  std::optional<std::string> (*live_end_reason)(std::span<const std::uint8_t> body, wire::SharedDecodeBudget* budget);
  /// Logged (info) before the reason of a live end.
  std::string_view live_end_log;
  /// Logged when the session no longer takes a message.
  std::string_view message_post_failed;
};

/// Posts the batch's messages in order as `Message` events (waiting for
/// room), or `ControlFrame` for a frame without a batch. A control message
/// that ends the live is not forwarded, nor is the rest of the batch:
/// `Closed` with `StreamEnded` is posted instead. True: go on reading;
/// false: the live ended or the session is gone.
boost::asio::awaitable<bool> forward_push_batch(PushBatch batch, const CollectorEventSender& sender,
                                                const PushForwarding& forwarding);

/// The TikTok frame in the shared shape, and how its batch is forwarded.
PushBatch webcast_push_batch(DecodedWebcastFrame frame);
extern const PushForwarding kWebcastForwarding;

/// What differs between the dialects' read loops.
struct PushReadDialect {
  /// The watchdog's log prefix, and the line of the first protocol Pong.
  std::string_view watchdog_prefix;
  std::string_view first_pong;
  /// Logged when the session no longer takes the Closed event of a stale
  /// connection, a remote close, an end of stream, a read error; empty:
  /// dropped without a word.
  std::string_view stale_post_failed;
  std::string_view close_post_failed;
  std::string_view stream_end_post_failed;
  std::string_view error_post_failed;
  /// Prefixes of a frame that does not decode: the log line, the event text.
  std::string_view decode_failed_log;
  std::string_view decode_failed_event;
  /// Prefix of a failed acknowledgement ("<prefix><logId>): <error>").
  std::string_view ack_failed;
  Result<PushBatch> (*decode)(std::span<const std::uint8_t> frame, const PushFrameLimits& limits);
  const PushForwarding* forwarding;
};

/// Reads the open connection until it closes, goes stale, fails, the live
/// ends or the session is gone; every frame is decoded, acknowledged and
/// forwarded in turn.
boost::asio::awaitable<Status> run_push_read_loop(std::shared_ptr<SharedWriter> writer, const CollectorConnectArgs& args,
                                                  const CollectorContext& ctx, const PushReadDialect& dialect);

}  // namespace zelto::collector
