/*
 * Draws random bytes and renders them as hex ids, integers and version 4 UUIDs. Every draw goes
 * through secure_bytes, which asks OpenSSL first and turns to std::random_device when that fails.
 * The UUID functions set the version bits just before formatting, so bytes supplied by a caller
 * are stamped as well.
 */
#include "core/random.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <random>

namespace zelto {

namespace {

std::string hex(std::span<const std::uint8_t> bytes, const char* digits) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

UuidBytes with_v4_bits(UuidBytes bytes) {
  // Version 4 goes in the high half of byte 6 and the variant, binary 10, in the top two bits of
  // byte 8: 0xAB becomes 0x4B, and 0xFF becomes 0xBF.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return bytes;
}

UuidBytes random_uuid_bytes() {
  UuidBytes bytes{};
  secure_bytes(bytes);
  return bytes;
}

}  // namespace

void secure_bytes(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) == 1) return;
  // The ids and draws this serves need to be unpredictable enough, not keys.
  std::random_device device;
  for (auto& b : out) b = static_cast<std::uint8_t>(device());
}

std::uint64_t secure_u64() {
  std::array<std::uint8_t, 8> bytes{};
  secure_bytes(bytes);
  std::uint64_t value = 0;
  // The first byte ends up most significant, whatever the machine's byte order.
  for (const std::uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

std::string lower_hex(std::span<const std::uint8_t> bytes) { return hex(bytes, "0123456789abcdef"); }

std::string upper_hex(std::span<const std::uint8_t> bytes) { return hex(bytes, "0123456789ABCDEF"); }

std::string random_hex_id(std::size_t byte_count) {
  std::string out;
  std::array<std::uint8_t, 32> chunk{};
  // Works in chunks of at most 32 bytes: 40 bytes take a round of 32 and one of 8, giving 80
  // digits.
  while (byte_count > 0) {
    const std::size_t n = std::min(byte_count, chunk.size());
    secure_bytes(std::span(chunk).first(n));
    out += lower_hex(std::span(chunk).first(n));
    byte_count -= n;
  }
  return out;
}

std::string uuid_v4_hyphenated(UuidBytes bytes) {
  const std::string digits = uuid_v4_hex(bytes);
  return digits.substr(0, 8) + '-' + digits.substr(8, 4) + '-' + digits.substr(12, 4) + '-' + digits.substr(16, 4) +
         '-' + digits.substr(20);
}

std::string uuid_v4_hex(UuidBytes bytes) { return lower_hex(with_v4_bits(bytes)); }

std::string random_uuid_v4() { return uuid_v4_hyphenated(random_uuid_bytes()); }

std::string random_uuid_v4_hex() { return uuid_v4_hex(random_uuid_bytes()); }

}  // namespace zelto
