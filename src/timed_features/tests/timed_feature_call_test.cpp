/*
 * Checks the helpers that reduce a base URL to one API root and percent-encode an id as a single
 * path segment.
 */
#include "timed_features/timed_feature_call.hpp"

#include <gtest/gtest.h>

namespace zelto::app {
namespace {

TEST(TimedFeatureCall, DerivesOneApiRootFromEachSpellingOfTheBase) {
  const std::pair<const char*, const char*> rows[] = {
      {"https://v.example", "https://v.example/api"},     {"https://v.example/", "https://v.example/api"},
      {"https://v.example///", "https://v.example/api"},  {"https://v.example/api/", "https://v.example/api"},
      {"https://v.example/API", "https://v.example/API/api"}, {"///", "/api"},
  };
  for (const auto& [base, root] : rows) EXPECT_EQ(timed_feature_api_root(base), root) << base;
}

TEST(TimedFeatureCall, KeepsAnIdInsideItsPathSegment) {
  EXPECT_EQ(encode_timed_feature_id("abc-1_2.~"), "abc-1_2.~");
  EXPECT_EQ(encode_timed_feature_id("../x?y#z"), "..%2Fx%3Fy%23z");
  EXPECT_EQ(encode_timed_feature_id("计"), "%E8%AE%A1");
  // Dots stay literal within a longer id, but an id of just two dots is escaped, since that
  // segment means the parent.
  EXPECT_EQ(encode_timed_feature_id(".."), "%2E%2E");
}

}  // namespace
}  // namespace zelto::app
