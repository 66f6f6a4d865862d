/*
 * Starts from an empty table, lets the areas add their commands in turn and returns the filled
 * table by value. An area dropped from the sequence leaves its commands unregistered, although its
 * add function still compiles.
 */
#include "commands/commands.hpp"

#include "app_context/command_dispatch.hpp"

namespace zelto::app {

CommandTable build_command_table() {
  CommandTable table;
  // One line per area, as commands.hpp lists them; each area's commands are
  // in src/commands/<area>.cpp.
  add_logs_commands(table);
  add_files_commands(table);

  add_runtime_commands(table);
  add_local_widget_commands(table);

  add_tiktok_live_commands(table);
  add_live_ws_commands(table);
  add_browser_collect_commands(table);

  add_additional_timed_commands(table);
  add_interaction_goal_commands(table);
  add_additional_check_in_commands(table);
  add_tools_commands(table);

  add_access_token_commands(table);
  add_secret_store_commands(table);
  add_device_commands(table);
  add_system_info_commands(table);
  add_diagnostics_commands(table);
  add_update_commands(table);
  // The live user data command has no line here because add_live_ws_commands adds it.
  add_window_commands(table);
  return table;
}

}  // namespace zelto::app
