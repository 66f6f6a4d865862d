// Gifts from a live room's push channel all the way to a widget: a loopback
// push server sends an encoded gift, the live room service and the frame
// dispatcher hand it to the runtime, and the widget connected to the local
// widget server gets the sealed state with the round's new total.
#include "app_context/command_dispatch.hpp"
#include "commands/commands.hpp"
#include "live/live_ws_service.hpp"
#include "widget_links/local_widget_state.hpp"
#include "runtime/runtime_service.hpp"
#include "core/wire/gzip.hpp"
#include "core/wire/wire_encoder.hpp"
#include "frame_fixtures.hpp"
#include "live/tests/live_lookup_peers.hpp"
#include "support/closed_port.hpp"
#include "support/fake_push_server.hpp"
#include "app_context/tests/test_support.hpp"
#include "widget_server/server.hpp"

// The loopback widget client of the widget server's own tests.
#include "net/net_fixture.hpp"

#include <boost/url/parse.hpp>
#include <gtest/gtest.h>

namespace zelto::app {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using collector::testing::FakePushServer;
using fixtures::Bytes;
using fixtures::Writer;
using testing::LookupPeers;
using widget::nettest::eventually;
using widget::nettest::TestWidget;

// One TikTok gift message: `repeat` roses of `diamonds` each.
Bytes gift_frame(std::int64_t msg_id, std::int32_t repeat, std::int32_t diamonds) {
  Writer gift;
  gift.message_field(1, [&](Writer& c) { c.varint_field(2, msg_id).varint_field(4, 1700000000); });
  gift.varint_field(2, 5655).varint_field(5, repeat);
  gift.message_field(7, [](Writer& u) { u.varint_field(1, 42).string_field(3, "Ann"); });
  gift.message_field(15, [&](Writer& g) { g.varint_field(12, diamonds).string_field(16, "Rose"); });
  Writer batch;
  fixtures::add_message(batch, "WebcastGiftMessage", gift.take(), static_cast<std::uint64_t>(msg_id));
  return fixtures::envelope(static_cast<std::uint64_t>(msg_id), "pb", "msg", wire::gzip_compress(batch.take()));
}

TEST(WidgetThroughTheLiveRoom, AGiftFromThePushChannelReachesTheWidgetSealed) {
  testing::AppFixture f("widget-live-room");
  // The room API (TLS) and the product server that names the push address.
  LookupPeers vendor;
  FakePushServer push({});
  vendor.live_in("7001", push.url("/ws"));
  collector::testing::ClosedPort uplink;

  // The set-up steps of the program that these services need, with the live
  // room service pointed at the loopback vendor instead of the real hosts.
  auto settings = std::make_shared<widget::LocalWidgetServerSettings>();
  settings->port = 0;
  f.app->services().add<widget::LocalWidgetServerSettings>(settings);
  testing::start_with_commands(f, std::make_shared<const CommandTable>(build_command_table()));
  f.shell.run_on_window_thread([&] {
    auto [runtime, widgets] = start_runtime_with_widgets(*f.app);
    start_live_ws_service(*f.app, {.runtime = runtime, .dispatch = {.widgets = widgets}}, vendor.settings());
  });
  auto call = [&](const std::string& command, Json args = Json::object()) {
    auto answer = f.shell.call("main", command, std::move(args));
    EXPECT_TRUE(answer.ok) << command << ": " << answer.body;
    return answer.ok ? answer.json() : Json();
  };

  ASSERT_TRUE(eventually([&] {
    return call("local_widget_set_user_token", {{"payload", {{"userToken", "user-1"}}}}) == Json{{"success", true}};
  }));
  const Json link = {{"code", "live-code"}, {"kind", "main"}, {"token", "w-live"}, {"userToken", "user-1"}};
  ASSERT_EQ(call("local_widget_sync_runtime_links", {{"payload", {{"links", {link}}}}})["count"], 1);
  const Json configure = {
      {"roomId", "7001"}, {"roomTiktokId", "room-1"}, {"sessionId", "s1"}, {"sessionStatus", "running"},
      {"currentRound", 1}, {"accessToken", "tok-live-123456"}, {"serverBaseUrl", "http://" + uplink.authority()},
      {"preset",
       {{"id", "p1"}, {"name", "Friday"}, {"mode", "free"}, {"widgetToken", "w-live"},
        {"anchors", {{{"id", "a1"}, {"name", "Anna"}}, {{"id", "a2"}, {"name", "Bea"}}}},
        {"config", {{"free", {{"roundDuration", 600}}}}}}}};
  ASSERT_EQ(call("runtime_configure", {{"payload", configure}})["success"], true);
  ASSERT_EQ(call("runtime_start")["success"], true);

  Json resolved;
  ASSERT_TRUE(eventually([&] {
    resolved = call("resolve_widget_local_url", {{"payload", "https://widgets.example/w"}});
    return resolved["local"] == true;
  }));
  const std::string url_text = resolved["url"].get<std::string>();
  auto url = boost::urls::parse_uri(url_text);
  ASSERT_TRUE(url.has_value());
  auto handle = f.app->services().get<widget::LocalWidgetState>()->handle();
  ASSERT_TRUE(handle.has_value());
  const widget::LinkKey key = handle->server->derive_link_key("live-code");
  TestWidget w(f.runtime.executor(), url->port_number());
  ASSERT_TRUE(w.connect("/realtime/live-code").ok());
  auto first = w.read_sealed(key);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ((*first)["type"], "snapshot");

  const Json connect = {{"hostName", "@@anchor"}, {"authorization", "tok"}, {"serverBaseUrl", "http://" + vendor.product.authority()}};
  EXPECT_EQ(call("live_ws_connect", {{"payload", connect}}), (Json{{"roomId", "7001"}, {"success", true}}));
  ASSERT_TRUE(push.wait_connected());
  push.send_binary(gift_frame(9001, 3, 10));

  Result<Json> frame = fail("nothing read");
  for (int i = 0; i < 100; ++i) {
    frame = w.read_sealed(key);
    if (!frame.ok() || ((*frame)["type"] == "state" && (*frame)["payload"]["totalDiamonds"] == 30)) break;
  }
  ASSERT_TRUE(frame.ok()) << frame.error();
  EXPECT_EQ((*frame)["payload"]["totalDiamonds"], 30);
  (void)call("live_ws_disconnect");
}

}  // namespace
}  // namespace zelto::app
