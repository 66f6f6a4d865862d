#include "core/json/access.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using namespace zelto::json;

TEST(JsonAccess, FindsMembersOfObjectsOnly) {
  const json object = {{"a", 1}, {"n", nullptr}};
  ASSERT_NE(member(object, "a"), nullptr);
  EXPECT_EQ(*member(object, "a"), 1);
  EXPECT_EQ(member(object, "n")->is_null(), true);  // a null member is there
  EXPECT_EQ(member(object, "b"), nullptr);
  EXPECT_EQ(member(&object, "a"), member(object, "a"));
  EXPECT_EQ(member(static_cast<const json*>(nullptr), "a"), nullptr);
  for (const json& other : {json(nullptr), json(3), json("a"), json::array({"a", 1}), json(true)})
    EXPECT_EQ(member(other, "a"), nullptr) << other.dump();
}

TEST(JsonAccess, WritesThroughTheMutableLookups) {
  json object = {{"list", json::array()}, {"inner", {{"x", 1}}}, {"text", "t"}};
  member(object, "list")->push_back(1);
  EXPECT_EQ(object["list"], json::array({1}));
  ASSERT_NE(object_member(object, "inner"), nullptr);
  (*object_member(object, "inner"))["y"] = 2;
  EXPECT_EQ(object["inner"], json({{"x", 1}, {"y", 2}}));
  EXPECT_EQ(object_member(object, "text"), nullptr);
  EXPECT_EQ(member(static_cast<json*>(nullptr), "list"), nullptr);
}

TEST(JsonAccess, TypedMembersGiveNothingForOtherKinds) {
  const json object = {{"s", "text"}, {"b", false}, {"o", json::object()}, {"i", 1}, {"n", nullptr}};
  ASSERT_NE(string_member(object, "s"), nullptr);
  EXPECT_EQ(*string_member(object, "s"), "text");
  EXPECT_EQ(bool_member(object, "b"), false);
  EXPECT_NE(object_member(object, "o"), nullptr);
  for (const char* key : {"i", "n", "missing"}) {
    EXPECT_EQ(string_member(object, key), nullptr) << key;
    EXPECT_EQ(bool_member(object, key), std::nullopt) << key;
    EXPECT_EQ(object_member(object, key), nullptr) << key;
  }
  EXPECT_EQ(string_member(object, "b"), nullptr);
  EXPECT_EQ(bool_member(object, "s"), std::nullopt);
  EXPECT_EQ(object_member(object, "s"), nullptr);
  EXPECT_EQ(string_member(json::array({"s"}), "s"), nullptr);
  EXPECT_EQ(text_of(nullptr), nullptr);
}

TEST(JsonAccess, ReadsIntegersThatFitSigned64Bit) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Row {
    json value;
    std::optional<std::int64_t> expected;
  };
  const Row rows[] = {
      {json(-5), -5},
      {json(7u), 7},
      {json(kMin), kMin},
      {json(static_cast<std::uint64_t>(kMax)), kMax},
      {json(static_cast<std::uint64_t>(kMax) + 1), std::nullopt},
      {json(std::numeric_limits<std::uint64_t>::max()), std::nullopt},
      {json(3.0), std::nullopt},
      {json(2.5), std::nullopt},
      {json("3"), std::nullopt},
      {json(true), std::nullopt},
      {json(nullptr), std::nullopt},
      {json::array({1}), std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(i64_of(row.value), row.expected) << row.value.dump();
  EXPECT_EQ(i64_of(static_cast<const json*>(nullptr)), std::nullopt);
  const json parsed = json::parse(R"({"big": 9223372036854775807, "over": 9223372036854775808, "neg": -1})");
  EXPECT_EQ(i64_of(member(parsed, "big")), kMax);
  EXPECT_EQ(i64_of(member(parsed, "over")), std::nullopt);
  EXPECT_EQ(i64_of(member(parsed, "neg")), -1);
}

}  // namespace
