#include "feature_api/feature_call.hpp"

#include "core/blocking.hpp"
#include "core/http/url_encoding.hpp"
#include "core/runtime.hpp"
#include "fake_vendor/fake_vendor_service.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace zelto::app {
namespace {

using namespace std::chrono_literals;
using zelto::testing::FakeVendorService;
using zelto::testing::VendorReply;

enum class Which { check_in, timer, task, goal };

struct Outcome {
  bool ok = false;
  std::string text;  // the error, or the data as JSON text
};

class FeatureCall : public ::testing::Test {
 protected:
  Outcome run(Which which, std::string method, std::string route, std::optional<nlohmann::json> body,
              FeatureCredentials credentials) {
    auto client = http::Client::build({.use_system_proxy = false, .extra_ca_pem = vendor.ca_pem()});
    EXPECT_TRUE(client.ok());
    auto task = [](http::Client c, Which w, std::string m, std::string r, std::optional<nlohmann::json> b,
                   FeatureCredentials cr) -> boost::asio::awaitable<Outcome> {
      const Clock& clock = SystemClock::instance();
      FeatureResult result = fail("");
      switch (w) {
        case Which::check_in: result = co_await call_check_in_api(c, clock, m, r, std::move(b), cr); break;
        case Which::timer: result = co_await call_timer_feature_api(c, clock, m, r, std::move(b), &cr); break;
        case Which::task: result = co_await call_timed_feature_task_api(c, clock, m, r, std::move(b), cr); break;
        case Which::goal: result = co_await call_interaction_goal_api(c, clock, m, r, std::move(b), cr); break;
      }
      co_return result.ok() ? Outcome{true, result->dump()} : Outcome{false, result.error()};
    };
    auto out = block_on(rt.executor(), task(*client, which, std::move(method), std::move(route), std::move(body),
                                            std::move(credentials)),
                        15s);
    EXPECT_TRUE(out.ok());
    return out.ok() ? *out : Outcome{};
  }
  FeatureCredentials creds() const { return {"tok-1", vendor.base_url()}; }

