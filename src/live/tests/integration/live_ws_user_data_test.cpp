// `live_ws_resolve_live_user_data` through the dispatcher, against the
// loopback room API and product server: which source answers, what the
// caller is told for every kind of answer, the one retry of a room that is
// not known yet, and the room API's cool-down that the command shares with
// the connection flows.
#include "commands/live_ws_commands.hpp"

#include "live/tests/live_lookup_peers.hpp"
#include "live/tests/live_ws_fixture.hpp"

#include <gtest/gtest.h>

namespace zelto::app {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using collector::testing::CannedReply;
using testing::LiveWsFixture;
using testing::LookupPeers;
using testing::no_room;
using testing::room_answer;
using testing::user_data;
using zelto::testing::eventually;

constexpr const char* kCommand = "live_ws_resolve_live_user_data";

// Both live flags carry the same value, and roomInfo repeats the room. An empty room with `live`
// false is the off-air answer that Douyin gets.
Json resolved(const std::string& room, bool live) {
  return Json{{"success", true},
              {"data", {{"roomId", room}, {"isLiveOnline", live}, {"liveOnline", live}, {"roomInfo", {{"roomId", room}}}}}};
}
// The comparison is exact, so a failure that also carried a data key would not pass.
Json failed(const std::string& error) { return Json{{"success", false}, {"error", error}}; }

// Takes the wording from the JSON library itself, so the expected texts stay right when its
// messages change. If the text does parse, "parsed" is returned, which makes the expectation fail
// visibly.
std::string json_parse_error(const std::string& text) {
  try {
    Json parsed = Json::parse(text);
    (void)parsed;
  } catch (const Json::exception& e) {
    return e.what();
  }
  return "parsed";
}

TEST(LiveWsResolveLiveUserData, AnswersFromTheRoomApiOrTheProductServerWithEachFailureNamed) {
  const CannedReply not_json{200, "<html>busy</html>", "text/html"};
  struct Row {
    const char* name;
    Json payload;  // merged over host "@@anchor", token "tok" and the product server's base URL
    CannedReply room;
    CannedReply user_data;
    Json answer;
    // The two counts show which source answered, which the answer alone does not always tell. A
    // room the room API knows, even an offline one, gives 1 and 0; a fallback gives 1 and 1;
    // Douyin gives 0 for the room API.
    std::size_t room_requests;
    std::size_t user_data_requests;
  } rows[] = {
      {"a live room from the room API", {}, room_answer("7001", 2), {}, resolved("7001", true), 1, 0},
      {"a paused room counts as live", {}, room_answer("7001", 3), {}, resolved("7001", true), 1, 0},
      {"a preparing room counts as live", {}, room_answer("7001", 1), {}, resolved("7001", true), 1, 0},
      {"a room of unknown state counts as live", {}, room_answer("7001", 0), {}, resolved("7001", true), 1, 0},
      {"an offline room", {}, room_answer("7001", 4), {}, resolved("7001", false), 1, 0},
      {"no room: the product server knows it live", {}, no_room(), user_data("8001", true), resolved("8001", true), 1, 1},
      {"no room: the product server knows it off air", {}, no_room(), user_data("8001", false),
       resolved("8001", false), 1, 1},
      {"the product server refuses", {}, no_room(), {403, R"({"message":"no"})"},
       failed("liveUserData HTTP 403 Forbidden: {\"message\":\"no\"}"), 1, 1},
      {"the product server fails", {}, no_room(), {500, R"({"error":"boom"})"},
       failed("liveUserData HTTP 500 Internal Server Error: {\"error\":\"boom\"}"), 1, 1},
      {"an error page that is not JSON names its status", {}, no_room(), {502, "<html>bad gateway</html>", "text/html"},
       failed("解析 liveUserData 响应失败: HTTP 502 Bad Gateway: " + json_parse_error("<html>bad gateway</html>")), 1, 1},
      {"a reply that is not JSON", {}, no_room(), not_json,
       failed("解析 liveUserData 响应失败: " + json_parse_error(not_json.body)), 1, 1},
      {"a reply without data", {}, no_room(), {200, R"({"ok":1})"}, failed("liveUserData 响应缺少 data"), 1, 1},
      {"a reply with a live flag of the wrong type", {}, no_room(), {200, R"({"data":{"liveOnline":"true"}})"},
       failed("invalid type: string \"true\", expected a boolean"), 1, 1},
      {"no server base URL to fall back on", {{"serverBaseUrl", " "}}, no_room(), {}, failed("Missing serverBaseUrl"),
       1, 0},
      // Douyin asks the product server only; a room it does not know is an off-air answer.
      {"douyin: live", {{"platform", " DouYin "}}, room_answer("7001", 2), user_data("9001", true),
       resolved("9001", true), 0, 1},
      {"douyin: not live", {{"platform", "douyin"}}, room_answer("7001", 2), user_data("", false), resolved("", false),
       0, 1},
      {"douyin: a refusal whose body names the room keys", {{"platform", "douyin"}}, no_room(),
       {403, R"({"roomId":"","liveOnline":false})"},
       failed("liveUserData HTTP 403 Forbidden: {\"liveOnline\":false,\"roomId\":\"\"}"), 0, 1},
      {"douyin: a reply that is not JSON", {{"platform", "douyin"}}, no_room(), not_json,
       failed("解析 liveUserData 响应失败: " + json_parse_error(not_json.body)), 0, 1},
      {"douyin: a reply with a live flag of the wrong type", {{"platform", "douyin"}}, no_room(),
       {200, R"({"data":{"liveOnline":"true","roomInfo":{"roomId":"9001"}}})"},
       failed("invalid type: string \"true\", expected a boolean"), 0, 1},
      {"douyin: no server base URL", {{"platform", "douyin"}, {"serverBaseUrl", nullptr}}, no_room(), {},
       failed("Missing serverBaseUrl"), 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LookupPeers peers;
    peers.room = row.room;
    peers.user_data_answers = {row.user_data};
    LiveWsFixture fx("live-ws-user-data", peers.settings(), {}, true);
    Json payload{{"hostName", "@@anchor"}, {"authorization", "tok"}, {"serverBaseUrl", peers.product_base()}};
    // A row without overrides holds null, not an object, and keeps the defaults. update replaces
    // whole top-level keys, so a row can also turn the base URL into a blank text or null.
    if (row.payload.is_object()) payload.update(row.payload);
    EXPECT_EQ(fx.call(kCommand, Json{{"payload", payload}}), row.answer);
    EXPECT_EQ(peers.room_requests(), row.room_requests);
    EXPECT_EQ(peers.user_data_requests(), row.user_data_requests);
  }
}

TEST(LiveWsResolveLiveUserData, AsksEachSourceForTheBareHandleWithTheCredentials) {
  LookupPeers peers;
  peers.user_data_answers = {user_data("8001", true)};
  LiveWsFixture fx("live-ws-user-data-requests", peers.settings(), {}, true);
  // Spaces around the handle and the base URL, and the at signs, must all be gone in the requests
  // below; a leftover space would show up in the target.
  Json payload{{"hostName", " @@anchor "}, {"authorization", "tok"}, {"serverBaseUrl", " " + peers.product_base() + " "}};
  ASSERT_EQ(fx.call(kCommand, Json{{"payload", payload}}), resolved("8001", true));
  const auto room = peers.web.requests();
  ASSERT_EQ(room.size(), 1u);
  // rfind with position 0 compares only the start of the target, so the parameters after uniqueId
  // are left open.
  EXPECT_EQ(room[0].target.rfind("/api-live/user/room/?uniqueId=anchor&", 0), 0u) << room[0].target;
  // The token is meant for the product server; the room API must not receive it.
  EXPECT_EQ(room[0].header("Authorization"), nullptr);
  const auto product = peers.product.requests();
  ASSERT_EQ(product.size(), 1u);
  // The payload has no platform here, and the request then says tiktok.
  EXPECT_EQ(product[0].target, "/api/live-client/liveUserData?hostName=anchor&platform=tiktok");
  EXPECT_EQ(*product[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(*product[0].header("Accept"), "application/json");
  EXPECT_EQ(*product[0].header("X-Device-Id"), "prod-test");

  // Douyin sends its trimmed platform text as it came.
  payload["platform"] = " DouYin ";
  ASSERT_EQ(fx.call(kCommand, Json{{"payload", payload}}), resolved("8001", true));
  // The platform is matched without regard to case when the source is chosen, but it is sent with
  // the capitals the caller used. The room API count stays at 1 because Douyin passes it by.
  EXPECT_EQ(peers.product.requests().back().target, "/api/live-client/liveUserData?hostName=anchor&platform=DouYin");
  EXPECT_EQ(peers.room_requests(), 1u);
}

TEST(LiveWsResolveLiveUserData, ReadsAnyPayloadAndNamesWhatIsMissing) {
  LookupPeers peers;
  // A live room lets the room API answer alone, so these payloads succeed without a token or a
  // server base URL.
  peers.room = room_answer("7001", 2);
  LiveWsFixture fx("live-ws-user-data-args", peers.settings(), {}, true);
  struct Row {
    Json payload;
    Json answer;
  } rows[] = {
      // A text is the host name; the room API needs nothing else.
      {"@@anchor", resolved("7001", true)},
      {Json{{"hostName", " @ "}}, failed("Missing hostName")},
      {Json{{"hostName", "anchor"}, {"useProxy", true}}, failed("Missing API proxy URL")},
      {Json{{"useProxy", true}, {"apiProxyUrl", nullptr}}, failed("Missing API proxy URL")},
      // A payload that cannot be read is an empty one.
      {nullptr, failed("Missing hostName")},
      {5, failed("Missing hostName")},
      {Json::array({"anchor"}), failed("Missing hostName")},
      {Json{{"hostName", "anchor"}, {"useProxy", "yes"}}, failed("Missing hostName")},
      {Json{{"hostName", "anchor"}, {"platform", 1}}, failed("Missing hostName")},
      {Json{{"hostName", "anchor"}, {"useProxy", false}, {"apiProxyUrl", " "}}, resolved("7001", true)},
  };
  // One field of the wrong type empties the whole payload: a numeric platform next to a good host
  // name is reported as a missing host. The proxy is checked before the host, so a payload lacking
  // both complains about the proxy, while a blank proxy URL does not matter as long as useProxy is
  // false.
  for (const auto& row : rows) EXPECT_EQ(fx.call(kCommand, Json{{"payload", row.payload}}), row.answer) << row.payload;
  // A payload of null is accepted and read as empty, but leaving the key out altogether is
  // rejected by the dispatcher before the command runs.
  EXPECT_EQ(fx.call(kCommand), (Json{{"rejected", std::string("invalid args `payload` for command `") + kCommand +
                                                       "`: command " + kCommand + " missing required key payload"}}));
  // Just two rows get as far as a lookup: the plain text and the one with useProxy false. The
  // others fail on their arguments without any request.
  EXPECT_EQ(peers.room_requests(), 2u);
  EXPECT_EQ(peers.product.requests().size(), 0u);
}

TEST(LiveWsResolveLiveUserData, GoesThroughTheApiProxyWhenAsked) {
  LookupPeers peers;
  // The proxy answers by itself and forwards nothing, so the room 9001 in the result proves that
  // the request went through it.
  collector::testing::FakeHttpServer proxy{collector::testing::reply_with(user_data("9001", true))};
  LiveWsFixture fx("live-ws-user-data-proxy", peers.settings(), {}, true);
  Json payload{{"hostName", "anchor"}, {"platform", "douyin"}, {"authorization", "tok"},
               {"serverBaseUrl", peers.product_base()}, {"useProxy", true},
               {"apiProxyUrl", " http://" + proxy.authority() + " "}};
  EXPECT_EQ(fx.call(kCommand, Json{{"payload", payload}}), resolved("9001", true));
  const auto via = proxy.requests();
  ASSERT_EQ(via.size(), 1u);
  // A plain HTTP request through a proxy carries the absolute URL as its target, which shows where
  // the request was meant to go.
  EXPECT_EQ(via[0].target, peers.product_base() + "/api/live-client/liveUserData?hostName=anchor&platform=douyin");
  EXPECT_EQ(peers.product.requests().size(), 0u);
}

TEST(LiveWsResolveLiveUserData, ARoomNotKnownYetIsAskedOnceMoreAfterOneAndAHalfSeconds) {
  // The liveOnline and userStatus values in the text are those of the second reply, so the error
  // describes the retry and not the first answer.
  const std::string second_not_live = "主播当前未开播或直播已结束 (anchor not live, liveOnline=true, userStatus=x)";
  struct Row {
    const char* name;
    CannedReply second;
    Json answer;
  } rows[] = {
      {"known at the second try", user_data("8001", true), resolved("8001", true)},
      {"still not known", {200, R"({"data":{"liveOnline":true,"userStatus":"x"}})"}, failed(second_not_live)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LookupPeers peers;
    // The answers are used in order. The first has an empty room, which triggers the retry here,
    // whereas for Douyin the same reply is already the final answer.
    peers.user_data_answers = {user_data("", false), row.second};
    LiveWsFixture fx("live-ws-user-data-retry", peers.settings(), {}, true);
    Json payload{{"hostName", "anchor"}, {"authorization", "tok"}, {"serverBaseUrl", peers.product_base()}};
    // Started through invoke because the command sleeps in the middle; a blocking call would wait
    // for a clock that this same thread has to advance.
    auto answer = fx.f.shell.invoke("main", shell::kAppOrigin, kCommand, Json{{"payload", payload}});
    ASSERT_TRUE(eventually([&] { return peers.user_data_requests() == 1; }));
    ASSERT_TRUE(fx.wait_sleepers_settled(1));
    fx.clock.advance(1499ms);
    EXPECT_EQ(fx.clock.sleepers(), 1u);
    // This wait runs in real time and gives a retry that came too early the chance to show itself
    // before the last millisecond is added.
    EXPECT_EQ(answer.wait_for(100ms), std::future_status::timeout);
    EXPECT_EQ(peers.user_data_requests(), 1u);
    fx.clock.advance(1ms);
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(answer.get().json(), row.answer);
    // The retry repeats the whole lookup, so each source has been asked twice, and a second empty
    // answer brings no third round.
    EXPECT_EQ(peers.user_data_requests(), 2u);
    EXPECT_EQ(peers.room_requests(), 2u);
  }
}

TEST(LiveWsResolveLiveUserData, ASlowEmptyRoomAnswerShutsTheRoomApiOffForSixtySeconds) {
  struct Row {
    // How long the room API takes, measured on the manual clock. The limit of 10 s is inclusive:
    // 10000 ms starts the cool-down and 9999 ms does not.
    std::chrono::milliseconds answer_after;
    bool cool_down;
  } rows[] = {{12s, true}, {10s, true}, {9999ms, false}, {0ms, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.answer_after.count());
    LookupPeers peers;
    peers.user_data_answers = {user_data("8001", true)};
    LiveWsFixture fx("live-ws-user-data-cooldown", peers.settings(), {}, true);
    Json payload{{"payload", {{"hostName", "anchor"}, {"authorization", "tok"}, {"serverBaseUrl", peers.product_base()}}}};

    peers.hold_room();
    auto first = fx.f.shell.invoke("main", shell::kAppOrigin, kCommand, payload);
    // The request must have arrived before the clock moves, or the advance would not count towards
    // the time the room API took.
    ASSERT_TRUE(peers.wait_room_held(1));
    fx.clock.advance(row.answer_after);
    // A 429 names no room, so the command falls back to the product server and still succeeds with
    // 8001. How slow the answer was decides only whether the cool-down begins.
    peers.release_room(CannedReply{429, R"({"message":"slow down"})"});
    ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(first.get().json(), resolved("8001", true));
    // From here the room API would answer 7001 and the product server 8001, so the room in each
    // result tells which of them was asked.
    peers.set([](LookupPeers& p) { p.room = room_answer("7001", 2); });

    if (!row.cool_down) {
      EXPECT_EQ(fx.call(kCommand, payload), resolved("7001", true));
      EXPECT_EQ(peers.room_requests(), 2u);
      continue;
    }
    // Right up to 60 s the product server answers alone; at 60 s the room API again.
    fx.clock.advance(59999ms);
    EXPECT_EQ(fx.call(kCommand, payload), resolved("8001", true));
    EXPECT_EQ(peers.room_requests(), 1u);
    EXPECT_EQ(peers.user_data_requests(), 2u);
    fx.clock.advance(1ms);
    EXPECT_EQ(fx.call(kCommand, payload), resolved("7001", true));
    EXPECT_EQ(peers.room_requests(), 2u);
    // Still 2: once the room API answers again, the product server is not asked as well.
    EXPECT_EQ(peers.user_data_requests(), 2u);
  }
}

TEST(LiveWsResolveLiveUserData, TheCoolDownStartedByTheCommandHoldsForTheConnectCheck) {
  LookupPeers peers;
  peers.user_data_answers = {user_data("8001", true)};
  LiveWsFixture fx("live-ws-user-data-shared", peers.settings(), {}, true);
  Json payload{{"hostName", "anchor"}, {"authorization", "tok"}, {"serverBaseUrl", peers.product_base()}};
  peers.hold_room();
  auto first = fx.f.shell.invoke("main", shell::kAppOrigin, kCommand, Json{{"payload", payload}});
  ASSERT_TRUE(peers.wait_room_held(1));
  // Longer than the 10 s limit, so the empty answer released next starts the cool-down.
  fx.clock.advance(15s);
  peers.release_room(no_room());
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(first.get().json(), resolved("8001", true));

  // The connect command's check skips the room API and learns the room from the product server.
  peers.set([](LookupPeers& p) { p.room = room_answer("7001", 2); });
  auto answer = fx.call("live_ws_connect", Json{{"payload", payload}});
  EXPECT_EQ(peers.room_requests(), 1u);
  // One request came from the command and one from the connect check.
  EXPECT_EQ(peers.user_data_requests(), 2u);
  // It then asks for the push channel of the product server's room.
  ASSERT_EQ(peers.connection_requests(), 1u);
  EXPECT_EQ(peers.product.requests().back().target,
            "/api/live-client/liveConnectionData?roomId=8001&hostName=anchor");
  // No push URL was set up for 8001, so the connect ends in this failure. What counts here is that
  // it got as far as asking for the room the product server named.
  EXPECT_EQ(answer, failed("获取 liveConnectionData 失败: 主播当前未开播或直播已结束 (anchor not live)"));
}

}  // namespace
}  // namespace zelto::app
