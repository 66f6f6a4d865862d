/*
 * Describes four Douyin image and text messages as constant tables that tie field numbers to
 * struct members, and leaves the decoding to the shared wire code. Each decode function hands its
 * table, the target and the cursor to `wire::merge_message` and returns that result, while the
 * `wire_table` overloads offer the same tables by message type. A small helper picks a usable
 * address out of a decoded image.
 */
#include "live_collector/douyin_image_records.hpp"

namespace zelto::collector::douyin {
namespace {

using wire::Field;
using wire::Table;
using wire::field;

// On the wire a field is known by its number, not its name, so a changed number makes the member
// receive other data. In each table here the numbers rise from 1 without a gap.
constexpr Field<NinePatchSetting> kNinePatchFields[] = {
    field<&NinePatchSetting::setting_list_list>(1, "setting_list_list"),
};
constexpr Table<NinePatchSetting> kNinePatch{"NinePatchSetting", kNinePatchFields};

constexpr Field<ImageContent> kContentFields[] = {
    field<&ImageContent::name>(1, "name"),
    field<&ImageContent::font_color>(2, "font_color"),
    field<&ImageContent::level>(3, "level"),
    field<&ImageContent::alternative_text>(4, "alternative_text"),
};
constexpr Table<ImageContent> kContent{"ImageContent", kContentFields};

constexpr Field<Image> kImageFields[] = {
    field<&Image::url_list_list>(1, "url_list_list"),
    field<&Image::uri>(2, "uri"),
    field<&Image::height>(3, "height"),
    field<&Image::width>(4, "width"),
    field<&Image::avg_color>(5, "avg_color"),
    field<&Image::image_type>(6, "image_type"),
    field<&Image::open_web_url>(7, "open_web_url"),
    field<&Image::content>(8, "content"),
    field<&Image::is_animated>(9, "is_animated"),
    field<&Image::flex_setting_list>(10, "flex_setting_list"),
    field<&Image::text_setting_list>(11, "text_setting_list"),
};
constexpr Table<Image> kImage{"Image", kImageFields};

// The unusual spellings are those of the struct's members, so a rename has to be made in both
// places.
constexpr Field<TextFormat> kFormatFields[] = {
    field<&TextFormat::color>(1, "color"),
    field<&TextFormat::bold>(2, "bold"),
    field<&TextFormat::italic>(3, "italic"),
    field<&TextFormat::weight>(4, "weight"),
    field<&TextFormat::italic_angle>(5, "italic_angle"),
    field<&TextFormat::font_size>(6, "font_size"),
    field<&TextFormat::use_heigh_light_color>(7, "use_heigh_light_color"),
    field<&TextFormat::use_remote_clor>(8, "use_remote_clor"),
};
constexpr Table<TextFormat> kFormat{"TextFormat", kFormatFields};

}  // namespace

// Returns the first non-empty entry: for "", "a", "b" that is "a". A missing image and a list
// without a usable entry both give an empty view. The view points into `image`, so it must not be
// used after the image is changed or destroyed.
std::string_view image_url(const std::optional<Image>& image) noexcept {
  if (!image) return {};
  for (const auto& url : image->url_list_list) {
    if (!url.empty()) return url;
  }
  return {};
}

// The pointer is unnamed and never read; its type alone selects the overload, so a typed null
// pointer will do. The returned references are to static tables and stay valid for the whole run.
const Table<NinePatchSetting>& wire_table(const NinePatchSetting*) { return kNinePatch; }
const Table<ImageContent>& wire_table(const ImageContent*) { return kContent; }
const Table<Image>& wire_table(const Image*) { return kImage; }
const Table<TextFormat>& wire_table(const TextFormat*) { return kFormat; }

// `target` is passed on as it stands and not cleared first, so the caller decides whether decoding
// starts from an empty image.
bool decode_douyin_image(wire::WireType type, Image& target, wire::Cursor& in, std::uint32_t budget,
                         wire::DecodeError& error) {
  return wire::merge_message(kImage, target, in, type, budget, error);
}

bool decode_nine_patch_setting(wire::WireType type, NinePatchSetting& target, wire::Cursor& in,
                               std::uint32_t budget, wire::DecodeError& error) {
  return wire::merge_message(kNinePatch, target, in, type, budget, error);
}

bool decode_text_format(wire::WireType type, TextFormat& target, wire::Cursor& in, std::uint32_t budget,
                        wire::DecodeError& error) {
  return wire::merge_message(kFormat, target, in, type, budget, error);
}

}  // namespace zelto::collector::douyin
