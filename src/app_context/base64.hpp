#pragma once
// Base64 with the standard alphabet and "=" padding.

#include "core/result.hpp"

#include <string>
#include <string_view>

namespace zelto::app {

std::string base64_encode(std::string_view bytes);

/// Strict decoding: the length must be a multiple of four, padding correct,
/// the unused bits of the last character zero, and no other characters
/// (white space included). Errors name the fault and its offset.
Result<std::string> base64_decode(std::string_view text);

}  // namespace zelto::app
