// The remote page proxy: its rules with a fake fetch in virtual time, and
// whole requests through the running server to a loopback fake origin.
#include "widget_server/proxy.hpp"

#include "net_fixture.hpp"

#include "core/event.hpp"
#include "core/virtual_time.hpp"

#include <curl/curl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>

namespace zelto::widget::nettest {
namespace {

// --- Rules ---------------------------------------------------------------------

TEST(ProxyRules, ServesGetAndHeadEverywhereAndPostOnlyToRuntimeOpen) {
  struct Row {
    const char* method;
    const char* target;
    bool accepted;
  };
  // The POST exception compares the whole path with the query set aside: "?x=1" is accepted, while
  // a trailing slash or a longer name is not. The method counts as well, so PUT to the same path
  // is refused.
  const std::vector<Row> rows = {
      {"GET", "/w/app.js", true},          {"HEAD", "/", true},
      {"POST", "/runtime/open", true},     {"POST", "/runtime/open?x=1", true},
      {"POST", "/runtime/open/", false},   {"POST", "/runtime/opened", false},
      {"POST", "/", false},                {"PUT", "/runtime/open", false},
      {"DELETE", "/", false},              {"OPTIONS", "/", false},
      {"PATCH", "/", false},
  };
  for (const Row& row : rows) EXPECT_EQ(proxy_accepts(row.method, row.target), row.accepted) << row.method << row.target;
}

// Requests and answers have separate lists, and names match in any letter case. A header added to
// one list is not thereby dropped in the other direction.
TEST(ProxyRules, DropsHopByHopAndSecurityHeadersOnly) {
  for (const char* name : {"Host", "origin", "Referer", "Accept-Encoding", "connection", "Content-Length",
                           "Transfer-Encoding", "Expect", "Keep-Alive", "TE", "Trailer", "Upgrade",
                           "Proxy-Authorization"})
    EXPECT_FALSE(proxy_forwards_request_header(name)) << name;
  for (const char* name : {"Cookie", "User-Agent", "Accept", "If-None-Match"})
    EXPECT_TRUE(proxy_forwards_request_header(name)) << name;
  for (const char* name : {"Content-Security-Policy", "content-security-policy-report-only", "Strict-Transport-Security",
                           "X-Frame-Options", "Content-Encoding", "Content-Length", "Transfer-Encoding", "Connection",
                           "Keep-Alive", "TE", "Trailer", "Upgrade", "Proxy-Authenticate", "proxy-connection"})
    EXPECT_FALSE(proxy_passes_response_header(name)) << name;
  for (const char* name : {"Set-Cookie", "Cache-Control", "Content-Type", "ETag"})
    EXPECT_TRUE(proxy_passes_response_header(name)) << name;
}

// The Connection value names further headers that belong to a single hop, so X-Hop and X-OTHER go
// as well, despite the uneven spaces around the comma and the different case. Of eleven headers
// four remain, in their old order, with both Set-Cookie lines kept apart.
TEST(ProxyRules, AnswerHeadersLoseTheHopByHopOnesAndThoseConnectionNames) {
  const std::vector<http::Header> remote = {
      {"Content-Type", "text/html"}, {"Connection", "keep-alive, X-Hop ,x-other"}, {"Keep-Alive", "timeout=5"},
      {"X-Hop", "1"},                {"Set-Cookie", "a=1"},                       {"X-OTHER", "2"},
      {"Upgrade", "h2c"},            {"Proxy-Authenticate", "Basic"},             {"Trailer", "Expires"},
      {"Set-Cookie", "b=2"},         {"X-Kept", "3"}};
  const auto passed = proxy_answer_headers(remote);
  // Flattening to text lets one comparison check names, values, order and repeats together.
  std::vector<std::string> lines;
  for (const auto& h : passed) lines.push_back(h.name + ": " + h.value);
  EXPECT_EQ(lines, (std::vector<std::string>{"Content-Type: text/html", "Set-Cookie: a=1", "Set-Cookie: b=2",
                                             "X-Kept: 3"}));
}

// The log form drops the fragment along with query and credentials. An origin is normalized so
// that two spellings compare equal: scheme and host in lower case and the default port filled in,
// 443 for https. Other schemes and relative addresses have no origin.
TEST(ProxyRules, LogsAddressesWithoutQueryOrCredentials) {
  EXPECT_EQ(proxy_log_address("https://w.example/a/b?token=secret#x"), "https://w.example/a/b");
  EXPECT_EQ(proxy_log_address("https://user:pw@w.example/a"), "https://w.example/a");
  EXPECT_EQ(proxy_origin_of("HTTPS://W.Example/x"), "https://w.example:443");
  EXPECT_EQ(proxy_origin_of("http://w.example:8080"), "http://w.example:8080");
  EXPECT_EQ(proxy_origin_of("ftp://w.example/"), std::nullopt);
  EXPECT_EQ(proxy_origin_of("/relative"), std::nullopt);
}

// --- The handler with a fake fetch -----------------------------------------------

struct FakeOrigin {
  // Requests in the order they were sent, with one entry per redirect hop, so its size is the
  // number of fetches.
  std::vector<http::Request> seen;
  // Scripted answers, taken from the front, one per fetch.
  std::deque<Result<http::Response>> answers;
};

// The request is recorded before an answer is looked up, so a fetch nobody scripted still shows in
// the list and fails at once instead of hanging. A coroutine lambda reads its captures through the
// closure object, so whoever holds the returned function must keep it alive while a fetch is under
// way.
ProxyFetch fake_fetch(std::shared_ptr<FakeOrigin> origin) {
  return [origin](http::Request request) -> asio::awaitable<Result<http::StreamedResponse>> {
    origin->seen.push_back(request);
    if (origin->answers.empty()) co_return fail("no answer scripted");
    Result<http::Response> next = std::move(origin->answers.front());
    origin->answers.pop_front();
    if (!next.ok()) co_return fail(next.error());
    co_return http::streamed(std::move(*next));
  };
}

http::Response redirect_to(std::string location, unsigned status = 302) {
  http::Response r;
  r.status = status;
  r.headers.push_back({"Location", std::move(location)});
  return r;
}

ProxyRequest get(std::string target, std::string method = "GET") {
  ProxyRequest r;
  r.method = std::move(method);
  r.path_and_query = std::move(target);
  return r;
}

class ProxyHandlerTest : public ::testing::Test {
 protected:
  // Drives the forward coroutine to its end in virtual time. If it yields no answer the test
  // fails, but a default response is returned so that the caller does not dereference an empty
  // optional.
  ProxyResponse run(std::optional<std::string> target, ProxyRequest request) {
    auto answer = vt.run(proxy.forward(std::move(target), std::move(request)));
    EXPECT_TRUE(answer.has_value());
    return answer ? std::move(*answer) : ProxyResponse{};
  }
  VirtualTime vt;
  std::shared_ptr<FakeOrigin> origin = std::make_shared<FakeOrigin>();
  // Must stay the last member: its initializer uses the clock and the fake origin, and members are
  // built in the order of declaration.
  WidgetProxy proxy{vt.clock, fake_fetch(origin)};
};

// The three refusals are the method (405), the missing target (502) and a path that does not start
// with a slash (400). The last check proves that the fetch function was not called for them.
TEST_F(ProxyHandlerTest, AnswersItsOwnErrorsBeforeAnythingIsSent) {
  auto refused = run("https://w.example", get("/", "PUT"));
  EXPECT_EQ(refused.status, 405u);
  EXPECT_EQ(refused.body, "proxy supports GET/HEAD only");
  auto unset = run(std::nullopt, get("/a"));
  EXPECT_EQ(unset.status, 502u);
  EXPECT_EQ(unset.body, "proxy target not configured");
  auto glued = run("https://w.example", get(".evil.example/"));
  EXPECT_EQ(glued.status, 400u);
  EXPECT_TRUE(origin->seen.empty());
}

// A relative Location is resolved against the address of the hop that sent it, not against the
// first request: "app.html?x=1" after "/w/v2/index.html" becomes "/w/v2/app.html?x=1". Both 302
// and 307 are followed.
TEST_F(ProxyHandlerTest, FollowsRedirectsOnlyOnTheTargetsOrigin) {
  origin->answers.push_back(redirect_to("/w/v2/index.html"));
  origin->answers.push_back(redirect_to("app.html?x=1", 307));
  origin->answers.push_back(redirect_to("https://elsewhere.example/steal"));
  auto answer = run("https://w.example", get("/w/index.html"));
  ASSERT_EQ(origin->seen.size(), 3u);
  EXPECT_EQ(origin->seen[0].url, "https://w.example/w/index.html");
  EXPECT_EQ(origin->seen[1].url, "https://w.example/w/v2/index.html");
  EXPECT_EQ(origin->seen[2].url, "https://w.example/w/v2/app.html?x=1");
  // The foreign redirect goes back to the widget untouched.
  EXPECT_EQ(answer.status, 302u);
  ASSERT_EQ(answer.headers.size(), 1u);
  EXPECT_EQ(answer.headers[0].value, "https://elsewhere.example/steal");
}

TEST_F(ProxyHandlerTest, GivesUpAfterTenRedirects) {
  // Eleven answers are the first request plus ten followed redirects. The eleventh answer is a
  // redirect again and ends in 502. A twelfth fetch would show in the size of the list below, even
  // though the queue is empty by then.
  for (int i = 0; i < 11; ++i) origin->answers.push_back(redirect_to("/loop"));
  auto answer = run("https://w.example", get("/loop"));
  EXPECT_EQ(origin->seen.size(), 11u);
  EXPECT_EQ(answer.status, 502u);
  EXPECT_TRUE(answer.body.starts_with("proxy request failed: ")) << answer.body;
}

TEST_F(ProxyHandlerTest, AFailedRequestIsLoggedWithoutItsQuery) {
  // The capture is one shared instance, so it is cleared first and the count below covers just
  // this test.
  LogCapture::instance().clear();
  origin->answers.push_back(fail("Could not resolve host: w.example"));
  auto answer = run("https://w.example", get("/w/app.js?token=secret-token"));
  EXPECT_EQ(answer.status, 502u);
  EXPECT_EQ(answer.body, "proxy request failed: Could not resolve host: w.example");
  auto lines = LogCapture::instance().lines_with("proxy request failed: https://w.example/w/app.js -> Could not");
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_TRUE(LogCapture::instance().lines_with("secret-token").empty());
}

// Runs detached and leaves its result in the caller's slot. The proxy and the slot are held by
// reference, so both must outlive the coroutine and the slot must not move. An empty slot means
// the request is still waiting, which the tests read as a state of its own.
asio::awaitable<void> forward_into(const WidgetProxy& proxy, ProxyRequest request, std::optional<ProxyResponse>& out,
                                   AsyncEvent abandoned = {}) {
  out = co_await proxy.forward("https://w.example", std::move(request), std::move(abandoned));
}

// A remote site whose answers (1 MiB each) come once `released` is set;
// `fetched` lists the requests it was sent.
WidgetProxy held_back_proxy(const Clock& clock, std::shared_ptr<AsyncEvent> released,
                            std::shared_ptr<std::vector<std::string>> fetched) {
  return WidgetProxy(clock, [released, fetched](http::Request request) -> asio::awaitable<Result<http::StreamedResponse>> {
    // Recorded before the wait, so the list shows fetches that have begun while their answers are
    // still held back.
    fetched->push_back(request.method + " " + request.url);
    co_await released->wait();
    http::Response r;
    r.status = 200;
    r.headers.push_back({"Content-Type", "video/mp4"});
    r.body.assign(std::size_t{1} << 20, 'v');
    co_return http::streamed(std::move(r));
  });
}

// Twenty-three requests lead to four fetches: one shared by the twenty equal ones, and one for
// each request that differs in its query, its cookie or its range. Sharing across cookies would
// hand one reader's answer to another.
TEST_F(ProxyHandlerTest, IdenticalRequestsInFlightShareOneFetchAndOneBody) {
  auto released = std::make_shared<AsyncEvent>();
  auto fetched = std::make_shared<std::vector<std::string>>();
  WidgetProxy slow = held_back_proxy(vt.clock, released, fetched);
  struct Ask {
    std::string target;
    std::vector<http::Header> headers;
  };
  // Twenty readers of one file, and three requests that differ from it.
  std::vector<Ask> asks(20, Ask{"/big.bin", {{"Accept", "*/*"}}});
  asks.push_back({"/big.bin?v=2", {{"Accept", "*/*"}}});
  asks.push_back({"/big.bin", {{"Accept", "*/*"}, {"Cookie", "c=1"}}});
  asks.push_back({"/big.bin", {{"Accept", "*/*"}, {"Range", "bytes=0-9"}}});
  // Sized once before the coroutines start, because each keeps a reference to its element and a
  // growing vector would move them.
  std::vector<std::optional<ProxyResponse>> answers(asks.size());
  for (std::size_t i = 0; i < asks.size(); ++i) {
    ProxyRequest request = get(asks[i].target);
    request.headers = asks[i].headers;
    asio::co_spawn(vt.executor(), forward_into(slow, std::move(request), answers[i]), asio::detached);
  }
  // Lets the coroutines run until they wait on the held-back answer. The fetches are counted here,
  // before the release, so requests that merely follow one another cannot pass as shared.
  vt.run_ready();
  EXPECT_EQ(fetched->size(), 4u);
  released->set();
  vt.run_ready();
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200u);
    EXPECT_EQ(answer->headers.size(), 1u);
    EXPECT_EQ(answer->body_bytes().size(), std::size_t{1} << 20);
  }
  // The four fetches return the same bytes, so the unequal results in the next loop can hold only
  // if the comparison looks at the identity of the body and not at its content. Equal here means
  // one body in memory for twenty readers.
  for (std::size_t i = 1; i < 20; ++i) EXPECT_EQ(answers[i]->shared_body, answers[0]->shared_body) << i;
  for (std::size_t i = 20; i < answers.size(); ++i) EXPECT_NE(answers[i]->shared_body, answers[0]->shared_body) << i;
  // Nothing is kept once the readers have their answers: a later request
  // is fetched anew.
  auto later = vt.run(slow.forward("https://w.example", get("/big.bin")));
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(fetched->size(), 5u);
}

