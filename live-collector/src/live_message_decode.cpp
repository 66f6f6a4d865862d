/*
 * Turns the body of one live message into what the collector works with: a dialect-neutral record,
 * a JSON event, or for social messages a kind and a user. live_method_of maps a method name to a
 * kind of message, and each kind has its own decode function. That function picks the Douyin or
 * the webcast record by its douyin flag, fills it through decode_body, and returns the decoder's
 * error text before any conversion runs if that fails. The functions keep no state of their own;
 * the decode budget reached through the message is the one thing they may share.
 */
#include "live_collector/live_message_decode.hpp"

#include "core/wire/wire_table.hpp"
#include "live_collector/live_message_records.hpp"

#include <span>
#include <string>
#include <utility>

namespace zelto::collector {

namespace {

using Json = nlohmann::json;

// Reads `message`'s body into `record`, which the caller default-initialises
// where it keeps it. The body records are large (a Douyin gift's is about
// 24 KB, mostly optional nested records): zero-filling one first, as a
// value-initialised record is, and moving it into a Result cost more than
// decoding a small body. Every scalar member of the records has its own
// initialiser, so nothing is left unset. False with `error` the decode
// error's text.
template <class Record>
bool decode_body(const Message& message, Record& record, std::string& error) {
  wire::DecodeError failure;
  // A message without a budget gives null here and is decoded by the free function instead, so
  // both cases must stay handled.
  wire::SharedDecodeBudget* budget = message.body_budget();
  const bool ok = budget ? budget->decode_into(record, message.payload(), failure)
                         : wire::decode_into(record, message.payload(), failure);
  // Written only on failure, so callers read error only after a false return.
  if (!ok) error = failure.to_string();
  return ok;
}

}  // namespace

// The match is exact and case-sensitive: "WebcastGiftMessage" gives gift, while
// "webcastgiftmessage" or an empty name gives nullopt.
std::optional<LiveMethod> live_method_of(std::string_view method) {
  if (method == "WebcastGiftMessage") return LiveMethod::gift;
  if (method == "WebcastChatMessage") return LiveMethod::chat;
  if (method == "WebcastLikeMessage") return LiveMethod::like;
  if (method == "WebcastMemberMessage") return LiveMethod::member;
  if (method == "WebcastSocialMessage") return LiveMethod::social;
  return std::nullopt;
}

// Both branches fill json whatever with_event says, since the flag is only handed on to the
// converter. gift_type is set in the webcast branch alone and otherwise keeps its default.
Result<DecodedLiveGift> decode_live_gift(bool douyin, const Message& message, std::int64_t now, bool with_event) {
  if (douyin) {
    douyin::GiftMessage gift;
    if (std::string error; !decode_body(message, gift, error)) return fail(std::move(error));
    // The Douyin conversion reads the dialect-neutral record.
    DecodedLiveGift out;
    // Must come before the JSON step, which reads out.record and not the wire record.
    out.record = build_douyin_gift_record(gift, message.msg_id, now);
    out.json = convert_gift_message_plain(out.record, message.frame_len, now, with_event);
    return out;
  }
  webcast::WebcastGiftMessage gift;
  if (std::string error; !decode_body(message, gift, error)) return fail(std::move(error));
  DecodedLiveGift out;
  out.json = convert_gift_message(gift, message.msg_id, message.frame_len, now, with_event);
  // gift_details may be absent, so it is tested before it is dereferenced.
  if (gift.gift_details) out.gift_type = gift.gift_details->gift_type;
  out.record = build_tiktok_gift_record(gift, message.msg_id, now);
  return out;
}

Result<DecodedLiveChat> decode_live_chat(bool douyin, const Message& message, std::int64_t now, bool with_event) {
  DecodedLiveChat out;
  if (douyin) {
    douyin::ChatMessage chat;
    if (std::string error; !decode_body(message, chat, error)) return fail(std::move(error));
    // chat is moved from here, so the event below is built from out.record.
    out.record = normalize_douyin_chat(std::move(chat), message.msg_id, now);
    if (with_event) out.event = convert_chat_message_brief(out.record, message.frame_len, now);
    return out;
  }
  webcast::WebcastChatMessage chat;
  if (std::string error; !decode_body(message, chat, error)) return fail(std::move(error));
  // Has to run before the next line, which moves chat away; swapped, the event would be built from
  // a moved-from record.
  if (with_event) out.event = convert_chat_message(chat, message.msg_id, message.frame_len, now);
  out.record = normalize_tiktok_chat(std::move(chat), message.msg_id, now);
  return out;
}

Result<DecodedLiveLike> decode_live_like(bool douyin, const Message& message, std::int64_t now, bool with_event) {
  DecodedLiveLike out;
  if (douyin) {
    douyin::LikeMessage like;
    if (std::string error; !decode_body(message, like, error)) return fail(std::move(error));
    out.record = normalize_douyin_like(like, message.msg_id, now);
  } else {
    webcast::WebcastLikeMessage like;
    if (std::string error; !decode_body(message, like, error)) return fail(std::move(error));
    out.record = normalize_tiktok_like(like, message.msg_id, now);
  }
  // Both dialects have been normalised into the same record by now, so one converter serves them.
  if (with_event) out.event = convert_like_message(out.record, message.frame_len, now);
  return out;
}

// The body is decoded even when with_event is false, so a bad body still fails. A success holding
// nullopt means that no event was asked for.
Result<std::optional<Json>> decode_live_member(bool douyin, const Message& message, std::int64_t now,
                                               bool with_event) {
  std::optional<Json> event;
  if (douyin) {
    douyin::MemberMessage member;
    if (std::string error; !decode_body(message, member, error)) return fail(std::move(error));
    if (with_event)
      event = convert_member_message_brief(normalize_douyin_member(member, message.msg_id), message.frame_len, now);
    return event;
  }
  webcast::WebcastMemberMessage member;
  if (std::string error; !decode_body(message, member, error)) return fail(std::move(error));
  if (with_event) event = convert_member_message(member, message.msg_id, message.frame_len, now);
  return event;
}

Result<DecodedLiveSocial> decode_live_social(bool douyin, const Message& message) {
  DecodedLiveSocial out;
  if (douyin) {
    douyin::SocialMessage social;
    if (std::string error; !decode_body(message, social, error)) return fail(std::move(error));
    out.kind = douyin_social_kind(social);
    // The kind is settled first because a message of kind none skips the user conversion and
    // leaves out.user at its default.
    if (out.kind != SocialKind::none) out.user = normalize_douyin_user(social.user);
    return out;
  }
  webcast::WebcastSocialMessage social;
  if (std::string error; !decode_body(message, social, error)) return fail(std::move(error));
  out.kind = tiktok_social_kind(social);
  if (out.kind != SocialKind::none) out.user = normalize_tiktok_user(social.user);
  return out;
}

}  // namespace zelto::collector
