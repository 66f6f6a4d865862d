/*
 * Builds the bytes a client sends on the two push channels: enter-room, heartbeat and
 * acknowledgement. The TikTok messages take two steps, a payload and then a push frame around it,
 * while the Douyin functions return bytes with no further wrapping. Room id text goes through one
 * strict parser that answers 0 for bad input, and the builders leave out an id of 0, so an
 * unreadable room id gives a payload without that field rather than an error.
 */
#include "live_collector/client_frames.hpp"

#include "core/wire/wire_encoder.hpp"
#include "live_collector/push_frame.hpp"

#include <charconv>

namespace zelto::collector {

namespace {

// Rust-like integer parsing: one optional sign, then digits only.
template <class T>
T parse_decimal(std::string_view text) {
  bool stripped_plus = false;
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    stripped_plus = true;
  }
  // `std::from_chars` accepts a minus for signed types but no plus, so the plus was removed by
  // hand. This check refuses a second sign: "++5" and "+-5" give 0, while "-5" still goes on to
  // the parser.
  if (text.empty() || text.front() == '+' || (stripped_plus && text.front() == '-')) return 0;
  T value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "12a" gives 0, not 12. A number too large for T also gives 0,
  // so callers cannot tell a failure from a real 0.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

constexpr std::uint8_t kDouyinHeartbeat[] = {0x3a, 0x02, 0x68, 0x62};

}  // namespace

std::uint64_t room_id_unsigned(std::string_view text) {
  return parse_decimal<std::uint64_t>(text);
}

std::int64_t room_id_signed(std::string_view text) { return parse_decimal<std::int64_t>(text); }

std::vector<std::uint8_t> tiktok_enter_room_payload(std::int64_t room_id) {
  wire::Writer out(24);
  if (room_id != 0) out.varint_field(1, static_cast<std::uint64_t>(room_id));
  out.varint_field(4, 12);
  out.string_field(5, "audience");
  out.string_field(9, "0");
  return out.take();
}

std::vector<std::uint8_t> tiktok_heartbeat_payload(std::uint64_t room_id) {
  wire::Writer out(16);
  if (room_id != 0) out.varint_field(1, room_id);
  out.varint_field(2, 1);
  return out.take();
}

std::vector<std::uint8_t> tiktok_enter_room_frame(std::int64_t room_id) {
  const auto payload = tiktok_enter_room_payload(room_id);
  return encode_webcast_push_frame("im_enter_room", payload, std::nullopt);
}

std::vector<std::uint8_t> tiktok_heartbeat_frame(std::uint64_t room_id) {
  const auto payload = tiktok_heartbeat_payload(room_id);
  return encode_webcast_push_frame("hb", payload, std::nullopt);
}

// The span views a static array, so it stays valid for the whole run and callers own nothing.
std::span<const std::uint8_t> douyin_heartbeat_frame() { return kDouyinHeartbeat; }

std::vector<std::uint8_t> douyin_ack_frame(std::uint64_t log_id, std::string_view internal_ext) {
  wire::Writer out(16 + internal_ext.size());
  if (log_id != 0) out.varint_field(2, log_id);
  out.string_field(7, "ack");
  if (!internal_ext.empty()) out.bytes_field(8, bytes_of(internal_ext));
  return out.take();
}

}  // namespace zelto::collector
