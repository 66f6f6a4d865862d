/*
 * Drives the HTTP client against loopback servers and checks both what it returns and what it put
 * on the wire. Most tests build a client without the system proxy, start a server with a fixed
 * reply, send a request through a blocking helper, then look at the recorded request. Two tests
 * spawn the send as a task instead, because they must act while it is still waiting for an answer.
 * The last test covers text helpers that need no network.
 */
#include "core/http/http_client.hpp"
#include "core/http/url_encoding.hpp"

#include "core/blocking.hpp"
#include "core/runtime.hpp"
#include "core/testing/eventually.hpp"
#include "core/testing/loopback_http_server.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace zelto::http {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// A loopback server that records each request and answers with a canned
// reply, or holds the connection open without answering when the reply is empty.
class CannedServer : public testing::LoopbackHttpServer {
 public:
  // The reply is captured by value, since the handler outlives the constructor's argument. The
  // second member of Reply is true for an empty reply, which is what keeps the connection open.
  explicit CannedServer(std::string reply)
      : LoopbackHttpServer([reply](const std::string&) { return Reply{reply, reply.empty()}; }) {}
  std::vector<std::string> heads() const { return requests(); }
};

// Content-Length is taken from the body, so the two cannot disagree. Extra headers must each end
// in CRLF, because the blank line that closes the head is added straight after them.
std::string reply(unsigned status, std::string_view body, std::string_view extra_headers = {}) {
  return "HTTP/1.1 " + std::to_string(status) + " Whatever\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + std::string(extra_headers) + "\r\n" + std::string(body);
}

// Runs one send to its end on the runtime and waits at most 10 seconds. A failure of the wait
// itself is returned with the prefix "block_on: ", so it can't be mistaken for an error from the
// client.
Result<Response> send_now(Runtime& rt, const Client& client, Request request) {
  // The client and request are parameters, not captures: a coroutine frame keeps its own
  // parameters, while captures live in the lambda object and would end with it.
  auto wrapped = [](Client c, Request r) -> asio::awaitable<std::optional<Result<Response>>> {
    auto res = co_await c.send(std::move(r), SystemClock::instance());
    co_return std::optional<Result<Response>>(std::move(res));
  };
  auto outcome = block_on(rt.executor(), wrapped(client, std::move(request)), 10s);
  if (!outcome.ok()) return fail("block_on: " + outcome.error());
  // The first star opens the result of block_on, the second the optional around the client's own
  // result.
  return std::move(**outcome);
}