TEST_F(ProxyHandlerTest, AnAbandonedRequestStopsWaitingForTheOneInFlightWhichGoesOn) {
  auto released = std::make_shared<AsyncEvent>();
  auto fetched = std::make_shared<std::vector<std::string>>();
  WidgetProxy slow = held_back_proxy(vt.clock, released, fetched);
  // The first fetches; the second waits for it and is abandoned, the third
  // waits to the end.
  std::vector<std::optional<ProxyResponse>> answers(3);
  // Setting this const object later reaches the copy that was passed by value into the coroutine,
  // so copies of an AsyncEvent share one state. The other two readers get fresh events that nobody
  // sets.
  const AsyncEvent abandoned;
  for (std::size_t i = 0; i < answers.size(); ++i)
    asio::co_spawn(vt.executor(), forward_into(slow, get("/big.bin"), answers[i], i == 1 ? abandoned : AsyncEvent{}),
                   asio::detached);
  vt.run_ready();
  abandoned.set();
  // The abandoned reader gets its 503 while the remote answer is still held back. The other two
  // slots must stay empty, which shows that its leaving did not end the shared fetch.
  vt.run_ready();
  ASSERT_TRUE(answers[1].has_value());
  EXPECT_EQ(answers[1]->status, 503u);
  EXPECT_FALSE(answers[0].has_value());
  EXPECT_FALSE(answers[2].has_value());
  released->set();
  vt.run_ready();
  for (std::size_t i : {0, 2}) {
    ASSERT_TRUE(answers[i].has_value()) << i;
    EXPECT_EQ(answers[i]->status, 200u) << i;
    EXPECT_EQ(answers[i]->body_bytes().size(), std::size_t{1} << 20) << i;
  }
  // Still one fetch: the reader that stayed got its answer from the first request and did not have
  // to start again.
  EXPECT_EQ(fetched->size(), 1u);
}

