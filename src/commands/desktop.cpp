/*
 * Registers a group of desktop command areas by handing the caller's table to each area's own add
 * function, so it holds no command definitions itself.
 */
#include "commands/commands.hpp"

#include "commands/device_commands.hpp"
#include "diagnostics/diagnostics.hpp"
#include "access_token/access_token.hpp"
#include "system_info/system_info.hpp"
#include "commands/update_commands.hpp"
#include "widget_preview/widget_preview.hpp"

namespace zelto::app {

void add_desktop_commands(CommandTable& table) {
  add_update_commands(table);
  add_diagnostics_commands(table);
  add_system_info_commands(table);
  add_device_commands(table);
  add_session_commands(table);
  add_window_commands(table);
}

}  // namespace zelto::app
