/*
 * Runs zone_time_text over a table of instants, zones and expected texts, then asks
 * known_time_zone about one name ICU has and two that it must refuse.
 */
#include "fake_vendor/zone_time.hpp"

#include <gtest/gtest.h>

namespace zelto::testing {
namespace {

TEST(ZoneTime, PrintsTheWallClockOfTheAskedZoneAndUtcForAnyOther) {
  struct Case {
    long long ms;
    const char* zone;
    const char* text;
  };
  // The first two rows differ by 999 ms, which the division to whole seconds drops. Berlin shows
  // both offsets: one hour ahead of UTC in December, two in July.
  const Case cases[] = {
      {1'765'800'000'000, "", "2025-12-15 12:00:00"},
      {1'765'800'000'999, "UTC", "2025-12-15 12:00:00"},
      {1'765'800'000'000, "Asia/Shanghai", "2025-12-15 20:00:00"},
      // Standard and summer time.
      {1'765'800'000'000, "Europe/Berlin", "2025-12-15 13:00:00"},
      {1'751'371'200'000, "Europe/Berlin", "2025-07-01 14:00:00"},
      {1'751'371'200'000, "America/New_York", "2025-07-01 08:00:00"},
      // The day before, across midnight.
      {1'765'760'400'000, "America/Los_Angeles", "2025-12-14 17:00:00"},
      {0, "UTC", "1970-01-01 00:00:00"},
      {951'782'400'000, "", "2000-02-29 00:00:00"},
      // Names the vendor does not know, or that leave the zone folder.
      {1'765'800'000'000, "Mars/Olympus", "2025-12-15 12:00:00"},
      {1'765'800'000'000, "../../etc/passwd", "2025-12-15 12:00:00"},
      {1'765'800'000'000, "/etc/localtime", "2025-12-15 12:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(zone_time_text(c.ms, c.zone), c.text) << c.zone << " " << c.ms;
  EXPECT_TRUE(known_time_zone("Asia/Shanghai"));
  EXPECT_FALSE(known_time_zone("../zoneinfo/UTC"));
  // An empty name is not a known zone, although zone_time_text takes it and prints UTC.
  EXPECT_FALSE(known_time_zone(""));
}

}  // namespace
}  // namespace zelto::testing
