/*
 * Checks percent-encoding for two targets, a URL path segment and a form component, which differ
 * in how they treat space, '*', '~' and dots. A table covers whole texts, then a loop compares
 * every single byte with rules written out in the test itself.
 */
#include "core/http/url_encoding.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelto::http {
namespace {

TEST(UrlEncoding, EncodesPathSegmentsAndFormComponents) {
  struct Row {
    std::string text;
    const char* segment;
    const char* form;
  };
  const Row rows[] = {
      {"", "", ""},
      {"room-1_a.b~", "room-1_a.b~", "room-1_a.b%7E"},
      {"a/b?c#d e%", "a%2Fb%3Fc%23d%20e%25", "a%2Fb%3Fc%23d+e%25"},
      {"a b&c=d/é*-._~", "a%20b%26c%3Dd%2F%C3%A9%2A-._~", "a+b%26c%3Dd%2F%C3%A9*-._%7E"},
      // A lone dot segment would step in the path; inside a segment dots are plain.
      {".", "%2E", "."},
      {"..", "%2E%2E", ".."},
      {"...", "...", "..."},
      {"a..b", "a..b", "a..b"},
      {"主播", "%E4%B8%BB%E6%92%AD", "%E4%B8%BB%E6%92%AD"},
      {"  +", "%20%20%2B", "++%2B"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF", "%00%7F%FF"},
  };
  // Both encoders run over the same text, so a row shows their differences side by side: a space
  // becomes %20 in a segment and + in a form.
  for (const auto& row : rows) {
    EXPECT_EQ(encode_path_segment(row.text), row.segment) << row.text;
    EXPECT_EQ(form_encode(row.text), row.form) << row.text;
  }
}

// Every byte on its own: kept, "+" for a form's space, or "%" and two
// upper-case digits.
TEST(UrlEncoding, TreatsEveryByteByItsSet) {
  const auto alnum = [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  // The high four bits pick the first digit and the low four the second, so '/' (0x2F) gives %2F.
  const auto escaped = [](unsigned char c) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string{'%', kDigits[c >> 4], kDigits[c & 0xF]};
  };
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
  // loop.
  for (int b = 0; b < 256; ++b) {
    const auto c = static_cast<unsigned char>(b);
    const std::string text(1, static_cast<char>(c));
    const bool segment_kept = alnum(c) || c == '-' || c == '_' || c == '~';
    const bool form_kept = alnum(c) || c == '-' || c == '_' || c == '*' || c == '.';
    // A lone dot is the one byte whose segment form depends on being the whole text; the table
    // above covers it.
    if (c != '.') {
      EXPECT_EQ(encode_path_segment(text), segment_kept ? text : escaped(c)) << b;
    }
    EXPECT_EQ(form_encode(text), form_kept ? text : c == ' ' ? "+" : escaped(c)) << b;
  }
}

}  // namespace
}  // namespace zelto::http
