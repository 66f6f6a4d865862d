#pragma once
// The push-frame codec of both live platforms: the envelopes (TikTok
// `WebcastPushFrame`, Douyin `PushFrame`), payload inflation, batch decoding
// and the frames the client writes.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/wire/gzip.hpp"
#include "core/result.hpp"
#include "core/wire/wire_table.hpp"
#include "live_collector/message_batch.hpp"

namespace zelto::collector {

namespace webcast {

/// The TikTok envelope. `payload` is a view into the decoded frame bytes and
/// lives only as long as they do.
struct WebcastPushFrame {
  std::uint64_t seq_id = 0;                     // 1
  std::uint64_t log_id = 0;                     // 2
  std::uint64_t service = 0;                    // 3
  std::uint64_t method = 0;                     // 4
  std::map<std::string, std::string> headers;   // 5
  std::string payload_encoding;                 // 6, "pb"
  std::string payload_type;                     // 7, "msg", "hb", "im_enter_room", "ack"
  std::span<const std::uint8_t> payload;        // 8
};

const wire::Table<WebcastPushFrame>& wire_table(const WebcastPushFrame*);

}  // namespace webcast

namespace douyin {

struct HeadersList {
  std::string key;    // 1
  std::string value;  // 2
};

/// The Douyin envelope; `payload` is a view as in `WebcastPushFrame`.
struct PushFrame {
  std::uint64_t seq_id = 0;                  // 1
  std::uint64_t log_id = 0;                  // 2
  std::uint64_t service = 0;                 // 3
  std::uint64_t method = 0;                  // 4
  std::vector<HeadersList> headers_list;     // 5
  std::string payload_encoding;              // 6
  std::string payload_type;                  // 7
  std::span<const std::uint8_t> payload;     // 8
};

const wire::Table<HeadersList>& wire_table(const HeadersList*);
const wire::Table<PushFrame>& wire_table(const PushFrame*);

}  // namespace douyin

/// What the messages of one decoded push frame share: the bytes their type
/// names and bodies view (the inflated payload, or a copy of one sent
/// uncompressed) and what the frame left of its decoded-size budget for the
/// bodies (see PushFrameLimits). Every message of the frame holds it, so its
/// views stay valid as long as the message does, wherever it goes.
class FrameBytes {
 public:
  FrameBytes(wire::ByteBuffer bytes, std::size_t body_budget) noexcept
      : bytes_(std::move(bytes)), body_budget_(body_budget) {}
  FrameBytes(const FrameBytes&) = delete;
  FrameBytes& operator=(const FrameBytes&) = delete;

  std::span<const std::uint8_t> bytes() const noexcept { return bytes_.span(); }
  wire::SharedDecodeBudget& body_budget() noexcept { return body_budget_; }
  /// Whether `view` lies within bytes() (an empty view anywhere does).
  bool holds(std::span<const std::uint8_t> view) const noexcept;
  bool holds(std::string_view view) const noexcept;

 private:
  wire::ByteBuffer bytes_;
  wire::SharedDecodeBudget body_budget_;
};

/// One decoded TikTok push frame, owned by the caller.
struct DecodedWebcastFrame {
  std::string payload_type;
  /// The acknowledgement frame to send back, when the batch asked for one.
  std::optional<std::vector<std::uint8_t>> ack;
  /// Present only when a batch was decoded (possibly empty); the messages
  /// view `bytes`.
  std::optional<std::vector<webcast::BaseProtoMessage>> messages;
  std::uint64_t log_id = 0;
  /// The byte length of the frame handed to the decoder.
  std::uint64_t frame_len = 0;
  /// The bytes the messages view, with the budget below.
  std::shared_ptr<FrameBytes> bytes;
  /// What the envelope and the batch left of the frame's decoded-size
  /// budget, for the message bodies (see PushFrameLimits): the one `bytes`
  /// holds.
  std::shared_ptr<wire::SharedDecodeBudget> body_budget;
};

/// One decoded Douyin push frame; the response's messages view `bytes`.
struct DecodedDouyinFrame {
  std::uint64_t log_id = 0;
  douyin::Response response;
  /// As in DecodedWebcastFrame.
  std::shared_ptr<FrameBytes> bytes;
  std::shared_ptr<wire::SharedDecodeBudget> body_budget;
};

/// Bounds of the codec. A payload that inflates beyond `max_inflated_bytes`
/// is a bad frame (for both platforms), and so is a frame whose envelope and
/// batch together build more than `max_decoded_bytes` of records (see
/// wire::kDefaultMaxDecodedBytes). The message bodies, decoded later, share
/// what is left of that budget, so that one frame never costs more than it
/// whatever its bodies hold.
struct PushFrameLimits {
  std::size_t max_inflated_bytes = wire::kDefaultMaxInflatedBytes;
  std::size_t max_decoded_bytes = wire::kDefaultMaxDecodedBytes;
};

/// Decodes a TikTok frame: the envelope; for `payload_encoding` "pb" a gzip
/// payload (1f 8b 08) is inflated; for `payload_type` "msg" the batch is
/// decoded and, when it asks for one, the acknowledgement built. Errors carry
/// their cause after ": ", e.g. "解码 WebcastPushFrame 失败: failed to decode
/// Protobuf message: invalid varint".
Result<DecodedWebcastFrame> decode_webcast_push_frame_payload(std::span<const std::uint8_t> frame,
                                                              const PushFrameLimits& limits = {});

/// Writes a TikTok frame: `log_id` (when given and not 0), `payload_encoding`
/// "pb", `payload_type`, and `payload` (when not empty), in this order.
std::vector<std::uint8_t> encode_webcast_push_frame(std::string_view payload_type,
                                                    std::span<const std::uint8_t> payload,
                                                    std::optional<std::uint64_t> log_id);

/// Decodes a Douyin frame: the envelope, a gzip payload inflated, the
/// payload decoded as `Response` (an empty payload gives an empty one).
Result<DecodedDouyinFrame> decode_douyin_push_frame(std::span<const std::uint8_t> frame,
                                                    const PushFrameLimits& limits = {});

}  // namespace zelto::collector
