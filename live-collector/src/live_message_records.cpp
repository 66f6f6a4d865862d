/*
 * Describes, for each webcast and Douyin record, which wire field number fills which member. Every
 * record has a constant array of fields, a table that pairs the array with the record's name, and
 * a wire_table overload that returns the table. Generic code can therefore get from a record type
 * to its layout without knowing the record, which is how one decode routine can serve them all.
 * Nothing here runs per message or changes after start, so the tables can be read from several
 * threads without locking.
 */
#include "live_collector/live_message_records.hpp"

namespace zelto::collector::webcast {
namespace {

using wire::Field;
using wire::Table;
using wire::field;

// Each entry ties a member pointer, given as a template argument, to its number and a text name.
// These five numbers carry the matching members in Douyin's GiftStruct too: 5 is the id, 11 the
// type, 12 the diamond count, 16 the name and 21 a picture.
constexpr Field<Gift> kGiftFields[] = {
    field<&Gift::id>(5, "id"),
    field<&Gift::gift_type>(11, "gift_type"),
    field<&Gift::diamond_count>(12, "diamond_count"),
    field<&Gift::gift_name>(16, "gift_name"),
    field<&Gift::image>(21, "image"),
};
// The table is built from the array above, so the array has to be declared first.
constexpr Table<Gift> kGift{"Gift", kGiftFields};

// Numbers up to 17 agree with Douyin's GiftMessage, but 32 does not: here it is user_identity,
// there to_user_ids_list. A body must therefore be decoded with the record of its own dialect.
// Field 15, gift_details, is the optional one that decode_live_gift tests before reading
// gift_type.
constexpr Field<WebcastGiftMessage> kGiftMessageFields[] = {
    field<&WebcastGiftMessage::common>(1, "common"),
    field<&WebcastGiftMessage::gift_id>(2, "gift_id"),
    field<&WebcastGiftMessage::repeat_count>(5, "repeat_count"),
    field<&WebcastGiftMessage::user>(7, "user"),
    field<&WebcastGiftMessage::repeat_end>(9, "repeat_end"),
    field<&WebcastGiftMessage::group_id>(11, "group_id"),
    field<&WebcastGiftMessage::gift_details>(15, "gift_details"),
    field<&WebcastGiftMessage::send_type>(17, "send_type"),
    field<&WebcastGiftMessage::user_identity>(32, "user_identity"),
    field<&WebcastGiftMessage::to_member_id>(45, "to_member_id"),
    field<&WebcastGiftMessage::to_member_nickname>(47, "to_member_nickname"),
};
constexpr Table<WebcastGiftMessage> kGiftMessage{"WebcastGiftMessage", kGiftMessageFields};

// Fields 1 to 3 line up with Douyin's ChatMessage, where the text is called content and not
// comment. Field 18 differs: user_identity here, intercom_hide_user_card there.
constexpr Field<WebcastChatMessage> kChatFields[] = {
    field<&WebcastChatMessage::common>(1, "common"),
    field<&WebcastChatMessage::user>(2, "user"),
    field<&WebcastChatMessage::comment>(3, "comment"),
    field<&WebcastChatMessage::user_identity>(18, "user_identity"),
};
constexpr Table<WebcastChatMessage> kChat{"WebcastChatMessage", kChatFields};

// A number has meaning only inside its own record: 5 is the user here, but repeat_count in the
// gift message and id in Gift. Don't carry numbers over from one array to another.
constexpr Field<WebcastLikeMessage> kLikeFields[] = {
    field<&WebcastLikeMessage::common>(1, "common"),
    field<&WebcastLikeMessage::like_count>(2, "like_count"),
    field<&WebcastLikeMessage::total_like_count>(3, "total_like_count"),
    field<&WebcastLikeMessage::user>(5, "user"),
};
constexpr Table<WebcastLikeMessage> kLike{"WebcastLikeMessage", kLikeFields};

// Only three members are mapped, and action sits at 10, the same number as in Douyin's much longer
// MemberMessage. The gap between 2 and 10 is part of the layout, so don't renumber the entries to
// close it.
constexpr Field<WebcastMemberMessage> kMemberFields[] = {
    field<&WebcastMemberMessage::common>(1, "common"),
    field<&WebcastMemberMessage::user>(2, "user"),
    field<&WebcastMemberMessage::action>(10, "action"),
};
constexpr Table<WebcastMemberMessage> kMember{"WebcastMemberMessage", kMemberFields};

// The four numbers and names are the same as in Douyin's SocialMessage, yet the records are
// separate types, so a change to one array does not reach the other.
constexpr Field<WebcastSocialMessage> kSocialFields[] = {
    field<&WebcastSocialMessage::common>(1, "common"),
    field<&WebcastSocialMessage::user>(2, "user"),
    field<&WebcastSocialMessage::share_type>(3, "share_type"),
    field<&WebcastSocialMessage::action>(4, "action"),
};
constexpr Table<WebcastSocialMessage> kSocial{"WebcastSocialMessage", kSocialFields};

}  // namespace

// The pointer parameter is unnamed and never read; its type alone selects the overload, so a null
// pointer of the right type is enough. The returned reference stays valid for the whole run
// because the tables have static storage. A new record needs its own overload here as well as its
// array and table.
const Table<Gift>& wire_table(const Gift*) { return kGift; }
const Table<WebcastGiftMessage>& wire_table(const WebcastGiftMessage*) { return kGiftMessage; }
const Table<WebcastChatMessage>& wire_table(const WebcastChatMessage*) { return kChat; }
const Table<WebcastLikeMessage>& wire_table(const WebcastLikeMessage*) { return kLike; }
const Table<WebcastMemberMessage>& wire_table(const WebcastMemberMessage*) { return kMember; }
const Table<WebcastSocialMessage>& wire_table(const WebcastSocialMessage*) { return kSocial; }

}  // namespace zelto::collector::webcast

