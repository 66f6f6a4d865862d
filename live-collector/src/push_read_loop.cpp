/*
 * Drives the receive side of one push connection. Each pass waits for a frame under the watchdog's
 * deadline, and a binary frame is decoded, acknowledged and then forwarded as events. The loop
 * owns the watchdog and lends it to the connection's control callback, so pings and pongs count as
 * activity too. A stale, closed, ended or failed connection posts a Closed event and stops the
 * loop. The caller learns the cause from that event, since the returned Status is the same for all
 * endings.
 */
#include "push_read_loop.hpp"

#include "collector_support.hpp"
#include "core/log/log.hpp"

#include <utility>

namespace zelto::collector {

namespace asio = boost::asio;

namespace {

// Posts a Closed event (moved from `closed`, named for the reason given at
// `post`); the dialect's warning when the session no longer takes it, none
// when the warning is empty.
asio::awaitable<void> post_closed(const CollectorEventSender& events, CollectorEvent& closed,
                                  std::string_view post_failed) {
  if (!co_await post(events, closed) && !post_failed.empty()) ZLOG_WARN(kLogTarget, std::string(post_failed));
}

}  // namespace

asio::awaitable<bool> forward_push_batch(PushBatch batch, const CollectorEventSender& sender,
                                         const PushForwarding& forwarding) {
  // An absent list is not an empty one: absent posts a ControlFrame, while an empty list runs the
  // loop below zero times and returns true with nothing posted.
  if (!batch.messages) {
    CollectorEvent event = ControlFrame{std::move(batch.payload_type)};
    (void)co_await post(sender, event);
    co_return true;
  }
  for (Message& message : *batch.messages) {
    // A control message without an end reason falls through and is posted like the others. For a
    // batch of chat, ending control message, gift, the chat is posted, then Closed, and the gift
    // is dropped.
    if (message.method() == forwarding.control_method) {
      if (auto reason = forwarding.live_end_reason(message.payload(), message.body_budget())) {
        std::string detail = "Live ended (stream-ended): " + *reason;
        ZLOG_INFO(kLogTarget, std::string(forwarding.live_end_log) + detail);
        CollectorEvent event = Closed{std::move(detail), StreamEnded{}};
        (void)co_await post(sender, event);
        co_return false;
      }
    }
    // Moves the message out of the batch, so the payload check above has to come first.
    CollectorEvent event = std::move(message);
    if (!co_await post(sender, event)) {
      ZLOG_WARN(kLogTarget, std::string(forwarding.message_post_failed));
      co_return false;
    }
  }
  co_return true;
}

asio::awaitable<Status> run_push_read_loop(std::shared_ptr<SharedWriter> writer, const CollectorConnectArgs& args,
                                           const CollectorContext& ctx, const PushReadDialect& dialect) {
  WsConnection& connection = *writer->connection;
  // Has to be declared before control_scope: locals are destroyed in reverse order, so the
  // callback holding a reference to the watchdog is cleared while the watchdog still exists.
  Watchdog watchdog(*ctx.clock, ctx.counters, std::string(dialect.watchdog_prefix));
  // Without this the instants stay at the clock's epoch, and the first deadline would be the epoch
  // plus 120 s.
  watchdog.start();
  connection.on_control([&watchdog, &dialect](ControlFrameKind kind) {
    watchdog.on_frame();
    if (kind == ControlFrameKind::Pong && watchdog.on_pong()) {
      ZLOG_INFO(kLogTarget, std::string(dialect.first_pong));
    }
  });
  // The control frames' callback reads this loop's watchdog: it goes with
  // the loop, however the loop ends.
  struct ControlCallbackScope {
    WsConnection& connection;
    ~ControlCallbackScope() { connection.on_control(nullptr); }
  } control_scope{connection};

  for (;;) {
    watchdog.on_turn();
    auto turn = next_frame(connection, watchdog);
    std::optional<WsRead> read = co_await std::move(turn);
    if (!read) {
      const std::string warning = watchdog.trip();
      ZLOG_WARN(kLogTarget, warning);
      CollectorEvent closed = Closed{"ws-stale: live collection disconnected", WsStale{}};
      co_await post_closed(args.events, closed, dialect.stale_post_failed);
      break;
    }
    watchdog.on_frame();
    // A text frame has moved the any-frame instant just above, but it leaves the 120 s binary
    // deadline where it was.
    if (read->kind == WsRead::Kind::Text) continue;
    if (read->kind == WsRead::Kind::Closed) {
      CollectorEvent closed = Closed{"remote close: " + render_close(read->close_code, read->close_reason),
                                     RemoteClose{read->close_code, read->close_reason}};
      co_await post_closed(args.events, closed, dialect.close_post_failed);
      break;
    }
    if (read->kind == WsRead::Kind::EndOfStream) {
      CollectorEvent closed = Closed{"stream ended without close frame", EndOfStream{}};
      co_await post_closed(args.events, closed, dialect.stream_end_post_failed);
      break;
    }
    if (read->kind == WsRead::Kind::Error) {
      CollectorEvent closed = Closed{"read error: " + read->error, WsError{}};
      co_await post_closed(args.events, closed, dialect.error_post_failed);
      break;
    }

    // Runs before the decode, so a binary frame that fails to decode still counts as binary
    // traffic. Such a frame is reported and skipped, and reading goes on.
    watchdog.on_binary();
    auto decoded = dialect.decode(read->data, ctx.frame_limits);
    if (!decoded.ok()) {
      ZLOG_WARN(kLogTarget, std::string(dialect.decode_failed_log) + decoded.error());
      post_decode_failure(args.events, std::string(dialect.decode_failed_event) + decoded.error(), ctx.counters);
      continue;
    }
    if (decoded->ack) {
      // The heartbeat writes to the same connection, hence the lock. The guard ends with this
      // block, so the lock is not held while forwarding waits for room in the event queue. A
      // failed acknowledgement is logged and its messages are still forwarded.
      auto guard = co_await writer->lock.lock();
      if (Status sent = co_await connection.write_binary(*decoded->ack); !sent.ok()) {
        ZLOG_WARN(kLogTarget,
                  std::string(dialect.ack_failed) + std::to_string(decoded->log_id) + "): " + sent.error());
      }
    }
    // Has to precede the move of the batch on the next line, which empties it.
    if (decoded->messages && !decoded->messages->empty()) watchdog.on_messages();
    auto forwarding = forward_push_batch(std::move(*decoded), args.events, *dialect.forwarding);
    if (!co_await std::move(forwarding)) break;
  }
  co_return Status();
}

}  // namespace zelto::collector
