/*
 * Checks that a streamed response body reaches its reader in pieces, with a bound on how much is
 * buffered in between. Opening the stream yields the status and headers, and repeated calls for
 * the next piece yield the body until an empty piece or an error. A shared atomic counter shows
 * how many bytes are held at a time, and the tests read it from outside the transfer. A common
 * reader coroutine pauses after its first piece and gathers what it saw for the tests to judge.
 */
#include "core/http/http_stream.hpp"

#include "core/blocking.hpp"
#include "core/runtime.hpp"
#include "core/testing/eventually.hpp"
#include "core/testing/loopback_http_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace zelto::http {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// 65536 bytes, far below the 1 MiB and 8 MiB bodies used here, so a reader that stops taking
// pieces is sure to leave the window full.
constexpr std::size_t kWindow = std::size_t{64} << 10;
// What curl hands over in one call, which it may add past the window.
constexpr std::size_t kNetworkPiece = std::size_t{16} << 10;

// The i / 4093 term shifts the letters by one every 4093 bytes, so that blocks lost, repeated or
// swapped are likely to show in a comparison. Index 1 gives 7, which is 'h'; index 4 gives 28 % 26
// = 2, which is 'c'.
std::string pattern(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  return body;
}

// Content-Length states the full size even when only half the body follows, so the client goes on
// waiting for the rest.
std::string answer_of(const std::string& body, bool whole = true) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nX-Kind: big\r\n\r\n" +
         (whole ? body : body.substr(0, body.size() / 2));
}

Client loopback_client(std::size_t max_body = std::size_t{64} << 20) {
  auto client = Client::build({.use_system_proxy = false, .max_body_bytes = max_body});
  return std::move(*client);
}

Request get(const testing::LoopbackHttpServer& server, Duration timeout = 10s) {
  Request req;
  req.url = server.url("/big.bin");
  req.timeout = timeout;
  return req;
}

// What the reader saw, kept even on failure: after an error midway the status and the pieces
// received so far are still filled in.
struct Read {
  unsigned status = 0;
  std::optional<std::uint64_t> content_length;
  std::string kind;
  std::string body;
  std::string error;
  std::size_t most_held = 0;
  bool filled_while_held_back = false;
};

// Takes the body piece by piece; after the first piece it holds back until
// the transfer has filled its window, then reads the rest.
asio::awaitable<Read> read_with_a_pause(Client client, Request request,
                                        std::shared_ptr<std::atomic<std::size_t>> held, const Clock& clock) {
  Read out;
  auto opening = send_streamed(client, std::move(request), clock, {.window = kWindow, .held = held});
  auto opened = co_await std::move(opening);
  // A failure here comes before any head, so the status stays 0.
  if (!opened.ok()) {
    out.error = opened.error();
    co_return out;
  }
  out.status = opened->status;
  out.content_length = opened->content_length;
  for (const auto& h : opened->headers)
    if (h.name == "X-Kind") out.kind = h.value;
  bool first = true;
  for (;;) {
    // Sampled before each piece is taken, as taking one lowers the count.
    out.most_held = std::max(out.most_held, held->load());
    auto taking = opened->body->next();
    auto piece = co_await std::move(taking);
    if (!piece.ok()) {
      out.error = piece.error();
      co_return out;
    }
    // An empty piece without an error marks the end of the body.
    if (piece->empty()) co_return out;
    out.body += *piece;
    // The exchange lets the pause happen at most once. A first piece of 1 MiB or more skips it.
    if (std::exchange(first, false) && out.body.size() < std::size_t{1} << 20) {
      // Held back: the transfer fills its window and stops there.
      for (int i = 0; i < 5000 && held->load() < kWindow; ++i) co_await SystemClock::instance().sleep_for(1ms);
      // The wait above gives up after 5000 rounds of 1 ms, so this records whether the window was
      // really filled or the time ran out.
      out.filled_while_held_back = held->load() >= kWindow;
      // Twenty more samples, 1 ms apart, catch a transfer that keeps buffering after it has
      // reached the window.
      for (int i = 0; i < 20; ++i) {
        out.most_held = std::max(out.most_held, held->load());
        co_await SystemClock::instance().sleep_for(1ms);
      }
    }
  }
}

// The default counter is made anew for each call, so reads that don't pass one never share a
// count. If the wait fails, the test is marked failed and an empty Read comes back.
Read read_now(Runtime& rt, Client client, Request request,
              std::shared_ptr<std::atomic<std::size_t>> held = std::make_shared<std::atomic<std::size_t>>(0)) {
  auto outcome =
      block_on(rt.executor(), read_with_a_pause(std::move(client), std::move(request), held, SystemClock::instance()), 30s);
  EXPECT_TRUE(outcome.ok()) << outcome.error();
  return outcome.ok() ? std::move(*outcome) : Read{};
}

