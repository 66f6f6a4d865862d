/*
 * Describes a family of Douyin messages as constant tables and feeds them to the generic
 * protobuf-style decoder in the wire namespace. A table joins a message name to rows, and a row
 * ties one struct member to its field number and a text label. The tables stay private here; other
 * code reaches them through the wire_table overloads, which select by argument type. Decoding has
 * two ways in: the bool functions merge one nested message into a target the caller owns, while
 * the Result functions start from a plain span of bytes. Nothing here changes at run time, so
 * calls need no particular order.
 */
#include "live_collector/douyin_records.hpp"

namespace zelto::collector::douyin {
namespace {

using wire::Field;
using wire::Table;
using wire::field;

// In the protobuf wire format a field is known by its number alone, so a wrong number here puts
// data in the wrong member or loses it. The list leaves out 8 and 16, so a row's position must not
// be read as its number: fold_type is the eighth row but field 9. Reordering members in the struct
// is harmless, since rows name them explicitly.
constexpr Field<Common> kCommonFields[] = {
    field<&Common::method>(1, "method"),
    field<&Common::msg_id>(2, "msg_id"),
    field<&Common::room_id>(3, "room_id"),
    field<&Common::create_time>(4, "create_time"),
    field<&Common::monitor>(5, "monitor"),
    field<&Common::is_show_msg>(6, "is_show_msg"),
    field<&Common::describe>(7, "describe"),
    field<&Common::fold_type>(9, "fold_type"),
    field<&Common::anchor_fold_type>(10, "anchor_fold_type"),
    field<&Common::priority_score>(11, "priority_score"),
    field<&Common::log_id>(12, "log_id"),
    field<&Common::msg_process_filter_k>(13, "msg_process_filter_k"),
    field<&Common::msg_process_filter_v>(14, "msg_process_filter_v"),
    field<&Common::user>(15, "user"),
    field<&Common::anchor_fold_type_v2>(17, "anchor_fold_type_v2"),
    field<&Common::process_at_sei_time_ms>(18, "process_at_sei_time_ms"),
    field<&Common::random_dispatch_ms>(19, "random_dispatch_ms"),
    field<&Common::is_dispatch>(20, "is_dispatch"),
    field<&Common::channel_id>(21, "channel_id"),
    field<&Common::diff_sei2abs_second>(22, "diff_sei2abs_second"),
    field<&Common::anchor_fold_duration>(23, "anchor_fold_duration"),
};
// The row array has to be declared before the table, whose initialiser names it. Both are
// constexpr at namespace scope, so they exist for the whole run and references to them never
// dangle.
constexpr Table<Common> kCommon{"Common", kCommonFields};

// The rows are typed by their record, so a member of another struct cannot slip into this list
// unnoticed.
constexpr Field<PatternRef> kPatternRefFields[] = {
    field<&PatternRef::key>(1, "key"),
    field<&PatternRef::default_pattern>(2, "default_pattern"),
};
constexpr Table<PatternRef> kPatternRef{"PatternRef", kPatternRefFields};

constexpr Field<TextPieceUser> kPieceUserFields[] = {
    field<&TextPieceUser::user>(1, "user"),
    field<&TextPieceUser::with_colon>(2, "with_colon"),
};
constexpr Table<TextPieceUser> kPieceUser{"TextPieceUser", kPieceUserFields};

constexpr Field<TextPieceGift> kPieceGiftFields[] = {
    field<&TextPieceGift::gift_id>(1, "gift_id"),
    field<&TextPieceGift::name_ref>(2, "name_ref"),
};
constexpr Table<TextPieceGift> kPieceGift{"TextPieceGift", kPieceGiftFields};

constexpr Field<TextPieceHeart> kPieceHeartFields[] = {
    field<&TextPieceHeart::color>(1, "color"),
};
constexpr Table<TextPieceHeart> kPieceHeart{"TextPieceHeart", kPieceHeartFields};

// The numbers and labels equal those of PatternRef, but the element type differs. The two lists
// therefore cannot share one array, and a change to one does not reach the other.
constexpr Field<TextPiecePatternRef> kPiecePatternRefFields[] = {
    field<&TextPiecePatternRef::key>(1, "key"),
    field<&TextPiecePatternRef::default_pattern>(2, "default_pattern"),
};
constexpr Table<TextPiecePatternRef> kPiecePatternRef{"TextPiecePatternRef", kPiecePatternRefFields};

constexpr Field<TextPieceImage> kPieceImageFields[] = {
    field<&TextPieceImage::image>(1, "image"),
    field<&TextPieceImage::scaling_rate>(2, "scaling_rate"),
};
constexpr Table<TextPieceImage> kPieceImage{"TextPieceImage", kPieceImageFields};

// The label of field 1 is written "r#type" although the member is plain type. Labels are separate
// string literals that the compiler does not compare with the member, so renaming a member leaves
// its label as it was. Fields 3 to 8 give each kind of value a member of its own.
constexpr Field<TextPiece> kPieceFields[] = {
    field<&TextPiece::type>(1, "r#type"),
    field<&TextPiece::format>(2, "format"),
    field<&TextPiece::string_value>(3, "string_value"),
    field<&TextPiece::user_value>(4, "user_value"),
    field<&TextPiece::gift_value>(5, "gift_value"),
    field<&TextPiece::heart_value>(6, "heart_value"),
    field<&TextPiece::pattern_ref_value>(7, "pattern_ref_value"),
    field<&TextPiece::image_value>(8, "image_value"),
};
constexpr Table<TextPiece> kPiece{"TextPiece", kPieceFields};

// The spelling default_patter belongs to the struct member, and the label repeats it. The spelling
// has no effect on the wire, where only number 2 counts.
constexpr Field<Text> kTextFields[] = {
    field<&Text::key>(1, "key"),
    field<&Text::default_patter>(2, "default_patter"),
    field<&Text::default_format>(3, "default_format"),
    field<&Text::pieces_list>(4, "pieces_list"),
};
constexpr Table<Text> kText{"Text", kTextFields};

constexpr Field<PublicAreaCommon> kPublicAreaFields[] = {
    field<&PublicAreaCommon::user_label>(1, "user_label"),
    field<&PublicAreaCommon::user_consume_in_room>(2, "user_consume_in_room"),
    field<&PublicAreaCommon::user_send_gift_cnt_in_room>(3, "user_send_gift_cnt_in_room"),
};
constexpr Table<PublicAreaCommon> kPublicArea{"PublicAreaCommon", kPublicAreaFields};

// Numbers run from 1 to 15 without a gap. These are the numbers whose protobuf key fits one byte,
// because the key is the number times 8 plus the wire type: 15 gives at most 127.
constexpr Field<TextEffectDetail> kEffectDetailFields[] = {
    field<&TextEffectDetail::text>(1, "text"),
    field<&TextEffectDetail::text_font_size>(2, "text_font_size"),
    field<&TextEffectDetail::background>(3, "background"),
    field<&TextEffectDetail::start>(4, "start"),
    field<&TextEffectDetail::duration>(5, "duration"),
    field<&TextEffectDetail::x>(6, "x"),
    field<&TextEffectDetail::y>(7, "y"),
    field<&TextEffectDetail::width>(8, "width"),
    field<&TextEffectDetail::height>(9, "height"),
    field<&TextEffectDetail::shadow_dx>(10, "shadow_dx"),
    field<&TextEffectDetail::shadow_dy>(11, "shadow_dy"),
    field<&TextEffectDetail::shadow_radius>(12, "shadow_radius"),
    field<&TextEffectDetail::shadow_color>(13, "shadow_color"),
    field<&TextEffectDetail::stroke_color>(14, "stroke_color"),
    field<&TextEffectDetail::stroke_width>(15, "stroke_width"),
};
constexpr Table<TextEffectDetail> kEffectDetail{"TextEffectDetail", kEffectDetailFields};

// The numbers are continuous from 1 to 22. A new row needs a number that no other row uses, and it
// must be the one the sender writes, not simply the next free one.
constexpr Field<EffectConfig> kEffectConfigFields[] = {
    field<&EffectConfig::type>(1, "r#type"),
    field<&EffectConfig::icon>(2, "icon"),
    field<&EffectConfig::avatar_pos>(3, "avatar_pos"),
    field<&EffectConfig::text>(4, "text"),
    field<&EffectConfig::text_icon>(5, "text_icon"),
    field<&EffectConfig::stay_time>(6, "stay_time"),
    field<&EffectConfig::anim_asset_id>(7, "anim_asset_id"),
    field<&EffectConfig::badge>(8, "badge"),
    field<&EffectConfig::flex_setting_array_list>(9, "flex_setting_array_list"),
    field<&EffectConfig::text_icon_overlay>(10, "text_icon_overlay"),
    field<&EffectConfig::animated_badge>(11, "animated_badge"),
    field<&EffectConfig::has_sweep_light>(12, "has_sweep_light"),
    field<&EffectConfig::text_flex_setting_array_list>(13, "text_flex_setting_array_list"),
    field<&EffectConfig::center_anim_asset_id>(14, "center_anim_asset_id"),
    field<&EffectConfig::dynamic_image>(15, "dynamic_image"),
    field<&EffectConfig::extra_map>(16, "extra_map"),
    field<&EffectConfig::mp4_anim_asset_id>(17, "mp4_anim_asset_id"),
    field<&EffectConfig::priority>(18, "priority"),
    field<&EffectConfig::max_wait_time>(19, "max_wait_time"),
    field<&EffectConfig::dress_id>(20, "dress_id"),
    field<&EffectConfig::alignment>(21, "alignment"),
    field<&EffectConfig::alignment_offset>(22, "alignment_offset"),
};
constexpr Table<EffectConfig> kEffectConfig{"EffectConfig", kEffectConfigFields};

// The shared header is an ordinary nested message at field 1, so it has its own table above and
// its fields do not appear in this list.
constexpr Field<ControlMessage> kControlFields[] = {
    field<&ControlMessage::common>(1, "common"),
    field<&ControlMessage::status>(2, "status"),
};
constexpr Table<ControlMessage> kControl{"ControlMessage", kControlFields};

}  // namespace

// The overloads in this group differ only in pointer type. The parameter is unnamed and never
// read, so the pointer serves purely to choose the table at compile time. A new record type needs
// both its table and an overload here, because code outside cannot name the private constants.
const Table<Common>& wire_table(const Common*) { return kCommon; }
const Table<PatternRef>& wire_table(const PatternRef*) { return kPatternRef; }
const Table<TextPieceUser>& wire_table(const TextPieceUser*) { return kPieceUser; }
const Table<TextPieceGift>& wire_table(const TextPieceGift*) { return kPieceGift; }
const Table<TextPieceHeart>& wire_table(const TextPieceHeart*) { return kPieceHeart; }
const Table<TextPiecePatternRef>& wire_table(const TextPiecePatternRef*) { return kPiecePatternRef; }
const Table<TextPieceImage>& wire_table(const TextPieceImage*) { return kPieceImage; }
// The returned reference points at a static constant, so a caller may keep it for as long as it
// likes.
const Table<TextPiece>& wire_table(const TextPiece*) { return kPiece; }
const Table<Text>& wire_table(const Text*) { return kText; }
const Table<PublicAreaCommon>& wire_table(const PublicAreaCommon*) { return kPublicArea; }
const Table<TextEffectDetail>& wire_table(const TextEffectDetail*) { return kEffectDetail; }
const Table<EffectConfig>& wire_table(const EffectConfig*) { return kEffectConfig; }
const Table<ControlMessage>& wire_table(const ControlMessage*) { return kControl; }

// Merges one Common into a target that the caller has already built. The cursor, the wire type and
// the budget go on unchanged, so this step uses up none of the budget itself. The bool comes
// straight from merge_message, which is also the one given the error object.
bool decode_douyin_common(wire::WireType type, Common& target, wire::Cursor& in, std::uint32_t budget,
                          wire::DecodeError& error) {
  return wire::merge_message(kCommon, target, in, type, budget, error);
}

// Names its table directly instead of going through wire_table; the two must keep pointing to the
// same constant, or the same type would decode differently depending on the entry taken.
bool decode_webcast_text(wire::WireType type, Text& target, wire::Cursor& in, std::uint32_t budget,
                         wire::DecodeError& error) {
  return wire::merge_message(kText, target, in, type, budget, error);
}

bool decode_public_area_common(wire::WireType type, PublicAreaCommon& target, wire::Cursor& in,
                               std::uint32_t budget, wire::DecodeError& error) {
  return wire::merge_message(kPublicArea, target, in, type, budget, error);
}

// The target is a reference the caller owns, so no record is created here.
bool decode_text_effect_detail(wire::WireType type, TextEffectDetail& target, wire::Cursor& in,
                               std::uint32_t budget, wire::DecodeError& error) {
  return wire::merge_message(kEffectDetail, target, in, type, budget, error);
}

bool decode_effect_config(wire::WireType type, EffectConfig& target, wire::Cursor& in, std::uint32_t budget,
                          wire::DecodeError& error) {
  return wire::merge_message(kEffectConfig, target, in, type, budget, error);
}

// Shares its name with the bool version above but differs in its parameters. Here there is no
// target, cursor or budget to supply: the record and any failure both come back in the Result.
Result<Common> decode_douyin_common(std::span<const std::uint8_t> bytes) {
  return wire::decode<Common>(bytes);
}

// The message type is given only as a template argument, so no table is named here.
Result<ControlMessage> decode_douyin_control_message(std::span<const std::uint8_t> bytes) {
  return wire::decode<ControlMessage>(bytes);
}

}  // namespace zelto::collector::douyin
