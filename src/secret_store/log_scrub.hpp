#pragma once
// Secrets cut out of log text before it leaves the machine.

#include <string>
#include <string_view>

namespace zelto::app {

/// `text` with every secret cut to its first six characters followed by
/// "…": bearer tokens, the string values of JSON fields named like tokens,
/// passwords, authorizations, cookies and launch codes, and query
/// parameters of those names. Everything else stays as it is.
std::string scrub_log_secrets(std::string_view text);

}  // namespace zelto::app
