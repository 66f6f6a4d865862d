/*
 * Checks hex and UUID text in two ways. The formatting functions get fixed bytes and must return
 * exact strings, while the functions that draw their own random bytes can only be judged by
 * length, alphabet and the absence of repeats.
 */
#include "core/random.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <vector>

namespace {

using namespace zelto;

TEST(Random, HexFormsWriteTwoDigitsPerByteMostSignificantFirst) {
  struct Row {
    std::vector<std::uint8_t> bytes;
    const char* lower;
    const char* upper;
  };
  // Only the upper half of byte 6 and the top two bits of byte 8 change. In the first row 0x06
  // becomes 0x46 and 0x08 becomes 0x88; with all bits set they become 0x4f and 0xbf.
  const Row rows[] = {
      {{}, "", ""},
      {{0x00}, "00", "00"},
      {{0x0f, 0xf0}, "0ff0", "0FF0"},
      {{0x00, 0x9a, 0xbc, 0xde, 0xff}, "009abcdeff", "009ABCDEFF"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(lower_hex(row.bytes), row.lower);
    EXPECT_EQ(upper_hex(row.bytes), row.upper);
  }
}

// The forms the goal session ids (32 digits) and the collector connection ids
// (hyphenated) have always had: version nibble 4, variant bits 10.
TEST(Random, UuidFormsSetTheVersionAndVariantBits) {
  struct Row {
    UuidBytes bytes;
    const char* hex;
    const char* hyphenated;
  };
  const Row rows[] = {
      {{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f},
       "000102030405460788090a0b0c0d0e0f",
       "00010203-0405-4607-8809-0a0b0c0d0e0f"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
       "ffffffffffff4fffbfffffffffffffff",
       "ffffffff-ffff-4fff-bfff-ffffffffffff"},
      {{}, "00000000000040008000000000000000", "00000000-0000-4000-8000-000000000000"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(uuid_v4_hex(row.bytes), row.hex);
    EXPECT_EQ(uuid_v4_hyphenated(row.bytes), row.hyphenated);
  }
}

TEST(Random, DrawnIdsHaveTheirLengthAndAlphabetAndDiffer) {
  const std::regex lower_digits("[0-9a-f]*");
  // Zero bytes give an empty id, which the pattern accepts because of its star.
  for (const std::size_t bytes : {0u, 1u, 12u, 16u, 40u}) {
    const std::string id = random_hex_id(bytes);
    EXPECT_EQ(id.size(), 2 * bytes);
    EXPECT_TRUE(std::regex_match(id, lower_digits)) << id;
  }
  const std::regex hyphenated("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::regex compact("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
  std::set<std::string> seen;
  std::set<std::uint64_t> draws;
  for (int i = 0; i < 20; ++i) {
    const std::string a = random_uuid_v4(), b = random_uuid_v4_hex(), c = random_hex_id(16);
    EXPECT_TRUE(std::regex_match(a, hyphenated)) << a;
    EXPECT_TRUE(std::regex_match(b, compact)) << b;
    seen.insert({a, b, c});
    draws.insert(secure_u64());
  }
  // Twenty rounds of three ids make 60 entries if none repeats. With at least 122 random bits in
  // each, a repeat points to a broken source and not to chance.
  EXPECT_EQ(seen.size(), 60u);
  EXPECT_EQ(draws.size(), 20u);
}

}  // namespace
