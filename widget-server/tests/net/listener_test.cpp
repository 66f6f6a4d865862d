// The listener in virtual time, against a port that another socket holds:
// the retry series with its log lines, and what each command does to it.
#include "widget_server/server.hpp"

#include "net_fixture.hpp"
#include "widget_server/proxy.hpp"

#include "core/virtual_time.hpp"

#include <gtest/gtest.h>

namespace zelto::widget::nettest {
namespace {

// Each test gets a listener coroutine running on a virtual clock and aimed at a port that the
// fixture already occupies. Tests push commands through send(), move the clock with vt.advance(),
// and then read the captured log, the shared status and the server. Freeing the port is up to the
// test, by closing holder.
class ListenerTest : public ::testing::Test {
 protected:
  ListenerTest() {
    // The capture is a single instance shared by all tests, so lines left from an earlier one
    // would spoil the counts.
    LogCapture::instance().clear();
    // A socket of "another program" on a free port.
    holder.open(tcp::v4());
    // Port 0 lets the system pick a free port; the real number is read back below.
    holder.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    holder.listen();
    port = holder.local_endpoint().port();
    server = WidgetServer::create(vt.executor(), vt.clock);
    // The listener needs a proxy, but no test sends a request through it, so the fetch just fails.
    auto proxy = std::make_shared<const WidgetProxy>(
        vt.clock, ProxyFetch([](http::Request) -> asio::awaitable<Result<http::StreamedResponse>> { co_return fail("unused"); }));
    auto [tx, rx] = channel<ListenerCommand>();
    commands = std::move(tx);
    task = spawn(vt.executor(), widget_server_bind(server, std::move(rx), port, proxy, status), "listener");
    vt.run_ready();
  }
  // Replacing the sender closes the queue, and running the ready work lets the coroutine end while
  // the members it uses still exist.
  ~ListenerTest() override {
    commands = Sender<ListenerCommand>();
    vt.run_ready();
  }

  void send(ListenerCommand c) {
    commands.send(c);
    vt.run_ready();
  }
  // Counts are cumulative from the start of the test, not since the last command.
  std::size_t lines(std::string_view text) { return LogCapture::instance().lines_with(text).size(); }
  std::size_t failures() { return lines("listen failed"); }

  // Declared first because holder is built on its io context and must be destroyed before it.
  VirtualTime vt;
  tcp::acceptor holder{vt.io};
  std::uint16_t port = 0;
  std::shared_ptr<WidgetServer> server;
  std::shared_ptr<ListenerStatus> status = std::make_shared<ListenerStatus>();
  Sender<ListenerCommand> commands;
  TaskHandle task;
};

TEST_F(ListenerTest, BindsNothingAndLogsNothingWithoutAToken) {
  vt.advance(std::chrono::minutes(10));
  EXPECT_EQ(lines("LocalWidgetWS"), 0u);
  EXPECT_FALSE(server->is_listening());
}

TEST_F(ListenerTest, RetriesSixtyTimesFiveSecondsApartThenEveryMinute) {
  send(ListenerCommand::TokenChanged);
  EXPECT_EQ(lines("WARN LocalWidgetWS: listen failed (attempt 1/60), retry in 5000ms: "), 1u);
  // Attempt 1 ran at 0s, so 59 steps of 5s bring attempt 60 at 295s.
  for (int i = 0; i < 59; ++i) vt.advance(5s);
  EXPECT_EQ(lines("listen failed (attempt 60/60), retry in 5000ms"), 1u);
  EXPECT_EQ(failures(), 60u);

  vt.advance(5s);
  EXPECT_EQ(lines("ERROR LocalWidgetWS: listen failed 60 times (~300s), slowing down to every 60s until bound or "
                  "userToken changes: "),
            1u);
  vt.advance(59s);
  // The ERROR line at 300s also contains "listen failed" and is number 61; 59s later nothing has
  // been added.
  EXPECT_EQ(failures(), 61u);
  vt.advance(1s);
  EXPECT_EQ(lines("DEBUG LocalWidgetWS: listen failed (attempt 62), retry in 60000ms: "), 1u);
  EXPECT_EQ(status->attempts.load(), 62u);

  // The same token again: an attempt at once, the count goes on.
  send(ListenerCommand::EnsureListening);
  EXPECT_EQ(lines("listen failed (attempt 63), retry in 60000ms"), 1u);
  // A new token in the slow phase: at once, and the series starts over.
  send(ListenerCommand::TokenChanged);
  EXPECT_EQ(lines("WARN LocalWidgetWS: listen failed (attempt 1/60)"), 2u);
  vt.advance(5s);
  EXPECT_EQ(lines("listen failed (attempt 2/60)"), 2u);
}

TEST_F(ListenerTest, AClearedTokenEndsTheRetries) {
  send(ListenerCommand::TokenChanged);
  vt.advance(5s);
  ASSERT_EQ(failures(), 2u);
  send(ListenerCommand::StopListening);
  // Longer than both the 5s and the 60s delay, so a surviving retry timer would show up.
  vt.advance(std::chrono::minutes(10));
  EXPECT_EQ(failures(), 2u);
}

TEST_F(ListenerTest, BindsOnceThePortIsFreeAndRebindsAtOnceOnATokenChange) {
  send(ListenerCommand::TokenChanged);
  ASSERT_EQ(failures(), 1u);
  holder.close();
  // Freeing the port triggers nothing by itself; the pending 5s retry makes the successful bind.
  vt.advance(5s);
  const std::string listening = "INFO LocalWidgetWS: listening on ws://127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(lines(listening), 1u);
  EXPECT_TRUE(server->is_listening());
  EXPECT_EQ(status->port.load(), port);
  EXPECT_EQ(server->listening_port(), port);
  EXPECT_EQ(status->attempts.load(), 0u);

  // The old socket is closed before the new bind, so the rebind does not fail.
  send(ListenerCommand::TokenChanged);
  EXPECT_EQ(lines(listening), 2u);
  EXPECT_EQ(failures(), 1u);
  EXPECT_TRUE(server->is_listening());

  send(ListenerCommand::StopListening);
  EXPECT_FALSE(server->is_listening());
  EXPECT_EQ(status->port.load(), 0u);
  EXPECT_EQ(server->listening_port(), 0u);
  // The port is free again.
  tcp::acceptor probe(vt.io);
  probe.open(tcp::v4());
  boost::system::error_code ec;
  // The error_code overload turns a port still in use into a failed expectation instead of an
  // exception.
  probe.bind(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  EXPECT_FALSE(ec) << ec.message();
}

TEST_F(ListenerTest, ClosingTheCommandQueueStopsTheServer) {
  // Freed before the first command, so the first attempt binds without a retry.
  holder.close();
  send(ListenerCommand::TokenChanged);
  ASSERT_TRUE(server->is_listening());
  commands = Sender<ListenerCommand>();
  vt.run_ready();
  // The coroutine itself must have returned, not merely closed its socket.
  EXPECT_TRUE(task.finished());
  EXPECT_FALSE(server->is_listening());
}

}  // namespace
}  // namespace zelto::widget::nettest
