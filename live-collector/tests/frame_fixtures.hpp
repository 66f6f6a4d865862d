#pragma once
// Small builders for hand-encoded protobuf inputs in the collector tests.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/wire/wire_encoder.hpp"

namespace fixtures {

using Bytes = std::vector<std::uint8_t>;
using zelto::wire::Writer;

/// "0a 02 68 69" -> {0x0a, 0x02, 0x68, 0x69}; blanks are ignored.
inline Bytes hex(std::string_view text) {
  Bytes out;
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
    i += 2;
  }
  return out;
}

inline Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

/// A copy of viewed bytes, to compare.
inline Bytes bytes_of(std::span<const std::uint8_t> view) { return Bytes(view.begin(), view.end()); }

inline Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

/// A TikTok or Douyin envelope with the given fields (log id 0 is omitted).
inline Bytes envelope(std::uint64_t log_id, std::string_view encoding, std::string_view type, const Bytes& payload) {
  Writer w;
  if (log_id != 0) w.varint_field(2, log_id);
  if (!encoding.empty()) w.string_field(6, encoding);
  if (!type.empty()) w.string_field(7, type);
  if (!payload.empty()) w.bytes_field(8, payload);
  return w.take();
}

/// One batch entry (TikTok `BaseProtoMessage` or Douyin `Message`).
inline void add_message(Writer& batch, std::string_view type, const Bytes& body, std::uint64_t msg_id) {
  batch.message_field(1, [&](Writer& m) { m.string_field(1, type).bytes_field(2, body).varint_field(3, msg_id); });
}

inline const std::string kPrefix = "failed to decode Protobuf message: ";

}  // namespace fixtures
