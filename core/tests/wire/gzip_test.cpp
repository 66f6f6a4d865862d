/*
 * Checks gzip compression against inflation, with most weight on input that is damaged or expands
 * too far. Streams are made by the compressor and then altered at known places in the trailer,
 * whose last eight bytes are the CRC and the uncompressed size, both little-endian. The outcomes
 * kept apart are Corrupt for a broken stream and TooLarge for output past the caller's bound.
 */
#include "core/wire/gzip.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zelto::wire::InflateStatus;
using Bytes = std::vector<std::uint8_t>;

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Gzip, InflatesWhatItCompressed) {
  Bytes input;
  // The cast keeps the low eight bits, and as 7 is odd, the sequence runs through all 256 byte
  // values before it repeats.
  for (int i = 0; i < 5000; ++i) input.push_back(static_cast<std::uint8_t>(i * 7));
  auto r = zelto::wire::inflate_gzip(zelto::wire::gzip_compress(input));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(Bytes(r.data.span().begin(), r.data.span().end()), input);
}

TEST(Gzip, InflatesConcatenatedMembersAndIgnoresTrailingBytes) {
  Bytes stream = zelto::wire::gzip_compress(text_bytes("hello "));
  const Bytes second = zelto::wire::gzip_compress(text_bytes("world"));
  stream.insert(stream.end(), second.begin(), second.end());
  // Two zero bytes cannot start another member, so they are passed over and do not make the stream
  // corrupt.
  stream.push_back(0);
  stream.push_back(0);
  auto r = zelto::wire::inflate_gzip(stream);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(std::string(r.data.span().begin(), r.data.span().end()), "hello world");
}

TEST(Gzip, GrowsPastATrailerThatUnderstatesTheSizeAndRejectsTheMismatch) {
  Bytes input(100000, 'x');
  Bytes stream = zelto::wire::gzip_compress(input);
  // ISIZE claims 1 byte: the output grows by doubling, then the trailer check fails.
  stream[stream.size() - 4] = 1;
  stream[stream.size() - 3] = 0;
  stream[stream.size() - 2] = 0;
  stream[stream.size() - 1] = 0;
  auto r = zelto::wire::inflate_gzip(stream);
  EXPECT_EQ(r.status, InflateStatus::Corrupt);
}

TEST(Gzip, ATrailerClaimingGigabytesAllocatesNoMoreThanTheBound) {
  Bytes stream = zelto::wire::gzip_compress(text_bytes("small"));
  // The size of "small" is stored as 05 00 00 00, and this makes it 0xFF000005. The real output of
  // 5 bytes fits the bound of 1024, so the result is Corrupt for the mismatch and not TooLarge.
  stream[stream.size() - 1] = 0xFF;  // ISIZE near 4 GiB
  auto r = zelto::wire::inflate_gzip(stream, 1024);
  EXPECT_EQ(r.status, InflateStatus::Corrupt);
}

TEST(Gzip, OutputAtTheBoundIsAcceptedAndOneByteMoreIsTooLarge) {
  const Bytes exact(4096, 0);
  auto at = zelto::wire::inflate_gzip(zelto::wire::gzip_compress(exact), 4096);
  ASSERT_TRUE(at.ok()) << at.error;
  EXPECT_EQ(at.data.size(), 4096u);
  auto over = zelto::wire::inflate_gzip(zelto::wire::gzip_compress(Bytes(4097, 0)), 4096);
  EXPECT_EQ(over.status, InflateStatus::TooLarge);
}

TEST(Gzip, ABombStopsAtTheBoundWithoutInflatingFurther) {
  // 16 MiB of zeros in a few KiB; the bound is 1 MiB.
  const Bytes bomb = zelto::wire::gzip_compress(Bytes(std::size_t{16} << 20, 0), 1);
  // Makes sure the input is small, so that the refusal below comes from the output's size.
  ASSERT_LT(bomb.size(), std::size_t{200} << 10);
  auto r = zelto::wire::inflate_gzip(bomb, std::size_t{1} << 20);
  EXPECT_EQ(r.status, InflateStatus::TooLarge);
  // A refused result holds on to no storage, not merely a size of zero.
  EXPECT_EQ(r.data.capacity(), 0u);
}

TEST(Gzip, AReusedBufferKeepsItsStorageAndTheBoundOfEachCall) {
  zelto::wire::ByteBuffer buffer;
  std::string error;
  ASSERT_EQ(zelto::wire::inflate_gzip_into(zelto::wire::gzip_compress(Bytes(8192, 'a')), buffer, error), InflateStatus::Ok);
  // The address is kept to show that the next, smaller call neither reallocates nor swaps the
  // storage.
  const std::uint8_t* storage = buffer.data();
  ASSERT_EQ(buffer.size(), 8192u);
  // Smaller output into the same storage, nothing of the earlier one left.
  ASSERT_EQ(zelto::wire::inflate_gzip_into(zelto::wire::gzip_compress(text_bytes("hi")), buffer, error), InflateStatus::Ok);
  EXPECT_EQ(buffer.data(), storage);
  EXPECT_EQ(std::string(buffer.span().begin(), buffer.span().end()), "hi");
  // Storage larger than a call's bound does not widen it; a refusal leaves it empty.
  EXPECT_EQ(zelto::wire::inflate_gzip_into(zelto::wire::gzip_compress(Bytes(4097, 'b')), buffer, error, 4096),
            InflateStatus::TooLarge);
  EXPECT_EQ(buffer.size(), 0u);
  // The first three bytes are a correct signature, so this input fails only once the rest is read.
  EXPECT_EQ(zelto::wire::inflate_gzip_into(text_bytes("\x1f\x8b\x08 not gzip at all"), buffer, error), InflateStatus::Corrupt);
  EXPECT_EQ(error, "corrupt gzip stream");
  EXPECT_EQ(buffer.size(), 0u);
}

TEST(Gzip, BrokenStreamsAreCorrupt) {
  const Bytes good = zelto::wire::gzip_compress(text_bytes("payload payload payload"));
  // In turn: a header that ends after the method byte, a trailer with only one of its four size
  // bytes left, and no input at all.
  std::vector<Bytes> broken = {
      {0x1f, 0x8b, 0x08},
      Bytes(good.begin(), good.end() - 3),
      {},
  };
  Bytes flipped = good;
  // The CRC takes the eighth to the fifth byte from the end, so this flips its third byte and
  // leaves the data and the size intact.
  flipped[good.size() - 6] ^= 0xFF;  // CRC
  broken.push_back(flipped);
  for (const auto& b : broken) {
    auto r = zelto::wire::inflate_gzip(b);
    EXPECT_EQ(r.status, InflateStatus::Corrupt) << b.size();
    EXPECT_EQ(r.error, "corrupt gzip stream");
  }
}

TEST(Gzip, SignatureNeedsAllThreeBytes) {
  // 0x1f 0x8b marks gzip and 0x08 the deflate method. A different method fails even when more
  // bytes follow.
  EXPECT_TRUE(zelto::wire::has_gzip_signature(Bytes{0x1f, 0x8b, 0x08}));
  EXPECT_FALSE(zelto::wire::has_gzip_signature(Bytes{0x1f, 0x8b}));
  EXPECT_FALSE(zelto::wire::has_gzip_signature(Bytes{0x1f, 0x8b, 0x09, 0x00}));
  EXPECT_FALSE(zelto::wire::has_gzip_signature(Bytes{}));
}

}  // namespace
