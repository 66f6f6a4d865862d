#pragma once
// A loopback push server for the collector tests: it accepts one WebSocket
// client (over TLS with the test certificate, or plain), records the
// handshake request, queues every message the client sends, and sends
// frames, pings and closes when the test asks. With `accept_many` it takes
// every reconnect of the client in turn, the newest being the one it sends
// to, and, as the platform does, first sends the newest connection the last
// `replay_last` binary frames it sent before.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelto::collector::testing {

class FakePushServer {
 public:
  struct Options {
    bool tls = false;
    /// Messages read before the server stops reading (and so stops
    /// answering the client's Pings).
    std::size_t read_limit = SIZE_MAX;
    bool accept_many = false;
    std::size_t replay_last = 0;
  };
  explicit FakePushServer(Options options);
  ~FakePushServer();
  FakePushServer(const FakePushServer&) = delete;
  FakePushServer& operator=(const FakePushServer&) = delete;

  unsigned short port() const;
  /// "wss://127.0.0.1:PORT" (or ws://) followed by `path_and_query`.
  std::string url(std::string_view path_and_query) const;

  /// Waits (real time, bounded) for the handshake.
  bool wait_connected(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  /// Connections whose handshake (and replay) is done.
  std::size_t connections() const;
  /// Waits (real time, bounded) until `n` connections have been made.
  bool wait_connections(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  std::string handshake_target() const;
  std::vector<std::pair<std::string, std::string>> handshake_headers() const;

  /// The next binary message from the client, waiting at most `limit`.
  std::optional<std::vector<std::uint8_t>> next_binary(std::chrono::milliseconds limit = std::chrono::seconds(5));
  /// Pings the client sent that the server answered.
  std::size_t pings_answered() const;
  /// Pongs the client sent, each for a Ping of send_ping: the client had
  /// read everything sent before that Ping.
  std::size_t pongs_received() const;
  /// Messages read so far.
  std::size_t messages_read() const;

  // Each returns once the frame is written.
  void send_binary(std::vector<std::uint8_t> bytes);
  void send_text(std::string text);
  void send_ping();
  void send_close(std::uint16_t code, std::string reason);
  void send_close_without_payload();
  /// Ends the TCP stream (FIN) without a Close frame.
  void drop();
  /// Resets the TCP connection (RST) without a Close frame.
  void reset();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelto::collector::testing
