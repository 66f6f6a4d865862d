// The request rules without sockets: realtime route and link code, request
// targets, the Host check and the handshake checks in their order.
#include "widget_server/protocol.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zelto::widget {
namespace {

// Pins where the split ends and the decoding starts. The segment check works on the raw text and
// percent-decoding comes after it: "a%2Fb" is one segment and gives "a/b", while a literal "a/b"
// is refused. A plus sign stays a plus, because this is a path and not form data.
TEST(RealtimeLinkCode, DecodesOneSegmentAndRefusesEverythingElse) {
  struct Row {
    std::string target;
    std::optional<std::string> code;
  };
  // The refused escapes fail for different reasons: "%2" and "%" are cut off, "%zz" is not
  // hexadecimal, and "%ff" decodes to a byte that cannot be valid UTF-8. A code that is blank
  // after decoding is refused too, yet " abc" keeps its leading space, so blanks are tested for
  // but not trimmed.
  const std::vector<Row> rows = {
      {"/realtime/abc", "abc"},
      {"/realtime/abc?token=zzz", "abc"},
      {"/realtime/a%2Fb", "a/b"},
      {"/realtime/a%2fb", "a/b"},
      {"/realtime/a+b", "a+b"},
      {"/realtime/%E4%B8%AD", "\xE4\xB8\xAD"},
      {"/realtime/%20abc", " abc"},
      {"/realtime/", std::nullopt},
      {"/realtime/abc/", std::nullopt},
      {"/realtime/a/b", std::nullopt},
      {"/realtime/ab%2", std::nullopt},
      {"/realtime/ab%", std::nullopt},
      {"/realtime/%zz", std::nullopt},
      {"/realtime/%ff", std::nullopt},
      {"/realtime/%20", std::nullopt},
      {"/realtime/%E3%80%80", std::nullopt},  // ideographic space only
      {"/xrealtime/abc", std::nullopt},
      {"/other", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(parse_realtime_link_code(row.target), row.code) << row.target;
}

// The route test is looser than the code parser: "/realtime/abc/" counts as a route here although
// parse_realtime_link_code gives no code for it. A caller must therefore still handle a route
// without a code. The query does not count as a byte after the slash.
TEST(RealtimeRoute, NeedsAtLeastOneByteAfterTheSlash) {
  EXPECT_TRUE(is_realtime_route("/realtime/a"));
  EXPECT_TRUE(is_realtime_route("/realtime/abc/"));
  EXPECT_FALSE(is_realtime_route("/realtime/"));
  EXPECT_FALSE(is_realtime_route("/realtime/?x=1"));
  EXPECT_FALSE(is_realtime_route("/realtime"));
  EXPECT_FALSE(is_realtime_route("/"));
}

TEST(RequestTarget, TakesPathAndQueryOfEitherForm) {
  EXPECT_EQ(request_path_and_query("/w/app.js?v=3"), "/w/app.js?v=3");
  EXPECT_EQ(request_path_and_query("http://127.0.0.1:38521/realtime/abc?x"), "/realtime/abc?x");
  EXPECT_EQ(request_path_and_query("http://127.0.0.1:38521"), "/");
  EXPECT_EQ(request_path_and_query("http://127.0.0.1:38521?q=1"), "/?q=1");
  EXPECT_EQ(request_path_and_query(""), "/");
}

// The name is compared whole and without regard to case, so a host that merely begins with
// "localhost" is refused. The port must be present and equal.
TEST(HostHeader, AcceptsOnlyLoopbackNamesWithTheServedPort) {
  EXPECT_TRUE(is_local_host_header("127.0.0.1:38521", 38521));
  EXPECT_TRUE(is_local_host_header("localhost:38521", 38521));
  EXPECT_TRUE(is_local_host_header("LocalHost:38521", 38521));
  EXPECT_FALSE(is_local_host_header("127.0.0.1", 38521));
  EXPECT_FALSE(is_local_host_header("127.0.0.1:38522", 38521));
  EXPECT_FALSE(is_local_host_header("evil.example:38521", 38521));
  EXPECT_FALSE(is_local_host_header("localhost.evil.example:38521", 38521));
  EXPECT_FALSE(is_local_host_header("", 38521));
}

// Stricter than the Host check: the scheme must be http, and even a lone trailing slash is
// refused. Browsers send the literal text "null" for an opaque origin, so it has to count as
// foreign.
TEST(OriginHeader, AcceptsOnlyThisServersOwnHttpOrigin) {
  EXPECT_TRUE(is_local_origin("http://127.0.0.1:38521", 38521));
  EXPECT_TRUE(is_local_origin("http://localhost:38521", 38521));
  EXPECT_TRUE(is_local_origin("HTTP://LocalHost:38521", 38521));
  for (const char* foreign : {"null", "", "http://", "https://127.0.0.1:38521", "http://127.0.0.1:38522",
                              "http://127.0.0.1", "http://evil.example:38521", "http://127.0.0.1:38521/",
                              "ws://127.0.0.1:38521", "file://"})
    EXPECT_FALSE(is_local_origin(foreign, 38521)) << foreign;
}

// The port stays part of the authority. Without a scheme there is none, even when the text looks
// like a host and port.
TEST(RequestTarget, NamesTheAuthorityOfAnAbsoluteTargetOnly) {
  EXPECT_EQ(request_target_authority("http://evil.example:1/a?b"), "evil.example:1");
  EXPECT_EQ(request_target_authority("http://127.0.0.1:38521"), "127.0.0.1:38521");
  EXPECT_FALSE(request_target_authority("/realtime/abc").has_value());
  EXPECT_FALSE(request_target_authority("*").has_value());
  EXPECT_FALSE(request_target_authority("127.0.0.1:38521").has_value());
}

// Sixteen bytes take 22 Base64 characters plus two padding signs, 24 in total. The bad keys miss
// this by length, by padding, or, with the '*', by one character outside the alphabet at the right
// length.
TEST(WebSocketKey, IsTheBase64TextOfSixteenBytes) {
  EXPECT_TRUE(is_websocket_key("dGhlIHNhbXBsZSBub25jZQ=="));
  EXPECT_TRUE(is_websocket_key("AAAAAAAAAAAAAAAAAAAA+/=="));
  for (const char* bad : {"", "abc", "dGhlIHNhbXBsZSBub25jZQ", "dGhlIHNhbXBsZSBub25jZQ=", "dGhlIHNhbXBsZSBub25jZQ===",
                          "dGhlIHNhbXBsZSBub25jZ*==", "dGhlIHNhbXBsZSBub25jZSBhbmQgbW9yZQ=="})
    EXPECT_FALSE(is_websocket_key(bad)) << bad;
}

// Some rows break two rules at once, which is what makes the order visible. HEAD without a
// Connection header gives 405 and not 400, and a bad key on HTTP/1.0 gives 400 and not 426, so the
// method is checked first and the HTTP version after the key.
TEST(WebSocketHandshake, ChecksRunInOrderAndNameTheFirstFailure) {
  const HandshakeRequest valid{"GET", 11, "keep-alive, Upgrade", "WebSocket", "13", "dGhlIHNhbXBsZSBub25jZQ=="};
  EXPECT_FALSE(check_websocket_handshake(valid).has_value());

  struct Row {
    const char* name;
    HandshakeRequest request;
    unsigned status;
    std::string body;
  };
  // Each row starts from a fresh copy of the valid request, so it differs from it by nothing but
  // its own change. The parameter is auto because every lambda has a type of its own.
  auto with = [&](auto change) {
    HandshakeRequest r = valid;
    change(r);
    return r;
  };
  const std::vector<Row> rows = {
      {"head", with([](auto& r) { r.method = "HEAD"; r.connection.reset(); }), 405, "Request method must be `GET`"},
      {"no connection", with([](auto& r) { r.connection.reset(); r.upgrade.reset(); }), 400,
       "Connection header did not include 'upgrade'"},
      {"connection without upgrade", with([](auto& r) { r.connection = "keep-alive"; }), 400,
       "Connection header did not include 'upgrade'"},
      {"upgrade to h2c", with([](auto& r) { r.upgrade = "h2c"; }), 400, "`Upgrade` header did not include 'websocket'"},
      {"version 8", with([](auto& r) { r.websocket_version = "8"; }), 400,
       "`Sec-WebSocket-Version` header did not include '13'"},
      {"no key", with([](auto& r) { r.websocket_key.reset(); }), 400, "`Sec-WebSocket-Key` header missing"},
      {"short key", with([](auto& r) { r.websocket_key = "abc"; }), 400, "`Sec-WebSocket-Key` header is not valid"},
      {"repeated key", with([](auto& r) { r.websocket_key_repeated = true; }), 400,
       "`Sec-WebSocket-Key` header is not valid"},
      {"bad key on http/1.0", with([](auto& r) { r.websocket_key = "abc"; r.version = 10; }), 400,
       "`Sec-WebSocket-Key` header is not valid"},
      {"http/1.0", with([](auto& r) { r.version = 10; }), 426,
       "WebSocket request couldn't be upgraded since no upgrade state was present"},
  };
  for (const Row& row : rows) {
    auto refusal = check_websocket_handshake(row.request);
    // ASSERT and not EXPECT, since the next lines dereference the optional.
    ASSERT_TRUE(refusal.has_value()) << row.name;
    EXPECT_EQ(refusal->status, row.status) << row.name;
    EXPECT_EQ(refusal->body, row.body) << row.name;
  }
}

}  // namespace
}  // namespace zelto::widget
