/*
 * Checks the table-driven Protobuf decoder against hand-made wire bytes. The records in namespace
 * wt are tied to constexpr field tables, which the decoder finds through the wire_table overloads.
 * Input is built with a Writer or from hex text, goes through decode or decode_into, and is judged
 * by the decoded members, the exact error text or the budget left over. The nesting limits and the
 * per-kind budget charges are tested as a pair: the largest input that passes, then one step more.
 * The tests share no mutable state, so their order does not matter.
 */
#include "core/wire/wire_table.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/wire/wire_encoder.hpp"

namespace wt {

using zelto::wire::Field;
using zelto::wire::FieldKind;
using zelto::wire::Table;
using zelto::wire::field;

// Used on its own and inside Outer as an optional, a repeated record and a map value, so one error
// in it can show up under several paths.
struct Inner {
  std::int64_t a = 0;
  std::string s;
  std::vector<std::int32_t> nums;
};

// Holds a member for each shape the decoder must fill: scalars, text, bytes, optional, repeated
// and map members. A new kind of member needs a row in kOuterFields as well, or its bytes are
// skipped as an unlisted field.
struct Outer {
  std::uint64_t u = 0;
  std::int32_t i32 = 0;
  bool flag = false;
  std::int64_t z = 0;
  std::uint32_t f32 = 0;
  float fl = 0;
  double dbl = 0;
  std::string text;
  std::vector<std::uint8_t> blob;
  std::optional<Inner> inner;
  std::vector<Inner> items;
  std::vector<std::string> names;
  std::map<std::string, std::string> tags;
  std::map<std::int32_t, Inner> by_id;
  std::optional<std::int32_t> maybe;
  std::vector<std::uint64_t> ids;
};

// Contains itself, which lets a test nest records to any depth. A vector of the still incomplete
// Node is allowed here because std::vector supports that for its element type.
struct Node {
  std::vector<Node> children;
};

// The pointer parameter only selects the overload by record type; the definitions further down
// leave it unnamed and never read it.
const Table<Inner>& wire_table(const Inner*);
const Table<Outer>& wire_table(const Outer*);
const Table<Node>& wire_table(const Node*);

// The names given in the rows and tables are not decoration: they form the error paths, such as
// "Inner.s: ", that the tests compare literally.
constexpr Field<Inner> kInnerFields[] = {
    field<&Inner::a>(1, "a"),
    field<&Inner::s>(2, "s"),
    field<&Inner::nums>(3, "nums"),
};
constexpr Table<Inner> kInner{"Inner", kInnerFields};

// The kind follows from the member type unless a row names one. The rows for z and f32 must name
// it, since a 64-bit or 32-bit integer type does not tell zigzag or fixed-width encoding from a
// plain varint. The jump from 15 to 1000 gives the lookup test a far-off number.
constexpr Field<Outer> kOuterFields[] = {
    field<&Outer::u>(1, "u"),
    field<&Outer::i32>(2, "i32"),
    field<&Outer::flag>(3, "flag"),
    field<&Outer::z, FieldKind::ZigZag>(4, "z"),
    field<&Outer::f32, FieldKind::Fixed32>(5, "f32"),
    field<&Outer::fl>(6, "fl"),
    field<&Outer::dbl>(7, "dbl"),
    field<&Outer::text>(8, "text"),
    field<&Outer::blob>(9, "blob"),
    field<&Outer::inner>(10, "inner"),
    field<&Outer::items>(11, "items"),
    field<&Outer::names>(12, "names"),
    field<&Outer::tags>(13, "tags"),
    field<&Outer::by_id>(14, "by_id"),
    field<&Outer::maybe>(15, "maybe"),
    field<&Outer::ids>(1000, "ids"),
};
constexpr Table<Outer> kOuter{"Outer", kOuterFields};

constexpr Field<Node> kNodeFields[] = {field<&Node::children>(1, "children")};
constexpr Table<Node> kNode{"Node", kNodeFields};

// The tables are constants at namespace scope, so the returned references stay valid for the whole
// run.
const Table<Inner>& wire_table(const Inner*) { return kInner; }
const Table<Outer>& wire_table(const Outer*) { return kOuter; }
const Table<Node>& wire_table(const Node*) { return kNode; }

}  // namespace wt

