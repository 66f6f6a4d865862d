/*
 * Gives the bodies of live messages a typed form between raw bytes and the normalised records of
 * live_events.hpp. The decode step picks a record by method and dialect, its table fills it, and a
 * normaliser or converter then reads it. The TikTok and Douyin records sit in separate namespaces
 * because their layouts agree only in part: field 32 of a gift is a UserIdentity in one and a list
 * of ids in the other. Single nested records are optional, so each reader must cope with a message
 * that has no header or no user.
 */
#pragma once
// The bodies of the five live messages the frame dispatcher handles (gift,
// chat, like, member join, social action), in both dialects. Each record is
// decoded by its field table with `wire::decode<R>(bytes)`; fields that a
// table does not list are skipped, and a failure names the path of records
// and fields, innermost first.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/wire/wire_table.hpp"
#include "live_collector/douyin_image_records.hpp"
#include "live_collector/douyin_records.hpp"
#include "live_collector/douyin_user_records.hpp"
#include "live_collector/webcast_records.hpp"

namespace zelto::collector::webcast {

/// The gift of a TikTok gift message.
struct Gift {
  // 64 bits wide, while WebcastGiftMessage::gift_id has 32. Compare or store the two in the wider
  // type, since narrowing this one can change its value.
  std::int64_t id = 0;            // 5
  // The source of DecodedLiveGift::gift_type, which is absent for Douyin even though GiftStruct
  // has a type under the same field number 11.
  std::int32_t gift_type = 0;     // 11
  std::int32_t diamond_count = 0; // 12
  std::string gift_name;          // 16
  // Field 21 is the picture here. In the Douyin GiftStruct the member called image is field 1 and
  // field 21 is `icon`, so the numbers cannot be carried over by member name.
  std::optional<Image> image;     // 21
};

/// A TikTok gift. `repeat_end` keeps its presence (absent until field 9 occurs).
struct WebcastGiftMessage {
  std::optional<CommonMessageData> common;   // 1
  std::int32_t gift_id = 0;                  // 2
  std::int32_t repeat_count = 0;             // 5
  std::optional<User> user;                  // 7
  // An empty optional and a received 0 are different states. `repeat_end == 0` is false when the
  // field never occurred, `if (repeat_end)` is true for a received 0, and value_or(0) would merge
  // the two.
  std::optional<std::int32_t> repeat_end;    // 9
  std::uint64_t group_id = 0;                // 11
  // May be empty although gift_id is set, so code that needs the name, the price or the picture
  // has to handle a gift known by its id alone.
  std::optional<Gift> gift_details;          // 15
  std::int64_t send_type = 0;                // 17
  std::optional<UserIdentity> user_identity; // 32
  std::string to_member_id;                  // 45
  std::string to_member_nickname;            // 47
};

/// A TikTok chat.
struct WebcastChatMessage {
  std::optional<CommonMessageData> common;   // 1
  std::optional<User> user;                  // 2
  // normalize_tiktok_chat takes the message by value and moves this text into its record. Build
  // the event with convert_chat_message first: after a move out of this message the text is still
  // valid but its content is unspecified.
  std::string comment;                       // 3
  // Field 18 is a nested record here but a flag, intercom_hide_user_card, in the Douyin chat,
  // which is one reason a chat body must be decoded with the table of its own dialect.
  std::optional<UserIdentity> user_identity; // 18
};

/// A TikTok like.
struct WebcastLikeMessage {
  std::optional<CommonMessageData> common;  // 1
  // Signed 32 bits, against unsigned 64 bits in the Douyin like. LiveLikeRecord keeps count and
  // total as JSON values, which can carry either type.
  std::int32_t like_count = 0;              // 2
  std::int32_t total_like_count = 0;        // 3
  std::optional<User> user;                 // 5
};

/// A TikTok member join.
struct WebcastMemberMessage {
  std::optional<CommonMessageData> common;  // 1
  // There is no LiveMemberRecord for this dialect: convert_member_message reads the message
  // directly, and without a user the full user object has just an empty "avatar" and an empty
  // "displayName".
  std::optional<User> user;                 // 2
  std::int32_t action = 0;                  // 10
};

/// A TikTok follow or share.
struct WebcastSocialMessage {
  std::optional<CommonMessageData> common;  // 1
  std::optional<User> user;                 // 2
  // Kept as the raw number. tiktok_social_kind turns the whole message into follow, share or none,
  // so a value it does not handle ends as none and is not a decode error.
  std::int64_t share_type = 0;              // 3
  std::int64_t action = 0;                  // 4
};

// One overload per record of this namespace, nested Gift included. The Douyin tables below share
// the function name and are kept apart by the record type, so a pointer of the wrong dialect
// cannot pick a table from here.
const wire::Table<Gift>& wire_table(const Gift*);
const wire::Table<WebcastGiftMessage>& wire_table(const WebcastGiftMessage*);
const wire::Table<WebcastChatMessage>& wire_table(const WebcastChatMessage*);
const wire::Table<WebcastLikeMessage>& wire_table(const WebcastLikeMessage*);
const wire::Table<WebcastMemberMessage>& wire_table(const WebcastMemberMessage*);
const wire::Table<WebcastSocialMessage>& wire_table(const WebcastSocialMessage*);

}  // namespace zelto::collector::webcast

