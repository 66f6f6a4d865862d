/*
 * Drives the http plugin of a headless shell against loopback servers. A fetch call checks its
 * arguments and the scope and answers a numeric rid, fetch_send performs the request and answers
 * its head, and fetch_read_body hands out the body until done. The rid ties these calls together
 * and is forgotten after the last piece, a cancel or a refused redirect. The requests recorded by
 * the servers show what really went over the wire.
 */
#include "shell/headless_shell.hpp"

#include "core/testing/eventually.hpp"
#include "core/testing/loopback_http_server.hpp"
#include "fake_policy.hpp"

#include <gtest/gtest.h>

namespace zelto::shell {
namespace {

using nlohmann::json;
using LoopbackServer = zelto::testing::LoopbackHttpServer;

// Text in extra is inserted as it stands, so each header line in it must bring its own CRLF;
// without one, the Connection header would run on in the same line.
std::string response(const std::string& status, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
         "Connection: close\r\n\r\n" + body;
}

// A shell whose fetch scope is the given URL prefix.
struct Fixture {
  // The policy must exist before the body runs, since the config hands it to the shell; the test
  // keeps its own pointer to read what was asked.
  explicit Fixture(const std::string& scope) : policy(std::make_shared<testing::FakePolicy>(std::vector{scope})) {
    ShellConfig config;
    config.main_window.label = "main";
    config.single_instance = false;
    config.access = policy;
    shell.start(config, {});
  }
  HeadlessShell::Answer call(const std::string& command, json args, const std::string& window = "main") {
    return shell.call(window, "plugin:http|" + command, std::move(args));
  }
  // ASSERT cannot be used in a function that returns a value, so a failed fetch is recorded by
  // EXPECT, 0 is returned and the test carries on.
  std::uint64_t make(json args) {
    auto made = call("fetch", std::move(args));
    EXPECT_TRUE(made.ok) << made.body;
    return made.ok ? made.json().get<std::uint64_t>() : 0;
  }
  std::shared_ptr<testing::FakePolicy> policy;
  HeadlessShell shell;
};

std::string bytes_text(const json& data) {
  std::string text;
  for (const auto& b : data) text.push_back(static_cast<char>(b.get<int>()));
  return text;
}

TEST(HttpFetch, SendsTheRequestAndReadsTheBodyInPieces) {
  std::string big(150 * 1024, 'x');
  // Every seventh byte gets a letter, for example 'h' at 7 and 'c' at 28 (28 % 26 = 2). The
  // pattern repeats after 182 bytes, so pieces joined in the wrong order would not compare equal
  // as they would in a run of x.
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  LoopbackServer server([&](const std::string&) { return LoopbackServer::Reply{response("201 Created", big, "X-Test: yes\r\n")}; });
  Fixture f(server.url("/"));

  const auto rid = f.make({{"method", "POST"},
                           {"url", server.url("/api/items")},
                           {"headers", json::array({{"X-Language", "zh_CN"}, {"Content-Type", "text/plain"}})},
                           {"body", json::array({104, 105, 0, 255})}});
  auto head = f.call("fetch_send", {{"rid", rid}});
  ASSERT_TRUE(head.ok) << head.body;
  EXPECT_EQ(head.json()["status"], 201);
  EXPECT_EQ(head.json()["statusText"], "Created");
  EXPECT_EQ(head.json()["url"], server.url("/api/items"));
  EXPECT_EQ(head.json()["rid"], rid);
  EXPECT_NE(head.json()["headers"].dump().find(R"(["X-Test","yes"])"), std::string::npos) << head.json().dump();

  std::string body;
  int pieces = 0;
  // The limit of 10 ends the loop if done never comes. The 153600 bytes are expected to take
  // exactly three reads.
  for (bool done = false; !done && pieces < 10; ++pieces) {
    auto piece = f.call("fetch_read_body", {{"rid", rid}});
    ASSERT_TRUE(piece.ok) << piece.body;
    body += bytes_text(piece.json()["data"]);
    done = piece.json()["done"].get<bool>();
  }
  EXPECT_EQ(pieces, 3);
  EXPECT_EQ(body, big);
  // A finished body forgets its resource.
  EXPECT_EQ(f.call("fetch_read_body", {{"rid", rid}}).body, "resource not found: " + std::to_string(rid));

  ASSERT_EQ(server.requests().size(), 1u);
  const std::string request = server.requests()[0];
  EXPECT_EQ(request.rfind("POST /api/items HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("X-Language: zh_CN\r\n"), std::string::npos);
  // The explicit length 4 keeps the NUL inside the expected text; the byte list 104, 105, 0, 255
  // must arrive unchanged.
  EXPECT_EQ(request.substr(request.size() - 4), std::string("hi\0\xff", 4));
  // Comparing the whole list shows that the policy is asked once, at fetch, and not again by
  // fetch_send or the reads.
  EXPECT_EQ(f.policy->asked(), (std::vector<std::string>{"main plugin:http|fetch " + server.url("/api/items")}));
}

TEST(HttpFetch, FollowsRedirectsOnlyInsideTheScope) {
  LoopbackServer outside([](const std::string&) { return LoopbackServer::Reply{response("200 OK", "secret")}; });
  LoopbackServer server([&](const std::string& request) {
    // The spaces match the path as a whole word of the request line, as in "GET /away HTTP/1.1".
    if (request.find(" /away ") != std::string::npos)
      return LoopbackServer::Reply{response("302 Found", "", "Location: " + outside.url("/x") + "\r\n")};
    if (request.find(" /hop ") != std::string::npos)
      return LoopbackServer::Reply{response("302 Found", "", "Location: /final?a=1\r\n")};
    return LoopbackServer::Reply{response("200 OK", "landed")};
  });
  Fixture f(server.url("/"));

  // A URL outside the scope is refused before anything is sent.
  auto refused = f.call("fetch", {{"url", outside.url("/x")}});
  EXPECT_EQ(refused.body, "URL not allowed by the fetch scope: " + outside.url("/x"));

  auto rid = f.make({{"method", "POST"}, {"url", server.url("/hop")}, {"body", "data"}});
  auto landed = f.call("fetch_send", {{"rid", rid}});
  ASSERT_TRUE(landed.ok) << landed.body;
  // The relative Location is resolved against the request's URL, and the answer reports where the
  // redirect ended, not where it began.
  EXPECT_EQ(landed.json()["url"], server.url("/final?a=1"));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // A 302 after a POST goes on as a GET without the body.
  EXPECT_EQ(requests[1].rfind("GET /final?a=1 HTTP/1.1\r\n", 0), 0u) << requests[1];
  EXPECT_EQ(requests[1].find("data"), std::string::npos);

  // The URL itself is inside the scope, so fetch accepts it; only the redirect met during
  // fetch_send leads outside.
  rid = f.make({{"url", server.url("/away")}});
  auto away = f.call("fetch_send", {{"rid", rid}});
  EXPECT_FALSE(away.ok);
  EXPECT_EQ(away.body, "URL not allowed by the fetch scope: " + outside.url("/x"));
  // Covers both the direct fetch and the redirect: neither may have reached the other server.
  EXPECT_TRUE(outside.requests().empty());
  EXPECT_EQ(f.call("fetch_read_body", {{"rid", rid}}).body, "resource not found: " + std::to_string(rid));
}

TEST(HttpFetch, CancelStopsARequestWhoseBodyIsStillArriving) {
  LoopbackServer server([](const std::string&) {
    // Only the 7 bytes of "partial" follow a promise of 100000, so the transfer cannot complete by
    // itself.
    return LoopbackServer::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\npartial", true};
  });
  Fixture f(server.url("/"));
  const auto rid = f.make({{"url", server.url("/slow")}});
  // Uses invoke for its future, so the test can send the cancel while this call is still pending.
  auto sent = f.shell.invoke("main", kAppOrigin, "plugin:http|fetch_send", json{{"rid", rid}});
  // Waiting until the server holds the reply makes sure the cancel hits a running transfer and not
  // one that has yet to start.
  ASSERT_TRUE(zelto::testing::eventually([&] { return server.held(); }));
  EXPECT_NE(sent.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);

  ASSERT_TRUE(f.call("fetch_cancel", {{"rid", rid}}).ok);
  // The bounded wait comes before get, which would otherwise block forever if the cancel did not
  // end the call.
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto answer = sent.get();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.body, "request cancelled");
  // The transfer is really gone: the connection is closed.
  EXPECT_TRUE(zelto::testing::eventually([&] { return server.closed_by_client(); }));
  EXPECT_EQ(f.call("fetch_cancel", {{"rid", rid}}).body, "resource not found: " + std::to_string(rid));
}

TEST(HttpFetch, RefusesMalformedCallsAndForeignResources) {
  LoopbackServer server([](const std::string&) { return LoopbackServer::Reply{response("200 OK", "body")}; });
  Fixture f(server.url("/"));
  WindowConfig preview;
  preview.label = "widget-preview";
  ASSERT_TRUE(f.shell.create_window(preview).ok());
  // Nested braces of string pairs become a JSON object, so the first `headers` row passes {"A":
  // "b"} and not a list; json::array forces a list in the next two. In the `body` row 256 is the
  // first number that no longer fits a byte.
  struct Row {
    const char* command;
    json args;
    std::string error;
  } rows[] = {
      {"fetch", json::object(), "missing text argument `url`"},
      {"fetch", {{"url", "ftp://127.0.0.1/x"}}, "invalid URL: ftp://127.0.0.1/x"},
      {"fetch", {{"url", "/relative"}}, "invalid URL: /relative"},
      {"fetch", {{"url", server.url("/")}, {"method", "GE T"}}, "invalid method: GE T"},
      {"fetch", {{"url", server.url("/")}, {"headers", {{"A", "b"}}}}, "`headers` must be a list of [name, value] pairs"},
      {"fetch", {{"url", server.url("/")}, {"headers", json::array({{"A:", "b"}})}}, "invalid header name: A:"},
      {"fetch", {{"url", server.url("/")}, {"headers", json::array({{"A", "b\r\nX: y"}})}}, "invalid value of header A"},
      {"fetch", {{"url", server.url("/")}, {"body", json::array({256})}}, "`body` must be a text or a byte list"},
      {"fetch_send", json::object(), "missing number argument `rid`"},
      {"fetch_send", {{"rid", 999}}, "resource not found: 999"},
  };
  for (const auto& row : rows) EXPECT_EQ(f.call(row.command, row.args).body, row.error) << row.args.dump();

  const auto rid = f.make({{"url", server.url("/")}});
  const std::string not_found = "resource not found: " + std::to_string(rid);
  // A successful fetch only prepares the request, so the rid is known here but has no response to
  // read or cancel.
  EXPECT_EQ(f.call("fetch_read_body", {{"rid", rid}}).body, "response not received yet");
  EXPECT_EQ(f.call("fetch_cancel_body", {{"rid", rid}}).body, "response not received yet");
  // Another window cannot reach this window's request.
  EXPECT_EQ(f.call("fetch_send", {{"rid", rid}}, "widget-preview").body, not_found);
  // Succeeds after the other window's attempt, so that refusal left the request untouched for its
  // owner.
  ASSERT_TRUE(f.call("fetch_send", {{"rid", rid}}).ok);
  EXPECT_EQ(f.call("fetch_send", {{"rid", rid}}).body, "request already sent");
  ASSERT_TRUE(f.call("fetch_cancel_body", {{"rid", rid}}).ok);
  EXPECT_EQ(f.call("fetch_read_body", {{"rid", rid}}).body, not_found);
  // The rows, the unsent calls and the second fetch_send must not reach the server; the one
  // request is the successful send.
  EXPECT_TRUE(server.requests().size() == 1u);
}

}  // namespace
}  // namespace zelto::shell
