#pragma once
// The message batches of both push channels: the TikTok
// `ProtoMessageFetchResult` of `BaseProtoMessage` entries and the Douyin
// `Response` of `Message` entries. Each entry names its message type and
// carries its body as views into the (inflated) payload it was read from,
// valid as long as those bytes are: the frame decoder (push_frame.hpp) keeps
// them with the frame's messages. The bodies themselves are decoded later by
// their type.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/wire/wire_table.hpp"

namespace zelto::collector {

namespace webcast {

/// One TikTok message of a batch; `type` and `payload` view the batch's bytes.
struct BaseProtoMessage {
  std::string_view type;                  // 1, the message type name
  std::span<const std::uint8_t> payload;  // 2, the body
  std::int64_t msg_id = 0;            // 3
  std::int32_t msg_type = 0;          // 4
  std::int64_t offset = 0;            // 5
  bool is_history = false;            // 6
};

/// The TikTok batch, the payload of a "msg" push frame. The frame decoder
/// reuses one per thread and resets it field by field (push_frame.cpp): a
/// field added here is reset there as well.
struct ProtoMessageFetchResult {
  std::vector<BaseProtoMessage> messages;          // 1, in wire order
  std::string cursor;                              // 2
  std::int64_t fetch_interval = 0;                 // 3
  std::int64_t now = 0;                            // 4
  std::string internal_ext;                        // 5, the acknowledgement payload
  std::int32_t fetch_type = 0;                     // 6
  std::map<std::string, std::string> ws_params;    // 7
  std::int32_t heart_beat_duration = 0;            // 8
  bool needs_ack = false;                          // 9
  std::string ws_url;                              // 10
  bool is_first = false;                           // 11
  std::string history_comment_cursor;              // 12
  bool history_no_more = false;                    // 13
};

const wire::Table<BaseProtoMessage>& wire_table(const BaseProtoMessage*);
const wire::Table<ProtoMessageFetchResult>& wire_table(const ProtoMessageFetchResult*);

}  // namespace webcast

namespace douyin {

/// One Douyin message of a batch; `method` and `payload` view the batch's bytes.
struct Message {
  std::string_view method;                // 1, the message type name
  std::span<const std::uint8_t> payload;  // 2, the body
  std::int64_t msg_id = 0;            // 3
  std::int32_t msg_type = 0;          // 4
  std::int64_t offset = 0;            // 5
  bool need_wrds_store = false;       // 6
  std::int64_t wrds_version = 0;      // 7
  std::string wrds_sub_key;           // 8
};

/// The Douyin batch, the payload of every Douyin push frame.
struct Response {
  std::vector<Message> messages_list;                // 1, in wire order
  std::string cursor;                                // 2
  std::int64_t fetch_interval = 0;                   // 3
  std::int64_t now = 0;                              // 4
  std::string internal_ext;                          // 5, the acknowledgement payload
  std::int32_t fetch_type = 0;                       // 6
  std::map<std::string, std::string> route_params;   // 7
  std::int64_t heartbeat_duration = 0;               // 8
  bool need_ack = false;                             // 9
  std::string push_server;                           // 10
  std::string live_cursor;                           // 11
  bool history_no_more = false;                      // 12
};

const wire::Table<Message>& wire_table(const Message*);
const wire::Table<Response>& wire_table(const Response*);

}  // namespace douyin

/// The complete inflated payload of a TikTok "msg" frame as a batch, or the
/// decode error's text form ("failed to decode Protobuf message: ..."). Its
/// messages view `data`.
Result<webcast::ProtoMessageFetchResult> decode_proto_message_fetch_result(std::span<const std::uint8_t> data);

/// The complete (inflated) payload of a Douyin frame as a `Response`; its
/// messages view `data`.
Result<douyin::Response> decode_douyin_response(std::span<const std::uint8_t> data);

}  // namespace zelto::collector
