#pragma once
// The stale-connection watchdog of the frame loops, the write lock the
// collector shares with its heartbeat, and one read turn bounded by the
// watchdog's deadline.

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/event.hpp"
#include "live_collector/collector_events.hpp"
#include "ws_client.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace zelto::collector {

/// The watchdog's two thresholds.
inline constexpr Duration kBinaryStaleLimit = std::chrono::seconds(120);
inline constexpr Duration kFrameStaleLimit = std::chrono::seconds(20);

/// When the connection counts as stale: 120 s without a binary frame, and,
/// once the peer has answered a Ping with a Pong, 20 s without any frame.
class Watchdog {
 public:
  /// `log_prefix` goes in front of the stale warnings ("抖音 " or "").
  Watchdog(const Clock& clock, CollectorCounters counters, std::string log_prefix);

  /// All three instants to now.
  void start();
  /// Raises both gap counters (each loop turn).
  void on_turn();
  /// Any frame: text, binary, ping, pong, close.
  void on_frame();
  /// A binary frame: raises the frame gap, then moves the binary instant.
  void on_binary();
  /// A frame that carried messages.
  void on_messages();
  /// A protocol Pong; true for the first of the connection.
  bool on_pong();

  SteadyClock::time_point deadline() const;
  /// Returns once the deadline has passed (it is re-read after each wake-up;
  /// the first Pong wakes it, as it may bring the deadline closer).
  boost::asio::awaitable<void> expired();
  /// Counts the trip, raises both gaps and gives the warning to log.
  std::string trip();

 private:
  std::uint64_t since_ms(SteadyClock::time_point t) const;

  const Clock* clock_;
  CollectorCounters counters_;
  std::string prefix_;
  SteadyClock::time_point last_binary_at_{};
  SteadyClock::time_point last_frame_at_{};
  SteadyClock::time_point last_message_at_{};
  bool pong_seen_ = false;
  AsyncEvent first_pong_;
};

/// A lock held across one send sequence (FIFO, awaitable).
class AsyncMutex {
 public:
  AsyncMutex();
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (m_ != nullptr) std::exchange(m_, nullptr)->unlock();
    }

   private:
    AsyncMutex* m_ = nullptr;
  };
  boost::asio::awaitable<Guard> lock();

 private:
  void unlock();
  Sender<char> tx_;
  Receiver<char> rx_;
};

/// The writing half of a connection, shared by the collector and its heartbeat.
struct SharedWriter {
  std::shared_ptr<WsConnection> connection;
  AsyncMutex lock;
};

/// The next message, or none when the watchdog's deadline passed first (the
/// connection is then closed, as it is when the wait is cancelled).
boost::asio::awaitable<std::optional<WsRead>> next_frame(WsConnection& connection, Watchdog& watchdog);

}  // namespace zelto::collector