// A 403 is a successful exchange here, with status, body and headers handed back. Lookup of a
// response header ignores case: the server sends X-Trace and the test asks for x-trace.
TEST(HttpClient, SendsTheGivenHeadersAndReturnsAnyStatusWithItsBody) {
  Runtime rt;
  CannedServer server(reply(403, R"({"error":"nope"})", "X-Trace: 7\r\n"));
  auto client = Client::build({.use_system_proxy = false});
  ASSERT_TRUE(client.ok()) << client.error();
  Request req;
  req.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/api/x?hostName=a+b";
  req.headers = {{"Authorization", ""}, {"Accept", "application/json"}, {"X-Device-Id", "dev-1"}};
  auto res = send_now(rt, *client, req);
  ASSERT_TRUE(res.ok()) << res.error();
  EXPECT_EQ(res->status, 403u);
  EXPECT_EQ(res->body, R"({"error":"nope"})");
  ASSERT_NE(res->header("x-trace"), nullptr);
  EXPECT_EQ(*res->header("x-trace"), "7");

  ASSERT_EQ(server.heads().size(), 1u);
  // Copied on purpose, as heads() returns a temporary vector and a reference into it would dangle
  // after this line.
  const std::string head = server.heads()[0];
  EXPECT_TRUE(head.starts_with("GET /api/x?hostName=a+b HTTP/1.1\r\n")) << head;
  EXPECT_NE(head.find("\r\nAuthorization:\r\n"), std::string::npos) << "an empty value is still sent: " << head;
  EXPECT_NE(head.find("\r\nAccept: application/json\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("*/*"), std::string::npos) << "no default Accept beside the caller's: " << head;
  EXPECT_NE(head.find("\r\nX-Device-Id: dev-1\r\n"), std::string::npos) << head;
}

TEST(HttpClient, FollowsRedirectsUnlessTheRequestSaysNot) {
  // The target has to start before the redirecting server, because its port goes into the Location
  // header.
  Runtime rt;
  CannedServer target(reply(200, "landed"));
  const std::string elsewhere = "http://127.0.0.1:" + std::to_string(target.port()) + "/landing";
  CannedServer redirecting(reply(302, "", "Location: " + elsewhere + "\r\n"));
  auto client = Client::build({.use_system_proxy = false});
  ASSERT_TRUE(client.ok());
  Request req;
  req.url = "http://127.0.0.1:" + std::to_string(redirecting.port()) + "/start";

  // The held request comes first, so that an empty list on the target proves the redirect was not
  // followed. The second pass then expects exactly one request there.
  req.follow_redirects = false;
  auto held = send_now(rt, *client, req);
  ASSERT_TRUE(held.ok()) << held.error();
  EXPECT_EQ(held->status, 302u);
  ASSERT_NE(held->header("location"), nullptr);
  EXPECT_EQ(*held->header("location"), elsewhere);
  EXPECT_TRUE(target.heads().empty()) << "the redirect's target is not contacted";

  req.follow_redirects = true;
  auto followed = send_now(rt, *client, req);
  ASSERT_TRUE(followed.ok()) << followed.error();
  EXPECT_EQ(followed->status, 200u);
  EXPECT_EQ(followed->body, "landed");
  ASSERT_EQ(target.heads().size(), 1u);
  EXPECT_TRUE(target.heads()[0].starts_with("GET /landing HTTP/1.1\r\n")) << target.heads()[0];
}

// The first two rows point at a live server, so a request that slipped through would be recorded
// and fail the final check. The other two have a URL that is refused for its scheme or its missing
// host.
TEST(HttpClient, RefusesBadRequestsBeforeAnyTraffic) {
  Runtime rt;
  CannedServer server(reply(200, "{}"));
  auto client = Client::build({.use_system_proxy = false});
  ASSERT_TRUE(client.ok());
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  struct Row {
    std::string url;
    Header header;
    std::string error;
  } rows[] = {
      {base + "/", {"Cookie", "a=1\nb=2"}, "builder error: invalid HTTP header value for `Cookie`"},
      {base + "/", {"Bad Name", "x"}, "builder error: invalid HTTP header name"},
      {"ws://127.0.0.1/", {"Accept", "x"}, "builder error: URL scheme is not allowed"},
      {"http:///path", {"Accept", "x"}, "builder error: URL has no host"},
  };
  for (const auto& row : rows) {
    Request req;
    req.url = row.url;
    req.headers = {row.header};
    auto res = send_now(rt, *client, req);
    ASSERT_FALSE(res.ok()) << row.url;
    EXPECT_EQ(res.error(), row.error);
  }
  EXPECT_TRUE(server.heads().empty());
}

// The server never answers, so only the request's 40 second limit can end the call. That limit is
// measured on a manual clock, which lets the test reach it without waiting in real time.
TEST(HttpClient, WholeExchangeLimitRunsOnTheCallersClock) {
  Runtime rt(Runtime::Options{1, 1});
  CannedServer silent("");
  ManualClock clock;
  auto client = Client::build({.use_system_proxy = false});
  ASSERT_TRUE(client.ok());
  Request req;
  req.url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
  req.timeout = 40s;

  // Guards the outcome, which the task writes on a runtime thread while the test looks at it.
  std::mutex m;
  std::optional<Result<Response>> outcome;
  // The clock, mutex and outcome are passed by reference and must outlive the task, so the test
  // joins it before they go out of scope.
  auto task = spawn(rt.executor(), [](Client c, Request r, const Clock& clk, std::mutex& mu,
                                      std::optional<Result<Response>>& out) -> asio::awaitable<void> {
    auto res = co_await c.send(std::move(r), clk);
    std::lock_guard lock(mu);
    out.emplace(std::move(res));
  }(*client, req, clock, m, outcome));

  // Wait (in real time) until the request reached the server and its limit is armed.
  testing::eventually([&] { return !silent.heads().empty() && clock.sleepers() > 0; });
  ASSERT_EQ(silent.heads().size(), 1u);
  clock.advance(39s);
  // Gives a limit that fired too early the time to store its outcome; without the pause the next
  // check could pass merely by being first.
  std::this_thread::sleep_for(20ms);
  {
    std::lock_guard lock(m);
    EXPECT_FALSE(outcome.has_value()) << "not before the limit";
  }
  // 39 s and 1 s add up to exactly 40 s, so reaching the limit is enough to trip it.
  clock.advance(1s);
  // Once the task is joined nothing else writes the outcome, so it is read below without the lock.
  ASSERT_TRUE(task.join_blocking(5s));
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->ok());
  EXPECT_EQ(outcome->error(), "operation timed out after 40s");
}

// The abort comes only after the server has seen the request, so it hits a send that is waiting
// for a reply. The line after the await must not run, and the join has to succeed within 2
// seconds.
TEST(HttpClient, AbortedCallEndsAtOnce) {
  Runtime rt(Runtime::Options{1, 1});
  CannedServer silent("");
  auto client = Client::build({.use_system_proxy = false});
  ASSERT_TRUE(client.ok());
  Request req;
  req.url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
  auto task = spawn(rt.executor(), [](Client c, Request r) -> asio::awaitable<void> {
    auto res = co_await c.send(std::move(r), SystemClock::instance());
    ADD_FAILURE() << "a cancelled request must not complete normally";
  }(*client, req));
  testing::eventually([&] { return !silent.heads().empty(); });
  task.abort();
  EXPECT_TRUE(task.join_blocking(2s));
}

// The loopback server plays the proxy. Its recorded request line carries the absolute URL, which
// shows that the client asked the proxy and not the upstream host. The 10 byte body is over the
// limit of 4, so the call fails even though the status was 200.
TEST(HttpClient, GoesThroughTheConfiguredProxyAndBoundsTheBody) {
  Runtime rt;
  CannedServer proxy(reply(200, "0123456789"));
  auto client = Client::build({.proxy = "http://127.0.0.1:" + std::to_string(proxy.port()), .max_body_bytes = 4});
  ASSERT_TRUE(client.ok()) << client.error();
  Request req;
  req.url = "http://upstream.invalid/path?q=1";
  auto res = send_now(rt, *client, req);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error(), "response body exceeds 4 bytes");
  ASSERT_EQ(proxy.heads().size(), 1u);
  EXPECT_TRUE(proxy.heads()[0].starts_with("GET http://upstream.invalid/path?q=1 HTTP/1.1\r\n")) << proxy.heads()[0];
}

// A bad proxy URL is reported when the client is built, before there is a request. No proxy
// listens for the accepted row, so building must not depend on reaching one.
TEST(HttpClient, BuildChecksTheProxyUrl) {
  struct Row {
    std::string proxy;
    std::string error;
  } rows[] = {
      {"ftp://127.0.0.1:21", "unsupported proxy scheme `ftp`"},
      {"socks5://", "proxy URL has no host"},
  };
  for (const auto& row : rows) {
    auto client = Client::build({.proxy = row.proxy});
    ASSERT_FALSE(client.ok()) << row.proxy;
    EXPECT_EQ(client.error(), row.error);
  }
  EXPECT_TRUE(Client::build({.proxy = "socks5h://127.0.0.1:1080"}).ok());
}

TEST(HttpText, ReasonPhrasesRedactionMaskingAndFormEncoding) {
  EXPECT_EQ(reason_phrase(403), "Forbidden");
  EXPECT_EQ(reason_phrase(502), "Bad Gateway");
  EXPECT_EQ(reason_phrase(599), "<unknown status code>");

  struct Row {
    std::string in, out;
  } urls[] = {
      {"http://user:pw@proxy.local:8080", "http://proxy.local:8080"},
      {"wss://push.example/ws?room_id=1&access_token=abc&X-Sign=zz", "wss://push.example/ws?room_id=1&access_token=***&X-Sign=***"},
      {"not a url?token=1", "not a url"},
  };
  // User info is cut out, and the values of access_token and X-Sign become stars while room_id
  // stays readable. Text that doesn't parse as a URL loses everything from the question mark on.
  for (const auto& row : urls) EXPECT_EQ(redact_url(row.in), row.out) << row.in;

  EXPECT_EQ(mask_secret("abcdefgh"), "abcd…");
  EXPECT_EQ(mask_secret("ab"), "ab…");
  // The four kept characters are counted as code points, not bytes: this text has six characters
  // of three bytes each, and the first four stay whole.
  EXPECT_EQ(mask_secret("主播令牌密钥"), "主播令牌…");

  EXPECT_EQ(form_encode("a b&c=d/é*-._~"), "a+b%26c%3Dd%2F%C3%A9*-._%7E");
  EXPECT_TRUE(is_valid_header_value("tab\tok"));
  EXPECT_FALSE(is_valid_header_value("del\x7f"));
}

}  // namespace
}  // namespace zelto::http
