#pragma once
// Which windows and pages may call what. The application's own commands
// are taken only from pages of the application's own origin in the main
// window and the widget-preview window, and `file_write` only from the main
// window; the browser-collector bridge only from the browser-collector
// windows.

#include "shell/invoke.hpp"

#include <string_view>

namespace zelto::app {

/// Whether `caller` may invoke the own command `command`.
bool own_command_allowed(const shell::Caller& caller, std::string_view command);

/// Whether `caller` is a browser-collector window ("browser-collect-" and
/// at least one more character), the only callers of that plugin.
bool browser_collector_caller(const shell::Caller& caller);

}  // namespace zelto::app
