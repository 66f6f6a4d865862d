// Widget WebSockets over real loopback sockets: the realtime route's
// refusals, the first snapshot and sealed state frames, heartbeats, the
// client limits and every close code the server sends.
#include "widget_server/session.hpp"

#include "net_fixture.hpp"

#include <gtest/gtest.h>

namespace zelto::widget::nettest {
namespace {

// Drives a live widget server over loopback TCP and checks what a client sees: HTTP refusals,
// sealed frames and close codes. SetUp makes the fixture listen as user-1 and installs four links.
// A test then connects TestWidget clients, changes the server through publish, set_links or
// listen_as, and reads the effect back from the socket. Client and server progress independently,
// so tests poll the client count with eventually where the next step depends on it. Sealed frames
// are opened with the key of the link they were sent for.
class WidgetSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fx.listen_as("user-1");
    // The link other-account names user-2 while the server listens as user-1, which the 1008 test
    // needs. The code a/b contains a slash, so it is reachable only when the slash is escaped in
    // the path.
    fx.set_links({link_of("abc", WidgetKind::main, "tok"), link_of("rank", WidgetKind::user_rank, "tok"),
                  link_of("other-account", WidgetKind::main, "tok", "user-2"),
                  link_of("a/b", WidgetKind::leaderboard, "tok")});
  }

  // Uses EXPECT because ASSERT returns without a value and cannot stand in a function that returns
  // a widget. A failed connect is therefore recorded, and the test goes on with an unconnected
  // widget.
  TestWidget connected(const std::string& code) {
    TestWidget w(fx.executor(), fx.port());
    Status s = w.connect("/realtime/" + code);
    EXPECT_TRUE(s.ok()) << s.error();
    return w;
  }

  // GoogleTest builds a new fixture object for each test, so links and published state do not
  // carry over. Widgets are locals of the test body and are destroyed before this server.
  ServerFixture fx;
};

