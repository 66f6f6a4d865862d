#pragma once
// One line on standard error, for the few messages that go to the console
// rather than the log (start-up failures, posts to a stopped actor).

#include <cstdio>
#include <string>
#include <string_view>

namespace zelto::log {

/// Writes "[tag] text\n" to stderr in one write ("text\n" when `tag` is
/// empty), so that lines from several threads never interleave.
inline void console_line(std::string_view tag, std::string_view text) noexcept {
  try {
    std::string line;
    line.reserve(tag.size() + text.size() + 4);
    if (!tag.empty()) line.append("[").append(tag).append("] ");
    line.append(text).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
  } catch (...) {
    // Out of memory: nothing sensible is left to report it with.
  }
}

/// Writes "text\n" to stderr in one write.
inline void console_line(std::string_view text) noexcept { console_line({}, text); }

}  // namespace zelto::log
