// The server against a hostile local client or web page, over real sockets:
// each attack is made while a well-behaved widget is connected, and that
// widget must still get its state frames and heartbeat replies during and
// after it. The limits are set small so the attacks end quickly; nothing
// here asserts how long anything took.
#include "widget_server/routes.hpp"

#include "local_attackers.hpp"
#include "net_fixture.hpp"
#include "widget_server/proxy.hpp"
#include "widget_server/session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>

namespace zelto::widget::nettest {
namespace {

WidgetServeLimits small_limits() {
  WidgetServeLimits limits;
  limits.request_head = 300ms;
  limits.request_body = 300ms;
  limits.write_stall = 300ms;
  limits.widget_close = 200ms;
  return limits;
}

// The small limits, but a head or body may take a minute.
WidgetServeLimits patient_limits() {
  WidgetServeLimits limits = small_limits();
  limits.request_head = std::chrono::minutes(1);
  limits.request_body = std::chrono::minutes(1);
  return limits;
}

std::string websocket_request(std::string_view target, std::uint16_t port, std::string_view extra = {}) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
         std::string(extra) + "\r\n";
}

class HardeningTest : public ::testing::Test {
 protected:
  explicit HardeningTest(WidgetServeLimits limits = small_limits()) : fx(limits) {
    LogCapture::instance().clear();
    fx.listen_as("user-1");
    fx.set_links({link_of("good", WidgetKind::main, "good-token"), link_of("abc", WidgetKind::main, "tok")});
    fx.publish(Json{{"widgetToken", "good-token"}, {"n", 0}});
    good = std::make_unique<TestWidget>(fx.executor(), fx.port());
    Status s = good->connect("/realtime/good");
    EXPECT_TRUE(s.ok()) << s.error();
    auto snapshot = good->read_sealed(fx.key_of("good"));
    EXPECT_TRUE(snapshot.ok() && (*snapshot)["type"] == "snapshot") << (snapshot.ok() ? snapshot->dump() : snapshot.error());
  }

  // The widget that behaves is still served: a new state reaches it, and so
  // does the answer to its heartbeat.
  void expect_good_widget_served() {
    const LinkKey key = fx.key_of("good");
    fx.publish(Json{{"widgetToken", "good-token"}, {"n", ++published}});
    auto state = good->read_sealed(key);
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_EQ((*state)["type"], "state");
    EXPECT_EQ((*state)["payload"]["n"], published);
    ASSERT_TRUE(good->send_text(R"({"type":"heartbeat"})").ok());
    auto reply = good->read_sealed(key);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ((*reply)["type"], "heartbeat");
  }

  // A new widget connects and gets its first snapshot.
  void expect_new_widget_gets_snapshot() {
    TestWidget widget(fx.executor(), fx.port());
    Status s = widget.connect("/realtime/good");
    ASSERT_TRUE(s.ok()) << s.error();
    auto snapshot = widget.read_sealed(fx.key_of("good"));
    ASSERT_TRUE(snapshot.ok()) << snapshot.error();
    EXPECT_EQ((*snapshot)["type"], "snapshot");
  }

  std::size_t log_lines(std::string_view text) { return LogCapture::instance().lines_with(text).size(); }

  ServerFixture fx;
  std::unique_ptr<TestWidget> good;
  int published = 0;
};

// --- Deadlines ------------------------------------------------------------------

// An origin whose every answer is a large body, for clients that never read it.
asio::awaitable<void> serve_large_answers(std::shared_ptr<tcp::acceptor> acceptor) {
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(kTuple);
    if (ec) co_return;
    auto answer = [](tcp::socket s) -> asio::awaitable<void> {
      beast::tcp_stream stream(std::move(s));
      beast::flat_buffer buffer;
      bhttp::request<bhttp::string_body> req;
      auto [rec, rn] = co_await bhttp::async_read(stream, buffer, req, kTuple);
      (void)rn;
      if (rec) co_return;
      bhttp::response<bhttp::string_body> res{bhttp::status::ok, 11};
      res.body().assign(std::size_t{32} << 20, 'v');
      res.prepare_payload();
      auto [wec, wn] = co_await bhttp::async_write(stream, res, kTuple);
      (void)wec;
      (void)wn;
    };
    asio::co_spawn(acceptor->get_executor(), answer(std::move(socket)), asio::detached);
  }
}

