// The HTTP lookups against loopback web, vendor and proxy servers.
#include "live_collector/live_user_data.hpp"

#include "core/blocking.hpp"
#include "core/runtime.hpp"
#include "core/testing/eventually.hpp"
#include "live_collector/tiktok_room.hpp"
#include "support/closed_port.hpp"
#include "support/fake_http_server.hpp"
#include "support/test_certificate.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace zelto::collector {
namespace {

using namespace std::chrono_literals;
using testing::CannedReply;
using testing::FakeHttpServer;
using testing::RecordedRequest;
using testing::reply_with;
namespace asio = boost::asio;

// Runs a lookup to its end on the runtime (its result need not be default-constructible).
template <class T>
std::optional<T> run(Runtime& rt, asio::awaitable<T> lookup) {
  auto wrapped = [](asio::awaitable<T> op) -> asio::awaitable<std::optional<T>> {
    T value = co_await std::move(op);
    co_return std::optional<T>(std::move(value));
  };
  auto outcome = block_on(rt.executor(), wrapped(std::move(lookup)), 10s);
  if (!outcome.ok()) return std::nullopt;
  return std::move(*outcome);
}

CollectorContext tls_context(const FakeHttpServer& web) {
  CollectorContext ctx;
  ctx.tiktok_web_host = web.authority();
  ctx.extra_ca_pem = testing::test_certificate().cert_pem;
  return ctx;
}

using LiveUserDataResult = Result<std::pair<std::string, bool>>;

LiveUserDataResult live_user_data(Runtime& rt, const std::string& base, const std::string& host,
                                  const std::string& platform, const std::string& token, const std::string& device,
                                  std::optional<std::string> proxy = std::nullopt, CollectorContext ctx = {}) {
  auto got = run(rt, fetch_live_user_data(base, host, platform, token, device, std::move(proxy), ctx));
  if (!got) return fail("the lookup did not finish");
  return std::move(*got);
}

TEST(FetchLiveUserData, MapsEachAnswerToTheRoomOrItsError) {
  Runtime rt;
  struct Row {
    unsigned status;
    std::string body;
    std::string room;  // empty: an error is expected
    bool live = false;
    std::string error = {};
  } rows[] = {
      {200, R"({"success":true,"data":{"liveOnline":true,"roomInfo":{"roomId":"123"}}})", "123", true},
      {200, R"({"data":{"liveOnline":false,"roomInfo":{"roomId":"123"}}})", "123", false},
      {200, R"({"data":{"liveOnline":true}})", "", false,
       "主播当前未开播或直播已结束 (anchor not live, liveOnline=true, userStatus=-)"},
      {200, R"({"data":{"userStatus":"offline","roomInfo":{"roomId":null}}})", "", false,
       "主播当前未开播或直播已结束 (anchor not live, liveOnline=false, userStatus=offline)"},
      {200, R"({"data":null})", "", false, "invalid type: null, expected struct LiveUserData"},
      {200, R"({"data":{"liveOnline":"true"}})", "", false, "invalid type: string \"true\", expected a boolean"},
      {200, R"({"success":true})", "", false, "liveUserData 响应缺少 data"},
      {200, R"([1,2])", "", false, "liveUserData 响应缺少 data"},
      {403, R"({"error":"forbidden"})", "", false, R"(liveUserData HTTP 403 Forbidden: {"error":"forbidden"})"},
      {502, R"({"error":"x"})", "", false, R"(liveUserData HTTP 502 Bad Gateway: {"error":"x"})"},
  };
  for (const auto& row : rows) {
    FakeHttpServer vendor(reply_with({row.status, row.body}));
    auto got = live_user_data(rt, "http://" + vendor.authority(), "host", "tiktok", "tok", "dev");
    if (row.room.empty()) {
      ASSERT_FALSE(got.ok()) << row.body;
      EXPECT_EQ(got.error(), row.error) << row.body;
    } else {
      ASSERT_TRUE(got.ok()) << row.body << ": " << got.error();
      EXPECT_EQ(got->first, row.room);
      EXPECT_EQ(got->second, row.live);
    }
  }
}

TEST(FetchLiveUserData, ABodyThatIsNotJsonFailsToParseAndStillNamesAnErrorStatus) {
  Runtime rt;
  const std::pair<unsigned, std::string> rows[] = {
      {500, "解析 liveUserData 响应失败: HTTP 500 Internal Server Error: [json.exception.parse_error.101]"},
      {401, "解析 liveUserData 响应失败: HTTP 401 Unauthorized: [json.exception.parse_error.101]"},
      {200, "解析 liveUserData 响应失败: [json.exception.parse_error.101]"},
  };
  for (const auto& [status, prefix] : rows) {
    FakeHttpServer vendor(reply_with({status, "<html>gateway</html>", "text/html"}));
    auto got = live_user_data(rt, "http://" + vendor.authority(), "host", "", "tok", "dev");
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().starts_with(prefix)) << got.error();
  }
}

