/*
 * Fixes the exact strings that the handshake helpers produce, without a socket or a server. Tokens
 * are stripped of their prefix, combined with a base URL into endpoint headers, and rendered with
 * the token masked. Most cases are table rows, and SCOPED_TRACE names the row that failed.
 */
#include "uplink/handshake.hpp"

#include <gtest/gtest.h>

namespace zelto::uplink {
namespace {

TEST(UplinkEndpoint, DerivesTheWebSocketUrlOriginAndRefererFromTheBaseUrl) {
  struct Row {
    const char* base;
    const char* ws;
    const char* origin;
    const char* referer;
  };
  // A last path segment of exactly "api" is not repeated: /api/ gives /api/ws/room, while /prefix
  // gives /prefix/api/ws/room. /API and /myapi do not count as that segment and get another /api.
  // The Referer keeps the base path, ends in a slash and loses query and fragment.
  const Row rows[] = {
      {"https://H", "wss://h/api/ws/room", "https://h", "https://h/"},
      {"http://H:8080/api/?x=1#f", "ws://h:8080/api/ws/room", "http://h:8080", "http://h:8080/api/"},
      {"https://H:443/api", "wss://h/api/ws/room", "https://h", "https://h/api/"},
      {"wss://H/api", "wss://h/api/ws/room", "https://h", "https://h/api/"},
      {"https://h/prefix", "wss://h/prefix/api/ws/room", "https://h", "https://h/prefix/"},
      {"https://h/prefix/api//", "wss://h/prefix/api/ws/room", "https://h", "https://h/prefix/api/"},
      {"https://h/gateway/API", "wss://h/gateway/API/api/ws/room", "https://h", "https://h/gateway/API/"},
      {"https://h/myapi", "wss://h/myapi/api/ws/room", "https://h", "https://h/myapi/"},
      {"ws://h/", "ws://h/api/ws/room", "http://h", "http://h/"},
      {"custom://h/x", "ws://h/x/api/ws/room", "null", "custom://h/x/"},
      // A password never leaves in the Referer.
      {"https://user:secret@h/api", "wss://user:secret@h/api/ws/room", "https://h", "https://h/api/"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.base);
    auto ws = build_uplink_ws_url(row.base);
    ASSERT_TRUE(ws.ok()) << ws.error();
    EXPECT_EQ(*ws, row.ws);
    auto headers = uplink_build_endpoint(row.base, "tok", std::nullopt);
    ASSERT_TRUE(headers.ok()) << headers.error();
    EXPECT_EQ(headers->origin, row.origin);
    EXPECT_EQ(headers->referer, row.referer);
    EXPECT_EQ(headers->userAgent, "Zelto-Rudi RuntimeUplink/1.0");
  }
}

TEST(UplinkEndpoint, RefusesBaseUrlsThatAreNotAbsolute) {
  // In turn: empty text, no scheme, a bare path, an empty host, and a port above 65535.
  for (const char* base : {"", "example.com/api", "/api", "https://", "http://h:99999/"}) {
    SCOPED_TRACE(base);
    EXPECT_FALSE(build_uplink_ws_url(base).ok());
  }
}

TEST(UplinkEndpoint, NormalisesTheTokenForHeaderAndJoin) {
  struct Row {
    const char* given;
    const char* token;
  };
  // The prefix is matched by case, so "bearer abc" stays whole. Trimming comes first: " Bearer "
  // loses the space that would complete the prefix and is kept as the token "Bearer". The
  // ideographic space U+3000 is trimmed too.
  const Row rows[] = {{"  Bearer abc  ", "abc"}, {"abc", "abc"},     {"bearer abc", "bearer abc"},
                      {" Bearer ", "Bearer"},    {"   ", ""},         {"\u3000Bearer  x\u3000", "x"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.given);
    EXPECT_EQ(strip_bearer_prefix(row.given), row.token);
  }
  auto h = uplink_build_endpoint("https://h", strip_bearer_prefix("Bearer abc"), std::string("dev-1"));
  EXPECT_EQ(h->authorization, "Bearer abc");
  EXPECT_EQ(h->deviceId, "dev-1");
  // An empty token or device id counts as absent, yet the rendered headers still list both names
  // with empty values.
  auto none = uplink_build_endpoint("https://h", "", std::string());
  EXPECT_FALSE(none->authorization);
  EXPECT_FALSE(none->deviceId);
  EXPECT_EQ(uplink_handshake_headers(*none).dump(),
            R"({"Authorization":"","Origin":"https://h","Referer":"https://h/","User-Agent":"Zelto-Rudi RuntimeUplink/1.0","X-Device-Id":""})");
}

TEST(UplinkEndpoint, MasksTokensToFourCharactersAndTheLength) {
  struct Row {
    const char* token;
    const char* masked;
  };
  // Length is counted in characters, not bytes: the nine Chinese characters are 27 bytes of UTF-8
  // but give (9). Six characters are too few to show any of them.
  const Row rows[] = {{"abcdefghijklmnopqrst", "abcd***(20)"},
                      {"abcdef", "***(6)"},
                      {"abc", "***(3)"},
                      {"  ", ""},
                      {"令牌令牌令牌令牌令", "令牌令牌***(9)"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.token);
    EXPECT_EQ(mask_access_token(row.token), row.masked);
  }
  auto h = uplink_build_endpoint("https://h", "abcdefghijklmnopqrst", std::nullopt);
  EXPECT_EQ(uplink_handshake_headers(*h)["Authorization"], "Bearer abcd***(20)");
}

TEST(UplinkEndpoint, RedactsUserInfoAndTellsWhereATokenWouldGoUnencrypted) {
  EXPECT_EQ(redact_url_userinfo("https://user:pw@h/api"), "https://h/api");
  EXPECT_EQ(redact_url_userinfo("https://h/api"), "https://h/api");
  // This text is no valid URL because of the space, so redaction must work even where parsing
  // fails.
  EXPECT_EQ(redact_url_userinfo("nota url://user:pw@h/x"), "nota url://h/x");
  struct Row {
    const char* url;
    bool unencrypted_remote;
  };
  // Loopback is recognised as an IPv4 address, a name and a bracketed IPv6 address, with or
  // without a port.
  const Row rows[] = {{"ws://example.com/api/ws/room", true}, {"ws://127.0.0.1:9/api/ws/room", false},
                      {"ws://localhost/api/ws/room", false},  {"ws://[::1]:9/api/ws/room", false},
                      {"wss://example.com/api/ws/room", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(is_unencrypted_remote(row.url), row.unencrypted_remote);
  }
  // A tab is allowed inside a header value, while a newline would end the header line.
  EXPECT_TRUE(is_valid_header_value("a\tb"));
  EXPECT_FALSE(is_valid_header_value("a\nb"));
}

}  // namespace
}  // namespace zelto::uplink