TEST_F(HardeningTest, SlowIdleAndNonReadingHttpClientsAreDroppedAtTheirDeadline) {
  auto origin = std::make_shared<tcp::acceptor>(fx.executor(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  asio::co_spawn(fx.executor(), serve_large_answers(origin), asio::detached);
  fx.server()->set_proxy_target("http://127.0.0.1:" + std::to_string(origin->local_endpoint().port()));
  const std::uint16_t port = fx.port();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";

  struct Row {
    const char* name;
    std::string sent;
    // Sent a byte at a time, each only while the connection is still open.
    bool trickle = false;
  };
  const std::vector<Row> rows = {
      {"idle after connecting", ""},
      {"head never finished", "GET /w/app.js HTTP/1.1\r\n" + host},
      {"head at one byte a step", "GET /w/app.js HTTP/1.1\r\n" + host + "X-Padding: " + std::string(4000, 'p'),
       true},
      {"idle keep-alive after an answer", "GET /realtime/good HTTP/1.1\r\n" + host + "\r\n"},
      {"body never finished", "POST /runtime/open HTTP/1.1\r\n" + host + "Content-Length: 100\r\n\r\n0123456789"},
      {"answer never read", "GET /big.bin HTTP/1.1\r\n" + host + "\r\n"},
  };
  std::vector<std::unique_ptr<RawClient>> clients;
  for (const Row& row : rows) {
    clients.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(clients.back()->connected()) << row.name;
    if (!row.trickle) {
      ASSERT_TRUE(clients.back()->send(row.sent)) << row.name;
    }
  }
  expect_good_widget_served();

  for (std::size_t i = 0; i < rows.size(); ++i) {
    RawClient& client = *clients[i];
    if (rows[i].trickle) {
      bool closed = false;
      for (char c : rows[i].sent) {
        if (!client.send(std::string(1, c)) || (closed = client.closed_by_server(5ms))) break;
      }
      EXPECT_TRUE(closed || client.closed_by_server()) << rows[i].name;
    } else if (std::string_view(rows[i].name) != "answer never read") {
      EXPECT_TRUE(client.closed_by_server()) << rows[i].name;
    }
  }
  // The client that never reads is dropped too, its answer with it.
  EXPECT_TRUE(eventually([&] { return fx.connections() == 1; }, kLimit)) << fx.connections() << " open";
  expect_good_widget_served();
  asio::post(origin->get_executor(), [origin] { origin->close(); });
}

// Clients that ask the proxy for `paths` and never read, of an origin whose
// every answer is `body` bytes long.
struct NonReaders {
  std::shared_ptr<tcp::acceptor> origin;
  std::shared_ptr<attack::FixedAnswerCount> count = std::make_shared<attack::FixedAnswerCount>();
  std::vector<std::unique_ptr<RawClient>> clients;
  ~NonReaders() {
    asio::post(origin->get_executor(), [o = origin] { o->close(); });
  }
};

std::unique_ptr<NonReaders> non_readers(ServerFixture& fx, std::size_t body, const std::vector<std::string>& paths) {
  auto r = std::make_unique<NonReaders>();
  r->origin = std::make_shared<tcp::acceptor>(fx.executor(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  auto answer = std::make_shared<const std::string>("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body) +
                                                    "\r\nConnection: close\r\n\r\n" + std::string(body, 'v'));
  asio::co_spawn(fx.executor(), attack::serve_fixed_answer(r->origin, answer, r->count), asio::detached);
  fx.server()->set_proxy_target("http://127.0.0.1:" + std::to_string(r->origin->local_endpoint().port()));
  for (const auto& path : paths) {
    r->clients.push_back(std::make_unique<RawClient>(fx.port()));
    EXPECT_TRUE(r->clients.back()->send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(fx.port()) +
                                        "\r\n\r\n"));
  }
  return r;
}

TEST_F(HardeningTest, TwentyNonReadersOfOneLargeProxiedAnswerAreDroppedAtTheirDeadline) {
  auto readers = non_readers(fx, std::size_t{16} << 20, std::vector<std::string>(20, "/big.bin"));
  EXPECT_TRUE(eventually([&] { return fx.connections() == 1; }, kLimit)) << fx.connections() << " open";
  expect_good_widget_served();
}

TEST_F(HardeningTest, NonReadersOfDifferentLargeProxiedAnswersHoldABoundedPieceEachUntilDropped) {
  // Larger than every socket buffer between the origin and the readers, so
  // only a paused transfer keeps it out of the server.
  constexpr int kReaders = 4;
  std::vector<std::string> paths;
  for (int i = 0; i < kReaders; ++i) paths.push_back("/big-" + std::to_string(i) + ".bin");
  auto readers = non_readers(fx, std::size_t{48} << 20, paths);
  const auto& count = readers->count;
  // Each holds the piece it is writing and a window the remote transfer
  // stopped at, at worst the part read before its answer went.
  const std::size_t bound = kReaders * (kProxyWholeBody + 2 * kProxyStreamWindow + (std::size_t{64} << 10));
  std::size_t most = 0;
  EXPECT_TRUE(eventually([&] {
    most = std::max(most, fx.proxy_held_bytes());
    return count->cut.load() == kReaders;
  })) << count->cut.load() << " of the remote transfers ended, " << count->whole.load() << " sent whole";
  EXPECT_LE(most, bound);
  EXPECT_GT(most, 0u);
  EXPECT_EQ(count->whole.load(), 0);
  EXPECT_TRUE(eventually([&] { return fx.connections() == 1 && fx.proxy_held_bytes() == 0; }))
      << fx.connections() << " open, " << fx.proxy_held_bytes() << " bytes held";
  EXPECT_EQ(log_lines("proxy body read failed"), 0u) << "a reader that went away is no failure of the remote site";
  expect_good_widget_served();
}

class UpstreamBudgetTest : public HardeningTest {
 protected:
  static WidgetServeLimits eight_fetches() {
    // Nothing ends by itself while the answers are looked at.
    WidgetServeLimits limits = patient_limits();
    limits.write_stall = std::chrono::minutes(1);
    limits.max_upstream = 8;
    limits.upstream_kept_for_fetches = 4;
    return limits;
  }
  UpstreamBudgetTest() : HardeningTest(eight_fetches()) {}
};

TEST_F(UpstreamBudgetTest, PassedOnAnswersTakeNoMoreThanTheirShareOfTheRemoteFetches) {
  // Six clients of large answers that do not read: four may hold one (the
  // other four fetches are kept for pages), the rest are told at once.
  std::vector<std::string> paths;
  for (int i = 0; i < 6; ++i) paths.push_back("/big-" + std::to_string(i) + ".bin");
  auto readers = non_readers(fx, std::size_t{16} << 20, paths);
  // Looked at unread, so that no answer finishes and frees its place.
  std::size_t held = 0;
  std::size_t busy = 0;
  for (auto& client : readers->clients) {
    const std::string status = client->peek(12);
    if (status == "HTTP/1.1 200") ++held;
    if (status == "HTTP/1.1 503") ++busy;
  }
  EXPECT_EQ(held, 4u);
  EXPECT_EQ(busy, 2u);
  expect_good_widget_served();
  readers.reset();
  EXPECT_TRUE(eventually([&] { return fx.connections() == 1; }, kLimit)) << fx.connections() << " open";
  expect_good_widget_served();
}

// Answers held for clients that do not read share one byte budget, over
// HTTP/1.1 and HTTP/2, read whole or passed on.
class HeldAnswerBudgetTest : public HardeningTest {
 protected:
  static constexpr std::size_t kBudget = std::size_t{6} << 20;
  static WidgetServeLimits six_mebibytes() {
    // Nothing ends by itself while the answers are looked at.
    WidgetServeLimits limits = patient_limits();
    limits.write_stall = std::chrono::minutes(1);
    limits.held_answer_bytes = kBudget;
    return limits;
  }
  HeldAnswerBudgetTest() : HardeningTest(six_mebibytes()) {}
  // Every refusal says why, and widgets connect and are served beside
  // what is held.
  void expect_busy_refusals_and_widgets_served(const std::multiset<std::string>& texts, std::size_t refused) {
    EXPECT_EQ(texts.size(), refused);
    for (const auto& text : texts) EXPECT_EQ(text, kUpstreamBusyBody);
    expect_new_widget_gets_snapshot();
    expect_good_widget_served();
  }
  // Once the clients have gone: nothing of `held` is left, and only the
  // widget's connection is open.
  void expect_given_back(const std::function<std::size_t()>& held) {
    EXPECT_TRUE(eventually([&] { return held() == 0 && fx.connections() == 1; }, kLimit))
        << held() << " bytes held, " << fx.connections() << " open";
  }
};

TEST_F(HeldAnswerBudgetTest, AnswersNeverReadHoldNoMoreThanTheBudgetAndFurtherFetchesAreRefused) {
  struct Row {
    const char* name;
    bool http2;
    std::size_t page;
  };
  const std::vector<Row> rows = {
      {"HTTP/2, pages read whole", true, kProxyWholeBody / 2},
      {"HTTP/2, pages passed on", true, std::size_t{4} << 20},
      {"HTTP/1.1, pages passed on", false, std::size_t{4} << 20},
  };
  constexpr std::size_t kAsked = 32;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto origin = non_readers(fx, row.page, {});
    std::size_t most = 0;
    std::size_t answered = 0;
    std::size_t refused = 0;
    std::multiset<std::string> texts;
    auto sample = [&] { most = std::max(most, fx.proxy_held_bytes()); };
    std::optional<attack::Http2NonReader> h2;
    std::vector<std::unique_ptr<RawClient>> h1;
    if (row.http2) {
      // One connection, its every stream's window shut.
      h2.emplace(fx.port(), 1, kAsked, false, true);
      ASSERT_TRUE(eventually([&] {
        sample();
        return h2->answered() + h2->refused() == kAsked && h2->refusal_texts().size() == h2->refused();
      })) << h2->answered() << " answered, " << h2->refused() << " refused, " << h2->other() << " other";
      EXPECT_EQ(h2->other(), 0u);
      EXPECT_EQ(h2->reset(), 0u);
      answered = h2->answered();
      refused = h2->refused();
      texts = h2->refusal_texts();
    } else {
      for (std::size_t i = 0; i < kAsked; ++i) {
        h1.push_back(std::make_unique<RawClient>(fx.port()));
        ASSERT_TRUE(h1.back()->send(request_text("GET", "/held-" + std::to_string(i), fx.port())));
      }
      for (auto& client : h1) {
        const std::string status = client->peek(12);
        sample();
        if (status == "HTTP/1.1 200") ++answered;
        if (status == "HTTP/1.1 503" && client->closed_by_server()) {
          ++refused;
          texts.insert(client->received.substr(client->received.find("\r\n\r\n") + 4));
        }
      }
      EXPECT_EQ(answered + refused, kAsked);
    }
    sample();
    EXPECT_GE(answered, 1u);
    EXPECT_GE(refused, 1u);
    EXPECT_LE(most, kBudget);
    // What the answers hold is counted: a body read whole at its size, a
    // passed-on one at least what was read before it went.
    if (row.page <= kProxyWholeBody) {
      EXPECT_EQ(fx.proxy_held_bytes(), answered * row.page);
    } else {
      EXPECT_GT(fx.proxy_held_bytes(), answered * kProxyWholeBody);
    }
    expect_busy_refusals_and_widgets_served(texts, refused);

    // Once the clients go, so do their answers, and a page loads again.
    h2.reset();
    h1.clear();
    expect_given_back([&] { return fx.proxy_held_bytes(); });
    auto page = http_exchange(fx.executor(), fx.port(), request_text("GET", "/after", fx.port()));
    ASSERT_TRUE(page.ok()) << page.error();
    EXPECT_EQ(page->status, 200u);
    EXPECT_EQ(page->body.size(), row.page);
  }
}

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(HeldAnswerBudgetTest, AHeldPassedOnAnswerOpensNoMoreDescriptorsThanItIsCountedFor) {
  auto origin = non_readers(fx, std::size_t{4} << 20, {});
  const std::size_t before = open_descriptors();
  // As many as the budget holds at once; each client is a bare socket.
  constexpr std::size_t kHeld = kBudget / kProxyFetchBytes;
  std::vector<int> clients;
  const sockaddr_in server = loopback_address(fx.port());
  for (std::size_t i = 0; i < kHeld; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    clients.push_back(fd);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof(server)), 0) << std::strerror(errno);
    const std::string request = request_text("GET", "/held-" + std::to_string(i), fx.port());
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  }
  for (int fd : clients) {
    EXPECT_TRUE(eventually([&] {
      char head[12];
      return ::recv(fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT) == sizeof head &&
             std::string_view(head, sizeof head) == "HTTP/1.1 200";
    }));
  }
  // Each answer held: the client's socket and the server's end of it, the
  // server's descriptors for the fetch, and the remote site's end.
  const std::size_t during = open_descriptors();
  EXPECT_LE(during - before, kHeld * (3 + kProxyDescriptorsPerFetch)) << during - before << " for " << kHeld;
  for (int fd : clients) ::close(fd);
  EXPECT_TRUE(eventually([&] { return fx.connections() == 1; }, kLimit)) << fx.connections() << " open";
}

