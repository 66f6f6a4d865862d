#include "live_collector/douyin_collector.hpp"

#include "collector_support.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "live_collector/client_frames.hpp"
#include "live_collector/douyin_records.hpp"
#include "push_read_loop.hpp"
#include "ws_proxy.hpp"

#include <boost/asio/this_coro.hpp>

namespace zelto::collector {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/125.0.0.0 "
    "Safari/537.36";

// Bounded like the TikTok attempts, so that a silent proxy or peer cannot
// hold the attempt forever; the expiry is reported as a connect error. No
// retry through the system proxy.
constexpr ConnectTexts kConnectTexts{"解析抖音 websocketUrl 失败",
                                     "抖音 websocketUrl 缺少 host",
                                     "抖音 WS 连接失败(经代理)",
                                     "抖音 WS 连接失败",
                                     "",
                                     true};

// The end reason of a live-end control message, or none.
std::optional<std::string> douyin_live_end_reason(std::span<const std::uint8_t> body,
                                                  wire::SharedDecodeBudget* budget) {
  auto control = wire::decode<douyin::ControlMessage>(body, budget);
  if (!control.ok() || control->status != 3) return std::nullopt;
  if (control->common) {
    if (auto describe = text::trim(control->common->describe); !describe.empty()) return std::string(describe);
  }
  return std::string("stream-ended");
}

// A Douyin frame in the shape both dialects share: the acknowledgement is
// built when the response asks for one.
Result<PushBatch> decode_douyin_batch(std::span<const std::uint8_t> frame, const PushFrameLimits& limits) {
  auto decoded = decode_douyin_push_frame(frame, limits);
  if (!decoded.ok()) return fail(decoded.error());
  douyin::Response& response = decoded->response;
  PushBatch batch;
  batch.log_id = decoded->log_id;
  if (response.need_ack) batch.ack = douyin_ack_frame(decoded->log_id, response.internal_ext);
  batch.messages.emplace();
  batch.messages->reserve(response.messages_list.size());
  for (const douyin::Message& message : response.messages_list)
    batch.messages->emplace_back(decoded->bytes, message.method, message.payload, message.msg_id, frame.size());
  return batch;
}

constexpr PushForwarding kDouyinForwarding{"WebcastControlMessage", &douyin_live_end_reason,
                                           "收到抖音直播结束控制消息:",
                                           "抖音业务消息投递失败(接收端已关闭),采集循环退出"};

// A Closed event the session can no longer take is dropped without a word.
constexpr PushReadDialect kDouyinReading{"抖音 ",
                                         "抖音收到首个协议 Pong,启用传输层假死快判(20s)",
                                         "",
                                         "",
                                         "",
                                         "",
                                         "抖音解码失败: ",
                                         "douyin container decode failed: ",
                                         "抖音 ack 发送失败 (logId=",
                                         &decode_douyin_batch,
                                         &kDouyinForwarding};

}  // namespace

asio::awaitable<Status> run_douyin_ws_collector(CollectorConnectArgs args, CollectorContext ctx) {
  const PushChannelOpening opening{ctx.douyin_live_web_host, kUserAgent, "zh-CN,zh;q=0.9", "构造抖音 WS 请求失败",
                                   kConnectTexts};
  auto opening_channel = open_push_channel(args, ctx, opening);
  auto opened = co_await std::move(opening_channel);
  if (!opened.ok()) co_return fail(opened.error());
  auto writer = std::move(*opened);
  ConnectionScope scope(writer);
  WsConnection& connection = *writer->connection;

  CollectorEvent connected_event = Connected{args.room_id};
  if (!co_await post(args.events, connected_event)) {
    ZLOG_WARN(kLogTarget, "抖音 Connected 事件投递失败(接收端已关闭),采集任务退出");
    co_return Status();
  }
  {
    auto guard = co_await writer->lock.lock();
    if (Status sent = co_await connection.write_binary(douyin_heartbeat_frame()); !sent.ok()) {
      co_return fail("发送抖音首个心跳失败: " + sent.error());
    }
  }
  auto executor = co_await asio::this_coro::executor;
  // The collector sent the first heartbeat itself: the task's first is 10 s later.
  std::vector<std::uint8_t> heartbeat(douyin_heartbeat_frame().begin(), douyin_heartbeat_frame().end());
  scope.set_heartbeat(spawn(executor,
                            run_heartbeat(writer, std::move(heartbeat), 10s, ctx.clock,
                                          "抖音心跳发送失败,心跳任务退出: ", "抖音协议 Ping 发送失败,心跳任务退出: "),
                            "douyin_heartbeat"));

  auto reading = run_push_read_loop(writer, args, ctx, kDouyinReading);
  co_return co_await std::move(reading);
}

}  // namespace zelto::collector
