/*
 * Checks how a bridge call is matched to a native command, how its arguments are validated by kind
 * and which windows may make it. The dispatch and access tests start a headless shell on a small
 * table of echoing commands, send calls through it and compare the answers word for word, so the
 * error wording is part of what is fixed here. The table tests use CommandTable directly: one pins
 * what build_command_table() returns, entry by entry, and the other pins the rule for a name added
 * twice. A shell test has to start its commands before its first call.
 */
#include "app_context/command_dispatch.hpp"
#include "commands/commands.hpp"

#include "app_context/tests/test_support.hpp"

#include <gtest/gtest.h>

namespace zelto::app {
namespace {

using nlohmann::json;
using testing::AppFixture;

// A table with one command per argument kind; each answers what it got.
std::shared_ptr<const CommandTable> kinds_table() {
  // Reads `payload` as a value and the other two through pointers that are null when nothing was
  // given, so an argument not given leaves no field in the answer. With {"payload":1,"votes":null}
  // the result is {"payload":1}: null and absent look the same for `votes`. It also asks for names
  // a command does not declare, such as `votes` on runtime_configure, and gets null for them.
  auto echo = [](const Args& a) {
    json out = json::object();
    out["payload"] = a.json("payload");
    if (const json* v = a.optional_json("votes")) out["votes"] = *v;
    if (const std::string* t = a.optional_text("room")) out["room"] = *t;
    return out;
  };
  CommandTable table;
  // An entry is its name, run mode, declared arguments, window handler and task handler, in that
  // order. A task command leaves the fourth slot empty and fills the fifth; a window command does
  // the reverse.
  table.add({"runtime_configure",
             RunMode::task,
             {{"payload", ArgKind::json}},
             {},
             [echo](CommandContext, Args a) -> boost::asio::awaitable<CommandAnswer> { co_return echo(a); }});
  table.add({"runtime_update_mode_settings",
             RunMode::task,
             {{"payload", ArgKind::json_optional}},
             {},
             [](CommandContext, Args a) -> boost::asio::awaitable<CommandAnswer> {
               // Tests the pointer, not the value behind it. A payload of 0 therefore answers
               // "given", while null and a missing key both answer "not given".
               co_return json(a.optional_json("payload") ? "given" : "not given");
             }});
  // Runs in window mode, through a plain function instead of a coroutine, so the argument checks
  // are exercised on that path as well. The table from build_command_table() lists this name as a
  // task; the mode here belongs to this test alone.
  table.add({"runtime_set_free_score_baseline",
             RunMode::window,
             {{"payload", ArgKind::json}, {"votes", ArgKind::json_optional}},
             [echo](const CommandContext&, const Args& a) -> CommandAnswer { return echo(a); },
             {}});
  // An integer argument is a signed 64-bit number. 9223372036854775807 is the largest accepted
  // value, and 9223372036854775808, one more, is refused instead of wrapping to a negative number.
  table.add(
      {"runtime_set_pk_win_streak",
       RunMode::task,
       {{"value", ArgKind::integer}},
       {},
       [](CommandContext, Args a) -> boost::asio::awaitable<CommandAnswer> { co_return json(a.integer("value")); }});
  // For a required text the empty string counts as given and comes back as "", while null is
  // refused as the wrong type.
  table.add(
      {"set_device_name",
       RunMode::task_pool,
       {{"payload", ArgKind::text}},
       {},
       [](CommandContext, Args a) -> boost::asio::awaitable<CommandAnswer> { co_return json(a.text("payload")); }});
  table.add({"local_widget_clear_fountain",
             RunMode::task,
             {{"room", ArgKind::text_optional}},
             {},
             [](CommandContext, Args a) -> boost::asio::awaitable<CommandAnswer> {
               // An optional text has three outcomes: null or absent gives a null pointer, a
               // string gives its text, and any other type, such as true, is refused before this
               // handler runs.
               const std::string* room = a.optional_text("room");
               co_return room ? json(*room) : json("no room");
             }});
  // Declares no arguments at all. A call with {"payload":1} still answers "started", which shows
  // that a small undeclared argument is ignored and does not fail the call.
  table.add({"runtime_start", RunMode::task, {}, {}, [](CommandContext, Args) -> boost::asio::awaitable<CommandAnswer> {
               co_return json("started");
             }});
  // The text given to fail() becomes the body of the failed answer as it stands. The matching row
  // expects "business failure" with no prefix, unlike the argument errors, which name the argument
  // and the command.
  table.add({"window_fails",
             RunMode::window,
             {},
             [](const CommandContext&, const Args&) -> CommandAnswer { return fail("business failure"); },
             {}});
  // The table is filled first and then moved into a shared pointer to const, so no command can be
  // added through the pointer once the shell uses it.
  return std::make_shared<const CommandTable>(std::move(table));
}

TEST(CommandDispatch, ChecksEachArgumentKind) {
  AppFixture f("dispatch");
  testing::start_with_commands(f, kinds_table());
  // `ok` selects which of the last two fields is compared. The other one is filler: nullptr as the
  // answer of a failing row, an empty text as the error of a passing one.
  struct Row {
    const char* command;
    json args;
    bool ok;
    json answer;        // ok rows
    const char* error;  // failing rows
  };
  // For a required json argument, presence is what counts: {"payload":null} passes and echoes
  // null, while an empty object fails as a missing key. Arguments sent as an array, such as [1],
  // hold no key named payload and fail with the same missing-key text. For the integer and text
  // kinds the error also quotes the value and its type, so 3.5 is reported as a floating point and
  // "3" as a string; neither is converted.
  const Row rows[] = {
      {"runtime_configure", json::object(), false, nullptr,
       "invalid args `payload` for command `runtime_configure`: command runtime_configure missing required key "
       "payload"},
      {"runtime_configure", {{"payload", nullptr}}, true, {{"payload", nullptr}}, ""},
      {"runtime_configure", json::array({1}), false, nullptr,
       "invalid args `payload` for command `runtime_configure`: command runtime_configure missing required key "
       "payload"},
      {"runtime_update_mode_settings", json::object(), true, "not given", ""},
      {"runtime_update_mode_settings", {{"payload", nullptr}}, true, "not given", ""},
      {"runtime_update_mode_settings", {{"payload", 0}}, true, "given", ""},
      {"runtime_set_free_score_baseline", {{"payload", 1}, {"votes", nullptr}}, true, {{"payload", 1}}, ""},
      {"runtime_set_free_score_baseline",
       {{"payload", 1}, {"votes", {1, 2}}},
       true,
       {{"payload", 1}, {"votes", {1, 2}}},
       ""},
      {"runtime_set_pk_win_streak", {{"value", 3}}, true, 3, ""},
      {"runtime_set_pk_win_streak", {{"value", -1}}, true, -1, ""},
      {"runtime_set_pk_win_streak",
       {{"value", 3.5}},
       false,
       nullptr,
       "invalid args `value` for command `runtime_set_pk_win_streak`: invalid type: floating point `3.5`, expected "
       "i64"},
      {"runtime_set_pk_win_streak",
       {{"value", "3"}},
       false,
       nullptr,
       "invalid args `value` for command `runtime_set_pk_win_streak`: invalid type: string \"3\", expected i64"},
      {"runtime_set_pk_win_streak",
       {{"value", 9223372036854775808ull}},
       false,
       nullptr,
       "invalid args `value` for command `runtime_set_pk_win_streak`: invalid value: integer `9223372036854775808`, "
       "expected i64"},
      {"runtime_set_pk_win_streak", {{"value", 9223372036854775807ull}}, true, 9223372036854775807ll, ""},
      {"runtime_set_pk_win_streak", json::object(), false, nullptr,
       "invalid args `value` for command `runtime_set_pk_win_streak`: command runtime_set_pk_win_streak missing "
       "required key value"},
      {"set_device_name",
       {{"payload", 5}},
       false,
       nullptr,
       "invalid args `payload` for command `set_device_name`: invalid type: integer `5`, expected a string"},
      {"set_device_name",
       {{"payload", nullptr}},
       false,
       nullptr,
       "invalid args `payload` for command `set_device_name`: invalid type: null, expected a string"},
      {"set_device_name", {{"payload", ""}}, true, "", ""},
      {"local_widget_clear_fountain", {{"room", nullptr}}, true, "no room", ""},
      {"local_widget_clear_fountain", {{"room", "r1"}}, true, "r1", ""},
      {"local_widget_clear_fountain",
       {{"room", true}},
       false,
       nullptr,
       "invalid args `room` for command `local_widget_clear_fountain`: invalid type: boolean `true`, expected a "
       "string"},
      {"runtime_start", {{"payload", 1}}, true, "started", ""},
      {"window_fails", json::object(), false, nullptr, "business failure"},
  };
  for (const auto& row : rows) {
    // Each call goes through the shell and not straight to the handler, so a row covers name
    // lookup, argument check, handler and answer together. The rows share one fixture, which works
    // because these handlers keep no state between calls.
    auto answer = f.shell.call("main", row.command, row.args);
    EXPECT_EQ(answer.ok, row.ok) << row.command << " " << row.args << ": " << answer.body;
    // A successful body is JSON and is parsed before comparing, so key order and spacing do not
    // matter. A failed body is plain text and has to match to the letter.
    if (row.ok)
      EXPECT_EQ(answer.json(), row.answer) << row.command << " " << row.args;
    else
      EXPECT_EQ(answer.body, row.error) << row.command << " " << row.args;
  }
}

// Lookup is by the exact name, and the name is echoed unchanged in the error.
TEST(CommandDispatch, AnswersNotFoundForAnyOtherName) {
  AppFixture f("dispatch");
  testing::start_with_commands(f, kinds_table());
  // The names differ from runtime_start by case, by a trailing space and by being only a prefix;
  // the last is empty. None is trimmed or folded, so the empty name gives "Command  not found"
  // with two spaces in a row.
  for (const char* name : {"Runtime_start", "runtime_start ", "runtime", ""})
    EXPECT_EQ(f.shell.call("main", name).body, std::string("Command ") + name + " not found");
}

// A call may carry raw bytes in place of a JSON object, and then there are no keys to read
// arguments from.
TEST(CommandDispatch, ReportsABytesPayloadForTheFirstArgument) {
  AppFixture f("dispatch");
  testing::start_with_commands(f, kinds_table());
  // The bytes are refused when the first declared argument is looked up, so the error names
  // `payload` and says that the call used a bytes payload; the key is not reported as missing.
  auto answer = f.shell.call("main", "runtime_configure", std::vector<std::uint8_t>{1, 2});
  EXPECT_EQ(answer.body,
            "invalid args `payload` for command `runtime_configure`: command runtime_configure expected a value for "
            "key payload but the IPC call used a bytes payload");
  // With no declared argument nothing is looked up, so the same kind of body is accepted.
  EXPECT_TRUE(f.shell.call("main", "runtime_start", std::vector<std::uint8_t>{1}).ok);
}

// Access depends on the window label and the page origin together. A granted label showing a
// foreign origin is refused, and so is an ungranted label showing the application's own origin.
TEST(CommandAccess, RefusesCallersTheCommandIsNotGrantedTo) {
  AppFixture f("dispatch");
  testing::start_with_commands(f, kinds_table());
  struct Row {
    const char* label;
    const char* origin;
    const char* command;
    bool allowed;
  };
  const Row rows[] = {
      {"main", shell::kAppOrigin, "runtime_start", true},
      {"widget-preview", shell::kAppOrigin, "runtime_start", true},
      {"widget-main", shell::kAppOrigin, "runtime_start", false},
      {"browser-collect-1", "https://www.tiktok.com", "runtime_start", false},
      {"main", "https://www.tiktok.com", "runtime_start", false},
      {"main", "http://127.0.0.1:38521", "runtime_start", false},
      {"mock-live-ws", shell::kAppOrigin, "runtime_start", false},
      // A remote page is refused whether the name exists or not.
      {"browser-collect-1", "https://www.tiktok.com", "no_such_command", false},
  };
  for (const auto& row : rows) {
    // The fourth argument sets the origin of the calling page. Calls elsewhere in this file leave
    // it out and are accepted from `main`, so the default has to be an origin that is granted.
    auto answer = f.shell.call(row.label, row.command, json::object(), row.origin);
    // A refused call is checked by its text and not just by ok being false, because a missing
    // command or a bad argument would make ok false too.
    if (row.allowed)
      EXPECT_TRUE(answer.ok) << row.label << " " << row.origin << ": " << answer.body;
    else
      EXPECT_EQ(answer.body, std::string("Command ") + row.command + " not allowed by ACL")
          << row.label << " " << row.origin;
  }
}

// Every command registered so far, with its run mode and arguments.
TEST(CommandTable, HoldsEveryRegisteredCommandWithItsModeAndArguments) {
  // The arguments are a list of pairs and not a map because their order is compared too. The order
  // shows outside the table: a bytes payload is reported against the first declared argument.
  struct Row {
    const char* name;
    RunMode mode;
    std::vector<std::pair<std::string, ArgKind>> args;
  };
  // The rows are sorted by name because they are matched to commands() by position. A new command
  // belongs at its sorted place; put elsewhere, it shifts its neighbours and makes them fail as
  // well. A required argument may follow an optional one, as `payload` follows `title` in
  // open_widget_preview.
  const std::vector<Row> expected{
      {"additional_runtime_check_in_configure", RunMode::task, {{"payload", ArgKind::json}}},
      {"additional_runtime_check_in_reset", RunMode::task, {{"payload", ArgKind::json}}},
      {"additional_runtime_check_in_test_push", RunMode::task, {{"payload", ArgKind::json}}},
      {"additional_runtime_gift_rank_adjust_item", RunMode::task, {{"payload", ArgKind::json}}},
      {"additional_runtime_gift_rank_command", RunMode::task, {{"payload", ArgKind::json}}},
      {"additional_runtime_gift_rank_configure", RunMode::task, {{"payload", ArgKind::json}}},
      {"additional_runtime_gift_rank_upsert_config", RunMode::task, {{"payload", ArgKind::json}}},
      {"additional_runtime_interaction_goal_command", RunMode::task, {{"payload", ArgKind::json}}},
      {"additional_runtime_interaction_goal_configure", RunMode::task, {{"payload", ArgKind::json}}},
      {"additional_runtime_interaction_goal_set_current", RunMode::task, {{"payload", ArgKind::json}}},
      {"additional_runtime_interaction_goal_upsert_config", RunMode::task, {{"payload", ArgKind::json}}},
      {"additional_runtime_like_board_configure", RunMode::task, {{"payload", ArgKind::json}}},
      {"additional_runtime_like_board_end", RunMode::task, {{"payload", ArgKind::json}}},
      {"additional_runtime_like_board_reset", RunMode::task, {{"payload", ArgKind::json}}},
      {"additional_runtime_like_board_start", RunMode::task, {{"payload", ArgKind::json}}},
      {"additional_runtime_lucky_draw_configure", RunMode::task, {{"payload", ArgKind::json}}},
      {"additional_runtime_lucky_draw_remove_config", RunMode::task, {{"payload", ArgKind::json}}},
      {"additional_runtime_lucky_draw_reset", RunMode::task, {{"payload", ArgKind::json}}},
      {"additional_runtime_lucky_draw_start", RunMode::task, {{"payload", ArgKind::json}}},
      {"additional_runtime_lucky_draw_upsert_config", RunMode::task, {{"payload", ArgKind::json}}},
      {"additional_runtime_timer_adjust", RunMode::task, {{"payload", ArgKind::json}}},
      {"additional_runtime_timer_command", RunMode::task, {{"payload", ArgKind::json}}},
      {"additional_runtime_timer_configure", RunMode::task, {{"payload", ArgKind::json}}},
      {"additional_runtime_timer_upsert_config", RunMode::task, {{"payload", ArgKind::json}}},
      {"additional_runtime_voting_clear", RunMode::task, {{"payload", ArgKind::json}}},
      {"additional_runtime_voting_configure", RunMode::task, {{"payload", ArgKind::json}}},
      {"additional_runtime_voting_remove_config", RunMode::task, {{"payload", ArgKind::json}}},
      {"additional_runtime_voting_reset", RunMode::task, {{"payload", ArgKind::json}}},
      {"additional_runtime_voting_start", RunMode::task, {{"payload", ArgKind::json}}},
      {"additional_runtime_voting_upsert_config", RunMode::task, {{"payload", ArgKind::json}}},
      {"app_open_devtools", RunMode::window, {}},
      {"app_update_check", RunMode::task, {{"payload", ArgKind::json_optional}}},
      {"app_update_dismiss", RunMode::window, {}},
      {"app_update_download", RunMode::task, {}},
      {"app_update_install", RunMode::task, {}},
      {"auth_clear_user_state", RunMode::window, {}},
      {"auth_update_access_token", RunMode::window, {{"payload", ArgKind::json}}},
      {"browser_collect_show_window", RunMode::window, {}},
      {"diagnostics_collect", RunMode::task_pool, {{"payload", ArgKind::json_optional}}},
      {"file_write", RunMode::task_pool, {{"payload", ArgKind::json}}},
      {"get_app_version", RunMode::window, {}},
      {"get_device_info", RunMode::task_pool, {}},
      {"get_system_info", RunMode::task_pool, {}},
      {"get_widget_preview_target", RunMode::window, {}},
      {"live_ws_connect", RunMode::task, {{"payload", ArgKind::json_optional}}},
      {"live_ws_disconnect", RunMode::task, {}},
      {"live_ws_get_status", RunMode::task, {}},
      {"live_ws_resolve_live_user_data", RunMode::task, {{"payload", ArgKind::json}}},
      {"live_ws_set_diagnostics_enabled", RunMode::window, {{"payload", ArgKind::json}}},
      {"local_widget_clear_fountain", RunMode::task, {{"room", ArgKind::text_optional}}},
      {"local_widget_label_printer_client_count", RunMode::task, {{"payload", ArgKind::text_optional}}},
      {"local_widget_push_fountain_event",
       RunMode::task,
       {{"payload", ArgKind::json}, {"room", ArgKind::text_optional}}},
      {"local_widget_remove_profile_border_config", RunMode::task, {{"payload", ArgKind::json}}},
      {"local_widget_set_user_token", RunMode::task, {{"payload", ArgKind::json}}},
      {"local_widget_sync_fountain_config", RunMode::task, {{"payload", ArgKind::json}}},
      {"local_widget_sync_label_printer_config", RunMode::task, {{"payload", ArgKind::json}}},
      {"local_widget_sync_profile_border_config", RunMode::task, {{"payload", ArgKind::json}}},
      {"local_widget_sync_runtime_links", RunMode::task, {{"payload", ArgKind::json}}},
      {"local_widget_sync_runtime_preview", RunMode::task, {{"payload", ArgKind::json}}},
      {"log_read_bundle", RunMode::task_pool, {}},
      {"log_write", RunMode::task_pool, {{"payload", ArgKind::json}}},
      {"notify_widget_preview", RunMode::window, {{"payload", ArgKind::json}}},
      {"open_widget_preview", RunMode::task, {{"title", ArgKind::text_optional}, {"payload", ArgKind::json}}},
      {"resolve_widget_local_url", RunMode::window, {{"payload", ArgKind::text}}},
      {"runtime_assign_gift", RunMode::task, {{"payload", ArgKind::json}}},
      {"runtime_assign_sticker_gift", RunMode::task, {{"payload", ArgKind::json}}},
      {"runtime_cancel_revive", RunMode::task, {}},
      {"runtime_configure", RunMode::task, {{"payload", ArgKind::json}}},
      {"runtime_dispose", RunMode::task, {}},
      {"runtime_end", RunMode::task, {}},
      {"runtime_enter_solo_fever", RunMode::task, {}},
      {"runtime_finish_revive", RunMode::task, {{"payload", ArgKind::json_optional}}},
      {"runtime_get_snapshot", RunMode::task, {}},
      {"runtime_next_round", RunMode::task, {}},
      {"runtime_pause", RunMode::task, {}},
      {"runtime_pause_revive", RunMode::task, {}},
      {"runtime_prepare", RunMode::task, {}},
      {"runtime_prepare_revive", RunMode::task, {{"payload", ArgKind::json}}},
      {"runtime_ready_revive", RunMode::task, {}},
      {"runtime_refresh_preset_context", RunMode::task, {{"payload", ArgKind::json_optional}}},
      {"runtime_resume_revive", RunMode::task, {}},
      {"runtime_resume_round", RunMode::task, {{"payload", ArgKind::json}}},
      {"runtime_select_anchor", RunMode::task, {{"payload", ArgKind::json}}},
      {"runtime_set_free_round_target", RunMode::task, {{"payload", ArgKind::json}}},
      {"runtime_set_free_score_baseline",
       RunMode::task,
       {{"payload", ArgKind::json}, {"votes", ArgKind::json_optional}}},
      {"runtime_set_multi_pk_round_adjustments", RunMode::task, {{"payload", ArgKind::json}}},
      {"runtime_set_pk_round_adjustments", RunMode::task, {{"payload", ArgKind::json}}},
      {"runtime_set_pk_win_streak", RunMode::task, {{"value", ArgKind::integer}}},
      {"runtime_solo_countdown_reset", RunMode::task, {}},
      {"runtime_solo_countdown_step", RunMode::task, {}},
      {"runtime_start", RunMode::task, {}},
      {"runtime_start_revive", RunMode::task, {}},
      {"runtime_sync_ticket_adjustments", RunMode::task, {{"payload", ArgKind::json_optional}}},
      {"runtime_update_mode_settings", RunMode::task, {{"payload", ArgKind::json_optional}}},
      {"secret_store_delete", RunMode::task_pool, {{"payload", ArgKind::json}}},
      {"secret_store_read", RunMode::task_pool, {{"payload", ArgKind::json}}},
      {"secret_store_write", RunMode::task_pool, {{"payload", ArgKind::json}}},
      {"set_device_name", RunMode::task_pool, {{"payload", ArgKind::text}}},
      {"tiktok_live_disconnect", RunMode::window, {}},
      {"tiktok_live_get_available_gifts", RunMode::task, {{"payload", ArgKind::json_optional}}},
      {"tiktok_user_resolve_profile", RunMode::task, {{"payload", ArgKind::json_optional}}},
  };
  const CommandTable table = build_command_table();
  auto commands = table.commands();
  std::string names;
  // The names are joined beforehand so that a difference in size prints the full registered list,
  // which shows which command was added or lost.
  for (const CommandEntry* entry : commands) names += entry->name + "\n";
  // This has to be an ASSERT: the loop below indexes commands by the positions of `expected`, and
  // a shorter table would be read past its end.
  ASSERT_EQ(commands.size(), expected.size()) << names;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const CommandEntry& entry = *commands[i];
    EXPECT_EQ(entry.name, expected[i].name);
    EXPECT_EQ(entry.mode, expected[i].mode) << entry.name;
    // The specs are copied into plain key and kind pairs so that one comparison covers the keys,
    // the kinds, their number and their order.
    std::vector<std::pair<std::string, ArgKind>> args;
    for (const auto& a : entry.args) args.emplace_back(a.key, a.kind);
    EXPECT_EQ(args, expected[i].args) << entry.name;
    // The handler that is set has to agree with the mode: a window command has `window` and no
    // `task`. Both task and task_pool commands have `task` and no `window`, so the two modes share
    // one kind of handler.
    EXPECT_EQ(static_cast<bool>(entry.window), entry.mode == RunMode::window) << entry.name;
    EXPECT_EQ(static_cast<bool>(entry.task), entry.mode != RunMode::window) << entry.name;
  }
}

// A second add under a taken name returns false and leaves the first entry in place. The modes
// differ, window and then task, so that the lookup shows which entry survived. An unknown name
// gives a null pointer, which callers of find() have to test for.
TEST(CommandTable, KeepsTheFirstCommandOfAName) {
  CommandTable table;
  EXPECT_TRUE(table.add({"x", RunMode::window, {}, {}, {}}));
  EXPECT_FALSE(table.add({"x", RunMode::task, {}, {}, {}}));
  EXPECT_EQ(table.find("x")->mode, RunMode::window);
  EXPECT_EQ(table.find("y"), nullptr);
}

}  // namespace
}  // namespace zelto::app
