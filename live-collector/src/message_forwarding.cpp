/*
 * Adapts decoded webcast frames to the push batches that forward_push_batch delivers, and supplies
 * the rule by which a control message ends the live. forward_webcast_messages converts the frame,
 * then awaits the shared forwarding with kWebcastForwarding, which bundles the control message's
 * name, the end check and the log texts. Frame bytes travel with each message because the payloads
 * are views into them.
 */
#include "live_collector/message_forwarding.hpp"

#include "push_read_loop.hpp"
#include "core/text.hpp"
#include "core/wire/wire_table.hpp"
#include "live_collector/webcast_records.hpp"

namespace zelto::collector {

namespace {

// The live-end control message, as far as the collector reads it.
struct WebcastControlMessage {
  std::optional<webcast::CommonMessageData> common;  // 1
  std::int32_t action = 0;                           // 2
  std::string tips;                                  // 3
  std::optional<webcast::Text> float_text;           // 8
};

constexpr wire::Field<WebcastControlMessage> kControlFields[] = {
    wire::field<&WebcastControlMessage::common>(1, "common"),
    wire::field<&WebcastControlMessage::action>(2, "action"),
    wire::field<&WebcastControlMessage::tips>(3, "tips"),
    wire::field<&WebcastControlMessage::float_text>(8, "float_text"),
};
constexpr wire::Table<WebcastControlMessage> kControlTable{"WebcastControlMessage", kControlFields};
const wire::Table<WebcastControlMessage>& wire_table(const WebcastControlMessage*) { return kControlTable; }

}  // namespace

std::optional<std::string> webcast_live_end_reason(std::span<const std::uint8_t> body,
                                                   wire::SharedDecodeBudget* budget) {
  // Read from the frame's budget: a frame of many control messages is one frame.
  auto read = wire::decode<WebcastControlMessage>(body, budget);
  // A body that cannot be decoded is treated like any action other than 3: no end is reported.
  if (!read.ok() || read->action != 3) return std::nullopt;
  const WebcastControlMessage& control = *read;
  // The first text that is not blank wins: tips "  " with pattern "Bye" gives "Bye". The fixed
  // word at the end guarantees that a detected end has a non-empty reason.
  if (auto tips = text::trim(control.tips); !tips.empty()) return std::string(tips);
  if (control.float_text) {
    if (auto pattern = text::trim(control.float_text->default_pattern); !pattern.empty()) return std::string(pattern);
  }
  return std::string("stream-ended");
}

const PushForwarding kWebcastForwarding{"WebcastControlMessage", &webcast_live_end_reason, "收到直播结束控制消息:",
                                        "业务消息投递失败(接收端已关闭),采集循环退出"};

// Keeps the difference between a frame without a message list and one whose list is empty: the
// first leaves batch.messages unset, the second sets it to an empty list.
PushBatch webcast_push_batch(DecodedWebcastFrame frame) {
  PushBatch batch;
  batch.log_id = frame.log_id;
  batch.ack = std::move(frame.ack);
  batch.payload_type = std::move(frame.payload_type);
  if (frame.messages) {
    batch.messages.emplace();
    batch.messages->reserve(frame.messages->size());
    for (const webcast::BaseProtoMessage& message : *frame.messages)
      batch.messages->emplace_back(frame.bytes, message.type, message.payload, message.msg_id, frame.frame_len);
  }
  return batch;
}

// `sender` is held by reference across the await, so it must outlive the awaitable. The result is
// that of forward_push_batch, passed on unchanged.
boost::asio::awaitable<bool> forward_webcast_messages(DecodedWebcastFrame frame, const CollectorEventSender& sender) {
  PushBatch batch = webcast_push_batch(std::move(frame));
  auto forwarding = forward_push_batch(std::move(batch), sender, kWebcastForwarding);
  co_return co_await std::move(forwarding);
}

}  // namespace zelto::collector