namespace {

using zelto::wire::WireType;
using zelto::wire::Writer;
using Bytes = std::vector<std::uint8_t>;

// Turns pairs of hex digits into bytes. Spaces may stand between pairs but not inside one, and the
// number of digits must be even, because both digits of a pair are read without a check.
Bytes hex(std::string_view text) {
  Bytes out;
  // Setting bit 0x20 folds upper case to lower case, so 'F' and 'f' both give 'f' - 'a' + 10 = 15.
  // Other characters are not rejected.
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    // The first digit becomes the high half: "c3" gives 12 << 4 | 3 = 0xc3.
    out.push_back(static_cast<std::uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
    i += 2;
  }
  return out;
}

zelto::Result<wt::Outer> decode_outer(const Bytes& bytes) { return zelto::wire::decode<wt::Outer>(bytes); }

TEST(WireTable, DecodesEveryFieldKindFromItsTableRow) {
  // Field numbers and write methods must match the rows of kOuterFields. Maps are written as they
  // travel on the wire, as nested messages with the key in field 1 and the value in field 2.
  Writer w;
  w.varint_field(1, 0xFFFFFFFFFFFFFFFFull)
      .varint_field(2, 0x1'0000'0005ull)  // only the low 32 bits stay
      .varint_field(3, 7)
      .sint_field(4, -3)
      .fixed32_field(5, 0xDEADBEEF)
      .float_field(6, 1.5f)
      .fixed64_field(7, std::bit_cast<std::uint64_t>(-2.25))
      .string_field(8, "héllo")
      .bytes_field(9, hex("ff 00 fe"))
      .message_field(10, [](Writer& m) { m.varint_field(1, 42).string_field(2, "in"); })
      .message_field(11, [](Writer& m) { m.varint_field(1, 1); })
      .message_field(11, [](Writer& m) { m.varint_field(1, 2); })
      .string_field(12, "a")
      .string_field(12, "b")
      .message_field(13, [](Writer& m) { m.string_field(1, "k").string_field(2, "v"); })
      .message_field(14, [](Writer& m) { m.varint_field(1, 9).message_field(2, [](Writer& v) { v.varint_field(1, 5); }); })
      .varint_field(15, 0)
      .varint_field(1000, 77);
  auto r = decode_outer(w.bytes());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->u, 0xFFFFFFFFFFFFFFFFull);
  // 0x1'0000'0005 loses its upper half and leaves 5, instead of being refused as too large.
  EXPECT_EQ(r->i32, 5);
  // The value sent was 7: any nonzero varint reads as true.
  EXPECT_TRUE(r->flag);
  EXPECT_EQ(r->z, -3);
  EXPECT_EQ(r->f32, 0xDEADBEEFu);
  EXPECT_EQ(r->fl, 1.5f);
  EXPECT_EQ(r->dbl, -2.25);
  EXPECT_EQ(r->text, "héllo");
  EXPECT_EQ(r->blob, hex("ff 00 fe"));
  ASSERT_TRUE(r->inner.has_value());
  EXPECT_EQ(r->inner->a, 42);
  EXPECT_EQ(r->inner->s, "in");
  ASSERT_EQ(r->items.size(), 2u);
  EXPECT_EQ(r->items[1].a, 2);
  EXPECT_EQ(r->names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r->tags.at("k"), "v");
  EXPECT_EQ(r->by_id.at(9).a, 5);
  // A zero that was sent still makes the optional present, which tells it apart from a field that
  // never arrived.
  EXPECT_EQ(r->maybe, std::optional<std::int32_t>(0));
  EXPECT_EQ(r->ids, (std::vector<std::uint64_t>{77}));
}

TEST(WireTable, MergesRepeatedOccurrencesByTheProtobufRules) {
  Writer w;
  const std::uint64_t packed[] = {1, 300, 2};
  w.varint_field(1, 5)
      .varint_field(1, 6)  // scalar: last wins
      .string_field(8, "first")
      .string_field(8, "second")
      .message_field(10, [](Writer& m) { m.varint_field(1, 1).string_field(2, "x").varint_field(3, 10); })
      .message_field(10, [](Writer& m) { m.string_field(2, "y").varint_field(3, 11); })  // merges
      .message_field(13, [](Writer& m) { m.string_field(1, "k").string_field(2, "old"); })
      .message_field(13, [](Writer& m) { m.string_field(2, "only value"); })
      .message_field(13, [](Writer& m) { m.string_field(1, "k").string_field(2, "new"); })
      .packed_field(1000, packed)
      .varint_field(1000, 4);  // packed and unpacked mix
  auto r = decode_outer(w.bytes());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->u, 6u);
  EXPECT_EQ(r->text, "second");
  ASSERT_TRUE(r->inner.has_value());
  // The second occurrence of field 10 carries no a, so the 1 from the first survives, while s is
  // replaced and nums grows from {10} to {10, 11}.
  EXPECT_EQ(r->inner->a, 1);
  EXPECT_EQ(r->inner->s, "y");
  EXPECT_EQ(r->inner->nums, (std::vector<std::int32_t>{10, 11}));
  // An entry without a key is stored under the default key, the empty string. The second entry for
  // "k" replaces "old".
  EXPECT_EQ(r->tags, (std::map<std::string, std::string>{{"", "only value"}, {"k", "new"}}));
  // The packed run appends 1, 300 and 2, and the single varint then appends 4, so wire order is
  // kept across both encodings.
  EXPECT_EQ(r->ids, (std::vector<std::uint64_t>{1, 300, 2, 4}));
}

