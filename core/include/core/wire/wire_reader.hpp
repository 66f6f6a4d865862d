#pragma once
// Protobuf wire-format reading: a cursor over one input buffer, the primitive
// value readers, skipping of unlisted fields and the decode error with its
// path of record and field names.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto::wire {

/// The six wire types of the format; 6 and 7 are not valid.
enum class WireType : std::uint8_t {
  Varint = 0,
  SixtyFourBit = 1,
  LengthDelimited = 2,
  StartGroup = 3,
  EndGroup = 4,
  ThirtyTwoBit = 5,
};

/// The name of a wire type as error texts print it ("LengthDelimited", ...).
std::string_view wire_type_name(WireType type) noexcept;

/// Nesting budget of the outermost record of an input. A record nested at
/// depth d skips its unlisted fields with 100 - d; a skip or a nested record
/// that starts with a budget of 0 fails with "recursion limit reached".
inline constexpr std::uint32_t kRecursionLimit = 100;

/// Decoded-size budget of one input, in bytes of in-memory records: every
/// nested record occurrence, repeated value and map entry is charged its
/// size, so a few wire bytes that each build a large record (an empty
/// repeated sub-record is two or three bytes) cannot make one input take
/// gigabytes or minutes. Copied text and byte contents are charged their
/// length too: each is bounded by the input, but an inflated payload is
/// copied into message bodies and those again into texts, so without it a
/// frame could cost a multiple of its 32 MiB. Views into the input cost
/// nothing. Spending more fails with kDecodedSizeLimitReached.
inline constexpr std::size_t kDefaultMaxDecodedBytes = std::size_t{8} << 20;
inline constexpr std::string_view kDecodedSizeLimitReached = "decoded size limit reached";

/// Why a decode failed, with the path of (record, field) pairs innermost
/// first. The names are static texts of the field tables.
struct DecodeError {
  std::string description;
  std::vector<std::pair<std::string_view, std::string_view>> stack;

  /// Adds the next enclosing (record, field) pair.
  void push(std::string_view record, std::string_view field) { stack.emplace_back(record, field); }

  /// "failed to decode Protobuf message: " then "Record.field: " per path
  /// entry, then the description.
  std::string to_string() const;
};

/// A read position in the outermost input buffer. Nested records share the
/// cursor with their holder and are not cut to their own length: a value that
/// runs past a record's end is detected when the record's loop ends.
class Cursor {
 public:
  Cursor() = default;
  explicit Cursor(std::span<const std::uint8_t> data, std::size_t decoded_budget = kDefaultMaxDecodedBytes) noexcept
      : pos_(data.data()), end_(data.data() + data.size()), decoded_left_(decoded_budget) {}

  std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - pos_); }
  bool empty() const noexcept { return pos_ == end_; }
  const std::uint8_t* position() const noexcept { return pos_; }
  /// Moves forward by n bytes; n must not exceed remaining().
  void advance(std::size_t n) noexcept { pos_ += n; }
  std::uint8_t take_byte() noexcept { return *pos_++; }

  /// What is left of the decoded-size budget.
  std::size_t decoded_left() const noexcept { return decoded_left_; }
  /// Spends `bytes` of the budget; false (nothing spent) when too little is left.
  bool charge(std::size_t bytes) noexcept {
    if (bytes > decoded_left_) return false;
    decoded_left_ -= bytes;
    return true;
  }

 private:
  const std::uint8_t* pos_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::size_t decoded_left_ = kDefaultMaxDecodedBytes;
};

// Every reader below returns true on success, or false with `error` filled.

/// Records `description` in `error` and returns false.
[[gnu::cold]] bool fail_decode(DecodeError& error, std::string_view description);
/// Spends `bytes` of the input's decoded-size budget, or fails with
/// kDecodedSizeLimitReached.
inline bool charge_decoded(Cursor& in, std::size_t bytes, DecodeError& error) {
  return in.charge(bytes) || fail_decode(error, kDecodedSizeLimitReached);
}

/// "invalid wire type: <found> (expected <expected>)".
[[gnu::cold]] bool fail_wire_type(DecodeError& error, WireType found, WireType expected);

bool read_varint_slow(Cursor& in, std::uint64_t& value, DecodeError& error);

