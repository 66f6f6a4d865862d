/*
 * Builds the JSON objects that tell the host about an update, and reads from the release manifest
 * which notes to show and whether the update is mandatory. The parts meet in build_offered_record,
 * which takes the notes from select_release_notes and the required flag from update_required. That
 * flag rests on compare_versions, which orders the numbers first and then the pre-release and
 * build identifiers. Manifest members of an unexpected type count as missing instead of raising an
 * error. The functions work on their arguments and keep no state between calls;
 * emit_app_update_status alone reaches the application, to send a finished status.
 */
#include "update/app_update.hpp"

#include "app_context/app.hpp"
#include "core/text.hpp"
#include "shell/app_handle.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace zelto::app {

using Json = nlohmann::json;

namespace {

constexpr const char* kPlatform = "linux";
constexpr const char* kArch = "x86_64";

// A missing key and a value that is not a boolean, such as 1 or "true", both read as false.
bool flag(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// One dot-separated identifier list against another: numeric ones
// numerically and below alphanumeric ones, a prefix ranks lower.
int compare_identifiers(std::string_view a, std::string_view b) {
  auto numeric = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (a.empty() && b.empty()) return 0;
  // Takes one identifier from both lists per round until a pair differs or a list ends. For
  // "alpha.2" and "alpha.10" the first pair is equal, then 2 has fewer digits than 10, so the
  // answer is -1. As plain text, "10" would sort before "2".
  while (true) {
    auto da = a.find('.'), db = b.find('.');
    std::string_view ia = a.substr(0, da), ib = b.substr(0, db);
    const bool na = numeric(ia), nb = numeric(ib);
    int c = 0;
    if (na && nb) {
      // Without leading zeros a longer number is a larger one.
      c = ia.size() != ib.size() ? (ia.size() < ib.size() ? -1 : 1) : ia.compare(ib);
    } else if (na != nb) {
      c = na ? -1 : 1;
    } else {
      c = ia.compare(ib);
    }
    if (c != 0) return c < 0 ? -1 : 1;
    const bool a_ends = da == std::string_view::npos, b_ends = db == std::string_view::npos;
    // Must come before the prefixes are removed: without a dot the position is npos, and npos + 1
    // wraps to 0, so the loop would never advance.
    if (a_ends || b_ends) return a_ends == b_ends ? 0 : (a_ends ? -1 : 1);
    a.remove_prefix(da + 1);
    b.remove_prefix(db + 1);
  }
}

// Compares instead of subtracting, because an unsigned difference wraps: 1 - 2 would be a huge
// positive number.
int three_way(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Removes the leading run of "-", "*" and "•" (U+2022).
std::string_view strip_bullets(std::string_view line) {
  // Stops at the first other character, a space included: "--One" becomes "One", while "- * One"
  // becomes " * One" and keeps its second mark.
  while (true) {
    if (!line.empty() && (line[0] == '-' || line[0] == '*'))
      line.remove_prefix(1);
    else if (line.substr(0, 3) == "\xE2\x80\xA2")
      line.remove_prefix(3);
    else
      return line;
  }
}

std::vector<std::string> lines_of_notes(std::string_view notes) {
  std::vector<std::string> out;
  while (true) {
    auto lf = notes.find('\n');
    // The inner trim lets an indented bullet be seen, the outer one removes the space behind it.
    // "- One", an empty line and "  * Two" give "One" and "Two". Without a line feed, substr takes
    // the rest of the text.
    std::string_view piece = text::trim(strip_bullets(text::trim(notes.substr(0, lf))));
    if (!piece.empty()) out.emplace_back(piece);
    if (lf == std::string_view::npos) return out;
    notes.remove_prefix(lf + 1);
  }
}

// Reads exactly count digits starting at the given position. A text that is too short gives
// nothing, so a successful answer also proves that the text reaches that far.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

Json build_update_status(const UpdateRecordBase& base) {
  return Json{{"enabled", true},  {"currentVersion", base.current_version}, {"platform", kPlatform},
              {"arch", kArch},    {"updateAvailable", false},              {"feedUrl", base.feed_url}};
}

UpdateCheckRequest read_update_check_payload(const Json* payload) {
  UpdateCheckRequest request;
  if (!payload || !payload->is_object()) return request;
  request.manual = flag(*payload, "manual");
  request.startup = flag(*payload, "startup");
  if (auto it = payload->find("locale"); it != payload->end() && it->is_string()) request.locale = it->get<std::string>();
  return request;
}

std::vector<std::string> select_release_notes(const Json& manifest, std::string_view locale) {
  const Json* chosen = nullptr;
  if (auto by_locale = manifest.find("notesByLocale"); by_locale != manifest.end() && by_locale->is_object()) {
    // The first key that is present wins, whatever it holds. If the asked locale maps to an empty
    // list, en_US is not tried and the plain "notes" text is used below.
    for (std::string_view key : {locale, std::string_view("en_US"), std::string_view("zh_CN")}) {
      if (auto it = by_locale->find(key); it != by_locale->end()) {
        chosen = &*it;
        break;
      }
    }
  }
  std::vector<std::string> out;
  if (chosen && chosen->is_array())
    for (const auto& item : *chosen)
      if (item.is_string()) out.push_back(item.get<std::string>());
  if (!out.empty()) return out;
  auto notes = manifest.find("notes");
  return lines_of_notes(notes != manifest.end() && notes->is_string() ? notes->get_ref<const std::string&>()
                                                                      : std::string_view());
}

int compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  if (int c = three_way(a.major, b.major)) return c;
  if (int c = three_way(a.minor, b.minor)) return c;
  if (int c = three_way(a.patch, b.patch)) return c;
  // A pre-release ranks below its release, so 1.0.0-rc.1 < 1.0.0. Build metadata works the other
  // way round two lines down: 1.0.0 < 1.0.0+1.
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
  if (int c = compare_identifiers(a.pre_release, b.pre_release)) return c;
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  return compare_identifiers(a.build, b.build);
}

bool update_required(const Json& manifest, std::string_view current, std::string_view release, bool startup) {
  if (!startup) return false;
  auto policy = manifest.find("updatePolicy");
  if (policy == manifest.end() || !policy->is_object() || !flag(*policy, "enabled")) return false;
  std::string minimum;
  if (auto it = policy->find("minimumVersion"); it != policy->end() && it->is_string()) minimum = it->get<std::string>();
  auto c = parse_semantic_version(current), r = parse_semantic_version(release), m = parse_semantic_version(minimum);
  // A version that does not parse, the manifest's minimum included, leaves the update optional
  // rather than forcing it.
  if (!c.ok() || !r.ok() || !m.ok()) return false;
  // A minimum above the offered release does not count, since installing the release would not
  // satisfy it. With current 1.2.0 and release 1.4.0, a minimum of 1.3.0 makes the update required
  // and one of 1.5.0 does not.
  return compare_versions(*c, *m) < 0 && compare_versions(*m, *r) <= 0;
}

std::optional<std::string> format_release_date(std::string_view t) {
  // YYYY-MM-DD(T|t| )HH:MM:SS[.fraction](Z|z|±HH:MM)
  auto year = digits(t, 0, 4), month = digits(t, 5, 2), day = digits(t, 8, 2);
  auto hour = digits(t, 11, 2), minute = digits(t, 14, 2), second = digits(t, 17, 2);
  // The seconds end at index 18, so once all six numbers are read the text has at least 19
  // characters and the separators can be indexed. The digits are therefore tested first.
  if (!year || !month || !day || !hour || !minute || !second || t[4] != '-' || t[7] != '-' || t[13] != ':' ||
      t[16] != ':' || (t[10] != 'T' && t[10] != 't' && t[10] != ' '))
    return std::nullopt;
  // Second 60 is let through because RFC 3339 allows leap seconds.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
    return std::nullopt;
  std::size_t at = 19;
  std::string fraction;
  if (at < t.size() && t[at] == '.') {
    ++at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') fraction += t[at++];
    if (fraction.empty()) return std::nullopt;
  }
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  // Trailing zeros are dropped but one digit stays: ".250" gives "25", ".000" gives "0", and a
  // time without a fraction also gives "0".
  if (fraction.empty()) fraction.push_back('0');
  char sign = '+';
  int off_h = 0, off_m = 0;
  std::string_view zone = t.substr(std::min(at, t.size()));
  // Nothing to do for Z: the sign and offset already stand at +00:00.
  if (zone == "Z" || zone == "z") {
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    auto h = digits(zone, 1, 2), m = digits(zone, 4, 2);
    if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
    sign = zone[0];
    off_h = *h;
    off_m = *m;
  } else {
    return std::nullopt;
  }
  char out[96];
  // The hour has no leading zero and the offset gains seconds that stay 00:
  // "2025-03-01T08:30:00.250+02:00" becomes "2025-03-01 8:30:00.25 +02:00:00".
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %d:%02d:%02d.%s %c%02d:%02d:00", *year, *month, *day, *hour, *minute,
                *second, fraction.c_str(), sign, off_h, off_m);
  return std::string(out);
}

Json build_offered_record(const UpdateRecordBase& base, const UpdateHandle& update, const UpdateCheckRequest& request) {
  // The host gets the notes of all languages here, as an empty object when the manifest has none,
  // besides the list already chosen for its locale.
  Json notes = Json::object();
  if (auto it = update.manifest.find("notesByLocale"); it != update.manifest.end() && it->is_object()) notes = *it;
  return Json{{"enabled", true},
              {"currentVersion", base.current_version},
              {"latestVersion", update.version},
              {"platform", kPlatform},
              {"arch", kArch},
              {"updateAvailable", true},
              {"required", update_required(update.manifest, base.current_version, update.version, request.startup)},
              {"feedUrl", base.feed_url},
              {"releaseDate", update.release_date ? Json(*update.release_date) : Json(nullptr)},
              {"selectedLocale", request.locale},
              {"selectedNotes", select_release_notes(update.manifest, request.locale)},
              {"notes", std::move(notes)}};
}

Json report_update_error(bool manual, std::string_view error, const Json& record) {
  return Json{{"status", "error"}, {"manual", manual}, {"update", record}, {"error", error}};
}

Json report_update_error_message(std::string_view message, const Json& record) {
  return report_update_error(true, message, record);
}

void emit_app_update_status(App& app, const Json& status) { (void)app.shell().emit("app-update-status", status); }

}  // namespace zelto::app