// The fake passes on nothing but a text, so the choice between "proxy body read failed" and "proxy
// request failed" follows from that text. Changing the wording of the size error on the fetching
// side therefore changes the answer here. The number is 64 MiB.
TEST_F(ProxyHandlerTest, AnOversizedAnswerIsABodyReadFailure) {
  origin->answers.push_back(fail("response body exceeds 67108864 bytes"));
  auto answer = run("https://w.example", get("/big.mp4"));
  EXPECT_EQ(answer.status, 502u);
  EXPECT_EQ(answer.body, "proxy body read failed: response body exceeds 67108864 bytes");
}

// --- Through the server to a loopback origin --------------------------------------

// A long body whose bytes tell their place, so a lost or repeated piece shows.
std::string long_body() {
  std::string body(std::size_t{4} << 20, '\0');
  // The step of 7 repeats after 26 bytes, and the second term shifts the pattern after every 4093,
  // so losing a multiple of 26 bytes shows as well. Byte 0 is 'a' and byte 1 is 'h'; byte 4093
  // gives (28651 + 1) % 26 = 0, again 'a', where the first term alone would give 'z'.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  return body;
}

// Serves one request and returns. The socket closes when the stream goes away with the coroutine,
// so a client can also take the end of the connection as the end of the answer.
asio::awaitable<void> origin_connection(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  bhttp::request_parser<bhttp::string_body> parser;
  // Well above what the proxy lets through, so a size refusal seen in the tests comes from the
  // proxy and not from this origin.
  parser.body_limit(std::uint64_t{8} << 20);
  auto [ec, n] = co_await bhttp::async_read(stream, buffer, parser, kTuple);
  (void)n;
  if (ec) co_return;
  auto& req = parser.get();
  bhttp::response<bhttp::string_body> res;
  res.version(11);
  res.keep_alive(false);
  const std::string target(req.target());
  if (target.starts_with("/cut.bin")) {
    // Half of what the head announces, then the connection ends.
    const std::string body = long_body();
    // Written by hand because the library would work out a matching length itself. The head
    // announces 4194304 bytes and 2097152 follow.
    const std::string cut = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                            body.substr(0, body.size() / 2);
    auto [cec, cn] = co_await asio::async_write(stream, asio::buffer(cut), kTuple);
    (void)cec;
    (void)cn;
    co_return;
  }
  if (target.starts_with("/chunked.bin")) {
    res.result(200);
    res.body() = long_body();
    res.chunked(true);
  } else if (target.starts_with("/redirect?to=")) {
    res.result(302);
    // Takes the rest of the target as it stands, including a second question mark:
    // "/redirect?to=/w/app.js?v=9" redirects to "/w/app.js?v=9".
    res.set("Location", target.substr(std::string_view("/redirect?to=").size()));
  } else if (target.starts_with("/big.bin")) {
    res.result(200);
    res.body().assign(std::size_t{4} << 20, 'v');
  } else if (target.starts_with("/missing")) {
    res.result(404);
    res.body() = "nope";
  } else if (target.starts_with("/runtime/open")) {
    res.result(200);
    // Answers with the number of body bytes that arrived, so a test can tell that a forwarded POST
    // is complete without getting it back.
    res.body() = std::to_string(req.body().size());
  } else {
    // The default answer mixes headers the proxy has to remove with ones it has to keep. The
    // X-Seen headers report how the request looked on arrival here, which a client could not
    // observe otherwise.
    res.result(200);
    res.set("X-Frame-Options", "DENY");
    res.set("Content-Security-Policy", "default-src 'none'");
    res.set("Strict-Transport-Security", "max-age=1");
    // insert adds a second field of the same name, where set would replace the first cookie.
    res.insert("Set-Cookie", "a=1");
    res.insert("Set-Cookie", "b=2");
    res.set("Cache-Control", "no-store");
    res.set("Content-Type", "application/javascript");
    res.set("X-Seen-Target", target);
    res.set("X-Seen-Method", std::string(req.method_string()));
    res.set("X-Seen-Origin", req.count("origin") ? "present" : "absent");
    res.set("X-Seen-Cookie", std::string(req["cookie"]));
    res.body() = "console.log(1)";
  }
  // prepare_payload knows the size of a string body and would set Content-Length in place of the
  // chunked coding, so a chunked answer has to skip it.
  if (!res.chunked()) res.prepare_payload();
  auto [wec, wn] = co_await bhttp::async_write(stream, res, kTuple);
  (void)wec;
  (void)wn;
}