TEST(FetchLiveUserData, SendsTheQueryAndTheProductHeaders) {
  Runtime rt;
  const std::string ok = R"({"data":{"liveOnline":true,"roomInfo":{"roomId":"1"}}})";
  struct Row {
    std::string host, platform, token, device;
    std::string target;
    std::optional<std::string> authorization, device_header;
  } rows[] = {
      {"a b&c", "tiktok", " tok ", "dev-1", "/api/live-client/liveUserData?hostName=a+b%26c&platform=tiktok",
       "Bearer tok", "dev-1"},
      {"host", "", "BEARER abc", "", "/api/live-client/liveUserData?hostName=host", "BEARER abc", std::nullopt},
      {"host", "douyin", "   ", "d", "/api/live-client/liveUserData?hostName=host&platform=douyin", std::nullopt, "d"},
  };
  for (const auto& row : rows) {
    FakeHttpServer vendor(reply_with({200, ok}));
    auto got = live_user_data(rt, "http://" + vendor.authority(), row.host, row.platform, row.token, row.device);
    ASSERT_TRUE(got.ok()) << got.error();
    ASSERT_EQ(vendor.requests().size(), 1u);
    const RecordedRequest req = vendor.requests()[0];
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.target, row.target);
    EXPECT_EQ(req.header("Accept") ? std::optional<std::string>(*req.header("Accept")) : std::nullopt,
              "application/json");
    EXPECT_EQ(req.header("Authorization") ? std::optional<std::string>(*req.header("Authorization")) : std::nullopt,
              row.authorization);
    EXPECT_EQ(req.header("X-Device-Id") ? std::optional<std::string>(*req.header("X-Device-Id")) : std::nullopt,
              row.device_header);
  }
}

TEST(FetchLiveUserData, TransportFailuresAndTheFortySecondLimit) {
  Runtime rt(Runtime::Options{1, 1});
  {
    testing::ClosedPort refusing;
    auto got = live_user_data(rt, "http://" + refusing.authority(), "host", "", "tok", "");
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().starts_with("请求 liveUserData 失败: ")) << got.error();
  }
  {
    FakeHttpServer vendor(reply_with({}));
    auto got = live_user_data(rt, vendor.authority(), "host", "", "tok", "");
    ASSERT_FALSE(got.ok()) << "a base URL without a scheme";
    EXPECT_FALSE(got.error().starts_with("请求")) << got.error();
    EXPECT_TRUE(vendor.requests().empty());
  }
  {
    FakeHttpServer silent(reply_with({.hold = true}));
    ManualClock clock;
    CollectorContext ctx;
    ctx.clock = &clock;
    std::mutex m;
    std::optional<LiveUserDataResult> outcome;
    auto task = spawn(rt.executor(), [](std::string base, CollectorContext c, std::mutex& mu,
                                        std::optional<LiveUserDataResult>& out) -> asio::awaitable<void> {
      // Named arguments: GCC 12 destroys temporaries inside a co_await expression twice.
      std::string host = "host", platform, token = "tok", device;
      auto lookup = fetch_live_user_data(base, host, platform, token, device, std::nullopt, c);
      auto got = co_await std::move(lookup);
      std::lock_guard lock(mu);
      out.emplace(std::move(got));
    }("http://" + silent.authority(), ctx, m, outcome));
    ASSERT_TRUE(silent.wait_requests(1));
    ASSERT_TRUE(zelto::testing::eventually([&] { return clock.sleepers() > 0; }));
    clock.advance(40s);
    ASSERT_TRUE(task.join_blocking(5s));
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error(), "请求 liveUserData 失败: operation timed out after 40s");
  }
}

TEST(FetchLiveUserData, GoesThroughTheApiProxyWrittenWithoutScheme) {
  Runtime rt;
  FakeHttpServer proxy(reply_with({200, R"({"data":{"liveOnline":true,"roomInfo":{"roomId":"5"}}})"}));
  auto got = live_user_data(rt, "http://vendor.invalid", "host", "", "tok", "", proxy.authority());
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->first, "5");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, "http://vendor.invalid/api/live-client/liveUserData?hostName=host");
}

