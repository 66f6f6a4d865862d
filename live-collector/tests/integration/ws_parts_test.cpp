// The pieces of the push-channel connection that need no peer.
#include "ws_client.hpp"
#include "ws_proxy.hpp"

#include <gtest/gtest.h>

namespace zelto::collector {
namespace {

TEST(ConnectReply, OnlyA200StatusOpensTheTunnel) {
  // An empty error marks an accepted head, so it selects the branch in the loop below. The refused
  // rows pin the exact text: 2000 starts with 200 yet counts as no code at all, while 407 is read
  // and then rejected by value.
  struct Row {
    std::string head;
    std::string error;  // empty: accepted
  } rows[] = {
      {"HTTP/1.1 200 Connection established\r\n\r\n", ""},
      {"HTTP/1.0 200 whatever it says\r\nVia: x\r\n\r\n", ""},
      {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", "The HTTP code is not equal 200: 407"},
      {"HTTP/1.1 2000 OK\r\n\r\n", "No HTTP code was found in the response"},
      {"HTTP/1.1\r\n\r\n", "No HTTP code was found in the response"},
      {"SSH-2.0-OpenSSH\r\n\r\n", "HTTP parse error: invalid HTTP version"},
      {"HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", "HTTP parse error: invalid header field"},
  };
  for (const auto& row : rows) {
    const Status st = check_connect_reply(row.head);
    if (row.error.empty()) {
      EXPECT_TRUE(st.ok()) << row.head << ": " << st.error();
    } else {
      ASSERT_FALSE(st.ok()) << row.head;
      EXPECT_EQ(st.error(), row.error) << row.head;
    }
  }
  // The blank line is appended at the call, so the head is complete and its 17 headers are the one
  // thing wrong with it.
  std::string crowded = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 17; ++i) crowded += "X-" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(check_connect_reply(crowded + "\r\n").error(), "HTTP parse error: too many headers");
  // The encoded text is "solo:", so the colon stays even when the password is empty.
  EXPECT_EQ(basic_credentials("solo", ""), "Basic c29sbzo=") << "a user name without password";
}

TEST(WsEndpoint, TakesHostPortAndTargetFromTheUrl) {
  // The rows show the defaults: wss without a port gives 443 and a host header without port, and a
  // missing path becomes "/". IPv6 brackets are dropped from host but kept in host_header, and %20
  // stays encoded.
  struct Row {
    std::string url;
    bool tls;
    std::string host;
    std::uint16_t port;
    std::string host_header, target;
  } rows[] = {
      {"wss://push.example.com/webcast/im/push/v2/?room_id=1&x=%20", true, "push.example.com", 443,
       "push.example.com", "/webcast/im/push/v2/?room_id=1&x=%20"},
      {"ws://127.0.0.1:9000", false, "127.0.0.1", 9000, "127.0.0.1:9000", "/"},
      {"WSS://[::1]:8443/ws", true, "::1", 8443, "[::1]:8443", "/ws"},
  };
  for (const auto& row : rows) {
    auto ep = parse_ws_endpoint(row.url);
    // This has to stop the test on failure, because ep is dereferenced below.
    ASSERT_TRUE(ep.ok()) << row.url << ": " << ep.error();
    EXPECT_EQ(ep->tls, row.tls);
    EXPECT_EQ(ep->host, row.host);
    EXPECT_EQ(ep->port, row.port);
    EXPECT_EQ(ep->host_header, row.host_header);
    EXPECT_EQ(ep->target, row.target);
  }
  EXPECT_EQ(parse_ws_endpoint("https://x/ws").error(), "URL scheme not supported: https");
  EXPECT_EQ(parse_ws_endpoint("wss:///ws").error(), "no host name in the URL");
  EXPECT_FALSE(parse_ws_endpoint("wss://a b/").ok());
  EXPECT_EQ(render_close(std::nullopt, ""), "no close frame payload");
}

}  // namespace
}  // namespace zelto::collector
