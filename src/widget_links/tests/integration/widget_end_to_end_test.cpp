// The widget server through the program: the service set-up over the
// headless shell, every step a command the user interface sends by name,
// and a widget connected over a real loopback socket to the port the
// listener bound.
#include "app_context/command_dispatch.hpp"
#include "runtime/runtime_service.hpp"
#include "app/service_setup.hpp"
#include "runtime_engine/gift_intake.hpp"
#include "runtime_engine/manager.hpp"
#include "support/closed_port.hpp"
#include "app/tests/program_services.hpp"
#include "app_context/tests/test_support.hpp"
#include "widget_server/server.hpp"

// The loopback widget client of the widget server's own tests.
#include "net/net_fixture.hpp"

#include <boost/url/parse.hpp>
#include <gtest/gtest.h>

#include <string>

namespace zelto::app {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using widget::nettest::eventually;
using widget::nettest::TestWidget;

constexpr const char* kLinkCode = "e2e-link-code";
constexpr const char* kWidgetToken = "w-e2e";
constexpr const char* kUserToken = "user-e2e";

Json link_entry(const char* token) {
  return Json{{"code", kLinkCode}, {"kind", "main"}, {"token", token}, {"userToken", kUserToken}};
}

// A free round of two anchors; the vendor address is a loopback port that
// refuses connections, so nothing leaves the machine.
Json free_configure_payload(const std::string& vendor) {
  return Json{{"roomId", "7000"},
              {"roomTiktokId", "room-1"},
              {"sessionId", "s1"},
              {"sessionStatus", "running"},
              {"currentRound", 1},
              {"accessToken", "tok-e2e-123456"},
              {"serverBaseUrl", vendor},
              {"preset",
               {{"id", "p1"},
                {"name", "Friday"},
                {"mode", "free"},
                {"widgetToken", kWidgetToken},
                {"anchors", {{{"id", "a1"}, {"name", "Anna"}}, {{"id", "a2"}, {"name", "Bea"}}}},
                {"config", {{"free", {{"roundDuration", 600}}}}}}}};
}

engine::LiveGiftEvent rose(std::string id, std::int64_t quantity) {
  engine::LiveGiftEvent gift;
  gift.userId = "u1";
  gift.nickname = "Uma";
  gift.giftId = "5655";
  gift.giftName = "Rose";
  gift.msgId = id;
  gift.messageId = id;
  gift.unitPrice = 10;
  gift.quantity = quantity;
  return gift;
}

class WidgetThroughTheProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::start_program_services(f);
  }

  Json call(const std::string& command, Json args = Json::object()) {
    auto answer = f.shell.call("main", command, std::move(args));
    EXPECT_TRUE(answer.ok) << command << ": " << answer.body;
    return answer.ok ? answer.json() : Json();
  }

  // The runtime actor starts the widget server as it first runs.
  void set_user_token_once_ready() {
    ASSERT_TRUE(eventually([&] {
      return call("local_widget_set_user_token", {{"payload", {{"userToken", kUserToken}}}}) == Json{{"success", true}};
    }));
  }

  // The port as the user interface learns it: a remote widget address
  // rewritten onto the local server, once the listener is up.
  std::uint16_t local_port() {
    Json answer;
    EXPECT_TRUE(eventually([&] {
      answer = call("resolve_widget_local_url", {{"payload", "https://widgets.example/w/index.html"}});
      return answer["local"] == true;
    })) << answer.dump();
    if (answer["local"] != true) return 0;
    const std::string text = answer["url"].get<std::string>();
    auto url = boost::urls::parse_uri(text);
    EXPECT_TRUE(url.has_value());
    EXPECT_EQ(url->host(), "127.0.0.1");
    EXPECT_EQ(url->path(), "/w/index.html");
    return url ? url->port_number() : 0;
  }

  bool post_gift(std::string id, std::int64_t quantity) {
    auto service = f.app->services().get<RuntimeService>();
    if (!service) return false;
    engine::LiveGiftEvent gift = rose(std::move(id), quantity);
    return service->post_job(engine::RuntimeJob([gift](engine::RuntimeManager& manager, std::int64_t now) {
      return engine::run_gift_event_job(manager, now, gift);
    }));
  }

  // Reads sealed frames until one satisfies `want`; heartbeat replies and
  // intermediate states are passed over.
  template <class Pred>
  Result<Json> read_until(TestWidget& w, const widget::LinkKey& key, Pred want) {
    for (int i = 0; i < 200; ++i) {
      auto frame = w.read_sealed(key);
      if (!frame.ok()) return frame;
      if (want(*frame)) return frame;
    }
    return fail("no such frame");
  }

  testing::AppFixture f{"widget-e2e"};
  collector::testing::ClosedPort vendor;
};

