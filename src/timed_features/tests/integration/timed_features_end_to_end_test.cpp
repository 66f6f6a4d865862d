// The timed features on the application's real services: the live
// connection names the room, the room's running marathon timer and gift-rank
// goal are loaded from the vendor service, then a loopback push server sends
// a gift, likes and a follow; the live room service hands them to the
// timed-feature service, which extends the timer and counts the goal's gift
// in its state events and in its uploads to the vendor service.
#include "app_context/tests/test_support.hpp"
#include "commands/commands.hpp"
#include "app_context/command_dispatch.hpp"
#include "core/testing/eventually.hpp"
#include "core/wire/gzip.hpp"
#include "core/wire/wire_encoder.hpp"
#include "fake_vendor/fake_vendor_service.hpp"
#include "frame_fixtures.hpp"
#include "live/live_ws_service.hpp"
#include "live/tests/live_lookup_peers.hpp"
#include "live/tests/push_messages.hpp"
#include "runtime/runtime_service.hpp"
#include "support/fake_push_server.hpp"
#include "timed_features/timed_feature_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>

namespace zelto::app {
namespace {

using Json = nlohmann::json;
using collector::testing::FakePushServer;
using fixtures::Writer;
using namespace testing::push;
using testing::LookupPeers;
using zelto::testing::eventually;
using zelto::testing::FakeVendorService;
using zelto::testing::VendorCall;
using zelto::testing::VendorReply;

// The adjustments (by event sequence) that a timer view lists.
void collect_adjustments(const Json& timer, std::map<std::int64_t, std::int64_t>& out) {
  // A view that is not an object or has no event array adds nothing, so a timer without events
  // simply leaves `out` as it was.
  if (!timer.is_object() || !timer.contains("events") || !timer["events"].is_array()) return;
  // Keying by sequence makes repeats harmless: an event listed in several state events or uploads
  // overwrites its own entry and still counts as one.
  for (const Json& e : timer["events"])
    if (e.contains("adjustMs") && e.contains("seq"))
      out[e["seq"].get<std::int64_t>()] = e["adjustMs"].get<std::int64_t>();
}
// Drops the sequence numbers, so the comparison does not depend on which message was numbered
// first: {1: 8000, 2: 6000} gives 6000, 8000.
std::vector<std::int64_t> sorted_values(const std::map<std::int64_t, std::int64_t>& by_seq) {
  std::vector<std::int64_t> values;
  for (const auto& [seq, value] : by_seq) values.push_back(value);
  std::sort(values.begin(), values.end());
  return values;
}

// Runs in three stages, each waiting for the one before: both features loaded for the room, the
// three messages pushed, then their effect checked in the state events and in the uploads.
TEST(TimedFeaturesEndToEnd, LiveGiftLikesAndFollowExtendTheTimerAndCountForTheGoal) {
  testing::AppFixture f("timed-features-end-to-end");
  LookupPeers vendor_room;
  FakePushServer push({});
  // The room is set live with the push server's own URL, so that server has to exist first.
  vendor_room.live_in("7001", push.url("/ws"));
  // One vendor server answers both the live-client routes (as the room peers
  // do) and the timed-feature routes.
  FakeVendorService vendor({.tls = false});
  // The fake hands over path and query apart while the room peers take one request target, so the
  // two are joined again: "/a" and "b=1" become "/a?b=1".
  vendor.on("GET", "/api/live-client/*", [&vendor_room](const VendorCall& call) {
    collector::testing::RecordedRequest request;
    request.method = call.method;
    request.target = call.path + (call.query.empty() ? "" : "?" + call.query);
    auto reply = vendor_room.product_api(request);
    return VendorReply::text(reply.status, reply.body);
  });
  // The limit on added time is off, so the 24 s that the three messages add together cannot be
  // clipped.
  const Json timer_config = {{"type", "marathon"}, {"addLimitEnabled", false}, {"giftEnabled", true},
                             {"giftCoinStep", 10}, {"giftSeconds", 2},         {"likeEnabled", true},
                             {"likePer", 10},      {"likeSeconds", 4},         {"followEnabled", true},
                             {"followSeconds", 10}};
  // The vendor lists a timer's configuration as JSON text inside the JSON answer, hence the
  // dump().
  vendor.reply(
      "GET", "/api/additional-features/timer",
      VendorReply::ok(Json::array({{{"id", "t1"}, {"widgetToken", "w1"}, {"configJson", timer_config.dump()}}})));
  // The restored timer is already running, so messages extend it without a start command. Its
  // 600000 ms are the base for the totalMs check at the end.
  vendor.reply("GET", "/api/additional-features/timer/t1/snapshot",
               VendorReply::ok({{"status", "running"}, {"remainingMs", 600000}, {"eventSeq", 0}}));
  vendor.reply("GET", "/api/additional-features/gift-rank", VendorReply::ok({{"id", "g1"}, {"widgetToken", "w2"}}));
  // The item names its gift as text while the pushed message carries the number 5658; the count
  // can only rise if the two are matched. A target of 10 is out of reach of one gift.
  vendor.reply("GET", "/api/additional-features/gift-rank/g1/snapshot",
               VendorReply::ok({{"status", 1},
                                {"items", Json::array({{{"id", "i1"}, {"gift_id", "5658"}, {"target_count", 10}}})}}));
  // The handler shares ownership of the counter and may be called from the server's side while the
  // test runs, hence the shared pointer and the atomic. Uploads of both features draw from this
  // one sequence.
  auto acks = std::make_shared<std::atomic<int>>(0);
  vendor.on("PUT", "/api/additional-features/*", [acks](const VendorCall&) {
    return VendorReply::ok({{"seq", ++*acks}});
  });

  testing::start_with_commands(f, std::make_shared<const CommandTable>(build_command_table()));
  // The live service is given the runtime and timer services, so it starts last. The timer service
  // is passed twice: as the sink of live events and as a target of the dispatch.
  f.shell.run_on_window_thread([&] {
    auto runtime = start_runtime_service(*f.app, {});
    auto timers = start_timed_feature_service(*f.app);
    start_live_ws_service(*f.app,
                          {.runtime = runtime, .timed_feature_sink = timers, .dispatch = {.timed_features = timers}},
                          vendor_room.settings());
  });
  // A refused command is reported here and yields null, so a check on the answer's fields fails
  // too instead of reading an error text as a result.
  auto call = [&](const std::string& command, Json args = Json::object()) {
    auto answer = f.shell.call("main", command, std::move(args));
    EXPECT_TRUE(answer.ok) << command << ": " << answer.body;
    return answer.ok ? answer.json() : Json();
  };
  // The latest state event of `event` whose payload passes `test`.
  auto find_state = [&](const std::string& event, const std::function<bool(const Json&)>& test) {
    // Null stands for "no such event yet", which is what the polling callers test for.
    Json found;
    for (const auto& e : f.shell.emitted())
      if (e.event == event && test(e.payload)) found = e.payload;
    return found;
  };

  // No configure command is sent to the timed features; room, token and server URL reach them
  // through this connection alone.
  const Json connect = {{"hostName", "@@anchor"},
                        {"roomTiktokId", "room-1"},
                        {"authorization", "tok"},
                        {"serverBaseUrl", vendor.base_url()}};
  ASSERT_EQ(call("live_ws_connect", {{"payload", connect}})["success"], true);
  ASSERT_TRUE(push.wait_connected());
  // The connection's room is loaded with the connection's token.
  ASSERT_TRUE(eventually([&] {
    // Both runtimes must be present before anything is pushed, since a message that arrives
    // earlier finds no runtime to count for.
    return !find_state("additional-runtime-timer-state",
                       [](const Json& p) { return p["roomTiktokId"] == "room-1" && p["runtimes"].contains("t1"); })
                .is_null() &&
           !find_state("additional-runtime-gift-rank-state", [](const Json& p) {
              return p["runtimes"].contains("g1");
            }).is_null();
  }));
  const auto lists = vendor.calls("GET", "/api/additional-features/timer");
  // Exactly one list request: the connection must not load the room twice.
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].query, "roomTiktokId=room-1");
  ASSERT_NE(lists[0].header("Authorization"), nullptr);
  EXPECT_EQ(*lists[0].header("Authorization"), "Bearer tok");

