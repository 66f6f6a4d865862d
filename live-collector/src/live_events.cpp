/*
 * Turns decoded TikTok and Douyin messages into common live records and into the JSON events built
 * from them. The normalize and build functions take a dialect's message and fill a record, using
 * the caller's message id and clock where the header has no value. The convert functions produce
 * the JSON, some straight from a TikTok message and others from a record, and all of them wrap it
 * in the same envelope. Gifts also yield a smaller avatar candidate, which can be made without the
 * full event. The only changing shared state is an atomic counter for generated ids.
 */
#include "live_collector/live_events.hpp"

#include "core/json/access.hpp"
#include "core/json/loose_numbers.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <limits>

namespace zelto::collector {

using Json = nlohmann::json;

namespace {

// Shared by all threads and never reset during a run, which keeps generated ids apart even when
// they carry the same timestamp.
std::atomic<std::uint64_t> g_generated_ids{0};

std::optional<std::string> non_empty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// Skips empty entries and returns the first real address. The view points into the image's own
// string, so it must be copied before the image goes away.
std::string_view first_url(const std::optional<webcast::Image>& image) {
  if (!image) return {};
  for (const std::string& url : image->url_list)
    if (!url.empty()) return url;
  return {};
}

// A reference has to point at something when the text is unset, so one static empty string serves
// for all such calls.
const std::string& text_or_empty(const std::optional<std::string>& text) {
  static const std::string kEmpty;
  return text ? *text : kEmpty;
}

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

// A whole decimal integer with an optional sign; nothing on any other byte or
// on overflow.
std::optional<std::int64_t> parse_strict_i64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Checked again after the sign is removed, so a lone "+" or "-" is not read as 0.
  if (text.empty()) return std::nullopt;
  // Accumulated negatively so that the smallest value parses too.
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests before multiplying, since signed overflow is undefined. With the digit 8 the bound is
    // -922337203685477580, and that value may still grow to the 64-bit minimum. With the digit 9
    // the bound is -922337203685477579, so the same value is refused.
    if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The minimum has no positive counterpart in 64 bits, so negating it would overflow;
    // 9223372036854775808 without a minus is therefore rejected.
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    value = -value;
  }
  return value;
}

// The Douyin reading of a value as a real number: a number as it is, a text
// trimmed and parsed; nothing otherwise.
std::optional<double> json_real(const Json& value) {
  if (value.is_number() || value.is_string()) return loose::number_of(value);
  return std::nullopt;
}

// A Douyin time: the real reading truncated toward zero (NaN 0, saturated);
// `now` when unusable. Integers are taken exactly.
std::int64_t douyin_time(const Json& value, std::int64_t now) {
  // Integers go first because a double holds whole numbers exactly only up to 2^53, and a larger
  // one could change on its way through json_real.
  if (auto exact = zelto::json::i64_of(value)) return *exact;
  auto real = json_real(value);
  if (!real) return now;
  return loose::saturate_i64(*real);
}

// An empty id means that none was found, and the converters test for that before using it.
struct TiktokHeader {
  std::string msg_id;
  std::string room_id;
  std::int64_t message_at = 0;
};

TiktokHeader read_tiktok_header(const std::optional<webcast::CommonMessageData>& common, std::int64_t outer_msg_id,
                                std::int64_t now) {
  // The header's own id wins over the outer one, and 0 counts as absent in both. With neither,
  // msg_id stays empty and the caller decides what to do: gift and member events then generate an
  // id.
  TiktokHeader h;
  if (common && common->msg_id != 0)
    h.msg_id = std::to_string(common->msg_id);
  else if (outer_msg_id != 0)
    h.msg_id = std::to_string(outer_msg_id);
  if (common && common->room_id != 0) h.room_id = std::to_string(common->room_id);
  h.message_at = common ? normalize_message_time(common->create_time, now) : now;
  return h;
}