// Accepts until the acceptor is closed, which makes the accept fail and ends the loop. The
// optional counter rises per connection, before a byte is read, so it also catches a connection
// that sends no request.
asio::awaitable<void> run_origin(std::shared_ptr<tcp::acceptor> acceptor,
                                 std::shared_ptr<std::atomic<int>> accepted = nullptr) {
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(kTuple);
    if (ec) co_return;
    if (accepted) ++*accepted;
    // A coroutine per connection keeps a long answer from holding up the next accept.
    asio::co_spawn(acceptor->get_executor(), origin_connection(std::move(socket)), asio::detached);
  }
}

class ProxyLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fx.listen_as("user-1");
    // Port 0 lets the system choose a free port, which is read back below for the target. The
    // acceptor listens from here on, so a connection made before the accept loop first runs is
    // queued and not refused.
    origin = std::make_shared<tcp::acceptor>(fx.executor(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    asio::co_spawn(fx.executor(), run_origin(origin), asio::detached);
    // A target with trailing slashes is stored without them.
    fx.server()->set_proxy_target("http://127.0.0.1:" + std::to_string(origin->local_endpoint().port()) + "///");
  }
  void TearDown() override {
    // Closed on its own executor, because the accept loop uses the acceptor there and it must not
    // be touched from two threads at once. The captured copy keeps it alive until the close has
    // run.
    asio::post(origin->get_executor(), [o = origin] { o->close(); });
  }
  ServerFixture fx;
  // Declared after the fixture, so this reference is dropped before the fixture whose executor the
  // acceptor uses.
  std::shared_ptr<tcp::acceptor> origin;
};

