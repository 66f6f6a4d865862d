/*
 * Builds the JSON text of widget frames and decides whether a frame may be queued on a link. The
 * text is assembled by hand around the dumped payload, with its keys in alphabetical order, and
 * the de-duplication key built beside it is what the write step compares.
 */
#include "widget_server/frame_writer.hpp"

#include "store_text.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace zelto::widget {

std::string build_widget_frame_text(std::int64_t now_ms, std::string_view type, std::string_view widget,
                                    const Json& payload, std::optional<double> seq) {
  std::string text = "{\"payload\":";
  text += dump(payload);
  // JSON has no NaN or infinity, so such a seq is left out like a missing one.
  if (seq && std::isfinite(*seq)) {
    text += ",\"seq\":";
    text += dump(Json(*seq));
  }
  text += ",\"ts\":";
  text += std::to_string(std::max<std::int64_t>(now_ms, 0));
  text += ",\"type\":";
  text += quoted(type);
  text += ",\"widget\":";
  text += quoted(widget);
  text += '}';
  return text;
}

// The key has no ts and a null seq, so frames with equal payload, type and widget but seq 7 and 8
// share one key and count as repeats.
WidgetFrame build_widget_frame_and_key(std::int64_t now_ms, std::string_view type, std::string_view widget,
                                       const Json& payload, std::optional<double> seq) {
  // The payload is written once and shared by the text and the key.
  const std::string body = dump(payload);
  const std::string tail = ",\"type\":" + quoted(type) + ",\"widget\":" + quoted(widget) + "}";
  WidgetFrame frame;
  frame.text = "{\"payload\":" + body;
  if (seq && std::isfinite(*seq)) frame.text += ",\"seq\":" + dump(Json(*seq));
  frame.text += ",\"ts\":" + std::to_string(std::max<std::int64_t>(now_ms, 0)) + tail;
  frame.key = "{\"payload\":" + body + ",\"seq\":null" + tail;
  return frame;
}

FrameWrite write_widget_frame(ClientLink& link, std::string_view text, std::uint64_t queue_limit, FrameDedup* dedup) {
  SharedFrame frame(text);
  return write_widget_frame(link, frame, queue_limit, dedup);
}

// A refusal by the first two checks leaves last_key alone, so a dropped frame is not mistaken for
// a repeat later. The limit is compared with what is already queued: at exactly queue_limit one
// more frame still goes in, whatever its size.
FrameWrite write_widget_frame(ClientLink& link, SharedFrame& frame, std::uint64_t queue_limit, FrameDedup* dedup) {
  if (!link.alive.load()) return FrameWrite::closed;
  if (link.queued_bytes.load() > queue_limit) return FrameWrite::over_limit;
  if (dedup != nullptr) {
    if (dedup->skip_repeat && dedup->last_key && *dedup->last_key == dedup->key) return FrameWrite::repeat;
    dedup->last_key = std::string(dedup->key);
  }
  return widget_envelope_seal(link, frame) ? FrameWrite::queued : FrameWrite::link_gone;
}

}  // namespace zelto::widget
