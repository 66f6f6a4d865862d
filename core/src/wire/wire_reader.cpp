/*
 * Decodes Protobuf wire data by moving a Cursor over a byte buffer. The readers return false on
 * bad input and leave the reason in a DecodeError, so a caller can pass the failure straight up.
 * Skipping a field reuses the same readers and follows groups by recursion. count_field() and
 * is_valid_utf8() stand apart: they look at a plain span, move no cursor and report no error text.
 */
#include "core/wire/wire_reader.hpp"

#include <cstring>

namespace zelto::wire {

std::string_view wire_type_name(WireType type) noexcept {
  switch (type) {
    case WireType::Varint: return "Varint";
    case WireType::SixtyFourBit: return "SixtyFourBit";
    case WireType::LengthDelimited: return "LengthDelimited";
    case WireType::StartGroup: return "StartGroup";
    case WireType::EndGroup: return "EndGroup";
    case WireType::ThirtyTwoBit: return "ThirtyTwoBit";
  }
  return "?";
}

// Prints the stack in its stored order, then the description. One entry of record "Order" and
// field "id" gives "failed to decode Protobuf message: Order.id: buffer underflow".
std::string DecodeError::to_string() const {
  std::string text = "failed to decode Protobuf message: ";
  for (const auto& [record, field] : stack) {
    text.append(record);
    text += '.';
    text.append(field);
    text += ": ";
  }
  text += description;
  return text;
}

// Returns false so that a reader can fail in one return statement. It replaces the description and
// leaves the stack alone.
bool fail_decode(DecodeError& error, std::string_view description) {
  error.description.assign(description);
  return false;
}

bool fail_wire_type(DecodeError& error, WireType found, WireType expected) {
  error.description = "invalid wire type: ";
  error.description.append(wire_type_name(found));
  error.description += " (expected ";
  error.description.append(wire_type_name(expected));
  error.description += ')';
  return false;
}

// Seven bits come from each byte, lowest group first. The cursor and `value` change only on
// success, so after a failure the cursor still stands at the start of the varint.
bool read_varint_slow(Cursor& in, std::uint64_t& value, DecodeError& error) {
  if (in.remaining() >= 10) {
    // Ten bytes are there: no end check per byte.
    const std::uint8_t* p = in.position();
    std::uint64_t result = 0;
    for (std::size_t i = 0; i < 9; ++i) {
      result |= static_cast<std::uint64_t>(p[i] & 0x7F) << (7 * i);
      if (p[i] < 0x80) {
        in.advance(i + 1);
        value = result;
        return true;
      }
    }
    // The tenth byte may only carry the top bit of the value.
    if (p[9] > 1) return fail_decode(error, "invalid varint");
    in.advance(10);
    value = result | static_cast<std::uint64_t>(p[9]) << 63;
    return true;
  }
  std::uint64_t result = 0;
  // Fewer than ten bytes are left here, so the loop stops at the end of the input. A varint cut
  // off there falls out of the loop and fails.
  const std::size_t available = in.remaining() < 10 ? in.remaining() : 10;
  const std::uint8_t* p = in.position();
  for (std::size_t i = 0; i < available; ++i) {
    const std::uint8_t byte = p[i];
    result |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if (byte < 0x80) {
      // The tenth byte may only carry the top bit of the value.
      if (i == 9 && byte > 1) break;
      in.advance(i + 1);
      value = result;
      return true;
    }
  }
  return fail_decode(error, "invalid varint");
}

// Splits a key into field number and wire type: 0x1A is number 3, type 2. `number` and `type` are
// set only on success, but the cursor has already passed the key when one of the later checks
// fails.
bool read_key_slow(Cursor& in, std::uint32_t& number, WireType& type, DecodeError& error) {
  std::uint64_t key = 0;
  if (!read_varint(in, key, error)) return false;
  // With the key held to 32 bits, the shift below yields a field number of at most 29 bits, and
  // the narrowing cast loses nothing.
  if (key > 0xFFFFFFFFull) {
    error.description = "invalid key value: " + std::to_string(key);
    return false;
  }
  const auto raw_type = static_cast<std::uint32_t>(key & 0x07);
  // Three bits can also hold 6 and 7, which name no wire type; they must be refused before the
  // cast to the enum.
  if (raw_type > 5) {
    error.description = "invalid wire type value: " + std::to_string(raw_type);
    return false;
  }
  number = static_cast<std::uint32_t>(key) >> 3;
  if (number == 0) return fail_decode(error, "invalid tag value: 0");
  type = static_cast<WireType>(raw_type);
  return true;
}

bool read_fixed32(Cursor& in, std::uint32_t& value, DecodeError& error) {
  if (in.remaining() < 4) return fail_decode(error, "buffer underflow");
  const std::uint8_t* p = in.position();
  value = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
          static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  in.advance(4);
  return true;
}

bool read_fixed64(Cursor& in, std::uint64_t& value, DecodeError& error) {
  if (in.remaining() < 8) return fail_decode(error, "buffer underflow");
  const std::uint8_t* p = in.position();
  std::uint64_t v = 0;
  // Starts from the last byte, so p[0] ends up lowest whatever the byte order of the host.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  value = v;
  in.advance(8);
  return true;
}

// Moves the cursor past the value of a field whose key has been read. `number` matters only for a
// group, whose end key must carry the same number. `budget` bounds the recursion, dropping by one
// for each group entered.
bool skip_field_slow(WireType type, std::uint32_t number, Cursor& in, std::uint32_t budget, DecodeError& error) {
  if (budget == 0) return fail_decode(error, "recursion limit reached");
  std::uint64_t length = 0;
  switch (type) {
    case WireType::Varint: {
      std::uint64_t ignored = 0;
      if (!read_varint(in, ignored, error)) return false;
      break;
    }
    case WireType::ThirtyTwoBit: length = 4; break;
    case WireType::SixtyFourBit: length = 8; break;
    case WireType::LengthDelimited:
      if (!read_varint(in, length, error)) return false;
      break;
    case WireType::StartGroup:
      for (;;) {
        std::uint32_t inner_number = 0;
        WireType inner_type{};
        if (!read_key(in, inner_number, inner_type, error)) return false;
        // The end key is handled here and never passed on to skip_field(), where an end group is
        // an error. The break below leaves the for loop.
        if (inner_type == WireType::EndGroup) {
          if (inner_number != number) return fail_decode(error, "unexpected end group tag");
          break;
        }
        if (!skip_field(inner_type, inner_number, in, budget - 1, error)) return false;
      }
      break;
    case WireType::EndGroup:
      return fail_decode(error, "unexpected end group tag");
  }
  // Varints and groups were consumed above and arrive with length 0. The comparison is made in 64
  // bits before the cast, so a huge length is refused rather than cut down to a small one.
  if (length > in.remaining()) return fail_decode(error, "buffer underflow");
  in.advance(static_cast<std::size_t>(length));
  return true;
}

namespace {

// A varint for count_field: no error text, and the tenth byte unchecked
// (the decode that follows checks it).
bool scan_varint(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& value) noexcept {
  std::uint64_t result = 0;
  for (unsigned shift = 0; p < end && shift < 70; shift += 7) {
    const std::uint8_t byte = *p++;
    // The tenth byte has shift 63; the loop condition ends the scan before an eleventh.
    result |= static_cast<std::uint64_t>(byte & 0x7F) << (shift < 64 ? shift : 63);
    if (byte < 0x80) {
      value = result;
      return true;
    }
  }
  return false;
}

}  // namespace

std::size_t count_field(std::span<const std::uint8_t> data, std::uint32_t number) {
  // A plain walk: the count only sizes storage, and the decode that follows
  // reads every fault again and reports it.
  const std::uint8_t* p = data.data();
  const std::uint8_t* const end = p + data.size();
  std::size_t count = 0;
  while (p < end) {
    // Most fields of a batch are entries: a one-byte key and a length of one
    // or two bytes.
    if (end - p >= 3 && p[0] < 0x80 && (p[0] & 0x07) == 2 && (p[1] < 0x80 || p[2] < 0x80)) {
      // A one-byte key leaves four bits for the number, so this path sees fields 0 to 15; higher
      // ones take the general path below.
      const std::uint32_t field = p[0] >> 3;
      std::size_t length = p[1];
      const std::uint8_t* body = p + 2;
      // Joins a two-byte length: E8 07 gives 0x68 + (7 << 7) = 1000, and the body then starts one
      // byte later.
      if (length >= 0x80) length = (length & 0x7F) | static_cast<std::size_t>(p[2]) << 7, ++body;
      // Compares with what is left before moving `p`, which therefore never passes `end`. A field
      // cut short is not counted.
      if (length > static_cast<std::size_t>(end - body)) return count;
      p = body + length;
      if (field == number) ++count;
      continue;
    }
    std::uint64_t key = 0;
    std::uint64_t length = 0;
    if (!scan_varint(p, end, key)) break;
    switch (static_cast<std::uint32_t>(key & 0x07)) {
      case 0:
        if (!scan_varint(p, end, length)) return count;
        length = 0;
        break;
      case 1: length = 8; break;
      case 5: length = 4; break;
      case 2:
        if (!scan_varint(p, end, length)) return count;
        break;
      default:  // groups and invalid types: the count stops here
        return count;
    }
    if (length > static_cast<std::size_t>(end - p)) return count;
    p += length;
    // Compares the whole 64-bit key, so an oversized key cannot match by losing its high bits.
    if (key >> 3 == number) ++count;
  }
  return count;
}

namespace {

// Whether every byte is below 0x80, read a word at a time (the last word
// overlapping the one before it).
bool is_ascii(const std::uint8_t* p, std::size_t n) noexcept {
  std::uint64_t seen = 0;
  if (n >= 8) {
    std::uint64_t word;
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      std::memcpy(&word, p + i, 8);
      seen |= word;
    }
    // Covers the tail without a byte loop: for n = 13 the loop reads bytes 0 to 7 and this reads 5
    // to 12. Testing a byte twice does no harm to an OR.
    std::memcpy(&word, p + n - 8, 8);
    seen |= word;
  } else {
    for (std::size_t i = 0; i < n; ++i) seen |= p[i];
  }
  return (seen & 0x8080808080808080ull) == 0;
}

}  // namespace