TEST_F(WidgetSessionTest, RefusesRequestsThatAreNoValidUpgradeToAKnownLink) {
  const std::string port = std::to_string(fx.port());
  // Each header line ends in CRLF, since upgrade() appends only the blank line that ends the
  // request head.
  const std::string ws_headers =
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  struct Row {
    const char* name;
    std::string request;
    unsigned status;
    std::string body;
  };
  // Builds the request as raw text so that a row can leave out or falsify a header. The headers
  // argument must be empty or end in CRLF, or the final CRLF would not produce a blank line.
  auto upgrade = [&](std::string_view method, std::string_view target, std::string_view host, std::string headers) {
    return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) + "\r\n" +
           headers + "\r\n";
  };
  const std::string local = "127.0.0.1:" + port;
  // Several rows break more than one rule, which fixes the order of the checks. HEAD on the
  // unknown code zzz gives 405 and not 404, so the method comes before the lookup. The plain GET
  // lacks all upgrade headers and is told about Connection; the next rows move on to Upgrade, then
  // version, then key.
  const std::vector<Row> rows = {
      {"post", upgrade("POST", "/realtime/abc", local, ws_headers + "Content-Length: 0\r\n"), 405,
       "Request method must be `GET`"},
      {"head of an unknown code", upgrade("HEAD", "/realtime/zzz", local, ws_headers), 405,
       "Request method must be `GET`"},
      {"plain browser get", upgrade("GET", "/realtime/abc", local, ""), 400,
       "Connection header did not include 'upgrade'"},
      {"no upgrade header", upgrade("GET", "/realtime/abc", local, "Connection: upgrade\r\n"), 400,
       "`Upgrade` header did not include 'websocket'"},
      {"version 8",
       upgrade("GET", "/realtime/abc", local,
               "Upgrade: websocket\r\nConnection: upgrade\r\nSec-WebSocket-Version: 8\r\n"),
       400, "`Sec-WebSocket-Version` header did not include '13'"},
      {"no key",
       upgrade("GET", "/realtime/abc", local,
               "Upgrade: websocket\r\nConnection: upgrade\r\nSec-WebSocket-Version: 13\r\n"),
       400, "`Sec-WebSocket-Key` header missing"},
      {"unknown code", upgrade("GET", "/realtime/zzz", local, ws_headers), 404, "unknown runtime link"},
      {"trailing slash", upgrade("GET", "/realtime/abc/", local, ws_headers), 404, "unknown runtime link"},
      {"two segments", upgrade("GET", "/realtime/a/b", local, ws_headers), 404, "unknown runtime link"},
      {"incomplete escape", upgrade("GET", "/realtime/ab%2", local, ws_headers), 404, "unknown runtime link"},
      {"not utf-8", upgrade("GET", "/realtime/%ff", local, ws_headers), 404, "unknown runtime link"},
      {"blank code", upgrade("GET", "/realtime/%20", local, ws_headers), 404, "unknown runtime link"},
      {"padded code", upgrade("GET", "/realtime/%20abc", local, ws_headers), 404, "unknown runtime link"},
      {"other case", upgrade("GET", "/realtime/ABC", local, ws_headers), 404, "unknown runtime link"},
      {"foreign host", upgrade("GET", "/realtime/abc", "evil.example:" + port, ws_headers), 403,
       "invalid Host header"},
      {"host on another port", upgrade("GET", "/realtime/abc", "127.0.0.1:1", ws_headers), 403,
       "invalid Host header"},
      {"no host", "GET /realtime/abc HTTP/1.1\r\n" + ws_headers + "\r\n", 403, "invalid Host header"},
  };
  for (const Row& row : rows) {
    // HTTP sends no body in answer to HEAD, so the exchange is told about it, and the body
    // comparison below is skipped for that row.
    auto answer = http_exchange(fx.executor(), fx.port(), row.request, row.request.starts_with("HEAD"));
    ASSERT_TRUE(answer.ok()) << row.name << ": " << answer.error();
    EXPECT_EQ(answer->status, row.status) << row.name;
    if (!row.request.starts_with("HEAD")) {
      EXPECT_EQ(answer->body, row.body) << row.name;
    }
    EXPECT_EQ(answer->header("content-type"), "text/plain; charset=utf-8") << row.name;
  }
  // A refused request must not take up a client slot.
  EXPECT_EQ(fx.client_count(), 0u);
}

// The escaped slash is accepted where the plain a/b was refused, so the path is split into
// segments before the code is decoded.
TEST_F(WidgetSessionTest, AcceptsEncodedSlashLocalhostAndAQueryString) {
  TestWidget encoded(fx.executor(), fx.port());
  EXPECT_TRUE(encoded.connect("/realtime/a%2Fb").ok());
  TestWidget with_query(fx.executor(), fx.port());
  // The query token zzz differs from the link's token tok and the upgrade still succeeds, so the
  // query takes no part in the lookup.
  EXPECT_TRUE(with_query.connect("/realtime/abc?token=zzz", "localhost:" + std::to_string(fx.port())).ok());
  EXPECT_TRUE(eventually([&] { return fx.client_count() == 2; }));
}

TEST_F(WidgetSessionTest, SendsTheFirstSnapshotThenSealedStatesAsTheyArePublished) {
  // Published before the widget connects, so this state already exists when the first snapshot is
  // made.
  fx.publish(Json{{"widgetToken", "tok"}, {"status", "running"}, {"totalDiamonds", 1}});
  TestWidget w = connected("abc");
  const LinkKey key = fx.key_of("abc");

  auto first = w.read_sealed(key);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ((*first)["type"], "snapshot");
  EXPECT_EQ((*first)["widget"], "main");
  // Compares the dumped text because nlohmann::json treats 1 and 1.0 as equal. The sequence number
  // has to be written with its fraction.
  EXPECT_EQ((*first)["seq"].dump(), "1.0");
  EXPECT_TRUE((*first)["ts"].is_number_integer());

  fx.publish(Json{{"widgetToken", "tok"}, {"status", "running"}, {"totalDiamonds", 2}});
  auto second = w.read_sealed(key);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ((*second)["type"], "state");
  EXPECT_EQ((*second)["seq"].dump(), "2.0");
  EXPECT_EQ((*second)["payload"]["totalDiamonds"], 2);
}

