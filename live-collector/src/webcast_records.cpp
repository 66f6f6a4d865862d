/*
 * Describes the webcast record types to the wire decoder as constant tables and offers decoders
 * that run on them. Each record has an array of rows that tie a field number to a struct member,
 * wrapped in a table that carries the type's name. The tables are private to this translation
 * unit: the wire_table overloads hand them out by type, and five of the records also have a decode
 * function that passes its table to wire::merge_message. Nothing here is mutable. Supporting
 * another field takes one more row and the member it points at.
 */
#include "live_collector/webcast_records.hpp"

namespace zelto::collector::webcast {
namespace {

using wire::Field;
using wire::Table;
using wire::field;

// A number belongs to its own message: default_pattern is 2 here but 3 in TextBadge, so a row
// copied between tables needs its number checked. The quoted name is typed separately from the
// member pointer and has to follow a rename by hand.
constexpr Field<Text> kTextFields[] = {
    field<&Text::display_type>(1, "display_type"),
    field<&Text::default_pattern>(2, "default_pattern"),
};
constexpr Table<Text> kText{"Text", kTextFields};

constexpr Field<CommonMessageData> kCommonFields[] = {
    field<&CommonMessageData::msg_id>(2, "msg_id"),
    field<&CommonMessageData::room_id>(3, "room_id"),
    field<&CommonMessageData::create_time>(4, "create_time"),
    field<&CommonMessageData::display_text>(8, "display_text"),
};
constexpr Table<CommonMessageData> kCommon{"CommonMessageData", kCommonFields};

constexpr Field<Image> kImageFields[] = {
    field<&Image::url_list>(1, "url_list"),
};
constexpr Table<Image> kImage{"Image", kImageFields};

constexpr Field<TextBadge> kTextBadgeFields[] = {
    field<&TextBadge::default_pattern>(3, "default_pattern"),
};
constexpr Table<TextBadge> kTextBadge{"TextBadge", kTextBadgeFields};

constexpr Field<StringBadge> kStringBadgeFields[] = {
    field<&StringBadge::str>(2, "str"),
};
constexpr Table<StringBadge> kStringBadge{"StringBadge", kStringBadgeFields};

constexpr Field<CombineBadge> kCombineBadgeFields[] = {
    field<&CombineBadge::text>(3, "text"),
    field<&CombineBadge::str>(4, "str"),
};
constexpr Table<CombineBadge> kCombineBadge{"CombineBadge", kCombineBadgeFields};

// text and str are 21 and 22 at this level, while inside CombineBadge the members of those names
// are 3 and 4.
constexpr Field<BadgeStruct> kBadgeFields[] = {
    field<&BadgeStruct::badge_scene>(3, "badge_scene"),
    field<&BadgeStruct::text>(21, "text"),
    field<&BadgeStruct::str>(22, "str"),
    field<&BadgeStruct::combine>(23, "combine"),
};
constexpr Table<BadgeStruct> kBadge{"BadgeStruct", kBadgeFields};

constexpr Field<User> kUserFields[] = {
    field<&User::user_id>(1, "user_id"),
    field<&User::nickname>(3, "nickname"),
    field<&User::profile_picture>(9, "profile_picture"),
    field<&User::unique_id>(38, "unique_id"),
    field<&User::badge_list>(64, "badge_list"),
};
constexpr Table<User> kUser{"User", kUserFields};

constexpr Field<UserIdentity> kIdentityFields[] = {
    field<&UserIdentity::is_gift_giver_of_anchor>(1, "is_gift_giver_of_anchor"),
    field<&UserIdentity::is_subscriber_of_anchor>(2, "is_subscriber_of_anchor"),
    field<&UserIdentity::is_mutual_following_with_anchor>(3, "is_mutual_following_with_anchor"),
    field<&UserIdentity::is_follower_of_anchor>(4, "is_follower_of_anchor"),
    field<&UserIdentity::is_moderator_of_anchor>(5, "is_moderator_of_anchor"),
    field<&UserIdentity::is_anchor>(6, "is_anchor"),
};
constexpr Table<UserIdentity> kIdentity{"UserIdentity", kIdentityFields};

}  // namespace

// In these overloads the pointer only selects the table by type. It is unnamed and never read, so
// a null pointer of the right type is enough. The returned reference stays valid because the
// tables have static storage.
const Table<Text>& wire_table(const Text*) { return kText; }
const Table<CommonMessageData>& wire_table(const CommonMessageData*) { return kCommon; }
const Table<Image>& wire_table(const Image*) { return kImage; }
const Table<TextBadge>& wire_table(const TextBadge*) { return kTextBadge; }
const Table<StringBadge>& wire_table(const StringBadge*) { return kStringBadge; }
const Table<CombineBadge>& wire_table(const CombineBadge*) { return kCombineBadge; }
const Table<BadgeStruct>& wire_table(const BadgeStruct*) { return kBadge; }
const Table<User>& wire_table(const User*) { return kUser; }
const Table<UserIdentity>& wire_table(const UserIdentity*) { return kIdentity; }

// The result of merge_message is returned unchanged. target is the caller's object and is not
// reset here, so whatever it held before the call is still there when merging starts. Mind the
// argument order: type comes first here but fourth in merge_message.
bool decode_common_message_data(wire::WireType type, CommonMessageData& target, wire::Cursor& in,
                                std::uint32_t budget, wire::DecodeError& error) {
  return wire::merge_message(kCommon, target, in, type, budget, error);
}

// Runs on the same kUser table that wire_table returns for User, so a changed row affects both
// routes.
bool decode_webcast_user_brief(wire::WireType type, User& target, wire::Cursor& in, std::uint32_t budget,
                               wire::DecodeError& error) {
  return wire::merge_message(kUser, target, in, type, budget, error);
}

bool decode_webcast_image(wire::WireType type, Image& target, wire::Cursor& in, std::uint32_t budget,
                          wire::DecodeError& error) {
  return wire::merge_message(kImage, target, in, type, budget, error);
}

bool decode_text_badge(wire::WireType type, TextBadge& target, wire::Cursor& in, std::uint32_t budget,
                       wire::DecodeError& error) {
  return wire::merge_message(kTextBadge, target, in, type, budget, error);
}

bool decode_user_identity(wire::WireType type, UserIdentity& target, wire::Cursor& in, std::uint32_t budget,
                          wire::DecodeError& error) {
  return wire::merge_message(kIdentity, target, in, type, budget, error);
}

}  // namespace zelto::collector::webcast