TEST_F(ProxyLoopbackTest, PassesTheRemoteAnswerBackWithoutFramingAndSecurityHeaders) {
  // The request carries an Origin and a Cookie header. The origin reports the first as absent and
  // the second unchanged, which checks the request rules over a real connection.
  auto answer = http_exchange(
      fx.executor(), fx.port(),
      request_text("GET", "/w/app.js?v=3", fx.port(), "Origin: http://127.0.0.1\r\nCookie: c=3\r\n"));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->status, 200u);
  EXPECT_EQ(answer->body, "console.log(1)");
  EXPECT_EQ(answer->header("X-Seen-Target"), "/w/app.js?v=3");
  EXPECT_EQ(answer->header("X-Seen-Origin"), "absent");
  EXPECT_EQ(answer->header("X-Seen-Cookie"), "c=3");
  EXPECT_EQ(answer->count("X-Frame-Options"), 0u);
  EXPECT_EQ(answer->count("Content-Security-Policy"), 0u);
  EXPECT_EQ(answer->count("Strict-Transport-Security"), 0u);
  EXPECT_EQ(answer->count("Set-Cookie"), 2u);
  EXPECT_EQ(answer->header("Cache-Control"), "no-store");
  EXPECT_EQ(answer->header("Content-Type"), "application/javascript");
  // The length of "console.log(1)", 14 bytes.
  EXPECT_EQ(answer->header("Content-Length"), "14");
}

