/*
 * Appends Protobuf wire-format fields to one growing byte buffer. The field methods write a key
 * and then the payload, and return the writer so that calls chain. close_length() works backwards:
 * the caller notes the buffer size, writes a body, and the length is then inserted in front of it.
 */
#include "core/wire/wire_encoder.hpp"

#include <bit>

namespace zelto::wire {

Writer& Writer::varint(std::uint64_t value) {
  while (value >= 0x80) {
    // The cast keeps the low eight bits and the OR marks that more bytes follow: 200 becomes C8
    // 01.
    bytes_.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  bytes_.push_back(static_cast<std::uint8_t>(value));
  return *this;
}

Writer& Writer::key(std::uint32_t number, WireType type) {
  return varint((static_cast<std::uint64_t>(number) << 3) | static_cast<std::uint64_t>(type));
}

Writer& Writer::raw(std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

Writer& Writer::varint_field(std::uint32_t number, std::uint64_t value) {
  return key(number, WireType::Varint).varint(value);
}

Writer& Writer::sint_field(std::uint32_t number, std::int64_t value) {
  return varint_field(number, encode_zigzag64(value));
}

Writer& Writer::fixed32_field(std::uint32_t number, std::uint32_t value) {
  key(number, WireType::ThirtyTwoBit);
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return *this;
}

Writer& Writer::fixed64_field(std::uint32_t number, std::uint64_t value) {
  key(number, WireType::SixtyFourBit);
  for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return *this;
}

Writer& Writer::float_field(std::uint32_t number, float value) {
  return fixed32_field(number, std::bit_cast<std::uint32_t>(value));
}

Writer& Writer::bytes_field(std::uint32_t number, std::span<const std::uint8_t> bytes) {
  key(number, WireType::LengthDelimited).varint(bytes.size());
  return raw(bytes);
}

Writer& Writer::string_field(std::uint32_t number, std::string_view text) {
  return bytes_field(number, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

Writer& Writer::packed_field(std::uint32_t number, std::span<const std::uint64_t> values) {
  std::size_t length = 0;
  // The length goes out before the values, so varint_size() must agree with what varint() writes
  // for each of them.
  for (const auto v : values) length += varint_size(v);
  key(number, WireType::LengthDelimited).varint(length);
  for (const auto v : values) varint(v);
  return *this;
}

// `start` must not lie past the end of the buffer, or the subtraction wraps. The insertion shifts
// the body, so nested bodies are closed innermost first; the outer length then counts the inner
// prefix.
void Writer::close_length(std::size_t start) {
  const std::size_t length = bytes_.size() - start;
  std::uint8_t prefix[10];
  std::size_t n = 0;
  for (std::uint64_t v = length; ; v >>= 7) {
    if (v < 0x80) {
      prefix[n++] = static_cast<std::uint8_t>(v);
      break;
    }
    prefix[n++] = static_cast<std::uint8_t>(v | 0x80);
  }
  bytes_.insert(bytes_.begin() + static_cast<std::ptrdiff_t>(start), prefix, prefix + n);
}

}  // namespace zelto::wire
