#pragma once
// Levels and the level filter of the logging facility.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace zelto::log {

/// Event levels, least verbose first. The numbers are the filter's level numbers.
enum class Level : std::uint8_t { error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

/// "ERROR", "WARN", "INFO", "DEBUG" or "TRACE".
std::string_view level_name(Level level) noexcept;

/// The name of the environment variable the filter is read from.
inline constexpr const char* kFilterVariable = "ZELTO_LOG";

/// Decides per event whether it is written: a list of directives, each a level
/// word ("off", "error" … "trace" in any case, or 0 to 5) for every target, a
/// target prefix with "=" and a level word, or a target prefix alone (every level).
/// The directive with the longest matching prefix decides (a level word alone
/// has the empty prefix); among equal prefixes the later one. No match: disabled.
class Filter {
 public:
  /// The single directive "info".
  Filter();

  /// Parses a comma-separated directive list; empty pieces are skipped.
  /// Fails with "invalid log filter directive `<piece>`" on the first bad piece.
  static Result<Filter> parse(std::string_view text);

  /// The filter for a value of the filter variable: absent (nullptr) or not
  /// valid UTF-8 → "info"; any bad directive → "info"; empty → no directives,
  /// so nothing passes.
  static Filter from_variable(const char* value);

  /// The filter from the process environment (`kFilterVariable`).
  static Filter from_environment();

  /// Whether an event of `level` for `target` passes. The most verbose level of
  /// the whole filter is checked first, so most disabled events cost one compare.
  bool enabled(Level level, std::string_view target) const noexcept {
    return static_cast<std::uint8_t>(level) <= max_level_ && enabled_slow(level, target);
  }

  /// The most verbose level any directive lets through (0 when none does).
  std::uint8_t max_level() const noexcept { return max_level_; }

 private:
  struct Directive {
    std::string prefix;  // empty: every target
    std::uint8_t level;  // 0 = off … 5 = trace
  };
  explicit Filter(std::vector<Directive> directives);
  bool enabled_slow(Level level, std::string_view target) const noexcept;

  std::vector<Directive> directives_;  // most specific first
  std::uint8_t max_level_ = 0;
};

}  // namespace zelto::log
