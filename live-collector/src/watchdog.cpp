/*
 * Decides when a quiet connection counts as stale and bounds each read by that decision. The
 * watchdog keeps the instants of the last binary frame, frame and message, which the frame loop
 * moves as traffic arrives, and derives its deadline from the first two. One read turn races the
 * connection's read against that deadline and closes the connection if the deadline wins. The
 * write lock is built on a one-slot channel. The watchdog has to be started before the first read
 * turn.
 */
#include "watchdog.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace zelto::collector {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

Watchdog::Watchdog(const Clock& clock, CollectorCounters counters, std::string log_prefix)
    : clock_(&clock), counters_(counters), prefix_(std::move(log_prefix)) {}

void Watchdog::start() {
  const auto now = clock_->steady_now();
  last_binary_at_ = last_frame_at_ = last_message_at_ = now;
}

std::uint64_t Watchdog::since_ms(SteadyClock::time_point t) const {
  const auto d = clock_->steady_now() - t;
  // Zero or negative spans become 0; a negative count cast to unsigned would wrap to a huge gap
  // and stick in the maximum.
  if (d <= Duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

void Watchdog::on_turn() {
  // Measures the gap still open without moving the instant, so a long silence is recorded even if
  // no further frame ends it. A null counter is skipped.
  if (counters_.frame_gap_max_ms != nullptr) raise_max(*counters_.frame_gap_max_ms, since_ms(last_binary_at_));
  if (counters_.msg_gap_max_ms != nullptr) raise_max(*counters_.msg_gap_max_ms, since_ms(last_message_at_));
}

void Watchdog::on_frame() { last_frame_at_ = clock_->steady_now(); }

void Watchdog::on_binary() {
  // The gap has to be raised before the instant moves, or it would measure close to zero.
  if (counters_.frame_gap_max_ms != nullptr) raise_max(*counters_.frame_gap_max_ms, since_ms(last_binary_at_));
  last_binary_at_ = clock_->steady_now();
}

void Watchdog::on_messages() {
  if (counters_.msg_gap_max_ms != nullptr) raise_max(*counters_.msg_gap_max_ms, since_ms(last_message_at_));
  last_message_at_ = clock_->steady_now();
}

bool Watchdog::on_pong() {
  if (counters_.pong_received != nullptr) counters_.pong_received->fetch_add(1, std::memory_order_relaxed);
  if (pong_seen_) return false;
  pong_seen_ = true;
  first_pong_.set();
  return true;
}

SteadyClock::time_point Watchdog::deadline() const {
  const auto binary_deadline = last_binary_at_ + kBinaryStaleLimit;
  if (!pong_seen_) return binary_deadline;
  // With a Pong seen, the last binary frame at 0 s and the last frame at 50 s, the deadline is
  // min(120, 70) = 70 s. With the last frame at 110 s it is min(120, 130) = 120 s, so pongs alone
  // cannot hold off the binary limit.
  return std::min(binary_deadline, last_frame_at_ + kFrameStaleLimit);
}

asio::awaitable<void> Watchdog::expired() {
  for (;;) {
    // Control frames can move the deadline during the sleep: one due at 70 s becomes 85 s if a
    // Pong arrives at 65 s, and the loop then sleeps again.
    const auto due = deadline();
    if (clock_->steady_now() >= due) co_return;
    if (pong_seen_) {
      co_await clock_->sleep_until(due);
    } else {
      auto sleeping = clock_->sleep_until(due);
      auto pong = first_pong_.wait();
      auto either = std::move(sleeping) || std::move(pong);
      co_await std::move(either);
    }
  }
}

std::string Watchdog::trip() {
  if (counters_.stale_trips != nullptr) counters_.stale_trips->fetch_add(1, std::memory_order_relaxed);
  on_turn();
  const auto silent = duration_text(clock_->steady_now() - last_message_at_);
  // When both limits have passed, the 20 s text is chosen. The silence shown counts from the last
  // message, so it can be longer than either limit.
  if (pong_seen_ && clock_->steady_now() - last_frame_at_ >= kFrameStaleLimit) {
    return prefix_ + "Live WS 假死(>20s 无任何帧,含协议 Pong),判定 ws-stale 断开(业务消息已静默 " + silent + ")";
  }
  return prefix_ + "Live WS 假死(>120s 无任何 Binary 帧,传输层仍有活性),判定 ws-stale 断开(业务消息已静默 " + silent + ")";
}

AsyncMutex::AsyncMutex() {
  auto [tx, rx] = bounded_channel<char>(1);
  tx_ = std::move(tx);
  rx_ = std::move(rx);
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  // The one slot of the channel is the lock: a send waits while it is taken.
  co_await tx_.async_send(0);
  co_return Guard(this);
}

// Takes the item out of the slot, which lets the next waiting send in. It does not wait, so a
// Guard's destructor can call it.
void AsyncMutex::unlock() { (void)rx_.try_recv(); }

namespace {

asio::awaitable<WsRead> read_noting_the_end(WsConnection& connection, std::shared_ptr<bool> read_ended) {
  WsRead read = co_await connection.read();
  *read_ended = true;
  co_return read;
}

// The WebSocket read is a composed operation that can miss a cancellation
// arriving between two of its socket reads, and would then wait for the peer
// forever. So whenever the read must end without a frame (the deadline
// passed, or the task is being cancelled) the connection is closed as well,
// which ends the read for certain.
asio::awaitable<void> expire_closing(Watchdog& watchdog, WsConnection& connection, std::shared_ptr<bool> read_ended) {
  try {
    co_await watchdog.expired();
  } catch (...) {
    // A finished read also cancels this wait. The flag tells that case from an outside
    // cancellation, and without it each frame received would close a working connection.
    if (!*read_ended) connection.close();
    throw;
  }
  connection.close();
}

}  // namespace

asio::awaitable<std::optional<WsRead>> next_frame(WsConnection& connection, Watchdog& watchdog) {
  auto read_ended = std::make_shared<bool>(false);
  auto reading = read_noting_the_end(connection, read_ended);
  auto waiting = expire_closing(watchdog, connection, read_ended);
  // The operator cancels the loser and resumes once both sides have ended, so a read that missed
  // its cancellation would hold up this turn if the connection were not closed.
  auto either = std::move(reading) || std::move(waiting);
  auto outcome = co_await std::move(either);
  // Index 0 is the read and index 1 the deadline.
  if (outcome.index() != 0) co_return std::nullopt;
  co_return std::get<0>(std::move(outcome));
}

}  // namespace zelto::collector
