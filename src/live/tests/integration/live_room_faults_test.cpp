// A flaky push channel under the application's real services: the loopback
// push server plays a room and drops the connection at random frame
// boundaries (a close, a reset, a stalled stream the watchdog gives up on,
// an end without close), sometimes right after a frame the client may not
// have read, and after every reconnect first replays the frames it sent
// last, as the platform does. The reconnect series must run as scheduled
// (attempt numbers, reasons, delays, the reset after a long connection)
// and the round must book exactly what the room sent: no gift lost, none
// booked twice, each combo once.
//
// Every timer runs on the manual clock: the reconnect delays, the
// connection's age, the combo timeouts and the collector's watchdog and
// heartbeat. A connection ages in steps of 10 s with a frame after each,
// so the watchdog only trips when the test stalls the stream.
#include "live/tests/live_road_rig.hpp"

#include "core/testing/eventually.hpp"
#include "support/fake_push_server.hpp"
#include "support/scripted_room.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>

namespace zelto::app {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using collector::testing::FakePushServer;
using collector::testing::ScriptedRoom;
using testing::LiveRoadRig;
using testing::LookupPeers;
using zelto::testing::eventually;

enum class DropKind { close, reset, end_of_stream, stall };

struct DropCase {
  DropKind kind;
  const char* reason;  // the reason the reconnect names
};
constexpr DropCase kDrops[] = {
    {DropKind::close, "REMOTE_CLOSE"},
    {DropKind::reset, "WS_ERROR"},
    {DropKind::end_of_stream, "REMOTE_CLOSE"},
    {DropKind::stall, "WS_STALE"},
};

// Waits until a coroutine sleeps on `clock` until exactly `d` from now.
bool sleeping_for(const ManualClock& clock, Duration d) {
  return eventually([&] { return clock.sleepers_due_in(d) > 0; });
}

std::string trail(const std::vector<Json>& statuses, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < statuses.size(); ++i) out += statuses[i].dump() + "\n";
  return out;
}

// A hundred drops in four series of 25, each from its own seed: the series
// run side by side, and none outlasts a test's time limit on a loaded machine.
class LiveRoomFaults : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(LiveRoomFaults, DropsReconnectOnScheduleAndBookEveryGiftOnce) {
  constexpr int kDropCount = 25;
  ManualClock clock;
  LookupPeers vendor;
  FakePushServer push({.tls = false, .read_limit = SIZE_MAX, .accept_many = true, .replay_last = 3});
  vendor.live_in("7001", push.url("/webcast/im/push/"));

  // The newest join the user interface was shown: every frame ends with one.
  std::atomic<std::uint64_t> last_join{0};
  std::atomic<bool> error_status{false};
  LiveRoadRig rig(
      "live-faults", vendor,
      [&](const std::string& event, const Json& payload) {
        if (event != "live-ws-message" || payload.value("kind", "") != "member") return;
        const std::uint64_t id = std::stoull(payload.value("id", "0"));
        std::uint64_t seen = last_join.load();
        while (id > seen && !last_join.compare_exchange_weak(seen, id)) {
        }
      },
      &clock);
  ASSERT_EQ(rig.start_free_round(86400), "");
  ASSERT_EQ(rig.call("live_ws_set_diagnostics_enabled", {{"payload", {{"enabled", true}}}})["success"], true);
  ASSERT_EQ(rig.connect(vendor), (Json{{"roomId", "7001"}, {"success", true}}));
  ASSERT_TRUE(push.wait_connections(1));

  // Time moves only once the runtime has taken every gift sent so far (a
  // command queues behind the gift jobs): a job that ran after a jump would
  // stamp its gift with the later time, and a combo would look idle.
  auto advance = [&](Duration d) {
    (void)rig.call("runtime_get_snapshot");
    clock.advance(d);
  };

  // Once the client answers a Ping, it has read it, and its watchdog has
  // counted it as a frame at the current time.
  auto ping_answered = [&] {
    const std::size_t before = push.pongs_received();
    push.send_ping();
    return eventually([&] { return push.pongs_received() > before; });
  };

  ScriptedRoom room({}, 7);
  auto play_frame = [&] {
    push.send_binary(room.next_frame());
    const std::uint64_t join = room.last_id();
    return eventually([&] { return last_join.load() >= join; });
  };