TEST_F(WidgetSessionTest, AnswersHeartbeatsInTextAndSealedFramesAndIgnoresEverythingElse) {
  TestWidget w = connected("abc");
  const LinkKey key = fx.key_of("abc");
  // None of these gets an answer; the heartbeat after them proves it, since
  // frames arrive in order.
  ASSERT_TRUE(w.send_text("not json").ok());
  // The type is matched exactly: neither other letter case, nor a trailing space in the next
  // message, nor an array around the word counts as a heartbeat.
  ASSERT_TRUE(w.send_text(R"({"type":"HEARTBEAT"})").ok());
  ASSERT_TRUE(w.send_text(R"({"type":"heartbeat "})").ok());
  ASSERT_TRUE(w.send_text(R"(["heartbeat"])").ok());
  ASSERT_TRUE(w.send(std::string(29, 'x'), true).ok());
  ASSERT_TRUE(w.send("M2" + std::string(40, 'x'), true).ok());
  // Right key, wrong direction: a frame sealed as if the server had sent it must not be taken as
  // client input. The next line has the right direction but the key of another code.
  ASSERT_TRUE(w.send_sealed(key, R"({"type":"heartbeat"})", EnvelopeDirection::server_to_client).ok());
  ASSERT_TRUE(w.send_sealed(fx.key_of("abd"), R"({"type":"heartbeat"})", EnvelopeDirection::client_to_server).ok());
  // A ciphertext one byte over 4 MiB is dropped too, and the connection stays.
  ASSERT_TRUE(w.send_sealed(key, std::string(kMaxInboundPlaintext + 1, ' '), EnvelopeDirection::client_to_server).ok());

  // An extra member does not stop the heartbeat from being recognised. The reply has just type and
  // ts, so n is not echoed.
  ASSERT_TRUE(w.send_text(R"({"type":"heartbeat","n":1})").ok());
  auto reply = w.read_sealed(key);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->size(), 2u);
  EXPECT_EQ((*reply)["type"], "heartbeat");
  EXPECT_TRUE((*reply)["ts"].is_number_integer());

  // A sealed heartbeat gets the same kind of sealed reply as a text one.
  ASSERT_TRUE(w.send_sealed(key, R"({"type":"heartbeat"})", EnvelopeDirection::client_to_server).ok());
  auto sealed_reply = w.read_sealed(key);
  ASSERT_TRUE(sealed_reply.ok()) << sealed_reply.error();
  EXPECT_EQ((*sealed_reply)["type"], "heartbeat");
}

TEST_F(WidgetSessionTest, ClosesAMessagePastTheSizeLimitWith1009) {
  TestWidget w = connected("abc");
  // One byte past the message limit closes the connection, unlike the sealed frame one byte past
  // the plaintext limit, which is dropped without closing.
  ASSERT_TRUE(w.send(std::string(kMaxInboundMessageBytes + 1, 'x'), true).ok());
  auto close = w.read_close();
  ASSERT_TRUE(close.ok()) << close.error();
  EXPECT_EQ(close->first, 1009);
  EXPECT_TRUE(eventually([&] { return fx.client_count() == 0; }));
}

TEST_F(WidgetSessionTest, RefusesALinkOfAnotherAccountWithTheErrorFrameAndClose1008) {
  // The log capture is shared by the whole process, so lines from earlier tests have to go before
  // the count of exactly one below.
  LogCapture::instance().clear();
  // The upgrade itself succeeds; the refusal comes afterwards as a sealed error frame followed by
  // the close, so the widget can read the reason.
  TestWidget w = connected("other-account");
  auto error = w.read_sealed(fx.key_of("other-account"));
  ASSERT_TRUE(error.ok()) << error.error();
  EXPECT_EQ(error->dump(), R"({"error":"Invalid widget user","type":"error"})");
  auto close = w.read_close();
  ASSERT_TRUE(close.ok()) << close.error();
  EXPECT_EQ(*close, std::make_pair(std::uint16_t{1008}, std::string("Invalid widget user")));
  EXPECT_EQ(fx.client_count(), 0u);
  EXPECT_EQ(LogCapture::instance().lines_with("rejected widget account").size(), 1u);
}

