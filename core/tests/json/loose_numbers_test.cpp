/*
 * Holds the loose number readers to exact results at their edges, with no tolerance in the
 * comparisons. Where a table is used, each row sets an input beside its expected result, so a new
 * case is one more row. The flag table puts each value through three rules side by side, which
 * shows where they part.
 */
#include "core/json/loose_numbers.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using namespace zelto::loose;
using nlohmann::json;
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

TEST(LooseNumbers, ParsesDecimalTextsLikeTheNumberGrammar) {
  struct Row {
    const char* text;
    std::optional<double> value;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Row rows[] = {
      {"12", 12.0},     {"-1.5", -1.5},  {"+2", 2.0},     {".5", 0.5},      {"5.", 5.0},
      {"1e3", 1000.0},  {"1E-2", 0.01},  {"INF", inf},    {"-Infinity", -inf}, {"1e400", inf},
      {"-1e400", -inf}, {"1e-400", 0.0}, {"0e999", 0.0},  {"", std::nullopt}, {".", std::nullopt},
      {"1e", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"0x10", std::nullopt},
      {"1,5", std::nullopt}, {"abc", std::nullopt}, {"infinit", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(parse_decimal(row.text), row.value) << row.text;
  // NaN is unequal to itself, so a table row compared with EXPECT_EQ could not match it.
  EXPECT_TRUE(std::isnan(*parse_decimal("NaN")));
}

TEST(LooseNumbers, ReadsNumbersFromJsonNumbersAndTrimmedTexts) {
  EXPECT_EQ(number_of(json(3)), 3.0);
  EXPECT_EQ(number_of(json(" 2.5 ")), 2.5);
  EXPECT_EQ(number_of(json("x")), std::nullopt);
  EXPECT_EQ(number_of(json(true)), std::nullopt);
  EXPECT_EQ(number_or_flag_of(json(true)), 1.0);
  EXPECT_EQ(number_of(json(nullptr)), std::nullopt);
}

TEST(LooseNumbers, SaturatesAndRounds) {
  EXPECT_EQ(saturate_i64(std::nan("")), 0);
  // The largest value is about 9.223e18, so 9.3e18 is out of range, where a plain cast would be
  // undefined.
  EXPECT_EQ(saturate_i64(9.3e18), kMax);
  EXPECT_EQ(saturate_i64(-9.3e18), kMin);
  EXPECT_EQ(saturate_i64(-2.7), -2);
  EXPECT_EQ(saturate_u64(-1.0), 0u);
  EXPECT_EQ(floor_i64(-2.5), -3);
  // A tie separates the two roundings: -2.5 goes up to -2 here and away from zero to -3 below.
  EXPECT_EQ(round_half_up(-2.5), -2.0);
  EXPECT_EQ(round_half_away(-2.5), -3.0);
  EXPECT_EQ(sat_add(kMax, 1), kMax);
  EXPECT_EQ(sat_add(kMin, -1), kMin);
  EXPECT_EQ(sat_sub(kMin, 1), kMin);
  // The sign of the true product picks the limit: positive times negative overflows downwards, to
  // kMin.
  EXPECT_EQ(sat_mul(kMax, -2), kMin);
  EXPECT_EQ(sat_mul(-4, -5), 20);
}

TEST(LooseNumbers, ReadsFlagsByEachRule) {
  struct Row {
    json value;
    bool truthy_v, lenient_v, strict_v;
  };
  // The number 2 passes the first two rules but not the strict one, and -1 passes just the first.
  // The text "false" is truthy because it is not empty.
  const Row rows[] = {
      {json(nullptr), false, false, false}, {json(true), true, true, true},
      {json(2), true, true, false},         {json(1.0), true, true, true},
      {json(-1), true, false, false},       {json(" TRUE "), true, true, true},
      {json("1"), true, true, false},       {json("false"), true, false, false},
      {json(""), false, false, false},      {json::array(), true, false, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(truthy(row.value), row.truthy_v) << row.value;
    EXPECT_EQ(lenient_flag(row.value), row.lenient_v) << row.value;
    EXPECT_EQ(strict_flag(row.value), row.strict_v) << row.value;
  }
}

}  // namespace
