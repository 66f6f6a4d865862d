// The daily check-in on the application's real services: a loopback push
// server sends a comment, a gift and a share of three viewers; the live room
// service hands them to the check-in service, which has loaded the room's
// registration from the product server on connecting, uploads the three
// check-ins there with the connection's token and shows the stamps in its
// state event.
#include "check_in/check_in_service.hpp"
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

#include "net/net_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace zelto::app {
namespace {

using Json = nlohmann::json;
using collector::testing::FakePushServer;
using fixtures::Writer;
using namespace testing::push;
using testing::LookupPeers;
using widget::nettest::eventually;
using zelto::testing::FakeVendorService;
using zelto::testing::VendorCall;
using zelto::testing::VendorReply;

constexpr const char* kPrefix = "/api/additional-features/check-in";

// The product server's check-in routes: the room's registration, its empty
// stored board, and a users route that stamps every viewer it is sent and
// counts the room's viewers so far.
struct CheckInVendor {
  explicit CheckInVendor(FakeVendorService& vendor) {
    const Json config = {{"enabled", true}, {"commentEnabled", true}, {"giftEnabled", true}, {"shareEnabled", true}};
    vendor.reply("GET", kPrefix, VendorReply::ok({{"id", "cfg-1"}, {"configJson", config.dump()}, {"widgetToken", "w-1"}}));
    vendor.reply("GET", std::string(kPrefix) + "/cfg-1/full-snapshot", VendorReply::ok(Json::object()));
    vendor.on("PUT", std::string(kPrefix) + "/*", [this](const VendorCall& call) {
      if (call.path != std::string(kPrefix) + "/cfg-1/users") return VendorReply::ok();
      const Json body = call.json();
      std::lock_guard lock(mutex);
      Json users = Json::array();
      for (const Json& user : body["users"]) {
        const std::string action = user["action"];
        actions[user["userId"]] = action;
        Json record = {{"userId", user["userId"]}, {"stamped", true}, {"lastCheckInDate", body["today"]},
                       {"name", user["name"]},     {"days", 1},       {"week", Json::array()}};
        record[action == "comment" ? "todayComment" : action == "gift" ? "todayGift" : "todayShare"] = true;
        users.push_back(std::move(record));
      }
      return VendorReply::ok({{"users", users}, {"total", actions.size()}});
    });
  }
  std::map<std::string, std::string> uploaded() {
    std::lock_guard lock(mutex);
    return actions;
  }

  std::mutex mutex;
  std::map<std::string, std::string> actions;  // viewer → action uploaded
};

TEST(CheckInEndToEnd, LiveCommentGiftAndShareCheckViewersInAtTheVendorAndInTheStateEvent) {
  testing::AppFixture f("check-in-end-to-end");
  LookupPeers vendor_room;
  FakePushServer push({});
  vendor_room.live_in("7001", push.url("/ws"));
  // One product server: the live room's lookups and the check-in's routes.
  FakeVendorService vendor({.tls = false});
  vendor.on("GET", "/api/live-client/*", [&](const VendorCall& call) {
    const auto reply = vendor_room.product_api({call.method, call.path + "?" + call.query, {}, call.body});
    return VendorReply::text(reply.status, reply.body);
  });
  CheckInVendor check_in_routes(vendor);

  testing::start_with_commands(f, std::make_shared<const CommandTable>(build_command_table()));
  f.shell.run_on_window_thread([&] {
    auto runtime = start_runtime_service(*f.app);
    auto check_in = start_check_in_service(*f.app).service;
    start_live_ws_service(*f.app, {.runtime = runtime, .check_in_sink = check_in, .dispatch = {.check_in = check_in}},
                          vendor_room.settings());
  });
  auto call = [&](const std::string& command, Json args = Json::object()) {
    auto answer = f.shell.call("main", command, std::move(args));
    EXPECT_TRUE(answer.ok) << command << ": " << answer.body;
    return answer.ok ? answer.json() : Json();
  };

  const Json connect = {{"hostName", "@@anchor"},
                        {"roomTiktokId", "anchor-room"},
                        {"authorization", "tok"},
                        {"serverBaseUrl", vendor.base_url()}};
  ASSERT_EQ(call("live_ws_connect", {{"payload", connect}})["success"], true);
  ASSERT_TRUE(push.wait_connected());
  // The connection's room loads its registration before any viewer acts.
  ASSERT_TRUE(vendor.wait_calls(1, "GET", std::string(kPrefix) + "/cfg-1/full-snapshot"));
  EXPECT_EQ(vendor.calls("GET", kPrefix).at(0).query, "roomTiktokId=anchor-room");
  auto service = f.app->services().get<CheckInService>();
  ASSERT_TRUE(service);
  ASSERT_TRUE(eventually([&] { return service->last_state()["runtimes"].contains("cfg-1"); }));

  Writer batch;
  fixtures::add_message(batch, "WebcastChatMessage", chat(1, 42, "hello", "Ann"), 1);
  fixtures::add_message(batch, "WebcastGiftMessage", gift(2, 43, 5658, 30, "Bo", "https://p16.example/perfume.png"), 2);
  fixtures::add_message(batch, "WebcastSocialMessage", social(3, 44, 3, "Cy"), 3);
  fixtures::add_message(batch, "WebcastChatMessage", chat(4, 42, "again", "Ann"), 4);  // once a day
  push.send_binary(fixtures::envelope(1, "pb", "msg", wire::gzip_compress(batch.take())));

  ASSERT_TRUE(eventually([&] { return check_in_routes.uploaded().size() == 3; }));
  EXPECT_EQ(check_in_routes.uploaded(),
            (std::map<std::string, std::string>{{"42", "comment"}, {"43", "gift"}, {"44", "share"}}));
  // The stand-in logs a call after its route has answered: the last upload
  // may still be on its way into the log.
  std::vector<VendorCall> uploads;
  std::size_t viewers = 0;
  EXPECT_TRUE(eventually([&] {
    uploads = vendor.calls("PUT", std::string(kPrefix) + "/cfg-1/users");
    viewers = 0;
    for (const auto& upload : uploads) viewers += upload.json()["users"].size();
    return viewers >= 3;
  }));
  for (const auto& upload : uploads) EXPECT_EQ(*upload.header("Authorization"), "Bearer tok");
  EXPECT_EQ(viewers, 3u);  // the second comment of the day is not sent

  // The state event shows the first stamp and counts the three viewers.
  auto shown = [&](const std::function<bool(Json)>& match) {
    for (const auto& e : f.shell.emitted()) {
      if (e.event != kCheckInStateEvent) continue;
      Json view = e.payload.value("/runtimes/cfg-1"_json_pointer, Json());
      if (view.is_object() && match(view)) return true;
    }
    return false;
  };
  EXPECT_TRUE(eventually([&] {
    return shown([](Json view) { return view["userCount"] == 3 && view["consecutiveDays"] == 1; });
  }));
  EXPECT_TRUE(eventually([&] {
    return shown([](Json view) {
      Json event = view.value("currentEvent", Json());
      return view["phase"] == "show" && event.is_object() && event["userName"] == "Ann" && event["comment"] == true &&
             event["streakDays"] == 1;
    });
  }));
  (void)call("live_ws_disconnect");
}

}  // namespace
}  // namespace zelto::app