TEST(HttpStream, AHeldBackReaderPausesTheTransferAndGetsEveryByteOnceItReads) {
  Runtime rt;
  const std::string body = pattern(std::size_t{8} << 20);
  testing::LoopbackHttpServer server([&](const std::string&) { return testing::LoopbackHttpServer::Reply{answer_of(body)}; });
  auto held = std::make_shared<std::atomic<std::size_t>>(0);
  Read read = read_now(rt, loopback_client(), get(server), held);
  EXPECT_EQ(read.error, "");
  EXPECT_EQ(read.status, 200u);
  EXPECT_EQ(read.kind, "big");
  EXPECT_EQ(read.content_length, body.size());
  EXPECT_TRUE(read.filled_while_held_back);
  // The bound is 65536 + 16384 = 81920 bytes, against a body of 8388608. A transfer that ignored
  // the paused reader would go well past it.
  EXPECT_LE(read.most_held, kWindow + kNetworkPiece);
  EXPECT_EQ(read.body.size(), body.size());
  EXPECT_TRUE(read.body == body) << "the bytes differ";
  EXPECT_EQ(held->load(), 0u) << "nothing is counted once the body is taken";
}

TEST(HttpStream, FailuresAfterTheHeadComeWithTheNextPiece) {
  Runtime rt;
  const std::string body = pattern(std::size_t{1} << 20);
  {
    testing::LoopbackHttpServer server([&](const std::string&) { return testing::LoopbackHttpServer::Reply{answer_of(body)}; });
    // The limit of 400000 is below the 1048576 bytes announced, yet the opening still succeeds
    // with status 200. The error arrives from a later piece.
    Read read = read_now(rt, loopback_client(400000), get(server));
    EXPECT_EQ(read.status, 200u);
    EXPECT_EQ(read.error, "response body exceeds 400000 bytes");
    EXPECT_LT(read.body.size(), body.size());
  }
  // Half the body, then nothing: the limit, on the caller's clock, ends it.
  testing::LoopbackHttpServer server(
      [&](const std::string&) { return testing::LoopbackHttpServer::Reply{answer_of(body, false), true}; });
  // Only the transfer's time limit follows this clock. The reader's own pauses use the system
  // clock, so they go on while this one stands still.
  ManualClock clock;
  auto held = std::make_shared<std::atomic<std::size_t>>(0);
  std::mutex m;
  std::optional<Read> read;
  auto task = spawn(rt.executor(), [](Client c, Request r, std::shared_ptr<std::atomic<std::size_t>> h, const Clock& clk,
                                      std::mutex& mu, std::optional<Read>& out) -> asio::awaitable<void> {
    auto reading = read_with_a_pause(std::move(c), std::move(r), std::move(h), clk);
    Read done = co_await std::move(reading);
    std::lock_guard lock(mu);
    out.emplace(std::move(done));
  }(loopback_client(), get(server, 40s), held, clock, m, read));
  // Once the head is in and the body arrives, the limit passes.
  ASSERT_TRUE(testing::eventually([&] { return held->load() > 0; }));
  // Jumps over the whole 40 s limit given to the request in one step.
  clock.advance(40s);
  ASSERT_TRUE(task.join_blocking(10s));
  std::lock_guard lock(m);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->status, 200u);
  EXPECT_EQ(read->error, "operation timed out after 40s");
  EXPECT_LT(read->body.size(), body.size());
}

// The server sends the whole body and then keeps the connection open, so a close can only come
// from the client. The body is far larger than the window, so the transfer is still unfinished
// when the reader leaves.
TEST(HttpStream, DroppingTheBodyEndsTheTransfer) {
  Runtime rt;
  const std::string body = pattern(std::size_t{8} << 20);
  testing::LoopbackHttpServer server(
      [&](const std::string&) { return testing::LoopbackHttpServer::Reply{answer_of(body), true}; });
  auto held = std::make_shared<std::atomic<std::size_t>>(0);
  auto first_piece = [](Client c, Request r, std::shared_ptr<std::atomic<std::size_t>> h) -> asio::awaitable<bool> {
    auto opening = send_streamed(c, std::move(r), SystemClock::instance(), {.window = kWindow, .held = h});
    auto opened = co_await std::move(opening);
    if (!opened.ok()) co_return false;
    auto taking = opened->body->next();
    auto piece = co_await std::move(taking);
    // Returning destroys the opened response and its body after a single piece, and that is the
    // drop under test.
    co_return piece.ok() && !piece->empty();
  };
  auto got = block_on(rt.executor(), first_piece(loopback_client(), get(server), held), 30s);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_TRUE(*got);
  EXPECT_TRUE(testing::eventually([&] { return server.closed_by_client(); }));
  // Bytes that were buffered but never taken must leave the count as well.
  EXPECT_EQ(held->load(), 0u);
}

}  // namespace
}  // namespace zelto::http