// Builds the keys that every event kind shares; the caller then adds the part named after the
// kind. "timestamp" is the caller's clock, while "messageAt" and "sentAt" both carry the message's
// own time.
Json envelope(std::string id, std::string_view kind, std::string_view message_type, std::string preview,
              std::int64_t now, std::int64_t message_at, std::uint64_t raw_size, Json user) {
  Json event = Json::object();
  event["id"] = std::move(id);
  event["kind"] = kind;
  event["messageType"] = message_type;
  event["preview"] = std::move(preview);
  event["timestamp"] = now;
  event["messageAt"] = message_at;
  event["sentAt"] = message_at;
  // Sizes beyond the signed 64-bit maximum are capped before the cast, which would otherwise turn
  // them negative.
  event["rawSize"] = static_cast<std::int64_t>(
      std::min<std::uint64_t>(raw_size, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  event["user"] = std::move(user);
  return event;
}

// The avatar candidate alone, without the event it is otherwise read from:
// the keys it copies from the event, and `part` holding the gift's keys it
// copies (each converter fills those first).
Json avatar_candidate_alone(std::string id, std::int64_t now, std::int64_t message_at, Json user, Json part) {
  // The keys must match those in avatar_candidate, so that a reader sees the same shape whether or
  // not the full event was built.
  Json candidate = Json::object();
  candidate["id"] = std::move(id);
  candidate["timestamp"] = now;
  candidate["messageAt"] = message_at;
  candidate["sentAt"] = message_at;
  candidate["user"] = std::move(user);
  candidate["gift"] = std::move(part);
  return candidate;
}

Json avatar_candidate(const Json& event) {
  Json candidate = Json::object();
  // at() throws when a key is missing, so the event must already be complete, its "gift" part
  // included. The values are copied and the event stays intact.
  for (const char* key : {"id", "timestamp", "messageAt", "sentAt", "user"}) candidate[key] = event.at(key);
  const Json& gift = event.at("gift");
  Json part = Json::object();
  for (const char* key : {"giftName", "giftId", "giftIcon", "quantity", "unitPrice", "totalPrice", "repeatCount"})
    part[key] = gift.at(key);
  candidate["gift"] = std::move(part);
  return candidate;
}

// A header id of 0 is treated like a missing header. The fallback is written whatever it is, so
// the result is never empty.
std::string message_id_text(bool header_present, std::int64_t header_id, std::int64_t fallback) {
  return std::to_string(header_present && header_id != 0 ? header_id : fallback);
}

// A TikTok gift id is written as an unsigned number of the field's 32 bits, in
// the live event and in the gift record alike, so that both name the same gift
// even when a sender wrote the id past 2^31.
std::string tiktok_gift_id_text(std::int32_t gift_id) { return std::to_string(static_cast<std::uint32_t>(gift_id)); }

}  // namespace

// The values are given by position, so their order has to follow the member order of
// LiveUserRecord. Several are of the same type, and the compiler would not notice two of them
// swapped.
LiveUserRecord gift_sender(const LiveGiftRecord& gift) {
  return LiveUserRecord{gift.level, gift.userId, gift.uniqueId, gift.nickname, gift.displayName, gift.avatar};
}

// Brings seconds and milliseconds to milliseconds by size alone: 1700000000 becomes 1700000000000,
// and 1700000000000 stays as it is. Anything up to and including 1000000000, such as 0 or a
// negative value, gives `now`. Callers rely on this by passing 0 when there is no header.
std::int64_t normalize_message_time(std::int64_t t, std::int64_t now) {
  if (t > 1'000'000'000'000) return t;
  if (t > 1'000'000'000) return t * 1000;
  return now;
}

std::string generate_live_event_id(std::int64_t timestamp) {
  // fetch_add returns the old value, hence the 1 added: the first id ends in "-1". Relaxed order
  // is enough because only the uniqueness of the number matters, not its order relative to other
  // memory.
  const std::uint64_t n = g_generated_ids.fetch_add(1, std::memory_order_relaxed) + 1;
  return fmt::format("live-ws-{}-{}", timestamp, n);
}

// Returns the first positive level found among the badges whose scene is 8. A badge whose chosen
// text is no plain number does not end the search; the next one is tried.
std::optional<std::int64_t> read_badge_level(const std::vector<webcast::BadgeStruct>& badges) {
  for (const webcast::BadgeStruct& badge : badges) {
    if (badge.badge_scene != 8) continue;
    const std::string* text = nullptr;
    // The sources are ranked, and the first non-empty one is used. The last, badge.text, is taken
    // even when empty, which the parser then refuses.
    if (badge.combine && !badge.combine->str.empty())
      text = &badge.combine->str;
    else if (badge.combine && badge.combine->text && !badge.combine->text->default_pattern.empty())
      text = &badge.combine->text->default_pattern;
    else if (badge.str && !badge.str->str.empty())
      text = &badge.str->str;
    else if (badge.text)
      text = &badge.text->default_pattern;
    if (!text) continue;
    // Spaces around the number are dropped, but other characters make it fail: " 12 " gives 12,
    // while "Lv 12" gives nothing. Zero and negative levels are passed over too.
    if (auto level = parse_strict_i64(loose::trim(*text)); level && *level > 0) return level;
  }
  return std::nullopt;
}

LiveUserRecord normalize_tiktok_user(const std::optional<webcast::User>& user) {
  LiveUserRecord r;
  if (!user) return r;
  r.level = read_badge_level(user->badge_list);
  // The id is written as a signed number, just as in build_event_user_json, so the record and the
  // event show the same text for one user.
  if (user->user_id != 0) r.userId = std::to_string(static_cast<std::int64_t>(user->user_id));
  r.uniqueId = non_empty(user->unique_id);
  r.nickname = non_empty(user->nickname);
  r.displayName = r.nickname;
  r.avatar = non_empty(first_url(user->profile_picture));
  return r;
}

LiveUserRecord normalize_douyin_user(const std::optional<douyin::User>& user) {
  LiveUserRecord r;
  // Without a user the record keeps its defaults, and no placeholder name is put in at this stage.
  if (!user) return r;
  if (user->pay_grade && user->pay_grade->level > 0) r.level = user->pay_grade->level;
  if (user->id != 0) r.userId = std::to_string(user->id);
  r.uniqueId = non_empty(user->display_id);
  // display_id is preferred; sec_uid stands in only when it is empty.
  if (!r.uniqueId) r.uniqueId = non_empty(user->sec_uid);
  r.nickname = non_empty(user->nick_name);
  r.displayName = r.nickname;
  r.avatar = non_empty(douyin::image_url(user->avatar_thumb));
  return r;
}

LiveLikeRecord normalize_tiktok_like(const webcast::WebcastLikeMessage& like, std::int64_t fallback_message_id,
                                     std::int64_t now) {
  LiveLikeRecord r;
  r.user = normalize_tiktok_user(like.user);
  r.msgId = message_id_text(like.common.has_value(), like.common ? like.common->msg_id : 0, fallback_message_id);
  if (like.common && like.common->room_id != 0) r.roomId = std::to_string(like.common->room_id);
  r.count = like.like_count;
  r.total = like.total_like_count;
  // With no header the time passed is 0, which normalize_message_time turns into `now`.
  r.messageAt = normalize_message_time(like.common ? like.common->create_time : 0, now);
  r.messageAtCopy = r.messageAt;
  return r;
}

// Follows the TikTok version, but reads Douyin's own member names and takes the user through the
// Douyin rules.
LiveLikeRecord normalize_douyin_like(const douyin::LikeMessage& like, std::int64_t fallback_message_id,
                                     std::int64_t now) {
  LiveLikeRecord r;
  r.user = normalize_douyin_user(like.user);
  r.msgId = like.common && like.common->msg_id != 0 ? std::to_string(like.common->msg_id)
                                                    : std::to_string(fallback_message_id);
  if (like.common && like.common->room_id != 0) r.roomId = std::to_string(like.common->room_id);
  r.count = like.count;
  r.total = like.total;
  r.messageAt = normalize_message_time(like.common ? like.common->create_time : 0, now);
  r.messageAtCopy = r.messageAt;
  return r;
}

// Both dialects' chat headers carry the message id and creation time the same way.
template <class Common>
void set_chat_ids(LiveChatRecord& r, const std::optional<Common>& common, std::int64_t fallback_message_id,
                  std::int64_t now) {
  // The two ids differ on purpose when the header has none: msgId stays unset, so its absence
  // remains visible, while id always gets a text from the fallback.
  if (common && common->msg_id != 0) r.msgId = std::to_string(common->msg_id);
  r.id = r.msgId ? *r.msgId : std::to_string(fallback_message_id);
  r.messageAt = normalize_message_time(common ? common->create_time : 0, now);
  r.messageAtCopy = r.messageAt;
}

LiveChatRecord normalize_tiktok_chat(webcast::WebcastChatMessage chat, std::int64_t fallback_message_id,
                                     std::int64_t now) {
  LiveChatRecord r;
  r.user = normalize_tiktok_user(chat.user);
  // The message was passed by value, so its text can be moved out instead of copied. The later
  // steps read only the header, which the move leaves alone.
  r.content = std::move(chat.comment);
  set_chat_ids(r, chat.common, fallback_message_id, now);
  return r;
}

LiveChatRecord normalize_douyin_chat(douyin::ChatMessage chat, std::int64_t fallback_message_id, std::int64_t now) {
  LiveChatRecord r;
  r.user = normalize_douyin_user(chat.user);
  r.content = std::move(chat.content);
  set_chat_ids(r, chat.common, fallback_message_id, now);
  return r;
}

// Takes no clock because it fills in no time; convert_member_message_brief uses its own `now` for
// the event instead.
LiveMemberRecord normalize_douyin_member(const douyin::MemberMessage& member, std::int64_t fallback_message_id) {
  LiveMemberRecord r;
  r.user = normalize_douyin_user(member.user);
  r.msgId = member.common && member.common->msg_id != 0 ? std::to_string(member.common->msg_id)
                                                        : std::to_string(fallback_message_id);
  return r;
}

namespace {

// The sender's fields of a gift record, taken from its normalised user.
void set_gift_sender(LiveGiftRecord& r, LiveUserRecord user) {
  // The user is a private copy, so its strings can be moved. Together with gift_sender this forms
  // a round trip: a new user field would have to be added to both.
  r.level = user.level;
  r.userId = std::move(user.userId);
  r.uniqueId = std::move(user.uniqueId);
  r.nickname = std::move(user.nickname);
  r.displayName = std::move(user.displayName);
  r.avatar = std::move(user.avatar);
}

// Both dialects stamp a gift with its header's creation time the same way.
template <class Common>
void set_gift_times(LiveGiftRecord& r, const std::optional<Common>& common, std::int64_t now) {
  // The first and third timestamps share one value, and the second is explicitly null.
  const std::int64_t at = normalize_message_time(common ? common->create_time : 0, now);
  r.timestamp = at;
  r.timestamp2 = nullptr;
  r.timestamp3 = at;
}

}  // namespace

LiveGiftRecord build_tiktok_gift_record(const webcast::WebcastGiftMessage& gift, std::int64_t msg_id,
                                        std::int64_t now) {
  LiveGiftRecord r;
  set_gift_sender(r, normalize_tiktok_user(gift.user));
  // messageId always receives a value here, from the header or from msg_id, and msgId below
  // repeats it.
  r.messageId = message_id_text(gift.common.has_value(), gift.common ? gift.common->msg_id : 0, msg_id);
  if (gift.gift_details) {
    r.giftName = non_empty(gift.gift_details->gift_name);
    r.giftIcon = non_empty(first_url(gift.gift_details->image));
  }
  r.giftId = tiktok_gift_id_text(gift.gift_id);
  r.groupId = std::to_string(gift.group_id);
  if (gift.common && gift.common->room_id != 0) r.roomId = std::to_string(gift.common->room_id);
  r.msgId = r.messageId;
  r.toMemberId = non_empty(gift.to_member_id);
  r.toMemberNickname = non_empty(gift.to_member_nickname);
  r.quantity = gift.repeat_count;
  // Three states are kept: null when the sender left the field out, otherwise false for 0 and true
  // for any other number.
  r.repeatEnd = gift.repeat_end ? Json(*gift.repeat_end != 0) : Json(nullptr);
  r.repeatCount = gift.repeat_count;
  r.isCombo = gift.gift_details.has_value() && gift.gift_details->gift_type == 1;
  r.sendType = gift.send_type;
  // The price is stored as received. The lower limit of 0 is applied later, in
  // convert_gift_message_plain.
  r.unitPrice = gift.gift_details ? gift.gift_details->diamond_count : 0;
  set_gift_times(r, gift.common, now);
  return r;
}

LiveGiftRecord build_douyin_gift_record(const douyin::GiftMessage& gift, std::int64_t msg_id, std::int64_t now) {
  LiveGiftRecord r;
  set_gift_sender(r, normalize_douyin_user(gift.user));
  r.messageId = gift.common && gift.common->msg_id != 0 ? std::to_string(gift.common->msg_id) : std::to_string(msg_id);
  if (gift.gift) {
    r.giftName = non_empty(gift.gift->name);
    std::string_view icon = douyin::image_url(gift.gift->image);
    // The gift's icon is used only when its image gives no address. The view is turned into an
    // owned string on the next line.
    if (icon.empty()) icon = douyin::image_url(gift.gift->icon);
    r.giftIcon = non_empty(icon);
  }
  r.giftId = std::to_string(gift.gift_id);
  // Dereferencing messageId is valid only because it was set above, so that assignment must stay
  // first. A gift without a group thus forms a group of its own, named by its message id.
  r.groupId = gift.group_id != 0 ? std::to_string(gift.group_id) : *r.messageId;
  if (gift.common && gift.common->room_id != 0) r.roomId = std::to_string(gift.common->room_id);
  r.msgId = r.messageId;
  // The recipient counts only with a non-zero id; otherwise the nickname is left out as well.
  if (gift.to_user && gift.to_user->id != 0) {
    r.toMemberId = std::to_string(gift.to_user->id);
    r.toMemberNickname = non_empty(gift.to_user->nick_name);
  }
  r.quantity = gift.repeat_count;
  r.repeatEnd = gift.repeat_end != 0;
  r.repeatCount = gift.repeat_count;
  r.isCombo = true;
  // Derived from repeat_end: 0 gives 1, and any other value gives 0.
  r.sendType = gift.repeat_end == 0 ? 1 : 0;
  r.unitPrice = gift.gift ? gift.gift->diamond_count : 0;
  set_gift_times(r, gift.common, now);
  return r;
}

// The order of the tests decides. Action 3 is a share even if share_type is 1, whereas share_type
// 1 stops action 1 from being a follow. The display type is searched last, ignoring ASCII case,
// and matches when "follow" occurs anywhere in it.
SocialKind tiktok_social_kind(const webcast::WebcastSocialMessage& social) {
  if (social.action == 3) return SocialKind::share;
  if (social.share_type == 1) return SocialKind::none;
  if (social.action == 1) return SocialKind::follow;
  if (social.common && social.common->display_text &&
      loose::ascii_lower(social.common->display_text->display_type).find("follow") != std::string::npos)
    return SocialKind::follow;
  return SocialKind::none;
}

// Here share_type 1 means a share, unlike in the TikTok version, where it rules out a follow. The
// two functions cannot be merged without a dialect switch.
SocialKind douyin_social_kind(const douyin::SocialMessage& social) {
  if (social.share_type == 1 || social.action == 3) return SocialKind::share;
  if (social.action == 1) return SocialKind::follow;
  return SocialKind::none;
}

Json build_event_user_json(const std::optional<webcast::User>& user) {
  Json out = Json::object();
  // "avatar" and "displayName" are present even without a user; the other keys appear only when
  // they have a value.
  if (!user) {
    out["avatar"] = "";
    out["displayName"] = "";
    return out;
  }
  if (user->user_id != 0) out["userId"] = std::to_string(static_cast<std::int64_t>(user->user_id));
  if (!user->unique_id.empty()) out["uniqueId"] = user->unique_id;
  if (!user->nickname.empty()) out["nickname"] = user->nickname;
  if (auto level = read_badge_level(user->badge_list)) out["level"] = *level;
  out["displayName"] = user->nickname;
  out["avatar"] = first_url(user->profile_picture);
  return out;
}

// Returns the user object together with the name chosen for display, so that callers can use the
// same name in the preview. The nickname comes first, then the user id, then "Unknown".
std::pair<Json, std::string> build_event_user_json_brief(const LiveUserRecord& user) {
  Json out = Json::object();
  if (present(user.userId)) out["userId"] = *user.userId;
  if (present(user.uniqueId)) out["uniqueId"] = *user.uniqueId;
  if (present(user.nickname)) out["nickname"] = *user.nickname;
  if (present(user.avatar)) out["avatar"] = *user.avatar;
  if (user.level && *user.level > 0) out["level"] = *user.level;
  std::string name = present(user.nickname) ? *user.nickname : present(user.userId) ? *user.userId : "Unknown";
  out["displayName"] = name;
  return {std::move(out), std::move(name)};
}

// Works directly on the TikTok message. The avatar candidate is always made; the event is built
// only when with_event is set, and otherwise out.event keeps its default.
GiftEventJson convert_gift_message(const webcast::WebcastGiftMessage& gift, std::int64_t msg_id, std::uint64_t raw_size,
                                   std::int64_t now, bool with_event) {
  const TiktokHeader header = read_tiktok_header(gift.common, msg_id, now);
  std::string_view name;
  std::int32_t type = 0;
  std::int64_t price = 0;
  std::string_view icon;
  if (gift.gift_details) {
    name = gift.gift_details->gift_name;
    type = gift.gift_details->gift_type;
    // A negative price becomes 0, so the total cannot turn negative.
    price = std::max<std::int32_t>(gift.gift_details->diamond_count, 0);
    icon = first_url(gift.gift_details->image);
  }
  // A count below 2, including 0 and negative values, is taken as 1, so a gift never counts for
  // nothing.
  const std::int64_t repeat = gift.repeat_count >= 2 ? gift.repeat_count : 1;
  const std::string gift_id = tiktok_gift_id_text(gift.gift_id);

  Json user = build_event_user_json(gift.user);
  // The keys of the avatar candidate first: without the event they are all.
  Json part = Json::object();
  part["giftName"] = name.empty() ? std::string_view("Unknown Gift") : name;
  part["giftId"] = gift_id;
  part["giftIcon"] = icon;
  part["quantity"] = repeat;
  part["repeatCount"] = repeat;
  part["unitPrice"] = price;
  // Both factors are 64-bit variables, so the product is computed in 64 bits: a price of 10 sent 3
  // times gives 30.
  part["totalPrice"] = price * repeat;
  std::string id = header.msg_id.empty() ? generate_live_event_id(now) : header.msg_id;
  GiftEventJson out;
  if (!with_event) {
    out.candidate = avatar_candidate_alone(std::move(id), now, header.message_at, std::move(user), std::move(part));
    return out;
  }

  const std::string_view who =
      gift.user && !gift.user->nickname.empty() ? std::string_view(gift.user->nickname) : std::string_view("Unknown");
  // The preview names an unnamed gift by its id, as in "gift-5", while the "giftName" key says
  // "Unknown Gift".
  const std::string label = name.empty() ? fmt::format("gift-{}", gift_id) : std::string(name);
  std::string preview = fmt::format("{} sent {} x{}", who, label, repeat);
  // The key is left out when the sender gave no value. Otherwise it is a number here, not the
  // boolean that the gift record stores.
  if (gift.repeat_end) part["repeatEnd"] = *gift.repeat_end > 0 ? 1 : 0;
  part["comboCount"] = 1;
  part["groupCount"] = 1;
  part["isCombo"] = type == 1;
  part["giftType"] = type;
  part["sendType"] = gift.send_type;
  part["logId"] = "";
  part["msgId"] = header.msg_id;
  part["roomId"] = header.room_id;
  if (gift.group_id != 0) part["groupId"] = std::to_string(gift.group_id);
  if (!gift.to_member_id.empty()) part["targetAnchorMemberId"] = gift.to_member_id;
  if (!gift.to_member_nickname.empty()) part["targetAnchorMemberNickname"] = gift.to_member_nickname;
  // The target is null only when both id and nickname are missing. With one of them an object is
  // made, whose display name is the nickname if there is one and the id if not.
  if (gift.to_member_id.empty() && gift.to_member_nickname.empty()) {
    part["targetAnchor"] = nullptr;
  } else {
    Json target = Json::object();
    if (!gift.to_member_id.empty()) target["userId"] = gift.to_member_id;
    if (!gift.to_member_nickname.empty()) target["nickname"] = gift.to_member_nickname;
    target["displayName"] = gift.to_member_nickname.empty() ? gift.to_member_id : gift.to_member_nickname;
    part["targetAnchor"] = std::move(target);
  }

  out.event = envelope(std::move(id), "gift", "WebcastGiftMessage", std::move(preview), now, header.message_at,
                       raw_size, std::move(user));
  out.event["gift"] = std::move(part);
  // Must follow the line above, because avatar_candidate reads the finished event, including its
  // "gift" part.
  out.candidate = avatar_candidate(out.event);
  return out;
}

// Does for a gift record what convert_gift_message does for a raw message. The record's numbers
// are JSON values that may hold text or fractions, so they are read loosely and then limited.
GiftEventJson convert_gift_message_plain(const LiveGiftRecord& gift, std::uint64_t raw_size, std::int64_t now,
                                         bool with_event) {
  const std::int64_t message_at = douyin_time(gift.timestamp, now);
  auto [user, who] = build_event_user_json_brief(gift_sender(gift));

  // The lower limits apply to the real number before it is truncated.
  double count = 1;
  // NaN is filtered out here because std::max would pass it on: every comparison with NaN is
  // false, so the default of 1 has to be kept by hand. A quantity of 0.5 is raised to 1, and 2.9
  // is cut to 2.
  if (auto real = json_real(gift.quantity); real && !std::isnan(*real)) count = *real;
  const std::int64_t quantity = loose::saturate_i64(std::max(count, 1.0));
  double price_real = 0;
  if (auto real = json_real(gift.unitPrice); real && !std::isnan(*real)) price_real = *real;
  const std::int64_t price = loose::saturate_i64(std::max(price_real, 0.0));

  const std::string& gift_id = text_or_empty(gift.giftId);
  // The keys of the avatar candidate first: without the event they are all.
  Json part = Json::object();
  part["giftName"] = present(gift.giftName) ? *gift.giftName : std::string("Unknown Gift");
  part["giftId"] = gift_id;
  part["giftIcon"] = text_or_empty(gift.giftIcon);
  part["quantity"] = quantity;
  part["repeatCount"] = quantity;
  part["unitPrice"] = price;
  // Price and quantity can each be as large as a 64-bit integer, so the product saturates instead
  // of overflowing.
  part["totalPrice"] = loose::sat_mul(price, quantity);
  std::string id = present(gift.messageId) ? *gift.messageId : generate_live_event_id(now);
  GiftEventJson out;
  if (!with_event) {
    out.candidate = avatar_candidate_alone(std::move(id), now, message_at, std::move(user), std::move(part));
    return out;
  }

  const std::string label = present(gift.giftName) ? *gift.giftName : fmt::format("gift-{}", gift_id);
  std::string preview = fmt::format("{} sent {} x{}", who, label, quantity);
  part["isCombo"] = gift.isCombo;
  part["sendType"] = gift.sendType;
  // Copied as it is, so it stays a boolean if the record holds one; null leaves the key out.
  if (!gift.repeatEnd.is_null()) part["repeatEnd"] = gift.repeatEnd;
  if (present(gift.groupId)) part["groupId"] = *gift.groupId;

  out.event = envelope(std::move(id), "gift", "WebcastGiftMessage", std::move(preview), now, message_at, raw_size,
                       std::move(user));
  out.event["gift"] = std::move(part);
  out.candidate = avatar_candidate(out.event);
  return out;
}

Json convert_chat_message(const webcast::WebcastChatMessage& chat, std::int64_t msg_id, std::uint64_t raw_size,
                          std::int64_t now) {
  const TiktokHeader header = read_tiktok_header(chat.common, msg_id, now);
  const std::string_view trimmed = loose::trim(chat.comment);
  // The preview shows the trimmed comment. When only blanks remain, a sentence with the nickname
  // takes its place.
  std::string preview = !trimmed.empty()
                            ? std::string(trimmed)
                            : fmt::format("{} sent a chat message", chat.user ? chat.user->nickname : std::string());
  Json part = Json::object();
  // The comment keeps its original spacing, while "displayText" gets the trimmed form.
  part["comment"] = chat.comment;
  part["logId"] = "";
  part["msgId"] = header.msg_id;
  part["roomId"] = header.room_id;
  part["displayText"] = trimmed;
  part["visibleToSender"] = true;
  part["atUser"] = nullptr;
  part["identity"] = Json{{"isAnchor", false},   {"isModerator", false}, {"isSubscriber", false},
                          {"isFollower", false}, {"isGiftGiver", false}, {"isMutualFollowing", false}};
  Json segments = Json::array();
  // An empty comment yields an empty array, not a segment with empty text. The test uses the
  // untrimmed comment, so blanks alone still make a segment.
  if (!chat.comment.empty()) segments.push_back(Json{{"type", "text"}, {"text", chat.comment}});
  part["segments"] = std::move(segments);

  // The event id is generated anew for each call; the message's own id is found only in the "chat"
  // part.
  Json event = envelope(generate_live_event_id(now), "chat", "WebcastChatMessage", std::move(preview), now,
                        header.message_at, raw_size, build_event_user_json(chat.user));
  event["chat"] = std::move(part);
  return event;
}

Json convert_chat_message_brief(const LiveChatRecord& chat, std::uint64_t raw_size, std::int64_t now) {
  const std::int64_t message_at = douyin_time(chat.messageAt, now);
  auto [user, who] = build_event_user_json_brief(chat.user);
  std::string preview = fmt::format("{}: {}", who, chat.content);
  // The record's id is used when it has one, so converting the same record twice gives the same
  // event id, unlike in convert_chat_message.
  std::string id = chat.id.empty() ? generate_live_event_id(now) : chat.id;
  Json event = envelope(std::move(id), "chat", "WebcastChatMessage", std::move(preview), now, message_at, raw_size,
                        std::move(user));
  event["chat"] = Json{{"comment", chat.content}};
  return event;
}

Json convert_like_message(const LiveLikeRecord& like, std::uint64_t raw_size, std::int64_t now) {
  // Only values that read as integers count: a time that does not becomes `now`, and the two
  // counts become 0.
  const std::int64_t message_at = zelto::json::i64_of(like.messageAt).value_or(now);
  const std::int64_t count = zelto::json::i64_of(like.count).value_or(0);
  const std::int64_t total = zelto::json::i64_of(like.total).value_or(0);
  const LiveUserRecord& u = like.user;
  // Since the last branch is a temporary, the whole expression yields a new string, and binding it
  // to a const reference keeps it alive to the end of the function. The test is whether a name is
  // set, not whether it has text.
  const std::string& who = u.nickname      ? *u.nickname
                           : u.displayName ? *u.displayName
                           : u.uniqueId    ? *u.uniqueId
                                           : std::string("Someone");
  std::string preview = fmt::format("{} sent {} likes", who, count);
  // All five keys are always written, with empty text for what is unset, whereas the other user
  // builders leave most of them out.
  Json user = Json{{"userId", text_or_empty(u.userId)},
                   {"uniqueId", text_or_empty(u.uniqueId)},
                   {"nickname", text_or_empty(u.nickname)},
                   {"displayName", text_or_empty(u.displayName)},
                   {"avatar", text_or_empty(u.avatar)}};
  Json event = envelope(generate_live_event_id(now), "like", "WebcastLikeMessage", std::move(preview), now, message_at,
                        raw_size, std::move(user));
  event["like"] = Json{{"count", count}, {"total", total}, {"msgId", like.msgId}};
  return event;
}

Json convert_member_message(const webcast::WebcastMemberMessage& member, std::int64_t msg_id, std::uint64_t raw_size,
                            std::int64_t now) {
  const TiktokHeader header = read_tiktok_header(member.common, msg_id, now);
  const std::string_view who = member.user && !member.user->nickname.empty() ? std::string_view(member.user->nickname)
                                                                             : std::string_view("Unknown");
  std::string preview = fmt::format("{} joined the room", who);
  // The header's id is reused when present, so the same message keeps its event id; a generated
  // one is the last resort.
  std::string id = header.msg_id.empty() ? generate_live_event_id(now) : header.msg_id;
  Json event = envelope(std::move(id), "member", "WebcastMemberMessage", std::move(preview), now, header.message_at,
                        raw_size, build_event_user_json(member.user));
  event["member"] = Json{{"logId", ""}, {"msgId", header.msg_id}, {"roomId", header.room_id}};
  return event;
}

Json convert_member_message_brief(const LiveMemberRecord& member, std::uint64_t raw_size, std::int64_t now) {
  auto [user, who] = build_event_user_json_brief(member.user);
  std::string preview = fmt::format("{} joined", who);
  std::string id = member.msgId.empty() ? generate_live_event_id(now) : member.msgId;
  // `now` is passed twice, as receive time and as message time, because the member record's
  // builder sets no time.
  Json event = envelope(std::move(id), "member", "WebcastMemberMessage", std::move(preview), now, now, raw_size,
                        std::move(user));
  event["member"] = Json{{"roomId", member.room}};
  return event;
}

}  // namespace zelto::collector
