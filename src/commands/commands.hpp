#pragma once
// Every own command of the application, area by area: each area adds its
// commands to the table in its own file, src/commands/<area>.cpp, named
// beside its function below; build_command_table (command_table.cpp) calls
// them all. The services the handlers reach live in their own folders.

namespace zelto::app {

class CommandTable;

// The page's own records.

/// `log_write`, `log_read_bundle` (logs.cpp).
void add_logs_commands(CommandTable& table);
/// `file_write` (files.cpp).
void add_files_commands(CommandTable& table);

// The runtime and its widgets.

/// The `runtime_*` commands served by the runtime actor (runtime.cpp).
void add_runtime_commands(CommandTable& table);
/// The `local_widget_*` commands, `notify_widget_preview` and
/// `resolve_widget_local_url` (local_widget.cpp).
void add_local_widget_commands(CommandTable& table);

// The live room.

/// `tiktok_user_resolve_profile`, `tiktok_live_get_available_gifts`
/// (tiktok_live.cpp).
void add_tiktok_live_commands(CommandTable& table);
/// The `live_ws_*` commands and `tiktok_live_disconnect` (live_ws.cpp).
void add_live_ws_commands(CommandTable& table);
/// `browser_collect_show_window` (browser_collect.cpp).
void add_browser_collect_commands(CommandTable& table);

// The extras.

/// The `additional_runtime_timer_*` and `additional_runtime_gift_rank_*`
/// commands (additional_timed.cpp).
void add_additional_timed_commands(CommandTable& table);
/// The four `additional_runtime_interaction_goal_*` commands
/// (additional_goals.cpp).
void add_interaction_goal_commands(CommandTable& table);
/// `additional_runtime_check_in_configure`, `_reset` and `_test_push`
/// (additional_check_in.cpp).
void add_additional_check_in_commands(CommandTable& table);
/// The `additional_runtime_voting_*`, `additional_runtime_lucky_draw_*` and
/// `additional_runtime_like_board_*` commands (tools.cpp).
void add_tools_commands(CommandTable& table);

// The desktop.

/// `auth_update_access_token`, `auth_clear_user_state` (access_token.cpp).
void add_access_token_commands(CommandTable& table);
/// `secret_store_read` {payload: {key}} → {success, value (text or null)},
/// `secret_store_write` {payload: {key, value}} and `secret_store_delete`
/// {payload: {key}} → {success}; failures answer {success: false, error}.
/// The main window alone may call them (secret_store.cpp).
void add_secret_store_commands(CommandTable& table);
/// `get_device_info`, `set_device_name` and `get_app_version` (device.cpp).
void add_device_commands(CommandTable& table);
/// `get_system_info` (system_info.cpp).
void add_system_info_commands(CommandTable& table);
/// `diagnostics_collect` (diagnostics.cpp).
void add_diagnostics_commands(CommandTable& table);
/// `app_update_check`, `app_update_download`, `app_update_install` and
/// `app_update_dismiss`, each reported with "app-update-status" and answered
/// with the same status object (update.cpp).
void add_update_commands(CommandTable& table);
/// `app_open_devtools` (the main window's developer tools),
/// `open_widget_preview` and `get_widget_preview_target` (windows.cpp).
void add_window_commands(CommandTable& table);

/// Every command of the areas above.
CommandTable build_command_table();

}  // namespace zelto::app