TEST_F(WidgetSessionTest, TheSixthWidgetOfAKindAndTokenDisplacesTheOldest) {
  std::vector<std::unique_ptr<TestWidget>> widgets;
  for (int i = 0; i < 6; ++i) {
    widgets.push_back(std::make_unique<TestWidget>(fx.executor(), fx.port()));
    ASSERT_TRUE(widgets.back()->connect("/realtime/abc").ok());
    // Waiting after each connect fixes the order of age. On the sixth pass the count is already 5
    // and the wait may return at once, so it is read_close below that waits for the displacement.
    ASSERT_TRUE(eventually([&] { return fx.client_count() == std::min<std::size_t>(i + 1, 5); }));
  }
  auto close = widgets.front()->read_close();
  ASSERT_TRUE(close.ok()) << close.error();
  EXPECT_EQ(*close, std::make_pair(std::uint16_t{1008}, std::string("too many local widget clients")));
  EXPECT_EQ(fx.client_count(), 5u);
}

TEST_F(WidgetSessionTest, TheFiftyFirstWidgetDisplacesTheNewestAndTheLongConnectedOneStays) {
  std::vector<RuntimeLink> links;
  // Each link has its own token, so the limit of five per kind and token is never reached and only
  // the total of 50 applies.
  for (int i = 0; i < 51; ++i) links.push_back(link_of("c" + std::to_string(i), WidgetKind::effect, "t" + std::to_string(i)));
  fx.set_links(links);
  std::vector<std::unique_ptr<TestWidget>> widgets;
  for (int i = 0; i < 51; ++i) {
    widgets.push_back(std::make_unique<TestWidget>(fx.executor(), fx.port()));
    ASSERT_TRUE(widgets.back()->connect("/realtime/c" + std::to_string(i)).ok());
    ASSERT_TRUE(eventually([&] { return fx.client_count() == std::min<std::size_t>(i + 1, 50); }));
  }
  // Index 49 is the fiftieth widget, the newest one connected when the fifty-first arrives.
  auto close = widgets[49]->read_close();
  ASSERT_TRUE(close.ok()) << close.error();
  EXPECT_EQ(*close, std::make_pair(std::uint16_t{1008}, std::string("too many local widget clients")));
  // The first one is still served.
  fx.publish(Json{{"widgetToken", "t0"}, {"n", 1}});
  Result<Json> frame = widgets.front()->read_sealed(fx.key_of("c0"));
  // The first frame may be a snapshot from connecting, so one is skipped before the state is
  // expected.
  if (frame.ok() && (*frame)["type"] == "snapshot") frame = widgets.front()->read_sealed(fx.key_of("c0"));
  ASSERT_TRUE(frame.ok()) << frame.error();
  EXPECT_EQ((*frame)["type"], "state");
}

TEST_F(WidgetSessionTest, ARelinkedCodeClosesWith1012AndARemovedOneStaysConnected) {
  TestWidget rebound = connected("abc");
  TestWidget removed = connected("rank");
  ASSERT_TRUE(eventually([&] { return fx.client_count() == 2; }));
  // Replaces the whole link list: abc stays with another token, while rank is left out. The two
  // cases have different outcomes.
  fx.set_links({link_of("abc", WidgetKind::main, "new-token")});

  auto close = rebound.read_close();
  ASSERT_TRUE(close.ok()) << close.error();
  EXPECT_EQ(*close, std::make_pair(std::uint16_t{1012}, std::string("runtime link rebound")));

  // The removed link's widget is still answered; a new upgrade for it is refused.
  ASSERT_TRUE(removed.send_text(R"({"type":"heartbeat"})").ok());
  EXPECT_TRUE(removed.read_sealed(fx.key_of("rank")).ok());
  TestWidget late(fx.executor(), fx.port());
  Status refused = late.connect("/realtime/rank");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "HTTP 404: unknown runtime link");
}

