/*
 * Turns an HTTP body into UTF-8 text, guided by the charset in its Content-Type header.
 * decode_body_text gets the label from content_type_charset, looks it up in a fixed table, lets a
 * leading byte-order mark override the choice, and decodes with ICU or, for two table entries, by
 * hand. A missing, malformed or unknown charset falls back to UTF-8, so the caller gets text and
 * no error in these cases.
 */
#include "core/http/http_body_text.hpp"

#include "core/text.hpp"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>

namespace zelto::http {

namespace {

struct EncodingLabels {
  std::string_view name;
  // The ICU converter that decodes it; "" for the ones decoded here.
  const char* converter;
  // These must be in lower case, because find_encoding lowers the label it was given before
  // comparing.
  std::initializer_list<std::string_view> labels;
};

// The WHATWG Encoding Standard's label table.
const std::array<EncodingLabels, 40>& encoding_table() {
  // UTF-8 has to stay the first row: decode_body_text takes the front of the table as its default.
  // A new row also needs the 40 raised in both array types.
  static const std::array<EncodingLabels, 40> table{{
      {"UTF-8", "UTF-8", {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
      {"IBM866", "ibm-866", {"866", "cp866", "csibm866", "ibm866"}},
      {"ISO-8859-2", "ISO-8859-2",
       {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2",
        "latin2"}},
      {"ISO-8859-3", "ISO-8859-3",
       {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3",
        "latin3"}},
      {"ISO-8859-4", "ISO-8859-4",
       {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4",
        "latin4"}},
      {"ISO-8859-5", "ISO-8859-5",
       {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5",
        "iso_8859-5:1988"}},
      {"ISO-8859-6", "ISO-8859-6",
       {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6",
        "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"}},
      {"ISO-8859-7", "ISO-8859-7",
       {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7",
        "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
      {"ISO-8859-8", "ISO-8859-8",
       {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8",
        "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
      {"ISO-8859-8-I", "ISO-8859-8", {"csiso88598i", "iso-8859-8-i", "logical"}},
      {"ISO-8859-10", "ISO-8859-10",
       {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
      {"ISO-8859-13", "ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
      {"ISO-8859-14", "ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
      {"ISO-8859-15", "ISO-8859-15",
       {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
      {"ISO-8859-16", "ISO-8859-16", {"iso-8859-16"}},
      {"KOI8-R", "KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
      {"KOI8-U", "KOI8-U", {"koi8-ru", "koi8-u"}},
      {"macintosh", "macintosh", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
      {"windows-874", "windows-874",
       {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
      {"windows-1250", "windows-1250", {"cp1250", "windows-1250", "x-cp1250"}},
      {"windows-1251", "windows-1251", {"cp1251", "windows-1251", "x-cp1251"}},
      {"windows-1252", "windows-1252",
       {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100",
        "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252",
        "x-cp1252"}},
      {"windows-1253", "windows-1253", {"cp1253", "windows-1253", "x-cp1253"}},
      {"windows-1254", "windows-1254",
       {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
        "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
      {"windows-1255", "windows-1255", {"cp1255", "windows-1255", "x-cp1255"}},
      {"windows-1256", "windows-1256", {"cp1256", "windows-1256", "x-cp1256"}},
      {"windows-1257", "windows-1257", {"cp1257", "windows-1257", "x-cp1257"}},
      {"windows-1258", "windows-1258", {"cp1258", "windows-1258", "x-cp1258"}},
      {"x-mac-cyrillic", "x-mac-cyrillic", {"x-mac-cyrillic", "x-mac-ukrainian"}},
      // The standard decodes GBK with the gb18030 decoder.
      {"GBK", "GB18030",
       {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"}},
      {"gb18030", "GB18030", {"gb18030"}},
      {"Big5", "Big5-HKSCS", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
      {"EUC-JP", "EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
      {"ISO-2022-JP", "ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
      {"Shift_JIS", "windows-31j",
       {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
      {"EUC-KR", "windows-949",
       {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601",
        "ksc_5601", "windows-949"}},
      {"replacement", "",
       {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
      {"UTF-16BE", "UTF-16BE", {"unicodefffe", "utf-16be"}},
      {"UTF-16LE", "UTF-16LE",
       {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
      {"x-user-defined", "", {"x-user-defined"}},
  }};
  return table;
}

// Returns a pointer into the static table, which stays valid, or null for an unknown label. For
// example " Latin1 " is trimmed and lowered to "latin1" and gives the windows-1252 row.
const EncodingLabels* find_encoding(std::string_view label) {
  // The Encoding standard's ASCII white space, which leaves out the vertical tab.
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  while (!label.empty() && is_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_space(label.back())) label.remove_suffix(1);
  const std::string lower = text::ascii_lower(label);
  for (const auto& entry : encoding_table())
    if (std::find(entry.labels.begin(), entry.labels.end(), lower) != entry.labels.end()) return &entry;
  return nullptr;
}

bool is_token_char(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  // The punctuation that HTTP allows in a token besides letters and digits.
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Narrower than the white space in find_encoding: line breaks and form feeds do not count in a
// header value.
bool is_http_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_http_space(std::string_view s) {
  while (!s.empty() && is_http_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_http_space(s.back())) s.remove_suffix(1);
  return s;
}

// The empty string needs its own test, since all_of is true for an empty range.
bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char); }

// Handles code points up to 0xFFFF, in one to three bytes, which covers its one caller: that
// passes ASCII or 0xF780 to 0xF7FF. For example 0xF780 becomes EF 9E 80.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string decode_with_icu(std::string_view body, const char* converter) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> conv(ucnv_open(converter, &status), &ucnv_close);
  // ICU calls do nothing while the status holds a failure, so it is reset before UTF-8 is tried
  // instead.
  if (U_FAILURE(status) || !conv) conv.reset(ucnv_open("UTF-8", &(status = U_ZERO_ERROR)));
  // With no converter to be had, the bytes go back unchanged.
  if (!conv) return std::string(body);
  // ICU's default handling puts U+FFFD in place of malformed bytes, so bad input does not end the
  // decoding.
  icu::UnicodeString text(body.data(), static_cast<int32_t>(body.size()), conv.get(), status);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

// Returns the charset as written, neither lowered nor looked up, or an empty string when there is
// none or the type itself is malformed. For example text/html; charset="UTF-8" gives UTF-8 without
// the quotes.
std::string content_type_charset(std::string_view value) {
  // One control character or non-ASCII byte rejects the whole value, not just the parameter that
  // holds it.
  for (char c : value)
    if (!(is_http_space(c) || (c >= 0x21 && c <= 0x7E))) return {};
  value = trim_http_space(value);
  // type "/" subtype
  const auto slash = value.find('/');
  if (slash == std::string_view::npos || !is_token(value.substr(0, slash))) return {};
  std::string_view rest = value.substr(slash + 1);
  const auto semi = rest.find(';');
  // Without a semicolon, semi is npos and substr takes everything that is left.
  std::string_view subtype = rest.substr(0, semi);
  while (!subtype.empty() && is_http_space(subtype.back())) subtype.remove_suffix(1);
  if (!is_token(subtype)) return {};
  if (semi == std::string_view::npos) return {};
  rest.remove_prefix(semi + 1);
  // Parameters, in order: the first well-formed charset wins.
  while (!rest.empty()) {
    rest = trim_http_space(rest);
    // Whichever sign comes first decides. A semicolon before any equals sign ends a parameter
    // without a value, which is skipped; when neither is left, no later parameter can have a
    // value.
    const auto eq = rest.find_first_of("=;");
    if (eq == std::string_view::npos) break;
    if (rest[eq] == ';') {
      rest.remove_prefix(eq + 1);
      continue;
    }
    // Only the front was trimmed, so in "charset =x" the name keeps its space and does not match.
    const std::string name = text::ascii_lower(rest.substr(0, eq));
    rest.remove_prefix(eq + 1);
    std::string param;
    if (!rest.empty() && rest.front() == '"') {
      // Starts after the opening quote. A backslash is dropped and the character after it kept, so
      // a quoted semicolon, or a quote after a backslash, does not end the value. Without a
      // closing quote the value runs to the end.
      std::size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        param += rest[i];
      }
      // With no closing quote i equals the size, and removing i + 1 characters would go past the
      // end.
      rest.remove_prefix(std::min(i + 1, rest.size()));
      // Anything between the closing quote and the next semicolon is ignored.
      const auto next = rest.find(';');
      rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    } else {
      const auto next = rest.find(';');
      param = std::string(trim_http_space(rest.substr(0, next)));
      rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    }
    // An empty charset does not count, so "charset=; charset=latin1" goes on to give latin1.
    if (name == "charset" && !param.empty()) return param;
  }
  return {};
}

// The result points at static text, so it may outlive the label; it is empty for an unknown label.
std::string_view whatwg_encoding_for_label(std::string_view label) {
  const EncodingLabels* entry = find_encoding(label);
  return entry ? entry->name : std::string_view();
}

std::string decode_body_text(std::string_view body, std::string_view content_type) {
  const EncodingLabels* encoding = nullptr;
  const std::string label = content_type_charset(content_type);
  if (!label.empty()) encoding = find_encoding(label);
  if (!encoding) encoding = &encoding_table().front();

  // A byte-order mark decides over the label.
  const auto starts = [&](std::string_view bom) { return body.substr(0, bom.size()) == bom; };
  // The mark is cut off here so that it does not turn up as a character in the text.
  if (starts("\xEF\xBB\xBF")) return decode_with_icu(body.substr(3), "UTF-8");
  if (starts("\xFE\xFF")) return decode_with_icu(body.substr(2), "UTF-16BE");
  if (starts("\xFF\xFE")) return decode_with_icu(body.substr(2), "UTF-16LE");

  // Any content at all, whatever its length, becomes a single U+FFFD; an empty body stays empty.
  if (encoding->name == "replacement") return body.empty() ? std::string() : std::string("\xEF\xBF\xBD");
  if (encoding->name == "x-user-defined") {
    std::string out;
    out.reserve(body.size());
    // Bytes from 0x80 map to U+F780 and up, so 0xFF gives U+F7FF. The loop variable must be
    // unsigned: as a negative char such a byte would pass for ASCII.
    for (unsigned char b : body) append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{0xF780u + (b - 0x80u)});
    return out;
  }
  return decode_with_icu(body, encoding->converter);
}

}  // namespace zelto::http
