/*
 * Collects one TikTok live over its WebSocket push channel. It opens the connection, posts
 * Connected, sends the enter-room frame, starts the heartbeat and then stays in the shared read
 * loop until that ends. The read loop and the heartbeat use one writer, whose lock keeps their
 * sends apart. A failed opening or enter-room frame is returned as an error, while later endings
 * reach the session as events.
 */
#include "live_collector/tiktok_collector.hpp"

#include "collector_support.hpp"
#include "core/log/log.hpp"
#include "live_collector/client_frames.hpp"
#include "push_read_loop.hpp"

#include <boost/asio/this_coro.hpp>

namespace zelto::collector {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// Used for opening the push channel; the room lookup has its own string, so a change here leaves
// that one as it is.
constexpr std::string_view kTiktokUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/102.0.5005.63 "
    "Safari/537.36";

// Connecting: the configured proxy, or directly with one retry through the
// system proxy. The error of a failed connection is the task's error.
constexpr ConnectTexts kTiktokConnectTexts{"解析 websocketUrl 失败",  "websocketUrl 缺少 host",
                                     "WS 连接失败(经代理)",     "WS 连接失败",
                                     "WS 连接失败(经系统代理)", false};

// Decodes in two steps, first to the webcast frame and then to the shared batch shape. An error is
// handed back unchanged, and the read loop puts the dialect's prefixes in front of it.
Result<PushBatch> decode_webcast_batch(std::span<const std::uint8_t> frame, const PushFrameLimits& limits) {
  auto decoded = decode_webcast_push_frame_payload(frame, limits);
  if (!decoded.ok()) return fail(decoded.error());
  return webcast_push_batch(std::move(*decoded));
}

// Filled by position: the first nine values are all string views, so two swapped texts would still
// compile. The acknowledgement text leaves its bracket open because the loop appends the log id
// and "): ", giving "(logId=7): " for log id 7.
const PushReadDialect kTiktokReading{"",
                                     "收到首个协议 Pong,启用传输层假死快判(20s)",
                                     "Closed(ws-stale) 事件投递失败(接收端已关闭)",
                                     "Closed 事件投递失败(接收端已关闭)",
                                     "Closed(stream-end) 事件投递失败(接收端已关闭)",
                                     "Closed 事件投递失败(接收端已关闭)",
                                     "解码失败: ",
                                     "container decode failed: ",
                                     "ack 发送失败 (logId=",
                                     &decode_webcast_batch,
                                     &kWebcastForwarding};

}  // namespace

// Both parameters are taken by value and so live in the coroutine frame, which keeps the
// references passed to the read loop valid until it finishes.
asio::awaitable<Status> run_tiktok_ws_collector(CollectorConnectArgs args, CollectorContext ctx) {
  const PushChannelOpening opening{ctx.tiktok_web_host, kTiktokUserAgent, "en-US,en; q=0.9", "构造 WS 请求失败",
                                   kTiktokConnectTexts};
  auto opening_channel = open_push_channel(args, ctx, opening);
  auto opened = co_await std::move(opening_channel);
  if (!opened.ok()) co_return fail(opened.error());
  auto writer = std::move(*opened);
  ConnectionScope scope(writer);
  WsConnection& connection = *writer->connection;
  const std::uint64_t heartbeat_room = room_id_unsigned(args.room_id);
  const std::int64_t enter_room = room_id_signed(args.room_id);

  CollectorEvent connected_event = Connected{args.room_id};
  // A session that no longer takes events is a normal end, not an error, and nothing has been sent
  // to the room yet.
  if (!co_await post(args.events, connected_event)) {
    ZLOG_WARN(kLogTarget, "Connected 事件投递失败(接收端已关闭),采集任务退出");
    co_return Status();
  }

  {
    // The enclosing braces limit the guard's life, so the lock is free again before the heartbeat
    // starts with its immediate tick.
    const auto frame = tiktok_enter_room_frame(enter_room);
    auto guard = co_await writer->lock.lock();
    if (Status sent = co_await connection.write_binary(frame); !sent.ok()) {
      co_return fail("发送进房帧失败: " + sent.error());
    }
  }

  // The heartbeat is spawned after the enter-room frame has been written, so no tick can go out
  // ahead of it.
  auto executor = co_await asio::this_coro::executor;
  // The first tick is at once.
  scope.set_heartbeat(spawn(executor,
                            run_heartbeat(writer, tiktok_heartbeat_frame(heartbeat_room), SteadyClock::duration::zero(),
                                          ctx.clock, "心跳发送失败,心跳任务退出: ", "协议 Ping 发送失败,心跳任务退出: "),
                            "tiktok_heartbeat"));

  auto reading = run_push_read_loop(writer, args, ctx, kTiktokReading);
  co_return co_await std::move(reading);
}

}  // namespace zelto::collector