TEST_F(WidgetSessionTest, AnAccountChangeClosesEveryWidgetWith1012AndTheServerListensAgain) {
  TestWidget w = connected("abc");
  // Without this wait the account could change before the server has counted the widget, and the
  // close code would depend on timing.
  ASSERT_TRUE(eventually([&] { return fx.client_count() == 1; }));
  fx.listen_as("user-2");
  auto close = w.read_close();
  ASSERT_TRUE(close.ok()) << close.error();
  EXPECT_EQ(*close, std::make_pair(std::uint16_t{1012}, std::string("account changed")));

  // The new server serves links of the new account.
  fx.set_links({link_of("abc", WidgetKind::main, "tok", "user-2")});
  // Asks the fixture for the port again, as the new server need not listen on the old one.
  TestWidget again(fx.executor(), fx.port());
  EXPECT_TRUE(again.connect("/realtime/abc").ok());
}

TEST_F(WidgetSessionTest, ClearingTheTokenStopsListening) {
  // Kept before the token is cleared, so that the later connect aims at the port that was open.
  const std::uint16_t port = fx.port();
  fx.set_user_token("");
  ASSERT_TRUE(eventually([&] { return !fx.server()->is_listening(); }));
  TestWidget w(fx.executor(), port);
  Status refused = w.connect("/realtime/abc");
  ASSERT_FALSE(refused.ok());
  // The prefix shows that the TCP connect failed; a refusal by a listening server reads "HTTP 404:
  // ..." instead.
  EXPECT_TRUE(refused.error().starts_with("connect: ")) << refused.error();
}

TEST_F(WidgetSessionTest, AWidgetThatStopsReadingMissesBroadcastsButGetsHeartbeatReplies) {
  // A raw socket that completes the handshake and then never reads.
  fx.publish(Json{{"widgetToken", "tok"}, {"status", "running"}, {"blob", std::string(300000, 'a')}});
  TestWidget w = connected("abc");
  // One hundred blobs of 300,000 bytes make about 30 MB, while the widget reads nothing.
  for (int i = 0; i < 100; ++i) fx.publish(Json{{"widgetToken", "tok"}, {"n", i}, {"blob", std::string(300000, 'b')}});
  // The socket buffers fill, the count passes 256 KiB and later states are
  // skipped; reading now drains what was queued, which ends in a heartbeat
  // reply queued after the skipped states.
  ASSERT_TRUE(w.send_text(R"({"type":"heartbeat"})").ok());
  const LinkKey key = fx.key_of("abc");
  // Counts the snapshot too. With nothing skipped it would reach 1 + 100 = 101, so a result below
  // 101 proves that at least one state was left out.
  int states = 0;
  for (;;) {
    auto frame = w.read_sealed(key);
    ASSERT_TRUE(frame.ok()) << frame.error();
    if ((*frame)["type"] == "heartbeat") break;
    ++states;
  }
  EXPECT_GE(states, 1);
  EXPECT_LT(states, 101);
}

