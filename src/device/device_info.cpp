/*
 * Derives a device id by hashing a machine fingerprint, keeps it with a changeable name in a JSON
 * file, and adds it to vendor requests. Building the record and renaming the device share one
 * routine, which loads the stored record, derives everything but the name afresh and writes only
 * on a difference; both callers hold one process-wide mutex around it. Request building takes the
 * id from a value cached for the life of the process, not from the file, after checking that the
 * token may go to the URL.
 */
#include "device/device_info.hpp"

#include "app_context/app.hpp"
#include "core/private_files.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "core/wire/wire_reader.hpp"

#include <openssl/evp.h>

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

namespace zelto::app {

namespace {

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

std::string default_device_name() { return "ZELTO-linux-" + read_computer_name(); }

// Every read-modify-write of the file goes through this lock, so that two
// callers at once cannot lose the host's chosen name.
std::mutex& device_file_mutex() {
  // Created on first use; the language guarantees a single construction even when several threads
  // arrive together.
  static std::mutex mutex;
  return mutex;
}

// The record is filled in even when the write fails. `written` keeps its default when no write was
// needed, and each caller decides whether a failure matters.
struct Built {
  DeviceInfoData record;
  Status written;
};

// The caller must hold the device file mutex, because the file is read, compared and replaced in
// separate steps.
Built build_locked(const App& app, const std::optional<std::string>& new_name) {
  std::optional<std::filesystem::path> path;
  // The callable may be unset or may answer nothing. In both cases `path` stays empty and the
  // record is built without touching a file.
  if (auto folder = app.options().config_folder ? app.options().config_folder() : std::nullopt)
    path = *folder / kDeviceInfoFileName;

  // A file that cannot be read or parsed counts as no stored record, which drops its name and also
  // forces the rewrite below.
  std::optional<DeviceInfoData> stored;
  if (path)
    if (auto text = read_text_file(*path))
      if (auto parsed = parse_device_info(*text); parsed.ok()) stored = std::move(*parsed);

  const DeviceFingerprint fingerprint = read_machine_guid();
  DeviceInfoData record;
  record.device_id = hash_device_fingerprint(fingerprint.source, fingerprint.value);
  // A given name is taken as it is, even when empty. An empty stored name gives way to the
  // default, so storing "" resets the name at the next build.
  if (new_name)
    record.device_name = *new_name;
  else
    record.device_name = stored && !stored->device_name.empty() ? stored->device_name : default_device_name();
  record.fingerprint_version = kFingerprintVersion;
  record.fingerprint_source = fingerprint.source;
  record.fingerprint_value = fingerprint.value;

  Built built{std::move(record), {}};
  // Parsed records are compared, not text, so a file with other spacing or an extra key stays
  // untouched while its five values match. An old id or fingerprint version differs and causes a
  // rewrite.
  if (path && (!stored || !(*stored == built.record))) built.written = write_device_info_json(*path, built.record);
  return built;
}

// Expects a lower-case host without its port, as scheme_and_host returns it. A name such as
// "127.0.0.1.example.com" passes the prefix test but fails at the part "example".
bool loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  // 127.0.0.0/8 in dotted form.
  if (host.substr(0, 4) != "127.") return false;
  int parts = 0;
  std::size_t i = 0;
  // With `<=` a trailing dot still yields one last, empty part, which is refused: "127.0.0.1." has
  // size 10, and i reaches 10 after the final dot.
  while (i <= host.size()) {
    auto end = host.find('.', i);
    if (end == std::string_view::npos) end = host.size();
    auto part = host.substr(i, end - i);
    // The length and digit tests come first, so std::stoi sees one to three digits and can neither
    // throw nor overflow.
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoi(std::string(part)) > 255)
      return false;
    ++parts;
    i = end + 1;
  }
  return parts == 4;
}

// The lower-case scheme and host of "scheme://[userinfo@]host[:port]...".
// Taken apart by hand: the host must be the one the HTTP client will
// connect to, with nothing guessed from a prefix of it.
std::optional<std::pair<std::string, std::string>> scheme_and_host(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0 ||
      url.substr(0, sep).find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") !=
          std::string_view::npos)
    return std::nullopt;
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host = authority;
  // An IPv6 host keeps its brackets and is split at ']', since its own colons would be mistaken
  // for the port's: "[::1]:3000" gives "[::1]".
  if (!host.empty() && host.front() == '[') {
    host = host.substr(0, host.find(']') == std::string_view::npos ? host.size() : host.find(']') + 1);
  } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  return std::pair{text::ascii_lower(url.substr(0, sep)), text::ascii_lower(host)};
}

}  // namespace