TEST_F(WidgetThroughTheProgram, AWidgetFollowsAFreeRoundFromFirstSnapshotToTheRebind) {
  set_user_token_once_ready();
  EXPECT_EQ(call("local_widget_sync_runtime_links", {{"payload", {{"links", {link_entry(kWidgetToken)}}}}}),
            (Json{{"count", 1}, {"success", true}}));
  Json configured = call("runtime_configure", {{"payload", free_configure_payload("http://" + vendor.authority())}});
  ASSERT_EQ(configured["success"], true) << configured.dump();
  Json started = call("runtime_start");
  ASSERT_EQ(started["success"], true) << started.dump();
  EXPECT_EQ(started["snapshot"]["roundStatus"], "running");

  const std::uint16_t port = local_port();
  ASSERT_NE(port, 0);
  auto handle = f.app->services().get<widget::LocalWidgetState>()->handle();
  ASSERT_TRUE(handle.has_value());
  const widget::LinkKey key = handle->server->derive_link_key(kLinkCode);

  TestWidget w(f.runtime.executor(), port);
  ASSERT_TRUE(w.connect(std::string("/realtime/") + kLinkCode).ok());
  auto first = w.read_sealed(key);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ((*first)["type"], "snapshot");
  EXPECT_EQ((*first)["widget"], "main");
  EXPECT_EQ((*first)["payload"]["roundStatus"], "running") << first->dump();

  // Gifts as the live room hands them to the runtime: each one ends up in a
  // sealed state frame with the round's running total.
  ASSERT_TRUE(post_gift("m1", 3));
  auto after_first = read_until(w, key, [](const Json& m) {
    return m["type"] == "state" && m["payload"]["totalDiamonds"] == 30;
  });
  ASSERT_TRUE(after_first.ok()) << after_first.error();
  EXPECT_EQ((*after_first)["widget"], "main");
  ASSERT_TRUE(post_gift("m2", 2));
  auto after_second = read_until(w, key, [](const Json& m) {
    return m["type"] == "state" && m["payload"]["totalDiamonds"] == 50;
  });
  ASSERT_TRUE(after_second.ok()) << after_second.error();
  EXPECT_GT((*after_second)["seq"].get<double>(), (*after_first)["seq"].get<double>());

  ASSERT_TRUE(w.send_sealed(key, R"({"type":"heartbeat"})", widget::EnvelopeDirection::client_to_server).ok());
  auto beat = read_until(w, key, [](const Json& m) { return m["type"] == "heartbeat"; });
  ASSERT_TRUE(beat.ok()) << beat.error();
  EXPECT_TRUE((*beat)["ts"].is_number_integer());

  // A link left out of the table keeps its running widget; a new one is refused.
  EXPECT_EQ(call("local_widget_sync_runtime_links", {{"payload", {{"links", Json::array()}}}})["count"], 0);
  TestWidget late(f.runtime.executor(), port);
  EXPECT_EQ(late.connect(std::string("/realtime/") + kLinkCode).error(), "HTTP 404: unknown runtime link");
  ASSERT_TRUE(w.send_text(R"({"type":"heartbeat"})").ok());
  ASSERT_TRUE(read_until(w, key, [](const Json& m) { return m["type"] == "heartbeat"; }).ok());

  // The code given another entry closes the widget with the rebind code.
  EXPECT_EQ(call("local_widget_sync_runtime_links", {{"payload", {{"links", {link_entry(kWidgetToken)}}}}})["count"], 1);
  EXPECT_EQ(call("local_widget_sync_runtime_links", {{"payload", {{"links", {link_entry("w-other")}}}}})["count"], 1);
  auto closed = w.read_close();
  ASSERT_TRUE(closed.ok()) << closed.error();
  EXPECT_EQ(closed->first, 1012);
  EXPECT_EQ(closed->second, "runtime link rebound");
}

TEST_F(WidgetThroughTheProgram, TheListenerStopsWithTheUserTokenAndUrlsAreNoLongerRewritten) {
  set_user_token_once_ready();
  ASSERT_NE(local_port(), 0);
  EXPECT_EQ(call("local_widget_set_user_token", {{"payload", Json::object()}}), (Json{{"success", true}}));
  Json answer;
  EXPECT_TRUE(eventually([&] {
    answer = call("resolve_widget_local_url", {{"payload", "https://widgets.example/w/index.html"}});
    return answer["local"] == false;
  }));
  EXPECT_EQ(answer["url"], "https://widgets.example/w/index.html");
}

}  // namespace
}  // namespace zelto::app
