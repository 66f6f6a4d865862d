#include "update/updater.hpp"

#include "update/update_signature.hpp"

#include "core/http/http_progress.hpp"

#include "handle/generated_context.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace zelto::app {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr auto kPackageTimeout = std::chrono::minutes(30);

std::string user_agent(const UpdaterSettings& settings) { return "zelto-desk-updater/" + settings.current_version; }

bool inside(const fs::path& file, const fs::path& folder) {
  auto relative = file.lexically_normal().lexically_relative(folder.lexically_normal());
  return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
}

Status write_whole(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) return fail("cannot write " + path.string() + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string reason = std::strerror(errno);
      ::close(fd);
      return fail("cannot write " + path.string() + ": " + reason);
    }
    done += static_cast<std::size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0 && ::fchmod(fd, 0755) == 0;
  std::string reason = std::strerror(errno);
  if (::close(fd) != 0 || !synced) return fail("cannot write " + path.string() + ": " + reason);
  return {};
}

}  // namespace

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

UpdateRecordBase update_record_base(const UpdaterSettings& settings) {
  return {settings.current_version, settings.endpoints.empty() ? std::string() : settings.endpoints.front()};
}

Result<Updater> Updater::build(const UpdaterSettings& settings) {
  if (settings.endpoints.empty()) return fail("the updater has no endpoint configured");
  if (settings.pubkey.empty()) return fail("the updater has no public key configured");
  auto options = settings.client;
  options.max_body_bytes = static_cast<std::size_t>(settings.max_package_bytes);
  auto client = http::Client::build(std::move(options));
  if (!client.ok()) return fail(client.error());
  return Updater(settings, std::move(*client));
}

boost::asio::awaitable<Result<std::optional<UpdateHandle>>> Updater::check(const Clock& clock) const {
  using Answer = Result<std::optional<UpdateHandle>>;
  http::Request request;
  request.url = settings_.endpoints.front();
  request.headers = {{"Accept", "application/json"}, {"User-Agent", user_agent(settings_)}};
  auto response = co_await client_.send(std::move(request), clock);
  if (!response.ok()) co_return Answer(fail("update manifest request failed: " + response.error()));
  if (response->status < 200 || response->status > 299)
    co_return Answer(fail("update manifest request failed with status: " + std::to_string(response->status) + " " +
                          std::string(http::reason_phrase(response->status))));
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
  if (compare_versions(*release, *current) <= 0) co_return Answer(std::optional<UpdateHandle>());

  UpdateHandle update;
  update.version = version->get<std::string>();
  auto platforms = manifest.find("platforms");
  const Json* entry = nullptr;
  if (platforms != manifest.end() && platforms->is_object())
    if (auto it = platforms->find(settings_.target); it != platforms->end() && it->is_object()) entry = &*it;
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
  update.manifest = std::move(manifest);
  co_return Answer(std::optional<UpdateHandle>(std::move(update)));
}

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
  if (on_finish) on_finish();
  // Nothing is kept before the signature holds.
  if (auto verified = verify_package_signature(response->body, update.signature, settings_.pubkey); !verified.ok())
    co_return Result<std::string>(fail(verified.error()));
  co_return Result<std::string>(std::move(response->body));
}

Status Updater::install(const UpdateHandle& update, std::string_view package) const {
  std::error_code ec;
  fs::path program = settings_.program_path.empty() ? fs::read_symlink("/proc/self/exe", ec) : settings_.program_path;
  if (program.empty()) return fail("the program's own file cannot be found");
  for (const auto& folder : settings_.system_folders)
    if (inside(program, folder))
      return fail("this program (" + program.string() + ") is installed by the system's package manager; install " +
                  update.version + " with the package manager");
  if (package.substr(0, 4) != std::string_view("\x7f" "ELF", 4)) return fail("the update package is not a Linux program");
  fs::path staged = program;
  staged += ".update";
  if (auto written = write_whole(staged, package); !written.ok()) {
    fs::remove(staged, ec);
    return written;
  }
  fs::rename(staged, program, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(staged, ignored);
    return fail("cannot replace " + program.string() + ": " + ec.message());
  }
  return {};
}

}  // namespace zelto::app