TEST_F(WidgetSessionTest, WidgetsOfOneLinkGetTheSameSealedBytesAndOneThatStopsReadingHoldsNoneBack) {
  // Both links have the same kind and token, so they receive the same states, but each code has
  // its own key.
  fx.set_links({link_of("abc", WidgetKind::main, "tok"), link_of("xyz", WidgetKind::main, "tok")});
  fx.publish(Json{{"widgetToken", "tok"}, {"status", "running"}, {"blob", std::string(300000, 'a')}});
  TestWidget stalled = connected("abc");  // never reads
  TestWidget a = connected("abc");
  TestWidget b = connected("abc");
  TestWidget other = connected("xyz");
  // Takes the snapshots off the sockets so that the next read of each widget is state 0.
  for (TestWidget* w : {&a, &b, &other}) ASSERT_TRUE(w->read().ok());  // the first snapshots
  ASSERT_TRUE(eventually([&] { return fx.client_count() == 4; }));
  const LinkKey abc = fx.key_of("abc");
  const LinkKey xyz = fx.key_of("xyz");
  // Opens raw frame bytes with a chosen key, which also allows trying the wrong key on purpose. It
  // views the frame's buffer, so the frame must outlive the call.
  auto opened = [](const LinkKey& key, const Frame& frame) {
    return open_envelope(key, {reinterpret_cast<const std::uint8_t*>(frame.bytes.data()), frame.bytes.size()},
                         EnvelopeDirection::server_to_client);
  };
  // Far more than the socket buffers hold: the stalled widget's writer
  // blocks and its queue passes the limit, while the others of its link
  // get every state as it is published (each state under the limit even
  // while the one before is still counted).
  for (int i = 0; i < 200; ++i) {
    fx.publish(Json{{"widgetToken", "tok"}, {"status", "running"}, {"n", i}, {"blob", std::string(100000, 'b')}});
    auto fa = a.read();
    auto fb = b.read();
    auto fo = other.read();
    ASSERT_TRUE(fa.ok() && fb.ok() && fo.ok()) << i;
    // A plain comparison inside EXPECT_TRUE keeps a failure from printing two frames of over
    // 100,000 bytes.
    EXPECT_TRUE(fa->bytes == fb->bytes) << "one sealing for the link, state " << i;
    EXPECT_FALSE(fa->bytes == fo->bytes) << "another link's key seals its own, state " << i;
    auto text = opened(abc, *fa);
    ASSERT_TRUE(text.has_value()) << i;
    EXPECT_EQ(Json::parse(*text)["payload"]["n"], i);
    // The whole plaintext is equal across links, although the sealed bytes differ.
    EXPECT_EQ(opened(xyz, *fo), text);
    EXPECT_FALSE(opened(xyz, *fa).has_value());
  }
}

TEST_F(WidgetSessionTest, FramesQueuedTogetherArriveWholeAndInOrderBesideHeartbeatReplies) {
  fx.publish(Json{{"widgetToken", "tok"}, {"status", "running"}});
  TestWidget w = connected("abc");
  const LinkKey key = fx.key_of("abc");
  ASSERT_TRUE(w.read_sealed(key).ok());  // the first snapshot
  // A burst of events and a state under one lock: the writer finds them
  // all queued at once and sends them together.
  auto burst = [](std::shared_ptr<WidgetServer> s) -> asio::awaitable<void> {
    StoreGuard guard = co_await s->lock_store();
    for (int i = 0; i < 100; ++i) {
      guard->relay_runtime_event(Json{{"eventType", "COMMENT"}, {"n", i}});
      // Runs after event 50 has been relayed, so 51 events, 0 to 50, come before the state and the
      // reader must have next at 51.
      if (i == 50) guard->accept_runtime_state(std::make_shared<const Json>(Json{{"widgetToken", "tok"}, {"status", "running"}, {"n", i}}));
    }
  };
  // Sent before the burst without waiting, so the reply may arrive anywhere among the events; the
  // loop accepts it at any position.
  ASSERT_TRUE(w.send_text(R"({"type":"heartbeat"})").ok());
  ASSERT_TRUE(block_on(fx.executor(), burst(fx.server()), kLimit).ok());
  int next = 0;
  bool state = false;
  bool heartbeat = false;
  while (next < 100 || !state || !heartbeat) {
    auto frame = w.read_sealed(key);
    ASSERT_TRUE(frame.ok()) << frame.error();
    if ((*frame)["type"] == "heartbeat") {
      heartbeat = true;
    } else if ((*frame)["type"] == "state") {
      EXPECT_EQ(next, 51) << "the state between the events it came between";
      state = true;
    } else {
      ASSERT_EQ((*frame)["type"], "event");
      // Event numbers must rise one by one, so a lost, repeated or reordered frame fails here.
      EXPECT_EQ((*frame)["payload"]["n"], next);
      ++next;
    }
  }
}

}  // namespace
}  // namespace zelto::widget::nettest
