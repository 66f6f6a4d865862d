/*
 * Checks the parts of the TikTok and Douyin lookups that can be tested without a network: reading
 * the request, deciding where an access token may be sent, filtering the gift list, and the
 * profile answers given when no source can help. The first three are plain functions checked
 * against tables of input and result. The profile lookup is a coroutine, so a small helper runs it
 * to its end on a runtime of its own.
 */
#include "commands/tiktok_live_commands.hpp"

#include "core/blocking.hpp"
#include "core/runtime.hpp"

#include <gtest/gtest.h>

namespace zelto::app {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Blocks for up to ten seconds. A failure or timeout comes back as a JSON string, which can never
// equal the object a test expects, so the mismatch prints the reason.
Json run(boost::asio::awaitable<Json> op) {
  Runtime rt;
  auto got = block_on(rt.executor(), std::move(op), 10s);
  return got.ok() ? *got : Json("did not finish: " + got.error());
}

// Text values are trimmed, and values of the wrong type read as absent. A proxy is kept only if
// useProxy is the boolean true and the address is not blank, so the string "true" turns nothing
// on. The platform keeps the caller's spelling and falls back to tiktok when empty. An array or
// null leaves all fields at their defaults.
TEST(ReadTiktokLiveRequest, TrimsReadsTypedKeysAndDerivesTheProxy) {
  struct Row {
    const char* payload;
    std::string target;
    std::string platform;
    std::optional<std::string> proxy;
    std::string base;
    std::string token;
    bool douyin;
  } rows[] = {
      {R"("  @@host  ")", "@@host", "tiktok", {}, "", "", false},
      {R"({"hostName":" h ","platform":" DouYin ","useProxy":true,"apiProxyUrl":" 127.0.0.1:7890 ",
           "serverBaseUrl":" https://s ","authorization":" tok "})",
       "h", "DouYin", "127.0.0.1:7890", "https://s", "tok", true},
      {R"({"hostName":"h","useProxy":true,"apiProxyUrl":"   "})", "h", "tiktok", {}, "", "", false},
      {R"({"hostName":"h","useProxy":false,"apiProxyUrl":"http://p:1"})", "h", "tiktok", {}, "", "", false},
      {R"({"hostName":"h","useProxy":"true","apiProxyUrl":"http://p:1"})", "h", "tiktok", {}, "", "", false},
      {R"({"hostName":5,"platform":"","serverBaseUrl":7,"authorization":null})", "", "tiktok", {}, "", "", false},
      {R"({"hostName":"h","platform":"douyinx"})", "h", "douyinx", {}, "", "", false},
      {R"([1,2])", "", "tiktok", {}, "", "", false},
      {R"(null)", "", "tiktok", {}, "", "", false},
  };
  for (const auto& row : rows) {
    const auto req = read_tiktok_live_request(Json::parse(row.payload), "hostName");
    EXPECT_EQ(req.target, row.target) << row.payload;
    EXPECT_EQ(req.platform, row.platform) << row.payload;
    EXPECT_EQ(req.api_proxy_url, row.proxy) << row.payload;
    EXPECT_EQ(req.server_base_url, row.base) << row.payload;
    EXPECT_EQ(req.authorization, row.token) << row.payload;
    EXPECT_EQ(req.douyin(), row.douyin) << row.payload;
  }
  // The caller names the key that holds the target, so the same reader serves room numbers as well
  // as host names.
  EXPECT_EQ(read_tiktok_live_request(Json::parse(R"({"roomId":" 7 "})"), "roomId").target, "7");
}

// Plain http passes for the whole 127.x.x.x range, [::1] and localhost. The host is compared as a
// whole, so localhost.example.com fails although it begins with the right word.
TEST(TokenTransportAllowed, AcceptsHttpsAndLoopbackHttpOnly) {
  struct Row {
    const char* url;
    bool allowed;
  } rows[] = {
      {"https://api.example.com/x", true},   {"HTTPS://api.example.com", true},
      {"http://127.0.0.1:8080/x", true},     {"http://127.4.5.6/x", true},
      {"http://localhost:1/x", true},        {"http://[::1]:9/x", true},
      {"http://api.example.com/x", false},   {"http://128.0.0.1/x", false},
      {"http://localhost.example.com", false}, {"ftp://127.0.0.1/x", false},
      {"not a url", false},
  };
  for (const auto& row : rows) EXPECT_EQ(token_transport_allowed(row.url), row.allowed) << row.url;
}

// On Douyin only the boolean true keeps a gift: false, the string "true" and a missing flag all
// drop it. On TikTok the flag is ignored.
TEST(CollectAvailableGifts, KeepsOnlyPanelGiftsOnDouyinAndEveryGiftOnTiktok) {
  const Json items = Json::parse(R"([
    {"id":1,"name":"Rose","is_displayed_on_panel":true},
    {"id":2,"name":"Hidden","is_displayed_on_panel":false},
    {"id":3,"name":"Loose","is_displayed_on_panel":"true"},
    {"id":4,"name":"Unset"}])");
  const auto douyin = collect_available_gifts(items, true);
  ASSERT_EQ(douyin.size(), 1u);
  EXPECT_EQ(douyin[0]["giftName"], "Rose");
  const auto tiktok = collect_available_gifts(items, false);
  ASSERT_EQ(tiktok.size(), 4u);
  // Index 3 holds gift 4, so the order of the input is kept.
  EXPECT_EQ(tiktok[3]["giftId"], 4);
  EXPECT_TRUE(collect_available_gifts(Json::array(), true).empty());
}

// Answers that need no request at all.
TEST(TiktokUserResolveProfile, AnswersWithoutSendingWhenNothingCanBeAsked) {
  TiktokLiveSettings settings;
  // Any request would go to a closed port and fail, never to the Internet.
  settings.collector.tiktok_web_host = "127.0.0.1:9";
  // The first four rows have no usable target. The Douyin rows differ in what stops the server
  // lookup: no server address, no token, or plain http to a host that is not loopback. All three
  // end in the same message, so the caller cannot tell them apart.
  struct Row {
    const char* payload;
    const char* error;
  } rows[] = {
      {"null", "Missing hostName"},
      {"[\"host\"]", "Missing hostName"},
      {R"({"hostName":"   "})", "Missing hostName"},
      {R"({"hostName":42})", "Missing hostName"},
      {R"({"hostName":"sec","platform":"douyin","serverBaseUrl":"","authorization":"t"})",
       "资料获取失败，请检查抖音 secUid 是否正确(或主播未开播)"},
      {R"({"hostName":"sec","platform":" DOUYIN ","serverBaseUrl":"https://127.0.0.1:9","authorization":""})",
       "资料获取失败，请检查抖音 secUid 是否正确(或主播未开播)"},
      {R"({"hostName":"sec","platform":"douyin","serverBaseUrl":"http://vendor.example","authorization":"t"})",
       "资料获取失败，请检查抖音 secUid 是否正确(或主播未开播)"},
  };
  for (const auto& row : rows) {
    const Json payload = Json::parse(row.payload);
    // The lookup takes its arguments by reference, so they are named locals that live until run
    // returns.
    const std::string device = "dev";
    const Json answer = run(tiktok_user_resolve_profile(payload, settings, device));
    EXPECT_EQ(answer, (Json{{"error", row.error}, {"success", false}})) << row.payload;
  }
}

}  // namespace
}  // namespace zelto::app
