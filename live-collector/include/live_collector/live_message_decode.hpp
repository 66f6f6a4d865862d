#pragma once
// The inner decode of a live message: its body read by its method and
// dialect, and normalised into our own records (live_events.hpp). The
// live event JSON of the user interface is built where a caller asks for it,
// in the order the conversions need (a TikTok chat's event reads the
// comment before the record takes it).

#include "core/result.hpp"
#include "live_collector/collector_events.hpp"
#include "live_collector/live_events.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelto::collector {

/// The five methods the live room handles; every other name is ignored.
enum class LiveMethod { gift, chat, like, member, social };
/// The method of an exact (case-sensitive) name, or nothing.
std::optional<LiveMethod> live_method_of(std::string_view method);

/// A decoded gift: its record, its live event (when one was asked for) with
/// the profile-border avatar candidate, and the TikTok gift details' type
/// (absent for Douyin).
struct DecodedLiveGift {
  LiveGiftRecord record;
  GiftEventJson json;
  std::optional<std::int64_t> gift_type;
};
/// A decoded chat or like, with its live event when one was asked for.
struct DecodedLiveChat {
  LiveChatRecord record;
  std::optional<nlohmann::json> event;
};
struct DecodedLiveLike {
  LiveLikeRecord record;
  std::optional<nlohmann::json> event;
};
/// A decoded social message: its kind and, for a follow or a share, the sender.
struct DecodedLiveSocial {
  SocialKind kind = SocialKind::none;
  LiveUserRecord user;
};

// Each reads `message`'s body from its frame's budget; the error is the
// body's decode error. `now` is Unix ms, read once by the caller.
Result<DecodedLiveGift> decode_live_gift(bool douyin, const Message& message, std::int64_t now, bool with_event);
Result<DecodedLiveChat> decode_live_chat(bool douyin, const Message& message, std::int64_t now, bool with_event);
Result<DecodedLiveLike> decode_live_like(bool douyin, const Message& message, std::int64_t now, bool with_event);
/// A member join has no record: only its live event, when asked for.
Result<std::optional<nlohmann::json>> decode_live_member(bool douyin, const Message& message, std::int64_t now,
                                                         bool with_event);
Result<DecodedLiveSocial> decode_live_social(bool douyin, const Message& message);

}  // namespace zelto::collector