namespace zelto::collector::douyin {
namespace {

using wire::Field;
using wire::Table;
using wire::field;

// Constants such as kGiftMessage and kChat exist in the webcast part as well. The enclosing
// namespaces keep them apart, so each wire_table overload below returns the table of its own
// dialect.
constexpr Field<TextEffect> kTextEffectFields[] = {
    field<&TextEffect::portrait>(1, "portrait"),
    field<&TextEffect::landscape>(2, "landscape"),
};
constexpr Table<TextEffect> kTextEffect{"TextEffect", kTextEffectFields};

// The text name is a plain string that the compiler does not check against the member, so renaming
// a member means changing both by hand.
constexpr Field<GiftImPriority> kPriorityFields[] = {
    field<&GiftImPriority::queue_sizes_list>(1, "queue_sizes_list"),
    field<&GiftImPriority::self_queue_priority>(2, "self_queue_priority"),
    field<&GiftImPriority::priority>(3, "priority"),
};
constexpr Table<GiftImPriority> kPriority{"GiftImPriority", kPriorityFields};

// Numbers 6 and 20 have no entry, so no member of this record stands for them. The text name of
// field 11 is "r#type" while the member is type, so code that looks up a field by its member name
// would not find it.
constexpr Field<GiftStruct> kGiftStructFields[] = {
    field<&GiftStruct::image>(1, "image"),
    field<&GiftStruct::describe>(2, "describe"),
    field<&GiftStruct::notify>(3, "notify"),
    field<&GiftStruct::duration>(4, "duration"),
    field<&GiftStruct::id>(5, "id"),
    field<&GiftStruct::for_linkmic>(7, "for_linkmic"),
    field<&GiftStruct::doodle>(8, "doodle"),
    field<&GiftStruct::for_fansclub>(9, "for_fansclub"),
    field<&GiftStruct::combo>(10, "combo"),
    field<&GiftStruct::type>(11, "r#type"),
    field<&GiftStruct::diamond_count>(12, "diamond_count"),
    field<&GiftStruct::is_displayed_on_panel>(13, "is_displayed_on_panel"),
    field<&GiftStruct::primary_effect_id>(14, "primary_effect_id"),
    field<&GiftStruct::gift_label_icon>(15, "gift_label_icon"),
    field<&GiftStruct::name>(16, "name"),
    field<&GiftStruct::region>(17, "region"),
    field<&GiftStruct::manual>(18, "manual"),
    field<&GiftStruct::for_custom>(19, "for_custom"),
    field<&GiftStruct::icon>(21, "icon"),
    field<&GiftStruct::action_type>(22, "action_type"),
};
constexpr Table<GiftStruct> kGiftStruct{"GiftStruct", kGiftStructFields};

// Covers 1 to 20, 25 to 30 and 32 to 36, leaving 21 to 24 and 31 unmapped. Several counts sit
// close together and are easy to swap: group_count is 4, repeat_count 5, combo_count 6 and
// total_count 29. A swapped pair could still compile if the members share a type, and would then
// put the values in the wrong places.
constexpr Field<GiftMessage> kGiftMessageFields[] = {
    field<&GiftMessage::common>(1, "common"),
    field<&GiftMessage::gift_id>(2, "gift_id"),
    field<&GiftMessage::fan_ticket_count>(3, "fan_ticket_count"),
    field<&GiftMessage::group_count>(4, "group_count"),
    field<&GiftMessage::repeat_count>(5, "repeat_count"),
    field<&GiftMessage::combo_count>(6, "combo_count"),
    field<&GiftMessage::user>(7, "user"),
    field<&GiftMessage::to_user>(8, "to_user"),
    field<&GiftMessage::repeat_end>(9, "repeat_end"),
    field<&GiftMessage::text_effect>(10, "text_effect"),
    field<&GiftMessage::group_id>(11, "group_id"),
    field<&GiftMessage::income_taskgifts>(12, "income_taskgifts"),
    field<&GiftMessage::room_fan_ticket_count>(13, "room_fan_ticket_count"),
    field<&GiftMessage::priority>(14, "priority"),
    field<&GiftMessage::gift>(15, "gift"),
    field<&GiftMessage::log_id>(16, "log_id"),
    field<&GiftMessage::send_type>(17, "send_type"),
    field<&GiftMessage::public_area_common>(18, "public_area_common"),
    field<&GiftMessage::tray_display_text>(19, "tray_display_text"),
    field<&GiftMessage::banned_display_effects>(20, "banned_display_effects"),
    field<&GiftMessage::display_for_self>(25, "display_for_self"),
    field<&GiftMessage::interact_gift_info>(26, "interact_gift_info"),
    field<&GiftMessage::diy_item_info>(27, "diy_item_info"),
    field<&GiftMessage::min_asset_set_list>(28, "min_asset_set_list"),
    field<&GiftMessage::total_count>(29, "total_count"),
    field<&GiftMessage::client_gift_source>(30, "client_gift_source"),
    field<&GiftMessage::to_user_ids_list>(32, "to_user_ids_list"),
    field<&GiftMessage::send_time>(33, "send_time"),
    field<&GiftMessage::force_display_effects>(34, "force_display_effects"),
    field<&GiftMessage::trace_id>(35, "trace_id"),
    field<&GiftMessage::effect_display_ts>(36, "effect_display_ts"),
};
constexpr Table<GiftMessage> kGiftMessage{"GiftMessage", kGiftMessageFields};

// The entries run in ascending number with no number used twice, as in every array of this file;
// keep that when adding one.
constexpr Field<LandscapeAreaCommon> kLandscapeFields[] = {
    field<&LandscapeAreaCommon::show_head>(1, "show_head"),
    field<&LandscapeAreaCommon::show_nickname>(2, "show_nickname"),
    field<&LandscapeAreaCommon::show_font_color>(3, "show_font_color"),
    field<&LandscapeAreaCommon::color_value_list>(4, "color_value_list"),
    field<&LandscapeAreaCommon::comment_type_tags_list>(5, "comment_type_tags_list"),
};
constexpr Table<LandscapeAreaCommon> kLandscape{"LandscapeAreaCommon", kLandscapeFields};

// Numbers 8, 14 and 19 are unmapped. decode_live_chat moves the whole filled record into its
// normaliser, so a member added here reaches that step without any change to the decode function.
constexpr Field<ChatMessage> kChatFields[] = {
    field<&ChatMessage::common>(1, "common"),
    field<&ChatMessage::user>(2, "user"),
    field<&ChatMessage::content>(3, "content"),
    field<&ChatMessage::visible_to_sender>(4, "visible_to_sender"),
    field<&ChatMessage::background_image>(5, "background_image"),
    field<&ChatMessage::full_screen_text_color>(6, "full_screen_text_color"),
    field<&ChatMessage::background_image_v2>(7, "background_image_v2"),
    field<&ChatMessage::public_area_common>(9, "public_area_common"),
    field<&ChatMessage::gift_image>(10, "gift_image"),
    field<&ChatMessage::agree_msg_id>(11, "agree_msg_id"),
    field<&ChatMessage::priority_level>(12, "priority_level"),
    field<&ChatMessage::landscape_area_common>(13, "landscape_area_common"),
    field<&ChatMessage::event_time>(15, "event_time"),
    field<&ChatMessage::send_review>(16, "send_review"),
    field<&ChatMessage::from_intercom>(17, "from_intercom"),
    field<&ChatMessage::intercom_hide_user_card>(18, "intercom_hide_user_card"),
    field<&ChatMessage::chat_by>(20, "chat_by"),
    field<&ChatMessage::individual_chat_priority>(21, "individual_chat_priority"),
    field<&ChatMessage::rtf_content>(22, "rtf_content"),
};
constexpr Table<ChatMessage> kChat{"ChatMessage", kChatFields};

// This record has its own table and overload, so it can be decoded by type like the message
// records, although no decode function names it directly.
constexpr Field<DoubleLikeDetail> kDoubleLikeFields[] = {
    field<&DoubleLikeDetail::double_flag>(1, "double_flag"),
    field<&DoubleLikeDetail::seq_id>(2, "seq_id"),
    field<&DoubleLikeDetail::renewals_num>(3, "renewals_num"),
    field<&DoubleLikeDetail::triggers_num>(4, "triggers_num"),
};
constexpr Table<DoubleLikeDetail> kDoubleLike{"DoubleLikeDetail", kDoubleLikeFields};

// Numbering starts again at 1 in each record, so 1 and 2 here are unrelated to 1 and 2 in
// LikeMessage.
constexpr Field<DisplayControlInfo> kDisplayControlFields[] = {
    field<&DisplayControlInfo::show_text>(1, "show_text"),
    field<&DisplayControlInfo::show_icons>(2, "show_icons"),
};
constexpr Table<DisplayControlInfo> kDisplayControl{"DisplayControlInfo", kDisplayControlFields};

constexpr Field<PicoDisplayInfo> kPicoFields[] = {
    field<&PicoDisplayInfo::combo_sum_count>(1, "combo_sum_count"),
    field<&PicoDisplayInfo::emoji>(2, "emoji"),
    field<&PicoDisplayInfo::emoji_icon>(3, "emoji_icon"),
    field<&PicoDisplayInfo::emoji_text>(4, "emoji_text"),
};
constexpr Table<PicoDisplayInfo> kPico{"PicoDisplayInfo", kPicoFields};

// Runs from 1 to 11 without a gap. Fields 1, 2, 3 and 5 match the webcast like message, whose
// like_count and total_like_count are count and total here; the rest exist only on this side.
constexpr Field<LikeMessage> kLikeFields[] = {
    field<&LikeMessage::common>(1, "common"),
    field<&LikeMessage::count>(2, "count"),
    field<&LikeMessage::total>(3, "total"),
    field<&LikeMessage::color>(4, "color"),
    field<&LikeMessage::user>(5, "user"),
    field<&LikeMessage::icon>(6, "icon"),
    field<&LikeMessage::double_like_detail>(7, "double_like_detail"),
    field<&LikeMessage::display_control_info>(8, "display_control_info"),
    field<&LikeMessage::linkmic_guest_uid>(9, "linkmic_guest_uid"),
    field<&LikeMessage::scene>(10, "scene"),
    field<&LikeMessage::pico_display_info>(11, "pico_display_info"),
};
constexpr Table<LikeMessage> kLike{"LikeMessage", kLikeFields};

// Runs from 1 to 21 without a gap. The member operator_ ends in an underscore because operator is
// a C++ keyword, while its text name stays "operator".
constexpr Field<MemberMessage> kMemberFields[] = {
    field<&MemberMessage::common>(1, "common"),
    field<&MemberMessage::user>(2, "user"),
    field<&MemberMessage::member_count>(3, "member_count"),
    field<&MemberMessage::operator_>(4, "operator"),
    field<&MemberMessage::is_set_to_admin>(5, "is_set_to_admin"),
    field<&MemberMessage::is_top_user>(6, "is_top_user"),
    field<&MemberMessage::rank_score>(7, "rank_score"),
    field<&MemberMessage::top_user_no>(8, "top_user_no"),
    field<&MemberMessage::enter_type>(9, "enter_type"),
    field<&MemberMessage::action>(10, "action"),
    field<&MemberMessage::action_description>(11, "action_description"),
    field<&MemberMessage::user_id>(12, "user_id"),
    field<&MemberMessage::effect_config>(13, "effect_config"),
    field<&MemberMessage::pop_str>(14, "pop_str"),
    field<&MemberMessage::enter_effect_config>(15, "enter_effect_config"),
    field<&MemberMessage::background_image>(16, "background_image"),
    field<&MemberMessage::background_image_v2>(17, "background_image_v2"),
    field<&MemberMessage::anchor_display_text>(18, "anchor_display_text"),
    field<&MemberMessage::public_area_common>(19, "public_area_common"),
    field<&MemberMessage::user_enter_tip_type>(20, "user_enter_tip_type"),
    field<&MemberMessage::anchor_enter_tip_type>(21, "anchor_enter_tip_type"),
};
constexpr Table<MemberMessage> kMember{"MemberMessage", kMemberFields};

// decode_live_social works out the kind from this record first and converts the user only if the
// kind is not none, so the user can be decoded and still go unused.
constexpr Field<SocialMessage> kSocialFields[] = {
    field<&SocialMessage::common>(1, "common"),
    field<&SocialMessage::user>(2, "user"),
    field<&SocialMessage::share_type>(3, "share_type"),
    field<&SocialMessage::action>(4, "action"),
};
constexpr Table<SocialMessage> kSocial{"SocialMessage", kSocialFields};

}  // namespace

// These overloads sit beside the record types in the douyin namespace, so an unqualified call with
// a pointer to such a record finds them by argument-dependent lookup. They lie outside the unnamed
// namespace, unlike the tables, so other source files can link to them.
const Table<TextEffect>& wire_table(const TextEffect*) { return kTextEffect; }
const Table<GiftImPriority>& wire_table(const GiftImPriority*) { return kPriority; }
const Table<GiftStruct>& wire_table(const GiftStruct*) { return kGiftStruct; }
const Table<GiftMessage>& wire_table(const GiftMessage*) { return kGiftMessage; }
const Table<LandscapeAreaCommon>& wire_table(const LandscapeAreaCommon*) { return kLandscape; }
const Table<ChatMessage>& wire_table(const ChatMessage*) { return kChat; }
const Table<DoubleLikeDetail>& wire_table(const DoubleLikeDetail*) { return kDoubleLike; }
const Table<DisplayControlInfo>& wire_table(const DisplayControlInfo*) { return kDisplayControl; }
const Table<PicoDisplayInfo>& wire_table(const PicoDisplayInfo*) { return kPico; }
const Table<LikeMessage>& wire_table(const LikeMessage*) { return kLike; }
const Table<MemberMessage>& wire_table(const MemberMessage*) { return kMember; }
const Table<SocialMessage>& wire_table(const SocialMessage*) { return kSocial; }

}  // namespace zelto::collector::douyin