namespace zelto::collector::douyin {

// Either layout can be missing on its own, so a present TextEffect does not promise that
// `portrait` or `landscape` is filled.
struct TextEffect {
  std::optional<TextEffectDetail> portrait;   // 1
  std::optional<TextEffectDetail> landscape;  // 2
};

struct GiftImPriority {
  // The entries keep no link to the two priorities below, and the list is empty when field 1 never
  // occurs.
  std::vector<std::int64_t> queue_sizes_list;  // 1, packed or not
  std::int64_t self_queue_priority = 0;        // 2
  std::int64_t priority = 0;                   // 3
};

/// The gift of a Douyin gift message.
struct GiftStruct {
  std::optional<Image> image;             // 1
  std::string describe;                   // 2
  bool notify = false;                    // 3
  std::int64_t duration = 0;              // 4
  std::int64_t id = 0;                    // 5
  bool for_linkmic = false;               // 7
  bool doodle = false;                    // 8
  bool for_fansclub = false;              // 9
  // Kept as received. The gift record treats every Douyin gift as a combo gift, so a false here
  // does not make the gift a single one.
  bool combo = false;                     // 10
  // The path of a decode failure shows this field as "r#type", so a search of error texts has to
  // use that spelling.
  std::int32_t type = 0;                  // 11 (paths print "r#type")
  std::int32_t diamond_count = 0;         // 12
  bool is_displayed_on_panel = false;     // 13
  std::int64_t primary_effect_id = 0;     // 14
  std::optional<Image> gift_label_icon;   // 15
  std::string name;                       // 16
  std::string region;                     // 17
  std::string manual;                     // 18
  bool for_custom = false;                // 19
  // A separate picture from `image`, with its own presence: one can be filled while the other is
  // empty.
  std::optional<Image> icon;              // 21
  std::int32_t action_type = 0;           // 22
};

/// A Douyin gift.
struct GiftMessage {
  std::optional<Common> common;                       // 1
  // Unsigned here but signed in GiftStruct::id. Cast on purpose when the two meet, because a mixed
  // comparison converts the signed side: -1 would become 18446744073709551615.
  std::uint64_t gift_id = 0;                          // 2
  std::int64_t fan_ticket_count = 0;                  // 3
  std::int64_t group_count = 0;                       // 4
  std::int64_t repeat_count = 0;                      // 5
  std::int64_t combo_count = 0;                       // 6
  std::optional<User> user;                           // 7
  // A second, independent User. An empty value says just that the message named no recipient in
  // this field; to_user_ids_list may still hold ids.
  std::optional<User> to_user;                        // 8
  // Unlike the TikTok repeat_end this is a plain number, so a message without field 9 and one that
  // sends 0 look the same.
  std::int32_t repeat_end = 0;                        // 9
  std::optional<TextEffect> text_effect;              // 10
  std::uint64_t group_id = 0;                         // 11
  std::int64_t income_taskgifts = 0;                  // 12
  std::int64_t room_fan_ticket_count = 0;             // 13
  std::optional<GiftImPriority> priority;             // 14
  std::optional<GiftStruct> gift;                     // 15
  std::string log_id;                                 // 16
  std::int64_t send_type = 0;                         // 17
  std::optional<PublicAreaCommon> public_area_common; // 18
  std::optional<Text> tray_display_text;              // 19
  std::int64_t banned_display_effects = 0;            // 20
  bool display_for_self = false;                      // 25
  std::string interact_gift_info;                     // 26
  std::string diy_item_info;                          // 27
  // Values 3 and 9 become {3, 9} whether they arrive in one packed field or in two separate ones.
  // A reader that accepted one form alone would lose or reject the other.
  std::vector<std::int64_t> min_asset_set_list;       // 28, packed or not
  std::int64_t total_count = 0;                       // 29
  std::int32_t client_gift_source = 0;                // 30
  std::vector<std::int64_t> to_user_ids_list;         // 32, packed or not
  std::int64_t send_time = 0;                         // 33
  std::int64_t force_display_effects = 0;             // 34
  std::string trace_id;                               // 35
  std::int64_t effect_display_ts = 0;                 // 36
};

struct LandscapeAreaCommon {
  bool show_head = false;                             // 1
  bool show_nickname = false;                         // 2
  bool show_font_color = false;                       // 3
  // Texts cannot be packed, so each colour is its own occurrence of field 4, while the numeric
  // tags below may arrive in either form.
  std::vector<std::string> color_value_list;          // 4
  std::vector<std::int32_t> comment_type_tags_list;   // 5, packed or not
};

/// A Douyin chat.
struct ChatMessage {
  std::optional<Common> common;                              // 1
  std::optional<User> user;                                  // 2
  // The record takes this text by move, as in the TikTok chat. convert_chat_message_brief works
  // from the finished LiveChatRecord, so here the record comes before the event.
  std::string content;                                       // 3
  bool visible_to_sender = false;                            // 4
  std::optional<Image> background_image;                     // 5
  std::string full_screen_text_color;                        // 6
  std::optional<Image> background_image_v2;                  // 7
  std::optional<PublicAreaCommon> public_area_common;        // 9
  std::optional<Image> gift_image;                           // 10
  std::int64_t agree_msg_id = 0;                             // 11
  std::int32_t priority_level = 0;                           // 12
  std::optional<LandscapeAreaCommon> landscape_area_common;  // 13
  std::int64_t event_time = 0;                               // 15
  bool send_review = false;                                  // 16
  bool from_intercom = false;                                // 17
  bool intercom_hide_user_card = false;                      // 18
  std::string chat_by;                                       // 20
  std::int32_t individual_chat_priority = 0;                 // 21
  // Separate from `content`: nothing in this record fills one from the other, so either can be
  // empty while the other is set.
  std::optional<Text> rtf_content;                           // 22
};

// The numbers have no presence of their own. When the record is present, a 0 can be a sent zero or
// a missing field.
struct DoubleLikeDetail {
  bool double_flag = false;      // 1
  std::int32_t seq_id = 0;       // 2
  std::int32_t renewals_num = 0; // 3
  std::int32_t triggers_num = 0; // 4
};

// LikeMessage holds this as an optional, so there are three cases to tell apart: no record at all,
// a record with both flags false, and a record with a flag set.
struct DisplayControlInfo {
  bool show_text = false;   // 1
  bool show_icons = false;  // 2
};

struct PicoDisplayInfo {
  std::int64_t combo_sum_count = 0;   // 1
  std::string emoji;                  // 2
  std::optional<Image> emoji_icon;    // 3
  std::string emoji_text;             // 4
};

/// A Douyin like.
struct LikeMessage {
  std::optional<Common> common;                              // 1
  // Unsigned 64 bits, so a cast to a signed type would make values above 9223372036854775807
  // negative and a cast to 32 bits would drop the upper half.
  std::uint64_t count = 0;                                   // 2
  std::uint64_t total = 0;                                   // 3
  std::int64_t color = 0;                                    // 4
  std::optional<User> user;                                  // 5
  std::string icon;                                          // 6
  std::optional<DoubleLikeDetail> double_like_detail;        // 7
  std::optional<DisplayControlInfo> display_control_info;    // 8
  std::int64_t linkmic_guest_uid = 0;                        // 9
  std::string scene;                                         // 10
  std::optional<PicoDisplayInfo> pico_display_info;          // 11
};

/// A Douyin member join.
struct MemberMessage {
  std::optional<Common> common;                        // 1
  std::optional<User> user;                            // 2
  std::int64_t member_count = 0;                       // 3
  // `operator` is a C++ keyword, hence the trailing underscore. The quoted name is the plain field
  // name, without it.
  std::optional<User> operator_;                       // 4 ("operator")
  bool is_set_to_admin = false;                        // 5
  bool is_top_user = false;                            // 6
  std::int64_t rank_score = 0;                         // 7
  std::int64_t top_user_no = 0;                        // 8
  std::int64_t enter_type = 0;                         // 9
  std::int64_t action = 0;                             // 10
  std::string action_description;                      // 11
  // Stored apart from `user`, and signed where User::id is unsigned. It can be set when `user` is
  // empty, and nothing here makes the two agree.
  std::int64_t user_id = 0;                            // 12
  std::optional<EffectConfig> effect_config;           // 13
  std::string pop_str;                                 // 14
  std::optional<EffectConfig> enter_effect_config;     // 15
  std::optional<Image> background_image;               // 16
  std::optional<Image> background_image_v2;            // 17
  std::optional<Text> anchor_display_text;             // 18
  std::optional<PublicAreaCommon> public_area_common;  // 19
  std::int64_t user_enter_tip_type = 0;                // 20
  std::int64_t anchor_enter_tip_type = 0;              // 21
};

/// A Douyin follow or share.
struct SocialMessage {
  std::optional<Common> common;  // 1
  std::optional<User> user;      // 2
  // Has the same field numbers and integer types as the TikTok message, yet douyin_social_kind is
  // a separate function, so a change to one dialect's mapping leaves the other as it was.
  std::int64_t share_type = 0;   // 3
  std::int64_t action = 0;       // 4
};

// Each table is returned by reference, so the object behind it must outlive every decode that uses
// it. A new nested record needs its struct above the one that holds it, since std::optional
// requires a complete type, and an overload here.
const wire::Table<TextEffect>& wire_table(const TextEffect*);
const wire::Table<GiftImPriority>& wire_table(const GiftImPriority*);
const wire::Table<GiftStruct>& wire_table(const GiftStruct*);
const wire::Table<GiftMessage>& wire_table(const GiftMessage*);
const wire::Table<LandscapeAreaCommon>& wire_table(const LandscapeAreaCommon*);
const wire::Table<ChatMessage>& wire_table(const ChatMessage*);
const wire::Table<DoubleLikeDetail>& wire_table(const DoubleLikeDetail*);
const wire::Table<DisplayControlInfo>& wire_table(const DisplayControlInfo*);
const wire::Table<PicoDisplayInfo>& wire_table(const PicoDisplayInfo*);
const wire::Table<LikeMessage>& wire_table(const LikeMessage*);
const wire::Table<MemberMessage>& wire_table(const MemberMessage*);
const wire::Table<SocialMessage>& wire_table(const SocialMessage*);

}  // namespace zelto::collector::douyin
