/*
 * Turns bytes into Base64 text and back, three bytes to four characters at a time. The decoder's
 * lookup table is built at compile time from the encoder's alphabet, so the two cannot drift
 * apart. Decoding refuses text that the encoder would not produce, which leaves one accepted
 * spelling for each byte string.
 */
#include "app_context/base64.hpp"

#include <fmt/format.h>

#include <array>

namespace zelto::app {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Unlisted bytes get -1 because 0 is already the value of 'A'.
constexpr std::array<int, 256> make_table() {
  std::array<int, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kTable = make_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                      static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left over gives two characters and "==", two give three and "=". For "M" (0x4D) the
  // six-bit values are 19 and 16, so the result is "TQ==".
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail(fmt::format("invalid length {}, expected a multiple of 4", text.size()));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t q = 0; q < text.size(); q += 4) {
    const bool last = q + 4 == text.size();
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const std::size_t offset = q + static_cast<std::size_t>(k);
      const auto c = static_cast<unsigned char>(text[offset]);
      if (c == '=') {
        // Padding only closes the last group, and only its last one or two places.
        if (!last || k < 2) return fail(fmt::format("invalid padding at offset {}", offset));
        ++padding;
        v[k] = 0;
        continue;
      }
      if (padding > 0) return fail(fmt::format("invalid padding at offset {}", offset));
      if (kTable[c] < 0) return fail(fmt::format("invalid character 0x{:02X} at offset {}", c, offset));
      v[k] = kTable[c];
    }
    const std::uint32_t bits = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                               (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    // With two pads the low four bits of the second character reach no output byte. "TR==" would
    // decode to the same "M" as "TQ==", so it is refused.
    if (padding == 2 && (v[1] & 0x0F) != 0) return fail(fmt::format("non-zero trailing bits at offset {}", q + 1));
    if (padding == 1 && (v[2] & 0x03) != 0) return fail(fmt::format("non-zero trailing bits at offset {}", q + 2));
    out += static_cast<char>((bits >> 16) & 0xFF);
    if (padding < 2) out += static_cast<char>((bits >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(bits & 0xFF);
  }
  return out;
}

}  // namespace zelto::app
