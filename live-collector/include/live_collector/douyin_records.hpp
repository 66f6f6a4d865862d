/*
 * Declares plain records that mirror Protobuf messages, with the field number noted beside each
 * member. Every record has a wire_table overload that leads the table-driven decoder to its rows,
 * and larger records nest smaller ones: a ControlMessage holds a Common, and the effect records
 * hold a Text, whose pieces hold users, gifts and images. Nested records are held by value, so a
 * type must be complete before another uses it, which fixes the order of the declarations. Single
 * nested records are optional and show whether they were sent, while a scalar left at its default
 * does not.
 */
#pragma once
// The Douyin message header `Common`, the display text `Text` with its
// pieces, `PublicAreaCommon`, `TextEffectDetail`, `EffectConfig`, and the
// live-end `ControlMessage` that the Douyin collector reads itself.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/wire/wire_table.hpp"
#include "live_collector/douyin_image_records.hpp"
#include "live_collector/douyin_user_records.hpp"

namespace zelto::collector::douyin {

/// The header of every Douyin message body.
struct Common {
  std::string method;                        // 1
  // Message::msg_id in collector_events.hpp is signed, so an id of 2^63 or more turns negative if
  // it is copied there.
  std::uint64_t msg_id = 0;                  // 2, unsigned
  std::uint64_t room_id = 0;                 // 3, unsigned
  std::int64_t create_time = 0;              // 4, signed
  std::int32_t monitor = 0;                  // 5
  bool is_show_msg = false;                  // 6
  std::string describe;                      // 7
  // Number 8 has no member here, and neither has 16 further down; the numbers, not the order of
  // the members, tie this record to the wire.
  std::int64_t fold_type = 0;                // 9
  std::int64_t anchor_fold_type = 0;         // 10
  std::int64_t priority_score = 0;           // 11
  // Text, unlike the 64-bit integer log_id that douyin_ack_frame takes.
  std::string log_id;                        // 12
  std::string msg_process_filter_k;          // 13
  std::string msg_process_filter_v;          // 14
  std::optional<User> user;                  // 15
  std::int64_t anchor_fold_type_v2 = 0;      // 17
  std::int64_t process_at_sei_time_ms = 0;   // 18
  std::int64_t random_dispatch_ms = 0;       // 19
  bool is_dispatch = false;                  // 20
  std::int64_t channel_id = 0;               // 21
  std::int64_t diff_sei2abs_second = 0;      // 22
  std::int64_t anchor_fold_duration = 0;     // 23
};

// Has the same members as TextPiecePatternRef but is a separate type with its own wire_table
// overload, so a change to one does not carry over to the other.
struct PatternRef {
  std::string key;              // 1
  std::string default_pattern;  // 2
};

struct TextPieceUser {
  std::optional<User> user;  // 1
  bool with_colon = false;   // 2
};

struct TextPieceGift {
  // Stays 0 when not sent, so a missing id and an id of 0 look the same.
  std::int64_t gift_id = 0;             // 1
  std::optional<PatternRef> name_ref;   // 2
};

struct TextPieceHeart {
  std::string color;  // 1
};

struct TextPiecePatternRef {
  std::string key;              // 1
  std::string default_pattern;  // 2
};

struct TextPieceImage {
  std::optional<Image> image;  // 1
  // As a fixed 32-bit value its key is 2 << 3 | 5 = 0x15; a varint under the same number has a
  // different wire type.
  float scaling_rate = 0.0f;   // 2, fixed 32 bits
};

/// One piece of a display text; the value parts are independent.
struct TextPiece {
  // Being a bool, it keeps only whether the number sent was zero; 1 and 7 both end up as true.
  bool type = false;                                     // 1
  std::optional<TextFormat> format;                      // 2
  // An empty string does not show whether the field was sent, unlike the optional parts below.
  std::string string_value;                              // 3
  // Nothing makes these parts exclude each other, so several can be present in one piece. Readers
  // must test each optional before using it and cannot rely on finding exactly one.
  std::optional<TextPieceUser> user_value;               // 4
  std::optional<TextPieceGift> gift_value;               // 5
  std::optional<TextPieceHeart> heart_value;             // 6
  std::optional<TextPiecePatternRef> pattern_ref_value;  // 7
  std::optional<TextPieceImage> image_value;             // 8
};

/// A display text: a pattern and its pieces.
struct Text {
  std::string key;                           // 1
  std::string default_patter;                // 2 (the schema's spelling)
  std::optional<TextFormat> default_format;  // 3
  // Repeated records are appended as they arrive, so the vector keeps the wire order.
  std::vector<TextPiece> pieces_list;        // 4
};

struct PublicAreaCommon {
  std::optional<Image> user_label;             // 1
  std::int64_t user_consume_in_room = 0;       // 2
  std::int64_t user_send_gift_cnt_in_room = 0; // 3
};

/// One orientation of a gift's text effect.
struct TextEffectDetail {
  // Absent and present but empty are different states here: a field of length 0 still creates the
  // Text.
  std::optional<Text> text;        // 1
  std::int32_t text_font_size = 0; // 2
  std::optional<Image> background; // 3
  std::int32_t start = 0;          // 4
  std::int32_t duration = 0;       // 5
  std::int32_t x = 0;              // 6
  std::int32_t y = 0;              // 7
  std::int32_t width = 0;          // 8
  std::int32_t height = 0;         // 9
  std::int32_t shadow_dx = 0;      // 10
  std::int32_t shadow_dy = 0;      // 11
  std::int32_t shadow_radius = 0;  // 12
  std::string shadow_color;        // 13
  std::string stroke_color;        // 14
  std::int32_t stroke_width = 0;   // 15
};

/// The visual effect of a member's entry.
struct EffectConfig {
  std::int64_t type = 0;                                   // 1
  std::optional<Image> icon;                               // 2
  std::int64_t avatar_pos = 0;                             // 3
  std::optional<Text> text;                                // 4
  std::optional<Image> text_icon;                          // 5
  std::int32_t stay_time = 0;                              // 6
  std::int64_t anim_asset_id = 0;                          // 7
  std::optional<Image> badge;                              // 8
  // Packed, the key is 9 << 3 | 2 = 0x4a and one length covers the run; unpacked, each number has
  // its own key 0x48. Both forms append to the same vector.
  std::vector<std::int64_t> flex_setting_array_list;       // 9, packed or not
  std::optional<Image> text_icon_overlay;                  // 10
  std::optional<Image> animated_badge;                     // 11
  bool has_sweep_light = false;                            // 12
  std::vector<std::int64_t> text_flex_setting_array_list;  // 13, packed or not
  std::int64_t center_anim_asset_id = 0;                   // 14
  std::optional<Image> dynamic_image;                      // 15
  // A later entry with the same key replaces the earlier one, and iteration follows the sorted
  // keys, not the wire order.
  std::map<std::string, std::string> extra_map;            // 16
  std::int64_t mp4_anim_asset_id = 0;                      // 17
  std::int64_t priority = 0;                               // 18
  std::int64_t max_wait_time = 0;                          // 19
  std::string dress_id;                                    // 20
  std::int64_t alignment = 0;                              // 21
  std::int64_t alignment_offset = 0;                       // 22
};

/// The Douyin live-end control message.
struct ControlMessage {
  std::optional<Common> common;  // 1
  // Reads 0 both when the field is missing and when 0 was sent.
  std::int32_t status = 0;       // 2
};

// The pointer serves to pick the overload by record type. A new record needs its own overload in
// this namespace, where argument-dependent lookup finds it.
const wire::Table<Common>& wire_table(const Common*);
const wire::Table<PatternRef>& wire_table(const PatternRef*);
const wire::Table<TextPieceUser>& wire_table(const TextPieceUser*);
const wire::Table<TextPieceGift>& wire_table(const TextPieceGift*);
const wire::Table<TextPieceHeart>& wire_table(const TextPieceHeart*);
const wire::Table<TextPiecePatternRef>& wire_table(const TextPiecePatternRef*);
const wire::Table<TextPieceImage>& wire_table(const TextPieceImage*);
const wire::Table<TextPiece>& wire_table(const TextPiece*);
const wire::Table<Text>& wire_table(const Text*);
const wire::Table<PublicAreaCommon>& wire_table(const PublicAreaCommon*);
const wire::Table<TextEffectDetail>& wire_table(const TextEffectDetail*);
const wire::Table<EffectConfig>& wire_table(const EffectConfig*);
const wire::Table<ControlMessage>& wire_table(const ControlMessage*);

// Merge operations (see webcast_records.hpp for the shape).

bool decode_douyin_common(wire::WireType type, Common& target, wire::Cursor& in, std::uint32_t budget,
                          wire::DecodeError& error);
// Merges into target instead of resetting it, so fields that this occurrence leaves out keep their
// earlier values; start from a fresh Text unless that is wanted. The budget is passed by value, so
// the caller's copy does not change.
bool decode_webcast_text(wire::WireType type, Text& target, wire::Cursor& in, std::uint32_t budget,
                         wire::DecodeError& error);
bool decode_public_area_common(wire::WireType type, PublicAreaCommon& target, wire::Cursor& in,
                               std::uint32_t budget, wire::DecodeError& error);
bool decode_text_effect_detail(wire::WireType type, TextEffectDetail& target, wire::Cursor& in,
                               std::uint32_t budget, wire::DecodeError& error);
// The Text and Image members are merged in the same way when they occur again, while both integer
// arrays grow with each occurrence.
bool decode_effect_config(wire::WireType type, EffectConfig& target, wire::Cursor& in, std::uint32_t budget,
                          wire::DecodeError& error);

/// A whole buffer as one `Common`, or the decode error's text form.
Result<Common> decode_douyin_common(std::span<const std::uint8_t> bytes);
/// A whole buffer as the live-end `ControlMessage`.
Result<ControlMessage> decode_douyin_control_message(std::span<const std::uint8_t> bytes);

}  // namespace zelto::collector::douyin
