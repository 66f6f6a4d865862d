#pragma once
// The records that the TikTok message bodies share: the message header
// `CommonMessageData` with its `Text`, the sender `User` with its `Image` and
// badges, and `UserIdentity`. Every record here is decoded by its field table
// (core/wire/wire_table.hpp); a body decoder embeds them as fields of its own
// table (`wire::field<&WebcastChatMessage::user>(2, "user")`).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/wire/wire_table.hpp"

namespace zelto::collector::webcast {

/// A display text of the message header.
struct Text {
  std::string display_type;     // 1
  std::string default_pattern;  // 2
};

/// The header of a TikTok message body.
struct CommonMessageData {
  std::int64_t msg_id = 0;            // 2
  std::int64_t room_id = 0;           // 3
  std::int64_t create_time = 0;       // 4
  std::optional<Text> display_text;   // 8
};

/// A picture: its URLs in wire order (an empty list is a valid image).
struct Image {
  std::vector<std::string> url_list;  // 1
};

struct TextBadge {
  std::string default_pattern;  // 3
};

struct StringBadge {
  std::string str;  // 2
};

struct CombineBadge {
  std::optional<TextBadge> text;  // 3
  std::string str;                // 4
};

/// One badge of a user; `text`, `str` and `combine` are independent.
struct BadgeStruct {
  std::int32_t badge_scene = 0;          // 3
  std::optional<TextBadge> text;         // 21
  std::optional<StringBadge> str;        // 22
  std::optional<CombineBadge> combine;   // 23
};

/// The sender of a TikTok message.
struct User {
  std::uint64_t user_id = 0;              // 1
  std::string nickname;                   // 3
  std::optional<Image> profile_picture;   // 9
  std::string unique_id;                  // 38
  std::vector<BadgeStruct> badge_list;    // 64
};

/// The sender's relation to the host.
struct UserIdentity {
  bool is_gift_giver_of_anchor = false;           // 1
  bool is_subscriber_of_anchor = false;           // 2
  bool is_mutual_following_with_anchor = false;   // 3
  bool is_follower_of_anchor = false;             // 4
  bool is_moderator_of_anchor = false;            // 5
  bool is_anchor = false;                         // 6
};

const wire::Table<Text>& wire_table(const Text*);
const wire::Table<CommonMessageData>& wire_table(const CommonMessageData*);
const wire::Table<Image>& wire_table(const Image*);
const wire::Table<TextBadge>& wire_table(const TextBadge*);
const wire::Table<StringBadge>& wire_table(const StringBadge*);
const wire::Table<CombineBadge>& wire_table(const CombineBadge*);
const wire::Table<BadgeStruct>& wire_table(const BadgeStruct*);
const wire::Table<User>& wire_table(const User*);
const wire::Table<UserIdentity>& wire_table(const UserIdentity*);

// Merge operations: one length-delimited occurrence of a field whose key has
// been read (its wire type `type`), merged into `target`, with the holding
// record's nesting budget. False with `error` filled on failure; the caller
// pushes its own (record, field) pair.

bool decode_common_message_data(wire::WireType type, CommonMessageData& target, wire::Cursor& in,
                                std::uint32_t budget, wire::DecodeError& error);
bool decode_webcast_user_brief(wire::WireType type, User& target, wire::Cursor& in, std::uint32_t budget,
                               wire::DecodeError& error);
bool decode_webcast_image(wire::WireType type, Image& target, wire::Cursor& in, std::uint32_t budget,
                          wire::DecodeError& error);
bool decode_text_badge(wire::WireType type, TextBadge& target, wire::Cursor& in, std::uint32_t budget,
                       wire::DecodeError& error);
bool decode_user_identity(wire::WireType type, UserIdentity& target, wire::Cursor& in, std::uint32_t budget,
                          wire::DecodeError& error);

}  // namespace zelto::collector::webcast
