/*
 * Tests a kit that maps C++ structs and enums to JSON from a constexpr description of their
 * fields. The sample types each have a free function that lists keys, members and options, and the
 * generic read and write calls work from that list. Reading accepts an object or an array by
 * position and returns either the struct or an error message, whose exact wording the tables pin
 * down. Later tests cover writing, custom converters, the nesting limit on raw values and the
 * smaller helpers.
 */
#include "core/json/json_record.hpp"

#include <gtest/gtest.h>

namespace kit_test {

enum class Colour { red, green, blue };

// Declared in the enum's own namespace, where argument-dependent lookup through tag<Colour> can
// find it. The order of the pairs is also the order in which an error message lists the names.
constexpr auto json_enum(zelto::json::tag<Colour>) {
  return zelto::json::enumeration<Colour>(
      {{Colour::red, "red"}, {Colour::green, "green"}, {Colour::blue, "blue"}});
}

// A nested record with an optional member that has no option set, so it may be missing on reading
// and is left out on writing when it is empty.
struct Inner {
  std::string label;
  std::optional<bool> flag;
  bool operator==(const Inner&) const = default;
};

constexpr auto json_record(zelto::json::tag<Inner>) {
  using namespace zelto::json;
  return record<Inner>("Inner", field<&Inner::label>("label"), field<&Inner::flag>("flag"));
}

// Declared in an order that differs from byte order, so visiting order and
// declaration order can be told apart.
struct Sample {
  std::string name;
  std::int64_t count = 0;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  // Starts at 1, not 0, so that a test can tell the initial value being kept from a number that
  // was merely zeroed.
  std::int64_t weight = 1;
  std::optional<Colour> colour;
  std::uint32_t small = 0;
  double ratio = 0;
  std::vector<Inner> inners;
  // Takes any JSON value as it is, so its shape is bounded only by the nesting limit tested
  // further down.
  nlohmann::json raw;
  // Compares member by member, which lets the round-trip test check a whole record at once.
  bool operator==(const Sample&) const = default;
};

constexpr auto json_record(zelto::json::tag<Sample>) {
  using namespace zelto::json;
  // The order of this list sets the positions in the array form, the key order of write_ordered
  // and the numbers from field_index, so moving a field changes all three. Without the defaulted
  // option name and count are required. The optional note may be missing from an object, but the
  // array form must still reach its position.
  return record<Sample>("Sample",
                        field<&Sample::name>("name"),
                        field<&Sample::count>("count"),
                        field<&Sample::note>("note", write_null),
                        field<&Sample::tags>("tags", defaulted),
                        field<&Sample::weight>("weight", defaulted | null_as_default),
                        field<&Sample::colour>("colour", defaulted),
                        field<&Sample::small>("small", defaulted),
                        field<&Sample::ratio>("ratio", defaulted),
                        field<&Sample::inners>("inners", defaulted),
                        field<&Sample::raw>("raw", defaulted));
}

// Custom readers and writers: a count that also takes a numeric text, and a
// label written upper-cased.
struct Custom {
  std::int64_t count = 0;
  std::optional<std::string> label;
};

// The kind of custom reader that fills an output argument and returns a status. Text such as "12"
// is converted here; other kinds go to the standard reader, which keeps its usual error messages.
inline zelto::Status read_loose_count(const nlohmann::json& v, std::int64_t& out) {
  if (v.is_string()) {
    out = std::stoll(v.get<std::string>());
    return {};
  }
  return zelto::json::read_into(v, out);
}

// The other kind of custom reader, which returns the value itself. It refuses null, yet a null
// label still reads as absent, because the optional field settles null before this is called.
inline zelto::Result<std::string> read_label(const nlohmann::json& v) {
  if (!v.is_string()) return zelto::json::invalid_type(v, "a label");
  return v.get<std::string>();
}

constexpr auto json_record(zelto::json::tag<Custom>) {
  using namespace zelto::json;
  return record<Custom>(
      "Custom", field<&Custom::count>("count").read_with(read_loose_count),
      field<&Custom::label>("label").read_with(read_label).write_with([](const std::string& s) {
        std::string up = s;
        // The cast to unsigned char is needed because std::toupper is undefined for negative
        // values, which a plain char can hold.
        for (auto& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return nlohmann::json(up);
      }));
}

}  // namespace kit_test

namespace {

using kit_test::Colour;
using kit_test::Sample;
using nlohmann::json;
using zelto::json::read;

// Gives success a text of its own, so that a table can hold accepted and refused inputs in one
// column.
std::string error_of(const json& v) {
  auto r = read<Sample>(v);
  return r.ok() ? std::string("<ok>") : r.error();
}

TEST(JsonRecordKit, ReportsEachReaderMessage) {
  struct Row {
    const char* input;
    const char* error;
  };
  // The messages are compared whole, so a change of wording breaks a row. A wrong kind reads
  // "invalid type", while a number of the right kind but out of range reads "invalid value": -1
  // for a u32 is the latter. Floats are printed in full with a decimal point, so 1e20 shows as 1
  // with twenty zeros and ".0".
  const Row rows[] = {
      {R"(null)", "invalid type: null, expected struct Sample"},
      {R"("x\"y\n")", "invalid type: string \"x\\\"y\\n\", expected struct Sample"},
      {R"(7)", "invalid type: integer `7`, expected struct Sample"},
      {R"(true)", "invalid type: boolean `true`, expected struct Sample"},
      {R"({})", "missing field `name`"},
      {R"({"count":1})", "missing field `name`"},
      {R"({"name":"n"})", "missing field `count`"},
      {R"({"name":1,"count":1})", "invalid type: integer `1`, expected a string"},
      {R"({"name":"n","count":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"name":"n","count":2.0})", "invalid type: floating point `2.0`, expected i64"},
      {R"({"name":"n","count":1e20})",
       "invalid type: floating point `100000000000000000000.0`, expected i64"},
      {R"({"name":"n","count":"3"})", "invalid type: string \"3\", expected i64"},
      {R"({"name":"n","count":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"name":"n","count":1,"small":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"name":"n","count":1,"small":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"name":"n","count":1,"ratio":"x"})", "invalid type: string \"x\", expected f64"},
      {R"({"name":"n","count":1,"tags":null})", "invalid type: null, expected a sequence"},
      {R"({"name":"n","count":1,"tags":{}})", "invalid type: map, expected a sequence"},
      {R"({"name":"n","count":1,"tags":["a",[]]})", "invalid type: sequence, expected a string"},
      {R"({"name":"n","count":1,"inners":[{}]})", "missing field `label`"},
      {R"({"name":"n","count":1,"inners":[5]})", "invalid type: integer `5`, expected struct Inner"},
      {R"({"name":"n","count":1,"inners":[{"label":"l","flag":0}]})",
       "invalid type: integer `0`, expected a boolean"},
      {R"({"name":"n","count":1,"colour":"Red"})",
       "unknown variant `Red`, expected one of `red`, `green`, `blue`"},
      {R"({"name":"n","count":1,"colour":{"Red":null}})",
       "unknown variant `Red`, expected one of `red`, `green`, `blue`"},
      {R"({"name":"n","count":1,"colour":{"red":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"name":"n","count":1,"colour":{}})", "invalid value: map, expected map with a single key"},
      {R"({"name":"n","count":1,"colour":{"red":null,"blue":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"name":"n","count":1,"colour":3})", "invalid type: integer `3`, expected string or map"},
      // Keys are visited in byte order: "count" comes before "name".
      {R"({"name":false,"count":false})", "invalid type: boolean `false`, expected i64"},
      // A faulty value is reported before a missing field.
      {R"({"tags":5})", "invalid type: integer `5`, expected a sequence"},
      // Array form: required fields must be there, defaulted ones may be left out.
      {R"([])", "invalid length 0, expected struct Sample with 10 elements"},
      {R"(["n"])", "invalid length 1, expected struct Sample with 10 elements"},
      {R"(["n", 1])", "invalid length 2, expected struct Sample with 10 elements"},
      {R"(["n", 1, null, [], 1, null, 0, 0, [], null, "extra"])",
       "invalid length 11, expected fewer elements in array"},
      // An element error comes before the length check.
      {R"(["n", "1", null, [], 1, null, 0, 0, [], null, "extra"])",
       "invalid type: string \"1\", expected i64"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(error_of(json::parse(row.input)), row.error) << row.input;
  }
}

TEST(JsonRecordKit, AppliesPresenceRules) {
  // Unknown keys are passed over whatever they hold. "Name" differs from "name" in case only, so
  // it counts as unknown and its number raises no error.
  auto r = read<Sample>(json::parse(R"({"name":"n","count":-2,"Name":5,"extra":[1,{}]})"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->name, "n");
  EXPECT_EQ(r->count, -2);
  EXPECT_FALSE(r->note.has_value());
  EXPECT_EQ(r->weight, 1);  // missing: initial value
  EXPECT_TRUE(r->raw.is_null());

  // Null gives weight its initial value only because of null_as_default. The defaulted option
  // alone does not allow it, as the refused null for tags shows.
  auto nulls = read<Sample>(json::parse(R"({"name":"n","count":0,"note":null,"weight":null})"));
  ASSERT_TRUE(nulls.ok()) << nulls.error();
  EXPECT_FALSE(nulls->note.has_value());
  EXPECT_EQ(nulls->weight, 1);

  // Three elements reach just past note, the last field that must be given by position; the rest
  // keep their initial values.
  auto arr = read<Sample>(json::parse(R"(["n", 3, "x"])"));
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_EQ(arr->note, "x");
  EXPECT_EQ(arr->weight, 1);

  // An enum may also be written as an object with its name as the only key and null as the value.
  // The integer 3 is accepted for a double, though 2.0 is refused for an integer.
  auto mode = read<Sample>(json::parse(R"({"name":"n","count":0,"colour":{"blue":null},"ratio":3})"));
  ASSERT_TRUE(mode.ok()) << mode.error();
  EXPECT_EQ(mode->colour, Colour::blue);
  EXPECT_EQ(mode->ratio, 3.0);
}

// Sets every member except note, so that one write covers the optional, list, enum, nested and raw
// kinds, with a quote in the name to exercise escaping.
TEST(JsonRecordKit, WrittenRecordReadsBackEqual) {
  Sample s;
  s.name = "a\"b";
  s.count = -5;
  s.tags = {"x", "y"};
  s.weight = 9;
  s.colour = Colour::green;
  // Above the signed 32-bit maximum of 2147483647 but within the unsigned range, so a signed step
  // on the way would show.
  s.small = 4000000000u;
  s.ratio = 0.25;
  // One element has the flag and one does not, so both ways of writing an optional member are
  // used.
  s.inners = {{"l", true}, {"m", std::nullopt}};
  s.raw = json::parse(R"({"k":[1,"2",null]})");

  const json written = zelto::json::write(s);
  EXPECT_TRUE(written.at("note").is_null());               // write_null
  EXPECT_FALSE(written.at("inners")[1].contains("flag"));  // omitted when absent
  EXPECT_EQ(written.at("colour"), "green");
  auto back = read<Sample>(written);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, s);

  // The ordered form must follow the declaration. Sorted by bytes, the keys would begin with
  // colour and count, so the two orders can't be confused.
  const auto ordered = zelto::json::write_ordered(s);
  std::vector<std::string> keys;
  for (const auto& item : ordered.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "count", "note", "tags", "weight", "colour",
                                            "small", "ratio", "inners", "raw"}));
}

