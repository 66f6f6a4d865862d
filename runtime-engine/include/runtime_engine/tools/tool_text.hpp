#pragma once
// Text helpers of the interactive tools.

#include <string>
#include <string_view>

namespace zelto::engine {

/// The text with the Unicode lowercase mapping applied (root locale).
std::string unicode_lower(std::string_view text);

}  // namespace zelto::engine
