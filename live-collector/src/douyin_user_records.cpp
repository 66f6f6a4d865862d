/*
 * Holds the field tables for the Douyin user record and the smaller records that go with it, such
 * as pay grade, fan club and follow counts. As with the other Douyin records, constant tables tie
 * struct members to protobuf field numbers, and wire_table hands out the right one by type. Two
 * functions merge a user or a fan club's data into a target the caller supplies. There is no
 * mutable state, so the functions can be called in any order.
 */
#include "live_collector/douyin_user_records.hpp"

namespace zelto::collector::douyin {
namespace {

using wire::Field;
using wire::Table;
using wire::field;

// The counts appear twice, as fields 1 and 2 and again as the _str fields 6 and 7. They are
// decoded independently, so neither form is computed from the other. Note the crossed order:
// following is 1 and follower 2, but the text of follower is 6 and that of following 7.
constexpr Field<FollowInfo> kFollowFields[] = {
    field<&FollowInfo::following_count>(1, "following_count"),
    field<&FollowInfo::follower_count>(2, "follower_count"),
    field<&FollowInfo::follow_status>(3, "follow_status"),
    field<&FollowInfo::push_status>(4, "push_status"),
    field<&FollowInfo::remark_name>(5, "remark_name"),
    field<&FollowInfo::follower_count_str>(6, "follower_count_str"),
    field<&FollowInfo::following_count_str>(7, "following_count_str"),
};
constexpr Table<FollowInfo> kFollow{"FollowInfo", kFollowFields};

constexpr Field<GradeIcon> kGradeIconFields[] = {
    field<&GradeIcon::icon>(1, "icon"),
    field<&GradeIcon::icon_diamond>(2, "icon_diamond"),
    field<&GradeIcon::level>(3, "level"),
    field<&GradeIcon::level_str>(4, "level_str"),
};
constexpr Table<GradeIcon> kGradeIcon{"GradeIcon", kGradeIconFields};

// This table is built from a name alone, without rows, so no member of BuffInfo is tied to a field
// number. It still has to exist, because wire_table returns a reference to it.
constexpr Table<BuffInfo> kBuffInfo{"BuffInfo"};

// The numbers jump from 26 to 1001, so the list cannot be numbered by counting rows. The key of
// field 1001 starts at 1001 times 8, or 8008, which a varint stores in two bytes. Row 6, level, is
// the one normalize_douyin_user reads as the user's level.
constexpr Field<PayGrade> kPayGradeFields[] = {
    field<&PayGrade::total_diamond_count>(1, "total_diamond_count"),
    field<&PayGrade::diamond_icon>(2, "diamond_icon"),
    field<&PayGrade::name>(3, "name"),
    field<&PayGrade::icon>(4, "icon"),
    field<&PayGrade::next_name>(5, "next_name"),
    field<&PayGrade::level>(6, "level"),
    field<&PayGrade::next_icon>(7, "next_icon"),
    field<&PayGrade::next_diamond>(8, "next_diamond"),
    field<&PayGrade::now_diamond>(9, "now_diamond"),
    field<&PayGrade::this_grade_min_diamond>(10, "this_grade_min_diamond"),
    field<&PayGrade::this_grade_max_diamond>(11, "this_grade_max_diamond"),
    field<&PayGrade::pay_diamond_bak>(12, "pay_diamond_bak"),
    field<&PayGrade::grade_describe>(13, "grade_describe"),
    field<&PayGrade::grade_icon_list>(14, "grade_icon_list"),
    field<&PayGrade::screen_chat_type>(15, "screen_chat_type"),
    field<&PayGrade::im_icon>(16, "im_icon"),
    field<&PayGrade::im_icon_with_level>(17, "im_icon_with_level"),
    field<&PayGrade::live_icon>(18, "live_icon"),
    field<&PayGrade::new_im_icon_with_level>(19, "new_im_icon_with_level"),
    field<&PayGrade::new_live_icon>(20, "new_live_icon"),
    field<&PayGrade::upgrade_need_consume>(21, "upgrade_need_consume"),
    field<&PayGrade::next_privileges>(22, "next_privileges"),
    field<&PayGrade::background>(23, "background"),
    field<&PayGrade::background_back>(24, "background_back"),
    field<&PayGrade::score>(25, "score"),
    field<&PayGrade::buff_info>(26, "buff_info"),
    field<&PayGrade::grade_banner>(1001, "grade_banner"),
    field<&PayGrade::profile_dialog_bg>(1002, "profile_dialog_bg"),
    field<&PayGrade::profile_dialog_bg_back>(1003, "profile_dialog_bg_back"),
};
constexpr Table<PayGrade> kPayGrade{"PayGrade", kPayGradeFields};

constexpr Field<UserBadge> kUserBadgeFields[] = {
    field<&UserBadge::icons>(1, "icons"),
    field<&UserBadge::title>(2, "title"),
};
constexpr Table<UserBadge> kUserBadge{"UserBadge", kUserBadgeFields};

constexpr Field<FansClubData> kFansClubDataFields[] = {
    field<&FansClubData::club_name>(1, "club_name"),
    field<&FansClubData::level>(2, "level"),
    field<&FansClubData::user_fans_club_status>(3, "user_fans_club_status"),
    field<&FansClubData::badge>(4, "badge"),
    field<&FansClubData::available_gift_ids>(5, "available_gift_ids"),
    field<&FansClubData::anchor_id>(6, "anchor_id"),
};
constexpr Table<FansClubData> kFansClubData{"FansClubData", kFansClubDataFields};

// Both fields are kept as separate members, and no choice between them is made while decoding.
constexpr Field<FansClub> kFansClubFields[] = {
    field<&FansClub::data>(1, "data"),
    field<&FansClub::prefer_data>(2, "prefer_data"),
};
constexpr Table<FansClub> kFansClub{"FansClub", kFansClubFields};

// The numbering has several gaps: 25 is absent, 29 is followed by 38, 38 by 46, and 46 by 1022.
// normalize_douyin_user depends on fields 1, 3, 9, 23, 38 and 46, so a wrong number there would
// show up as a missing id, name, avatar or level in the live records.
constexpr Field<User> kUserFields[] = {
    field<&User::id>(1, "id"),
    field<&User::short_id>(2, "short_id"),
    field<&User::nick_name>(3, "nick_name"),
    field<&User::gender>(4, "gender"),
    field<&User::signature>(5, "signature"),
    field<&User::level>(6, "level"),
    field<&User::birthday>(7, "birthday"),
    field<&User::telephone>(8, "telephone"),
    field<&User::avatar_thumb>(9, "avatar_thumb"),
    field<&User::avatar_medium>(10, "avatar_medium"),
    field<&User::avatar_large>(11, "avatar_large"),
    field<&User::verified>(12, "verified"),
    field<&User::experience>(13, "experience"),
    field<&User::city>(14, "city"),
    field<&User::status>(15, "status"),
    field<&User::create_time>(16, "create_time"),
    field<&User::modify_time>(17, "modify_time"),
    field<&User::secret>(18, "secret"),
    field<&User::share_qrcode_uri>(19, "share_qrcode_uri"),
    field<&User::income_share_percent>(20, "income_share_percent"),
    field<&User::badge_image_list>(21, "badge_image_list"),
    field<&User::follow_info>(22, "follow_info"),
    field<&User::pay_grade>(23, "pay_grade"),
    field<&User::fans_club>(24, "fans_club"),
    field<&User::special_id>(26, "special_id"),
    field<&User::avatar_border>(27, "avatar_border"),
    field<&User::medal>(28, "medal"),
    field<&User::real_time_icons_list>(29, "real_time_icons_list"),
    field<&User::display_id>(38, "display_id"),
    field<&User::sec_uid>(46, "sec_uid"),
    field<&User::fan_ticket_count>(1022, "fan_ticket_count"),
    field<&User::id_str>(1028, "id_str"),
    field<&User::age_range>(1045, "age_range"),
};
constexpr Table<User> kUser{"User", kUserFields};

}  // namespace

// Chosen by pointer type alone; the pointer's value is never looked at.
const Table<FollowInfo>& wire_table(const FollowInfo*) { return kFollow; }
const Table<GradeIcon>& wire_table(const GradeIcon*) { return kGradeIcon; }
// The table without rows is served like the others, so generic code needs no special case for
// BuffInfo.
const Table<BuffInfo>& wire_table(const BuffInfo*) { return kBuffInfo; }
const Table<PayGrade>& wire_table(const PayGrade*) { return kPayGrade; }
const Table<UserBadge>& wire_table(const UserBadge*) { return kUserBadge; }
const Table<FansClubData>& wire_table(const FansClubData*) { return kFansClubData; }
const Table<FansClub>& wire_table(const FansClub*) { return kFansClub; }
const Table<User>& wire_table(const User*) { return kUser; }

// Passes the caller's cursor and budget straight through and returns the merge's own verdict, so a
// false result has to be handled by the caller.
bool decode_webcast_user(wire::WireType type, User& target, wire::Cursor& in, std::uint32_t budget,
                         wire::DecodeError& error) {
  return wire::merge_message(kUser, target, in, type, budget, error);
}

// Decodes the inner data record on its own, without the FansClub that holds it as a member.
bool decode_fans_club_data(wire::WireType type, FansClubData& target, wire::Cursor& in, std::uint32_t budget,
                           wire::DecodeError& error) {
  return wire::merge_message(kFansClubData, target, in, type, budget, error);
}

}  // namespace zelto::collector::douyin