  // The messages carry different ids, because a repeated id would be taken for the same message
  // and dropped. They travel together in one compressed batch.
  Writer batch;
  fixtures::add_message(batch, "WebcastGiftMessage", gift(1, 42, 5658, 30), 1);
  fixtures::add_message(batch, "WebcastLikeMessage", like(2, 43, 25, 1002), 2);
  fixtures::add_message(batch, "WebcastSocialMessage", social(3, 44, 1), 3);
  push.send_binary(fixtures::envelope(1, "pb", "msg", wire::gzip_compress(batch.take())));

  // 30 coins at 2 s per 10: 6 s; 25 likes at 4 s per 10: 8 s; a follow: 10 s.
  const std::vector<std::int64_t> expected{6000, 8000, 10000};
  // Filled across polls on purpose: an acknowledged upload removes its events from the timer's
  // view, so no single state event has to list all three.
  std::map<std::int64_t, std::int64_t> shown;
  EXPECT_TRUE(eventually([&] {
    for (const auto& e : f.shell.emitted())
      if (e.event == "additional-runtime-timer-state") collect_adjustments(e.payload["runtimes"]["t1"], shown);
    return shown.size() >= expected.size();
  }));
  // The wait stops at three or more entries; the exact comparison then rejects a wrong amount or a
  // surplus adjustment.
  EXPECT_EQ(sorted_values(shown), expected);

  const std::string timer_upload = "/api/additional-features/timer/t1/snapshot";
  // The three adjustments may be spread over several uploads, or repeated in them, so they are
  // gathered by sequence as well.
  std::map<std::int64_t, std::int64_t> uploaded;
  EXPECT_TRUE(eventually([&] {
    for (const auto& c : vendor.calls("PUT", timer_upload)) collect_adjustments(c.json(), uploaded);
    return uploaded.size() >= expected.size();
  }));
  EXPECT_EQ(sorted_values(uploaded), expected);
  const auto timer_puts = vendor.calls("PUT", timer_upload);
  ASSERT_FALSE(timer_puts.empty());
  EXPECT_EQ(timer_puts.back().json()["status"], "running");
  EXPECT_GT(timer_puts.back().json()["totalMs"].get<std::int64_t>(), 600000);

  // The gift counts once for the goal's item of that gift.
  Json counted;
  EXPECT_TRUE(eventually([&] {
    for (const auto& c : vendor.calls("PUT", "/api/additional-features/gift-rank/g1/snapshot")) {
      const Json body = c.json();
      // An upload without this path gives null and is passed over. The count is 1 although the
      // gift is worth 30 coins: the goal counts gifts, not coins.
      if (body.value(Json::json_pointer("/config/items/0/current_count"), Json()) == 1) counted = body;
    }
    return !counted.is_null();
  }));
  EXPECT_TRUE(eventually([&] {
    // The same count must also reach the window, which learns it from state events and not from
    // the upload.
    return !find_state("additional-runtime-gift-rank-state", [](const Json& p) {
              return p.value(Json::json_pointer("/runtimes/g1/items/0/current_count"), Json()) == 1;
            }).is_null();
  }));
  (void)call("live_ws_disconnect");
}

}  // namespace
}  // namespace zelto::app
