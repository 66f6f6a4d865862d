/*
 * Runs the self-update as four commands that pass one pending release along through the shared
 * AppUpdateState. A check stores the offered release, a download adds its package, an install
 * takes the entry out and runs it, and a dismissal empties it. The entry is touched only inside
 * with_update_state, while the slow work runs outside, so a download has to look again at what is
 * pending before it stores. The order is therefore check, download, install.
 */
#include "commands/commands.hpp"

#include "update/app_update.hpp"
#include "update/updater.hpp"

#include "app_context/app.hpp"
#include "app_context/command_dispatch.hpp"
#include "core/timeout.hpp"

#include <algorithm>
#include <atomic>

namespace zelto::app {

using Json = nlohmann::json;

namespace {

// Bounds the release lookup of a check only; the download runs without this limit.
constexpr auto kCheckLimit = std::chrono::seconds(10);

// Shared ownership keeps both objects alive while a command is suspended.
struct UpdateServices {
  std::shared_ptr<AppUpdateState> state;
  std::shared_ptr<UpdaterSettings> settings;
};

// A missing service becomes a plain command error, with no status sent, and the first one missing
// is the one named.
Result<UpdateServices> update_services(App& app) {
  UpdateServices s{app.services().get<AppUpdateState>(), app.services().get<UpdaterSettings>()};
  if (!s.state) return fail("state() called before manage() for AppUpdateState");
  if (!s.settings) return fail("state() called before manage() for UpdaterSettings");
  return s;
}

// Sends the status and hands the same object back, so that the event and the command's answer
// can't differ.
Json emitted(App& app, Json status) {
  emit_app_update_status(app, status);
  return status;
}

// The percentage is a Json value because the first and last reports pass the integers 0 and 100,
// while those in between pass a double.
Json progress(Json percent, std::uint64_t transferred, std::uint64_t total) {
  return Json{{"percent", std::move(percent)}, {"transferred", transferred}, {"total", total}};
}

Json downloading(const Json& record, Json progress_object) {
  return Json{{"status", "downloading"}, {"update", record}, {"progress", std::move(progress_object)}};
}

boost::asio::awaitable<CommandAnswer> app_update_check(CommandContext ctx, Args args) {
  App& app = *ctx.app;
  auto services = update_services(app);
  if (!services.ok()) co_return fail(services.error());
  const UpdateCheckRequest request = read_update_check_payload(args.optional_json("payload"));
  const UpdateRecordBase base = update_record_base(*services->settings);
  const Json base_record = build_update_status(base);
  // Sent before the first suspension, so "checking" comes ahead of whatever outcome this check
  // reports.
  emitted(app, Json{{"status", "checking"}, {"manual", request.manual}, {"update", base_record}});

  // The release is looked up in the kind of package the program came in.
  UpdaterSettings settings = *services->settings;
  auto installation = co_await on_blocking_pool(ctx, "", [&settings] { return detect_installation(settings); });
  // A failed detection doesn't end the check; the configured target is then used. Only the local
  // copy is changed, not the registered settings.
  if (installation.ok()) settings.target = manifest_target(settings.target, installation->kind);
  auto updater = Updater::build(settings);
  if (!updater.ok()) co_return emitted(app, report_update_error(request.manual, updater.error(), base_record));
  // The result has three layers: an empty outer value means the time ran out, an error inside
  // means the lookup failed, and an empty value inside that means no release is offered.
  auto outcome = co_await with_timeout(app.clock(), updater->check(app.clock()), kCheckLimit);
  if (!outcome) co_return emitted(app, report_update_error(request.manual, "deadline has elapsed", base_record));
  if (!outcome->ok()) co_return emitted(app, report_update_error(request.manual, outcome->error(), base_record));
  auto& found = outcome->value();
  if (!found) {
    (void)with_update_state(*services->state, [](std::optional<PendingAppUpdate>& pending) { pending.reset(); });
    co_return emitted(app, Json{{"status", "not-available"}, {"manual", request.manual}, {"update", base_record}});
  }
  // The record has to be built before the release is moved into the pending entry below.
  Json record = build_offered_record(base, *found, request);
  // The whole entry is replaced and starts without a package, so one downloaded for an earlier
  // offer is dropped with it.
  const bool stored = with_update_state(*services->state, [&](std::optional<PendingAppUpdate>& pending) {
    pending = PendingAppUpdate{std::move(*found), std::nullopt, record};
  });
  if (!stored) co_return emitted(app, report_update_error(request.manual, kPoisonedLock, record));
  co_return emitted(app, Json{{"status", "available"}, {"manual", request.manual}, {"update", std::move(record)}});
}

boost::asio::awaitable<CommandAnswer> app_update_download(CommandContext ctx, Args) {
  std::shared_ptr<App> app = ctx.app;
  auto services = update_services(*app);
  if (!services.ok()) co_return fail(services.error());
  const Json base_record = build_update_status(update_record_base(*services->settings));
  std::optional<UpdateHandle> update;
  Json record;
  // The release and its record are copied out and the entry stays pending, so the state isn't held
  // during the transfer.
  const bool read = with_update_state(*services->state, [&](std::optional<PendingAppUpdate>& pending) {
    if (!pending) return;
    update = pending->update;
    record = pending->record;
  });
  if (!read) co_return emitted(*app, report_update_error(true, kPoisonedLock, base_record));
  if (!update) co_return emitted(*app, report_update_error_message("No update is ready to download", base_record));

  struct Counters {
    std::atomic<std::uint64_t> transferred{0};
    std::atomic<std::uint64_t> total{0};
  };
  // Shared with the chunk callback, which adds to the counters while this coroutine reads them at
  // the end.
  auto counters = std::make_shared<Counters>();
  emitted(*app, downloading(record, progress(0, 0, 0)));
  // Reports progress for every chunk. With a total of 200 and 50 transferred the percentage is
  // 25.0; while no length is known the total stays 0 and the percentage 0.0, which avoids a
  // division by zero.
  const ChunkCallback on_chunk = [app, counters, record](std::size_t length, std::optional<std::uint64_t> content) {
    if (content) counters->total = *content;
    const std::uint64_t transferred = counters->transferred += length;
    const std::uint64_t total = counters->total;
    const double percent = total != 0 ? static_cast<double>(transferred) * 100.0 / static_cast<double>(total) : 0.0;
    emit_app_update_status(*app, downloading(record, progress(percent, transferred, total)));
  };
  auto updater = Updater::build(*services->settings);
  if (!updater.ok()) co_return emitted(*app, report_update_error(true, updater.error(), record));
  const std::function<void()> on_finish;
  auto package = co_await updater->download(*update, on_chunk, on_finish, app->clock());
  if (!package.ok()) co_return emitted(*app, report_update_error(true, package.error(), record));

  enum class Outcome { stored, dismissed, replaced } outcome = Outcome::stored;
  // The entry may have been dismissed or replaced during the transfer. The version decides: a new
  // check that found the same version still receives the package, another version doesn't.
  const bool written = with_update_state(*services->state, [&](std::optional<PendingAppUpdate>& pending) {
    if (!pending)
      outcome = Outcome::dismissed;
    else if (pending->update.version != update->version)
      outcome = Outcome::replaced;
    else
      pending->package = std::move(*package);
  });
  if (!written) co_return emitted(*app, report_update_error(true, kPoisonedLock, record));
  // Bytes that were not kept are no download the host can install.
  if (outcome == Outcome::dismissed)
    co_return emitted(*app, report_update_error_message("The update was dismissed while it downloaded", record));
  if (outcome == Outcome::replaced)
    co_return emitted(*app,
                      report_update_error_message("A newer update check replaced this release while it downloaded", record));
  // If no length was ever given, 5000 transferred bytes against a total of 0 are reported as 5000
  // of 5000.
  const std::uint64_t transferred = counters->transferred, total = std::max<std::uint64_t>(counters->total, transferred);
  co_return emitted(*app, Json{{"status", "downloaded"}, {"update", record}, {"progress", progress(100, transferred, total)}});
}

// The installer may wait for the administrator's password and for the
// package manager; it runs on the blocking pool, so the window stays live and
// shows "installing" meanwhile.
boost::asio::awaitable<CommandAnswer> app_update_install(CommandContext ctx, Args) {
  App& app = *ctx.app;
  auto services = update_services(app);
  if (!services.ok()) co_return fail(services.error());
  const Json base_record = build_update_status(update_record_base(*services->settings));
  AppUpdateState& state = *services->state;
  std::optional<PendingAppUpdate> taken;
  // Swapping the entry out means a second install started meanwhile finds nothing pending.
  if (!with_update_state(state, [&](std::optional<PendingAppUpdate>& pending) { taken.swap(pending); }))
    co_return emitted(app, report_update_error(true, kPoisonedLock, base_record));
  if (!taken) co_return emitted(app, report_update_error_message("No downloaded update is ready to install", base_record));
  const Json record = taken->record;
  // Moves the entry back, so taken must not be used afterwards; that is why the record was copied
  // first.
  auto put_back = [&] {
    (void)with_update_state(state, [&](std::optional<PendingAppUpdate>& pending) { pending = std::move(taken); });
  };
  if (!taken->package) {
    put_back();
    co_return emitted(app, report_update_error_message("Download the update before installing it", record));
  }
  emitted(app, Json{{"status", "installing"}, {"update", record}});
  const UpdaterSettings settings = *services->settings;
  // The captured locals live in the coroutine's frame, which stays suspended until the pool has
  // finished with them.
  auto ran = co_await on_blocking_pool(ctx, "", [&settings, &taken]() -> Status {
    auto updater = Updater::build(settings);
    return updater.ok() ? updater->install(taken->update, *taken->package) : Status(fail(updater.error()));
  });
  // A failure of the pool call and one of the installer itself are reported the same way.
  const Status installed = ran.ok() ? *ran : Status(fail(ran.error()));
  // The package is dropped after success and failure alike. After a failure the release goes back
  // without it, so another install first asks for a new download.
  taken->package.reset();
  if (installed.ok()) {
    // The restart hook may be unset. "installing" was already sent above, so here it is only
    // returned.
    if (settings.restart) settings.restart();
    co_return Json{{"status", "installing"}, {"update", record}};
  }
  put_back();
  co_return emitted(app, report_update_error(true, installed.error(), record));
}

// Needs no suspension, so it is a plain function. It answers "dismissed" even when nothing was
// pending.
CommandAnswer app_update_dismiss(const CommandContext& ctx, const Args&) {
  App& app = *ctx.app;
  auto services = update_services(app);
  if (!services.ok()) return fail(services.error());
  (void)with_update_state(*services->state, [](std::optional<PendingAppUpdate>& pending) { pending.reset(); });
  return emitted(app, Json{{"status", "dismissed"}, {"update", build_update_status(update_record_base(*services->settings))}});
}

}  // namespace

// Only the check takes a payload, and it may be left out. The dismissal runs in window mode and so
// fills the fourth slot, while the tasks fill the fifth.
void add_update_commands(CommandTable& table) {
  table.add({"app_update_check", RunMode::task, {{"payload", ArgKind::json_optional}}, {}, app_update_check});
  table.add({"app_update_download", RunMode::task, {}, {}, app_update_download});
  table.add({"app_update_install", RunMode::task, {}, {}, app_update_install});
  table.add({"app_update_dismiss", RunMode::window, {}, app_update_dismiss, {}});
}

}  // namespace zelto::app
