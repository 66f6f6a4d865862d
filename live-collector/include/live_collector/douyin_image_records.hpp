#pragma once
// The Douyin records at the bottom of the message schema: `Image` with its
// `ImageContent` and `NinePatchSetting`, and the text styling `TextFormat`.
// The TikTok records of the same names (webcast_records.hpp) are different.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/wire/wire_table.hpp"

namespace zelto::collector::douyin {

struct NinePatchSetting {
  std::vector<std::string> setting_list_list;  // 1
};

struct ImageContent {
  std::string name;              // 1
  std::string font_color;        // 2
  std::int64_t level = 0;        // 3
  std::string alternative_text;  // 4
};

/// A picture reference: URLs with size and colour hints.
struct Image {
  std::vector<std::string> url_list_list;              // 1
  std::string uri;                                     // 2
  std::int64_t height = 0;                             // 3
  std::int64_t width = 0;                              // 4
  std::string avg_color;                               // 5
  std::int32_t image_type = 0;                         // 6
  std::string open_web_url;                            // 7
  std::optional<ImageContent> content;                 // 8
  bool is_animated = false;                            // 9
  std::optional<NinePatchSetting> flex_setting_list;   // 10, one record despite the name
  std::optional<NinePatchSetting> text_setting_list;   // 11
};

/// The styling of a display text or of one of its pieces.
struct TextFormat {
  std::string color;                   // 1
  bool bold = false;                   // 2
  bool italic = false;                 // 3
  std::int32_t weight = 0;             // 4
  std::int32_t italic_angle = 0;       // 5
  std::int32_t font_size = 0;          // 6
  bool use_heigh_light_color = false;  // 7
  bool use_remote_clor = false;        // 8
};

/// The picture's URL: the first non-empty entry of `url_list_list`; empty
/// when the image is absent or has none.
std::string_view image_url(const std::optional<Image>& image) noexcept;

const wire::Table<NinePatchSetting>& wire_table(const NinePatchSetting*);
const wire::Table<ImageContent>& wire_table(const ImageContent*);
const wire::Table<Image>& wire_table(const Image*);
const wire::Table<TextFormat>& wire_table(const TextFormat*);

// Merge operations (see webcast_records.hpp for the shape).

bool decode_douyin_image(wire::WireType type, Image& target, wire::Cursor& in, std::uint32_t budget,
                         wire::DecodeError& error);
bool decode_nine_patch_setting(wire::WireType type, NinePatchSetting& target, wire::Cursor& in,
                               std::uint32_t budget, wire::DecodeError& error);
bool decode_text_format(wire::WireType type, TextFormat& target, wire::Cursor& in, std::uint32_t budget,
                        wire::DecodeError& error);

}  // namespace zelto::collector::douyin
