// The uplink against a loopback room service over TLS.
#include "core/runtime.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_room_service.hpp"
#include "support/fast_clock.hpp"
#include "support/test_certificate.hpp"
#include "uplink/uplink_client.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <set>

namespace zelto::uplink::testing {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// The uplink's reports, taken on its actor task and read by the test.
struct Reports {
  // Guards both the statuses and the dropped file, since the sinks write them while the test
  // thread reads.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<UplinkStatusEvent> statuses;
  std::filesystem::path dropped_file;

  // Searches the whole history, so a status that came before the call also counts, and a second
  // wait for the same key returns at once. The limit is real time, not the fast clock's. The match
  // runs with the mutex held and must not call back into Reports.
  bool wait_status(const std::function<bool(const UplinkStatusEvent&)>& match, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] { return std::any_of(statuses.begin(), statuses.end(), match); });
  }
  bool wait_key(const std::string& key) {
    return wait_status([&](const UplinkStatusEvent& s) { return s.detailKey == key; });
  }
  // A missing file gives an empty list; a line that is not JSON throws and so fails the test.
  std::vector<Json> dropped_lines() {
    std::lock_guard lock(mutex);
    std::vector<Json> out;
    std::ifstream in(dropped_file);
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }
};

struct Peer {
  // With the default factor of 100 the client's 15 s handshake limit passes in about 150 ms. The
  // shutdown wait scales alike: 1500ms is about 15 ms of real time, and 3600s about 36 s.
  explicit Peer(FakeRoomService::Options room = {}, Duration handshake = 15s, int clock_factor = 100)
      : room(std::move(room)), clock(clock_factor) {
    // The process id and the counter keep test processes running side by side, and several Peers
    // in one process, from sharing a file.
    reports.dropped_file = std::filesystem::temp_directory_path() /
                           ("uplink-dropped-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".jsonl");
    // The sink appends, so a file left by an earlier process with the same id would add foreign
    // lines.
    std::filesystem::remove(reports.dropped_file);
    handshake_timeout = handshake;
    client = start();
  }
  ~Peer() {
    // The client is released while its runtime still runs.
    client = UplinkClient();
    // The runtime is declared before the clock and the reports, so it is destroyed after them. It
    // has to be stopped here, while what its tasks point to still exists.
    runtime.shutdown();
    std::filesystem::remove(reports.dropped_file);
  }

  // May be called again to stand for a restarted program: the new client writes to the same
  // reports and the same dropped file as the one before it.
  UplinkClient start() {
    UplinkOptions o;
    o.clock = &clock;
    o.connector = beast_uplink_connector(runtime.executor(), clock, collector::testing::test_certificate().cert_pem);
    o.handshakeTimeout = handshake_timeout;
    o.statusSink = [this](UplinkStatusEvent e) {
      {
        std::lock_guard lock(reports.mutex);
        reports.statuses.push_back(std::move(e));
      }
      reports.cv.notify_all();
    };
    o.droppedSink = [this](std::string line) {
      std::lock_guard lock(reports.mutex);
      std::ofstream(reports.dropped_file, std::ios::app) << line << '\n';
    };
    o.log = [](std::string_view, const std::string&) {};
    return start_uplink_client(runtime.executor(), std::move(o));
  }

  UplinkConfig config(std::string session = "s-1") const {
    UplinkConfig c;
    // The "/api" ending and the "Bearer " prefix below are there to be normalised; the tests
    // expect one /api in the route and the bare token in the join.
    c.serverBaseUrl = room.base_url() + "/api";
    c.room = "room-1";
    c.accessToken = "Bearer tok-abcdefghij";
    c.mode = "free";
    c.sessionId = std::move(session);
    c.configId = "cfg-1";
    c.deviceId = "dev-1";
    return c;
  }

  /// The shutdown flush; it ends early once every event is acknowledged.
  std::uint64_t shutdown(Duration ack_wait = 1500ms) { return block_on(client.shutdown_uplink(ack_wait)); }
  template <class T>
  T block_on(boost::asio::awaitable<T> op) {
    // Blocks the calling thread until the operation has finished on the runtime, so it belongs on
    // the test thread and not in a runtime task.
    std::promise<T> done;
    auto future = done.get_future();
    boost::asio::co_spawn(runtime.executor(), std::move(op), [&](std::exception_ptr, T value) { done.set_value(value); });
    return future.get();
  }

  static inline int counter = 0;
  FakeRoomService room;
  Runtime runtime{Runtime::Options{2, 1}};
  FastClock clock;
  Duration handshake_timeout{};
  Reports reports;
  UplinkClient client;
};

const auto kSnapshot = std::make_shared<const Json>(Json{{"roomId", "room-1"}, {"configId", "cfg-1"},
                                                         {"mode", "free"}, {"status", "running"}});

TEST(UplinkRoomService, JoinsAndStreamsStateAndAcknowledgedEventsOverTls) {
  Peer peer;
  peer.client.send_uplink_connect(peer.config());
  ASSERT_TRUE(peer.reports.wait_key("runtime.status.uplinkConnected"));
  peer.client.send_uplink_queue_state(kSnapshot);
  for (int i = 1; i <= 5; ++i)
    peer.client.send_uplink_queue_event(kSnapshot, {{"eventType", "ROUND_START"}, {"id", i}});
  ASSERT_TRUE(peer.room.wait([](const FakeRoomService& r) { return r.accepted().size() == 5; }));
  // The service has logged all five; their acknowledgements may still be on
  // the way, which the flush waits for.
  EXPECT_EQ(peer.shutdown(3600s), 0u);
  const auto joins = peer.room.joins();
  ASSERT_EQ(joins.size(), 1u);
  // The join carries the bare token, while the Authorization header below has the prefix put back.
  EXPECT_EQ(joins[0]["token"], "tok-abcdefghij");
  EXPECT_EQ(joins[0]["role"], "producer");
  std::map<std::string, std::string> headers;
  // The map compares names by case, so a key spelled differently below would insert an empty value
  // and fail the comparison.
  for (const auto& [name, value] : peer.room.last_handshake_headers()) headers[name] = value;
  EXPECT_EQ(headers["Authorization"], "Bearer tok-abcdefghij");
  EXPECT_EQ(headers["x-device-id"], "dev-1");
  EXPECT_EQ(headers["Origin"], peer.room.base_url());
  EXPECT_EQ(headers["Referer"], peer.room.base_url() + "/api/");
  // The state was queued before the events, so it must also be the first frame to arrive.
  EXPECT_EQ(peer.room.frames().front()["type"], "state");
  EXPECT_TRUE(peer.reports.dropped_lines().empty());
}

// As in the demo: the room service sits behind the vendor's HTTPS address,
// whose server passes the room route through to it.
TEST(UplinkRoomService, JoinsThroughTheVendorsAddressThatPassesTheRouteOn) {
  // On the real clock: at a hundred times fast, a busy machine's pause of a
  // few hundred milliseconds is a missed keep-alive, and the client's
  // reconnection a second request to the front.
  Peer peer({.tls = false}, 15s, 1);
  const unsigned short behind = peer.room.port();
  collector::testing::FakeHttpServer front(
      [behind](const collector::testing::RecordedRequest& request) {
        // Anything but the room route gets a 404, so a wrongly built path fails the join. The
        // front takes the TLS part, which is why the room service behind it runs without.
        collector::testing::CannedReply reply{404, R"({"success":false})"};
        if (request.target.rfind("/api/ws/room", 0) == 0) reply.tunnel_port = behind;
        return reply;
      },
      true);
  UplinkConfig config = peer.config();
  // Given without "/api", so the client has to add the whole room route itself.
  config.serverBaseUrl = "https://" + front.authority();
  peer.client.send_uplink_connect(config);
  ASSERT_TRUE(peer.reports.wait_key("runtime.status.uplinkConnected"));
  for (int i = 1; i <= 3; ++i)
    peer.client.send_uplink_queue_event(kSnapshot, {{"eventType", "ROUND_START"}, {"id", i}});
  ASSERT_TRUE(peer.room.wait([](const FakeRoomService& r) { return r.accepted().size() == 3; }));
  EXPECT_EQ(peer.shutdown(3600s), 0u);
  ASSERT_EQ(peer.room.joins().size(), 1u);
  EXPECT_EQ(peer.room.joins()[0]["token"], "tok-abcdefghij");
  // A single request shows that the connection held throughout, with no reconnect hidden behind
  // the passing checks.
  ASSERT_EQ(front.requests().size(), 1u);
  // "/api/ws/room" is 12 characters long; whatever follows it in the target is left unchecked.
  EXPECT_EQ(front.requests()[0].target.substr(0, 12), "/api/ws/room");
}

TEST(UplinkRoomService, AFailedHandshakeIsReportedWithItsCause) {
  struct Row {
    const char* name;
    FakeRoomService::Options room;
    const char* detail;
  };
  FakeRoomService::Options refused;
  refused.refuse_status = 401;
  FakeRoomService::Options hanging;
  hanging.hang_upgrade = true;
  // The 15000ms is the limit set in the client's time, not the real time that passed.
  const Row rows[] = {{"401", refused, "(HTTP 401)"}, {"no answer", hanging, "handshake timed out after 15000ms"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Peer peer(row.room);
    peer.client.send_uplink_connect(peer.config());
    EXPECT_TRUE(peer.reports.wait_status([&](const UplinkStatusEvent& s) {
      return s.detailKey == "runtime.status.uplinkConnectionFailed" && s.detail &&
             s.detail->find(row.detail) != std::string::npos;
    }));
    // A refused or unanswered upgrade must not be counted as a connection by the service.
    EXPECT_EQ(peer.room.connections(), 0u);
  }
}

TEST(UplinkRoomService, ServerClosesMapToTheirStatus) {
  struct Row {
    std::optional<std::uint16_t> code;
    const char* key;
  };
  // nullopt stands for a close without a code, which leads to an ordinary reconnect.
  const Row rows[] = {{std::nullopt, "runtime.status.uplinkDisconnectedReconnecting"},
                      {4001, "runtime.status.producerReplaced"},
                      {4409, "runtime.status.deviceSessionSuperseded"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    Peer peer;
    peer.client.send_uplink_connect(peer.config());
    ASSERT_TRUE(peer.reports.wait_key("runtime.status.uplinkConnected"));
    peer.room.send_close(row.code, "bye");
    EXPECT_TRUE(peer.reports.wait_key(row.key));
  }
}

TEST(UplinkRoomService, AnOccupiedRoomIsRetriedAfterTheBackOff) {
  Peer peer;
  peer.client.send_uplink_connect(peer.config());
  ASSERT_TRUE(peer.reports.wait_key("runtime.status.uplinkConnected"));
  // The error alone leaves the socket open and marks the room as occupied. The close sent after it
  // ends the connection, and the second join shows that the retry took place.
  peer.room.send_text(R"({"type":"error","code":"producer_occupied"})");
  ASSERT_TRUE(peer.reports.wait_key("runtime.status.producerOccupied"));
  peer.room.send_close(1000, "occupied");
  EXPECT_TRUE(peer.room.wait([](const FakeRoomService& r) { return r.joins().size() == 2; }));
}

// Faults of every kind while formal events stream: random drops before and
// after an event is logged, late acknowledgements, the service killed and
// started again, and the program's uplink restarted with what it gave up on
// disk. Every event must end up logged by the service once, or on disk.
TEST(UplinkRoomService, EveryFormalEventIsAcknowledgedOnceOrRecordedThroughAHundredFaults) {
  FakeRoomService::Options room;
  // The fixed seed repeats the service's random choices, but thread timing still varies, so two
  // runs need not fail at the same events.
  room.drop_chance = 0.04;
  room.ack_every = 5;
  room.seed = 20261215;
  Peer peer(room);
  std::string session = "s-1";
  peer.client.send_uplink_connect(peer.config(session));
  int next_id = 0;
  std::set<int> sent;
  bool killed = false;
  bool restarted = false;
  const auto started = std::chrono::steady_clock::now();
  // Ends at 100 drops or after 60 s of real time, whichever comes first; the assertion after the
  // loop tells the two apart.
  while (peer.room.drops() < 100 && std::chrono::steady_clock::now() - started < 60s) {
    for (int i = 0; i < 25; ++i) {
      sent.insert(++next_id);
      peer.client.send_uplink_queue_event(kSnapshot, {{"eventType", "GIFT_RECEIVED"}, {"id", next_id}});
    }
    // Paces the sender: the next batch waits until another drop has happened or this batch's last
    // event is logged. The result of the wait is ignored, so after 5 s without either the loop
    // simply goes on.
    const auto drops = peer.room.drops();
    const auto target = next_id;
    (void)peer.room.wait(
        [&](const FakeRoomService& r) {
          return r.drops() > drops || (!r.accepted().empty() && r.accepted().back().payload["id"] == target);
        },
        5s);
    // One round can pass several drops, so the test is "at least 40" with a flag rather than an
    // exact count.
    if (!killed && peer.room.drops() >= 40) {
      killed = true;
      peer.room.kill();
      // These are queued while the service is down, so the client has to hold them until it is
      // back.
      for (int i = 0; i < 25; ++i) {
        sent.insert(++next_id);
        peer.client.send_uplink_queue_event(kSnapshot, {{"eventType", "ROUND_END"}, {"id", next_id}});
      }
      peer.room.start();
    }
    // The shutdown gives up on what is still unacknowledged, and the dropped sink records it. The
    // new client knows nothing of those events, so the file is their only trace.
    if (!restarted && peer.room.drops() >= 70) {
      restarted = true;
      (void)peer.shutdown();
      peer.client = peer.start();
      session = "s-2";
      peer.client.send_uplink_connect(peer.config(session));
    }
  }
  // Fails a run that used up its time, which would otherwise pass with too few faults.
  ASSERT_GE(peer.room.drops(), 100u);
  EXPECT_TRUE(killed && restarted);
  (void)peer.room.wait([&](const FakeRoomService& r) {
    return !r.accepted().empty() && r.accepted().back().payload["id"] == next_id;
  });
  (void)peer.shutdown();

  // A multiset keeps duplicates, which the check for double logging counts.
  std::multiset<int> logged;
  for (const auto& a : peer.room.accepted()) logged.insert(a.payload["id"].get<int>());
  std::set<int> recorded;
  for (const auto& line : peer.reports.dropped_lines()) {
    // A line with another reason would mean that an event was given up while the client was still
    // running.
    EXPECT_EQ(line["reason"], "app_shutdown_unacked");
    recorded.insert(line["payload"]["payload"]["id"].get<int>());
  }
  // An event may be both logged and recorded, when the service took it but the acknowledgement was
  // lost before the shutdown. So the second check accepts either, while the first allows one log
  // entry at most.
  for (int id : sent) {
    EXPECT_LE(logged.count(id), 1u) << "event " << id << " logged twice";
    EXPECT_TRUE(logged.count(id) == 1 || recorded.count(id) == 1) << "event " << id << " lost";
  }
  // At least 100 drops, each followed by a reconnect, come on top of the first connection.
  EXPECT_GT(peer.room.connections(), 100u);
}

}  // namespace
}  // namespace zelto::uplink::testing
