#include "fake_vendor/zone_time.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace zelto::testing {

namespace {

constexpr const char* kZoneDir = "/usr/share/zoneinfo/";

// A zone name: letters, digits and "_+-" in parts joined by "/", no part
// "." or "..", so that it stays inside the zone folder.
bool plain_zone_name(const std::string& zone) {
  if (zone.empty() || zone.size() > 64 || zone.front() == '/' || zone.back() == '/') return false;
  std::size_t part = 0;
  for (std::size_t i = 0; i <= zone.size(); ++i) {
    if (i == zone.size() || zone[i] == '/') {
      const std::string piece = zone.substr(part, i - part);
      if (piece.empty() || piece == "." || piece == "..") return false;
      part = i + 1;
      continue;
    }
    const char c = zone[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '+' ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> zone_file(const std::string& zone) {
  if (!plain_zone_name(zone)) return std::nullopt;
  std::ifstream in(kZoneDir + zone, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 44 || bytes.compare(0, 4, "TZif") != 0) return std::nullopt;
  return bytes;
}

std::int64_t big_endian(const std::string& b, std::size_t at, int size) {
  std::uint64_t v = 0;
  for (int i = 0; i < size; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  if (size == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  return static_cast<std::int64_t>(v);
}

// The zone's UTC offset (seconds) at `t` (Unix seconds): that of the last
// transition at or before it, the first type before every transition. The
// 64-bit part of a version 2 file is used when there is one.
std::optional<std::int64_t> utc_offset(const std::string& b, std::int64_t t) {
  auto counts = [&](std::size_t at) {
    std::vector<std::int64_t> c;
    for (int i = 0; i < 6; ++i) c.push_back(big_endian(b, at + 20 + static_cast<std::size_t>(i) * 4, 4));
    return c;  // isut, isstd, leap, time, type, char
  };
  std::size_t at = 0;
  int width = 4;
  std::vector<std::int64_t> c = counts(0);
  if (b[4] >= '2') {
    const std::size_t v1 = static_cast<std::size_t>(c[3] * 5 + c[4] * 6 + c[5] + c[2] * 8 + c[1] + c[0]);
    at = 44 + v1;
    if (b.size() < at + 44 || b.compare(at, 4, "TZif") != 0) return std::nullopt;
    c = counts(at);
    width = 8;
  }
  const auto times = static_cast<std::size_t>(c[3]), types = static_cast<std::size_t>(c[4]);
  const std::size_t data = at + 44;
  const std::size_t type_index = data + times * static_cast<std::size_t>(width);
  const std::size_t infos = type_index + times;
  if (types == 0 || b.size() < infos + types * 6) return std::nullopt;
  std::size_t type = 0;
  for (std::size_t i = 0; i < times; ++i) {
    if (big_endian(b, data + i * static_cast<std::size_t>(width), width) > t) break;
    type = static_cast<unsigned char>(b[type_index + i]);
  }
  if (type >= types) return std::nullopt;
  return big_endian(b, infos + type * 6, 4);
}

}  // namespace

bool known_time_zone(const std::string& zone) { return zone_file(zone).has_value(); }

std::string zone_time_text(long long unix_ms, const std::string& zone) {
  std::int64_t seconds = unix_ms >= 0 ? unix_ms / 1000 : (unix_ms - 999) / 1000;
  if (const auto file = zone_file(zone))
    if (const auto offset = utc_offset(*file, seconds)) seconds += *offset;
  // The shifted time read as UTC is the zone's wall clock.
  const auto shifted = static_cast<std::time_t>(seconds);
  std::tm civil{};
  if (!gmtime_r(&shifted, &civil)) return "-";
  char out[128];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", civil.tm_year + 1900, civil.tm_mon + 1, civil.tm_mday,
                civil.tm_hour, civil.tm_min, civil.tm_sec);
  return out;
}

}  // namespace zelto::testing