// Request bodies take their bytes from the same budget while they are read:
// bodies that never end hold no more than it, and a body past it is refused
// with the fetches' 503 rather than read.
TEST_F(HeldAnswerBudgetTest, BodiesThatNeverEndHoldNoMoreThanTheBudgetAndFurtherBodiesAreRefused) {
  // Together far past the budget; each stops one byte short.
  constexpr std::size_t kBodies = 32;
  constexpr std::size_t kBody = kProxyMaxRequestBody / 2;
  // A body is held at its announced length, else at the largest body.
  const struct {
    const char* name;
    bool http2;
    bool announce;
    std::size_t held_each;
  } rows[] = {{"HTTP/2, streams of one connection, length announced", true, true, kBody + 1},
              {"HTTP/2, streams of one connection, no length", true, false, kProxyMaxRequestBody},
              {"HTTP/1.1, a connection each", false, true, kBody + 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto origin = non_readers(fx, 64, {});
    std::size_t most = 0;
    auto sample = [&] { most = std::max(most, fx.request_body_bytes()); };
    std::size_t held = 0;
    std::size_t refused = 0;
    std::multiset<std::string> texts;
    std::optional<attack::Http2NonReader> h2;
    std::vector<std::unique_ptr<RawClient>> h1;
    if (row.http2) {
      h2.emplace(fx.port(), 1, kBodies, false, true, kBody, row.announce);
      // Every stream has either sent its body, held whole, or been refused.
      ASSERT_TRUE(eventually([&] {
        sample();
        const std::size_t r = h2->refused();
        return r > 0 && r < kBodies && h2->refusal_texts().size() == r &&
               fx.request_body_bytes() == (kBodies - r) * row.held_each;
      })) << h2->refused() << " refused, " << fx.request_body_bytes() << " bytes held";
      EXPECT_EQ(h2->answered() + h2->other() + h2->reset(), 0u);
      refused = h2->refused();
      held = kBodies - refused;
      texts = h2->refusal_texts();
    } else {
      // Its announced length is held as its head comes: a body it has no
      // room for is refused before a byte of it is sent.
      const std::string head = "POST /runtime/open HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(fx.port()) +
                               "\r\nContent-Length: " + std::to_string(kBody + 1) + "\r\n\r\n";
      for (std::size_t i = 0; i < kBodies; ++i) {
        h1.push_back(std::make_unique<RawClient>(fx.port()));
        RawClient& client = *h1.back();
        ASSERT_TRUE(client.send(head));
        ASSERT_TRUE(eventually([&] {
          sample();
          return fx.request_body_bytes() == (held + 1) * row.held_each || client.peek(1, 0ms).size() == 1;
        }));
        if (fx.request_body_bytes() == (held + 1) * row.held_each) {
          ++held;
          ASSERT_TRUE(client.send(std::string(kBody, 'b')));
        } else {
          EXPECT_TRUE(client.closed_by_server());
          EXPECT_EQ(client.received.substr(0, 12), "HTTP/1.1 503");
          texts.insert(client.received.substr(client.received.find("\r\n\r\n") + 4));
          ++refused;
        }
      }
      EXPECT_EQ(held, kBudget / row.held_each);
    }
    sample();
    EXPECT_GE(held, 1u);
    EXPECT_GE(refused, 1u);
    EXPECT_LE(most, kBudget);
    expect_busy_refusals_and_widgets_served(texts, refused);

    // Once the clients go, so do their bodies' bytes, and a body is
    // forwarded again.
    h2.reset();
    h1.clear();
    expect_given_back([&] { return fx.request_body_bytes(); });
    auto posted = http_exchange(fx.executor(), fx.port(), request_text("POST", "/runtime/open", fx.port(), {}, "{}"));
    ASSERT_TRUE(posted.ok()) << posted.error();
    EXPECT_EQ(posted->status, 200u);
    EXPECT_EQ(fx.request_body_bytes(), 0u);
  }
}

// --- The connection cap ----------------------------------------------------------

class ConnectionCapTest : public HardeningTest {
 protected:
  static WidgetServeLimits capped() {
    WidgetServeLimits limits = patient_limits();
    limits.max_connections = 8;
    // The cap alone; the places beyond it have a test of their own.
    limits.upgrade_places = 0;
    // Requests waiting on the remote site keep their places here; their
    // making room has a test of its own.
    limits.remote_wait_grace = std::chrono::minutes(1);
    return limits;
  }
  explicit ConnectionCapTest(std::size_t upgrade_places = 0) : HardeningTest(with_upgrade_places(upgrade_places)) {}
  static WidgetServeLimits with_upgrade_places(std::size_t n) {
    WidgetServeLimits limits = capped();
    limits.upgrade_places = n;
    return limits;
  }

  // Eight requests whose remote site never answers (it never accepts):
  // connections busy on the server's side, not waiting on their client, so
  // no place can be handed to a newcomer.
  void take_every_place(std::vector<std::unique_ptr<RawClient>>& busy) {
    silent_origin = std::make_shared<tcp::acceptor>(fx.executor(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    fx.server()->set_proxy_target("http://127.0.0.1:" + std::to_string(silent_origin->local_endpoint().port()));
    for (int i = 0; i < 8; ++i) {
      busy.push_back(std::make_unique<RawClient>(fx.port()));
      ASSERT_TRUE(busy.back()->send(request_text("GET", "/page-" + std::to_string(i), fx.port())));
    }
    ASSERT_TRUE(eventually([&] { return fx.connections() == 9; }));
  }
  // The remote site goes away, which ends the eight requests.
  void release(std::vector<std::unique_ptr<RawClient>>& busy) {
    busy.clear();
    asio::post(silent_origin->get_executor(), [o = silent_origin] { o->close(); });
  }
  std::shared_ptr<tcp::acceptor> silent_origin;
};

TEST_F(ConnectionCapTest, AtTheCapTheLongestIdleConnectionMakesRoomAndWidgetsKeepTheirOwnPlaces) {
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(std::make_unique<RawClient>(fx.port()));
    // One at a time, so that the server has them in this order.
    ASSERT_TRUE(eventually([&] { return fx.connections() == idle.size() + 1; }));
  }
  // The widget's link is not one of the eight places.
  EXPECT_EQ(fx.connections(), 9u);
  RawClient newcomer(fx.port());
  ASSERT_TRUE(newcomer.send(request_text("GET", "/realtime/good", fx.port())));
  ASSERT_TRUE(newcomer.closed_by_server());
  EXPECT_TRUE(newcomer.received.starts_with("HTTP/1.1 400 Bad Request")) << newcomer.received;
  EXPECT_TRUE(idle.front()->closed_by_server());
  EXPECT_FALSE(idle.back()->closed_by_server(50ms));
  // More widgets than plain places connect while the plain ones are full.
  std::vector<std::unique_ptr<TestWidget>> widgets;
  for (int i = 0; i < 10; ++i) {
    widgets.push_back(std::make_unique<TestWidget>(fx.executor(), fx.port()));
    Status s = widgets.back()->connect("/realtime/abc");
    ASSERT_TRUE(s.ok()) << s.error();
  }
  expect_good_widget_served();
}

TEST_F(ConnectionCapTest, WhenEveryPlaceHasARequestInProgressNewConnectionsWaitAndTheCapIsLogged) {
  std::vector<std::unique_ptr<RawClient>> busy;
  ASSERT_NO_FATAL_FAILURE(take_every_place(busy));
  RawClient waiting(fx.port());
  ASSERT_TRUE(waiting.send(request_text("GET", "/realtime/good", fx.port())));
  ASSERT_TRUE(eventually([&] { return log_lines("connection limit reached (8 open") == 1; }));
  EXPECT_EQ(fx.connections(), 9u);
  expect_good_widget_served();

  release(busy);
  ASSERT_TRUE(waiting.closed_by_server());
  EXPECT_TRUE(waiting.received.starts_with("HTTP/1.1 400 Bad Request")) << "[" << waiting.received << "]";
  EXPECT_TRUE(eventually([&] { return fx.connections() == 1; }, kLimit));
  expect_good_widget_served();
}

class UpgradePlacesTest : public ConnectionCapTest {
 protected:
  UpgradePlacesTest() : ConnectionCapTest(2) {}
};

TEST_F(UpgradePlacesTest, WhileEveryPlaceIsBusyAWidgetStillConnectsAndOtherRequestsAreAnswered503) {
  std::vector<std::unique_ptr<RawClient>> busy;
  ASSERT_NO_FATAL_FAILURE(take_every_place(busy));
  // Two silent connections take the places beyond the cap; the older makes
  // room for the first widget.
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 2; ++i) silent.push_back(std::make_unique<RawClient>(fx.port()));
  for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(expect_new_widget_gets_snapshot());
  EXPECT_TRUE(silent.front()->closed_by_server());
  RawClient page(fx.port());
  ASSERT_TRUE(page.send(request_text("GET", "/index.html", fx.port())));
  ASSERT_TRUE(page.closed_by_server());
  EXPECT_TRUE(page.received.starts_with("HTTP/1.1 503")) << page.received;
  EXPECT_NE(page.received.find(kUpgradeOnlyBody), std::string::npos) << page.received;
  expect_good_widget_served();
  silent.clear();
  release(busy);
  EXPECT_TRUE(eventually([&] { return fx.connections() == 1; }, kLimit)) << fx.connections() << " open";
}

// The connections the system has completed and queued on the listening
// socket of `port` in this process, for the server to accept.
std::optional<std::uint32_t> accept_queue_length(std::uint16_t port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    int listening = 0;
    socklen_t size = sizeof(listening);
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) continue;
    sockaddr_in address{};
    size = sizeof(address);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.sin_family != AF_INET ||
        ntohs(address.sin_port) != port)
      continue;
    tcp_info info{};
    size = sizeof(info);
    // On a listening socket the kernel reports its queue in tcpi_unacked.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
    return info.tcpi_unacked;
  }
  return std::nullopt;
}

