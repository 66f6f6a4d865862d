#pragma once
// Times as the vendor's downloads print them: the wall-clock time of an IANA
// time zone, from ICU's zone data.
//
//   zelto::testing::zone_time_text(1'765'800'000'000, "Asia/Shanghai");  // "2025-12-15 20:00:00"

#include <string>

namespace zelto::testing {

/// Whether `zone` is an IANA zone name ICU knows ("Europe/Berlin").
bool known_time_zone(const std::string& zone);

/// `unix_ms` as "YYYY-MM-DD HH:MM:SS" in `zone`; UTC when the zone is empty
/// or unknown.
std::string zone_time_text(long long unix_ms, const std::string& zone);

}  // namespace zelto::testing
