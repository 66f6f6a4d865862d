/*
 * Answers what the device and the application are, and stores a new device name. Collecting the
 * information and storing the name go through the blocking pool, while the version is read
 * directly from the registered PackageIdentity.
 */
#include "commands/commands.hpp"

#include "app_context/app.hpp"
#include "app_context/command_dispatch.hpp"
#include "app_context/generated_context.hpp"
#include "device/device_info.hpp"

namespace zelto::app {

namespace {

boost::asio::awaitable<CommandAnswer> get_device_info(CommandContext ctx, Args) {
  const App* app = ctx.app.get();
  auto info = co_await on_blocking_pool(ctx, "failed to collect device info: ", [app] { return build_device_info(*app); });
  if (!info.ok()) co_return fail(info.error());
  co_return json::write(*info);
}

// A name that could not be written is reported, not answered as stored.
boost::asio::awaitable<CommandAnswer> set_device_name(CommandContext ctx, Args args) {
  const App* app = ctx.app.get();
  // Points into args, which the coroutine frame owns, so the name stays in place while the pool
  // job reads it.
  const std::string* name = &args.text("payload");
  auto stored = co_await on_blocking_pool(ctx, "failed to set device name: ",
                                          [app, name] { return store_device_name(*app, *name); });
  // Two results are nested here: the outer one tells whether the pool job ran, the inner one
  // whether the name was stored. Checking only the outer one would report a failed write as
  // success.
  if (!stored.ok()) co_return fail(stored.error());
  if (!stored->ok()) co_return fail("failed to set device name: " + stored->error());
  co_return success_answer();
}

CommandAnswer get_app_version(const CommandContext& ctx, const Args&) {
  auto package = ctx.app->services().get<PackageIdentity>();
  // Without a registered PackageIdentity there is no version to give, so the call fails rather
  // than answering an empty text.
  if (!package) return fail("state() called before manage() for PackageIdentity");
  return nlohmann::json(package->version.text());
}

}  // namespace

void add_device_commands(CommandTable& table) {
  table.add({"get_device_info", RunMode::task_pool, {}, {}, get_device_info});
  table.add({"set_device_name", RunMode::task_pool, {{"payload", ArgKind::text, kMaxDeviceNameBytes}}, {}, set_device_name});
  table.add({"get_app_version", RunMode::window, {}, get_app_version, {}});
}

}  // namespace zelto::app
