#include "live_collector/push_frame.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/wire/wire_encoder.hpp"

namespace zelto::collector {
namespace {

using wire::Field;
using wire::Table;
using wire::field;

using webcast::WebcastPushFrame;

constexpr Field<WebcastPushFrame> kWebcastFrameFields[] = {
    field<&WebcastPushFrame::seq_id>(1, "seq_id"),
    field<&WebcastPushFrame::log_id>(2, "log_id"),
    field<&WebcastPushFrame::service>(3, "service"),
    field<&WebcastPushFrame::method>(4, "method"),
    field<&WebcastPushFrame::headers>(5, "headers"),
    field<&WebcastPushFrame::payload_encoding>(6, "payload_encoding"),
    field<&WebcastPushFrame::payload_type>(7, "payload_type"),
    field<&WebcastPushFrame::payload>(8, "payload"),
};
constexpr Table<WebcastPushFrame> kWebcastFrame{"WebcastPushFrame", kWebcastFrameFields};

constexpr Field<douyin::HeadersList> kHeadersFields[] = {
    field<&douyin::HeadersList::key>(1, "key"),
    field<&douyin::HeadersList::value>(2, "value"),
};
constexpr Table<douyin::HeadersList> kHeaders{"HeadersList", kHeadersFields};

constexpr Field<douyin::PushFrame> kDouyinFrameFields[] = {
    field<&douyin::PushFrame::seq_id>(1, "seq_id"),
    field<&douyin::PushFrame::log_id>(2, "log_id"),
    field<&douyin::PushFrame::service>(3, "service"),
    field<&douyin::PushFrame::method>(4, "method"),
    field<&douyin::PushFrame::headers_list>(5, "headers_list"),
    field<&douyin::PushFrame::payload_encoding>(6, "payload_encoding"),
    field<&douyin::PushFrame::payload_type>(7, "payload_type"),
    field<&douyin::PushFrame::payload>(8, "payload"),
};
constexpr Table<douyin::PushFrame> kDouyinFrame{"PushFrame", kDouyinFrameFields};

std::string mib(std::size_t bytes) { return std::to_string(bytes >> 20); }

// Each thread inflates into one buffer that it keeps: touching fresh pages
// costs far more than inflating into them (32 MiB of new pages take a few
// hundred milliseconds on a loaded machine, inflating a payload that large
// into warm ones about a tenth of that). Storage grown for a large payload is
// let go at the next payload that needs less than a quarter of it, so a run
// of large frames keeps it and ordinary traffic does not.
constexpr std::size_t kKeptInflateBytes = std::size_t{1} << 20;

// The payload of one frame, and the storage its messages keep. A batch is
// read only after own(): its messages view bytes() from then on, and
// release() hands those bytes to the frame. A frame that fails, or has no
// message to keep them for, gives the thread's buffer back at the end of the
// scope.
class FramePayload {
 public:
  /// Inflates a gzip payload into the thread's buffer.
  wire::InflateStatus inflate(std::span<const std::uint8_t> payload, std::size_t max_output, std::string& error) {
    wire::ByteBuffer& b = buffer();
    const auto status = wire::inflate_gzip_into(payload, b, error, max_output);
    // A payload refused as too large needed all the storage it was given.
    needed_ = status == wire::InflateStatus::TooLarge ? b.capacity() : b.size();
    view_ = b.span();
    inflated_ = true;
    return status;
  }
  /// A payload sent as it is (a view into the frame).
  void assign(std::span<const std::uint8_t> payload) { view_ = payload; }
  std::span<const std::uint8_t> bytes() const { return view_; }

  /// Moves the bytes to storage of the frame's own: the thread's buffer
  /// itself when the payload fills at least half of it (the thread takes new
  /// storage for its next payload), else a copy of the payload's size.
  void own() {
    wire::ByteBuffer& b = buffer();
    if (inflated_ && b.size() >= b.capacity() / 2) {
      owned_ = std::exchange(b, wire::ByteBuffer());
      taken_ = true;
    } else {
      owned_ = wire::ByteBuffer(view_.size());
      if (!view_.empty()) std::memcpy(owned_.data(), view_.data(), view_.size());
      owned_.set_size(view_.size());
    }
    view_ = owned_.span();
  }
  /// The storage own() made, for the frame's messages.
  wire::ByteBuffer release() {
    taken_ = false;
    return std::exchange(owned_, wire::ByteBuffer());
  }

  ~FramePayload() {
    wire::ByteBuffer& b = buffer();
    if (taken_) b = std::exchange(owned_, wire::ByteBuffer());
    if (b.capacity() > kKeptInflateBytes && needed_ < b.capacity() / 4) b = wire::ByteBuffer();
    b.set_size(0);
  }

