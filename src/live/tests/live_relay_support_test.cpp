/*
 * Pins down edge cases of the relay helpers: reading loose JSON values as integers, remembering a
 * bounded number of recent keys, and choosing a label's user key and name.
 */
#include "live/live_relay_support.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using Json = nlohmann::json;
using namespace zelto::app;

TEST(LiveEventValues, ReadValueAsI64FloorsNumbersAndNumericTexts) {
  const std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Flooring goes towards minus infinity, so -3.2 gives -4. Values too large are capped at the
  // maximum; the fallback -1 covers whatever is no finite number or numeric text.
  const std::pair<Json, std::int64_t> rows[] = {
      {3.9, 3},         {-3.2, -4},     {" 7.5 ", 7},  {"abc", -1}, {"", -1},
      {nullptr, -1},    {true, -1},     {1e300, kMax}, {"inf", -1}, {Json::array(), -1},
      {18446744073709551615ull, kMax},  {-9, -9},
  };
  for (const auto& [value, expected] : rows) EXPECT_EQ(read_value_as_i64(value, -1), expected) << value.dump();
}

TEST(LiveRelayHelpers, RecentKeysForgetTheOldestBeyondTheLimit) {
  RecentKeySet set(2);
  EXPECT_TRUE(insert_recent_key(set, "a"));
  EXPECT_FALSE(insert_recent_key(set, "a"));
  EXPECT_TRUE(insert_recent_key(set, "b"));
  EXPECT_TRUE(insert_recent_key(set, "c"));  // evicts "a"
  // "a" counts as new again, and adding it pushes out "b".
  EXPECT_TRUE(insert_recent_key(set, "a"));
  EXPECT_EQ(set.order.size(), 2u);

  LiveUserRecord u;
  u.userId = "  ";
  u.uniqueId = " h ";
  u.displayName = " D ";
  EXPECT_EQ(label_printer_user_key(u), "h");
  EXPECT_EQ(label_printer_user_name(u), "D");
  EXPECT_EQ(label_printer_user_key(LiveUserRecord{}), std::nullopt);
}

}  // namespace
