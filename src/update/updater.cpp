/*
 * Finds, fetches and installs a newer release. `check` turns the manifest into a handle,
 * `download` takes the handle and returns the package bytes once their signature holds, and
 * `install` takes both and picks the installer by how the program came onto the host. All three
 * work from the settings the updater was built with, and the versions are compared both when a
 * release is offered and when it is installed.
 */
#include "update/updater.hpp"

#include "update/update_signature.hpp"

#include "core/http/http_progress.hpp"

#include "app_context/app.hpp"
#include "app_context/generated_context.hpp"

#include <system_error>

namespace zelto::app {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Set on the package request alone; the manifest request keeps the client's own timeout.
constexpr auto kPackageTimeout = std::chrono::minutes(30);
// A manifest is a version, notes in a few languages and a signature per
// platform: a few kilobytes. Its body is bounded apart from the package's.
constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20;

std::string user_agent(const UpdaterSettings& settings) { return "zelto-desk-updater/" + settings.current_version; }

// Empty when the link cannot be read, since the error code is dropped; `install` tests for that
// before it goes on.
fs::path program_of(const UpdaterSettings& settings) {
  if (!settings.program_path.empty()) return settings.program_path;
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec);
}

// Answers a reference, so the fallback is a static that outlives the call; a configured runner
// lives only as long as `settings`.
const ProgramRunner& runner_of(const UpdaterSettings& settings) {
  static const ProgramRunner real = run_program;
  return settings.run ? settings.run : real;
}

Status replace_program_file(const fs::path& program, std::string_view package) {
  // The literal is split because E is a hex digit: written together, "\x7fE" would be read as one
  // longer escape. A package shorter than four bytes simply compares unequal.
  if (package.substr(0, 4) != std::string_view("\x7f" "ELF", 4)) return fail("the update package is not a Linux program");
  // The new file is written beside the program, so the rename stays within one file system and
  // swaps the file in one step. The running process keeps its old file, and a failed write leaves
  // the program untouched.
  fs::path staged = program;
  staged += ".update";
  std::error_code ec;
  if (auto written = write_file_synced(staged, package, 0755); !written.ok()) {
    fs::remove(staged, ec);
    return written;
  }
  fs::rename(staged, program, ec);
  if (ec) {
    // A second error code keeps the rename's reason, which the message below still needs.
    std::error_code ignored;
    fs::remove(staged, ignored);
    return fail("cannot replace " + program.string() + ": " + ec.message());
  }
  return {};
}

}  // namespace

// An absent entry or one of the wrong type is passed over and leaves its setting at the default.
// Missing endpoints or a missing key therefore surface only in `Updater::build`, as its errors.
UpdaterSettings updater_settings_from(const GeneratedContext& context) {
  UpdaterSettings settings;
  settings.current_version = context.package.version.text();
  if (auto it = context.config.plugins.find("updater"); it != context.config.plugins.end()) {
    const Json& updater = it->second;
    if (auto e = updater.find("endpoints"); e != updater.end() && e->is_array())
      for (const auto& url : *e)
        if (url.is_string()) settings.endpoints.push_back(url.get<std::string>());
    if (auto k = updater.find("pubkey"); k != updater.end() && k->is_string()) settings.pubkey = k->get<std::string>();
    if (auto w = updater.find("windows"); w != updater.end() && w->is_object())
      if (auto m = w->find("installMode"); m != w->end() && m->is_string()) settings.install_mode = m->get<std::string>();
  }
  return settings;
}

// The address is the first endpoint, the same one `check` asks, or empty when none is configured.
UpdateRecordBase update_record_base(const UpdaterSettings& settings) {
  return {settings.current_version, settings.endpoints.empty() ? std::string() : settings.endpoints.front()};
}

// Both clients come from the same options and differ only in the body limit, so a manifest cannot
// grow to the size a package may have. The options are changed between the two builds, which is
// why the first build must leave them intact and only the second may consume them.
Result<Updater> Updater::build(const UpdaterSettings& settings) {
  if (settings.endpoints.empty()) return fail("the updater has no endpoint configured");
  if (settings.pubkey.empty()) return fail("the updater has no public key configured");
  auto options = settings.client;
  options.max_body_bytes = kMaxManifestBytes;
  auto manifest_client = http::Client::build(options);
  if (!manifest_client.ok()) return fail(manifest_client.error());
  options.max_body_bytes = static_cast<std::size_t>(settings.max_package_bytes);
  auto client = http::Client::build(std::move(options));
  if (!client.ok()) return fail(client.error());
  return Updater(settings, std::move(*manifest_client), std::move(*client));
}

