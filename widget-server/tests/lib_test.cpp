// The shared object with virtual time: the lock's release starts the
// user-rank timer, the relay queues and pumps, the link table and the
// proxy target.
#include "widget_server/lib.hpp"

#include "fake_widget.hpp"

#include "core/virtual_time.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zelto::widget {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using testing::FakeWidget;
using testing::make_link;

// The parameters are taken by value because the coroutine can be suspended while it waits for the
// lock, and references might not outlive that. The guard is released when the coroutine ends.
asio::awaitable<void> admit(std::shared_ptr<WidgetServer> server, RuntimeLink link, std::shared_ptr<ClientLink> handle) {
  StoreGuard guard = co_await server->lock_store();
  // Matches the default user token of make_link, so the link belongs to the user the store has
  // set.
  guard->set_user_token("user-1");
  (void)guard->register_widget_client(link, handle);
}

asio::awaitable<void> publish(std::shared_ptr<WidgetServer> server, int score) {
  StoreGuard guard = co_await server->lock_store();
  // The running status makes the state live, and the changing score keeps successive states from
  // being equal, which de-duplication would hold back.
  guard->accept_runtime_state(
      std::make_shared<const Json>(Json{{"widgetToken", "tok"}, {"totalDiamonds", score}, {"status", "running"}}));
}

// Reading drains the queue, so a call sees only the frames that came in since the last one.
std::vector<std::string> types_and_seqs(FakeWidget& w) {
  std::vector<std::string> out;
  for (const std::string& text : w.texts()) {
    Json f = Json::parse(text);
    out.push_back(f["type"].get<std::string>() + "@" + f["seq"].dump());
  }
  return out;
}

TEST(WidgetServerTiming, SendsEveryPublicationAtOnceAndOneUserRankUpdatePerWindow) {
  VirtualTime vt;
  auto server = WidgetServer::create(vt.executor(), vt.clock);
  FakeWidget main(nullptr), rank(nullptr);
  vt.run(admit(server, make_link(WidgetKind::main, "tok"), main.link()));
  vt.run(admit(server, make_link(WidgetKind::user_rank, "tok"), rank.link()));
  // The publications fall at 0, 10 and so on up to 90 ms, and the clock stands at 100 ms after the
  // loop.
  for (int i = 1; i <= 10; ++i) {
    vt.run(publish(server, i));
    vt.advance(10ms);
  }
  EXPECT_EQ(main.texts().size(), 10u);
  EXPECT_TRUE(rank.texts().empty());
  // Brings the clock to 399 ms, one short of the end of the window that the first publication
  // opened.
  vt.advance(299ms);
  EXPECT_TRUE(rank.texts().empty());
  vt.advance(1ms);  // 400 ms after the first publication
  // The ten publications took numbers 1 to 10 and the refresh took 11. The number is held as a
  // double, hence the ".0".
  EXPECT_EQ(types_and_seqs(rank), std::vector<std::string>{"user_rank_update@11.0"});
  vt.advance(2s);
  // The nine later publications joined the refresh already scheduled, so no second one follows.
  EXPECT_TRUE(rank.texts().empty());
}

asio::awaitable<void> relay_event(std::shared_ptr<WidgetServer> server, Json event) {
  StoreGuard guard = co_await server->lock_store();
  guard->relay_runtime_event(event);
}

TEST(WidgetServerTiming, RankingEventsArmTheRefreshWithoutANewState) {
  VirtualTime vt;
  auto server = WidgetServer::create(vt.executor(), vt.clock);
  FakeWidget rank(nullptr);
  vt.run(admit(server, make_link(WidgetKind::user_rank, "tok"), rank.link()));
  vt.run(publish(server, 1));
  // Lets the refresh caused by the publication run, and the read after it discards its frame, so
  // that only the event can account for what follows.
  vt.advance(1s);
  (void)rank.texts();
  vt.run(relay_event(server, Json{{"eventType", "ROUND_END"}}));
  vt.advance(400ms);
  // Same state as before: the refresh runs, but de-duplication holds it back.
  EXPECT_TRUE(rank.texts().empty());
  {
    auto guard = vt.run(server->lock_store());
    ASSERT_TRUE(guard.has_value());
    // The publication took 1, its refresh 2 and the refresh asked for by the event 3. Relaying the
    // event takes no number, and a refresh takes one even when nothing is sent.
    EXPECT_EQ((*guard)->seq(), 3);
    // The flag is down again, so another event could schedule the next refresh.
    EXPECT_FALSE((*guard)->user_rank_refresh_scheduled());
  }
}