TEST_F(ConnectionCapTest, WhileEveryPlaceIsBusyMoreThanAHundredAndTwentyEightConnectionsWaitInTheQueue) {
  std::vector<std::unique_ptr<RawClient>> busy;
  ASSERT_NO_FATAL_FAILURE(take_every_place(busy));
  // A client that keeps this many connections waiting would fill a queue of
  // 128, and the system would then drop a widget's connection request and
  // retry it only a second later.
  constexpr std::uint32_t kWaiting = 300;
  std::vector<int> waiting;
  const sockaddr_in server = loopback_address(fx.port());
  for (std::uint32_t i = 0; i < kWaiting; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    waiting.push_back(fd);
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof(server));
    ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << std::strerror(errno);
  }
  std::optional<std::uint32_t> queued;
  EXPECT_TRUE(eventually([&] { return (queued = accept_queue_length(fx.port())) && *queued == kWaiting; }))
      << (queued ? std::to_string(*queued) : std::string("no listening socket")) << " queued";
  for (int fd : waiting) ::close(fd);
  release(busy);
  EXPECT_TRUE(eventually([&] { return fx.connections() == 1; }, kLimit)) << fx.connections() << " open";
  expect_good_widget_served();
}

// --- Floods of waiting connections ------------------------------------------------

// A remote site that answers "/page" at once and holds every other request
// without an answer until it closes (on its executor).
class PageOrHoldOrigin {
 public:
  // All of it on one strand.
  explicit PageOrHoldOrigin(const asio::any_io_executor& executor)
      : acceptor_(std::make_shared<tcp::acceptor>(asio::make_strand(executor),
                                                  tcp::endpoint(asio::ip::address_v4::loopback(), 0))),
        held_(std::make_shared<std::vector<std::shared_ptr<beast::tcp_stream>>>()) {
    asio::co_spawn(acceptor_->get_executor(), serve(acceptor_, held_), asio::detached);
  }
  ~PageOrHoldOrigin() {
    asio::post(acceptor_->get_executor(), [acceptor = acceptor_, held = held_] {
      acceptor->close();
      for (auto& stream : *held) stream->close();
    });
  }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(acceptor_->local_endpoint().port()); }

 private:
  using Held = std::vector<std::shared_ptr<beast::tcp_stream>>;
  static asio::awaitable<void> serve(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<Held> held) {
    for (;;) {
      auto [ec, socket] = co_await acceptor->async_accept(kTuple);
      if (ec) co_return;
      auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
      held->push_back(stream);
      asio::co_spawn(acceptor->get_executor(), answer(stream), asio::detached);
    }
  }
  static asio::awaitable<void> answer(std::shared_ptr<beast::tcp_stream> stream) {
    beast::flat_buffer buffer;
    bhttp::request<bhttp::string_body> req;
    auto [rec, rn] = co_await bhttp::async_read(*stream, buffer, req, kTuple);
    (void)rn;
    if (rec) co_return;
    if (req.target() != "/page") {
      co_await bhttp::async_read(*stream, buffer, req, kTuple);  // until closed
      co_return;
    }
    bhttp::response<bhttp::string_body> res{bhttp::status::ok, 11};
    res.body() = "the page";
    res.prepare_payload();
    co_await bhttp::async_write(*stream, res, kTuple);
  }
  std::shared_ptr<tcp::acceptor> acceptor_;
  std::shared_ptr<Held> held_;
};

