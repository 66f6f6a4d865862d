/*
 * Trims, compares and decodes text held as bytes, without using the locale. trim strips Unicode
 * white space by decoding UTF-8 at both ends, while trim_ascii looks at single bytes. Both return
 * views into the caller's text, which must outlive them.
 */
#include "core/text.hpp"

namespace zelto::text {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The length of the sequence a lead byte starts; 0 for a byte no sequence
// starts with.
std::size_t sequence_length(unsigned char lead) {
  // The run of high one bits gives the length: 0xE2 starts three bytes, while a continuation byte
  // such as 0x80 gives 0.
  return lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
}

// Decodes the code point starting at `i`; gives its length, 0 for a bad byte.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
  const auto lead = static_cast<unsigned char>(s[i]);
  const std::size_t len = sequence_length(lead);
  if (len == 0 || i + len > s.size()) return 0;
  // Keeps the lead byte's payload bits; each later byte adds six. E3 80 80 starts as 3, becomes
  // 0xC0 and ends as 0x3000, the ideographic space.
  cp = len == 1 ? lead : len == 2 ? (lead & 0x1F) : len == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  return len;
}

// Start of the code point that ends at `end` (exclusive): back over at most
// three continuation bytes.
std::size_t start_before(std::string_view s, std::size_t end) {
  // `end` must be above 0, or the index wraps; trim ensures it with end > begin.
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && end - i < 4) --i;
  return i;
}

}  // namespace

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp = 0;
    const std::size_t len = decode_at(text, begin, cp);
    if (len == 0 || !is_white_space(cp)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = start_before(text, end);
    char32_t cp = 0;
    const std::size_t len = decode_at(text, start, cp);
    // The length check catches a stray byte at the end: in a space followed by 0x80, the step back
    // reaches the space, whose single byte ends at 1 and not at 2, so trimming stops.
    if (len == 0 || start + len != end || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) {
    c = ascii_lower(c);
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // `%2F` gives 2 * 16 + 15 = 47, a slash. A `%` without two hex digits after it is copied as it
    // stands. Decoded output is not decoded again: `%2541` gives `%41`.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace zelto::text