TEST(WireTable, SkipsUnlistedFieldsOfEveryWireTypeIncludingNestedGroups) {
  // 50: varint, 51: fixed64, 52: bytes, 53: fixed32, 54: group holding a
  // field and a nested group 55; then field 1 must still be read.
  Bytes in = hex("90 03 96 01  99 03 0102030405060708  a2 03 02 aa bb  ad 03 01020304"
                 "b3 03 08 01 bb 03 10 02 bc 03 b4 03  08 2a");
  // A key is number << 3 | wire type: field 50 as a varint is 400, written 90 03. If any skip
  // consumed one byte too few or too many, the closing 08 2a would no longer be read as field 1 =
  // 42.
  auto r = decode_outer(in);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->u, 42u);
}

TEST(WireTable, AcceptsEmptyNestedRecordsAsPresent) {
  // 52 and 5a are the keys of fields 10 and 11 as length-delimited values (10 << 3 | 2 = 0x52),
  // each followed by length 0.
  auto r = decode_outer(hex("52 00 5a 00"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->inner.has_value());
  EXPECT_EQ(r->items.size(), 1u);
}

// The error member holds only the text after the prefix that all decode errors share.
struct BadInput {
  const char* name;
  const char* bytes;
  const char* error;
};

TEST(WireTable, MalformedInputFailsWithTheExactErrorPath) {
  const std::string p = "failed to decode Protobuf message: ";
  // Paths run from the innermost field outwards, so "Inner.s: Outer.inner: " means s inside inner.
  // A bad key names only the enclosing field, as no inner field is known yet. A length larger than
  // the remaining input is an underflow, while a value that runs past its record but not past the
  // input is "delimited length exceeded": in 52 01 08 01 the record ends after 08, yet its value
  // 01 is there to read.
  const BadInput rows[] = {
      {"truncated varint value", "08 80", "Outer.u: invalid varint"},
      {"varint value missing", "08", "Outer.u: invalid varint"},
      {"eleven continuation bytes", "08 ff ff ff ff ff ff ff ff ff ff 01", "Outer.u: invalid varint"},
      {"tenth byte above 1", "08 ff ff ff ff ff ff ff ff ff 02", "Outer.u: invalid varint"},
      {"truncated key", "80", "invalid varint"},
      {"key 0", "00", "invalid tag value: 0"},
      {"wire type 7", "0f", "invalid wire type value: 7"},
      {"wire type 6 before tag 0", "06", "invalid wire type value: 6"},
      {"key above 32 bits", "80 80 80 80 10", "invalid key value: 4294967296"},
      {"varint as bytes", "0a 00", "Outer.u: invalid wire type: LengthDelimited (expected Varint)"},
      {"string as varint", "40 01", "Outer.text: invalid wire type: Varint (expected LengthDelimited)"},
      {"fixed32 as fixed64", "29 00 00 00 00 00 00 00 00", "Outer.f32: invalid wire type: SixtyFourBit (expected ThirtyTwoBit)"},
      {"listed field as end group", "0c", "Outer.u: invalid wire type: EndGroup (expected Varint)"},
      {"string not UTF-8", "42 02 c3 28", "Outer.text: invalid string value: data is not UTF-8 encoded"},
      {"string longer than input", "42 05 61 62", "Outer.text: buffer underflow"},
      {"fixed32 short", "2d 01 02 03", "Outer.f32: buffer underflow"},
      {"nested length beyond input", "52 05 08 01", "Outer.inner: buffer underflow"},
      {"nested varint crosses record end", "52 01 08 01", "Outer.inner: delimited length exceeded"},
      {"nested string crosses record end", "52 02 12 02 61 62", "Outer.inner: delimited length exceeded"},
      {"error inside nested record", "52 03 12 01 ff", "Inner.s: Outer.inner: invalid string value: data is not UTF-8 encoded"},
      {"error inside repeated record", "5a 00 5a 02 08 80", "Inner.a: Outer.items: invalid varint"},
      {"bad key inside nested record", "52 01 00", "Outer.inner: invalid tag value: 0"},
      {"map value not UTF-8", "6a 03 12 01 ff", "Outer.tags: invalid string value: data is not UTF-8 encoded"},
      {"map key with the wrong wire type", "6a 01 08 01", "Outer.tags: invalid wire type: Varint (expected LengthDelimited)"},
      {"map entry string crosses its end", "6a 02 0a 02 61 62", "Outer.tags: delimited length exceeded"},
      {"map message value error", "72 04 12 02 08 80", "Inner.a: Outer.by_id: invalid varint"},
      {"packed run crosses its end", "c2 3e 01 80 01", "Outer.ids: delimited length exceeded"},
      {"packed run beyond input", "c2 3e 05 01", "Outer.ids: buffer underflow"},
      {"repeated ints as fixed32", "c5 3e 01 02 03 04", "Outer.ids: invalid wire type: ThirtyTwoBit (expected Varint)"},
      {"stray end group", "94 03", "unexpected end group tag"},
      {"group closed by another number", "93 03 08 01 9c 03", "unexpected end group tag"},
      {"group never closed", "93 03 08 01", "invalid varint"},
      {"unknown bytes beyond input", "92 03 04 01", "buffer underflow"},
      {"unknown fixed64 short", "91 03 01 02 03", "buffer underflow"},
  };
  for (const auto& row : rows) {
    auto r = decode_outer(hex(row.bytes));
    // ASSERT leaves the test at the first row that decodes, since there is no error text to
    // compare then; a mere text mismatch lets the remaining rows run.
    ASSERT_FALSE(r.ok()) << row.name;
    EXPECT_EQ(r.error(), p + row.error) << row.name;
  }
}

// Opens all groups before closing them, so the depth equals levels. Outer has no row for field 50,
// which sends the bytes through the skipping code.
Bytes nested_groups(int levels) {
  Bytes in;
  for (int i = 0; i < levels; ++i) in.push_back(0x93), in.push_back(0x03);  // start group 50
  for (int i = 0; i < levels; ++i) in.push_back(0x94), in.push_back(0x03);  // end group 50
  return in;
}

TEST(WireTable, GroupNestingStopsAtTheRecursionLimit) {
  EXPECT_TRUE(decode_outer(nested_groups(100)).ok());
  auto r = decode_outer(nested_groups(101));
  ASSERT_FALSE(r.ok());
  // No field path precedes the message, because the groups belong to a field that no table lists.
  EXPECT_EQ(r.error(), "failed to decode Protobuf message: recursion limit reached");
}

// Builds a chain with one child per level; two levels give 0a 02 0a 00. The lambda is held in a
// std::function so that it can call itself by name.
Bytes nested_nodes(int levels) {
  Writer w;
  std::function<void(Writer&, int)> add = [&](Writer& out, int left) {
    if (left == 0) return;
    out.message_field(1, [&](Writer& m) { add(m, left - 1); });
  };
  add(w, levels);
  return w.take();
}

TEST(WireTable, RecordNestingStopsAtTheRecursionLimitWithTheFullPath) {
  EXPECT_TRUE(zelto::wire::decode<wt::Node>(nested_nodes(100)).ok());
  auto r = zelto::wire::decode<wt::Node>(nested_nodes(101));
  ASSERT_FALSE(r.ok());
  std::string expected = "failed to decode Protobuf message: ";
  // The refused level adds its field name too, hence 101 repetitions for a limit of 100.
  for (int i = 0; i < 101; ++i) expected += "Node.children: ";
  EXPECT_EQ(r.error(), expected + "recursion limit reached");
}

// Every kind of value that a few wire bytes turn into an in-memory record is
// charged: exactly the budget's worth decodes, one more fails with its path.
TEST(WireTable, StopsAtTheDecodedSizeBudgetForEveryAmplifyingKind) {
  struct Row {
    const char* name;
    Bytes unit;  // one occurrence on the wire
    // Bytes that one occurrence of unit takes from the budget.
    std::size_t charge;
    std::string path;
  };
  // A map entry is expected to cost its key and value objects plus four pointers, 32 bytes more
  // where pointers have 8 bytes.
  const std::size_t entry = sizeof(std::map<std::string, std::string>::value_type) + 4 * sizeof(void*);
  // Overwriting or merging does not refund anything: ten copies of the 3-byte text cost 30
  // although one remains. In the last row the path stops at Outer.items, because the eleventh
  // record is refused before its integer is reached.
  const Row rows[] = {
      {"empty repeated record", hex("5a 00"), sizeof(wt::Inner), "Outer.items: "},
      {"merged single record", hex("52 00"), sizeof(wt::Inner), "Outer.inner: "},
      {"repeated text", hex("62 00"), sizeof(std::string), "Outer.names: "},
      // Copied contents cost their length: a body copied out of a payload
      // and its texts copied again out of the body are charged each time.
      {"text content", hex("42 03 61 62 63"), 3, "Outer.text: "},
      {"byte content", hex("4a 02 00 01"), 2, "Outer.blob: "},
      {"repeated text content", hex("62 02 61 62"), sizeof(std::string) + 2, "Outer.names: "},
      {"unpacked repeated integer", hex("c0 3e 00"), sizeof(std::uint64_t), "Outer.ids: "},
      {"packed repeated integer", hex("c2 3e 01 00"), sizeof(std::uint64_t), "Outer.ids: "},
      {"map entry", hex("6a 00"), entry, "Outer.tags: "},
      {"nested record's repeated integer", hex("5a 02 18 00"), sizeof(wt::Inner) + sizeof(std::int32_t),
       "Outer.items: "},
  };
  constexpr std::size_t kUnits = 10;
  for (const auto& row : rows) {
    Bytes input;
    for (std::size_t i = 0; i < kUnits; ++i) input.insert(input.end(), row.unit.begin(), row.unit.end());
    wt::Outer at;
    zelto::wire::DecodeError error;
    std::size_t budget = kUnits * row.charge;
    EXPECT_TRUE(zelto::wire::decode_into(at, input, error, budget)) << row.name << ": " << error.to_string();
    // decode_into lowers the budget it is given. Exactly zero proves that the charge is neither
    // higher nor lower than the row says.
    EXPECT_EQ(budget, 0u) << row.name;

    input.insert(input.end(), row.unit.begin(), row.unit.end());
    wt::Outer over;
    // The first decode spent the budget, so it has to be filled again for the run with eleven
    // units.
    budget = kUnits * row.charge;
    ASSERT_FALSE(zelto::wire::decode_into(over, input, error, budget)) << row.name;
    EXPECT_EQ(error.to_string(), "failed to decode Protobuf message: " + row.path + "decoded size limit reached")
        << row.name;
  }
}

TEST(WireTable, TheDefaultBudgetStopsAMillionEmptyRecordsAndSharesAcrossInputs) {
  Bytes flood;
  // Two wire bytes make one whole Inner in memory, so 2 MB of input asks for a million records.
  for (int i = 0; i < 1'000'000; ++i) flood.push_back(0x5a), flood.push_back(0x00);
  auto r = decode_outer(flood);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "failed to decode Protobuf message: Outer.items: decoded size limit reached");

  // An envelope and its payload spend one budget between them.
  const Bytes half = Bytes(flood.begin(), flood.begin() + 2 * 100);
  // Room for 150 records: the first input takes 100 and leaves 50, so the second fails at its 51st
  // record.
  std::size_t budget = 150 * sizeof(wt::Inner);
  wt::Outer first, second;
  zelto::wire::DecodeError error;
  EXPECT_TRUE(zelto::wire::decode_into(first, half, error, budget));
  EXPECT_EQ(budget, 50 * sizeof(wt::Inner));
  EXPECT_FALSE(zelto::wire::decode_into(second, half, error, budget));
}

TEST(WireTable, LooksUpHighFieldNumbersOutsideTheDenseIndex) {
  EXPECT_EQ(wt::kOuter.find(1000)->name, "ids");
  // Numbers without a row, whether low or right beside a listed one, give null, so callers must
  // test the result before using it.
  EXPECT_EQ(wt::kOuter.find(63), nullptr);
  EXPECT_EQ(wt::kOuter.find(999), nullptr);
  // This row names no kind; Message is derived from the optional<Inner> member.
  EXPECT_EQ(wt::kOuter.find(10)->kind, zelto::wire::FieldKind::Message);
}

}  // namespace
