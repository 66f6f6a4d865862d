/*
 * Lays out a decoded Douyin user in memory and declares the field tables that connect it to the
 * wire. The number in a trailing comment is the wire field number, so the numbers, not the order
 * of the members, decide which value lands where. Single nested records are std::optional and keep
 * their absence visible, while plain numbers, texts and flags show their default when the field
 * never occurs. A filled User is later flattened by normalize_douyin_user into the dialect-neutral
 * LiveUserRecord.
 */
#pragma once
// The Douyin `User` record and the records nested in it: `FollowInfo`,
// `PayGrade` with its `GradeIcon` list, and `FansClub` with `FansClubData`
// and `UserBadge`. The TikTok `User` (webcast_records.hpp) is a different
// record.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/wire/wire_table.hpp"
#include "live_collector/douyin_image_records.hpp"

namespace zelto::collector::douyin {

// The two counts exist as numbers and again as texts, and nothing here keeps the two forms in
// step. A count of 0 can be a sent zero or a field that never occurred.
struct FollowInfo {
  std::int64_t following_count = 0;  // 1
  std::int64_t follower_count = 0;   // 2
  std::int64_t follow_status = 0;    // 3
  std::int64_t push_status = 0;      // 4
  std::string remark_name;           // 5
  std::string follower_count_str;    // 6
  std::string following_count_str;   // 7
};

struct GradeIcon {
  // Test this before reading it: an entry without a picture leaves it empty, and dereferencing an
  // empty optional is undefined behaviour.
  std::optional<Image> icon;       // 1
  std::int64_t icon_diamond = 0;   // 2
  std::int64_t level = 0;          // 3
  std::string level_str;           // 4
};

/// A record without fields: only its presence is kept.
struct BuffInfo {};

/// The spending grade of a user.
struct PayGrade {
  std::int64_t total_diamond_count = 0;          // 1
  std::optional<Image> diamond_icon;             // 2
  std::string name;                              // 3
  std::optional<Image> icon;                     // 4
  std::string next_name;                         // 5
  std::int64_t level = 0;                        // 6, signed
  std::optional<Image> next_icon;                // 7
  std::int64_t next_diamond = 0;                 // 8
  std::int64_t now_diamond = 0;                  // 9
  std::int64_t this_grade_min_diamond = 0;       // 10
  std::int64_t this_grade_max_diamond = 0;       // 11
  std::int64_t pay_diamond_bak = 0;              // 12
  std::string grade_describe;                    // 13
  std::vector<GradeIcon> grade_icon_list;        // 14
  std::int64_t screen_chat_type = 0;             // 15
  std::optional<Image> im_icon;                  // 16
  std::optional<Image> im_icon_with_level;       // 17
  std::optional<Image> live_icon;                // 18
  std::optional<Image> new_im_icon_with_level;   // 19
  std::optional<Image> new_live_icon;            // 20
  std::int64_t upgrade_need_consume = 0;         // 21
  std::string next_privileges;                   // 22
  std::optional<Image> background;               // 23
  std::optional<Image> background_back;          // 24
  std::int64_t score = 0;                        // 25
  std::optional<BuffInfo> buff_info;             // 26
  // The field numbers jump from 26 to 1001 here. A new member takes the number the wire uses for
  // it, not the next one in this list.
  std::string grade_banner;                      // 1001
  std::optional<Image> profile_dialog_bg;        // 1002
  std::optional<Image> profile_dialog_bg_back;   // 1003
};

/// A fan-club badge: pictures by key.
struct UserBadge {
  // Iteration runs in ascending key order whatever the arrival order: pictures received under keys
  // 4 and 2 are read as 2, then 4. Use find for a lookup, because operator[] would insert an empty
  // Image for a missing key.
  std::map<std::int32_t, Image> icons;  // 1
  std::string title;                    // 2
};

struct FansClubData {
  std::string club_name;                          // 1
  std::int32_t level = 0;                         // 2
  std::int32_t user_fans_club_status = 0;         // 3
  std::optional<UserBadge> badge;                 // 4
  // Both encodings give the same list: ids 5 and 7 may come as one field holding the two values or
  // as two occurrences of field 5, and either way the result is {5, 7}.
  std::vector<std::int64_t> available_gift_ids;   // 5, packed or not
  std::int64_t anchor_id = 0;                     // 6
};

struct FansClub {
  std::optional<FansClubData> data;                      // 1
  // The values have the same type as `data`, so a member added to FansClubData appears in both
  // places. The map can be filled while `data` is empty, so check each on its own.
  std::map<std::int32_t, FansClubData> prefer_data;      // 2
};

/// A person in a Douyin message (sender, recipient, header user, text piece).
struct User {
  // Unsigned over the full 64 bits: an id above 9223372036854775807 does not fit a signed 64-bit
  // integer, so keep the type when passing it on.
  std::uint64_t id = 0;                        // 1
  std::int64_t short_id = 0;                   // 2
  // An empty text stands for both a missing and an empty field. LiveUserRecord holds its texts as
  // absent or non-empty, so an empty name must not be copied there as a present value.
  std::string nick_name;                       // 3
  std::int32_t gender = 0;                     // 4
  std::string signature;                       // 5
  std::int32_t level = 0;                      // 6
  std::int64_t birthday = 0;                   // 7
  std::string telephone;                       // 8
  std::optional<Image> avatar_thumb;           // 9
  std::optional<Image> avatar_medium;          // 10
  std::optional<Image> avatar_large;           // 11
  bool verified = false;                       // 12
  std::int32_t experience = 0;                 // 13
  std::string city;                            // 14
  std::int32_t status = 0;                     // 15
  std::int64_t create_time = 0;                // 16
  std::int64_t modify_time = 0;                // 17
  std::int32_t secret = 0;                     // 18
  std::string share_qrcode_uri;                // 19
  std::int32_t income_share_percent = 0;       // 20
  std::vector<Image> badge_image_list;         // 21
  std::optional<FollowInfo> follow_info;       // 22
  std::optional<PayGrade> pay_grade;           // 23
  std::optional<FansClub> fans_club;           // 24
  // Field 25 is not listed, so it is skipped. Closing the gap by renumbering would load a
  // different field into this member.
  std::string special_id;                      // 26
  std::optional<Image> avatar_border;          // 27
  std::optional<Image> medal;                  // 28
  std::vector<Image> real_time_icons_list;     // 29
  std::string display_id;                      // 38
  std::string sec_uid;                         // 46
  std::int64_t fan_ticket_count = 0;           // 1022
  std::string id_str;                          // 1028
  std::int32_t age_range = 0;                  // 1045
};

// The parameter serves to select the overload by its pointer type. Argument-dependent lookup
// searches the namespace of the record, so a table for a new record belongs in the same namespace
// as its struct.
const wire::Table<FollowInfo>& wire_table(const FollowInfo*);
const wire::Table<GradeIcon>& wire_table(const GradeIcon*);
const wire::Table<BuffInfo>& wire_table(const BuffInfo*);
const wire::Table<PayGrade>& wire_table(const PayGrade*);
const wire::Table<UserBadge>& wire_table(const UserBadge*);
const wire::Table<FansClubData>& wire_table(const FansClubData*);
const wire::Table<FansClub>& wire_table(const FansClub*);
const wire::Table<User>& wire_table(const User*);

// Merge operations (see webcast_records.hpp for the shape).

bool decode_webcast_user(wire::WireType type, User& target, wire::Cursor& in, std::uint32_t budget,
                         wire::DecodeError& error);
// Works on the caller's `target` in place rather than returning a fresh record, so values from an
// earlier occurrence can stay beside those of a later one. The budget is passed by value, so the
// caller's own copy does not change.
bool decode_fans_club_data(wire::WireType type, FansClubData& target, wire::Cursor& in, std::uint32_t budget,
                           wire::DecodeError& error);

}  // namespace zelto::collector::douyin