TEST_F(ProxyLoopbackTest, KeepsRemoteErrorStatusesAndAnswersHeadWithoutBody) {
  auto missing = http_exchange(fx.executor(), fx.port(), request_text("GET", "/missing", fx.port()));
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_EQ(missing->status, 404u);
  EXPECT_EQ(missing->body, "nope");

  auto head = http_exchange(fx.executor(), fx.port(), request_text("HEAD", "/w/app.js", fx.port()), true);
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(head->status, 200u);
  // The origin saw HEAD, so the proxy passes the method on and does not fetch with GET and drop
  // the body.
  EXPECT_EQ(head->header("X-Seen-Method"), "HEAD");
  EXPECT_TRUE(head->body.empty());
}

TEST_F(ProxyLoopbackTest, ForwardsPostBodiesUpToOneMebibyte) {
  const std::string limit(kProxyMaxRequestBody, 'x');
  auto at_limit = http_exchange(fx.executor(), fx.port(), request_text("POST", "/runtime/open", fx.port(), {}, limit));
  ASSERT_TRUE(at_limit.ok()) << at_limit.error();
  EXPECT_EQ(at_limit->status, 200u);
  EXPECT_EQ(at_limit->body, std::to_string(kProxyMaxRequestBody));

  // One byte more is refused on the announced length, before the body is read.
  std::string announced = request_text("POST", "/runtime/open?x=1", fx.port(), {}, limit + "x");
  // Cuts the body off again and leaves a head that announces one byte more than the limit with
  // nothing after it. An answer can come only if the proxy judges the announced length, since
  // waiting for the body would never end.
  announced.resize(announced.size() - limit.size() - 1);
  auto over = http_exchange(fx.executor(), fx.port(), announced);
  ASSERT_TRUE(over.ok()) << over.error();
  EXPECT_EQ(over->status, 400u);
  EXPECT_TRUE(over->body.starts_with("proxy body read failed: ")) << over->body;

  auto elsewhere = http_exchange(fx.executor(), fx.port(), request_text("POST", "/runtime/opened", fx.port(), {}, "x"));
  ASSERT_TRUE(elsewhere.ok()) << elsewhere.error();
  EXPECT_EQ(elsewhere->status, 405u);
  EXPECT_EQ(elsewhere->body, "proxy supports GET/HEAD only");
}