TEST(FetchServerUserProfile, GivesAProfileOrNothing) {
  Runtime rt;
  struct Row {
    unsigned status;
    std::string body;
    std::optional<ServerUserProfile> expected;
  } rows[] = {
      {200, R"({"data":{"userId":42,"uniqueId":"","nickname":"N","avatarUrl":" https://a "}})",
       ServerUserProfile{"42", "anchor", "N", "https://a"}},
      {200, R"({"data":{"userId":"1","uniqueId":"u","avatarUrl":"https://a"}})", ServerUserProfile{"1", "u", "", "https://a"}},
      {200, R"({"success":false,"data":{"avatarUrl":"https://a"}})", std::nullopt},
      {200, R"({"success":"no","data":{"avatarUrl":"https://a"}})", ServerUserProfile{"", "anchor", "", "https://a"}},
      {200, R"({"data":{"avatarUrl":"  "}})", std::nullopt},
      {200, R"({"data":[1]})", std::nullopt},
      {200, "not json", std::nullopt},
      {500, R"({"data":{"avatarUrl":"https://a"}})", std::nullopt},
  };
  for (const auto& row : rows) {
    FakeHttpServer vendor(reply_with({row.status, row.body}));
    auto got = run(rt, fetch_server_user_profile("@@anchor ", "tok", "http://" + vendor.authority(), "tiktok", "d",
                                                 std::nullopt, CollectorContext{}));
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->has_value(), row.expected.has_value()) << row.body;
    if (row.expected) {
      EXPECT_EQ((*got)->user_id, row.expected->user_id) << row.body;
      EXPECT_EQ((*got)->unique_id, row.expected->unique_id) << row.body;
      EXPECT_EQ((*got)->nickname, row.expected->nickname) << row.body;
      EXPECT_EQ((*got)->avatar_url, row.expected->avatar_url) << row.body;
    }
    EXPECT_EQ(vendor.requests().at(0).target, "/api/live-client/userProfile?hostName=anchor&platform=tiktok");
  }
  FakeHttpServer vendor(reply_with({200, R"({"data":{"avatarUrl":"https://a"}})"}));
  for (const auto& [host, token] : {std::pair{"@", "tok"}, std::pair{"anchor", "  "}}) {
    auto got = run(rt, fetch_server_user_profile(host, token, "http://" + vendor.authority(), "", "", std::nullopt,
                                                 CollectorContext{}));
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(got->has_value());
  }
  EXPECT_TRUE(vendor.requests().empty()) << "nothing is sent without a host name or a token";
}

TEST(TikTokRoomLookup, SendsTheBrowserQueryAndHeadersOverTls) {
  Runtime rt;
  FakeHttpServer web(reply_with({200, R"({"data":{"user":{"roomId":7,"status":2}}})"}), true);
  const auto ctx = tls_context(web);
  auto got = run(rt, fetch_tiktok_room_status("  @@anchor.name ", std::nullopt, ctx));
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->has_value()) << "the TLS exchange with the trusted test certificate works";
  EXPECT_EQ((*got)->first, "7");
  EXPECT_EQ(room_live_status_name((*got)->second), "Live");

  ASSERT_EQ(web.requests().size(), 1u);
  const auto req = web.requests()[0];
  const std::string ua =
      "Mozilla%2F5.0+%28Windows+NT+10.0%3B+Win64%3B+x64%29+AppleWebKit%2F537.36+%28KHTML%2C+like+Gecko%29+Chrome%2F130."
      "0.0.0+Safari%2F537.36";
  EXPECT_EQ(req.target,
            "/api-live/user/room/?uniqueId=anchor.name&sourceType=54&aid=1988&app_language=en-US&app_name=tiktok_web"
            "&browser_language=en&browser_name=Mozilla&browser_online=true&browser_platform=Win32&browser_version=" +
                ua +
                "&cookie_enabled=true&device_platform=web&did_rule=3&fetch_rule=1&focus_state=true&from_page=user"
                "&history_len=4&is_fullscreen=false&is_page_visible=true&resp_content_type=json&screen_height=1152"
                "&screen_width=2048");
  std::vector<std::pair<std::string, std::string>> ours;
  for (const auto& [name, value] : req.headers) {
    if (name != "Host") ours.emplace_back(name, value);
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Cache-Control", "max-age=0"},
      {"Accept", "application/json"},
      {"User-Agent",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 "
       "Safari/537.36"},
      {"Referer", "https://" + web.authority() + "/"},
      {"Origin", "https://" + web.authority()},
      {"Accept-Language", "en-US,en;q=0.9"},
  };
  EXPECT_EQ(ours, expected) << "exactly these, in this order: no cookie and no credentials";
}

TEST(TikTokRoomLookup, EveryFailureGivesNothing) {
  Runtime rt;
  const CannedReply rows[] = {
      {404, R"({"data":{"user":{"roomId":"7"}}})"},
      {200, "<html>"},
      {200, R"({"data":"x"})"},
      {200, R"([{"data":{}}])"},
      {200, R"({"data":{"user":{"roomId":"  "},"liveRoom":{"status":2}}})"},
      {200, R"({"data":{"liveRoom":{"roomId":"7","status":2}}})"},
  };
  for (const auto& reply : rows) {
    FakeHttpServer web(reply_with(reply), true);
    auto got = run(rt, fetch_tiktok_room_status("anchor", std::nullopt, tls_context(web)));
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(got->has_value()) << reply.body;
  }
  FakeHttpServer web(reply_with({200, "{}"}), true);
  auto got = run(rt, fetch_tiktok_room_info(" @ ", std::nullopt, tls_context(web)));
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value());
  EXPECT_TRUE(web.requests().empty()) << "a handle of only \"@\" sends nothing";

  CollectorContext untrusted = tls_context(web);
  untrusted.extra_ca_pem.clear();
  auto refused = run(rt, fetch_tiktok_room_info("anchor", std::nullopt, untrusted));
  ASSERT_TRUE(refused.has_value());
  EXPECT_FALSE(refused->has_value()) << "an untrusted certificate is refused";
}

}  // namespace
}  // namespace zelto::collector
