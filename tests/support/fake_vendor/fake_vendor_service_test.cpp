/*
 * Tests the scripted vendor server from the outside, by sending it real requests and comparing
 * status, headers and exact body text. The fixture's `send` aims at its own server and `send_to`
 * at any other, which lets one test compare two servers with different options. Routes are
 * scripted first, then requests are sent, then the log is read. The last test covers the collector
 * log routes, which keep their own state behind the same server.
 */
#include "fake_vendor/fake_vendor_service.hpp"

#include "fake_vendor/collector_log_routes.hpp"

#include "core/blocking.hpp"
#include "core/http/http_client.hpp"
#include "core/runtime.hpp"

#include <gtest/gtest.h>

namespace zelto::testing {
namespace {

using namespace std::chrono_literals;

class FakeVendor : public ::testing::Test {
 protected:
  http::Response send(std::string method, std::string path, std::string body = {}) { return send_to(vendor, method, path, body); }
  // Takes the target's own certificate and base URL, so it works for a second server as well.
  // Failures are recorded as expectations and an empty response is returned, so the test carries
  // on to its own checks.
  http::Response send_to(FakeVendorService& target, std::string method, std::string path, std::string body = {}) {
    auto client = http::Client::build({.use_system_proxy = false, .extra_ca_pem = target.ca_pem()});
    EXPECT_TRUE(client.ok());
    http::Request request;
    request.method = std::move(method);
    request.url = target.base_url() + path;
    request.body = std::move(body);
    // Sent with every request so that the log test has a known header to look up.
    request.headers.push_back({"Authorization", "Bearer t"});
    auto task = [](http::Client c, http::Request r) -> boost::asio::awaitable<http::Response> {
      auto res = co_await c.send(std::move(r), SystemClock::instance());
      // A failed send becomes a default response here, so it shows up in the caller's status or
      // body checks and not in `out.ok()`.
      co_return res.ok() ? std::move(*res) : http::Response{};
    };
    auto out = block_on(rt.executor(), task(*client, std::move(request)), 10s);
    EXPECT_TRUE(out.ok());
    return out.ok() ? *out : http::Response{};
  }

