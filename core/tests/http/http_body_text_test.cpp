/*
 * Checks how HTTP body bytes become UTF-8 text under the guidance of a Content-Type header. One
 * test reads the charset parameter from the header, one maps a label to an encoding name, and one
 * decodes whole bodies. The tests share no state, and the two table tests name the failing row by
 * its header.
 */
#include "core/http/http_body_text.hpp"

#include <gtest/gtest.h>

namespace zelto::http {
namespace {

// An empty result stands for no usable charset. A missing or empty parameter, a type without a
// slash or with a space inside, and control or non-ASCII bytes give it. Of two charset parameters
// the first wins.
TEST(ContentTypeCharset, ReadsTheParameterOfAWellFormedMediaType) {
  struct Row {
    std::string_view header;
    std::string_view charset;
  } rows[] = {
      {"text/html; charset=ISO-8859-2", "ISO-8859-2"},
      {"text/html;charset=\"gbk\"", "gbk"},
      {"text/html; foo=bar; charset=shift_jis; charset=utf-8", "shift_jis"},
      {"  text/html ;  charset=koi8-r  ", "koi8-r"},
      {"text/html", ""},
      {"text/html; charset=", ""},
      {"texthtml; charset=latin1", ""},
      {"text/ html; charset=latin1", ""},
      {"text/html; charset=latin1\x01", ""},
      {"text/html; charset=l\xC3\xA4tin1", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(content_type_charset(row.header), row.charset) << row.header;
}

// Case and surrounding spaces do not matter, and an unknown label gives an empty name.
TEST(WhatwgEncodingForLabel, MapsLabelsAndRejectsUnknownOnes) {
  EXPECT_EQ(whatwg_encoding_for_label(" Latin1 "), "windows-1252");
  EXPECT_EQ(whatwg_encoding_for_label("GB2312"), "GBK");
  EXPECT_EQ(whatwg_encoding_for_label("utf-16"), "UTF-16LE");
  EXPECT_EQ(whatwg_encoding_for_label("sjis"), "Shift_JIS");
  EXPECT_EQ(whatwg_encoding_for_label("utf-7"), "");
  EXPECT_EQ(whatwg_encoding_for_label("ebcdic"), "");
}

// A byte order mark outranks the header and is dropped from the text. With no mark and no known
// label, as for utf-7, the bytes are read as UTF-8.
TEST(DecodeBodyText, DecodesByCharsetBomAndReplacesMalformedBytes) {
  struct Row {
    std::string_view body;
    std::string_view content_type;
    std::string_view text;
  } rows[] = {
      {"caf\xE9", "text/html; charset=iso-8859-1", "caf\xC3\xA9"},
      // windows-1252 in place of Latin-1: 0x80 is the euro sign.
      {"\x80", "text/html; charset=latin1", "\xE2\x82\xAC"},
      {"\xC4\xE3\xBA\xC3", "text/html; charset=gb2312", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"\x82\xA0", "text/html; charset=shift_jis", "\xE3\x81\x82"},
      {"caf\xC3\xA9", "text/html", "caf\xC3\xA9"},
      {"caf\xC3\xA9", "text/html; charset=utf-7", "caf\xC3\xA9"},
      {"a\xFF" "b", "text/html; charset=utf-8", "a\xEF\xBF\xBD" "b"},
      {"\xEF\xBB\xBFok", "text/html; charset=latin1", "ok"},
      {std::string_view("\xFF\xFEo\0k\0", 6), "text/html", "ok"},
      {std::string_view("\xFE\xFF\0o\0k", 6), "text/html; charset=utf-8", "ok"},
      {std::string_view("o\0k\0", 4), "text/plain; charset=utf-16", "ok"},
      {"anything", "text/html; charset=iso-2022-kr", "\xEF\xBF\xBD"},
      {"a\x80", "text/html; charset=x-user-defined", "a\xEF\x9E\x80"},
  };
  for (const auto& row : rows) EXPECT_EQ(decode_body_text(row.body, row.content_type), row.text) << row.content_type;
}

}  // namespace
}  // namespace zelto::http
