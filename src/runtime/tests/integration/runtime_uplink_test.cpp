// The runtime service streaming through the real cloud uplink to a loopback
// room service over TLS.
#include "runtime/cloud_uplink.hpp"
#include "runtime/tests/runtime_service_harness.hpp"
#include "support/fake_room_service.hpp"
#include "support/test_certificate.hpp"

#include <thread>

namespace zelto::app::testing {
namespace {

using Json = nlohmann::json;

// The actor's timers follow virtual time while the sockets are real, so each wait on the room goes
// through `pump`. The steps build on each other: configure opens the connection, the start
// produces a state and an event, and the shutdown then has nothing unacknowledged left.
TEST(RuntimeUplink, StreamsStateAndFormalEventsToTheRoomService) {
  uplink::testing::FakeRoomService room({});
  RuntimeServiceHarness h("runtime-uplink");
  RuntimeServiceDeps deps;
  deps.app = &h.f.shell;
  deps.uplink_factory =
      cloud_uplink_factory(h.vt.executor(), h.vt.clock, collector::testing::test_certificate().cert_pem);
  h.start(std::move(deps));
  // The network runs on the test's own loop: run it until `done` holds.
  auto pump = [&h](const std::function<bool()>& done) {
    // Wall-clock time bounds the wait, because network traffic does not advance the virtual clock;
    // after ten seconds a stuck exchange becomes a failed assertion instead of a hang.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < until) {
      h.vt.run_ready();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  };
  const Json payload = {{"roomId", "room-1"},
                        {"sessionId", "s-1"},
                        {"accessToken", "Bearer tok-123456"},
                        {"serverBaseUrl", room.base_url()},
                        {"preset", {{"id", "cfg-1"}, {"name", "P"}, {"mode", "free"}, {"anchors", Json::array()}}}};
  ASSERT_EQ(h.invoke("runtime_configure", {{"payload", payload}})["success"], true);
  auto connected = [&h] {
    for (const auto& e : h.f.shell.emitted())
      if (e.event == "runtime-uplink-status" && e.payload.value("detailKey", "") == "runtime.status.uplinkConnected")
        return true;
    return false;
  };
  ASSERT_TRUE(pump(connected));
  // The payload's token reads "Bearer tok-123456"; the join carries it without the prefix.
  EXPECT_EQ(room.joins().at(0)["token"], "tok-123456");
  EXPECT_EQ(room.joins().at(0)["configId"], "cfg-1");
  ASSERT_EQ(h.invoke("runtime_start")["success"], true);
  ASSERT_TRUE(pump([&room] {
    for (const auto& a : room.accepted())
      if (a.payload.value("eventType", "") == "ROUND_START") return true;
    return false;
  }));
  bool state_seen = false;
  for (const auto& f : room.frames())
    if (f.value("type", "") == "state" && f["payload"]["roomId"] == "room-1") state_seen = true;
  EXPECT_TRUE(state_seen);
  auto count = std::make_shared<std::optional<std::uint64_t>>();
  // The coroutine gets the service and the result slot as parameters, which live in its frame;
  // captures would go with the temporary lambda while the coroutine is still suspended.
  spawn(h.vt.executor(),
        [](std::shared_ptr<RuntimeService> service,
           std::shared_ptr<std::optional<std::uint64_t>> out) -> boost::asio::awaitable<void> {
          *out = co_await service->shutdown(std::chrono::milliseconds(1500));
        }(h.service, count));
  ASSERT_TRUE(pump([&count] { return count->has_value(); }));
  // Zero means that no event was given up: the room had already accepted ROUND_START before the
  // shutdown began.
  EXPECT_EQ(**count, 0u);
}

}  // namespace
}  // namespace zelto::app::testing