class WaitingFloodTest : public HardeningTest {
 protected:
  // Few places; a request waiting on the remote site may make room soon.
  static WidgetServeLimits few_places(std::size_t places, std::size_t upgrade_places, std::chrono::milliseconds grace) {
    WidgetServeLimits limits = patient_limits();
    limits.body_grace = std::chrono::minutes(1);
    limits.max_connections = places;
    limits.upgrade_places = upgrade_places;
    limits.eviction_grace = grace;
    limits.remote_wait_grace = 50ms;
    return limits;
  }
  // A grace no test outlasts: a connection that needs one to make room
  // never does.
  explicit WaitingFloodTest(WidgetServeLimits limits = few_places(8, 2, std::chrono::minutes(1)))
      : HardeningTest(limits) {}
};

TEST_F(WaitingFloodTest, ConnectionsHeldAfterOneByteMakeRoomAtOnceAndAWidgetGetsItsState) {
  // Far more than the places, each reopened when the server closes it: a
  // server that gave each its grace would take none of the queued ones in
  // the test's time, the widget queued behind them.
  attack::ConnectionHog hog(fx.port(), 300, "G");
  ASSERT_TRUE(eventually([&] { return hog.reopened() > 600; }, kLimit)) << hog.reopened() << " reopened";
  for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(expect_new_widget_gets_snapshot());
  expect_good_widget_served();
  hog.stop();
}

// With no place beyond the cap a page load waits in the queue for a plain
// one; with some it comes on one of those first, and waits there.
class SlowRemoteTest : public WaitingFloodTest, public ::testing::WithParamInterface<std::size_t> {
 protected:
  static WidgetServeLimits slow_remote(std::size_t upgrade_places) {
    WidgetServeLimits limits = few_places(8, upgrade_places, std::chrono::minutes(1));
    limits.remote_wait_grace = 300ms;
    return limits;
  }
  SlowRemoteTest() : WaitingFloodTest(slow_remote(GetParam())) {}
};

INSTANTIATE_TEST_SUITE_P(PlacesBeyondTheCap, SlowRemoteTest, ::testing::Values(std::size_t{0}, std::size_t{2}));

TEST_P(SlowRemoteTest, RequestsWaitingOnASlowRemoteSiteMakeRoomAnswered503AndAPageStillLoads) {
  PageOrHoldOrigin origin(fx.executor());
  fx.server()->set_proxy_target(origin.address());
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 8; ++i) {
    slow.push_back(std::make_unique<RawClient>(fx.port()));
    ASSERT_TRUE(slow.back()->send(request_text("GET", "/slow-" + std::to_string(i % 2), fx.port())));
  }
  ASSERT_TRUE(eventually([&] { return fx.connections() == 9; })) << fx.connections() << " open";
  auto page = http_exchange(fx.executor(), fx.port(), request_text("GET", "/page", fx.port()));
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(page->status, 200u);
  EXPECT_EQ(page->body, "the page");
  ASSERT_NO_FATAL_FAILURE(expect_new_widget_gets_snapshot());
  // One of them made room for the page (and maybe another for the widget,
  // if the page's place was not free yet), and was told so.
  auto told = [&] {
    std::vector<RawClient*> out;
    for (auto& client : slow) {
      if (client->peek(12, 0ms) == "HTTP/1.1 503") out.push_back(client.get());
    }
    return out;
  };
  ASSERT_TRUE(eventually([&] { return !told().empty(); })) << "none answered 503";
  for (RawClient* client : told()) {
    ASSERT_TRUE(client->closed_by_server());
    EXPECT_NE(client->received.find("Connection: close"), std::string::npos) << client->received;
    EXPECT_NE(client->received.find(kUpgradeOnlyBody), std::string::npos) << client->received;
  }
  expect_good_widget_served();
}

// The types of the frames an HTTP/2 server sent, in order.
std::vector<int> http2_frame_types(std::string_view bytes) {
  std::vector<int> types;
  while (bytes.size() >= 9) {
    const std::size_t length = (std::size_t{static_cast<unsigned char>(bytes[0])} << 16) |
                               (std::size_t{static_cast<unsigned char>(bytes[1])} << 8) |
                               static_cast<unsigned char>(bytes[2]);
    types.push_back(static_cast<unsigned char>(bytes[3]));
    if (bytes.size() < 9 + length) break;
    bytes.remove_prefix(9 + length);
  }
  return types;
}

class MakingRoomTest : public WaitingFloodTest {
 protected:
  // One place, and a grace long enough that the server has read what each
  // connection sent first.
  MakingRoomTest() : WaitingFloodTest(few_places(1, 0, 1000ms)) {}
};

TEST_F(MakingRoomTest, AConnectionClosedForANewerOneIsToldSoWhereItsProtocolAllows) {
  const std::string port = std::to_string(fx.port());
  struct Case {
    const char* name;
    std::string sent;
    // What it reads before the close: an HTTP/1.1 503, or a GOAWAY.
    bool http2;
  };
  const Case cases[] = {
      {"in the middle of its body",
       "POST /runtime/open HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nContent-Length: 1000\r\n\r\nxx", false},
      {"in the middle of its head", "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:", false},
      {"HTTP/2 with nothing in progress", std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + std::string("\0\0\0\x04\0\0\0\0\0", 9),
       true},
  };
  fx.server()->set_proxy_target("http://127.0.0.1:9");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient victim(fx.port());
    ASSERT_TRUE(victim.send(c.sent));
    // Until the server has read it (HTTP/2: answered its SETTINGS).
    if (c.http2) {
      ASSERT_EQ(victim.peek(9).size(), 9u);
    }
    ASSERT_TRUE(eventually([&] { return fx.connections() == 2; })) << fx.connections() << " open";
    RawClient newcomer(fx.port());
    ASSERT_TRUE(victim.closed_by_server());
    if (c.http2) {
      const std::vector<int> types = http2_frame_types(victim.received);
      ASSERT_FALSE(types.empty());
      EXPECT_EQ(types.back(), 0x7) << "the last frame is a GOAWAY";
    } else {
      EXPECT_TRUE(victim.received.starts_with("HTTP/1.1 503")) << victim.received;
      EXPECT_NE(victim.received.find("Connection: close"), std::string::npos) << victim.received;
    }
    // The newcomer has the place.
    ASSERT_TRUE(newcomer.send(request_text("GET", "/realtime/good", fx.port())));
    ASSERT_TRUE(newcomer.closed_by_server());
    EXPECT_TRUE(newcomer.received.starts_with("HTTP/1.1 400")) << newcomer.received;
    ASSERT_TRUE(eventually([&] { return fx.connections() == 1; })) << fx.connections() << " open";
  }
  expect_good_widget_served();
}

