#pragma once
// Live messages in our own terms: the normalised records the services are
// fed from (sender, like, chat, member, gift) and the live event JSON shown
// to the user interface as "live-ws-message" with the gift's profile-border
// avatar candidate.
//
// Every converter takes `now` (Unix ms, read once by the caller) so that the
// output depends on its arguments only, apart from the process-wide counter
// of generated event ids.

#include "live_collector/live_message_records.hpp"
#include "runtime_engine/gift_intake.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto::collector {

/// The flattened sender of a message. Text fields are absent or non-empty.
struct LiveUserRecord {
  std::optional<std::int64_t> level;
  std::optional<std::string> userId;
  std::optional<std::string> uniqueId;
  std::optional<std::string> nickname;
  std::optional<std::string> displayName;
  std::optional<std::string> avatar;
};
/// The sender summary the services read; the same record.
using LiveUserRef = LiveUserRecord;

/// One like. `msgId` is the header id, else the collector's id ("0" when both are 0).
struct LiveLikeRecord {
  LiveUserRecord user;
  std::string msgId;
  std::optional<std::string> roomId;
  nlohmann::json count;
  nlohmann::json total;
  nlohmann::json messageAt;
  nlohmann::json extra;
  nlohmann::json messageAtCopy;
};

/// One chat. `msgId` is the header id (absent when 0); `id` is `msgId`, else
/// the collector's id.
struct LiveChatRecord {
  LiveUserRecord user;
  std::string content;
  std::optional<std::string> msgId;
  std::string id;
  nlohmann::json messageAt;
  nlohmann::json extra;
  nlohmann::json messageAtCopy;
};

/// One Douyin member join; `room` stays null.
struct LiveMemberRecord {
  LiveUserRecord user;
  std::string msgId;
  nlohmann::json room;
};

/// One gift in dialect-neutral form: the engine's live gift (sender flattened,
/// `messageId` is the event id). The runtime gift job reads it as it is.
using LiveGiftRecord = engine::LiveGiftEvent;

/// The sender part of a gift record.
LiveUserRecord gift_sender(const LiveGiftRecord& gift);

// ---------------------------------------------------------------------------
// Times and ids

/// A header's create time as Unix ms: above 10^12 as it is, above 10^9 as
/// seconds, otherwise `now`.
std::int64_t normalize_message_time(std::int64_t create_time, std::int64_t now);

/// "live-ws-{timestamp}-{n}" with n the next value of one process-wide counter
/// (the first generated id of a run ends in "-1").
std::string generate_live_event_id(std::int64_t timestamp);

// ---------------------------------------------------------------------------
// Normalisers (run for every like, chat and Douyin member, whatever the switch)

/// The level of the first badge of scene 8 whose text reads as an integer above 0.
std::optional<std::int64_t> read_badge_level(const std::vector<webcast::BadgeStruct>& badges);

LiveUserRecord normalize_tiktok_user(const std::optional<webcast::User>& user);
LiveUserRecord normalize_douyin_user(const std::optional<douyin::User>& user);

LiveLikeRecord normalize_tiktok_like(const webcast::WebcastLikeMessage& like,
                                     std::int64_t fallback_message_id, std::int64_t now);
LiveLikeRecord normalize_douyin_like(const douyin::LikeMessage& like, std::int64_t fallback_message_id,
                                     std::int64_t now);
/// Takes the message by value: the comment moves into the record.
LiveChatRecord normalize_tiktok_chat(webcast::WebcastChatMessage chat, std::int64_t fallback_message_id,
                                     std::int64_t now);
LiveChatRecord normalize_douyin_chat(douyin::ChatMessage chat, std::int64_t fallback_message_id,
                                     std::int64_t now);
LiveMemberRecord normalize_douyin_member(const douyin::MemberMessage& member,
                                         std::int64_t fallback_message_id);

/// The gift record of a TikTok gift; `msg_id` is the collector's id.
LiveGiftRecord build_tiktok_gift_record(const webcast::WebcastGiftMessage& gift, std::int64_t msg_id,
                                        std::int64_t now);
/// The gift record of a Douyin gift (every Douyin gift is a combo gift;
/// `sendType` 1 while it runs, 0 once it ended).
LiveGiftRecord build_douyin_gift_record(const douyin::GiftMessage& gift, std::int64_t msg_id,
                                        std::int64_t now);

/// What a social message tells: a follow, a share or nothing we handle.
enum class SocialKind { none, follow, share };
SocialKind tiktok_social_kind(const webcast::WebcastSocialMessage& social);
SocialKind douyin_social_kind(const douyin::SocialMessage& social);


// ---------------------------------------------------------------------------
// Live event JSON (keys in ascending byte order)

/// The full user object of a TikTok sender (only "avatar" and "displayName",
/// both "", without one).
nlohmann::json build_event_user_json(const std::optional<webcast::User>& user);
/// The brief user object and the display name it chose ("Unknown" without
/// nickname and user id).
std::pair<nlohmann::json, std::string> build_event_user_json_brief(const LiveUserRecord& user);

/// A gift's live event and its profile-border avatar candidate.
struct GiftEventJson {
  nlohmann::json event;
  nlohmann::json candidate;
};

/// Without `with_event` only the candidate is built (the event stays null):
/// the same candidate, without the event it is otherwise copied from.
GiftEventJson convert_gift_message(const webcast::WebcastGiftMessage& gift, std::int64_t msg_id,
                                   std::uint64_t raw_size, std::int64_t now, bool with_event = true);
GiftEventJson convert_gift_message_plain(const LiveGiftRecord& gift, std::uint64_t raw_size, std::int64_t now,
                                         bool with_event = true);
nlohmann::json convert_chat_message(const webcast::WebcastChatMessage& chat, std::int64_t msg_id,
                                    std::uint64_t raw_size, std::int64_t now);
nlohmann::json convert_chat_message_brief(const LiveChatRecord& chat, std::uint64_t raw_size, std::int64_t now);
nlohmann::json convert_like_message(const LiveLikeRecord& like, std::uint64_t raw_size, std::int64_t now);
nlohmann::json convert_member_message(const webcast::WebcastMemberMessage& member, std::int64_t msg_id,
                                      std::uint64_t raw_size, std::int64_t now);
nlohmann::json convert_member_message_brief(const LiveMemberRecord& member, std::uint64_t raw_size,
                                            std::int64_t now);

}  // namespace zelto::collector
