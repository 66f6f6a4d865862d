// The profile and gift catalogue commands against loopback web and product
// servers: which source answers, in which order they are asked, and what the
// caller is told when none answers.
#include "commands/tiktok_live_commands.hpp"

#include "core/blocking.hpp"
#include "core/runtime.hpp"
#include "support/fake_http_server.hpp"
#include "support/test_certificate.hpp"

#include <gtest/gtest.h>

namespace zelto::app {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using collector::testing::CannedReply;
using collector::testing::FakeHttpServer;
using collector::testing::RecordedRequest;

// The tag that opens the JSON block in a profile page. A page served without it holds no user
// data, and the lookup then moves on to the room lookup.
constexpr const char* kScriptStart = R"(<script id="__UNIVERSAL_DATA_FOR_REHYDRATION__" type="application/json">)";

// Pastes user_json in as it stands, with no escaping, so it must already be the text of a JSON
// object. Raw bytes pass through unchanged too, which the charset test relies on.
std::string profile_page(const std::string& user_json) {
  return std::string("<html><body>") + kScriptStart +
         R"({"__DEFAULT_SCOPE__":{"webapp.user-detail":{"userInfo":{"user":)" + user_json +
         "}}}}</script></body></html>";
}

// With a start position of 0, rfind can match only at the very beginning, so the rest of the text
// is never scanned. An empty prefix matches any text.
bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// The query value of `key` in a request target, form-decoded enough for the checks here.
std::optional<std::string> query_value(const std::string& target, const std::string& key) {
  const auto q = target.find('?');
  if (q == std::string::npos) return std::nullopt;
  // The views point into target, which outlives the loop; the value found is copied into a new
  // string before it is returned.
  std::string_view rest(target);
  rest.remove_prefix(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    // For the last pair amp is npos, and substr then takes all that is left. With
    // "room_id=7300&aid=1988" and key "aid", the first pair is "room_id=7300", 13 characters are
    // dropped, and the second pair gives "1988".
    std::string_view pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    // The whole name must match, not just its start. A key that is present without a value gives
    // an empty string, while a missing key gives nullopt; checks such as the one on from_page
    // depend on that difference. Percent escapes are left undecoded.
    if (pair.substr(0, eq) == key) return std::string(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// One TLS server plays TikTok's web host, its webcast host and Douyin's live
// web host; the paths tell the requests apart. A second, plain server plays
// the product server.
struct Peers {
  using Route = std::function<CannedReply(const RecordedRequest&)>;
  // Leaving out product_route gives an empty function, which tests false, so the product server
  // then answers 500 to everything instead of calling an empty function.
  explicit Peers(Route web_route, Route product_route = nullptr)
      : web(std::move(web_route), true),
        product(product_route ? std::move(product_route) : Route([](const RecordedRequest&) {
          return CannedReply{500, "{}"};
        })) {
    // The three host settings share one authority, which can be read here because the servers are
    // members and so already constructed when this body runs.
    settings.collector.tiktok_web_host = web.authority();
    settings.collector.douyin_live_web_host = web.authority();
    settings.tiktok_webcast_host = web.authority();
    // The client must be given the test certificate as an extra authority, or the TLS handshake
    // with the web server would fail and no route would ever be reached.
    settings.collector.extra_ca_pem = collector::testing::test_certificate().cert_pem;
  }
  // Plain http is accepted with a token here because the server is on loopback; a token for any
  // other http host is refused, as TokenIsNotSentToAPlainHttpServerOffLoopback shows.
  std::string product_base() const { return "http://" + product.authority(); }

  Json profile(const Json& payload) {
    const std::string device = "device-1";
    // Blocks the test thread for at most 20 seconds. A lookup that does not finish becomes a JSON
    // string rather than an object, so a comparison with the expected answer fails with readable
    // text.
    auto got = block_on(rt.executor(), tiktok_user_resolve_profile(payload, settings, device), 20s);
    return got.ok() ? *got : Json("did not finish");
  }
  Json gifts(const Json& payload) {
    const std::string device = "device-1";
    auto got = block_on(rt.executor(), tiktok_live_get_available_gifts(payload, settings, device), 20s);
    return got.ok() ? *got : Json("did not finish");
  }

  Runtime rt;
  FakeHttpServer web;
  FakeHttpServer product;
  TiktokLiveSettings settings;
};

CannedReply not_found(const RecordedRequest&) { return {404, "{}"}; }

// --- Anchor profile ------------------------------------------------------------

TEST(TiktokUserResolveProfile, ProfilePageAnswersFirstWithTheUserObjectsFields) {
  // The user object leaves out uniqueId and has an empty nickname, so both come out as the handle
  // "alice", and the numeric id 7001 becomes the string "7001".
  Peers peers([](const RecordedRequest& r) -> CannedReply {
    if (starts_with(r.target, "/@"))
      return {200, profile_page(R"({"id":7001,"avatarMedium":"https://a/m.jpg","nickname":""})"), "text/html"};
    return not_found(r);
  });
  // The payload is a bare string instead of an object. The blanks around it and both leading @
  // signs are removed before the handle is used.
  const Json answer = peers.profile("  @@alice  ");
  EXPECT_EQ(answer, Json::parse(R"({"success":true,"data":{"userId":"7001","uniqueId":"alice",
                                   "nickname":"alice","avatarUrl":"https://a/m.jpg"}})"));
  const auto requests = peers.web.requests();
  // A single request proves that the room lookup is not asked once the page has given an avatar.
  // The assertion also guards the indexing below.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/@alice");
  EXPECT_EQ(*requests[0].header("Accept"), "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
  EXPECT_EQ(*requests[0].header("Cache-Control"), "no-cache");
  EXPECT_EQ(*requests[0].header("Accept-Language"), "en-US,en;q=0.9");
}

// In ISO-8859-1 the byte E9 is é, but alone it is not valid UTF-8 and the JSON parser would reject
// it. The page must therefore be converted first, which turns E9 into the two bytes C3 A9.
TEST(TiktokUserResolveProfile, PageTextIsDecodedByTheCharsetOfItsContentType) {
  Peers peers([](const RecordedRequest& r) -> CannedReply {
    if (starts_with(r.target, "/@"))
      return {200, profile_page("{\"uniqueId\":\"bob\",\"nickname\":\"Jos\xE9\",\"avatarThumb\":\"https://a/t\"}"),
              "text/html; charset=ISO-8859-1"};
    return not_found(r);
  });
  const Json answer = peers.profile(Json{{"hostName", "bob"}});
  EXPECT_EQ(answer["data"]["nickname"], "Jos\xC3\xA9");
}

// Unescaped, the slashes and dots could lead to another path, ? would start a query and # would
// cut off the rest. The profile answer is ignored; only the request target matters.
TEST(TiktokUserResolveProfile, HandleIsSentAsOnePathSegment) {
  Peers peers(not_found);
  peers.profile(Json{{"hostName", "a/../b?x#y"}});
  const auto requests = peers.web.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].target, "/@a%2F..%2Fb%3Fx%23y");
}

// What decides whether a source has answered is the avatar: in the second row both the page and
// the room know carol but have no picture, so the product server is asked. In the third row the
// product server does send an avatar, yet its success value of false makes it count as a failure.
TEST(TiktokUserResolveProfile, FallsThroughPageRoomLookupAndProductServerInOrder) {
  struct Row {
    const char* name;
    CannedReply page;
    CannedReply room;
    CannedReply product;
    Json expected;
    // The expected counts show where the chain stopped: 2 and 0 means page and room lookup only, 2
    // and 1 means the product server was needed as well.
    std::size_t web_requests;
    std::size_t product_requests;
  } rows[] = {
      {"page without script, room lookup answers",
       {200, "<html>no data</html>", "text/html"},
       {200, R"({"data":{"user":{"uniqueId":"carol","avatarLarger":"https://a/l","displayName":"C"}}})"},
       {500, "{}"},
       Json::parse(R"({"success":true,"data":{"userId":"","uniqueId":"carol","nickname":"C","avatarUrl":"https://a/l"}})"),
       2, 0},
      {"user without avatar, room user without avatar, product server answers",
       {200, profile_page(R"({"uniqueId":"carol","nickname":"C"})"), "text/html"},
       {200, R"({"data":{"user":{"uniqueId":"carol"}}})"},
       {200, R"({"success":true,"data":{"avatarUrl":" https://p/a ","userId":55,"nickname":"Server C"}})"},
       Json::parse(R"({"success":true,"data":{"userId":"55","uniqueId":"carol","nickname":"Server C","avatarUrl":"https://p/a"}})"),
       2, 1},
      {"every source fails",
       {503, ""},
       {200, R"({"data":{}})"},
       {200, R"({"success":false,"data":{"avatarUrl":"https://p/a"}})"},
       Json{{"error", "头像获取失败，请检查TikTokId是否正确"}, {"success", false}},
       2, 1},
  };
  for (const auto& row : rows) {
    // New servers for each row start with empty request logs, so the counts belong to that row
    // alone. The handlers hold row by reference, which is valid because peers is destroyed before
    // the loop moves on.
    Peers peers(
        [&](const RecordedRequest& r) {
          if (starts_with(r.target, "/@")) return row.page;
          if (starts_with(r.target, "/api-live/user/room/")) return row.room;
          return CannedReply{404, "{}"};
        },
        [&](const RecordedRequest&) { return row.product; });
    // Credentials are passed in every row, so a product count of 0 means an earlier source
    // answered, not that the server could not be asked.
    const Json answer = peers.profile(
        Json{{"hostName", "@carol"}, {"serverBaseUrl", peers.product_base()}, {"authorization", "tok"}});
    EXPECT_EQ(answer, row.expected) << row.name;
    EXPECT_EQ(peers.web.requests().size(), row.web_requests) << row.name;
    const auto product = peers.product.requests();
    ASSERT_EQ(product.size(), row.product_requests) << row.name;
    if (!product.empty()) {
      EXPECT_TRUE(starts_with(product[0].target, "/api/live-client/userProfile?")) << product[0].target;
      EXPECT_EQ(query_value(product[0].target, "hostName"), "carol");
      EXPECT_EQ(query_value(product[0].target, "platform"), "tiktok");
      // The bare token "tok" gets the Bearer prefix added; the Douyin test shows that a token
      // which already has it is not given a second one.
      EXPECT_EQ(*product[0].header("Authorization"), "Bearer tok");
      EXPECT_EQ(*product[0].header("X-Device-Id"), "device-1");
    }
  }
}

// The reply has no success field and is still accepted, unlike an explicit false. Its empty
// nickname stays empty here, whereas the TikTok page lookup puts the handle in its place.
TEST(TiktokUserResolveProfile, DouyinAsksOnlyTheProductServer) {
  Peers peers(not_found, [](const RecordedRequest&) {
    return CannedReply{200, R"({"data":{"avatarUrl":"https://d/a","uniqueId":"dy","nickname":""}})"};
  });
  const Json answer = peers.profile(Json{{"hostName", " MS4wLjAB "},
                                         {"platform", "DouYin"},
                                         {"serverBaseUrl", peers.product_base()},
                                         {"authorization", "Bearer abc"}});
  EXPECT_EQ(answer, Json::parse(R"({"success":true,"data":{"userId":"","uniqueId":"dy","nickname":"","avatarUrl":"https://d/a"}})"));
  EXPECT_TRUE(peers.web.requests().empty());
  const auto product = peers.product.requests();
  ASSERT_EQ(product.size(), 1u);
  EXPECT_EQ(query_value(product[0].target, "hostName"), "MS4wLjAB");
  // The platform is matched without regard to case and is sent to this endpoint in lower case.
  EXPECT_EQ(query_value(product[0].target, "platform"), "douyin");
  EXPECT_EQ(*product[0].header("Authorization"), "Bearer abc");
}

// --- Gift catalogue --------------------------------------------------------------

const char* kGiftList = R"({"data":{"gifts":[
  {"id":5655,"name":"Rose","image":{"url_list":["https://g/rose.png"]},"diamond_count":1,"combo":true,
   "duration":1000,"describe":"sent Rose","type":1,"is_displayed_on_panel":true},
  {"id":9,"name":"Secret","icon":"https://g/s.png","diamond_count":5,"is_displayed_on_panel":false}]}})";

// TikTok and Douyin requests share this path, so the handlers can serve both; only the query
// differs.
bool is_gift_list(const RecordedRequest& r) { return starts_with(r.target, "/webcast/gift/list/"); }

TEST(TiktokLiveGetAvailableGifts, RoomListFromTheDirectEndpointIsNotDegraded) {
  Peers peers([](const RecordedRequest& r) {
    return is_gift_list(r) ? CannedReply{200, kGiftList} : CannedReply{404, "{}"};
  });
  const Json answer = peers.gifts(Json{{"roomId", " 7300 "}});
  ASSERT_EQ(answer["success"], true) << answer.dump();
  EXPECT_EQ(answer["degraded"], false);
  // Both gifts are kept, including the one with is_displayed_on_panel set to false, since the
  // panel filter applies to Douyin alone.
  ASSERT_EQ(answer["data"].size(), 2u);
  EXPECT_EQ(answer["data"][0], Json::parse(R"({"giftId":5655,"giftName":"Rose","giftIcon":"https://g/rose.png",
      "diamondCost":1,"combo":true,"duration":1000,"describe":"sent Rose","giftType":1})"));
  const auto requests = peers.web.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(starts_with(requests[0].target, "/webcast/gift/list/?room_id=7300&aid=1988&app_language=en-US&"))
      << requests[0].target;
  // An empty string here means that the parameter is present without a value; had it been left
  // out, query_value would return nullopt and the check would fail.
  EXPECT_EQ(query_value(requests[0].target, "from_page"), "");
  EXPECT_EQ(query_value(requests[0].target, "webcast_language"), "en-US");
  EXPECT_EQ(*requests[0].header("Accept"), "*/*");
  EXPECT_EQ(*requests[0].header("Referer"), "https://" + peers.web.authority() + "/");
  EXPECT_EQ(*requests[0].header("Origin"), "https://" + peers.web.authority());
  EXPECT_EQ(*requests[0].header("Accept-Language"), "en-US,en;q=0.9");
}

// No roomId is given, so the default list is the first thing asked for and the answer is marked
// degraded even though the first request succeeds. Of the two gifts in kGiftList, "Secret" is
// dropped.
TEST(TiktokLiveGetAvailableGifts, DouyinEndpointKeepsOnlyPanelGifts) {
  Peers peers([](const RecordedRequest& r) {
    return is_gift_list(r) ? CannedReply{200, kGiftList} : CannedReply{404, "{}"};
  });
  const Json answer = peers.gifts(Json{{"platform", " douYIN "}});
  ASSERT_EQ(answer["success"], true) << answer.dump();
  EXPECT_EQ(answer["degraded"], true);
  ASSERT_EQ(answer["data"].size(), 1u);
  EXPECT_EQ(answer["data"][0]["giftName"], "Rose");
  const auto requests = peers.web.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/webcast/gift/list/?aid=6383&app_name=douyin_web");
  EXPECT_EQ(*requests[0].header("Accept-Language"), "zh-CN,zh;q=0.9");
}

TEST(TiktokLiveGetAvailableGifts, TriesRoomThenDefaultDirectThenServerAndReportsEveryFailure) {
  using Sources = std::vector<std::string>;
  struct Row {
    const char* name;
    Json payload;  // serverBaseUrl is added when `signed_in`
    // The product server's address is known only once Peers exists, so the table can hold just
    // this flag and the loop fills in the URL and token.
    bool signed_in;
    std::function<CannedReply(const RecordedRequest&)> direct;
    // May be null for rows that expect no server request; the handler below then answers 500.
    std::function<CannedReply(const RecordedRequest&)> server;
    Json expected;  // the answer without "data", or the error answer
    // An empty part after the colon marks an attempt for the default list. With a room and
    // credentials the order is direct:7, server:7, direct:, server:, and without a room the first
    // two are skipped.
    Sources asked;  // "direct:<room>" / "server:<room>" in request order
  } rows[] = {
      {"direct room fails, direct default answers",
       Json{{"roomId", "7"}}, false,
       [](const RecordedRequest& r) {
         // The optional itself is tested, not its text: a request that carries room_id fails, and
         // the one for the default list, which has none, succeeds.
         return query_value(r.target, "room_id") ? CannedReply{500, ""} : CannedReply{200, kGiftList};
       },
       nullptr, Json{{"degraded", true}, {"success", true}}, {"direct:7", "direct:"}},
      {"direct room fails, server room answers",
       Json{{"roomId", "7"}, {"platform", " TikTok "}}, true,
       [](const RecordedRequest&) { return CannedReply{200, R"({"data":{}})"}; },
       [](const RecordedRequest&) { return CannedReply{200, R"({"success":true,"data":[{"id":1,"name":"A"}]})"}; },
       Json{{"degraded", false}, {"success", true}}, {"direct:7", "server:7"}},
      {"no server credentials, both direct attempts fail",
       Json{{"roomId", "7"}}, false,
       [](const RecordedRequest&) { return CannedReply{200, "not json"}; }, nullptr,
       Json{{"error", "直连: 解析 gift/list 响应失败;直连(默认表): 解析 gift/list 响应失败"}, {"success", false}},
       {"direct:7", "direct:"}},
      {"signed in, all four attempts fail",
       Json{{"roomId", "7"}}, true,
       [](const RecordedRequest&) { return CannedReply{403, "{}"}; },
       [](const RecordedRequest& r) {
         // The two replies fail differently. The first is valid JSON with success false, and the
         // error quotes it with its keys sorted, so msg comes before success. The second is HTML,
         // so the error reports a parsing failure instead of the status 500.
         return query_value(r.target, "roomId") ? CannedReply{200, R"({"success":false,"msg":"no"})"}
                                                : CannedReply{500, "<html>oops</html>", "text/html"};
       },
       Json{{"error",
             "直连: gift API 返回非 2xx: 403 Forbidden;"
             "服务端兜底: 服务端礼物目录 HTTP 200 OK: {\"msg\":\"no\",\"success\":false};"
             "直连(默认表): gift API 返回非 2xx: 403 Forbidden;"
             "服务端兜底(默认表): 解析服务端礼物目录响应失败"},
            {"success", false}},
       {"direct:7", "server:7", "direct:", "server:"}},
      {"server answer without a data array",
       Json::object(), true,
       [](const RecordedRequest&) { return CannedReply{200, R"({"data":{"gifts":{}}})"}; },
       [](const RecordedRequest&) { return CannedReply{200, R"({"data":{}})"}; },
       Json{{"error", "直连(默认表): gift API 返回缺少 data.gifts;服务端兜底(默认表): 服务端礼物目录响应缺少 data 数组"},
            {"success", false}},
       {"direct:", "server:"}},
  };
  for (auto& row : rows) {
    // Declared before peers, so the mutex and the list outlive the servers whose handlers use
    // them. Both servers append to the same list, which is what makes the order across the two
    // visible.
    std::mutex mutex;
    Sources asked;
    auto record = [&](const char* source, const RecordedRequest& r, const char* key) {
      std::lock_guard lock(mutex);
      asked.push_back(std::string(source) + ":" + query_value(r.target, key).value_or(""));
    };
    Peers peers(
        [&](const RecordedRequest& r) {
          if (!is_gift_list(r)) return CannedReply{404, "{}"};
          record("direct", r, "room_id");
          return row.direct(r);
        },
        [&](const RecordedRequest& r) {
          record("server", r, "roomId");
          // Calling an empty std::function would throw, so a row without a server handler must be
          // caught here.
          return row.server ? row.server(r) : CannedReply{500, "{}"};
        });
    Json payload = row.payload;
    if (row.signed_in) {
      payload["serverBaseUrl"] = peers.product_base();
      payload["authorization"] = "tok";
    }
    Json answer = peers.gifts(payload);
    // The gift list is removed so that only the flags are compared. The check is needed because
    // erasing a key from a JSON string, the result of a timeout, throws.
    if (answer.is_object()) answer.erase("data");
    EXPECT_EQ(answer, row.expected) << row.name;
    EXPECT_EQ(asked, row.asked) << row.name;
  }
}

// The direct endpoint fails with 500, so the answer can come only from the product server. Gift 2
// has no is_displayed_on_panel field and is dropped like one marked false, leaving one of two.
TEST(TiktokLiveGetAvailableGifts, ServerAttemptSendsRoomPlatformAndCredentials) {
  Peers peers([](const RecordedRequest&) { return CannedReply{500, ""}; },
              [](const RecordedRequest&) { return CannedReply{200, R"({"data":[{"id":1,"is_displayed_on_panel":true},{"id":2}]})"}; });
  const Json answer = peers.gifts(Json{{"roomId", " 42 "},
                                       {"platform", " DouYin "},
                                       {"serverBaseUrl", peers.product_base()},
                                       {"authorization", " tok "}});
  ASSERT_EQ(answer["success"], true) << answer.dump();
  EXPECT_EQ(answer["data"].size(), 1u);  // Douyin's panel filter applies to the server's list too
  const auto product = peers.product.requests();
  ASSERT_EQ(product.size(), 1u);
  // Blanks are trimmed from both values, but the platform keeps its spelling "DouYin", unlike in
  // the profile request, which sends it in lower case.
  EXPECT_EQ(product[0].target, "/api/live-client/giftList?roomId=42&platform=DouYin");
  EXPECT_EQ(*product[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(*product[0].header("Accept"), "application/json");
  EXPECT_EQ(*product[0].header("X-Device-Id"), "device-1");
}

// The refusal is reported as that attempt's failure, with the full URL, and joined to the direct
// attempt's error like any other. With no roomId, only the two default attempts appear.
TEST(TiktokLiveGetAvailableGifts, TokenIsNotSentToAPlainHttpServerOffLoopback) {
  Peers peers([](const RecordedRequest&) { return CannedReply{500, ""}; });
  const Json answer = peers.gifts(Json{{"serverBaseUrl", "http://vendor.example"}, {"authorization", "tok"}});
  EXPECT_EQ(answer["error"],
            "直连(默认表): gift API 返回非 2xx: 500 Internal Server Error;"
            "服务端兜底(默认表): refusing to send the access token over an insecure connection: "
            "http://vendor.example/api/live-client/giftList");
}

// The ftp proxy makes building the HTTP client fail, so the web server sees no request at all. No
// server credentials are given, which leaves the direct attempt's error as the whole message.
TEST(TiktokLiveGetAvailableGifts, ProxyErrorNamesOnlyItsOutermostMessage) {
  Peers peers(not_found);
  const Json answer = peers.gifts(Json{{"useProxy", true}, {"apiProxyUrl", "ftp://proxy.test:21"}});
  EXPECT_EQ(answer, (Json{{"error", "直连(默认表): 构造代理 HTTP 客户端失败"}, {"success", false}}));
  EXPECT_TRUE(peers.web.requests().empty());
}

}  // namespace
}  // namespace zelto::app
