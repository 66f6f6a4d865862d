#pragma once
// Calendar dates of the check-in: local dates of the machine's time zone,
// written "YYYY-MM-DD", with the proleptic Gregorian day arithmetic.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::app {

struct LocalDate {
  std::int32_t year = 1970;
  std::uint32_t month = 1;  ///< 1 to 12
  std::uint32_t day = 1;    ///< 1 to 31
  bool operator==(const LocalDate&) const = default;
};

/// The local calendar date at Unix time `unix_ms` (local midnight is the
/// day boundary).
LocalDate local_date_at(std::int64_t unix_ms);
/// "2026-03-05".
std::string format_date(const LocalDate& date);
/// A "YYYY-MM-DD" text naming a real calendar day; nothing otherwise.
std::optional<LocalDate> parse_date(std::string_view text);
/// Days since 1970-01-01 (negative before it), and back.
std::int64_t days_since_epoch(const LocalDate& date);
LocalDate date_from_days(std::int64_t days);
/// The date `days` after `date` (before it when negative).
LocalDate add_days(const LocalDate& date, std::int64_t days);
/// 0 Sunday, 1 Monday, ... 6 Saturday.
std::uint32_t weekday_of(const LocalDate& date);

}  // namespace zelto::app
