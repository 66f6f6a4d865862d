/*
 * Checks how raw display settings become a complete, well-typed config and how the calendar
 * helpers count, format and parse days. The settings tests pass JSON to one function and compare
 * the whole result or one key of it; the date tests go mostly through format_date, so a mismatch
 * prints as a readable day. Cases sit in tables, one input and its expected value per row.
 */
#include "check_in/check_in_config.hpp"

#include "check_in/check_in_dates.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace zelto::app {
namespace {

using Json = nlohmann::json;

TEST(CheckInDisplayConfig, EmptyInputGivesEveryDefault) {
  const Json expected = {{"enabled", false},       {"commentEnabled", true}, {"giftEnabled", false},
                         {"shareEnabled", false},  {"giftMode", "all"},      {"selectedGiftId", ""},
                         {"selectedGiftName", ""}, {"selectedGiftIcon", ""}, {"displayDuration", 3},
                         {"soundEnabled", true},   {"skin", "green"},        {"displayMode", "day"}};
  EXPECT_EQ(normalize_check_in_display_config(Json::object()), expected);
  EXPECT_EQ(normalize_check_in_display_config(Json::array({1, 2})), expected);
  EXPECT_EQ(normalize_check_in_display_config(nullptr), expected);
}

TEST(CheckInDisplayConfig, EachKeyIsReadWithItsTypeClampAndAllowedValues) {
  struct Row {
    Json input;
    const char* key;
    Json expected;
  };
  // With enabled true and no kind on, commentEnabled is forced back to true; a disabled config, or
  // one with shareEnabled on, keeps its false. Durations stay within 3 to 6, so 7 gives 6, but
  // 4.5, text and the largest unsigned 64-bit number give 3. Skin and gift id are trimmed before
  // use, giftMode is not.
  const Row rows[] = {
      {{{"enabled", true}, {"commentEnabled", false}}, "commentEnabled", true},
      {{{"enabled", false}, {"commentEnabled", false}}, "commentEnabled", false},
      {{{"enabled", true}, {"commentEnabled", false}, {"shareEnabled", true}}, "commentEnabled", false},
      {{{"enabled", "true"}}, "enabled", false},
      {{{"soundEnabled", 0}}, "soundEnabled", true},
      {{{"displayDuration", 0}}, "displayDuration", 3},
      {{{"displayDuration", 3}}, "displayDuration", 3},
      {{{"displayDuration", 5}}, "displayDuration", 5},
      {{{"displayDuration", 6}}, "displayDuration", 6},
      {{{"displayDuration", 7}}, "displayDuration", 6},
      {{{"displayDuration", -2}}, "displayDuration", 3},
      {{{"displayDuration", 4.5}}, "displayDuration", 3},
      {{{"displayDuration", "5"}}, "displayDuration", 3},
      {{{"displayDuration", std::numeric_limits<std::uint64_t>::max()}}, "displayDuration", 3},
      {{{"skin", " peach\t"}}, "skin", "peach"},
      {{{"skin", "Peach"}}, "skin", "green"},
      {{{"skin", "dark-gold"}}, "skin", "dark-gold"},
      {{{"skin", "orange"}}, "skin", "green"},
      {{{"giftMode", "selected"}}, "giftMode", "selected"},
      {{{"giftMode", "selected "}}, "giftMode", "all"},
      {{{"selectedGiftId", " 5655\u3000"}}, "selectedGiftId", "5655"},
      {{{"selectedGiftId", 5655}}, "selectedGiftId", ""},
      {{{"displayMode", "week"}}, "displayMode", "week"},
      {{{"displayMode", "Week"}}, "displayMode", "day"},
  };
  for (const Row& row : rows) {
    const Json out = normalize_check_in_display_config(row.input);
    EXPECT_EQ(out[row.key], row.expected) << row.input.dump();
    // Twelve keys for each input: a bad value is replaced, not dropped.
    EXPECT_EQ(out.size(), 12u);
  }
}

TEST(CheckInDisplayConfig, DropsUnknownKeysAndIsStableWhenNormalisedTwice) {
  const Json raw = {{"title", "x"}, {"enabled", true}, {"commentEnabled", false}, {"skin", " rose "}};
  const Json once = normalize_check_in_display_config(raw);
  EXPECT_FALSE(once.contains("title"));
  // The first pass turns commentEnabled on and trims the skin; a second must find nothing left to
  // change.
  EXPECT_EQ(normalize_check_in_display_config(once), once);
}

TEST(CheckInDates, DayArithmeticRollsOverMonthsYearsAndLeapDays) {
  struct Row {
    LocalDate from;
    std::int64_t days;
    const char* expected;
  };
  // 1900 is not a leap year but 2000 is, and the last row crosses the 1970 epoch, where day counts
  // change sign.
  const Row rows[] = {
      {{2024, 2, 28}, 1, "2024-02-29"},  {{2024, 2, 29}, 1, "2024-03-01"}, {{2023, 2, 28}, 1, "2023-03-01"},
      {{2024, 12, 31}, 1, "2025-01-01"}, {{2024, 3, 1}, -1, "2024-02-29"}, {{2026, 1, 1}, -1, "2025-12-31"},
      {{1900, 2, 28}, 1, "1900-03-01"},  {{2000, 2, 28}, 1, "2000-02-29"}, {{1969, 12, 31}, 1, "1970-01-01"},
  };
  for (const Row& row : rows) EXPECT_EQ(format_date(add_days(row.from, row.days)), row.expected);
  EXPECT_EQ(weekday_of({2026, 12, 15}), 2u);  // a Tuesday
  EXPECT_EQ(weekday_of({2024, 3, 3}), 0u);    // a Sunday
  // Years below 1000 are padded to four digits.
  EXPECT_EQ(format_date({987, 3, 5}), "0987-03-05");
}

TEST(CheckInDates, ParsesOnlyRealDaysInTheDashedForm) {
  EXPECT_EQ(parse_date("2024-02-29"), (LocalDate{2024, 2, 29}));
  // The last entry has the full ten characters, so a length check alone would let it through.
  for (const char* bad : {"2023-02-29", "2024-13-01", "2024-00-10", "2024-2-01", "2024/02/01", "", "2024-02-1x"})
    EXPECT_FALSE(parse_date(bad)) << bad;
}

}  // namespace
}  // namespace zelto::app
