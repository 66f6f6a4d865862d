#include "core/wire/gzip.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace zelto::wire {
namespace {

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const noexcept { libdeflate_free_decompressor(d); }
};
struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const noexcept { libdeflate_free_compressor(c); }
};

libdeflate_decompressor* thread_decompressor() {
  // One per thread: frames are inflated on whichever runtime thread reads them.
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> instance(
      libdeflate_alloc_decompressor());
  return instance.get();
}

constexpr std::size_t kMinimumMember = 18;  // header 10 + trailer 8
constexpr std::size_t kOutputSlack = 512;

}  // namespace

bool has_gzip_signature(std::span<const std::uint8_t> bytes) noexcept {
  return bytes.size() >= 3 && bytes[0] == 0x1f && bytes[1] == 0x8b && bytes[2] == 0x08;
}

ByteBuffer::ByteBuffer(std::size_t capacity)
    : data_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity)), capacity_(capacity) {}

void ByteBuffer::grow(std::size_t capacity) {
  if (capacity <= capacity_) return;
  auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  if (size_ != 0) std::memcpy(bigger.get(), data_.get(), size_);
  data_ = std::move(bigger);
  capacity_ = capacity;
}

InflateResult inflate_gzip(std::span<const std::uint8_t> input, std::size_t max_output) {
  InflateResult result;
  result.status = inflate_gzip_into(input, result.data, result.error, max_output);
  if (!result.ok()) result.data = ByteBuffer();
  return result;
}

InflateStatus inflate_gzip_into(std::span<const std::uint8_t> input, ByteBuffer& out, std::string& error,
                                std::size_t max_output) {
  out.set_size(0);
  libdeflate_decompressor* decompressor = thread_decompressor();
  if (decompressor == nullptr) {
    error = "gzip decompressor unavailable";
    return InflateStatus::Corrupt;
  }
  // Reading one byte past the bound tells "exactly at the bound" from "beyond".
  const std::size_t limit =
      max_output == std::numeric_limits<std::size_t>::max() ? max_output : max_output + 1;

  // The trailer's ISIZE is only a hint: it may lie, and with several members
  // it names the last one only. The output grows by doubling when it is short.
  std::size_t hint = 0;
  if (input.size() >= kMinimumMember) {
    const std::uint8_t* t = input.data() + input.size() - 4;
    hint = static_cast<std::size_t>(t[0]) | static_cast<std::size_t>(t[1]) << 8 |
           static_cast<std::size_t>(t[2]) << 16 | static_cast<std::size_t>(t[3]) << 24;
  }
  // Room past the hint: libdeflate writes the last few hundred bytes of an
  // output buffer with its slower careful loop, so a buffer of exactly the
  // payload's size (a fresh one per payload) inflates measurably slower.
  out.grow(std::min(std::max<std::size_t>(hint, 256) + kOutputSlack, limit));

  const std::uint8_t* in = input.data();
  std::size_t left = input.size();
  for (;;) {
    std::size_t in_used = 0;
    std::size_t out_got = 0;
    // Never more room than the bound, whatever storage a reused buffer has.
    const std::size_t room = std::min(out.capacity(), limit) - out.size();
    const auto rc = libdeflate_gzip_decompress_ex(decompressor, in, left, out.data() + out.size(), room, &in_used,
                                                  &out_got);
    if (rc == LIBDEFLATE_INSUFFICIENT_SPACE) {
      if (out.capacity() >= limit) {
        out.set_size(0);
        return InflateStatus::TooLarge;
      }
      const std::size_t doubled = out.capacity() > limit / 2 ? limit : out.capacity() * 2;
      out.grow(doubled);
      continue;
    }
    if (rc != LIBDEFLATE_SUCCESS) {
      out.set_size(0);
      error = "corrupt gzip stream";
      return InflateStatus::Corrupt;
    }
    out.set_size(out.size() + out_got);
    in += in_used;
    left -= in_used;
    if (!has_gzip_signature({in, left})) break;
  }
  if (out.size() > max_output) {
    out.set_size(0);
    return InflateStatus::TooLarge;
  }
  return InflateStatus::Ok;
}

std::vector<std::uint8_t> gzip_compress(std::span<const std::uint8_t> input, int level) {
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(std::clamp(level, 1, 12)));
  if (!compressor) return {};
  std::vector<std::uint8_t> out(libdeflate_gzip_compress_bound(compressor.get(), input.size()));
  const std::size_t n =
      libdeflate_gzip_compress(compressor.get(), input.data(), input.size(), out.data(), out.size());
  out.resize(n);
  return out;
}

}  // namespace zelto::wire
