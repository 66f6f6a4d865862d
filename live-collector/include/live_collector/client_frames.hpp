#pragma once
// The frames the collectors write: TikTok's enter-room and heartbeat frames,
// Douyin's heartbeat and acknowledgement frames, and the readings of a room id.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zelto::collector {

/// An unsigned 64-bit decimal ("+" allowed in front); 0 when it does not parse or fit.
std::uint64_t room_id_unsigned(std::string_view text);
/// A signed 64-bit decimal ("+" or "-" in front); 0 when it does not parse or fit.
std::int64_t room_id_signed(std::string_view text);

/// The enter-room payload: 1 the room id (left out when 0), 4 = 12,
/// 5 = "audience", 9 = "0".
std::vector<std::uint8_t> tiktok_enter_room_payload(std::int64_t room_id);
/// The heartbeat payload: 1 the room id (left out when 0), 2 = 1.
std::vector<std::uint8_t> tiktok_heartbeat_payload(std::uint64_t room_id);
/// The enter-room payload in a push frame of type "im_enter_room".
std::vector<std::uint8_t> tiktok_enter_room_frame(std::int64_t room_id);
/// The heartbeat payload in a push frame of type "hb".
std::vector<std::uint8_t> tiktok_heartbeat_frame(std::uint64_t room_id);

/// Douyin's fixed heartbeat frame: 3a 02 68 62 (`payload_type` "hb" only).
std::span<const std::uint8_t> douyin_heartbeat_frame();
/// Douyin's acknowledgement: 2 `log_id` (left out when 0), 7 "ack",
/// 8 `internal_ext` (left out when empty).
std::vector<std::uint8_t> douyin_ack_frame(std::uint64_t log_id, std::string_view internal_ext);

}  // namespace zelto::collector
