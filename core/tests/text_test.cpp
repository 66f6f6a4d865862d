#include "core/text.hpp"

#include <gtest/gtest.h>

namespace {

using namespace zelto::text;

TEST(Text, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim(" \t\n a b \r"), "a b");
  EXPECT_EQ(trim("\u3000\u00a0x\u2029"), "x");
  EXPECT_EQ(trim("\v\f\u0085\u1680\u2000\u200a\u202f\u205fx\u2028"), "x");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim("é"), "é");
  // Characters that look blank but are no White_Space stay.
  EXPECT_EQ(trim("\u200bx\ufeff"), "\u200bx\ufeff");
}

TEST(Text, UnicodeTrimStopsAtMalformedBytes) {
  struct Row {
    std::string_view text;
    std::string_view trimmed;
  };
  const Row rows[] = {
      {" \x80 ", "\x80"},                // a stray continuation byte
      {" \xe3\x80 ", "\xe3\x80"},        // an ideographic space cut short
      {"\xe3\x80\x80\xff", "\xff"},      // a byte no sequence starts with
      {"\xff\xe3\x80\x80", "\xff"},
      {"x\x80\x80\x80\x80 ", "x\x80\x80\x80\x80"},  // more continuation bytes than a sequence has
  };
  for (const auto& row : rows) EXPECT_EQ(trim(row.text), row.trimmed) << ::testing::PrintToString(row.text);
}

TEST(Text, TrimsAsciiWhiteSpaceOnly) {
  EXPECT_EQ(trim_ascii(" \t\n\v\f\ra b\r\n"), "a b");
  EXPECT_EQ(trim_ascii(" \t "), "");
  EXPECT_EQ(trim_ascii(""), "");
  EXPECT_EQ(trim_ascii("\u00a0x\u3000"), "\u00a0x\u3000");
  EXPECT_EQ(trim_ascii("\x1f" "x\x0e"), "\x1f" "x\x0e");
}

TEST(Text, LowersAsciiLettersOnly) {
  EXPECT_EQ(ascii_lower("HeLLo-Z@[`{09"), "hello-z@[`{09");
  EXPECT_EQ(ascii_lower("ÀÉ\xc3\x80"), "ÀÉ\xc3\x80");
  EXPECT_EQ(ascii_lower('Q'), 'q');
  EXPECT_EQ(ascii_lower('@'), '@');
  EXPECT_EQ(ascii_lower('\xc0'), '\xc0');
}

TEST(Text, ComparesIgnoringAsciiCase) {
  EXPECT_TRUE(ascii_iequals("Content-Length", "content-LENGTH"));
  EXPECT_TRUE(ascii_iequals("", ""));
  EXPECT_FALSE(ascii_iequals("abc", "abcd"));
  EXPECT_FALSE(ascii_iequals("É", "é"));
  // '@' and '`' sit 0x20 below and above letters; only letters fold.
  EXPECT_FALSE(ascii_iequals("@", "`"));
  EXPECT_FALSE(ascii_iequals("[", "{"));
}

TEST(Text, PercentDecodesWellFormedEscapesAndLeavesTheRest) {
  struct Row {
    std::string_view text;
    std::string_view decoded;
  };
  const Row rows[] = {
      {"a%20b", "a b"},
      {"%e4%BD%a0", "\xe4\xbd\xa0"},  // either case
      {"%00", std::string_view("\0", 1)},
      {"%2541", "%41"},                 // decoded once
      {"a+b", "a+b"},                   // no form decoding
      {"%", "%"},
      {"%4", "%4"},
      {"x%4", "x%4"},                   // cut short at the end
      {"%g1%1g", "%g1%1g"},             // not hex
      {"%%41", "%A"},
      {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(percent_decode(row.text), row.decoded) << row.text;
}

}  // namespace
