#pragma once
// A loopback room service for the uplink's tests: a WebSocket server (TLS
// with the test certificate, or plain) that answers the producer's join,
// acknowledges formal events (at once or late), keeps a log of the events
// it accepted (one entry per client sequence number and session), and, when
// told, refuses the upgrade, never answers it, closes with a code, drops the
// connection at random points, or is killed and started again on its port.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelto::uplink::testing {

class FakeRoomService {
 public:
  struct Options {
    bool tls = true;
    /// Answer the upgrade with this HTTP status instead (401, say); 0: accept.
    unsigned refuse_status = 0;
    /// Accept TCP (and TLS) but never answer the upgrade.
    bool hang_upgrade = false;
    /// Sent after the join; empty: nothing.
    std::string join_reply = R"({"ackSupported":true,"type":"join_success"})";
    bool ack = true;
    /// Acknowledge only every n-th accepted event (and on each heartbeat).
    unsigned ack_every = 1;
    /// Drop the TCP connection, without a close frame, with this chance per
    /// formal event (before or after it is logged).
    double drop_chance = 0;
    std::uint32_t seed = 1;
    /// Called with each event frame as it enters the accepted log (on the
    /// service's thread, nothing held).
    std::function<void(const nlohmann::json& frame)> on_event = nullptr;
  };
  explicit FakeRoomService(Options options);
  ~FakeRoomService();
  FakeRoomService(const FakeRoomService&) = delete;
  FakeRoomService& operator=(const FakeRoomService&) = delete;

  /// "https://127.0.0.1:PORT" (or http://).
  std::string base_url() const;
  unsigned short port() const;

  struct Accepted {
    std::string session;
    std::uint64_t seq = 0;
    nlohmann::json payload;
  };
  std::vector<Accepted> accepted() const;
  /// How many events the log holds, without copying it.
  std::size_t accepted_count() const;
  std::vector<nlohmann::json> joins() const;
  /// Every text frame received after the join, in order, over all connections.
  std::vector<nlohmann::json> frames() const;
  std::vector<std::pair<std::string, std::string>> last_handshake_headers() const;
  std::size_t connections() const;
  std::size_t drops() const;

  /// Waits (real time, bounded) until `done` holds over the service's state.
  bool wait(const std::function<bool(const FakeRoomService&)>& done,
            std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  /// To the newest connection, once it has joined.
  void send_text(std::string text);
  void send_close(std::optional<std::uint16_t> code, std::string reason = {});

  /// Stops listening and drops every connection; start() listens again on
  /// the same port. The accepted log survives.
  void kill();
  void start();

  void set_options(Options options);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace zelto::uplink::testing
