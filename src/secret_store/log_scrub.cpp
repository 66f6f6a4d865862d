/*
 * Copies log text from left to right and shortens the secrets it recognises on the way. At each
 * position the scan looks for one of three shapes: a quoted name, the word bearer, or a query
 * parameter. A match copies its lead-in unchanged and hands the value to append_cut; other text is
 * copied through.
 */
#include "secret_store/log_scrub.hpp"

#include <array>

namespace zelto::app {

namespace {

constexpr std::size_t kKept = 6;
constexpr std::string_view kCut = "\xE2\x80\xA6";  // "…"

constexpr std::array<std::string_view, 16> kSecretNames = {
    "accesstoken", "refreshtoken",  "token",         "authorization", "liveWsAuthorization", "password",
    "usertoken",   "widgettoken",   "launchcode",    "cookie",        "sessionid",           "access_token",
    "refresh_token", "encryptedpassword", "encryptedconfirmpassword", "apikey"};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII letters compare without regard to case, so table entries may be in mixed case. Lengths
// must match: "token" does not match "tokens".
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool secret_name(std::string_view name) {
  for (auto known : kSecretNames)
    if (iequals(name, known)) return true;
  return false;
}

// Appends a secret value cut to its first characters (whole UTF-8 ones).
void append_cut(std::string& out, std::string_view value) {
  if (value.size() <= kKept) {
    out += value;
    return;
  }
  // If byte 6 is a UTF-8 continuation byte, the cut moves forward to the end of that character. A
  // two-byte character at bytes 5 and 6 makes the cut 7 bytes long.
  std::size_t end = kKept;
  while (end < value.size() && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) ++end;
  out += value.substr(0, end);
  out += kCut;
}

bool value_char(char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '"' && c != '\'' && c != ','; }

}  // namespace

std::string scrub_log_secrets(std::string_view text) {
  std::string out;
  // Only a capacity hint, since the mark can lengthen the text: a seven-byte value becomes six
  // bytes plus the three of the mark.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // "name" : "value"
    if (c == '"') {
      const std::size_t close = text.find('"', i + 1);
      if (close == std::string_view::npos) break;
      const std::string_view name = text.substr(i + 1, close - i - 1);
      std::size_t j = close + 1;
      while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
      // A quoted string counts as a field name only when a colon follows it.
      if (secret_name(name) && j < text.size() && text[j] == ':') {
        ++j;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
        if (j < text.size() && text[j] == '"') {
          std::size_t k = j + 1;
          while (k < text.size() && text[k] != '"') k += text[k] == '\\' ? 2 : 1;
          // A backslash skips two bytes, so one at the very end of the text takes k past it.
          if (k > text.size()) k = text.size();
          out += text.substr(i, j + 1 - i);
          append_cut(out, text.substr(j + 1, k - j - 1));
          i = k;
          continue;
        }
      }
      out += text.substr(i, close + 1 - i);
      i = close + 1;
      continue;
    }
    // Bearer <token>
    if ((c == 'B' || c == 'b') && iequals(text.substr(i, 7), "bearer ")) {
      std::size_t k = i + 7;
      while (k < text.size() && value_char(text[k])) ++k;
      out += text.substr(i, 7);
      append_cut(out, text.substr(i + 7, k - i - 7));
      i = k;
      continue;
    }
    // ?name=value or &name=value
    if (c == '?' || c == '&') {
      const std::size_t eq = text.find('=', i + 1);
      const std::size_t stop = text.find_first_of("&# \t\r\n\"'", i + 1);
      // The equals sign must belong to this parameter. In "?a&token=x" the "&" comes first, so "?"
      // is copied alone and the match is made later at "&".
      if (eq != std::string_view::npos && (stop == std::string_view::npos || eq < stop) &&
          secret_name(text.substr(i + 1, eq - i - 1))) {
        std::size_t k = eq + 1;
        while (k < text.size() && value_char(text[k]) && text[k] != '&' && text[k] != '#') ++k;
        out += text.substr(i, eq + 1 - i);
        append_cut(out, text.substr(eq + 1, k - eq - 1));
        // Scanning resumes on the delimiter, so a following "&" can start the next parameter.
        i = k;
        continue;
      }
    }
    out += c;
    ++i;
  }
  if (i < text.size()) out += text.substr(i);
  return out;
}

}  // namespace zelto::app