// --- Widgets that do not read ------------------------------------------------------

TEST_F(HardeningTest, DisplacedWidgetsThatDoNotReadAreDroppedOnceTheirCloseIsDue) {
  // Five widgets on one link that read nothing, their writers blocked on
  // states they do not take.
  std::vector<std::unique_ptr<TestWidget>> stuck;
  for (int i = 0; i < 5; ++i) {
    stuck.push_back(std::make_unique<TestWidget>(fx.executor(), fx.port()));
    ASSERT_TRUE(stuck.back()->connect("/realtime/abc").ok());
  }
  ASSERT_TRUE(eventually([&] { return fx.client_count() == 6; }));
  auto all_blocked = [&] {
    auto step = [](std::shared_ptr<WidgetServer> s) -> asio::awaitable<std::size_t> {
      StoreGuard guard = co_await s->lock_store();
      std::size_t blocked = 0;
      for (const auto& [id, client] : guard->clients())
        if (client.token == "tok" && client.link->queued_bytes.load() > 0) ++blocked;
      co_return blocked;
    };
    auto n = block_on(fx.executor(), step(fx.server()), kLimit);
    return n.ok() && *n == 5;
  };
  // A state just queued counts until its writer has handed it to the socket;
  // only a writer that still holds one after a quiet spell is blocked.
  auto stay_blocked = [&] {
    if (!all_blocked()) return false;
    std::this_thread::sleep_for(200ms);
    return all_blocked();
  };
  const std::string blob(1 << 20, 'b');
  for (int i = 0; i < 200 && !stay_blocked(); ++i) fx.publish(Json{{"widgetToken", "tok"}, {"n", i}, {"blob", blob}});
  ASSERT_TRUE(all_blocked());

  // Five newer widgets displace them; the displaced never take their close.
  std::vector<std::unique_ptr<TestWidget>> newer;
  for (int i = 0; i < 5; ++i) {
    newer.push_back(std::make_unique<TestWidget>(fx.executor(), fx.port()));
    ASSERT_TRUE(newer.back()->connect("/realtime/abc").ok());
  }
  expect_good_widget_served();
  EXPECT_TRUE(eventually([&] { return fx.connections() == 6; })) << fx.connections() << " open";
  EXPECT_EQ(fx.client_count(), 6u);
  for (auto& w : stuck) EXPECT_FALSE(w->read_close().ok());  // dropped, not closed cleanly
  expect_good_widget_served();
}

// --- Large inbound messages --------------------------------------------------------

std::size_t peak_rss_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

TEST_F(HardeningTest, LargeOrNestedMessagesCostNoMoreThanTheirBytesAndGetNoAnswer) {
  const LinkKey key = fx.key_of("good");
  const std::string heartbeat = R"({"type":"heartbeat"})";
  const std::size_t big = kMaxInboundMessageBytes - 64;
  struct Row {
    const char* name;
    std::string bytes;
    bool binary;
  };
  std::vector<Row> rows;
  rows.push_back({"nested arrays", std::string(big, '['), false});
  rows.push_back({"nested objects as a sealed frame", "", true});
  rows.push_back({"heartbeat padded past the bound",
                  R"({"type":"heartbeat","pad":")" + std::string(kMaxHeartbeatBytes, 'p') + "\"}", false});
  {
    std::string nested;
    for (std::size_t i = 0; nested.size() + 6 < kMaxInboundPlaintext; ++i) nested += "{\"a\":";
    auto sealed = seal_envelope(key, nested, EnvelopeDirection::client_to_server);
    ASSERT_TRUE(sealed.ok());
    rows[1].bytes = std::move(*sealed);
  }
  // Peak memory from here on (Linux resets it on "5" to clear_refs).
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const std::size_t before = peak_rss_bytes();
  for (const Row& row : rows) {
    ASSERT_TRUE(good->send(row.bytes, row.binary).ok()) << row.name;
    // The reply to the heartbeat behind it is the next frame: the message got none.
    ASSERT_TRUE(good->send_text(heartbeat).ok());
    auto reply = good->read_sealed(key);
    ASSERT_TRUE(reply.ok()) << row.name << ": " << reply.error();
    EXPECT_EQ((*reply)["type"], "heartbeat") << row.name;
  }
  // Parsed whole, the nested text alone took hundreds of megabytes.
  EXPECT_LT(peak_rss_bytes() - before, std::size_t{96} << 20);
  expect_good_widget_served();
}

// --- Foreign pages ---------------------------------------------------------------

TEST_F(HardeningTest, APresentOriginOtherThanTheServersOwnIsRefused) {
  const std::string port = std::to_string(fx.port());
  struct Row {
    const char* name;
    std::string headers;
    unsigned status;
  };
  const std::vector<Row> rows = {
      {"no origin", "", 101},
      {"own origin", "Origin: http://127.0.0.1:" + port + "\r\n", 101},
      {"own origin by name", "Origin: http://localhost:" + port + "\r\n", 101},
      {"another site", "Origin: https://evil.example\r\n", 403},
      {"opaque origin", "Origin: null\r\n", 403},
      {"another port", "Origin: http://127.0.0.1:1\r\n", 403},
      {"https on the own port", "Origin: https://127.0.0.1:" + port + "\r\n", 403},
      {"own origin twice over", "Origin: http://127.0.0.1:" + port + "\r\nOrigin: https://evil.example\r\n", 403},
  };
  for (const Row& row : rows) {
    auto answer = http_exchange(fx.executor(), fx.port(), websocket_request("/realtime/abc", fx.port(), row.headers));
    ASSERT_TRUE(answer.ok()) << row.name << ": " << answer.error();
    EXPECT_EQ(answer->status, row.status) << row.name;
    if (row.status == 403) {
      EXPECT_EQ(answer->body, kBadOriginBody) << row.name;
    } else {
      EXPECT_EQ(answer->header("Server"), "ZeltoDesk") << row.name;
    }
  }
  // A foreign page's POST to the one writing path is refused before it is sent.
  fx.server()->set_proxy_target("http://127.0.0.1:1");
  auto post = http_exchange(fx.executor(), fx.port(),
                            request_text("POST", "/runtime/open", fx.port(), "Origin: https://evil.example\r\n", "{}"));
  ASSERT_TRUE(post.ok()) << post.error();
  EXPECT_EQ(post->status, 403u);
  EXPECT_EQ(post->body, kBadOriginBody);
  auto own = http_exchange(fx.executor(), fx.port(),
                           request_text("POST", "/runtime/open", fx.port(), "Origin: http://127.0.0.1:" + port + "\r\n",
                                        "{}"));
  ASSERT_TRUE(own.ok()) << own.error();
  EXPECT_EQ(own->status, 502u);  // sent on, to a target that is not there
  expect_good_widget_served();
}

// --- Guessing link codes ----------------------------------------------------------

class LinkGuessingTest : public HardeningTest {
 protected:
  static WidgetServeLimits guarded() {
    WidgetServeLimits limits = small_limits();
    limits.unknown_link_burst = 5;
    // No refill within the test: past the burst every refusal is held back.
    limits.unknown_link_refill = std::chrono::minutes(1);
    limits.unknown_link_max_penalty = 200ms;
    return limits;
  }
  LinkGuessingTest() : HardeningTest(guarded()) {}

  // The answer to an upgrade that would keep its connection open.
  HttpAnswer upgrade(std::string_view code) {
    auto answer = http_exchange(fx.executor(), fx.port(), websocket_request("/realtime/" + std::string(code), fx.port()));
    EXPECT_TRUE(answer.ok()) << answer.error();
    return answer.ok() ? *answer : HttpAnswer{};
  }
};

