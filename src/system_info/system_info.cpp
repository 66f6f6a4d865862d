#include "system_info/system_info.hpp"

#include "device/device_info.hpp"
#include "core/text.hpp"
#include "core/wire/wire_reader.hpp"

#include <sys/utsname.h>

#include <fstream>
#include <span>

namespace zelto::app {

namespace {

// A value of os-release: unquoted, with its backslash escapes.
std::string os_release_value(std::string_view raw) {
  raw = text::trim_ascii(raw);
  if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
    const char quote = raw.front();
    raw = raw.substr(1, raw.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) ++i;
      out += raw[i];
    }
    return out;
  }
  return std::string(raw);
}

std::optional<std::string> os_release_name(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::optional<std::string> pretty, name;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("PRETTY_NAME=", 0) == 0) pretty = os_release_value(std::string_view(line).substr(12));
    if (line.rfind("NAME=", 0) == 0) name = os_release_value(std::string_view(line).substr(5));
  }
  if (pretty && !pretty->empty()) return pretty;
  return name;
}

}  // namespace

std::string raw_os_version(const OsSources& sources) {
  std::optional<std::string> kernel = sources.kernel_release;
  if (!kernel) {
    struct utsname names {};
    if (::uname(&names) == 0) kernel = names.release;
  }
  auto name = os_release_name(sources.os_release);
  if (name && kernel) return *name + " (Linux " + *kernel + ")";
  if (name) return *name;
  if (kernel) return "Linux " + *kernel;
  return "";
}

nlohmann::json collect_system_info(const OsSources& sources) {
  const std::string raw = raw_os_version(sources);
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
  const std::string version = wire::is_valid_utf8(bytes) ? std::string(text::trim(raw)) : std::string();
  return nlohmann::json{{"platform", "linux"}, {"arch", "x64"}, {"version", version}, {"hostname", read_computer_name()}};
}

}  // namespace zelto::app
