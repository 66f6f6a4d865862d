// The interactive tools on the application's real services: a loopback push
// server sends comments and likes, the live room service hands them to the
// tools, a widget of each tool on the local widget server receives the
// sealed snapshot with them counted, and the vendor service receives the
// tools' snapshots.
#include "app_context/command_dispatch.hpp"
#include "commands/commands.hpp"
#include "live/live_ws_service.hpp"
#include "widget_links/local_widget_state.hpp"
#include "runtime/runtime_service.hpp"
#include "tools/tools_service.hpp"
#include "core/blocking.hpp"
#include "core/wire/gzip.hpp"
#include "core/wire/wire_encoder.hpp"
#include "fake_vendor/fake_vendor_service.hpp"
#include "frame_fixtures.hpp"
#include "live/tests/live_lookup_peers.hpp"
#include "live/tests/push_messages.hpp"
#include "support/fake_push_server.hpp"
#include "app_context/tests/test_support.hpp"
#include "widget_server/server.hpp"

#include "net/net_fixture.hpp"

#include <boost/url/parse.hpp>
#include <gtest/gtest.h>

namespace zelto::app {
namespace {

using Json = nlohmann::json;
using collector::testing::FakePushServer;
using fixtures::Writer;
using namespace testing::push;
using testing::LookupPeers;
using widget::nettest::eventually;
using widget::nettest::TestWidget;
using zelto::testing::FakeVendorService;
using namespace std::chrono_literals;

// Real services on real threads take part here, so results that arrive asynchronously are polled
// or waited for. Setup comes before traffic: links, running tools and connected widgets must all
// exist before the batch is sent.
TEST(ToolsEndToEnd, LiveCommentsAndLikesReachTheToolWidgetsAndTheVendor) {
  testing::AppFixture f("tools-end-to-end");
  LookupPeers vendor_room;
  FakePushServer push({});
  // The room lookup answers with the loopback push server's address, so the later connect command
  // reaches that server through the ordinary lookup.
  vendor_room.live_in("7001", push.url("/ws"));
  FakeVendorService vendor({.tls = false});

  auto settings = std::make_shared<widget::LocalWidgetServerSettings>();
  // Port 0 lets the system choose a free port. The widgets below take the chosen one from the
  // resolved URL.
  settings->port = 0;
  f.app->services().add<widget::LocalWidgetServerSettings>(settings);
  testing::start_with_commands(f, std::make_shared<const CommandTable>(build_command_table()));
  // Built on the window thread in order of dependency: the tools need the widgets, and the live
  // service needs the runtime, the tools and the widgets.
  f.shell.run_on_window_thread([&] {
    auto [runtime, widgets] = start_runtime_with_widgets(*f.app);
    auto tools = make_tools_service(*f.app, widgets);
    // One object is registered under three types, so a lookup by any of them reaches the same
    // tools state.
    f.app->services().add<ToolsService>(tools);
    f.app->services().add<InteractiveToolsInput>(tools);
    f.app->services().add<LiveLikeBoardControl>(tools);
    start_live_ws_service(*f.app, {.runtime = runtime, .like_board = tools, .dispatch = {.tools = tools, .widgets = widgets}},
                          vendor_room.settings());
  });
  // A refused command records a test failure even inside a polled condition, and yields a null
  // value. Polling therefore tolerates an answer that is not yet the wanted one, but not a
  // refusal.
  auto call = [&](const std::string& command, Json args = Json::object()) {
    auto answer = f.shell.call("main", command, std::move(args));
    EXPECT_TRUE(answer.ok) << command << ": " << answer.body;
    return answer.ok ? answer.json() : Json();
  };

  ASSERT_TRUE(eventually([&] {
    return call("local_widget_set_user_token", {{"payload", {{"userToken", "user-1"}}}}) == Json{{"success", true}};
  }));
  // Both links share one token, which the vote and board configs below repeat as widgetToken. Only
  // the kind tells the vote's link from the board's.
  const Json links = {{{"code", "vote-code"}, {"kind", "voting-tool"}, {"token", "w-tools"}, {"userToken", "user-1"}},
                      {{"code", "like-code"}, {"kind", "like-board"}, {"token", "w-tools"}, {"userToken", "user-1"}}};
  ASSERT_EQ(call("local_widget_sync_runtime_links", {{"payload", {{"links", links}}}})["count"], 2);

  const Json credentials = {{"accessToken", "tok"}, {"serverBaseUrl", vendor.base_url()}};
  Json vote_payload = credentials;
  // The options carry text but no id. In this match mode a comment can vote by an option's text or
  // by its number, and the batch below uses one of each.
  vote_payload["configs"] = Json::array({{{"id", "v1"},
                                          {"roomTiktokId", "room-1"},
                                          {"widgetToken", "w-tools"},
                                          {"config", {{"durationSeconds", 600}, {"voteMatchMode", "option_id_or_text"},
                                                      {"options", {{{"text", "Red"}}, {{"text", "Blue"}}}}}}}});
  call("additional_runtime_voting_configure", {{"payload", vote_payload}});
  Json start_vote = credentials;
  start_vote["configId"] = "v1";
  ASSERT_EQ(call("additional_runtime_voting_start", {{"payload", start_vote}})["success"], true);
  Json board_payload = credentials;
  board_payload["config"] = {{"id", "b1"}, {"roomTiktokId", "room-1"}, {"widgetToken", "w-tools"}};
  call("additional_runtime_like_board_configure", {{"payload", board_payload}});
  ASSERT_EQ(call("additional_runtime_like_board_start", {{"payload", credentials}})["success"], true);

  Json resolved;
  ASSERT_TRUE(eventually([&] {
    // Polled until the answer is local, because only then does the URL carry the port the two
    // widgets connect to.
    resolved = call("resolve_widget_local_url", {{"payload", "https://widgets.example/w"}});
    return resolved["local"] == true;
  }));
  auto url = boost::urls::parse_uri(resolved["url"].get<std::string>());
  ASSERT_TRUE(url.has_value());
  auto handle = f.app->services().get<widget::LocalWidgetState>()->handle();
  ASSERT_TRUE(handle.has_value());
  TestWidget vote_widget(f.runtime.executor(), url->port_number());
  TestWidget like_widget(f.runtime.executor(), url->port_number());
  ASSERT_TRUE(vote_widget.connect("/realtime/vote-code").ok());
  ASSERT_TRUE(like_widget.connect("/realtime/like-code").ok());

  // This base URL names the lookup peers, while the credentials above name the vendor service.
  // Room lookups and snapshot uploads thus go to two different servers.
  const Json connect = {{"hostName", "@@anchor"},
                        {"authorization", "tok"},
                        {"serverBaseUrl", "http://" + vendor_room.product.authority()}};
  ASSERT_EQ(call("live_ws_connect", {{"payload", connect}})["success"], true);
  // The batch is sent once and not repeated, so the connection must stand before it goes out.
  ASSERT_TRUE(push.wait_connected());
  Writer batch;
  // User 42's " blue " counts for "Blue" despite the spaces and the lower case, and user 43's "1"
  // counts for the first option, \"Red\". Each option ends with one vote.
  fixtures::add_message(batch, "WebcastChatMessage", chat(1, 42, " blue "), 1);
  fixtures::add_message(batch, "WebcastChatMessage", chat(2, 43, "1"), 2);
  // The likes add 5 and 9, so the board must total 14, and user 43 leads the likers with 9 against
  // 5.
  fixtures::add_message(batch, "WebcastLikeMessage", like(3, 42, 5, 1003), 3);
  fixtures::add_message(batch, "WebcastLikeMessage", like(4, 43, 9, 1004), 4);
  push.send_binary(fixtures::envelope(1, "pb", "msg", wire::gzip_compress(batch.take())));

  // Read until the tool's widget shows what the live traffic counted.
  auto read_until = [](TestWidget& w, const widget::LinkKey& key, const std::function<bool(const Json&)>& done) {
    // Snapshots sent before everything was counted are skipped, as are frames of other types. A
    // failed read gives up at once, and 100 frames is the upper limit.
    for (int i = 0; i < 100; ++i) {
      auto frame = w.read_sealed(key);
      if (!frame.ok()) return false;
      if ((*frame)["type"] == "snapshot" && done((*frame)["payload"])) return true;
    }
    return false;
  };
  // The server derives the key from the link's code, so each widget's frames are opened with the
  // key of its own link.
  EXPECT_TRUE(read_until(vote_widget, handle->server->derive_link_key("vote-code"), [](const Json& p) {
    const Json& results = p["snapshot"]["results"];
    return results.size() == 2 && results[0]["votes"] == 1 && results[1]["votes"] == 1;
  }));
  EXPECT_TRUE(read_until(like_widget, handle->server->derive_link_key("like-code"), [](const Json& p) {
    return p["snapshot"]["totalValue"] == 14 && p["snapshot"]["likers"][0]["userId"] == "43";
  }));

  EXPECT_TRUE(vendor.wait_calls(1, "PUT", "/api/additional-features/voting-tool/v1/snapshot"));
  // The board uploads on two channels, an ordinary snapshot and the full ranking, and each has its
  // own route.
  EXPECT_TRUE(vendor.wait_calls(1, "PUT", "/api/additional-features/like-board/b1/snapshot"));
  EXPECT_TRUE(vendor.wait_calls(1, "PUT", "/api/additional-features/like-board/b1/full-snapshot"));
  (void)call("live_ws_disconnect");
  // The connection's end ends the running board.
  auto tools = f.app->services().get<ToolsService>();
  // The live room posts the board's end to the tools without waiting for it, so the status is
  // polled after the disconnect.
  EXPECT_TRUE(eventually([&] {
    auto board = block_on(f.runtime.executor(), tools->like_board_value(), 5s);
    return board.ok() && (*board)["snapshot"]["status"] == "ended";
  }));
}

}  // namespace
}  // namespace zelto::app