TEST_F(LinkGuessingTest, PastTheBurstUnknownCodesAreHeldBackAndEndTheirConnectionWhileKnownCodesAreNot) {
  for (int i = 0; i < 5; ++i) {
    auto refused = upgrade("guess-" + std::to_string(i));
    EXPECT_EQ(refused.status, 404u);
    EXPECT_EQ(refused.body, "unknown runtime link");
    EXPECT_EQ(refused.header("Connection"), "") << i;
  }
  for (int i = 5; i < 8; ++i) {
    auto held = upgrade("guess-" + std::to_string(i));
    EXPECT_EQ(held.status, 404u);
    EXPECT_EQ(held.body, "unknown runtime link");
    EXPECT_EQ(held.header("Connection"), "close") << i;
    // A real widget in the middle of the guessing is upgraded at once.
    EXPECT_EQ(upgrade("abc").status, 101u);
  }
  EXPECT_EQ(log_lines("WARN LocalWidgetWS: unknown runtime links refused: "), 1u);
  expect_good_widget_served();
}

TEST_F(LinkGuessingTest, ARebindKeepsTheGuardWhereItWas) {
  for (int i = 0; i < 5; ++i) EXPECT_EQ(upgrade("guess-" + std::to_string(i)).header("Connection"), "");
  fx.listen_as("user-2");
  auto held = upgrade("guess-after-rebind");
  EXPECT_EQ(held.status, 404u);
  EXPECT_EQ(held.header("Connection"), "close");
}

class LocalAttackersTest : public HardeningTest {
 protected:
  static WidgetServeLimits shipped_shape() {
    WidgetServeLimits limits = small_limits();
    limits.request_head = std::chrono::minutes(1);
    limits.max_connections = 16;
    limits.unknown_link_burst = 5;
    limits.unknown_link_refill = 100ms;
    limits.unknown_link_max_penalty = 300ms;
    return limits;
  }
  LocalAttackersTest() : HardeningTest(shipped_shape()) {}
};

TEST_F(LocalAttackersTest, AWidgetConnectsAndGetsItsStateWhileAGuesserAndAConnectionHogRun) {
  attack::LinkGuesser guesser(fx.port(), 2);
  // More than the places and the places beyond the cap together.
  attack::ConnectionHog hog(fx.port(), 60);
  ASSERT_TRUE(eventually([&] { return guesser.not_found() > 10 && hog.reopened() > 16; }))
      << guesser.guesses() << " guesses, " << guesser.not_found() << " refused, " << hog.reopened() << " reopened";
  const LinkKey key = fx.key_of("good");
  for (int i = 0; i < 3; ++i) {
    TestWidget widget(fx.executor(), fx.port());
    Status s = widget.connect("/realtime/good");
    ASSERT_TRUE(s.ok()) << s.error();
    auto snapshot = widget.read_sealed(key);
    ASSERT_TRUE(snapshot.ok()) << snapshot.error();
    EXPECT_EQ((*snapshot)["type"], "snapshot");
    EXPECT_EQ((*snapshot)["payload"]["n"], published);
  }
  expect_good_widget_served();
  // The guesses were refused as unknown, none of them as anything else.
  EXPECT_GT(guesser.not_found(), 10u);
  guesser.stop();
  hog.stop();
  EXPECT_TRUE(eventually([&] { return fx.connections() == 1; }, kLimit)) << fx.connections() << " open";
}

// --- Requests that never finish, beyond the cap ------------------------------------

class UnfinishedRequestTest : public HardeningTest {
 protected:
  static WidgetServeLimits short_grace() {
    WidgetServeLimits limits = small_limits();
    limits.request_body = std::chrono::minutes(1);
    limits.body_grace = 200ms;
    limits.max_connections = 8;
    return limits;
  }
  UnfinishedRequestTest() : HardeningTest(short_grace()) {}

  // While more clients than there are places hold unfinished requests, a
  // widget connects and gets its state, and so does the one connected all along.
  void expect_widget_connects_beside_them() {
    ASSERT_NO_FATAL_FAILURE(expect_new_widget_gets_snapshot());
    expect_good_widget_served();
  }
};

TEST_F(UnfinishedRequestTest, HttpTwoStreamsWithoutTheirBodyAreAnswered408AndGiveWayToAWidget) {
  fx.server()->set_proxy_target("http://127.0.0.1:9");
  std::vector<std::unique_ptr<RawClient>> stalled;
  for (int i = 0; i < 12; ++i) {
    stalled.push_back(std::make_unique<RawClient>(fx.port()));
    ASSERT_TRUE(stalled.back()->send(attack::http2_unfinished_post(fx.port())));
  }
  expect_widget_connects_beside_them();
  // Each is given up: its stream answered (where it lasted that long), its
  // connection ended by the head deadline that follows.
  std::size_t answered = 0;
  for (auto& client : stalled) {
    EXPECT_TRUE(client->closed_by_server());
    if (client->received.find(kRequestTimeoutBody) != std::string::npos) ++answered;
  }
  EXPECT_GT(answered, 0u);
  EXPECT_TRUE(eventually([&] { return fx.connections() == 1; }, kLimit)) << fx.connections() << " open";
  expect_good_widget_served();
}

TEST_F(UnfinishedRequestTest, BodiesBehindTheMinimumRateAreAnswered408AndGiveWayToAWidget) {
  fx.server()->set_proxy_target("http://127.0.0.1:9");
  std::vector<std::unique_ptr<RawClient>> stalled;
  for (int i = 0; i < 12; ++i) {
    stalled.push_back(std::make_unique<RawClient>(fx.port()));
    ASSERT_TRUE(stalled.back()->send("POST /runtime/open HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(fx.port()) +
                                     "\r\nContent-Length: 1000000\r\n\r\nx"));
  }
  expect_widget_connects_beside_them();
  // Those not closed for a newcomer are told why they were given up.
  std::size_t answered = 0;
  for (auto& client : stalled) {
    EXPECT_TRUE(client->closed_by_server());
    // Those beyond the cap may only upgrade, and are told so at once.
    if (client->received.empty() || client->received.find(kUpgradeOnlyBody) != std::string::npos) continue;
    EXPECT_TRUE(client->received.starts_with("HTTP/1.1 408")) << client->received;
    EXPECT_NE(client->received.find(kRequestTimeoutBody), std::string::npos) << client->received;
    ++answered;
  }
  EXPECT_GT(answered, 0u);
  EXPECT_TRUE(eventually([&] { return fx.connections() == 1; }, kLimit)) << fx.connections() << " open";
  expect_good_widget_served();
}

// --- Widgets that stall ------------------------------------------------------------

class WidgetIdleTest : public HardeningTest {
 protected:
  static WidgetServeLimits short_idle() {
    WidgetServeLimits limits = small_limits();
    limits.widget_idle = 150ms;
    return limits;
  }
  WidgetIdleTest() : HardeningTest(short_idle()) {}
};