TEST_F(ProxyLoopbackTest, FollowsRedirectsOnTheTargetsOriginAndHandsBackAnyOther) {
  // Another origin on loopback (another port): the proxy must not reach it.
  auto foreign = std::make_shared<tcp::acceptor>(fx.executor(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  // Atomic because the accept loop raises it on the fixture's executor while the test reads it.
  auto foreign_hits = std::make_shared<std::atomic<int>>(0);
  asio::co_spawn(fx.executor(), run_origin(foreign, foreign_hits), asio::detached);
  const std::string away = "http://127.0.0.1:" + std::to_string(foreign->local_endpoint().port()) + "/steal";

  auto inside = http_exchange(fx.executor(), fx.port(), request_text("GET", "/redirect?to=/w/app.js?v=9", fx.port()));
  ASSERT_TRUE(inside.ok()) << inside.error();
  EXPECT_EQ(inside->status, 200u);
  EXPECT_EQ(inside->body, "console.log(1)");
  // The widget gets the final page in one exchange, and the query of the redirect address reaches
  // the origin intact.
  EXPECT_EQ(inside->header("X-Seen-Target"), "/w/app.js?v=9");

  auto outside = http_exchange(fx.executor(), fx.port(), request_text("GET", "/redirect?to=" + away, fx.port()));
  ASSERT_TRUE(outside.ok()) << outside.error();
  EXPECT_EQ(outside->status, 302u);
  EXPECT_EQ(outside->header("Location"), away);
  // Read after the answer has arrived. Zero connections means the foreign address was handed back
  // without being contacted at all.
  EXPECT_EQ(foreign_hits->load(), 0);
  asio::post(foreign->get_executor(), [foreign] { foreign->close(); });
}

// A blocking libcurl exchange over HTTP/2 with prior knowledge, the way
// `curl --http2-prior-knowledge` asks.
struct Http2Answer {
  long status = 0;
  long version = 0;
  std::string head;
  std::string body;
};

// Serves for both body and head; the string to fill comes in as the last argument. It must return
// the full byte count, because libcurl takes any other value as an error and aborts the transfer.
std::size_t append_to(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Options stay set on a handle between calls, so a call sets again what an earlier one may have
// changed, such as going back to GET after a POST.
Http2Answer http2_exchange(CURL* curl, const std::string& url, std::vector<std::string> headers = {},
                           std::optional<std::string> post = std::nullopt) {
  Http2Answer answer;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Speaks HTTP/2 from the first byte, without an Upgrade exchange. The options are variadic
  // arguments, so numbers have to be passed as long explicitly.
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE));
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
  // Debian's curl 7.88 fails a prior-knowledge connection it reuses
  // (curl/curl#10634, fixed in 7.89): each request on a connection of its own.
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append_to);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &append_to);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.head);
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  if (post) {
    // libcurl does not copy these bytes. They stay valid because post is a parameter that lives
    // until the function returns, after the transfer.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(post->size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  const CURLcode done = curl_easy_perform(curl);
  EXPECT_EQ(done, CURLE_OK) << curl_easy_strerror(done);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &answer.version);
  // The handle still points at this list and at the local answer, so it must not perform again
  // before those options are set anew, as the next call of this function does.
  curl_slist_free_all(list);
  return answer;
}

