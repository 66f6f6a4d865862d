/*
 * Three command handlers work on the app's windows through the command context, and one function
 * registers them with their argument kinds and run modes. The preview target travels through the
 * app object: opening a preview stores the payload there, and the query command answers from the
 * same object.
 */
#include "commands/commands.hpp"

#include "app_context/app.hpp"
#include "app_context/command_dispatch.hpp"
#include "shell/app_handle.hpp"
#include "widget_preview/widget_preview.hpp"

namespace zelto::app {

using Json = nlohmann::json;

namespace {

CommandAnswer app_open_devtools(const CommandContext& ctx, const Args&) {
  auto main = ctx.app->shell().get_window("main");
  if (!main) return failure_answer("Main window is not available");
  (void)main->open_devtools();
  return success_answer();
}

CommandAnswer get_widget_preview_target(const CommandContext& ctx, const Args&) {
  return widget_preview_target(*ctx.app);
}

// Context and arguments are taken by value because a coroutine can outlive the call that starts
// it, and references could dangle after a suspension.
boost::asio::awaitable<CommandAnswer> open_widget_preview_command(CommandContext ctx, Args args) {
  const std::string* given = args.optional_text("title");
  const std::string title = given ? *given : "Widget";
  const Json& target = args.json("payload");
  // The target is stored before the window opens, so a page that asks for it while loading gets
  // this payload. A failed open does not undo the store here.
  remember_widget_preview_target(*ctx.app, target);
  auto opened = open_widget_preview(ctx.app->shell(), title, target);
  if (!opened.ok()) co_return failure_answer(opened.error());
  co_return success_answer();
}

}  // namespace

void add_window_commands(CommandTable& table) {
  table.add({"app_open_devtools", RunMode::window, {}, app_open_devtools, {}});
  table.add({"open_widget_preview", RunMode::task, {{"title", ArgKind::text_optional}, {"payload", ArgKind::json}}, {},
             open_widget_preview_command});
  table.add({"get_widget_preview_target", RunMode::window, {}, get_widget_preview_target, {}});
}

}  // namespace zelto::app
