#pragma once
// Hands the content of one decoded TikTok push frame to the live session.

#include "live_collector/collector_events.hpp"
#include "live_collector/push_frame.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <span>
#include <string>

namespace zelto::collector {

/// The end reason a "WebcastControlMessage" body gives when its `action` is
/// 3 (its tips, else its float text's pattern, else "stream-ended"); nothing
/// for any other body or one that does not decode. Read from `budget` when
/// one is given (the frame's), else from a budget of its own.
std::optional<std::string> webcast_live_end_reason(std::span<const std::uint8_t> body,
                                                   wire::SharedDecodeBudget* budget);

/// Posts the frame's messages in batch order as `Message` events (waiting for
/// room), or `ControlFrame` for a frame without a batch. A
/// "WebcastControlMessage" whose `action` is 3 ends the live: it and the
/// rest of the batch are not forwarded, `Closed` with `StreamEnded` is
/// posted instead. True: go on reading; false: the live ended or the
/// session is gone.
boost::asio::awaitable<bool> forward_webcast_messages(DecodedWebcastFrame frame, const CollectorEventSender& sender);

}  // namespace zelto::collector