TEST(JsonRecordKit, UsesCustomReadersAndWriters) {
  auto r = read<kit_test::Custom>(json::parse(R"({"count":"12","label":"ab"})"));
  ASSERT_TRUE(r.ok()) << r.error();
  // The text "12" was converted on reading, so it is written back as a number.
  EXPECT_EQ(r->count, 12);
  // The label is still "ab" in the struct; it becomes upper case only in the written JSON.
  EXPECT_EQ(zelto::json::write(*r), json::parse(R"({"count":12,"label":"AB"})"));
  EXPECT_EQ(zelto::json::write_ordered(*r).dump(), R"({"count":12,"label":"AB"})");

  // An absent label must never reach the custom writer, and its key is left out.
  auto null_label = read<kit_test::Custom>(json::parse(R"({"count":1,"label":null})"));
  ASSERT_TRUE(null_label.ok());
  EXPECT_FALSE(null_label->label.has_value());
  EXPECT_FALSE(zelto::json::write(*null_label).contains("label"));

  auto bad = read<kit_test::Custom>(json::parse(R"({"count":1,"label":2})"));
  ASSERT_FALSE(bad.ok());
  // The words after "expected" come from the custom reader, while the description of the value
  // found is the kit's own.
  EXPECT_EQ(bad.error(), "invalid type: integer `2`, expected a label");
}

