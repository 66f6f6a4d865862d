#pragma once
// Who may call which plugin command, and which URLs a command that takes one
// may reach. The shell asks it before every plugin call; the commands that
// open or fetch a URL ask it again for the URL.

#include "shell/invoke.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zelto::shell {

class AccessPolicy {
 public:
  virtual ~AccessPolicy() = default;

  /// Nothing when `caller` may call `key` ("plugin:<plugin>|<command>");
  /// else the refusal text ("Command <name> not allowed by ACL").
  virtual std::optional<std::string> refuse_command(const Caller& caller,
                                                    std::string_view key) const = 0;

  /// Whether `url` lies inside the scopes that apply to `key` for `caller`
  /// (allowed by some scope and denied by none).
  virtual bool url_in_scope(const Caller& caller, std::string_view key,
                            std::string_view url) const = 0;
};

}  // namespace zelto::shell
