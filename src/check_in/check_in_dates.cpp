/*
 * Turns Unix times and "YYYY-MM-DD" text into calendar dates and does day arithmetic on them.
 * Adding days and finding a weekday both go through one serial day number from days_since_epoch,
 * with date_from_days as its inverse, so neither needs month or leap-year cases of its own. Only
 * local_date_at depends on the time zone.
 */
#include "check_in/check_in_dates.hpp"

#include <fmt/format.h>

#include <ctime>

namespace zelto::app {

namespace {

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, since it indexes the table; parse_date checks the month before it calls
// this.
std::uint32_t days_in_month(std::int64_t y, std::uint32_t m) {
  static constexpr std::uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `width` digits at `pos`.
std::optional<std::int64_t> digits(std::string_view text, std::size_t pos, std::size_t width) {
  if (pos + width > text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

LocalDate local_date_at(std::int64_t unix_ms) {
  // Rounds down for negative times too: -1 ms gives second -1, where plain division would give 0
  // and so the wrong side of midnight.
  const std::time_t seconds = static_cast<std::time_t>(unix_ms >= 0 ? unix_ms / 1000 : (unix_ms - 999) / 1000);
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return date_from_days(seconds / 86400);
  return {local.tm_year + 1900, static_cast<std::uint32_t>(local.tm_mon + 1),
          static_cast<std::uint32_t>(local.tm_mday)};
}

std::string format_date(const LocalDate& date) {
  return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

std::optional<LocalDate> parse_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto y = digits(text, 0, 4);
  const auto m = digits(text, 5, 2);
  const auto d = digits(text, 8, 2);
  if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1) return std::nullopt;
  if (*d > days_in_month(*y, static_cast<std::uint32_t>(*m))) return std::nullopt;
  return LocalDate{static_cast<std::int32_t>(*y), static_cast<std::uint32_t>(*m), static_cast<std::uint32_t>(*d)};
}

// The civil-date conversions of the proleptic Gregorian calendar, in eras of
// 400 years.
std::int64_t days_since_epoch(const LocalDate& date) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // keeps the month offsets below fixed.
  const std::int64_t y = static_cast<std::int64_t>(date.year) - (date.month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (static_cast<std::int64_t>(date.month) + 9) % 12;
  // Months count from March, so April (mp 1) starts at day 31 and May (mp 2) at 61. For
  // 1970-01-01, era is 4, yoe 369 and doy 306, which makes the result 0.
  const std::int64_t doy = (153 * mp + 2) / 5 + static_cast<std::int64_t>(date.day) - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

LocalDate date_from_days(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365; the last day of an era, doe 146096, becomes
  // 145999 and gives year 399, not 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return {static_cast<std::int32_t>(y), static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(d)};
}

LocalDate add_days(const LocalDate& date, std::int64_t days) { return date_from_days(days_since_epoch(date) + days); }

std::uint32_t weekday_of(const LocalDate& date) {
  // 1970-01-01 was a Thursday.
  const std::int64_t w = (days_since_epoch(date) + 4) % 7;
  // The remainder keeps the sign of a date before 1970: day -5 gives -1, which becomes 6, a
  // Saturday.
  return static_cast<std::uint32_t>(w < 0 ? w + 7 : w);
}

}  // namespace zelto::app
