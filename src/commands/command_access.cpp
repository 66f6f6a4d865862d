#include "commands/command_access.hpp"

namespace zelto::app {

namespace {
constexpr std::string_view kCollectorPrefix = "browser-collect-";
}

bool own_command_allowed(const shell::Caller& caller, std::string_view command) {
  // Only the application's own pages; a remote page in any window (the live
  // site in a collector window, a widget page) reaches none of them.
  if (!caller.local) return false;
  if (command == "file_write") return caller.window_label == "main";
  return caller.window_label == "main" || caller.window_label == "widget-preview";
}

bool browser_collector_caller(const shell::Caller& caller) {
  const auto& label = caller.window_label;
  return label.size() > kCollectorPrefix.size() && label.compare(0, kCollectorPrefix.size(), kCollectorPrefix) == 0;
}

}  // namespace zelto::app
