#pragma once
// Window-label globs and URL patterns of the capability set.

#include "core/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zelto::shell {

/// A glob over a label: "*" stands for any run of characters (none
/// included), every other character for itself.
class GlobPattern {
 public:
  static GlobPattern compile(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& text() const { return pattern_; }

 private:
  std::string pattern_;
};

/// A URL pattern in the constructor-string form of the URL Pattern
/// standard, for the plain patterns the capability set uses: a literal
/// scheme, then either "//" with a host, an optional port and a path, or an
/// opaque path ("mailto:*"); each part may hold "*" wildcards. A part the
/// pattern leaves out after the last one it gives (path, query, fragment)
/// matches anything; a port left out between host and path means the
/// scheme's default port only. User name and password are not matched.
/// Named groups, regular expressions, optional and repeated parts are
/// refused when compiling.
class UrlPattern {
 public:
  static Result<UrlPattern> compile(std::string_view pattern);
  /// Whether the absolute URL `url` matches; an URL that does not parse
  /// matches nothing.
  bool matches(std::string_view url) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string scheme_;
  bool authority_ = false;
  std::string host_;
  std::optional<std::string> port_;  // nothing: any port
  std::optional<std::string> path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace zelto::shell