TEST(RelayQueues, PumpsLabelRecordsToTheirPagesAndDropsWhenFull) {
  VirtualTime vt;
  auto started = start_widget_server(vt.executor(), vt.clock);
  auto server = started.handle.server;
  FakeWidget printer(nullptr);
  vt.run(admit(server, make_link(WidgetKind::label_printer, "p"), printer.link()));
  EXPECT_TRUE(server->has_label_printer_clients());

  push_label_printer_record(started.handle.label_printer, Json{{"kind", "follow"}}, std::nullopt);
  vt.run_ready();
  EXPECT_EQ(printer.texts(), std::vector<std::string>{
                                 R"({"payload":{"kind":"follow"},"ts":1700000000000,"type":"label_printer_event","widget":"label_printer"})"});

  // With the pump held off by the lock (it has taken the first record and
  // waits for the lock), the queue fills up behind it and the next is dropped.
  auto guard = vt.run(server->lock_store());
  ASSERT_TRUE(guard.has_value());
  // Records 0 to 1025 are pushed: the pump holds 0, the queue takes 1 to 1024, and 1025 finds no
  // room.
  for (std::size_t i = 0; i < kLabelPrinterQueueCapacity + 2; ++i)
    push_label_printer_record(started.handle.label_printer, Json{{"n", i}}, std::nullopt);
  vt.run_ready();
  // The pump can deliver only after this release; until then the held record and the full queue
  // stay where they are.
  guard->release();
  vt.run_ready();
  const auto texts = printer.texts();
  // One more than the capacity arrives, because the record already taken by the pump no longer
  // filled a place in the queue.
  ASSERT_EQ(texts.size(), kLabelPrinterQueueCapacity + 1);
  EXPECT_NE(texts.back().find(R"("n":1024)"), std::string::npos);

  // Fountain events: blank rooms count as none.
  FakeWidget fountain(nullptr);
  vt.run(admit(server, make_link(WidgetKind::fountain, "f", "user-1", std::nullopt, std::string("r1")), fountain.link()));
  queue_fountain_frame(started.handle.fountain, std::string("  "), Json{{"kind", "gift"}});
  queue_fountain_frame(started.handle.fountain, std::string("r2"), Json{{"kind", "gift"}});
  vt.run_ready();
  // The client is bound to room r1. The event with a blank room reaches it and the one for r2 does
  // not, which leaves one frame.
  EXPECT_EQ(fountain.texts().size(), 1u);
}

TEST(RuntimeLinkTable, ReportsCodesWhoseEntryChanged) {
  VirtualTime vt;
  auto server = WidgetServer::create(vt.executor(), vt.clock);
  auto link = [](std::string code, std::string token) { return make_link(WidgetKind::main, token, "u", {}, {}, code); };
  // Codes that are new to the table are not reported, since no earlier entry of theirs has
  // changed.
  EXPECT_TRUE(server->replace_runtime_links({link("a", "t1"), link("b", "t1"), link("c", "t1")}).empty());
  EXPECT_TRUE(server->replace_runtime_links({link("a", "t1"), link("b", "t1"), link("c", "t1")}).empty());

  auto roomChanged = link("b", "t1");
  // A new room alone, with the token unchanged, is enough for the code to be reported.
  roomChanged.roomId = "r";
  // When a code occurs twice the last entry wins, so x ends up with t9. It counts once, which
  // makes three links with a and b.
  auto rebound = server->replace_runtime_links({link("a", "t2"), roomChanged, link("x", "t0"), link("x", "t9")});
  EXPECT_EQ(rebound, (std::vector<std::string>{"a", "b"}));  // c left the table: not rebound
  EXPECT_EQ(server->runtime_link_count(), 3u);
  EXPECT_EQ(server->find_runtime_link("x")->token, "t9");
  EXPECT_FALSE(server->find_runtime_link("c").has_value());
  // Codes are looked up with their case, so "A" does not find a.
  EXPECT_FALSE(server->find_runtime_link("A").has_value());
}

TEST(WidgetServerShared, KeepsTheProxyTargetWithoutTrailingSlashes) {
  VirtualTime vt;
  auto server = WidgetServer::create(vt.executor(), vt.clock, WidgetServerOptions{"OTHER-LINK"});
  EXPECT_FALSE(server->proxy_target().has_value());
  // All three trailing slashes go, while those after the scheme stay.
  server->set_proxy_target("https://widgets.example.com///");
  EXPECT_EQ(server->proxy_target(), "https://widgets.example.com");
  // The prefix given in the options takes the place of the default one when link keys are derived.
  EXPECT_EQ(server->derive_link_key("abc"), derive_link_envelope_key("OTHER-LINK", "abc"));
}

TEST(LocalWidgetStateCell, IsSetOnce) {
  VirtualTime vt;
  LocalWidgetState state;
  EXPECT_FALSE(state.handle().has_value());
  auto first = start_widget_server(vt.executor(), vt.clock);
  auto second = start_widget_server(vt.executor(), vt.clock);
  EXPECT_TRUE(state.set(first.handle));
  // The second handle is refused and the first stays in place, as the last check confirms.
  EXPECT_FALSE(state.set(second.handle));
  EXPECT_EQ(state.handle()->server, first.handle.server);
}

}  // namespace
}  // namespace zelto::widget