  Runtime rt;
  FakeVendorService vendor;
};

TEST_F(FeatureCall, ReadsTheEnvelopeAsEachVariantSays) {
  struct Case {
    const char* name;
    VendorReply reply;
    Outcome check_in;
    Outcome others;  // timer, its task and goals alike
  };
  const std::string url = vendor.base_url() + "/api/feature/x";
  const Case cases[] = {
      {"data", VendorReply::ok({{"a", 1}}), {true, R"({"a":1})"}, {true, R"({"a":1})"}},
      {"no data", VendorReply::ok(), {true, "null"}, {true, "null"}},
      {"null data", VendorReply::ok(nullptr), {true, "null"}, {true, "null"}},
      {"success as text", VendorReply::json(200, {{"success", "true"}}), {false, ""}, {false, ""}},
      {"success as number", VendorReply::json(200, {{"success", 1}}), {false, ""}, {false, ""}},
      {"padded error", VendorReply::fail("  no room  "), {false, "no room"}, {false, "  no room  "}},
      {"numeric error", VendorReply::json(200, {{"success", false}, {"error", 42}}), {false, ""}, {false, "42"}},
      {"no error", VendorReply::json(200, {{"success", false}}), {false, ""}, {false, ""}},
      {"404 with error",
       VendorReply::fail("gone", 404),
       {false, "HTTP status client error (404 Not Found) for url (" + url + ")"},
       {false, "gone"}},
      {"500 with success",
       VendorReply::json(500, {{"success", true}, {"data", 1}}),
       {false, "HTTP status server error (500 Internal Server Error) for url (" + url + ")"},
       {false, ""}},
  };
  for (const auto& c : cases) {
    vendor.reply("POST", "/api/feature/x", c.reply);
    for (Which w : {Which::check_in, Which::timer, Which::task, Which::goal}) {
      const Outcome got = run(w, "POST", "/feature/x", nlohmann::json{{"k", 1}}, creds());
      const Outcome& want = w == Which::check_in ? c.check_in : c.others;
      EXPECT_EQ(got.ok, want.ok) << c.name << " variant " << static_cast<int>(w) << ": " << got.text;
      EXPECT_EQ(got.text, want.text) << c.name << " variant " << static_cast<int>(w);
    }
  }
}

TEST_F(FeatureCall, AnEmptyBodyFailsWithTheDecodingTextInEveryVariant) {
  vendor.reply("GET", "/api/x", VendorReply::text(200, ""));
  for (Which w : {Which::check_in, Which::timer, Which::task, Which::goal}) {
    const Outcome got = run(w, "GET", "/x", std::nullopt, creds());
    EXPECT_FALSE(got.ok);
    EXPECT_TRUE(got.text.starts_with("error decoding response body")) << got.text;
  }
}

TEST_F(FeatureCall, SendsBearerDeviceIdAndJsonOnlyWithABody) {
  vendor.reply("POST", "/api/timer/upsert", VendorReply::ok());
  vendor.reply("GET", "/api/timer/list", VendorReply::ok());
  ASSERT_TRUE(run(Which::timer, "POST", "/timer/upsert", nlohmann::json{{"id", "t1"}}, creds()).ok);
  ASSERT_TRUE(run(Which::timer, "GET", "/timer/list", std::nullopt, {"Bearer tok-2", vendor.base_url()}).ok);
  const auto calls = vendor.calls();
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_NE(calls[0].header("authorization"), nullptr);
  EXPECT_EQ(*calls[0].header("authorization"), "Bearer tok-1");
  ASSERT_NE(calls[0].header("x-device-id"), nullptr);
  EXPECT_FALSE(calls[0].header("x-device-id")->empty());
  ASSERT_NE(calls[0].header("content-type"), nullptr);
  EXPECT_EQ(*calls[0].header("content-type"), "application/json");
  EXPECT_EQ(calls[0].json(), (nlohmann::json{{"id", "t1"}}));
  EXPECT_EQ(*calls[1].header("authorization"), "Bearer tok-2") << "no second prefix";
  EXPECT_EQ(calls[1].header("content-type"), nullptr);
  EXPECT_TRUE(calls[1].body.empty());
}

TEST_F(FeatureCall, MissingCredentialsFailBeforeAnythingIsSent) {
  EXPECT_EQ(run(Which::check_in, "GET", "/x", std::nullopt, {"", vendor.base_url()}).text, "签到服务凭证未就绪");
  EXPECT_EQ(run(Which::check_in, "GET", "/x", std::nullopt, {"t", ""}).text, "签到服务凭证未就绪");
  EXPECT_EQ(run(Which::goal, "GET", "/x", std::nullopt, {"", vendor.base_url()}).text, "运行态凭证未就绪");
  auto client = http::Client::build({.use_system_proxy = false});
  ASSERT_TRUE(client.ok());
  auto no_entry = [](http::Client c) -> boost::asio::awaitable<std::string> {
    auto r = co_await call_timer_feature_api(c, SystemClock::instance(), "GET", "/x", std::nullopt, nullptr);
    co_return r.ok() ? std::string("ok") : r.error();
  };
  auto text = block_on(rt.executor(), no_entry(*client), 5s);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "运行态凭证未就绪");
  EXPECT_TRUE(vendor.calls().empty());
}

TEST(FeatureApiRoot, EveryTailGivesTheSameRootAndACapitalApiIsKept) {
  for (const char* base : {"https://v.example", "https://v.example/", "https://v.example///", "https://v.example/api",
                           "https://v.example/api/"}) {
    EXPECT_EQ(feature_api_root(base), "https://v.example/api") << base;
  }
  EXPECT_EQ(feature_api_root("https://v.example/API"), "https://v.example/API/api");
  EXPECT_EQ(feature_api_root("///"), "/api");
}

TEST(EncodePathSegment, KeepsOnlyUnreservedBytes) {
  EXPECT_EQ(http::encode_path_segment("room-1_a.b~"), "room-1_a.b~");
  EXPECT_EQ(http::encode_path_segment("a/b?c#d e%"), "a%2Fb%3Fc%23d%20e%25");
  EXPECT_EQ(http::encode_path_segment(".."), "%2E%2E");
  EXPECT_EQ(http::encode_path_segment("."), "%2E");
  EXPECT_EQ(http::encode_path_segment("a..b"), "a..b");
  EXPECT_EQ(http::encode_path_segment("主播"), "%E4%B8%BB%E6%92%AD");
}

}  // namespace
}  // namespace zelto::app
