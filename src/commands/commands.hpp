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
/// `tiktok_user_resolve_profile`, `tiktok_live_get_available_gifts`
/// (src/commands/tiktok_live.cpp).
void add_tiktok_live_commands(CommandTable& table);
/// The `live_ws_*` commands and `tiktok_live_disconnect` (src/commands/live_ws.cpp).
void add_live_ws_commands(CommandTable& table);
/// The `additional_runtime_voting_*`, `additional_runtime_lucky_draw_*` and
/// `additional_runtime_like_board_*` commands (src/commands/tools.cpp).
void add_tools_commands(CommandTable& table);

}  // namespace zelto::app
