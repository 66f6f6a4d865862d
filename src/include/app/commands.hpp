#pragma once
// The command areas. Each area adds its commands to the table in its own
// file (src/commands/<area>.cpp); build_command_table calls them in order.

namespace zelto::app {

class CommandTable;

/// `log_write`, `log_read_bundle` (src/commands/logs.cpp).
void add_logs_commands(CommandTable& table);
/// `file_write` (src/commands/files.cpp).
void add_files_commands(CommandTable& table);
/// The `runtime_*` commands served by the runtime actor (src/commands/runtime.cpp).
void add_runtime_commands(CommandTable& table);
/// The `local_widget_*` commands, `notify_widget_preview` and
/// `resolve_widget_local_url` (src/commands/local_widget.cpp).
void add_local_widget_commands(CommandTable& table);

}  // namespace zelto::app