TEST_F(ProxyLoopbackTest, AnswersHttp2WithPriorKnowledgeByTheSameRoutesAndChecks) {
  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  const std::string base = "http://127.0.0.1:" + std::to_string(fx.port());
  auto proxied = http2_exchange(curl, base + "/w/app.js?v=3", {"Cookie: c=3"});
  EXPECT_EQ(proxied.version, static_cast<long>(CURL_HTTP_VERSION_2_0));
  EXPECT_EQ(proxied.status, 200);
  EXPECT_EQ(proxied.body, "console.log(1)");
  // Header names are in lower case in HTTP/2, so the search text has to be as well.
  EXPECT_NE(proxied.head.find("x-seen-target: /w/app.js?v=3\r\n"), std::string::npos) << proxied.head;
  EXPECT_NE(proxied.head.find("x-seen-cookie: c=3\r\n"), std::string::npos) << proxied.head;
  EXPECT_NE(proxied.head.find("content-length: 14\r\n"), std::string::npos) << proxied.head;
  EXPECT_EQ(proxied.head.find("x-frame-options"), std::string::npos) << proxied.head;

  auto missing = http2_exchange(curl, base + "/missing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "nope");

  auto posted = http2_exchange(curl, base + "/runtime/open", {}, std::string(1000, 'x'));
  EXPECT_EQ(posted.status, 200);
  EXPECT_EQ(posted.body, "1000");
  auto too_large = http2_exchange(curl, base + "/runtime/open", {}, std::string(kProxyMaxRequestBody + 1, 'x'));
  EXPECT_EQ(too_large.status, 400);
  EXPECT_EQ(too_large.body, "proxy body read failed: body limit exceeded");

  auto rebound = http2_exchange(curl, base + "/w/app.js", {"Host: rebound.example:" + std::to_string(fx.port())});
  EXPECT_EQ(rebound.status, 403);
  EXPECT_EQ(rebound.body, "invalid Host header");

  // A widget's WebSocket stays on HTTP/1.1.
  auto realtime = http2_exchange(curl, base + "/realtime/abc");
  EXPECT_EQ(realtime.status, 400);
  EXPECT_EQ(realtime.body, "Connection header did not include 'upgrade'");
  curl_easy_cleanup(curl);
  // Polled, because the server notices the closed connections in its own time.
  EXPECT_TRUE(eventually([&] { return fx.connections() == 0; }));
}

TEST_F(ProxyLoopbackTest, ManyReadersOfOneLargeFileEachGetItWhole) {
  // The eight requests are sent before the first answer is read, so the transfers overlap.
  std::vector<std::unique_ptr<RawClient>> readers;
  for (int i = 0; i < 8; ++i) {
    readers.push_back(std::make_unique<RawClient>(fx.port()));
    ASSERT_TRUE(readers.back()->send(request_text("GET", "/big.bin", fx.port())));
  }
  for (auto& r : readers) {
    ASSERT_TRUE(r->closed_by_server());
    EXPECT_TRUE(r->received.starts_with("HTTP/1.1 200 OK")) << r->received.substr(0, 200);
    // With the blank line in front, this proves that exactly 4 MiB follow the head: a missing or
    // extra byte would break the match.
    EXPECT_TRUE(r->received.ends_with("\r\n\r\n" + std::string(std::size_t{4} << 20, 'v')));
  }
}

TEST_F(ProxyLoopbackTest, ALongAnswerIsPassedOnWholeWithTheRemoteLengthOrChunkedOverBothVersions) {
  const std::string expected = long_body();
  struct Row {
    const char* target;
    std::string body;
    const char* length;  // the Content-Length passed on, or none (chunked)
  };
  const std::vector<Row> rows = {
      {"/big.bin", std::string(std::size_t{4} << 20, 'v'), "4194304"},
      {"/chunked.bin", expected, nullptr},
  };
  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  for (const Row& row : rows) {
    auto h1 = http_exchange(fx.executor(), fx.port(), request_text("GET", row.target, fx.port()));
    ASSERT_TRUE(h1.ok()) << row.target << ": " << h1.error();
    EXPECT_EQ(h1->status, 200u) << row.target;
    // Compared inside EXPECT_TRUE so that a failure prints the size and not megabytes of body.
    EXPECT_TRUE(h1->body == row.body) << row.target << ": " << h1->body.size() << " bytes, not as sent";
    EXPECT_EQ(h1->header("Content-Length"), row.length ? row.length : "") << row.target;
    EXPECT_EQ(h1->header("Transfer-Encoding"), row.length ? "" : "chunked") << row.target;

    auto h2 = http2_exchange(curl, "http://127.0.0.1:" + std::to_string(fx.port()) + row.target);
    EXPECT_EQ(h2.status, 200) << row.target;
    EXPECT_TRUE(h2.body == row.body) << row.target << ": " << h2.body.size() << " bytes over HTTP/2, not as sent";
    // HTTP/2 has no chunked coding, so a body of unknown length shows just as a missing
    // content-length.
    EXPECT_EQ(h2.head.find("content-length") != std::string::npos, row.length != nullptr) << h2.head;
  }
  curl_easy_cleanup(curl);

  // A remote body that ends early cuts the answer short, logged once.
  LogCapture::instance().clear();
  auto cut = http_exchange(fx.executor(), fx.port(), request_text("GET", "/cut.bin", fx.port()));
  // The head with its full length has already gone out when the remote body ends, so the proxy can
  // no longer answer 502. The client sees an incomplete body instead.
  EXPECT_FALSE(cut.ok());
  EXPECT_TRUE(eventually([&] { return LogCapture::instance().lines_with("proxy body read failed: http://").size() == 1; }));
  // The held bytes must fall back to zero after a failed transfer too, or broken downloads would
  // use up the proxy's memory bit by bit. This is polled since the release may come after the
  // client has seen its failure.
  EXPECT_TRUE(eventually([&] { return fx.proxy_held_bytes() == 0; })) << fx.proxy_held_bytes();
}

TEST_F(ProxyLoopbackTest, RefusesAForeignHostBeforeProxying) {
  // Written out by hand with a foreign name but the right port, so it is the name that leads to
  // the refusal.
  auto answer = http_exchange(fx.executor(), fx.port(),
                              "GET /w/app.js HTTP/1.1\r\nHost: rebound.example:" + std::to_string(fx.port()) +
                                  "\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->status, 403u);
  EXPECT_EQ(answer->body, "invalid Host header");
}

}  // namespace
}  // namespace zelto::widget::nettest
