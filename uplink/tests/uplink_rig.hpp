/*
 * Drives an uplink client step by step: each helper that hands it something then runs the ready
 * work, so a test can check the effects once the call returns. Statuses, dropped lines and logs
 * collect through sinks, while outbound messages wait in their attempt's queue until sent() takes
 * them. The helpers that play connection events act on the newest attempt, so one must exist
 * first.
 */
#pragma once
// The uplink actor on virtual time with a connector that records each
// connection attempt instead of opening a socket: a test plays the
// connection's events and reads what the actor queued for the writer.

#include "core/virtual_time.hpp"
#include "uplink/uplink_client.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace zelto::uplink::testing {

inline UplinkConfig test_config(std::string room = "room-1", std::string configId = "cfg-1") {
  UplinkConfig c;
  c.serverBaseUrl = "https://rooms.example";
  c.room = std::move(room);
  c.accessToken = " Bearer tok-123456789 ";
  c.mode = "pk";
  c.sessionId = "s-1";
  c.configId = std::move(configId);
  c.deviceId = "dev-1";
  return c;
}

inline nlohmann::json formal_event(int id) { return {{"eventType", "GIFT_RECEIVED"}, {"messageId", id}}; }

// The sinks and the connector capture `this`, so a rig must stay where it was built.
struct UplinkRig {
  explicit UplinkRig(std::function<void(UplinkOptions&)> tweak = {}) {
    UplinkOptions o;
    o.clock = &vt.clock;
    o.statusSink = [this](UplinkStatusEvent e) { statuses.push_back(std::move(e)); };
    o.droppedSink = [this](std::string line) { dropped.push_back(nlohmann::json::parse(line)); };
    o.log = [this](std::string_view level, const std::string& line) { logs.push_back(std::string(level) + " " + line); };
    o.connector = [this](ConnectionParams p) {
      attempts.push_back(std::move(p));
      // An empty handle: no task stands behind the attempt, and its events come only from the
      // test.
      return TaskHandle();
    };
    // Runs after the defaults are set, so a test can replace any of them.
    if (tweak) tweak(o);
    client = start_uplink_client(vt.executor(), std::move(o));
    vt.run_ready();
  }

  // Room, config and mode match test_config()'s defaults.
  std::shared_ptr<const nlohmann::json> snapshot = std::make_shared<const nlohmann::json>(
      nlohmann::json{{"roomId", "room-1"}, {"configId", "cfg-1"}, {"mode", "pk"}, {"status", "running"},
                     {"currentRound", 1}});

  void run() { vt.run_ready(); }
  void connect(UplinkConfig c = test_config()) {
    client.send_uplink_connect(std::move(c));
    run();
  }
  void post(UplinkEvent::Kind kind) {
    attempts.back().events(UplinkEvent{std::move(kind)});
    run();
  }
  std::uint64_t id() const { return attempts.back().connectionId; }
  void server(std::string text) { post(UplinkEvent::ServerText{id(), std::move(text)}); }
  // Without `ack` the field is left out, not sent as false.
  void join(bool ack = true) {
    post(UplinkEvent::Opened{id()});
    server(ack ? R"({"type":"join_success","ackSupported":true})" : R"({"type":"join_success"})");
  }
  void close(std::uint16_t code, std::string reason = {}) { post(UplinkEvent::Closed{id(), code, std::move(reason)}); }
  void event(nlohmann::json e) {
    client.send_uplink_queue_event(snapshot, std::move(e));
    run();
  }
  void state() {
    client.send_uplink_queue_state(snapshot);
    run();
  }
  /// What the actor queued for the newest connection's writer since the last call.
  std::vector<OutboundMessage> sent(std::size_t attempt = SIZE_MAX) {
    // With no attempts, 0 - 1 wraps to SIZE_MAX and at() throws.
    auto& a = attempts.at(attempt == SIZE_MAX ? attempts.size() - 1 : attempt);
    std::vector<OutboundMessage> out;
    while (auto m = a.outbound.try_recv()) out.push_back(std::move(*m));
    return out;
  }
  // Counts lines, not occurrences; the level in front of each line is searched too.
  std::size_t logged(std::string_view text) const {
    return std::count_if(logs.begin(), logs.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
  }
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    // A status without a key gives "", so indexes match `statuses`.
    for (const auto& s : statuses) out.push_back(s.detailKey.value_or(""));
    return out;
  }

  VirtualTime vt;
  std::vector<UplinkStatusEvent> statuses;
  std::vector<nlohmann::json> dropped;
  std::vector<std::string> logs;
  std::vector<ConnectionParams> attempts;
  // Declared last, so destroyed first, while the vectors its sinks fill still exist.
  UplinkClient client;
};

}  // namespace zelto::uplink::testing