std::string read_computer_name() {
  // A variable that is set but not valid UTF-8 ends the search here; the host name is not tried.
  if (const char* name = std::getenv("COMPUTERNAME")) return wire::is_valid_utf8(name) ? name : "unknown-host";
  std::array<char, 256> host{};
  // The last byte of the zero-filled array is kept out of reach, so the name stays terminated even
  // when it is cut short.
  if (::gethostname(host.data(), host.size() - 1) != 0 || host[0] == '\0') return "unknown-host";
  std::string name(host.data());
  return wire::is_valid_utf8(name) ? name : "unknown-host";
}

DeviceFingerprint read_machine_guid(const std::filesystem::path& machine_id_file) {
  if (auto text = read_text_file(machine_id_file)) {
    std::string_view first = *text;
    first = first.substr(0, first.find('\n'));
    if (auto id = text::trim_ascii(first); !id.empty() && wire::is_valid_utf8(id)) return {std::string(kMachineIdSource), std::string(id)};
  }
  // This value contains the computer name, so a machine without a usable id file gets a new device
  // id when it is renamed.
  return {std::string(kHostFallbackSource), "linux|" + read_computer_name() + "|x64|unknown-cpu|0"};
}

std::string hash_device_fingerprint(std::string_view source, std::string_view value) {
  std::string input;
  // The 2 is for the two separators. Namespace, order and separators are all part of the identity:
  // changing one would give every machine a new id.
  input.reserve(kDeviceIdNamespace.size() + source.size() + value.size() + 2);
  input.append(kDeviceIdNamespace).append("|").append(source).append("|").append(value);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr);
  // Only the first 16 of the 32 digest bytes are used, giving 32 hex digits and an id of 5 + 32 =
  // 37 characters.
  return "prod-" + lower_hex(std::span<const std::uint8_t>(digest, 16));
}

const std::string& current_device_id() {
  // A fingerprint that changes while the process runs is not seen here, whereas build_locked
  // derives the id again on each call.
  static const std::string id = [] {
    auto fingerprint = read_machine_guid();
    return hash_device_fingerprint(fingerprint.source, fingerprint.value);
  }();
  return id;
}

std::string device_info_json(const DeviceInfoData& record) {
  // The `replace` handler turns invalid UTF-8 in a name into U+FFFD, where the default handler
  // would throw.
  return json::write_ordered(record).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<DeviceInfoData> parse_device_info(std::string_view text) {
  auto value = json::parse_rejecting_duplicates(text);
  if (!value.ok()) return fail(value.error());
  return json::read<DeviceInfoData>(*value);
}

Status write_device_info_json(const std::filesystem::path& path, const DeviceInfoData& record) {
  return files::replace_file(path, device_info_json(record));
}

DeviceInfoData build_device_info(const App& app) {
  std::lock_guard lock(device_file_mutex());
  return build_locked(app, std::nullopt).record;
}

Result<DeviceInfoData> store_device_name(const App& app, const std::string& name) {
  std::lock_guard lock(device_file_mutex());
  auto built = build_locked(app, name);
  if (!built.written.ok()) return fail(built.written.error());
  return std::move(built.record);
}

std::string format_bearer_token(std::string_view token) {
  auto trimmed = text::trim_ascii(token);
  if (trimmed.empty()) return {};
  if (trimmed.substr(0, 7) == "Bearer ") return std::string(trimmed);
  return "Bearer " + std::string(trimmed);
}

Result<VendorRequest> build_request_with_device_id(std::string method, std::string url, std::string_view access_token) {
  std::string bearer = format_bearer_token(access_token);
  // A blank token leaves nothing to protect, so the URL is not checked, and the Authorization
  // header is still added with an empty value.
  if (!bearer.empty()) {
    // Text without a scheme never reaches a server; the client reports it.
    if (auto target = scheme_and_host(url)) {
      const auto& [scheme, host] = *target;
      if (!(scheme == "https" || (scheme == "http" && loopback_host(host))))
        return fail("refusing to send the access token over an insecure connection: " + url);
    }
  }
  VendorRequest request{std::move(method), std::move(url), {}};
  request.headers.emplace_back("Authorization", std::move(bearer));
  request.headers.emplace_back("X-Device-Id", current_device_id());
  return request;
}

}  // namespace zelto::app
