#pragma once
// What the machine is: the operating system's name and version text from
// os-release and the kernel, the processor count, the computer name.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace zelto::app {

/// Where the version text comes from (tests point them elsewhere).
struct OsSources {
  std::filesystem::path os_release = "/etc/os-release";
  /// The kernel release; nothing: uname's.
  std::optional<std::string> kernel_release;
};

/// The version text as bytes, unchecked: os-release's PRETTY_NAME (else
/// NAME) and " (Linux <kernel release>)"; "Linux <kernel release>" without
/// os-release; empty when neither can be read.
std::string raw_os_version(const OsSources& sources = {});

/// {"arch": "x64", "hostname", "platform": "linux", "version"}: the version
/// text trimmed, and empty when it is not valid UTF-8. Blocking; cannot fail.
nlohmann::json collect_system_info(const OsSources& sources = {});

}  // namespace zelto::app
