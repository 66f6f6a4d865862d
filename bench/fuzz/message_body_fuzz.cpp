// libFuzzer target over the message-body decoders of both platforms: the
// bodies the live frame dispatcher decodes by method name (gift, chat, like,
// member, social), the live-end control messages as the collectors read
// them, and the headers and senders the bodies embed. The first input byte picks the
// decoder, the rest is the body as it arrives inside a push frame.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/wire/wire_table.hpp"
#include "live_collector/douyin_records.hpp"
#include "live_collector/live_message_records.hpp"
#include "live_collector/message_forwarding.hpp"
#include "live_collector/webcast_records.hpp"

namespace {

namespace webcast = zelto::collector::webcast;
namespace douyin = zelto::collector::douyin;

template <class R>
void decode(std::span<const std::uint8_t> body) {
  auto r = zelto::wire::decode<R>(body);
  // A failure must name what failed; an empty text would be a silent loss.
  if (!r.ok() && r.error().empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> body(data + 1, size - 1);
  switch (data[0] % 16) {
    case 0: decode<webcast::WebcastGiftMessage>(body); break;
    case 1: decode<webcast::WebcastChatMessage>(body); break;
    case 2: decode<webcast::WebcastLikeMessage>(body); break;
    case 3: decode<webcast::WebcastMemberMessage>(body); break;
    case 4: decode<webcast::WebcastSocialMessage>(body); break;
    case 5:
      (void)zelto::collector::webcast_live_end_reason(body, nullptr);
      break;
    case 6: decode<douyin::GiftMessage>(body); break;
    case 7: decode<douyin::ChatMessage>(body); break;
    case 8: decode<douyin::LikeMessage>(body); break;
    case 9: decode<douyin::MemberMessage>(body); break;
    case 10: decode<douyin::SocialMessage>(body); break;
    case 11: {
      auto r = douyin::decode_douyin_control_message(body);
      if (!r.ok() && r.error().empty()) __builtin_trap();
      break;
    }
    case 12: {
      auto r = douyin::decode_douyin_common(body);
      if (!r.ok() && r.error().empty()) __builtin_trap();
      break;
    }
    case 13: decode<douyin::User>(body); break;
    case 14: decode<webcast::User>(body); break;
    default: decode<douyin::EffectConfig>(body); break;
  }
  return 0;
}