 private:
  std::span<const std::uint8_t> view_;
  wire::ByteBuffer owned_;
  std::size_t needed_ = 0;
  bool inflated_ = false;
  bool taken_ = false;
  static wire::ByteBuffer& buffer() {
    thread_local wire::ByteBuffer kept;
    return kept;
  }
};

// The messages' bytes and the frame's budget, with the budget as a pointer
// of its own that keeps them both.
void share_frame_bytes(wire::ByteBuffer bytes, std::size_t budget_left, std::shared_ptr<FrameBytes>& shared,
                       std::shared_ptr<wire::SharedDecodeBudget>& budget) {
  shared = std::make_shared<FrameBytes>(std::move(bytes), budget_left);
  budget = std::shared_ptr<wire::SharedDecodeBudget>(shared, &shared->body_budget());
}

// Sizes a batch's message list before it is decoded, so that it is allocated
// once rather than grown; never beyond what the decoded-size budget could
// pay for, since every entry is charged its size as it is decoded.
template <class Message>
void reserve_messages(std::vector<Message>& messages, std::span<const std::uint8_t> payload, std::size_t budget) {
  messages.reserve(std::min(wire::count_field(payload, 1), budget / sizeof(Message)));
}

// The TikTok batch's own texts (cursor, acknowledgement payload, ...) are
// read and dropped with the frame, so each thread decodes into one batch that
// keeps their storage; only its messages leave with the frame. It is reset
// field by field after each frame (a field added to the record is reset here
// too).
class ReusedBatch {
 public:
  webcast::ProtoMessageFetchResult& get() { return batch(); }
  ~ReusedBatch() {
    webcast::ProtoMessageFetchResult& b = batch();
    b.messages = {};
    for (std::string* text : {&b.cursor, &b.internal_ext, &b.ws_url, &b.history_comment_cursor}) {
      // A text grown by an unusual frame is let go.
      if (text->capacity() > kKeptTextBytes) *text = std::string();
      else text->clear();
    }
    b.ws_params.clear();
    b.fetch_interval = 0;
    b.now = 0;
    b.fetch_type = 0;
    b.heart_beat_duration = 0;
    b.needs_ack = false;
    b.is_first = false;
    b.history_no_more = false;
  }

