#include "commands/commands.hpp"

#include "app_context/command_dispatch.hpp"
#include "app_context/app.hpp"
#include "commands/page_logs.hpp"
#include "core/json/json_record.hpp"

namespace zelto::app {

namespace {

// GCC 12 destroys a lambda passed by value to a coroutine inside a co_await
// expression twice; the lambdas handed to the blocking pool below therefore
// capture addresses only.

boost::asio::awaitable<CommandAnswer> log_write(CommandContext ctx, Args args) {
  const App* app = ctx.app.get();
  const nlohmann::json* payload = &args.json("payload");
  // The page's entries are maps; anything else would log an empty error line.
  if (!payload->is_object()) co_return fail("invalid log entry: " + json::invalid_type(*payload, "a map").message);
  auto done = co_await on_blocking_pool(ctx, "failed to write renderer log: ",
                                        [app, payload] { write_frontend_log_entry(*app, *payload); });
  if (!done.ok()) co_return fail(done.error());
  co_return success_answer();
}

boost::asio::awaitable<CommandAnswer> log_read_bundle(CommandContext ctx, Args) {
  const auto* folder = &ctx.app->options().log_folder;
  auto bundle = co_await on_blocking_pool(ctx, "failed to read log bundle: ",
                                          [folder] { return export_log_bundle(*folder); });
  if (!bundle.ok()) co_return fail(bundle.error());
  co_return std::move(*bundle);
}

}  // namespace

void add_logs_commands(CommandTable& table) {
  // Each text of an entry is held to the longest page text: one line of the
  // log is no place for megabytes.
  table.add({"log_write", RunMode::task_pool, {{"payload", ArgKind::json, kMaxPageTextBytes}}, {}, log_write});
  table.add({"log_read_bundle", RunMode::task_pool, {}, {}, log_read_bundle});
}

}  // namespace zelto::app
