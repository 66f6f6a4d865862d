#include "live_collector/message_forwarding.hpp"

#include "core/log/log.hpp"
#include "core/text.hpp"
#include "core/wire/wire_table.hpp"
#include "live_collector/webcast_records.hpp"

namespace zelto::collector {

namespace {

constexpr std::string_view kTarget = "live_collector";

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

// The end reason of a live-end control message, or none for any other message.
std::optional<std::string> live_end_reason(const webcast::BaseProtoMessage& message, wire::SharedDecodeBudget* budget) {
  if (message.type != "WebcastControlMessage") return std::nullopt;
  // Read from the frame's budget: a frame of many control messages is one frame.
  auto read = wire::decode<WebcastControlMessage>(message.payload, budget);
  if (!read.ok() || read->action != 3) return std::nullopt;
  const WebcastControlMessage& control = *read;
  if (auto tips = text::trim(control.tips); !tips.empty()) return std::string(tips);
  if (control.float_text) {
    if (auto pattern = text::trim(control.float_text->default_pattern); !pattern.empty()) return std::string(pattern);
  }
  return std::string("stream-ended");
}

}  // namespace

boost::asio::awaitable<bool> forward_webcast_messages(DecodedWebcastFrame frame, const CollectorEventSender& sender) {
  if (!frame.messages) {
    CollectorEvent event = ControlFrame{std::move(frame.payload_type)};
    auto post = sender.async_send(std::move(event));
    (void)co_await std::move(post);
    co_return true;
  }
  for (auto& message : *frame.messages) {
    if (auto reason = live_end_reason(message, frame.body_budget.get())) {
      std::string detail = "Live ended (stream-ended): " + *reason;
      ZLOG_INFO(kTarget, "收到直播结束控制消息:" + detail);
      CollectorEvent event = Closed{std::move(detail), StreamEnded{}};
      auto post = sender.async_send(std::move(event));
      (void)co_await std::move(post);
      co_return false;
    }
    CollectorEvent event =
        Message{std::move(message.type), std::move(message.payload), message.msg_id, frame.frame_len, frame.body_budget};
    auto post = sender.async_send(std::move(event));
    if (!co_await std::move(post)) {
      ZLOG_WARN(kTarget, "业务消息投递失败(接收端已关闭),采集循环退出");
      co_return false;
    }
  }
  co_return true;
}

}  // namespace zelto::collector
