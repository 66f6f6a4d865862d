/*
 * Turns loosely typed input, such as numbers written as strings or flags written as numbers, into
 * doubles, 64-bit integers and booleans. Text goes through parse_decimal, which number_of calls
 * after trimming; the result may be infinite or NaN, so callers that need a finite value must
 * check. The saturating conversions and arithmetic then bring values into integer range without
 * undefined behaviour. The three flag readers differ in which numbers and strings they count as
 * true.
 */
#include "core/json/loose_numbers.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <nlohmann/json.hpp>

namespace zelto::loose {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The text helpers live in core/text.hpp; these stay for the callers that
// still spell them here.
std::string_view trim(std::string_view text) { return text::trim(text); }

// The view points into the caller's string, so the optional must outlive it. Absent and blank text
// both come back empty.
std::string_view trimmed(const std::optional<std::string>& text) {
  return text ? text::trim(*text) : std::string_view{};
}

std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& text) {
  const std::string_view t = trimmed(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}
std::string ascii_lower(std::string_view text) { return text::ascii_lower(text); }

// The whole text must match, and surrounding blanks are not skipped. "5.", ".5" and "+1e3" are
// accepted; "", ".", "1e" and "+-5" are not. The sign is removed up front, since from_chars
// rejects a plus, and is applied again on return.
std::optional<double> parse_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (text::ascii_iequals(text, "inf") || text::ascii_iequals(text, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (text::ascii_iequals(text, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // Validate the grammar first: from_chars is laxer and stricter in places.
  std::size_t i = 0;
  std::size_t int_digits = 0, frac_digits = 0;
  std::size_t first_nonzero_int = std::string_view::npos;
  std::size_t leading_frac_zeros = 0;
  bool any_nonzero = false;
  while (i < text.size() && is_digit(text[i])) {
    if (text[i] != '0' && first_nonzero_int == std::string_view::npos) first_nonzero_int = int_digits;
    any_nonzero = any_nonzero || text[i] != '0';
    ++int_digits;
    ++i;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    bool seen_nonzero = false;
    while (i < text.size() && is_digit(text[i])) {
      if (text[i] != '0') seen_nonzero = true;
      if (!seen_nonzero) ++leading_frac_zeros;
      any_nonzero = any_nonzero || text[i] != '0';
      ++frac_digits;
      ++i;
    }
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  std::int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      exp_negative = text[i] == '-';
      ++i;
    }
    std::size_t exp_digits = 0;
    while (i < text.size() && is_digit(text[i])) {
      // Growth stops once the value reaches 100000000, so it stays below 10^9 and cannot overflow,
      // while the remaining digits are still consumed and validated.
      if (exponent < 100000000) exponent = exponent * 10 + (text[i] - '0');
      ++exp_digits;
      ++i;
    }
    if (exp_digits == 0) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (i != text.size()) return std::nullopt;
  // Zero is settled here, keeping its sign and ignoring the exponent, so the magnitude computed
  // below can rely on a nonzero digit.
  if (!any_nonzero) return sign * 0.0;

  double value = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // Decimal magnitude of the first significant digit decides the direction.
    std::int64_t magnitude = first_nonzero_int != std::string_view::npos
                                 ? static_cast<std::int64_t>(int_digits - first_nonzero_int) - 1
                                 : -static_cast<std::int64_t>(leading_frac_zeros) - 1;
    // from_chars reports overflow and underflow with the same error. "123e400" has magnitude 2,
    // and 2 + 400 is positive, so it becomes infinity; "0.00012e-400" has magnitude -4, and -4 -
    // 400 is negative, so it becomes 0.
    value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (res.ec != std::errc() || res.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return sign * value;
}

std::optional<double> number_of(const nlohmann::json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return parse_decimal(text::trim(value.get_ref<const std::string&>()));
  return std::nullopt;
}

std::optional<double> number_or_flag_of(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  return number_of(value);
}

// Casting an out-of-range double to an integer is undefined, so the limits are tested first.
// In-range values are cut toward zero: -2.7 gives -2.
std::int64_t saturate_i64(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; everything at or above it saturates.
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// NaN and negative values become 0. The upper bound is 2^64, which a double holds exactly, unlike
// the largest uint64.
std::uint64_t saturate_u64(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// Ties go toward positive infinity, so -2.5 gives -2, whereas round_half_away gives -3.
double round_half_up(double value) { return std::floor(value + 0.5); }

double round_half_away(double value) { return std::round(value); }

// Flooring before the conversion makes -2.7 give -3, where saturate_i64 alone would give -2.
std::int64_t floor_i64(double value) { return saturate_i64(std::floor(value)); }

std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) {
    // A sum can overflow only when both operands have the same sign, so the sign of b gives the
    // direction.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return r;
}

std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) {
    // Subtracting a negative b can only overflow upward, and a positive b only downward, hence the
    // reversed test.
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return r;
}

std::int64_t sat_mul(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) {
    // An overflowing product has two nonzero factors, so differing signs mean it was too negative.
    return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min()
                              : std::numeric_limits<std::int64_t>::max();
  }
  return r;
}

// Strings are judged by emptiness alone, so "0" and "false" are true. Arrays and objects are true
// even when empty, and so is NaN, because it compares unequal to 0.
bool truthy(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: return false;
    case nlohmann::json::value_t::boolean: return value.get<bool>();
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return value.get<double>() != 0.0;
    case nlohmann::json::value_t::string: return !value.get_ref<const std::string&>().empty();
    default: return true;
  }
}

// Any positive number counts, so 0.5 and 2 are true, but as text just "1" and "true" do, after
// trimming and ignoring case.
bool lenient_flag(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() > 0.0;
  if (value.is_string()) {
    const std::string t = text::ascii_lower(text::trim(value.get_ref<const std::string&>()));
    return t == "1" || t == "true";
  }
  return false;
}

// Among numbers only 1 is true, and among strings only "true"; the string "1" is false here,
// unlike in lenient_flag.
bool strict_flag(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() == 1.0;
  if (value.is_string()) return text::ascii_lower(text::trim(value.get_ref<const std::string&>())) == "true";
  return false;
}

// NaN needs its own case because its comparisons are false and std::clamp would hand it back
// unchanged.
double clamp01(double x) { return std::isnan(x) ? 0 : std::clamp(x, 0.0, 1.0); }

}  // namespace zelto::loose
