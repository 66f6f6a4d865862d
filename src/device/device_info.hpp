#pragma once
// Device identity: the id derived from the machine (stable across restarts
// and reinstalls), the name the host may change, the file
// "device-info.json" that keeps them, and the vendor request headers.

#include "core/json/json_record.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto::app {

class App;

struct DeviceInfoData {
  std::string device_id;
  std::string device_name;
  std::optional<std::uint32_t> fingerprint_version;
  std::optional<std::string> fingerprint_source;
  std::optional<std::string> fingerprint_value;
  bool operator==(const DeviceInfoData&) const = default;
};

constexpr auto json_record(zelto::json::tag<DeviceInfoData>) {
  using namespace zelto::json;
  return record<DeviceInfoData>("DeviceInfoData", field<&DeviceInfoData::device_id>("deviceId"),
                                field<&DeviceInfoData::device_name>("deviceName"),
                                field<&DeviceInfoData::fingerprint_version>("fingerprintVersion"),
                                field<&DeviceInfoData::fingerprint_source>("fingerprintSource"),
                                field<&DeviceInfoData::fingerprint_value>("fingerprintValue"));
}

/// Where the id was derived from.
struct DeviceFingerprint {
  std::string source;
  std::string value;
};

inline constexpr std::string_view kDeviceInfoFileName = "device-info.json";
inline constexpr std::string_view kDeviceIdNamespace = "zelto-device-id-v1";
inline constexpr std::uint32_t kFingerprintVersion = 2;
inline constexpr std::string_view kMachineIdSource = "linux-machine-guid";
inline constexpr std::string_view kHostFallbackSource = "host-fallback";

/// The machine id from `machine_id_file` (first line, trimmed); when it is
/// missing or empty, source "host-fallback" with "linux|<computer name>|x64|unknown-cpu|0".
DeviceFingerprint read_machine_guid(const std::filesystem::path& machine_id_file = "/etc/machine-id");

/// COMPUTERNAME when set, else the host name; "unknown-host" when neither
/// is available or valid UTF-8.
std::string read_computer_name();

/// "prod-" + the first 32 hex digits of SHA-256(namespace "|" source "|" value).
std::string hash_device_fingerprint(std::string_view source, std::string_view value);

/// The process's device id, derived once on first use; safe from any thread.
const std::string& current_device_id();

/// The record as "device-info.json" holds it: two-space indent, keys in
/// declaration order, absent optional keys left out, no final newline.
std::string device_info_json(const DeviceInfoData& record);

/// Reads the file's text; a duplicate key, a missing required key, a wrong
/// type or trailing text fail with the reader's message.
Result<DeviceInfoData> parse_device_info(std::string_view text);

/// Writes the record to `path`, creating the parent folders: a temporary file
/// in the same folder, then renamed over the old one, so a failed write
/// never leaves a torn file.
Status write_device_info_json(const std::filesystem::path& path, const DeviceInfoData& record);

/// The identity record: the stored name when there is a usable one, the
/// freshly derived id and fingerprint; rewrites the file when anything
/// differs. Never fails (file problems only change the name and whether the
/// file is written). Blocking; serialised with store_device_name.
DeviceInfoData build_device_info(const App& app);

/// Like build_device_info with the name replaced by `name` and written;
/// answers the write's outcome (a missing folder counts as success, nothing
/// to write to).
Result<DeviceInfoData> store_device_name(const App& app, const std::string& name);

/// The bearer value: trimmed token; empty stays empty; a token that already
/// begins with "Bearer " is kept.
std::string format_bearer_token(std::string_view token);

/// A vendor request before a client sends it.
struct VendorRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
};

/// A request with "Authorization" (the bearer value) and "X-Device-Id". The
/// token is attached only to https URLs and to http URLs of a loopback host;
/// for any other URL the request fails with "refusing to send the access
/// token over an insecure connection: <url>".
Result<VendorRequest> build_request_with_device_id(std::string method, std::string url, std::string_view access_token);

}  // namespace zelto::app