 private:
  static constexpr std::size_t kKeptTextBytes = 4096;
  static webcast::ProtoMessageFetchResult& batch() {
    thread_local webcast::ProtoMessageFetchResult kept;
    return kept;
  }
};

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

bool FrameBytes::holds(std::span<const std::uint8_t> view) const noexcept {
  if (view.empty()) return true;
  const auto own = bytes();
  // Compared as addresses: the view may point anywhere.
  const auto begin = reinterpret_cast<std::uintptr_t>(own.data());
  const auto first = reinterpret_cast<std::uintptr_t>(view.data());
  return first >= begin && view.size() <= own.size() && first - begin <= own.size() - view.size();
}

bool FrameBytes::holds(std::string_view view) const noexcept {
  return holds(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(view.data()), view.size()));
}

namespace webcast {
const Table<WebcastPushFrame>& wire_table(const WebcastPushFrame*) { return kWebcastFrame; }
}  // namespace webcast

namespace douyin {
const Table<HeadersList>& wire_table(const HeadersList*) { return kHeaders; }
const Table<PushFrame>& wire_table(const PushFrame*) { return kDouyinFrame; }
}  // namespace douyin

Result<DecodedWebcastFrame> decode_webcast_push_frame_payload(std::span<const std::uint8_t> frame,
                                                              const PushFrameLimits& limits) {
  WebcastPushFrame envelope;
  wire::DecodeError error;
  std::size_t decoded_budget = limits.max_decoded_bytes;
  if (!wire::decode_into(kWebcastFrame, envelope, frame, error, decoded_budget)) {
    return fail("解码 WebcastPushFrame 失败: " + error.to_string());
  }

  DecodedWebcastFrame decoded;
  decoded.log_id = envelope.log_id;
  decoded.frame_len = frame.size();

  wire::ByteBuffer kept;
  if (std::string_view(envelope.payload_encoding) == "pb" && !envelope.payload.empty()) {
    // Holds the payload while the batch is decoded from it.
    FramePayload payload;
    if (wire::has_gzip_signature(envelope.payload)) {
      std::string inflate_error;
      const auto status = payload.inflate(envelope.payload, limits.max_inflated_bytes, inflate_error);
      if (status == wire::InflateStatus::TooLarge) {
        return fail("gzip 解压后超过 " + mib(limits.max_inflated_bytes) + " MiB,按坏帧丢弃");
      }
      if (status != wire::InflateStatus::Ok) return fail("gzip 解压 payload 失败: " + inflate_error);
    } else {
      payload.assign(envelope.payload);
    }
    if (std::string_view(envelope.payload_type) == "msg") {
      payload.own();
      ReusedBatch reused;
      webcast::ProtoMessageFetchResult& batch = reused.get();
      reserve_messages(batch.messages, payload.bytes(), decoded_budget);
      if (!wire::decode_into(batch, payload.bytes(), error, decoded_budget)) {
        return fail("解码 ProtoMessageFetchResult 失败 (payload_type=" + envelope.payload_type +
                    "): " + error.to_string());
      }
      if (batch.needs_ack) {
        decoded.ack = encode_webcast_push_frame("ack", as_bytes(batch.internal_ext), envelope.log_id);
      }
      if (!batch.messages.empty()) kept = payload.release();
      decoded.messages = std::move(batch.messages);
    }
  }
  decoded.payload_type = std::move(envelope.payload_type);
  share_frame_bytes(std::move(kept), decoded_budget, decoded.bytes, decoded.body_budget);
  return decoded;
}

std::vector<std::uint8_t> encode_webcast_push_frame(std::string_view payload_type,
                                                    std::span<const std::uint8_t> payload,
                                                    std::optional<std::uint64_t> log_id) {
  // Written straight into storage of the exact size: every "msg" batch that
  // asks for one gets an acknowledgement built here.
  const bool with_log_id = log_id && *log_id != 0;
  std::size_t size = 4 + 1 + wire::varint_size(payload_type.size()) + payload_type.size();
  if (with_log_id) size += 1 + wire::varint_size(*log_id);
  if (!payload.empty()) size += 1 + wire::varint_size(payload.size()) + payload.size();
  std::vector<std::uint8_t> out(size);
  std::uint8_t* p = out.data();
  const auto varint = [&p](std::uint64_t value) {
    for (; value >= 0x80; value >>= 7) *p++ = static_cast<std::uint8_t>(value | 0x80);
    *p++ = static_cast<std::uint8_t>(value);
  };
  const auto raw = [&p](const void* bytes, std::size_t n) {
    if (n != 0) std::memcpy(p, bytes, n);
    p += n;
  };
  if (with_log_id) {
    *p++ = 0x10;  // 2, varint
    varint(*log_id);
  }
  raw("\x32\x02pb", 4);  // 6, length-delimited
  *p++ = 0x3a;  // 7, length-delimited
  varint(payload_type.size());
  raw(payload_type.data(), payload_type.size());
  if (!payload.empty()) {
    *p++ = 0x42;  // 8, length-delimited
    varint(payload.size());
    raw(payload.data(), payload.size());
  }
  return out;
}

Result<DecodedDouyinFrame> decode_douyin_push_frame(std::span<const std::uint8_t> frame,
                                                    const PushFrameLimits& limits) {
  douyin::PushFrame envelope;
  wire::DecodeError error;
  std::size_t decoded_budget = limits.max_decoded_bytes;
  if (!wire::decode_into(kDouyinFrame, envelope, frame, error, decoded_budget)) {
    return fail("解码抖音 PushFrame 失败: " + error.to_string());
  }

  DecodedDouyinFrame decoded;
  decoded.log_id = envelope.log_id;
  // Holds the payload while the response is decoded from it.
  FramePayload payload;
  if (wire::has_gzip_signature(envelope.payload)) {
    // Bounded like the TikTok side: a frame from the network must not be able
    // to claim unbounded memory.
    std::string inflate_error;
    const auto status = payload.inflate(envelope.payload, limits.max_inflated_bytes, inflate_error);
    if (status == wire::InflateStatus::TooLarge) {
      return fail("抖音 gzip 解压失败: gzip 解压后超过 " + mib(limits.max_inflated_bytes) + " MiB,按坏帧丢弃");
    }
    if (status != wire::InflateStatus::Ok) return fail("抖音 gzip 解压失败: " + inflate_error);
  } else {
    payload.assign(envelope.payload);
  }
  wire::ByteBuffer kept;
  if (!payload.bytes().empty()) {
    payload.own();
    reserve_messages(decoded.response.messages_list, payload.bytes(), decoded_budget);
    if (!wire::decode_into(decoded.response, payload.bytes(), error, decoded_budget)) {
      return fail("解码抖音 Response 失败: " + error.to_string());
    }
    if (!decoded.response.messages_list.empty()) kept = payload.release();
  }
  share_frame_bytes(std::move(kept), decoded_budget, decoded.bytes, decoded.body_budget);
  return decoded;
}

}  // namespace zelto::collector