TEST(JsonRecordKit, DescribesFloatsShortestWithDecimalPoint) {
  struct Row {
    double value;
    const char* text;
  };
  const Row rows[] = {{1.5, "1.5"},           {2.0, "2.0"},     {1700000000000.0, "1700000000000.0"},
                      {1e23, "100000000000000000000000.0"},  {-0.0, "-0.0"},
                      {1e-7, "0.0000001"},    {0.1 + 0.2, "0.30000000000000004"},
                      {-12.75, "-12.75"}};
  for (const auto& row : rows) EXPECT_EQ(zelto::json::format_float(row.value), row.text);
}

// Builds a value nested `levels` deep without recursion (parsing keeps its
// own stack): arrays, or objects of one key, around a 1.
json nested(std::size_t levels, bool objects) {
  std::string text;
  // Two levels of arrays give [[1]], and two of objects give {"a":{"a":1}}. The innermost 1 adds
  // no level of its own.
  for (std::size_t i = 0; i < levels; ++i) text += objects ? "{\"a\":" : "[";
  text += "1";
  text.append(levels, objects ? '}' : ']');
  return json::parse(text);
}

// The limit itself is allowed and one level more is refused, for arrays and objects alike. The
// rows with 100,000 levels show that the depth is checked before anything recursive touches the
// value.
TEST(JsonRecordKit, RawValueNestedPastTheLimitIsRefusedNotCopied) {
  const std::size_t limit = zelto::json::kMaxRawDepth;
  struct Row {
    std::size_t levels;
    bool objects;
    const char* error;
  };
  // 100,000 levels overflow a thread's stack in any recursive copy.
  const Row rows[] = {
      {limit, false, "<ok>"},
      {limit, true, "<ok>"},
      {limit + 1, false, "recursion limit exceeded"},
      {limit + 1, true, "recursion limit exceeded"},
      {100'000, false, "recursion limit exceeded"},
      {100'000, true, "recursion limit exceeded"},
  };
  for (const auto& row : rows) {
    json payload = {{"name", "n"}, {"count", 1}};
    // The name and count are valid, so an error can only come from the raw member.
    payload["raw"] = nested(row.levels, row.objects);
    EXPECT_EQ(error_of(payload), row.error) << row.levels << (row.objects ? " objects" : " arrays");
    // The same value at the first position of the array form.
    json positional = json::array({nested(row.levels, row.objects)});
    // The enclosing array adds one level, which is why the bound is limit + 1: a value of exactly
    // limit levels fits, and one of limit + 1 does not.
    EXPECT_EQ(zelto::json::nests_within(positional, limit + 1), row.levels <= limit);
  }
  // Width is not depth: many shallow siblings pass.
  json wide = json::array();
  // Each sibling has three levels and the outer array adds the fourth, so 4 is the exact depth
  // however many siblings there are.
  for (int i = 0; i < 10'000; ++i) wide.push_back(nested(3, i % 2 == 0));
  EXPECT_TRUE(zelto::json::nests_within(wide, 4));
  EXPECT_FALSE(zelto::json::nests_within(wide, 3));
  // A scalar has depth 0, so it passes even the smallest bound.
  EXPECT_TRUE(zelto::json::nests_within(json(5), 0));
}

TEST(JsonRecordKit, DescribesStringsWithJsonEscapes) {
  EXPECT_EQ(zelto::json::describe(json("a\\b\t\x01 é")), "string \"a\\\\b\\t\\u0001 é\"");
}

// The sentence depends on the number of names: one stands alone and two are joined by "or". The
// three colours above get "one of" with commas.
TEST(JsonRecordKit, UnknownVariantListsVariantsByCount) {
  const std::string_view two[] = {"a", "b"};
  const std::string_view one[] = {"a"};
  EXPECT_EQ(zelto::json::unknown_variant("x", two).message, "unknown variant `x`, expected `a` or `b`");
  EXPECT_EQ(zelto::json::unknown_variant("x", one).message, "unknown variant `x`, expected `a`");
}

// A key that isn't found gives the number of fields, 10 for Sample, so callers must compare with
// that count before using the index. Case and length both have to match: "nam" does not find
// "name".
TEST(JsonRecordKit, FieldIndexMatchesWholeKeysExactly) {
  using zelto::json::field_index;
  EXPECT_EQ(field_index<Sample>("name"), 0u);
  EXPECT_EQ(field_index<Sample>("raw"), 9u);
  EXPECT_EQ(field_index<Sample>("Name"), 10u);
  EXPECT_EQ(field_index<Sample>("nam"), 10u);
  // Evaluated by the compiler, so the lookup has to stay usable in constant expressions.
  static_assert(zelto::json::field_index<Sample>("tags") == 3);
}

TEST(JsonRecordKit, ParseRejectsDuplicateTopLevelKeys) {
  using zelto::json::parse_rejecting_duplicates;
  // The object under "b" repeats "c", but only the repeat of "a" at the top level is reported.
  auto dup = parse_rejecting_duplicates(R"({"a":1,"b":{"c":1,"c":2},"a":2})");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error(), "duplicate field `a`");

  // With a list of watched keys, only those may not repeat. The key "a" is not on it, so its
  // repeat is accepted and the later value, 2, stands.
  const std::string_view watched[] = {"b"};
  auto unwatched = parse_rejecting_duplicates(R"({"a":1,"a":2})", watched);
  ASSERT_TRUE(unwatched.ok());
  EXPECT_EQ(unwatched->at("a"), 2);

  auto nested_only = parse_rejecting_duplicates(R"({"b":{"c":1,"c":2}})");
  ASSERT_TRUE(nested_only.ok());

  // Text that is not valid JSON comes back as a failed result, not as an exception.
  EXPECT_FALSE(parse_rejecting_duplicates("{").ok());
}

}  // namespace