// Accepts wholly ASCII input, the empty span included, in one pass. Anything else is walked again
// from the start, sequence by sequence, with the lead byte fixing the length and the range of the
// second byte.
bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept {
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  if (is_ascii(p, bytes.size())) return true;
  while (p < end) {
    // Text fields are mostly ASCII: test eight bytes at a time.
    if (end - p >= 8) {
      std::uint64_t word;
      // The copy allows a read at any alignment, which a cast to a word pointer would not.
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        p += 8;
        continue;
      }
    }
    const std::uint8_t lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    std::size_t extra = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    // C0 and C1 could only start overlong forms, so they fall through to the refusal, as do stray
    // continuation bytes and leads above F4.
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      if (lead == 0xE0) low = 0xA0;        // overlong
      else if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      if (lead == 0xF0) low = 0x90;        // overlong
      else if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    // The lead and its `extra` bytes must all be present; this check keeps the reads below inside
    // the span.
    if (static_cast<std::size_t>(end - p) <= extra) return false;
    // Only the second byte has a narrowed range: ED A0 80 fails because A0 is above 9F. Later
    // bytes need just the continuation bits.
    if (p[1] < low || p[1] > high) return false;
    for (std::size_t i = 2; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    p += extra + 1;
  }
  return true;
}

}  // namespace zelto::wire
