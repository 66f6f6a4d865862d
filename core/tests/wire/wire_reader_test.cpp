/*
 * Checks the Protobuf wire format from both sides: the reader's varints, field counting, zigzag
 * and UTF-8 rules, and the bytes the Writer produces. A Cursor moves over the input as values are
 * read, so consecutive reads continue where the last one ended, and a failed read leaves its
 * reason in a DecodeError. Round trips use the Writer to make input, while the encoder test
 * compares with bytes written out by hand.
 */
#include "core/wire/wire_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/wire/wire_encoder.hpp"

namespace {

using zelto::wire::Cursor;
using zelto::wire::DecodeError;
using Bytes = std::vector<std::uint8_t>;

TEST(WireReader, VarintsRoundTripThroughTheWriterAtEveryLength) {
  // The values sit on both sides of a change in length: 127 takes one byte and 128 two, 16383
  // takes two and 16384 three, and the largest takes ten.
  const std::uint64_t values[] = {0, 1, 127, 128, 300, 16383, 16384, 0xFFFFFFFFull, 1ull << 63,
                                  0xFFFFFFFFFFFFFFFFull};
  for (const auto v : values) {
    zelto::wire::Writer w;
    w.varint(v);
    ASSERT_EQ(w.size(), zelto::wire::varint_size(v)) << v;
    Cursor in(w.bytes());
    DecodeError error;
    std::uint64_t out = 0;
    ASSERT_TRUE(zelto::wire::read_varint(in, out, error)) << v;
    EXPECT_EQ(out, v);
    EXPECT_TRUE(in.empty());
  }
  // Each length again with more input after it, where the reader takes the
  // path without an end check per byte, and the next value read after it.
  for (std::size_t bytes = 1; bytes <= 10; ++bytes) {
    // Seven bits per byte give the largest value of each length, and the XOR varies its low bits
    // without shortening it: one byte gives 127 ^ 0x55 = 42, two give 16298. Ten bytes need their
    // own case because a shift by 70 is undefined for 64 bits.
    const std::uint64_t v = bytes == 10 ? 0xFFFFFFFFFFFFFFFFull : ((std::uint64_t{1} << (7 * bytes)) - 1) ^ 0x55;
    zelto::wire::Writer w;
    // The ten zero bytes leave at least a varint's greatest length of input even when the second
    // value is read.
    w.varint(v).varint(300).raw(Bytes(10, 0));
    Cursor in(w.bytes());
    DecodeError error;
    std::uint64_t out = 0;
    ASSERT_TRUE(zelto::wire::read_varint(in, out, error)) << bytes;
    EXPECT_EQ(out, v) << bytes;
    ASSERT_TRUE(zelto::wire::read_varint(in, out, error)) << bytes;
    EXPECT_EQ(out, 300u) << bytes;
  }
}

TEST(WireReader, AcceptsNonMinimalVarintsUpToTenBytes) {
  // 0x81 carries the value 1 and a continuation bit, the eight 0x80 add only zero bits, and 0x00
  // ends the varint as its tenth byte.
  const Bytes padded = {0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00};
  Cursor in(padded);
  DecodeError error;
  std::uint64_t out = 0;
  ASSERT_TRUE(zelto::wire::read_varint(in, out, error));
  EXPECT_EQ(out, 1u);
}

TEST(WireReader, AVarintCutShortFailsWhateverItsLength) {
  // Each non-empty row ends in a byte whose high bit promises another one.
  const Bytes cut[] = {{}, {0x80}, {0x81, 0x81}, {0xFF, 0xFF, 0xFF}};
  for (const auto& bytes : cut) {
    Cursor in(bytes);
    DecodeError error;
    std::uint64_t out = 0;
    EXPECT_FALSE(zelto::wire::read_varint(in, out, error)) << bytes.size();
    EXPECT_EQ(error.description, "invalid varint") << bytes.size();
  }
}

TEST(WireReader, CountsATopLevelFieldUpToTheFirstFault) {
  zelto::wire::Writer w;
  // Field 1 occurs as a string, a message and bytes, and all three count whatever their type. The
  // field 1 inside the message does not, since only the top level is walked.
  w.string_field(1, "a").varint_field(2, 300).message_field(1, [](zelto::wire::Writer& m) { m.varint_field(1, 1); });
  w.string_field(3, "b").bytes_field(1, Bytes(200, 7));
  EXPECT_EQ(zelto::wire::count_field(w.bytes(), 1), 3u);
  EXPECT_EQ(zelto::wire::count_field(w.bytes(), 4), 0u);
  Bytes cut = w.bytes();
  cut.resize(cut.size() - 1);  // the last field's bytes pass the end
  // The fault ends the walk but keeps what was counted before it.
  EXPECT_EQ(zelto::wire::count_field(cut, 1), 2u);
}

TEST(WireReader, ZigZagDecodesBothWidths) {
  EXPECT_EQ(zelto::wire::decode_zigzag32(0), 0);
  EXPECT_EQ(zelto::wire::decode_zigzag32(1), -1);
  EXPECT_EQ(zelto::wire::decode_zigzag32(4294967294u), 2147483647);
  // The minimum is written as a subtraction because 2147483648 does not fit an int.
  EXPECT_EQ(zelto::wire::decode_zigzag32(4294967295u), -2147483647 - 1);
  EXPECT_EQ(zelto::wire::decode_zigzag64(zelto::wire::encode_zigzag64(-123456789012345)), -123456789012345);
  EXPECT_EQ(zelto::wire::decode_zigzag64(0xFFFFFFFFFFFFFFFFull), INT64_MIN);
}

TEST(WireReader, Utf8CheckFollowsTheStrictForm) {
  struct Row {
    const char* name;
    Bytes bytes;
    bool valid;
  };
  // Several rows put the fault just before or after eight ASCII bytes, where a check that goes
  // word by word could miss it. In the last row 0xC3 is the eighth byte and its continuation the
  // ninth.
  const Row rows[] = {
      {"empty", {}, true},
      {"ascii longer than a word", Bytes(20, 'a'), true},
      {"two-byte", {0xC3, 0xA9}, true},
      {"three-byte", {0xE4, 0xB8, 0xAD}, true},
      {"four-byte", {0xF0, 0x9F, 0x8E, 0x81}, true},
      {"highest code point", {0xF4, 0x8F, 0xBF, 0xBF}, true},
      {"overlong two-byte", {0xC0, 0xAF}, false},
      {"overlong three-byte", {0xE0, 0x80, 0xAF}, false},
      {"overlong four-byte", {0xF0, 0x80, 0x80, 0xAF}, false},
      {"surrogate", {0xED, 0xA0, 0x80}, false},
      {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, false},
      {"lone continuation", {0x80}, false},
      {"truncated at the end", {'a', 0xE4, 0xB8}, false},
      {"bad continuation", {0xE4, 0x28, 0xAD}, false},
      {"invalid lead byte", {0xFF}, false},
      {"multibyte after an ascii word", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0xC3, 0x28}, false},
      {"invalid byte last after a word", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0xFF}, false},
      {"invalid byte first of a long text", {0xFF, 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'}, false},
      {"valid multibyte last after a word", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 0xC3, 0xA9}, true},
  };
  for (const auto& row : rows) EXPECT_EQ(zelto::wire::is_valid_utf8(row.bytes), row.valid) << row.name;
}

