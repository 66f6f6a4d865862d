/*
 * Registers get_system_info and answers it by collecting the information on the blocking pool,
 * awaiting the result there; a failed collection ends the command with an error Result, not a
 * failure answer.
 */
#include "commands/commands.hpp"

#include "app_context/command_dispatch.hpp"
#include "system_info/system_info.hpp"

namespace zelto::app {

namespace {

boost::asio::awaitable<CommandAnswer> get_system_info(CommandContext ctx, Args) {
  auto info = co_await on_blocking_pool(ctx, "failed to collect system info: ", [] { return collect_system_info(); });
  if (!info.ok()) co_return fail(info.error());
  co_return std::move(*info);
}

}  // namespace

void add_system_info_commands(CommandTable& table) {
  table.add({"get_system_info", RunMode::task_pool, {}, {}, get_system_info});
}

}  // namespace zelto::app
