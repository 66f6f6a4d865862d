#pragma once
// Widget frames: their text, their de-duplication key, and the one place a
// frame is written for a client (sealed when its link has a key, plain
// otherwise).

#include "widget_server/envelope.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace zelto::widget {

/// A client with more queued bytes than this misses broadcast frames.
inline constexpr std::uint64_t kBackPressureLimit = 262144;
/// Heartbeat replies skip the broadcast limit; above this many queued bytes
/// they are dropped too, so a widget that asks and never reads stays bounded.
inline constexpr std::uint64_t kHeartbeatQueueCeiling = 1048576;
/// No queue limit (the refusal of a widget).
inline constexpr std::uint64_t kNoQueueLimit = std::numeric_limits<std::uint64_t>::max();

/// The text of one frame: {"payload","seq"?,"ts","type","widget"}, keys in
/// byte order, "seq" written as a float and only when given and finite.
std::string build_widget_frame_text(std::int64_t now_ms, std::string_view type, std::string_view widget,
                                    const nlohmann::json& payload, std::optional<double> seq);

/// A frame and its de-duplication key: the same object without "ts" and
/// with "seq": null, so frames equal in payload, type and widget share it.
struct WidgetFrame {
  std::string text;
  std::string key;
};
WidgetFrame build_widget_frame_and_key(std::int64_t now_ms, std::string_view type, std::string_view widget,
                                       const nlohmann::json& payload, std::optional<double> seq);

/// A client's de-duplication slot for one write: `key` becomes the client's
/// last key, and with `skip_repeat` a frame whose key equals the last one is
/// not written.
struct FrameDedup {
  std::optional<std::string>& last_key;
  std::string_view key;
  bool skip_repeat = true;
};

enum class FrameWrite : std::uint8_t {
  queued,
  closed,      ///< the link takes nothing more; nothing written
  over_limit,  ///< more than the limit queued already; nothing written
  repeat,      ///< the same key as the last frame; nothing written
  link_gone,   ///< the queue no longer takes frames; the client is to go
};

/// Writes `text` on `link` unless it is closed or holds more than
/// `queue_limit` queued bytes; with `dedup`, the de-duplication rule applies
/// after those checks.
FrameWrite write_widget_frame(ClientLink& link, std::string_view text, std::uint64_t queue_limit,
                              FrameDedup* dedup = nullptr);
/// The same for a frame written to several links, sealed once per key.
FrameWrite write_widget_frame(ClientLink& link, SharedFrame& frame, std::uint64_t queue_limit,
                              FrameDedup* dedup = nullptr);

}  // namespace zelto::widget
