#pragma once
// Loose input, typed output: the shared rules by which numbers, flags and
// texts are taken from values that may arrive as numbers, texts or booleans,
// and the saturating integer arithmetic that goes with them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace zelto::loose {

/// The text without leading and trailing white space (Unicode White_Space).
std::string_view trim(std::string_view text);
/// An optional text trimmed; empty when there is none.
std::string_view trimmed(const std::optional<std::string>& text);
/// An optional text trimmed; nothing when there is none or only white space.
std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& text);

/// Parses a decimal floating-point number: optional sign, digits with an
/// optional fraction (".5" and "5." count), optional exponent; "inf",
/// "infinity" and "nan" in any letter case. No surrounding white space, nothing
/// after the number. Out-of-range values give ±infinity or ±0.
std::optional<double> parse_decimal(std::string_view text);

/// A JSON number as a double (integers converted), or a text trimmed and
/// parsed with `parse_decimal`; nothing for a text that does not parse and for
/// null, booleans, arrays and objects.
std::optional<double> number_of(const nlohmann::json& value);

/// As `number_of`, with true counting 1 and false 0.
std::optional<double> number_or_flag_of(const nlohmann::json& value);

/// Conversion to signed 64-bit with saturation, cutting toward zero: NaN gives
/// 0, values beyond the range give the nearest limit.
std::int64_t saturate_i64(double value);
/// Conversion to unsigned 64-bit with saturation: NaN and negatives give 0.
std::uint64_t saturate_u64(double value);

/// floor(x + 0.5): halves rounded up.
double round_half_up(double value);
/// Halves rounded away from zero.
double round_half_away(double value);
/// floor(x) converted with saturation.
std::int64_t floor_i64(double value);

/// Saturating signed 64-bit arithmetic.
std::int64_t sat_add(std::int64_t a, std::int64_t b);
std::int64_t sat_sub(std::int64_t a, std::int64_t b);
std::int64_t sat_mul(std::int64_t a, std::int64_t b);

/// Truthiness: null false; a boolean itself; a number true when not 0; a text
/// true when not empty (untrimmed); an array or object true.
bool truthy(const nlohmann::json& value);
/// Lenient flag: a boolean itself; a number true when above 0; a text trimmed
/// and ASCII-lowered true exactly for "1" or "true"; anything else false.
bool lenient_flag(const nlohmann::json& value);
/// Strict flag: a boolean itself; a number true exactly when it equals 1; a text
/// trimmed and ASCII-lowered true exactly for "true"; anything else false.
bool strict_flag(const nlohmann::json& value);

/// The text with ASCII letters lowered (other bytes unchanged).
std::string ascii_lower(std::string_view text);

/// A share clamped to [0, 1]; NaN reads as 0.
double clamp01(double x);

}  // namespace zelto::loose
