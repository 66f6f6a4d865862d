/*
 * Decides which log messages pass, from a comma-separated text such as `warn,net=debug`. parse
 * turns each piece into a directive, a target prefix with the highest level it lets through, and
 * the constructor orders them so that enabled_slow can stop at the first prefix that fits.
 * from_variable falls back to the default filter when the text is absent or unusable.
 */
#include "core/log/log_filter.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <cstdlib>

#include "log/utf8.hpp"

namespace zelto::log {
namespace {

std::optional<std::uint8_t> parse_level(std::string_view word) noexcept {
  // The position is the level number, so the order matters: `off` is 0 and `trace` is 5, and
  // enabled_slow compares these numbers with Level's own values.
  static constexpr std::string_view kWords[] = {"off", "error", "warn", "info", "debug", "trace"};
  for (std::uint8_t i = 0; i < 6; ++i) {
    if (text::ascii_iequals(word, kWords[i])) return i;
  }
  if (word.size() == 1 && word[0] >= '0' && word[0] <= '5') {
    return static_cast<std::uint8_t>(word[0] - '0');
  }
  return std::nullopt;
}

// Span and field selectors are not supported; a piece using them is refused
// rather than half-understood.
bool valid_target(std::string_view target) noexcept {
  if (target.empty()) return false;
  return target.find_first_of("=[]{}\" \t\r\n") == std::string_view::npos;
}

}  // namespace

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::error: return "ERROR";
    case Level::warn: return "WARN";
    case Level::info: return "INFO";
    case Level::debug: return "DEBUG";
    case Level::trace: return "TRACE";
  }
  return "TRACE";
}

Filter::Filter() : Filter(std::vector<Directive>{Directive{std::string(), 3}}) {}

Filter::Filter(std::vector<Directive> directives) : directives_(std::move(directives)) {
  // Longest prefix first; stable sort on the reversed list puts the later of two
  // equal prefixes first.
  std::reverse(directives_.begin(), directives_.end());
  std::stable_sort(directives_.begin(), directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.prefix.size() > b.prefix.size(); });
  for (const auto& d : directives_) max_level_ = std::max(max_level_, d.level);
}

Result<Filter> Filter::parse(std::string_view text) {
  std::vector<Directive> directives;
  std::size_t start = 0;
  // The last piece ends at text.size(), which puts start one past it and ends the loop. Empty
  // pieces are skipped: `a,,b` gives two directives.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view raw = text.substr(start, comma - start);
    start = comma + 1;
    const std::string_view piece = text::trim_ascii(raw);
    if (piece.empty()) continue;
    const auto bad = [&] { return fail("invalid log filter directive `" + std::string(raw) + "`"); };
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = parse_level(piece)) {
        directives.push_back(Directive{std::string(), *level});
      } else if (valid_target(piece)) {
        // A bare word that is no level names a target and opens it up to trace (5).
        directives.push_back(Directive{std::string(piece), 5});
      } else {
        return bad();
      }
      continue;
    }
    const std::string_view target = text::trim_ascii(piece.substr(0, eq));
    const auto level = parse_level(text::trim_ascii(piece.substr(eq + 1)));
    if (!valid_target(target) || !level) return bad();
    directives.push_back(Directive{std::string(target), *level});
  }
  return Filter(std::move(directives));
}

// One bad directive discards the whole text, not just that piece, and yields the default, info for
// every target.
Filter Filter::from_variable(const char* value) {
  if (value == nullptr) return Filter();
  const std::string_view text(value);
  if (!detail::valid_utf8(text)) return Filter();
  auto parsed = parse(text);
  if (!parsed.ok()) return Filter();
  return std::move(*parsed);
}

Filter Filter::from_environment() { return from_variable(std::getenv(kFilterVariable)); }

bool Filter::enabled_slow(Level level, std::string_view target) const noexcept {
  for (const auto& d : directives_) {
    // The first match is the longest and settles it alone: under `info,net=off`, an error from
    // `net::tls` meets level 0 and is dropped, without falling back to info. Matching is plain
    // text, so `net` also covers `network`.
    if (target.starts_with(d.prefix)) return static_cast<std::uint8_t>(level) <= d.level;
  }
  return false;
}

}  // namespace zelto::log
