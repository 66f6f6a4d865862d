#include "live_collector/live_message_decode.hpp"

#include "core/wire/wire_table.hpp"
#include "live_collector/live_message_records.hpp"

#include <span>
#include <utility>

namespace zelto::collector {

namespace {

using Json = nlohmann::json;

template <class Record>
Result<Record> decode_body(const Message& message) {
  return wire::decode<Record>(message.payload(), message.body_budget());
}

}  // namespace

std::optional<LiveMethod> live_method_of(std::string_view method) {
  if (method == "WebcastGiftMessage") return LiveMethod::gift;
  if (method == "WebcastChatMessage") return LiveMethod::chat;
  if (method == "WebcastLikeMessage") return LiveMethod::like;
  if (method == "WebcastMemberMessage") return LiveMethod::member;
  if (method == "WebcastSocialMessage") return LiveMethod::social;
  return std::nullopt;
}

Result<DecodedLiveGift> decode_live_gift(bool douyin, const Message& message, std::int64_t now, bool with_event) {
  if (douyin) {
    auto decoded = decode_body<douyin::GiftMessage>(message);
    if (!decoded.ok()) return fail(decoded.error());
    // The Douyin conversion reads the dialect-neutral record.
    DecodedLiveGift out;
    out.record = build_douyin_gift_record(*decoded, message.msg_id, now);
    out.json = convert_gift_message_plain(out.record, message.frame_len, now, with_event);
    return out;
  }
  auto decoded = decode_body<webcast::WebcastGiftMessage>(message);
  if (!decoded.ok()) return fail(decoded.error());
  DecodedLiveGift out;
  out.json = convert_gift_message(*decoded, message.msg_id, message.frame_len, now, with_event);
  if (decoded->gift_details) out.gift_type = decoded->gift_details->gift_type;
  out.record = build_tiktok_gift_record(*decoded, message.msg_id, now);
  return out;
}

Result<DecodedLiveChat> decode_live_chat(bool douyin, const Message& message, std::int64_t now, bool with_event) {
  DecodedLiveChat out;
  if (douyin) {
    auto decoded = decode_body<douyin::ChatMessage>(message);
    if (!decoded.ok()) return fail(decoded.error());
    out.record = normalize_douyin_chat(std::move(*decoded), message.msg_id, now);
    if (with_event) out.event = convert_chat_message_brief(out.record, message.frame_len, now);
    return out;
  }
  auto decoded = decode_body<webcast::WebcastChatMessage>(message);
  if (!decoded.ok()) return fail(decoded.error());
  if (with_event) out.event = convert_chat_message(*decoded, message.msg_id, message.frame_len, now);
  out.record = normalize_tiktok_chat(std::move(*decoded), message.msg_id, now);
  return out;
}

Result<DecodedLiveLike> decode_live_like(bool douyin, const Message& message, std::int64_t now, bool with_event) {
  DecodedLiveLike out;
  if (douyin) {
    auto decoded = decode_body<douyin::LikeMessage>(message);
    if (!decoded.ok()) return fail(decoded.error());
    out.record = normalize_douyin_like(*decoded, message.msg_id, now);
  } else {
    auto decoded = decode_body<webcast::WebcastLikeMessage>(message);
    if (!decoded.ok()) return fail(decoded.error());
    out.record = normalize_tiktok_like(*decoded, message.msg_id, now);
  }
  if (with_event) out.event = convert_like_message(out.record, message.frame_len, now);
  return out;
}

Result<std::optional<Json>> decode_live_member(bool douyin, const Message& message, std::int64_t now,
                                               bool with_event) {
  std::optional<Json> event;
  if (douyin) {
    auto decoded = decode_body<douyin::MemberMessage>(message);
    if (!decoded.ok()) return fail(decoded.error());
    if (with_event)
      event = convert_member_message_brief(normalize_douyin_member(*decoded, message.msg_id), message.frame_len, now);
    return event;
  }
  auto decoded = decode_body<webcast::WebcastMemberMessage>(message);
  if (!decoded.ok()) return fail(decoded.error());
  if (with_event) event = convert_member_message(*decoded, message.msg_id, message.frame_len, now);
  return event;
}

Result<DecodedLiveSocial> decode_live_social(bool douyin, const Message& message) {
  DecodedLiveSocial out;
  if (douyin) {
    auto decoded = decode_body<douyin::SocialMessage>(message);
    if (!decoded.ok()) return fail(decoded.error());
    out.kind = douyin_social_kind(*decoded);
    if (out.kind != SocialKind::none) out.user = normalize_douyin_user(decoded->user);
    return out;
  }
  auto decoded = decode_body<webcast::WebcastSocialMessage>(message);
  if (!decoded.ok()) return fail(decoded.error());
  out.kind = tiktok_social_kind(*decoded);
  if (out.kind != SocialKind::none) out.user = normalize_tiktok_user(decoded->user);
  return out;
}

}  // namespace zelto::collector
