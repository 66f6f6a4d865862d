#include "live_collector/douyin_collector.hpp"

#include "collector_support.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "live_collector/client_frames.hpp"
#include "live_collector/douyin_records.hpp"
#include "watchdog.hpp"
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
std::optional<std::string> live_end_reason(const douyin::Message& message, wire::SharedDecodeBudget* budget) {
  if (message.method != "WebcastControlMessage") return std::nullopt;
  auto control = wire::decode<douyin::ControlMessage>(message.payload, budget);
  if (!control.ok() || control->status != 3) return std::nullopt;
  if (control->common) {
    if (auto describe = text::trim(control->common->describe); !describe.empty()) return std::string(describe);
  }
  return std::string("stream-ended");
}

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

  Watchdog watchdog(*ctx.clock, ctx.counters, "抖音 ");
  watchdog.start();
  connection.on_control([&watchdog](ControlFrameKind kind) {
    watchdog.on_frame();
    if (kind == ControlFrameKind::Pong && watchdog.on_pong()) {
      ZLOG_INFO(kLogTarget, "抖音收到首个协议 Pong,启用传输层假死快判(20s)");
    }
  });

  // A Closed event the session can no longer take is dropped without a word.
  for (;;) {
    watchdog.on_turn();
    auto turn = next_frame(connection, watchdog);
    std::optional<WsRead> read = co_await std::move(turn);
    if (!read) {
      const std::string warning = watchdog.trip();
      ZLOG_WARN(kLogTarget, warning);
      CollectorEvent closed = Closed{"ws-stale: live collection disconnected", WsStale{}};
      (void)co_await post(args.events, closed);
      break;
    }
    watchdog.on_frame();
    if (read->kind == WsRead::Kind::Text) continue;
    if (read->kind == WsRead::Kind::Closed) {
      CollectorEvent closed = Closed{"remote close: " + render_close(read->close_code, read->close_reason),
                                     RemoteClose{read->close_code, read->close_reason}};
      (void)co_await post(args.events, closed);
      break;
    }
    if (read->kind == WsRead::Kind::EndOfStream) {
      CollectorEvent closed = Closed{"stream ended without close frame", EndOfStream{}};
      (void)co_await post(args.events, closed);
      break;
    }
    if (read->kind == WsRead::Kind::Error) {
      CollectorEvent closed = Closed{"read error: " + read->error, WsError{}};
      (void)co_await post(args.events, closed);
      break;
    }

    watchdog.on_binary();
    const std::uint64_t frame_len = read->data.size();
    auto decoded = decode_douyin_push_frame(read->data, ctx.frame_limits);
    if (!decoded.ok()) {
      ZLOG_WARN(kLogTarget, "抖音解码失败: " + decoded.error());
      post_decode_failure(args.events, "douyin container decode failed: " + decoded.error(), ctx.counters);
      continue;
    }
    auto& response = decoded->response;
    if (response.need_ack) {
      const auto ack = douyin_ack_frame(decoded->log_id, response.internal_ext);
      auto guard = co_await writer->lock.lock();
      if (Status sent = co_await connection.write_binary(ack); !sent.ok()) {
        ZLOG_WARN(kLogTarget, "抖音 ack 发送失败 (logId=" + std::to_string(decoded->log_id) + "): " + sent.error());
      }
    }
    if (response.messages_list.empty()) continue;
    watchdog.on_messages();
    for (auto& message : response.messages_list) {
      if (auto reason = live_end_reason(message, decoded->body_budget.get())) {
        std::string detail = "Live ended (stream-ended): " + *reason;
        ZLOG_INFO(kLogTarget, "收到抖音直播结束控制消息:" + detail);
        CollectorEvent closed = Closed{std::move(detail), StreamEnded{}};
        (void)co_await post(args.events, closed);
        co_return Status();
      }
      CollectorEvent event =
          Message{std::move(message.method), std::move(message.payload), message.msg_id, frame_len, decoded->body_budget};
      if (!co_await post(args.events, event)) {
        ZLOG_WARN(kLogTarget, "抖音业务消息投递失败(接收端已关闭),采集循环退出");
        co_return Status();
      }
    }
  }
  co_return Status();
}

}  // namespace zelto::collector
