/*
 * Checks that a Result carries either a value or an error text, converts from both, and works with
 * types that can only be moved.
 */
#include "core/result.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace zelto {
namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return fail(std::string("not a digit: ") + c);
  return c - '0';
}

TEST(Result, CarriesValueOrErrorText) {
  auto good = parse_digit('7');
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  auto bad = parse_digit('x');
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "not a digit: x");
  EXPECT_EQ(bad.value_or(-1), -1);
  // Passes the error on under another value type, with the prefix put in front of the text.
  Result<void> forwarded = bad.failure("invalid payload: ");
  EXPECT_EQ(forwarded.error(), "invalid payload: not a digit: x");
}

TEST(Result, HoldsMoveOnlyValues) {
  Result<std::unique_ptr<int>> r = std::make_unique<int>(3);
  ASSERT_TRUE(r.ok());
  auto p = std::move(r).value();
  EXPECT_EQ(*p, 3);
  // A string value is a value, never mistaken for an error.
  Result<std::string> s = std::string("fine");
  EXPECT_TRUE(s.ok());
}

}  // namespace
}  // namespace zelto
