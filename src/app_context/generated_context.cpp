#include "app_context/generated_context.hpp"

#include "core/log/console.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <pthread.h>

#include <charconv>
#include <optional>
#include <utility>

namespace zelto::app {

namespace {

constexpr const char* kProductName = "ZELTO Rudi";
constexpr const char* kIdentifier = "com.zeltoplus.app";
constexpr const char* kPackageName = "zelto-desk";
// The updater's signature key (the public half; updates are signed with the
// matching private key, kept off the build).
constexpr const char* kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDc0MTUxOTM0QUJCQUIyNjEKUldSaHNycXJOQmtWZENKOTFrajgrb1NBckRia0"
    "NxQVJyNTRPdU9OTlVQK0o3clN6Z0xkeUljMkoK";

Result<std::uint64_t> version_number(std::string_view part, std::string_view whole) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (part.empty() || ec != std::errc() || end != part.data() + part.size() || (part.size() > 1 && part[0] == '0'))
    return fail("invalid semantic version \"" + std::string(whole) + "\"");
  return value;
}

// Dot-separated identifiers of [0-9A-Za-z-]; a pre-release's all-digit
// identifiers are numbers, so they carry no leading zero (build metadata may).
bool identifiers_ok(std::string_view text, bool numbers_without_leading_zero) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    auto dot = text.find('.', start);
    auto id = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return false;
    for (char c : id)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    if (numbers_without_leading_zero && id.size() > 1 && id[0] == '0' &&
        id.find_first_not_of("0123456789") == std::string_view::npos)
      return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

shell::WindowConfig main_window_settings() {
  shell::WindowConfig main;
  main.label = "main";
  main.title = kProductName;
  main.url = "index.html";
  main.width = 1000;
  main.height = 1040;
  main.min_width = 1000;
  main.min_height = 600;
  main.center = false;
  main.visible = true;
  main.resizable = true;
  // The interface draws its own title bar with the window controls.
  main.decorations = false;
  return main;
}

std::string content_security_policy(const std::string& asset_host) {
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob: https:; font-src 'self' data: https://" +
         asset_host +
         "; media-src 'self' blob: https:; "
         "connect-src 'self' http://localhost:5174 ws://localhost:5174 https: wss: ws://127.0.0.1:33333 ipc: "
         "http://ipc.localhost; frame-src 'self' http://127.0.0.1:38521";
}

}  // namespace

std::string SemanticVersion::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) out += "-" + pre_release;
  if (!build.empty()) out += "+" + build;
  return out;
}

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  std::string_view core = text;
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    version.build = std::string(core.substr(plus + 1));
    if (!identifiers_ok(version.build, false)) return fail("invalid semantic version \"" + std::string(text) + "\"");
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(core.substr(dash + 1));
    if (!identifiers_ok(version.pre_release, true))
      return fail("invalid semantic version \"" + std::string(text) + "\"");
    core = core.substr(0, dash);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return fail("invalid semantic version \"" + std::string(text) + "\"");
    auto number = version_number(core.substr(0, dot), text);
    if (!number.ok()) return fail(number.error());
    *parts[i] = *number;
    core = dot == std::string_view::npos ? std::string_view() : core.substr(dot + 1);
  }
  return version;
}

Result<GeneratedContext> build_generated_context(const ContextSources& sources) {
  GeneratedContext context;
  auto& config = context.config;
  config.product_name = kProductName;
  config.version = sources.version_text;
  config.identifier = kIdentifier;
  config.windows = {main_window_settings()};
  config.content_security_policy = content_security_policy(sources.vendor_asset_host);

  auto dev_url = boost::urls::parse_absolute_uri(sources.dev_url);
  if (!dev_url) return fail("invalid development server address \"" + sources.dev_url + "\": " + dev_url.error().message());
  boost::urls::url normalised(*dev_url);
  normalised.normalize();
  config.build.dev_url = std::string(normalised.buffer());
  config.build.frontend_dist = "../dist";

  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  config.plugins["updater"] = nlohmann::json{
      {"endpoints", {"https://" + sources.vendor_asset_host + "/downloads/zelto-plus/latest.json"}},
      {"pubkey", kUpdaterPublicKey},
      {"windows", {{"installMode", "passive"}}},
  };

  context.assets = sources.assets;

  auto version = parse_semantic_version(sources.version_text);
  if (!version.ok()) return fail(version.error());
  context.package = PackageIdentity{kProductName, std::move(*version), "", kProductName, kPackageName};

  auto catalogue = shell::read_permission_catalogue(sources.access_data);
  if (!catalogue.ok()) return fail(catalogue.error());
  auto capabilities = shell::resolve_capabilities(sources.access_data, *catalogue, sources.hosts);
  if (!capabilities.ok()) return fail(capabilities.error());
  context.catalogue = std::make_shared<const shell::PermissionCatalogue>(std::move(*catalogue));
  context.capabilities = std::make_shared<const shell::ResolvedCapabilitySet>(std::move(*capabilities));
  context.access = std::make_shared<const shell::CapabilityPolicy>(context.capabilities);
  return context;
}

namespace {

struct LargeStackJob {
  const std::function<Result<GeneratedContext>()>* build;
  std::optional<Result<GeneratedContext>> result;
};

void* run_large_stack_job(void* arg) {
  auto* job = static_cast<LargeStackJob*>(arg);
  pthread_setname_np(pthread_self(), "gen-context");
  try {
    job->result.emplace((*job->build)());
  } catch (const std::exception& e) {
    job->result.emplace(fail(e.what()));
  } catch (...) {
    job->result.emplace(fail("unknown error"));
  }
  return nullptr;
}

}  // namespace

Result<Result<GeneratedContext>> build_on_large_stack(const std::function<Result<GeneratedContext>()>& build) {
  LargeStackJob job{&build, std::nullopt};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return fail("unable to create thread with 8MiB stack");
  pthread_t thread;
  const bool started = pthread_attr_setstacksize(&attr, 8u * 1024 * 1024) == 0 &&
                       pthread_create(&thread, &attr, &run_large_stack_job, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return fail("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

int run_with_context(const ContextSources& sources, const std::function<int(GeneratedContext)>& run) {
  auto built = build_on_large_stack([&] { return build_generated_context(sources); });
  if (!built.ok()) {
    log::console_line(built.error());
    return 101;
  }
  if (!built->ok()) {
    std::string line = "generated context failed during creation: " + built->error();
    for (auto& c : line)
      if (c == '\n' || c == '\r') c = ' ';
    log::console_line(line);
    return 101;
  }
  return run(std::move(**built));
}

shell::ShellConfig shell_config(const GeneratedContext& context) {
  shell::ShellConfig config;
  config.identifier = context.config.identifier;
  config.main_window = context.config.windows.front();
  config.assets = context.assets;
  config.content_security_policy = context.config.content_security_policy;
  config.access = context.access;
  return config;
}

}  // namespace zelto::app
