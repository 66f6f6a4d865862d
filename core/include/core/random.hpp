#pragma once
// Random bytes for ids, tokens and draws, and their hexadecimal forms. Every
// value comes from the secure generator; the formatting functions take their
// bytes as a parameter so a test can pin a form with literal bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zelto {

/// Fills `out` from OpenSSL's generator, or from the system's random device
/// when that fails. For ids and draws, not for key material: a nonce that
/// must not fall back calls RAND_bytes itself and refuses on failure.
void secure_bytes(std::span<std::uint8_t> out);

/// 64 bits from `secure_bytes`.
std::uint64_t secure_u64();

/// The bytes as hexadecimal digits, two per byte, most significant first.
std::string lower_hex(std::span<const std::uint8_t> bytes);
std::string upper_hex(std::span<const std::uint8_t> bytes);

/// `byte_count` secure bytes as lower-case hexadecimal (twice as many digits).
std::string random_hex_id(std::size_t byte_count);

using UuidBytes = std::array<std::uint8_t, 16>;

/// `bytes` with the version-4 and RFC 4122 variant bits set, as 36 lower-case
/// characters with hyphens (8-4-4-4-12).
std::string uuid_v4_hyphenated(UuidBytes bytes);
/// The same UUID as 32 lower-case hexadecimal digits, no hyphens.
std::string uuid_v4_hex(UuidBytes bytes);

/// A random version-4 UUID in each of the two forms.
std::string random_uuid_v4();
std::string random_uuid_v4_hex();

}  // namespace zelto