TEST(WireReader, ErrorTextListsThePathInnermostFirst) {
  DecodeError error;
  error.description = "invalid varint";
  // Names are listed in the order they were pushed, so the caller nearest the fault has to push
  // first.
  error.push("Inner", "a");
  error.push("Outer", "r#type");
  EXPECT_EQ(error.to_string(), "failed to decode Protobuf message: Inner.a: Outer.r#type: invalid varint");
}

TEST(WireEncoder, WritesKeysLengthsAndNestedRecordsByteExactly) {
  zelto::wire::Writer w;
  w.varint_field(2, 5).string_field(6, "pb").float_field(3, 1.0f);
  w.message_field(15, [](zelto::wire::Writer& m) { m.bytes_field(1, Bytes(200, 0x61)); });
  const auto& b = w.bytes();
  // A key is the field number times 8 plus the wire type, so field 2 as varint is 0x10 and field
  // 15 with a length is 0x7a. The inner record is a key, the two length bytes c8 01 for 200, and
  // the data: 203 bytes, written as cb 01.
  const Bytes head = {0x10, 0x05, 0x32, 0x02, 0x70, 0x62, 0x1d, 0x00, 0x00, 0x80, 0x3f,
                      0x7a, 0xcb, 0x01, 0x0a, 0xc8, 0x01};
  ASSERT_EQ(b.size(), head.size() + 200);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
}

}  // namespace