  std::mt19937 rng(GetParam());
  std::uint64_t attempts = 0;  // the reconnect attempts the service should count
  std::map<std::string, int> reasons;
  for (int drop = 0; drop < kDropCount; ++drop) {
    SCOPED_TRACE(fmt::format("drop {}", drop + 1));
    // A long connection (a minute or more) resets the attempt count; short
    // ones let it climb, never so far that the series gives up.
    const bool long_lived = attempts >= 6 || rng() % 2 == 0;
    const int steps = long_lived ? 6 : static_cast<int>(rng() % 3);
    for (int step = 0; step <= steps; ++step) {
      ASSERT_TRUE(play_frame()) << "frame " << room.frames() << " never reached the user interface";
      if (step < steps) advance(10s);
    }
    const DropCase& drop_case = kDrops[rng() % std::size(kDrops)];
    if (drop_case.kind == DropKind::stall) {
      // No streak outlasts two silent minutes: the receiver closes them on
      // its idle timeout meanwhile.
      room.abandon_streaks();
    } else if (rng() % 2 == 0) {
      // Half the other drops cut a frame the client may not have read yet.
      push.send_binary(room.next_frame());
    }
    // The stall ages the connection past a minute too.
    if (long_lived || drop_case.kind == DropKind::stall) attempts = 0;

    // The heartbeat of this tick has written its frame and its Ping once it
    // sleeps towards the next: a reset that met one of its writes would
    // hand the error to the write and leave the read an end of stream.
    if (drop_case.kind != DropKind::stall) {
      ASSERT_TRUE(sleeping_for(clock, 10s)) << "the heartbeat never finished its tick";
    }

    ++reasons[drop_case.reason];
    const std::size_t from = rig.statuses().size();
    switch (drop_case.kind) {
      case DropKind::close: push.send_close(4001, "going away"); break;
      case DropKind::reset: push.reset(); break;
      case DropKind::end_of_stream: push.drop(); break;
      // Exactly to the watchdog's limit without binary frames, in steps
      // of 10 s. After each step but the last the client answers a Ping,
      // so the limit without any frame (20 s) cannot trip first, at a time
      // that depends on how soon the client read its last Pong; the trip
      // then comes at 120 s, once time has stopped moving.
      case DropKind::stall:
        for (int step = 1; step <= 12; ++step) {
          advance(10s);
          if (step < 12) {
            ASSERT_TRUE(ping_answered()) << "the stalled client answered no Ping at " << step * 10 << " s";
          }
        }
        break;
    }

    const std::string detail =
        fmt::format("Reconnecting (attempt {}/10) reason={}", attempts + 1, drop_case.reason);
    ASSERT_TRUE(eventually([&] {
      const auto all = rig.statuses();
      for (std::size_t i = from; i < all.size(); ++i)
        if (all[i].value("detail", "") == detail) return true;
      return false;
    })) << "expected " << detail << "\n" << trail(rig.statuses(), from);

    // The attempt waits its delay on the services' clock, and not a
    // millisecond less.
    const auto delay = std::chrono::milliseconds(std::min<std::uint64_t>(500ull << attempts, 8000));
    ASSERT_TRUE(sleeping_for(clock, delay)) << "no reconnect waits " << delay.count() << " ms";
    const std::size_t lookups = vendor.connection_requests();
    advance(delay - 1ms);
    ASSERT_TRUE(sleeping_for(clock, 1ms)) << "the reconnect stopped waiting before its " << delay.count() << " ms delay";
    ASSERT_EQ(vendor.connection_requests(), lookups) << "reconnected before its " << delay.count() << " ms delay";
    advance(1ms);
    ++attempts;

    ASSERT_TRUE(push.wait_connections(static_cast<std::size_t>(drop) + 2, 10s)) << trail(rig.statuses(), from);
    ASSERT_TRUE(eventually([&] {
      const auto all = rig.statuses();
      return all.size() > from && all.back().value("status", "") == "connected";
    })) << trail(rig.statuses(), from);
    // Between the drop and the new connection the user interface saw the
    // reconnect only: never "disconnected" or "error".
    const auto all = rig.statuses();
    for (std::size_t i = from; i + 1 < all.size(); ++i)
      EXPECT_EQ(all[i]["status"], "reconnecting") << trail(all, from);
    EXPECT_EQ(all.back()["roomId"], "7001");
  }
  for (const auto& r : kDrops) EXPECT_GT(reasons[r.reason], 0) << r.reason;

  // The streaks still open end; abandoned ones close on the idle timeout.
  push.send_binary(room.closing_frame());
  ASSERT_TRUE(play_frame());
  for (int i = 0; i < 4; ++i) advance(10s);

  const ScriptedRoom::Worth& worth = room.worth();
  Json snap;
  const bool booked = eventually(
      [&] {
        snap = rig.call("runtime_get_snapshot")["snapshot"];
        return snap["totalDiamonds"] == worth.diamonds &&
               snap["free"]["currentRoundGiftDetails"].size() == worth.combos.size() + worth.singles;
      },
      10s, 20ms);
  EXPECT_TRUE(booked) << "booked " << snap["totalDiamonds"] << " of " << worth.diamonds;
  EXPECT_EQ(snap["totalDiamonds"], worth.diamonds);
  EXPECT_EQ(snap["free"]["currentRoundScore"], worth.diamonds);

  // Each combo is one detail with its highest repeat; each single one detail.
  std::map<std::string, std::int64_t> combos;
  std::int64_t singles = 0;
  for (const auto& d : snap["free"]["currentRoundGiftDetails"]) {
    if (d["giftName"] == ScriptedRoom::kSingleGift) {
      ++singles;
      EXPECT_EQ(d["quantity"], 1) << d.dump();
      continue;
    }
    const std::string group = d.value("groupId", "");
    EXPECT_EQ(combos.count(group), 0u) << "combo " << group << " booked twice";
    combos[group] = d["quantity"].get<std::int64_t>();
  }
  EXPECT_EQ(singles, worth.singles);
  EXPECT_EQ(combos, worth.combos);
  (void)rig.call("live_ws_disconnect");
}

INSTANTIATE_TEST_SUITE_P(Series, LiveRoomFaults, ::testing::Values(20261215u, 20261216u, 20261217u, 20261218u));

}  // namespace
}  // namespace zelto::app
