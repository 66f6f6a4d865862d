#pragma once
// Text helpers shared by every area: trimming white space, ASCII letter case
// and percent-decoding. Texts are UTF-8 byte strings; nothing here allocates
// but the lowered and the decoded copies.

#include <string>
#include <string_view>

namespace zelto::text {

/// The text without leading and trailing white space: the Unicode White_Space
/// characters (ASCII ones included) read as UTF-8. Trimming stops at the first
/// malformed sequence from either end.
std::string_view trim(std::string_view text);

/// The text without leading and trailing ASCII white space: space, tab, line
/// feed, vertical tab, form feed and carriage return.
std::string_view trim_ascii(std::string_view text);

/// The byte lowered when it is an ASCII capital letter, else unchanged.
constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// The text with its ASCII capital letters lowered (other bytes unchanged).
std::string ascii_lower(std::string_view text);

/// Whether the texts are equal once their ASCII capital letters are lowered.
bool ascii_iequals(std::string_view a, std::string_view b) noexcept;

/// The text with each "%" and two hex digits (either case) replaced by that
/// byte. A "%" not followed by two hex digits stays as it is, and "+" is not
/// a space: a path or query part to look up, not a form to read.
std::string percent_decode(std::string_view text);

}  // namespace zelto::text
