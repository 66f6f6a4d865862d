// The collector log on the application's real services: the live room
// connects to a loopback push server, reports the attempt to the product
// server's collector-log routes, and the gifts the push server sends reach
// those routes as one gift batch of the connection; the disconnect closes it.
#include "collector_log/collector_log_service.hpp"

#include "app_context/command_dispatch.hpp"
#include "commands/commands.hpp"
#include "live/live_ws_service.hpp"
#include "runtime/runtime_service.hpp"
#include "core/wire/gzip.hpp"
#include "core/wire/wire_encoder.hpp"
#include "fake_vendor/fake_vendor_service.hpp"
#include "frame_fixtures.hpp"
#include "live/tests/live_lookup_peers.hpp"
#include "live/tests/push_messages.hpp"
#include "support/fake_push_server.hpp"
#include "app_context/tests/test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace zelto::app {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using collector::testing::FakePushServer;
using fixtures::Writer;
using namespace testing::push;
using testing::LookupPeers;
using zelto::testing::FakeVendorService;
using zelto::testing::VendorCall;
using zelto::testing::VendorReply;

TEST(CollectorLogEndToEnd, PushedGiftsReachTheVendorAsOneBatchOfTheReportedConnection) {
  testing::AppFixture f("collector-log-end-to-end");
  LookupPeers vendor_room;
  // The push server's address goes into the room lookup's answer, so the live service finds the
  // loopback socket by its usual lookup instead of being told it.
  FakePushServer push({});
  vendor_room.live_in("7001", push.url("/ws"));
  FakeVendorService vendor({.tls = false});
  // Room lookups are handed on to the lookup peers, with path and query joined again. The handler
  // holds vendor_room by reference, which works because vendor is declared later and so is
  // destroyed first.
  vendor.on("GET", "/api/live-client/*", [&](const VendorCall& call) {
    const auto reply = vendor_room.product_api({call.method, call.path + "?" + call.query, {}, call.body});
    return VendorReply::text(reply.status, reply.body);
  });
  // The id 41 from this answer has to come back twice: in the path of the status updates and as
  // connectionLogId in the gift batch.
  vendor.reply("POST", "/collector-logs/connections/start", VendorReply::ok({{"id", 41}}));
  vendor.reply("PATCH", "/collector-logs/connections/*", VendorReply::ok());
  vendor.reply("POST", "/collector-logs/gifts/batch", VendorReply::ok());

  testing::start_with_commands(f, std::make_shared<const CommandTable>(build_command_table()));
  // The order matters: the live service is given the log's two entries, one for the connection's
  // lifecycle and one for the gifts, so the log has to be started before it.
  f.shell.run_on_window_thread([&] {
    auto log = start_collector_log_service(*f.app);
    auto runtime = start_runtime_service(*f.app);
    start_live_ws_service(*f.app,
                          {.runtime = runtime, .collector_log = log.live_log, .dispatch = {.collector_gift_log = log.gift_log}},
                          vendor_room.settings());
  });
  // A failed command is recorded with its answer and yields null JSON, so the test goes on to the
  // caller's own check.
  auto call = [&](const std::string& command, Json args = Json::object()) {
    auto answer = f.shell.call("main", command, std::move(args));
    EXPECT_TRUE(answer.ok) << command << ": " << answer.body;
    return answer.ok ? answer.json() : Json();
  };

  // The "@@" before the name is stripped on the way: the start report below carries "anchor".
  const Json connect = {{"hostName", "@@anchor"},
                        {"roomTiktokId", "anchor-room"},
                        {"authorization", "tok-live-123456"},
                        {"serverBaseUrl", vendor.base_url()}};
  ASSERT_EQ(call("live_ws_connect", {{"payload", connect}})["success"], true);
  ASSERT_TRUE(push.wait_connected());
  // Waiting for the CONNECTED update before any gift is pushed fixes the order of the PATCH calls:
  // index 0 is this one, index 1 the disconnect.
  ASSERT_TRUE(vendor.wait_calls(1, "PATCH", "/collector-logs/connections/41"));

  // Three messages share one compressed frame, with a chat between the two gifts, to show that the
  // chat neither enters the batch nor uses up a gift number.
  Writer batch;
  fixtures::add_message(batch, "WebcastGiftMessage", gift(1, 43, 5658, 30, "Bo"), 1);
  fixtures::add_message(batch, "WebcastChatMessage", chat(2, 42, "hello", "Ann"), 2);
  fixtures::add_message(batch, "WebcastGiftMessage", gift(3, 44, 5655, 1, "Cy"), 3);
  push.send_binary(fixtures::envelope(1, "pb", "msg", wire::gzip_compress(batch.take())));

  // The ticker sends what has waited a second.
  ASSERT_TRUE(vendor.wait_calls(1, "POST", "/collector-logs/gifts/batch", 10s));
  const auto starts = vendor.calls("POST", "/collector-logs/connections/start");
  ASSERT_EQ(starts.size(), 1u);
  const Json start = starts[0].json();
  EXPECT_EQ(start["tiktokId"], "anchor");
  EXPECT_EQ(start["collectLine"], "direct");
  EXPECT_EQ(start["connectionType"], "MANUAL");
  EXPECT_EQ(*starts[0].header("Authorization"), "Bearer tok-live-123456");
  // The token belongs in the header alone, so no request body the vendor received, on whatever
  // route, may contain it.
  for (const auto& c : vendor.calls()) EXPECT_EQ(c.body.find("tok-live-123456"), std::string::npos) << c.path;

  const auto connected = vendor.calls("PATCH", "/collector-logs/connections/41").at(0).json();
  EXPECT_EQ(connected["status"], "CONNECTED");

  const Json body = vendor.calls("POST", "/collector-logs/gifts/batch").at(0).json();
  EXPECT_EQ(body["connectionLogId"], 41);
  EXPECT_EQ(body["clientConnectionId"], start["clientConnectionId"]);
  ASSERT_EQ(body["gifts"].size(), 2u);
  EXPECT_EQ(body["gifts"][0]["senderUserId"], "43");
  EXPECT_EQ(body["gifts"][0]["giftId"], "5658");
  EXPECT_EQ(body["gifts"][0]["unitPrice"], 30);
  EXPECT_EQ(body["gifts"][1]["senderUserId"], "44");
  // The second gift is number 2 although it was the third message of the frame: the sequence
  // counts gifts, not messages.
  EXPECT_EQ(body["gifts"][1]["sourceEventId"], start["clientConnectionId"].get<std::string>() + ":2-0");

  (void)call("live_ws_disconnect");
  // The count includes the earlier CONNECTED update, so two calls mean that the closing one has
  // arrived.
  ASSERT_TRUE(vendor.wait_calls(2, "PATCH", "/collector-logs/connections/41"));
  const Json closed = vendor.calls("PATCH", "/collector-logs/connections/41").at(1).json();
  EXPECT_EQ(closed["status"], "DISCONNECTED");
  EXPECT_EQ(closed["disconnectReasonType"], "MANUAL");
}

}  // namespace
}  // namespace zelto::app
