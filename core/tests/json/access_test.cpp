/*
 * Checks small readers that look up a member of a JSON value and convert it without throwing. The
 * lookups return a pointer that is null when there is nothing to find, and the typed readers build
 * on that by returning null or an empty optional for a value of another kind. Missing members,
 * null pointers and values that are not objects thus go through the same calls as good ones. The
 * strict readers are tested one by one, the lenient ones together over one table.
 */
#include "core/json/access.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using namespace zelto::json;

// A member holding null and a missing member are different: the first gives a pointer to a null
// value, the second a null pointer. The array holding "a" shows that elements are not taken for
// keys.
TEST(JsonAccess, FindsMembersOfObjectsOnly) {
  const json object = {{"a", 1}, {"n", nullptr}};
  ASSERT_NE(member(object, "a"), nullptr);
  EXPECT_EQ(*member(object, "a"), 1);
  EXPECT_EQ(member(object, "n")->is_null(), true);  // a null member is there
  EXPECT_EQ(member(object, "b"), nullptr);
  // The overload taking a pointer must find the very same member, not a copy, and passes a null
  // pointer through as nothing found. That lets lookups be chained without a check between them.
  EXPECT_EQ(member(&object, "a"), member(object, "a"));
  EXPECT_EQ(member(static_cast<const json*>(nullptr), "a"), nullptr);
  for (const json& other : {json(nullptr), json(3), json("a"), json::array({"a", 1}), json(true)})
    EXPECT_EQ(member(other, "a"), nullptr) << other.dump();
}

// On a mutable object the lookups point into the object itself, so changes made through them show
// up in it.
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
  // A member that is false still counts as present; only the empty optional means there was no
  // boolean.
  EXPECT_EQ(bool_member(object, "b"), false);
  EXPECT_NE(object_member(object, "o"), nullptr);
  // An integer, a null and a missing key must look the same to the three typed readers.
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

// Only numbers stored as integers count. 3.0 is refused although its value is whole, and so are
// numeric text and booleans. The largest signed value passes when stored unsigned, while one more
// is refused instead of wrapping to a negative number.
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
  // The parser stores 9223372036854775808 as an unsigned integer, so it arrives intact and the
  // range check has to turn it away.
  const json parsed = json::parse(R"({"big": 9223372036854775807, "over": 9223372036854775808, "neg": -1})");
  EXPECT_EQ(i64_of(member(parsed, "big")), kMax);
  EXPECT_EQ(i64_of(member(parsed, "over")), std::nullopt);
  EXPECT_EQ(i64_of(member(parsed, "neg")), -1);
}

// Each lenient reader over the same member values, so that a reader that
// drifts from the others (a missed trim, a numeric text taken for a JSON
// number, an infinity let through) shows in one row.
TEST(JsonAccess, LenientReadersAgreeOnEveryMemberValue) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  using Text = std::optional<std::string>;
  using Number = std::optional<double>;
  // One member value and what each reader makes of it; an empty optional means the reader finds
  // nothing.
  struct Row {
    std::optional<json> value;  // nothing: the member is missing
    Text copy;                  // string_member_copy
    Text trimmed;               // trimmed_text
    Text non_empty;             // non_empty_trimmed_text
    Number json_number;         // finite_json_number
    Number loose_number;        // finite_loose_number
  };
  // Trimming also removes the wide space U+3000 and the no-break space U+00A0. Blank text trims to
  // an empty string, which non_empty_trimmed_text turns into nothing. The text 1e400 is too large
  // for a double and is refused, not read as infinity. The largest unsigned value rounds to 2^64
  // as a double, both in the reader and in the expected literal.
  const Row rows[] = {
      {std::nullopt, {}, {}, {}, {}, {}},
      {json(nullptr), {}, {}, {}, {}, {}},
      {json("abc"), "abc", "abc", "abc", {}, {}},
      {json(" \tpadded \n"), " \tpadded \n", "padded", "padded", {}, {}},
      {json("\u3000x\u00a0"), "\u3000x\u00a0", "x", "x", {}, {}},
      {json("   "), "   ", "", {}, {}, {}},
      {json(""), "", "", {}, {}, {}},
      {json(" 4.5 "), " 4.5 ", "4.5", "4.5", {}, 4.5},
      {json("-3"), "-3", "-3", "-3", {}, -3.0},
      {json("12abc"), "12abc", "12abc", "12abc", {}, {}},
      {json("1e400"), "1e400", "1e400", "1e400", {}, {}},
      {json("nan"), "nan", "nan", "nan", {}, {}},
      {json(3), {}, {}, {}, 3.0, 3.0},
      {json(-2.5), {}, {}, {}, -2.5, -2.5},
      {json(std::numeric_limits<std::uint64_t>::max()), {}, {}, {}, 18446744073709551615.0, 18446744073709551615.0},
      {json(kInf), {}, {}, {}, {}, {}},
      {json(std::numeric_limits<double>::quiet_NaN()), {}, {}, {}, {}, {}},
      {json(true), {}, {}, {}, {}, {}},
      {json::array({"a"}), {}, {}, {}, {}, {}},
      {json({{"v", "inner"}}), {}, {}, {}, {}, {}},
  };
  for (const auto& row : rows) {
    json object = json::object();
    // A row without a value leaves the object empty, which keeps a missing member apart from one
    // that is null.
    if (row.value) object["v"] = *row.value;
    const std::string shown = row.value ? row.value->dump() : "(missing)";
    const json* v = member(object, "v");
    // A found member must be returned by reference to itself. For a missing one v is null, the
    // address of the fallback is not, and both sides come out false.
    EXPECT_EQ(&member_or_null(object, "v") == v, v != nullptr) << shown;
    // Compared as text: a NaN member is unequal even to itself.
    EXPECT_EQ(member_or_null(object, "v").dump(), row.value.value_or(json(nullptr)).dump()) << shown;
    EXPECT_EQ(string_member_copy(object, "v"), row.copy) << shown;
    EXPECT_EQ(trimmed_text(v), row.trimmed) << shown;
    EXPECT_EQ(non_empty_trimmed_text(v), row.non_empty) << shown;
    // Here a missing member, one of another kind and blank text all end as an empty string, so the
    // caller can't tell them apart.
    EXPECT_EQ(trimmed_string(object, "v"), row.trimmed.value_or("")) << shown;
    EXPECT_EQ(finite_json_number(member_or_null(object, "v")), row.json_number) << shown;
    EXPECT_EQ(finite_loose_number(v), row.loose_number) << shown;
  }
  // Not an object: every reader finds nothing.
  for (const json& other : {json(nullptr), json("v"), json::array({"v"})}) {
    EXPECT_TRUE(member_or_null(other, "v").is_null()) << other.dump();
    EXPECT_EQ(string_member_copy(other, "v"), std::nullopt) << other.dump();
    EXPECT_EQ(trimmed_string(other, "v"), "") << other.dump();
  }
}

}  // namespace