TEST_F(WidgetIdleTest, AWidgetStalledInTheMiddleOfAFrameIsDroppedAndAQuietOneThatAnswersPingsIsNot) {
  RawClient stalled(fx.port());
  ASSERT_TRUE(stalled.send(websocket_request("/realtime/abc", fx.port())));
  // A masked text frame announcing 10 bytes, of which 3 come.
  const std::string partial = std::string("\x81\x8a", 2) + std::string("\x01\x02\x03\x04", 4) + "abc";
  ASSERT_TRUE(stalled.send(partial));
  ASSERT_TRUE(eventually([&] { return fx.client_count() == 2; }));

  // The fixture's widget reads (and so answers pings) but sends nothing.
  std::thread reader([&] {
    auto state = good->read_sealed(fx.key_of("good"));
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_EQ((*state)["type"], "state");
  });
  ASSERT_TRUE(stalled.closed_by_server());
  EXPECT_TRUE(stalled.received.starts_with("HTTP/1.1 101")) << stalled.received;
  EXPECT_TRUE(eventually([&] { return fx.client_count() == 1; }));
  // Three idle limits without a message.
  std::this_thread::sleep_for(450ms);
  fx.publish(Json{{"widgetToken", "good-token"}, {"n", ++published}});
  reader.join();
  expect_good_widget_served();
}

class TrickledFrameTest : public HardeningTest {
 protected:
  static WidgetServeLimits short_frame_grace() {
    WidgetServeLimits limits = small_limits();
    limits.frame_grace = 200ms;
    return limits;
  }
  TrickledFrameTest() : HardeningTest(short_frame_grace()) {}
};

TEST_F(TrickledFrameTest, AFrameThatFallsBehindItsRateIsDroppedThoughEachByteComesWithinTheIdleLimit) {
  // A masked binary frame announcing 8 MiB, its bytes sent one at a time
  // well within the idle limit, until the server ends the link.
  RawClient raw(fx.port());
  ASSERT_TRUE(raw.send(websocket_request("/realtime/abc", fx.port())));
  std::string head("\x82\xff", 2);
  for (int shift = 56; shift >= 0; shift -= 8) head += static_cast<char>(((std::uint64_t{8} << 20) >> shift) & 0xff);
  head += std::string("\x01\x02\x03\x04", 4);
  ASSERT_TRUE(raw.send(head + "a"));
  bool closed = false;
  for (int i = 0; i < 2000 && !closed; ++i) {
    if (!raw.send("b")) break;
    closed = raw.closed_by_server(50ms);
  }
  EXPECT_TRUE(closed || raw.closed_by_server());
  EXPECT_TRUE(raw.received.starts_with("HTTP/1.1 101")) << raw.received;
  EXPECT_TRUE(eventually([&] { return fx.client_count() == 1; }));
  expect_good_widget_served();
}

// --- Heads, keys and bytes behind the upgrade ---------------------------------------

TEST_F(HardeningTest, RefusesBadHeadsKeysAndAuthoritiesWithTheirAnswers) {
  const std::string port = std::to_string(fx.port());
  const std::string local = "Host: 127.0.0.1:" + port + "\r\n";
  struct Row {
    const char* name;
    std::string request;
    unsigned status;
    std::string body;
  };
  auto ws_with_key = [&](std::string keys) {
    return "GET /realtime/abc HTTP/1.1\r\n" + local +
           "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n" + keys + "\r\n";
  };
  const std::vector<Row> rows = {
      {"second host after the good one",
       "GET /realtime/abc HTTP/1.1\r\n" + local + "Host: evil.example:" + port + "\r\nConnection: close\r\n\r\n", 403,
       kBadHostBody},
      {"absolute target naming another host",
       "GET http://evil.example:" + port + "/w/app.js HTTP/1.1\r\n" + local + "Connection: close\r\n\r\n", 403,
       kBadHostBody},
      {"short key", ws_with_key("Sec-WebSocket-Key: abc\r\n"), 400, "`Sec-WebSocket-Key` header is not valid"},
      {"key of 15 bytes", ws_with_key("Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAA\r\n"), 400,
       "`Sec-WebSocket-Key` header is not valid"},
      {"two keys",
       ws_with_key("Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"),
       400, "`Sec-WebSocket-Key` header is not valid"},
      {"oversized head",
       "GET /w/app.js HTTP/1.1\r\n" + local + "X-Padding: " + std::string(kMaxRequestHeaderBytes, 'p') + "\r\n\r\n",
       431, kHeadTooLargeBody},
      {"malformed header line", "GET /w/app.js HTTP/1.1\r\n" + local + "Bad Header\r\n\r\n", 400, kMalformedHeadBody},
      {"malformed request line", "GET /w/app.js HTTP/9\r\n" + local + "\r\n", 400, kMalformedHeadBody},
  };
  for (const Row& row : rows) {
    auto answer = http_exchange(fx.executor(), fx.port(), row.request);
    ASSERT_TRUE(answer.ok()) << row.name << ": " << answer.error();
    EXPECT_EQ(answer->status, row.status) << row.name;
    EXPECT_EQ(answer->body, row.body) << row.name;
  }
  // An absolute-form target naming this server is served.
  auto own = http_exchange(fx.executor(), fx.port(),
                           "GET http://127.0.0.1:" + port + "/realtime/abc HTTP/1.1\r\n" + local + "Connection: close\r\n\r\n");
  ASSERT_TRUE(own.ok()) << own.error();
  EXPECT_EQ(own->body, "Connection header did not include 'upgrade'");
  expect_good_widget_served();
}

// A masked client text frame of fewer than 126 bytes.
std::string client_text_frame(std::string_view text) {
  const std::array<unsigned char, 4> mask{0x12, 0x34, 0x56, 0x78};
  std::string frame;
  frame.push_back(static_cast<char>(0x81));
  frame.push_back(static_cast<char>(0x80 | text.size()));
  for (unsigned char m : mask) frame.push_back(static_cast<char>(m));
  for (std::size_t i = 0; i < text.size(); ++i) frame.push_back(static_cast<char>(text[i] ^ mask[i % 4]));
  return frame;
}

TEST_F(HardeningTest, AFrameSentTogetherWithTheUpgradeIsAnswered) {
  RawClient client(fx.port());
  ASSERT_TRUE(client.send(websocket_request("/realtime/abc", fx.port()) + client_text_frame(R"({"type":"heartbeat"})")));
  // The 101, then sealed binary frames, one of them the heartbeat's reply.
  const LinkKey key = fx.key_of("abc");
  auto heartbeat_reply = [&]() -> bool {
    const auto head_end = client.received.find("\r\n\r\n");
    if (head_end == std::string::npos) return false;
    std::string_view rest = std::string_view(client.received).substr(head_end + 4);
    while (rest.size() >= 2) {
      std::size_t length = static_cast<unsigned char>(rest[1]) & 0x7f;
      std::size_t header = 2;
      if (length == 126) {
        if (rest.size() < 4) return false;
        length = (std::size_t{static_cast<unsigned char>(rest[2])} << 8) | static_cast<unsigned char>(rest[3]);
        header = 4;
      } else if (length == 127) {
        if (rest.size() < 10) return false;
        length = 0;
        for (int i = 2; i < 10; ++i) length = (length << 8) | static_cast<unsigned char>(rest[i]);
        header = 10;
      }
      if (rest.size() < header + length) return false;
      auto text = open_envelope(key, {reinterpret_cast<const std::uint8_t*>(rest.data() + header), length},
                                EnvelopeDirection::server_to_client);
      if (text && Json::parse(*text, nullptr, false).value("type", "") == "heartbeat") return true;
      rest.remove_prefix(header + length);
    }
    return false;
  };
  EXPECT_TRUE(eventually([&] {
    client.closed_by_server(5ms);
    return heartbeat_reply();
  }));
  EXPECT_TRUE(client.received.starts_with("HTTP/1.1 101 ")) << client.received.substr(0, 200);
}

}  // namespace
}  // namespace zelto::widget::nettest