/// A base-128 varint of at most ten bytes; input that ends inside it, an
/// empty input or a tenth byte above 1 fails with "invalid varint".
inline bool read_varint(Cursor& in, std::uint64_t& value, DecodeError& error) {
  // Keys, lengths and small numbers take one or two bytes: read those here.
  const std::size_t left = in.remaining();
  if (left != 0) {
    const std::uint8_t* p = in.position();
    if (p[0] < 0x80) {
      value = p[0];
      in.advance(1);
      return true;
    }
    if (left >= 2 && p[1] < 0x80) {
      value = static_cast<std::uint64_t>(p[0] & 0x7F) | static_cast<std::uint64_t>(p[1]) << 7;
      in.advance(2);
      return true;
    }
  }
  return read_varint_slow(in, value, error);
}

bool read_key_slow(Cursor& in, std::uint32_t& number, WireType& type, DecodeError& error);

/// A field key: its number and wire type, checked in this order: a key above
/// 32 bits, a wire type of 6 or 7, a field number of 0.
[[gnu::always_inline]] inline bool read_key(Cursor& in, std::uint32_t& number, WireType& type, DecodeError& error) {
  // A key of one or two bytes (fields 1 to 2047) with a valid type and a
  // number above 0 is read here; anything else, faults included, is read
  // again from the same place by the slow path.
  const std::size_t left = in.remaining();
  if (left != 0) {
    const std::uint8_t* p = in.position();
    std::uint32_t key = p[0];
    std::size_t used = 1;
    if (key >= 0x80) {
      if (left < 2 || p[1] >= 0x80) return read_key_slow(in, number, type, error);
      key = (key & 0x7F) | static_cast<std::uint32_t>(p[1]) << 7;
      used = 2;
    }
    if ((key & 0x07) <= 5 && key >= 0x08) {
      number = key >> 3;
      type = static_cast<WireType>(key & 0x07);
      in.advance(used);
      return true;
    }
  }
  return read_key_slow(in, number, type, error);
}

/// Fails unless `found` is `expected`.
inline bool check_wire_type(WireType found, WireType expected, DecodeError& error) {
  return found == expected || fail_wire_type(error, found, expected);
}

/// A length prefix and that many bytes ("buffer underflow" when the length
/// passes the end of the input). The bytes are a view into the input.
inline bool read_length_delimited(Cursor& in, std::span<const std::uint8_t>& bytes, DecodeError& error) {
  std::uint64_t length = 0;
  if (!read_varint(in, length, error)) return false;
  if (length > in.remaining()) return fail_decode(error, "buffer underflow");
  bytes = {in.position(), static_cast<std::size_t>(length)};
  in.advance(static_cast<std::size_t>(length));
  return true;
}

/// Four or eight little-endian bytes ("buffer underflow" when fewer remain).
bool read_fixed32(Cursor& in, std::uint32_t& value, DecodeError& error);
bool read_fixed64(Cursor& in, std::uint64_t& value, DecodeError& error);

bool skip_field_slow(WireType type, std::uint32_t number, Cursor& in, std::uint32_t budget, DecodeError& error);

/// Skips one unlisted field whose key has been read, groups included (to the
/// end-group key with the same number, each inner level one budget less).
inline bool skip_field(WireType type, std::uint32_t number, Cursor& in, std::uint32_t budget, DecodeError& error) {
  // Most unlisted fields are sub-records, texts and numbers: skip those here.
  if (budget != 0) {
    std::uint64_t value = 0;
    if (type == WireType::LengthDelimited) {
      if (!read_varint(in, value, error)) return false;
      if (value > in.remaining()) return fail_decode(error, "buffer underflow");
      in.advance(static_cast<std::size_t>(value));
      return true;
    }
    if (type == WireType::Varint) return read_varint(in, value, error);
  }
  return skip_field_slow(type, number, in, budget, error);
}

/// How often field `number` occurs at the top level of `data`, counted up to
/// the first fault or group (the decode that follows reports any fault), to size a repeated
/// field's storage before it is decoded.
std::size_t count_field(std::span<const std::uint8_t> data, std::uint32_t number);

/// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
/// values above U+10FFFF).
bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept;
inline bool is_valid_utf8(std::string_view text) noexcept {
  return is_valid_utf8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

/// Zig-zag decoding of the sint32 / sint64 encodings.
constexpr std::int32_t decode_zigzag32(std::uint64_t raw) noexcept {
  const auto v = static_cast<std::uint32_t>(raw);
  return static_cast<std::int32_t>((v >> 1) ^ (~(v & 1) + 1));
}
constexpr std::int64_t decode_zigzag64(std::uint64_t raw) noexcept {
  return static_cast<std::int64_t>((raw >> 1) ^ (~(raw & 1) + 1));
}

inline constexpr std::string_view kInvalidUtf8 = "invalid string value: data is not UTF-8 encoded";

}  // namespace zelto::wire