// A successful empty answer means no newer release; failures are kept for a request, manifest or
// version that cannot be used. Only the first endpoint is asked, and `build` has made sure there
// is one.
boost::asio::awaitable<Result<std::optional<UpdateHandle>>> Updater::check(const Clock& clock) const {
  using Answer = Result<std::optional<UpdateHandle>>;
  http::Request request;
  request.url = settings_.endpoints.front();
  request.headers = {{"Accept", "application/json"}, {"User-Agent", user_agent(settings_)}};
  auto response = co_await manifest_client_.send(std::move(request), clock);
  if (!response.ok()) co_return Answer(fail("update manifest request failed: " + response.error()));
  if (response->status < 200 || response->status > 299)
    co_return Answer(fail("update manifest request failed with status: " + std::to_string(response->status) + " " +
                          std::string(http::reason_phrase(response->status))));
  // Parsing without exceptions yields a discarded value for broken JSON, which the next test turns
  // into an error.
  Json manifest = Json::parse(response->body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object())
    co_return Answer(fail("the update manifest is not a JSON object"));
  auto version = manifest.find("version");
  if (version == manifest.end() || !version->is_string())
    co_return Answer(fail("the update manifest has no version"));
  auto release = parse_semantic_version(version->get<std::string>());
  if (!release.ok()) co_return Answer(fail("the update manifest's version: " + release.error()));
  auto current = parse_semantic_version(settings_.current_version);
  if (!current.ok()) co_return Answer(fail("the running version: " + current.error()));
  // With 2.0.0 running, a manifest for 2.0.0 or 1.9.0 ends here. The platforms are not looked at
  // yet, so a release without a package for this target is an error only when it is newer.
  if (compare_versions(*release, *current) <= 0) co_return Answer(std::optional<UpdateHandle>());

  UpdateHandle update;
  // The manifest's own text is kept rather than the parsed version, because the signature's
  // trusted comment must name exactly this text.
  update.version = version->get<std::string>();
  auto platforms = manifest.find("platforms");
  const Json* entry = nullptr;
  if (platforms != manifest.end() && platforms->is_object())
    if (auto it = platforms->find(settings_.target); it != platforms->end() && it->is_object()) entry = &*it;
  // Answers a pointer into the manifest, or null when the object, the key or a string value is
  // missing. A null `entry` thus ends in the same error as an entry without an address.
  auto text_of = [](const Json* object, const char* key) -> const std::string* {
    if (!object) return nullptr;
    auto it = object->find(key);
    return it != object->end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const std::string* url = text_of(entry, "url");
  if (!url) co_return Answer(fail("the update manifest has no package for " + settings_.target));
  update.package_url = *url;
  // A missing signature is kept as empty: the download refuses it.
  if (const std::string* signature = text_of(entry, "signature")) update.signature = *signature;
  if (const std::string* notes = text_of(&manifest, "notes")) update.notes = *notes;
  if (const std::string* date = text_of(&manifest, "pub_date")) update.release_date = format_release_date(*date);
  // The manifest is moved last: `entry`, `url` and the other pointers lead into it, and their
  // strings are copied before this.
  update.manifest = std::move(manifest);
  co_return Answer(std::optional<UpdateHandle>(std::move(update)));
}

// The body is held in memory as a whole, because the signature covers all of it. It leaves this
// function only after the verification.
boost::asio::awaitable<Result<std::string>> Updater::download(const UpdateHandle& update,
                                                              const ChunkCallback& on_chunk,
                                                              const std::function<void()>& on_finish,
                                                              const Clock& clock) const {
  http::Request request;
  request.url = update.package_url;
  request.timeout = kPackageTimeout;
  request.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", user_agent(settings_)}};
  auto attempt = http::send_observed(client_, std::move(request), on_chunk, clock);
  auto response = co_await std::move(attempt);
  if (!response.ok()) co_return Result<std::string>(fail("update download failed: " + response.error()));
  if (response->status < 200 || response->status > 299)
    co_return Result<std::string>(fail("Download request failed with status: " + std::to_string(response->status) +
                                       " " + std::string(http::reason_phrase(response->status))));
  // This reports the end of the transfer, not success: the signature check that follows can still
  // refuse the package.
  if (on_finish) on_finish();
  // Nothing is kept before the signature holds.
  if (auto verified = verify_package_signature(response->body, update.signature, settings_.pubkey, update.version);
      !verified.ok())
    co_return Result<std::string>(fail(verified.error()));
  co_return Result<std::string>(std::move(response->body));
}

// Fills in the program and the runner by the same fallbacks as `install`, so both judge the same
// file.
Installation detect_installation(const UpdaterSettings& settings) {
  return detect_installation(program_of(settings), settings.system_folders, runner_of(settings));
}

Status Updater::install(const UpdateHandle& update, std::string_view package) const {
  const fs::path program = program_of(settings_);
  if (program.empty()) return fail("the program's own file cannot be found");
  // The signature names the offered version and the check offers only a
  // newer one; an older or equal one is never installed, however it came.
  auto release = parse_semantic_version(update.version);
  // A version that cannot be parsed is refused like an older one, since no order can be shown for
  // it.
  auto current = parse_semantic_version(settings_.current_version);
  if (!release.ok() || !current.ok() || compare_versions(*release, *current) <= 0)
    return fail("the update " + update.version + " is not newer than the running version " + settings_.current_version +
                "; it is not installed");
  // The package was verified against its signature by the download; only
  // those bytes are ever written and installed.
  const Installation installation = detect_installation(settings_);
  // The kind decides what the bytes must be: a program file is replaced only by an ELF file, while
  // a Debian package goes to its installer with the configured mode and helper.
  switch (installation.kind) {
    case InstallKind::debian_package:
      return install_debian_package(package, settings_.install_mode, settings_.as_root, runner_of(settings_),
                                    settings_.install_helper);
    case InstallKind::program_file:
      return replace_program_file(program, package);
    case InstallKind::unknown:
      break;
  }
  return fail("this program (" + program.string() +
              ") was installed neither from a Debian package nor as a program file of its own; install " +
              update.version + " the way it was installed");
}

void register_package_services(App& app, const GeneratedContext& context, std::function<void()> restart) {
  app.services().add<PackageIdentity>(std::make_shared<PackageIdentity>(context.package), "PackageIdentity");
  auto settings = std::make_shared<UpdaterSettings>(updater_settings_from(context));
  // The callback is set before the settings are handed over, as the pointer is moved into the
  // services on the next line.
  settings->restart = std::move(restart);
  app.services().add<UpdaterSettings>(std::move(settings), "UpdaterSettings");
}

}  // namespace zelto::app
