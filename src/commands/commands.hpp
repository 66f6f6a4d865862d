#pragma once
// The command areas. Each area adds its commands to the table in its own
// file (src/commands/<area>.cpp); build_command_table (command_table.cpp)
// calls them in order.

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
/// The `additional_runtime_timer_*` and `additional_runtime_gift_rank_*`
/// commands (src/commands/additional_timed.cpp).
void add_additional_timed_commands(CommandTable& table);
/// The four `additional_runtime_interaction_goal_*` commands
/// (src/commands/additional_goals.cpp).
void add_interaction_goal_commands(CommandTable& table);
/// Update, diagnostics, system information, device, sign-in token and
/// window commands (src/commands/desktop.cpp).
void add_desktop_commands(CommandTable& table);
/// `additional_runtime_check_in_configure`, `_reset` and `_test_push`
/// (src/commands/additional_check_in.cpp).
void add_additional_check_in_commands(CommandTable& table);
/// The `additional_runtime_voting_*`, `additional_runtime_lucky_draw_*` and
/// `additional_runtime_like_board_*` commands (src/commands/tools.cpp).
void add_tools_commands(CommandTable& table);
/// `get_system_info` (src/commands/system_info.cpp).
void add_system_info_commands(CommandTable& table);
/// `diagnostics_collect` (src/commands/diagnostics.cpp).
void add_diagnostics_commands(CommandTable& table);
/// `auth_update_access_token`, `auth_clear_user_state` (src/commands/access_token.cpp).
void add_session_commands(CommandTable& table);
/// `browser_collect_show_window` (src/commands/browser_collect.cpp).
void add_browser_collect_commands(CommandTable& table);

/// Every own command of the application, area by area: the areas above,
/// then the secret store's (commands/secret_store_commands.hpp) and the
/// browser collector's (browser_collector/collect_service.hpp).
CommandTable build_command_table();

}  // namespace zelto::app
