// libFuzzer target over what the live room's frame dispatcher decodes: a
// message goes by its method name to the decoder of the room's dialect
// (decode_live_gift, _chat, _like, _member, _social), which reads the body
// from the frame's decode budget and normalises it into the records and
// live events the fan-out takes. The first input byte picks the dialect
// (bit 0: Douyin), whether the live events are built as with diagnostics on
// (bit 1), and the input kind (the rest): a lone body of one of the five
// methods, or a whole push frame whose messages share the frame's bytes and
// budget as the collectors hand them on.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "live_collector/collector_events.hpp"
#include "live_collector/live_message_decode.hpp"
#include "live_collector/push_frame.hpp"

namespace {

namespace collector = zelto::collector;

constexpr std::string_view kMethods[] = {"WebcastGiftMessage", "WebcastChatMessage", "WebcastLikeMessage",
                                         "WebcastMemberMessage", "WebcastSocialMessage"};

template <class Decoded>
void check(const zelto::Result<Decoded>& decoded) {
  // A failure must name what failed; an empty text would be a silent loss.
  if (!decoded.ok() && decoded.error().empty()) __builtin_trap();
}

void check_event(const nlohmann::json& event) {
  // The event goes to the page as JSON text: it must always have one.
  if (event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).empty()) __builtin_trap();
}

// As the dispatcher does: the method picks the decoder; other names are ignored.
void dispatch(bool douyin, bool with_event, const collector::Message& message) {
  const auto method = collector::live_method_of(message.method());
  if (!method) return;
  constexpr std::int64_t kNow = 1700000000000;
  switch (*method) {
    case collector::LiveMethod::gift: {
      auto decoded = collector::decode_live_gift(douyin, message, kNow, with_event);
      check(decoded);
      if (decoded.ok() && with_event) check_event(decoded->json.event);
      break;
    }
    case collector::LiveMethod::chat: {
      auto decoded = collector::decode_live_chat(douyin, message, kNow, with_event);
      check(decoded);
      if (decoded.ok() && decoded->event) check_event(*decoded->event);
      break;
    }
    case collector::LiveMethod::like: {
      auto decoded = collector::decode_live_like(douyin, message, kNow, with_event);
      check(decoded);
      if (decoded.ok() && decoded->event) check_event(*decoded->event);
      break;
    }
    case collector::LiveMethod::member: {
      auto decoded = collector::decode_live_member(douyin, message, kNow, with_event);
      check(decoded);
      if (decoded.ok() && *decoded) check_event(**decoded);
      break;
    }
    case collector::LiveMethod::social:
      check(collector::decode_live_social(douyin, message));
      break;
  }
}

void dispatch_frame(bool douyin, bool with_event, std::span<const std::uint8_t> frame) {
  // Small bounds keep each run fast; the bound logic is the same at any size.
  const collector::PushFrameLimits limits{std::size_t{1} << 20, std::size_t{1} << 20};
  if (douyin) {
    auto decoded = collector::decode_douyin_push_frame(frame, limits);
    if (!decoded.ok()) return;
    for (const auto& m : decoded->response.messages_list)
      dispatch(true, with_event, collector::Message(decoded->bytes, m.method, m.payload, m.msg_id, frame.size()));
    return;
  }
  auto decoded = collector::decode_webcast_push_frame_payload(frame, limits);
  if (!decoded.ok() || !decoded->messages) return;
  for (const auto& m : *decoded->messages)
    dispatch(false, with_event, collector::Message(decoded->bytes, m.type, m.payload, m.msg_id, decoded->frame_len));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool douyin = (data[0] & 1) != 0;
  const bool with_event = (data[0] & 2) != 0;
  const std::size_t kind = (data[0] >> 2) % 6;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  if (kind == 5) {
    dispatch_frame(douyin, with_event, rest);
  } else {
    const std::vector<std::uint8_t> body(rest.begin(), rest.end());
    dispatch(douyin, with_event, collector::Message(kMethods[kind], body, 7));
  }
  return 0;
}
