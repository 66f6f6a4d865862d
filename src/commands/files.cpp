#include "commands/commands.hpp"

#include "app_context/command_dispatch.hpp"
#include "app_context/app.hpp"
#include "commands/file_write.hpp"
#include "shell/app_handle.hpp"

namespace zelto::app {

namespace {

// GCC 12 destroys a lambda passed by value to a coroutine inside a co_await
// expression twice; the lambdas handed to the blocking pool below therefore
// capture addresses only.

boost::asio::awaitable<CommandAnswer> file_write(CommandContext ctx, Args args) {
  auto request = read_file_write_payload(args.json("payload"));
  if (!request.ok()) co_return fail(request.error());
  // The page may write only where the host chose, in this run's save dialog,
  // and once per choice.
  if (request->path.front() != '/') co_return fail("file path must be absolute");
  if (!ctx.app->shell().take_save_grant(request->path)) co_return fail("file path was not chosen in a save dialog");
  const FileWriteRequest* job = &*request;
  auto written = co_await on_blocking_pool(ctx, "file write task failed: ",
                                           [job] { return write_file_replacing(*job); });
  if (!written.ok()) co_return fail(written.error());
  if (!written->ok()) co_return fail(written->error());
  co_return success_answer();
}

}  // namespace

void add_files_commands(CommandTable& table) {
  table.add({"file_write", RunMode::task_pool, {{"payload", ArgKind::json}}, {}, file_write, true});
}

}  // namespace zelto::app
