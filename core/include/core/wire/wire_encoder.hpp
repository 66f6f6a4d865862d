#pragma once
// Protobuf wire-format writing, for the frames the client sends and for test
// fixtures and benchmarks.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/wire/wire_reader.hpp"

namespace zelto::wire {

/// The byte length of `value` as a varint.
constexpr std::size_t varint_size(std::uint64_t value) noexcept {
  std::size_t n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

/// Zig-zag encoding of the sint32 / sint64 forms.
constexpr std::uint64_t encode_zigzag64(std::int64_t value) noexcept {
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

/// Appends protobuf fields to a byte buffer. Fields are written in the order
/// of the calls; nothing is omitted unless the caller skips the call.
class Writer {
 public:
  Writer() = default;
  explicit Writer(std::size_t reserve) { bytes_.reserve(reserve); }

  Writer& varint(std::uint64_t value);
  Writer& key(std::uint32_t number, WireType type);
  Writer& raw(std::span<const std::uint8_t> bytes);

  Writer& varint_field(std::uint32_t number, std::uint64_t value);
  Writer& sint_field(std::uint32_t number, std::int64_t value);
  Writer& bool_field(std::uint32_t number, bool value) { return varint_field(number, value ? 1 : 0); }
  Writer& fixed32_field(std::uint32_t number, std::uint32_t value);
  Writer& fixed64_field(std::uint32_t number, std::uint64_t value);
  Writer& float_field(std::uint32_t number, float value);
  Writer& bytes_field(std::uint32_t number, std::span<const std::uint8_t> bytes);
  Writer& string_field(std::uint32_t number, std::string_view text);
  /// A packed run of varints.
  Writer& packed_field(std::uint32_t number, std::span<const std::uint64_t> values);

  /// A nested record: `body(Writer&)` writes its fields, the length prefix is
  /// put in front afterwards.
  template <class F>
  Writer& message_field(std::uint32_t number, F&& body) {
    key(number, WireType::LengthDelimited);
    const std::size_t start = bytes_.size();
    body(*this);
    close_length(start);
    return *this;
  }

  const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }
  std::size_t size() const noexcept { return bytes_.size(); }
  /// Hands the buffer over and leaves the writer empty.
  std::vector<std::uint8_t> take() noexcept { return std::move(bytes_); }

 private:
  void close_length(std::size_t start);
  std::vector<std::uint8_t> bytes_;
};

}  // namespace zelto::wire
