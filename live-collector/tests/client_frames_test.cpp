/*
 * Pins the exact bytes of the frames the client sends and the reading of room ids from text.
 * Expected frames are mostly written as hex, so a changed field number or encoding shows up as a
 * byte difference, and two TikTok frames are also decoded again to check their payload type.
 */
#include "live_collector/client_frames.hpp"

#include "frame_fixtures.hpp"
#include "live_collector/push_frame.hpp"

#include <gtest/gtest.h>

namespace zelto::collector {
namespace {

using fixtures::bytes;
using fixtures::concat;
using fixtures::hex;

// The two readers judge the range separately: the largest 64-bit unsigned value is kept by one and
// gives 0 in the other, and one more than that gives 0 in both.
TEST(RoomId, ReadsUnsignedAndSignedDecimalsOrZero) {
  struct Row {
    std::string_view text;
    std::uint64_t u;
    std::int64_t s;
  } rows[] = {
      {"7", 7, 7},
      {"+7", 7, 7},
      {"-7", 0, -7},
      {"18446744073709551615", 18446744073709551615ull, 0},
      {"9223372036854775807", 9223372036854775807ull, 9223372036854775807ll},
      {"18446744073709551616", 0, 0},
      {"abc", 0, 0},
      {"", 0, 0},
      {"+-1", 0, 0},
      {" 7", 0, 0},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(room_id_unsigned(row.text), row.u) << row.text;
    EXPECT_EQ(room_id_signed(row.text), row.s) << row.text;
  }
}

TEST(TikTokClientFrames, EnterRoomAndHeartbeatPayloadsOmitAZeroRoomId) {
  const auto audience = concat(hex("20 0c 2a 08"), concat(bytes("audience"), hex("4a 01 30")));
  EXPECT_EQ(tiktok_enter_room_payload(7), concat(hex("08 07"), audience));
  EXPECT_EQ(tiktok_enter_room_payload(0), audience);
  // 300 as a varint is ac 02: the low seven bits, 2c, with the continuation bit set, then 2.
  EXPECT_EQ(tiktok_heartbeat_payload(300), hex("08 ac 02 10 01"));
  EXPECT_EQ(tiktok_heartbeat_payload(0), hex("10 01"));

  auto frame = decode_webcast_push_frame_payload(tiktok_enter_room_frame(7));
  ASSERT_TRUE(frame.ok()) << frame.error();
  EXPECT_EQ(frame->payload_type, "im_enter_room");
  auto hb = decode_webcast_push_frame_payload(tiktok_heartbeat_frame(7));
  ASSERT_TRUE(hb.ok()) << hb.error();
  EXPECT_EQ(hb->payload_type, "hb");
  EXPECT_EQ(tiktok_heartbeat_frame(7), encode_webcast_push_frame("hb", hex("08 07 10 01"), std::nullopt));
}

TEST(DouyinClientFrames, HeartbeatIsFixedAndAckCarriesLogIdAndExtension) {
  const auto hb = douyin_heartbeat_frame();
  EXPECT_EQ(std::vector<std::uint8_t>(hb.begin(), hb.end()), hex("3a 02 68 62"));
  // Key 10 is field 2 with the log id, 3a is field 7 with "ack", and 42 is field 8 with the
  // extension. A zero id and an empty extension are left out.
  EXPECT_EQ(douyin_ack_frame(5, "xy"), hex("10 05 3a 03 61 63 6b 42 02 78 79"));
  EXPECT_EQ(douyin_ack_frame(0, ""), hex("3a 03 61 63 6b"));
  EXPECT_EQ(douyin_ack_frame(300, ""), hex("10 ac 02 3a 03 61 63 6b"));
}

}  // namespace
}  // namespace zelto::collector