  Runtime rt;
  FakeVendorService vendor;
};

// The prefix route is registered before the exact one; in the opposite order it would answer for
// room 7 too. The query in the first request must play no part in matching, and the POST route
// must not disturb the GETs on the same path.
TEST_F(FakeVendor, RoutesByMethodAndPathWithPrefixesAndTheLatestRouteFirst) {
  vendor.reply("GET", "/api/rooms/*", VendorReply::ok("any room"));
  vendor.reply("GET", "/api/rooms/7", VendorReply::ok("room 7"));
  vendor.reply("POST", "/api/rooms/7", VendorReply::fail("read only", 405));
  EXPECT_EQ(nlohmann::json::parse(send("GET", "/api/rooms/7?x=1").body)["data"], "room 7");
  EXPECT_EQ(nlohmann::json::parse(send("GET", "/api/rooms/8").body)["data"], "any room");
  EXPECT_EQ(send("POST", "/api/rooms/7").status, 405u);
  const auto unrouted = send("GET", "/api/nothing");
  EXPECT_EQ(unrouted.status, 404u);
  // Compared as text, which works because the JSON library writes object keys in sorted order.
  EXPECT_EQ(unrouted.body, R"({"error":"no route: GET /api/nothing","success":false})");
}

TEST_F(FakeVendor, AllowsCrossOriginCallsOnlyWhenAsked) {
  FakeVendorService open({.cors = true});
  // Both servers get the same route, so any difference in their answers comes from the option.
  for (FakeVendorService* v : {&vendor, &open}) v->reply("GET", "/api/rooms", VendorReply::ok(1));
  const auto preflight = send_to(open, "OPTIONS", "/api/rooms");
  // There is just a GET route for this path, so the 204 shows that the preflight is answered
  // before routing.
  EXPECT_EQ(preflight.status, 204u);
  // An assertion, because the pointer is dereferenced on the next line.
  ASSERT_NE(preflight.header("Access-Control-Allow-Headers"), nullptr);
  EXPECT_NE(preflight.header("Access-Control-Allow-Headers")->find("Authorization"), std::string::npos);
  const auto routed = send_to(open, "GET", "/api/rooms");
  ASSERT_NE(routed.header("Access-Control-Allow-Origin"), nullptr);
  EXPECT_EQ(*routed.header("Access-Control-Allow-Origin"), "*");
  // An unrouted call carries the header too; without it a page could not read the 404.
  EXPECT_NE(send_to(open, "GET", "/api/none").header("Access-Control-Allow-Origin"), nullptr);
  EXPECT_EQ(send("GET", "/api/rooms").header("Access-Control-Allow-Origin"), nullptr);
  // Without the option, OPTIONS is routed like any other method, and no route here takes it.
  EXPECT_EQ(send("OPTIONS", "/api/rooms").status, 404u);
}

TEST_F(FakeVendor, AnswersInTurnThenRepeatsTheLastAndLogsEveryCall) {
  // Two replies for three calls: the first gets 503, the second the success, and the third the
  // success again.
  vendor.reply_in_turn("POST", "/api/sync", {VendorReply::fail("busy", 503), VendorReply::ok(1)});
  EXPECT_EQ(send("POST", "/api/sync", R"({"n":1})").status, 503u);
  EXPECT_EQ(send("POST", "/api/sync", R"({"n":2})").body, R"({"data":1,"success":true})");
  EXPECT_EQ(send("POST", "/api/sync", R"({"n":3})").body, R"({"data":1,"success":true})");
  // A call is logged before its answer goes out, so all three are already there and the second is
  // just an upper bound.
  ASSERT_TRUE(vendor.wait_calls(3, "POST", "/api/sync", 1s));
  const auto calls = vendor.calls("POST", "/api/sync");
  ASSERT_EQ(calls.size(), 3u);
  // The log keeps arrival order, so index 2 is the third request.
  EXPECT_EQ(calls[2].json()["n"], 3);
  // Looked up in two spellings, neither as sent, to show that case does not matter.
  ASSERT_NE(calls[0].header("AUTHORIZATION"), nullptr);
  EXPECT_EQ(*calls[0].header("authorization"), "Bearer t");
  vendor.clear_calls();
  EXPECT_TRUE(vendor.calls().empty());
}

// Each started connection gets the next log id; status reports are kept per
// connection, and one for an id never started is refused.
TEST_F(FakeVendor, CollectorLogRoutesNumberConnectionsAndKeepTheirReports) {
  // The routes write into `log`, and the test reads it directly at the end instead of asking over
  // HTTP.
  CollectorLogState log;
  add_collector_log_routes(vendor, log);
  EXPECT_EQ(send("POST", "/collector-logs/connections/start", R"({"clientConnectionId":"a"})").body,
            R"({"data":{"id":1},"success":true})");
  EXPECT_EQ(send("POST", "/collector-logs/connections/start", R"({"clientConnectionId":"b"})").body,
            R"({"data":{"id":2},"success":true})");
  EXPECT_EQ(send("PATCH", "/collector-logs/connections/2", R"({"status":"CONNECTED"})").status, 200u);
  // Ids 1 and 2 have been given out, so 9 belongs to no connection and the report is refused.
  const auto unknown = send("PATCH", "/collector-logs/connections/9", R"({"status":"CONNECTED"})");
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(unknown.body, R"({"error":"connection log not found","success":false})");
  // `accepted` is the number of gifts in the batch.
  EXPECT_EQ(send("POST", "/collector-logs/gifts/batch", R"({"gifts":[{"n":1},{"n":2}]})").body,
            R"({"data":{"accepted":2},"success":true})");

  const auto connections = log.connections();
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_EQ(connections[0]["start"]["clientConnectionId"], "a");
  // The one accepted report named id 2, so the first connection has none and the refused one left
  // no trace in either.
  EXPECT_TRUE(connections[0]["statuses"].empty());
  EXPECT_EQ(connections[1]["statuses"], nlohmann::json::parse(R"([{"status":"CONNECTED"}])"));
  EXPECT_EQ(log.gifts(), nlohmann::json::parse(R"([{"n":1},{"n":2}])"));
}

}  // namespace
}  // namespace zelto::testing
