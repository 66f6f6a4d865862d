#pragma once
// Whole-buffer gzip inflation (libdeflate) with a bound on the output size,
// and gzip compression for fixtures and benchmarks.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zelto::wire {

/// Default bound of an inflated push-frame payload: 32 MiB.
inline constexpr std::size_t kDefaultMaxInflatedBytes = std::size_t{32} << 20;

/// Whether `bytes` begin with 1f 8b 08 (a gzip member, deflate method).
bool has_gzip_signature(std::span<const std::uint8_t> bytes) noexcept;

/// An owned byte buffer whose storage is not zero-filled before use.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  explicit ByteBuffer(std::size_t capacity);

  std::uint8_t* data() noexcept { return data_.get(); }
  const std::uint8_t* data() const noexcept { return data_.get(); }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  void set_size(std::size_t size) noexcept { size_ = size; }
  std::span<const std::uint8_t> span() const noexcept { return {data_.get(), size_}; }
  /// Grows the storage to `capacity`, keeping the first size() bytes.
  void grow(std::size_t capacity);

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

enum class InflateStatus { Ok, Corrupt, TooLarge };

/// The inflated bytes, or why there are none (`error` holds the text of a
/// corrupt stream).
struct InflateResult {
  InflateStatus status = InflateStatus::Ok;
  ByteBuffer data;
  std::string error;

  bool ok() const noexcept { return status == InflateStatus::Ok; }
};

/// Inflates a gzip stream whole. Concatenated members are inflated one after
/// the other; bytes after the last member that do not start a new member are
/// ignored. Output beyond `max_output` bytes gives TooLarge; the work and the
/// storage never pass max_output + 1 bytes, whatever the trailer claims.
InflateResult inflate_gzip(std::span<const std::uint8_t> input,
                           std::size_t max_output = kDefaultMaxInflatedBytes);

/// As inflate_gzip, into `out`, whose storage is reused when it is large
/// enough (its earlier content is dropped). On failure `out` is left empty
/// with its storage, and `error` holds the text of a corrupt stream.
InflateStatus inflate_gzip_into(std::span<const std::uint8_t> input, ByteBuffer& out, std::string& error,
                                std::size_t max_output = kDefaultMaxInflatedBytes);

/// One gzip member holding `input` (compression level 1 to 12).
std::vector<std::uint8_t> gzip_compress(std::span<const std::uint8_t> input, int level = 6);

}  // namespace zelto::wire
