#include "fake_vendor/zone_time.hpp"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>

namespace zelto::testing {

namespace {

// ICU's zone of an IANA name, or null for a name it does not know (it never
// reads a file named by the caller).
std::unique_ptr<icu::TimeZone> zone_of(const std::string& zone) {
  if (zone.empty() || zone.size() > 64) return nullptr;
  std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
  if (!tz || *tz == icu::TimeZone::getUnknown()) return nullptr;
  return tz;
}

}  // namespace

bool known_time_zone(const std::string& zone) { return zone_of(zone) != nullptr; }

std::string zone_time_text(long long unix_ms, const std::string& zone) {
  std::int64_t seconds = unix_ms >= 0 ? unix_ms / 1000 : (unix_ms - 999) / 1000;
  if (const auto tz = zone_of(zone)) {
    std::int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    tz->getOffset(static_cast<UDate>(unix_ms), false, raw, dst, status);
    if (U_SUCCESS(status)) seconds += (raw + dst) / 1000;
  }
  // The shifted time read as UTC is the zone's wall clock.
  const auto shifted = static_cast<std::time_t>(seconds);
  std::tm civil{};
  if (!gmtime_r(&shifted, &civil)) return "-";
  char out[128];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", civil.tm_year + 1900, civil.tm_mon + 1, civil.tm_mday,
                civil.tm_hour, civil.tm_min, civil.tm_sec);
  return out;
}

}  // namespace zelto::testing
