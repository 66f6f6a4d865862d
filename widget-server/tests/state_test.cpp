// The store with in-process widgets: which clients each change reaches,
// de-duplication, back-pressure, the user-rank coalescing, the tool, page
// and relay feeds, admission and the change of account.
#include "widget_server/state.hpp"

#include "fake_widget.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelto::widget {
namespace {

using testing::FakeWidget;
using testing::make_link;
using Strings = std::vector<std::string>;

// Fixed start of the test clock. The same number appears literally in expected frames, as
// updatedAt and as the ts of heartbeat replies, so changing it means changing those strings too.
constexpr std::int64_t kNow = 1'700'000'000'000;

// Gives each test a fresh store already bound to account "user-1", plus helpers that admit
// in-process widgets. Tests then read what each widget received.
class StoreTest : public ::testing::Test {
 protected:
  // The account is set before any widget is admitted because a link whose user does not match it
  // is refused.
  StoreTest() : clock(kNow), store(clock) { store.set_user_token("user-1"); }

  // Owns the widget for the length of the test and keeps the id the store gave it. The arrow
  // operator reaches through to the widget, so tests write main->frames() but main.id.
  struct Admitted {
    std::unique_ptr<FakeWidget> widget;
    std::uint64_t id = 0;
    FakeWidget* operator->() const { return widget.get(); }
  };

  // The widget derives its key from the link's own code, so it can open frames sealed for that
  // link. Refused widgets are returned as well, which lets a test inspect the error and close they
  // were sent.
  Admitted admit(const RuntimeLink& link) {
    Admitted a;
    a.widget = std::make_unique<FakeWidget>(std::make_shared<const LinkKey>(derive_link_envelope_key("ZELTO-LINK", link.code)));
    auto id = store.register_widget_client(link, a.widget->link());
    // Ids start at 1, so 0 is free to mean that registration was refused.
    a.id = id.value_or(0);
    return a;
  }
  // Shorthand for links of the fixture's own account, which pass the user check. Tests about other
  // accounts or particular link codes build the link themselves and use the overload above.
  Admitted admit(WidgetKind kind, std::string token, std::optional<std::string> configId = std::nullopt,
                 std::optional<std::string> room = std::nullopt) {
    return admit(make_link(kind, std::move(token), "user-1", std::move(configId), std::move(room)));
  }

  // Must stay declared before store: members are built in declaration order, and the store is
  // constructed from the clock.
  ManualClock clock;
  WidgetStore store;
};

// Smallest state the tests need. The token is kept exactly as given, padding included, and score
// exists so that a test can make two states differ in content.
Json runtime_state(std::string token, std::string status = "running", int score = 1) {
  Json s = {{"mode", "sticker"}, {"status", status}, {"totalDiamonds", score}};
  s["widgetToken"] = std::move(token);
  return s;
}

std::shared_ptr<const Json> shared(Json state) { return std::make_shared<const Json>(std::move(state)); }

TEST_F(StoreTest, PublishesRuntimeStateToTheKindsOfItsTokenOnce) {
  auto main = admit(WidgetKind::main, "tok");
  auto effect = admit(WidgetKind::effect, "tok");
  auto board = admit(WidgetKind::leaderboard, "tok");
  auto other = admit(WidgetKind::main, "other");
  EXPECT_TRUE(main->frames().empty());  // no state yet: no first snapshot

  // The padded token still reaches the "tok" clients, because matching uses the trimmed form,
  // while the payload below keeps the spaces as they came.
  store.accept_runtime_state(shared(runtime_state(" tok ")));
  // gameMode and widget are added to the state on the way out, and seq is written as a double.
  // Reading frames() also empties it, so each later check sees only what arrived since the
  // previous read.
  EXPECT_EQ(main->frames(),
            Strings{R"({"payload":{"gameMode":"sticker","mode":"sticker","status":"running","totalDiamonds":1,"widget":"main","widgetToken":" tok "},"seq":1.0,"type":"state","widget":"main"})"});
  EXPECT_EQ(effect->frames().size(), 1u);
  const auto lb = board->frames();
  ASSERT_EQ(lb.size(), 1u);
  EXPECT_NE(lb[0].find(R"("type":"leaderboard_update")"), std::string::npos);
  EXPECT_TRUE(other->frames().empty());

  // The same state again differs only in seq and ts: nobody gets it twice.
  store.accept_runtime_state(shared(runtime_state("tok")));
  store.accept_runtime_state(shared(runtime_state("tok")));
  // seq counts publications, not deliveries: three accepted states give 3 although effect received
  // one frame.
  EXPECT_EQ(store.seq(), 3);
  // Effect is the client to look at here. Main's payload contains widgetToken, which changed from
  // " tok " to "tok", so for main the second state is new content.
  EXPECT_TRUE(effect->frames().empty());
  // A changed score makes the content new, so effect jumps from seq 1 straight to 4. Clients must
  // expect such gaps.
  store.accept_runtime_state(shared(runtime_state("tok", "running", 2)));
  EXPECT_NE(effect->frames().at(0).find(R"("seq":4.0)"), std::string::npos);
}

TEST_F(StoreTest, StateWithoutATokenBecomesCurrentButPublishesNothing) {
  auto main = admit(WidgetKind::main, "tok");
  // Two ways to have no token: the member is missing, or it is blank and trims to nothing. Both
  // still replace the current runtime, but neither is stored by token or counted in seq.
  for (Json state : {Json{{"status", "running"}}, runtime_state("   ")}) {
    store.accept_runtime_state(shared(state));
    ASSERT_NE(store.current_runtime(), nullptr);
    EXPECT_EQ(*store.current_runtime(), state);
  }
  EXPECT_EQ(store.seq(), 0);
  EXPECT_TRUE(main->frames().empty());
  EXPECT_EQ(store.runtimes().size(), 0u);
  // With no client at all a publication still counts.
  store.accept_runtime_state(shared(runtime_state("nobody")));
  EXPECT_EQ(store.seq(), 1);
}

TEST_F(StoreTest, KeepsTheNewest200TokensInFirstStoredOrder) {
  for (int i = 0; i < 201; ++i) store.accept_runtime_state(shared(runtime_state("t" + std::to_string(i))));
  store.accept_runtime_state(shared(runtime_state("t5")));  // replacing keeps the place
  // With room for 200, t200 has already pushed out t0. This second new token pushes out t1, which
  // leaves t2 in front.
  store.accept_runtime_state(shared(runtime_state("t202")));
  ASSERT_EQ(store.runtimes().size(), 200u);
  EXPECT_EQ(store.runtimes().find("t0"), nullptr);
  EXPECT_EQ(store.runtimes().find("t1"), nullptr);
  EXPECT_EQ(store.runtimes().begin()->key, "t2");
}

// Two states compete for a token: the current runtime and the stored one. The title shows which of
// them the projection chose.
TEST_F(StoreTest, ShowsTheStoredStateWhileTheLiveRuntimeOfTheTokenIsNotLive) {
  store.store_runtime_preview("tok", Json{{"mode", "free"}, {"title", "preview"}});
  Json ended = runtime_state("tok", "ended");
  // A running roundStatus does not make the runtime live when status says "ended"; the stored
  // preview is still the one shown.
  ended["roundStatus"] = "running";
  ended["title"] = "live";
  store.accept_runtime_state(shared(ended));  // this also replaces the stored one
  // Stored a second time because accepting the live state overwrote the first preview. Without
  // this line both sources would hold the same title and the check could not tell them apart.
  store.store_runtime_preview("tok", Json{{"mode", "free"}, {"title", "preview"}});
  EXPECT_EQ((*store.project_runtime_for_widget(WidgetKind::main, "tok"))["title"], "preview");

  Json prepared = runtime_state("tok", "idle");
  // An idle runtime with a prepared round counts as live, so this time the preview loses.
  prepared["roundPrepared"] = true;
  prepared["title"] = "live";
  store.accept_runtime_state(shared(prepared));
  store.store_runtime_preview("tok", Json{{"mode", "free"}, {"title", "preview"}});
  EXPECT_EQ((*store.project_runtime_for_widget(WidgetKind::main, "tok"))["title"], "live");
  EXPECT_FALSE(store.project_runtime_for_widget(WidgetKind::main, "unknown").has_value());
}

TEST_F(StoreTest, SkipsAClientOverTheQueueLimitUntilItReadsAgain) {
  auto slow = admit(WidgetKind::main, "tok");
  // One byte above the limit is enough to be passed over; the limit itself is still allowed, as
  // the second half shows.
  slow->link()->queued_bytes.store(kBackPressureLimit + 1);
  store.accept_runtime_state(shared(runtime_state("tok", "running", 1)));
  EXPECT_TRUE(slow->frames().empty());
  slow->link()->queued_bytes.store(kBackPressureLimit);  // exactly at the limit still receives
  // Same content as the skipped state, yet it is delivered. A skipped frame must not be remembered
  // as sent, or de-duplication would keep this client on old data until something changed.
  store.accept_runtime_state(shared(runtime_state("tok", "running", 1)));
  EXPECT_EQ(slow->frames().size(), 1u);
  EXPECT_NE(store.find_client(slow.id), nullptr);
}

// Two failures, two outcomes. A client whose frame cannot be queued is dropped during the
// publication, while one merely marked not alive is passed over and stays registered until
// remove_client is called for it.
TEST_F(StoreTest, RemovesAClientWhoseQueueIsGoneAndKeepsAClosedOneUntilItsSessionEnds) {
  auto gone = admit(WidgetKind::main, "tok");
  auto closed = admit(WidgetKind::main, "tok");
  gone->stop_reading();
  closed->link()->alive.store(false);
  store.accept_runtime_state(shared(runtime_state("tok")));
  EXPECT_EQ(store.find_client(gone.id), nullptr);
  EXPECT_NE(store.find_client(closed.id), nullptr);
  EXPECT_TRUE(closed->frames().empty());
  store.remove_client(closed.id);
  EXPECT_TRUE(store.clients().empty());
}

// Events go to the token of the latest accepted runtime state, here "tok", so the "old" client
// stays silent throughout. The test also follows which events ask for a user-rank refresh.
TEST_F(StoreTest, SendsRuntimeEventsToTheCurrentTokenAndArmsTheUserRankRefresh) {
  auto main = admit(WidgetKind::main, "tok");
  auto other = admit(WidgetKind::effect, "old");
  auto rank = admit(WidgetKind::user_rank, "tok");
  store.accept_runtime_state(shared(runtime_state("tok")));
  // Accepting the state already armed a refresh, since a user_rank client of that token is
  // connected. Taking the request also clears it.
  EXPECT_TRUE(store.take_user_rank_task_needed());
  (void)main->frames();
  // Without an effect client of the token only the main frame is sent; a
  // later one gets its own.
  store.relay_runtime_event(Json{{"eventType", "LIKE"}});
  EXPECT_EQ(main->frames().size(), 1u);
  auto effect = admit(WidgetKind::effect, "tok");
  (void)effect->frames();  // its snapshot
  store.relay_runtime_event(Json{{"eventType", "LIKE"}});
  // The event equals the previous one in payload and seq, and main receives it again: events are
  // not de-duplicated.
  EXPECT_EQ(main->frames().size(), 1u);
  // Event frames carry the current seq without advancing it, so both LIKE events went out under
  // 1.0.
  EXPECT_EQ(effect->frames(),
            Strings{R"({"payload":{"eventType":"LIKE"},"seq":1.0,"type":"event","widget":"effect"})"});
  // Closes the refresh window opened by the state. While it stays open a further request asks for
  // no new task, and the GIFT_RECEIVED check below would fail. The refresh is itself a publication
  // and moves seq to 2.
  store.run_user_rank_refresh();
  (void)rank->frames();

  store.relay_runtime_event(Json{{"eventType", "PK_WIN_STREAK_SET"}});
  // This event type is relayed to main but requests no refresh, unlike GIFT_RECEIVED below.
  EXPECT_FALSE(store.take_user_rank_task_needed());
  EXPECT_EQ(main->frames(),
            Strings{R"({"payload":{"eventType":"PK_WIN_STREAK_SET"},"seq":2.0,"type":"event","widget":"main"})"});
  store.relay_runtime_event(Json{{"eventType", "GIFT_RECEIVED"}});
  EXPECT_TRUE(store.take_user_rank_task_needed());
  EXPECT_EQ(store.pending_user_rank_token(), "tok");
  EXPECT_TRUE(other->frames().empty());
}

// Follows one window: the first request asks for a timer, a later one only replaces the pending
// token, and the run sends a single update for whichever token came last.
TEST_F(StoreTest, CoalescesUserRankRefreshesIntoOneFrameForTheLastToken) {
  auto a = admit(WidgetKind::user_rank, "A");
  auto b = admit(WidgetKind::user_rank, "B");
  store.schedule_user_rank_refresh("A");
  EXPECT_TRUE(store.take_user_rank_task_needed());
  store.schedule_user_rank_refresh("B");
  EXPECT_FALSE(store.take_user_rank_task_needed());  // one timer per window
  // Both tokens get a state to show. Otherwise A's silence could simply mean there was nothing to
  // send, rather than that B had replaced it.
  store.store_runtime_preview("A", runtime_state("A"));
  store.store_runtime_preview("B", runtime_state("B"));
  (void)a->frames();
  (void)b->frames();
  // Read after the previews are stored, so that the difference measures the refresh alone.
  const double before = store.seq();
  store.run_user_rank_refresh();
  EXPECT_TRUE(a->frames().empty());
  const auto frames = b->frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_NE(frames[0].find(R"("type":"user_rank_update")"), std::string::npos);
  EXPECT_EQ(store.seq(), before + 1);
  EXPECT_FALSE(store.user_rank_refresh_scheduled());
  store.run_user_rank_refresh();  // nothing pending: seq stays
  EXPECT_EQ(store.seq(), before + 1);
}

// With no user_rank client connected, accepting a state neither asks for a timer nor leaves a
// token pending.
TEST_F(StoreTest, DoesNotArmUserRankRefreshWithoutAUserRankClient) {
  store.accept_runtime_state(shared(runtime_state("tok")));
  EXPECT_FALSE(store.take_user_rank_task_needed());
  EXPECT_FALSE(store.pending_user_rank_token().has_value());
}

// Each row puts another JSON value into the runtime's seq. Numeric text, booleans, null and the
// empty string convert to a number; "abc" and an array do not, and then the frame goes out without
// a seq.
TEST_F(StoreTest, TakesToolSnapshotSeqFromTheRunningSnapshot) {
  struct Row {
    Json seq;
    const char* expected;  // the seq part of the frame, or "" for none
  } rows[] = {{"12", R"("seq":12.0)"}, {"abc", ""}, {"", R"("seq":0.0)"}, {nullptr, R"("seq":0.0)"},
              {true, R"("seq":1.0)"}, {Json::array(), ""}, {7, R"("seq":7.0)"}};
  int n = 0;
  for (const Row& r : rows) {
    // A token of its own for each row, so the frames read below belong to this row's state and not
    // to an earlier one.
    auto w = admit(WidgetKind::voting_tool, "vt" + std::to_string(n));
    Json state = Json::parse(R"({"configs":{"c1":{"widgetToken":"","config":{}}},"runtimes":{"c1":{"status":"running"}}})");
    state["configs"]["c1"]["widgetToken"] = " vt" + std::to_string(n) + " ";
    // The runtime is looked up under the same key as its configuration, "c1", so both must use
    // that id.
    state["runtimes"]["c1"]["seq"] = r.seq;
    store.accept_tool_state(ToolFeature::voting, state);
    const auto frames = w->frames();
    // An unusable seq only removes the member; the snapshot itself is still sent, once.
    ASSERT_EQ(frames.size(), 1u) << r.seq;
    // The frame's own seq follows the payload's closing braces.
    const auto top = frames[0].find(R"(}},"seq":)");
    if (*r.expected) {
      ASSERT_NE(top, std::string::npos) << frames[0];
      // Skips the three characters }}, so that the comparison starts at "seq" itself. A plain
      // search for "seq" could hit the one inside the payload.
      EXPECT_EQ(frames[0].compare(top + 3, std::string(r.expected).size(), r.expected), 0) << frames[0];
    } else {
      EXPECT_EQ(top, std::string::npos) << frames[0];
    }
    ++n;
  }
}

TEST_F(StoreTest, BuildsIdleToolSnapshotsWithTheConfiguredDuration) {
  struct Row {
    ToolFeature feature;
    Json duration;
    const char* key;
    const char* expected;
  } rows[] = {{ToolFeature::voting, 0.4, "remainingSeconds", "1.0"},
              {ToolFeature::voting, 0, "remainingSeconds", "120.0"},
              {ToolFeature::voting, "x", "remainingSeconds", "120.0"},
              {ToolFeature::voting, " 30 ", "remainingSeconds", "30.0"},
              {ToolFeature::lucky_draw, 3, "durationSeconds", "5.0"},
              {ToolFeature::lucky_draw, Json::array(), "durationSeconds", "10.0"}};
  for (const Row& r : rows) {
    Json state = Json::parse(R"({"roomTiktokId":"room","configs":{"a":{"widgetToken":"t","config":{}}},"runtimes":{}})");
    state["configs"]["a"]["config"]["durationSeconds"] = r.duration;
    store.accept_tool_state(r.feature, state);
    auto payload = store.build_feature_payload(r.feature, "t");
    ASSERT_TRUE(payload.has_value());
    // Compared as dumped text, so the value must also be a double: an integer 30 would print as 30
    // and not as 30.0.
    EXPECT_EQ((*payload)["snapshot"][r.key].dump(), r.expected) << r.duration;
    EXPECT_EQ((*payload)["snapshot"]["roomTiktokId"], "room");
    EXPECT_EQ((*payload)["snapshot"]["updatedAt"], kNow);
  }
  // like_board state is flat, with one configuration at the top level instead of the configs and
  // runtimes maps the other two tools use. Its idle snapshot therefore answers for one token only,
  // and its seq is an integer 0.
  store.accept_tool_state(ToolFeature::like_board,
                          Json::parse(R"({"widgetToken":" lb ","configId":"c","config":{"x":1}})"));
  EXPECT_EQ(store.build_feature_payload(ToolFeature::like_board, "lb")->dump(),
            R"({"config":{"x":1},"configId":"c","snapshot":{"configId":"c","endedAt":null,"likers":[],)"
            R"("participantCount":0,"seq":0,"startedAt":null,"status":"idle","totalValue":0,"updatedAt":1700000000000}})");
  EXPECT_FALSE(store.build_feature_payload(ToolFeature::like_board, "other").has_value());
}

TEST_F(StoreTest, DeliversRelayEventsByRoomAndConfigurationWithoutDeduplication) {
  // This entry ties configuration c1 to token p and room r1. The clients below differ in how much
  // of that they match.
  store.store_relay_widget_config(RelayKind::label_printer,
                                  Json::parse(R"({"configId":"c1","widgetToken":"p","roomTiktokId":"r1"})"));
  // Names no room of its own and takes r1 from its configuration, which it may use because its
  // token matches too.
  auto byConfig = admit(WidgetKind::label_printer, "p", "c1");
  // Names c1 with a token the stored entry does not have. It receives nothing at all, not even the
  // event sent without a room.
  auto wrongToken = admit(WidgetKind::label_printer, "q", "c1");
  auto ownRoom = admit(WidgetKind::label_printer, "z", std::nullopt, " r2 ");
  // Has neither room nor configuration, so it takes events of every room.
  auto anyRoom = admit(WidgetKind::label_printer, "z");
  auto slow = admit(WidgetKind::label_printer, "z");
  // Far enough behind to be passed over by this feed, but it stays registered.
  slow->link()->queued_bytes.store(300000);
  // Throws away what admission sent, such as the configuration snapshot, so the counts below cover
  // events only.
  for (auto* w : {&byConfig, &wrongToken, &ownRoom, &anyRoom}) (void)(*w)->frames();

  const Json record = {{"kind", "follow"}};
  store.push_relay_event(RelayKind::label_printer, record, std::string(" r1 "));
  store.push_relay_event(RelayKind::label_printer, record, std::string(" r1 "));
  EXPECT_EQ(byConfig->frames().size(), 2u);
  EXPECT_TRUE(wrongToken->frames().empty());
  EXPECT_TRUE(ownRoom->frames().empty());
  // Two identical pushes give two identical frames. Relay events are things that happened, not
  // state, and their frames carry no seq to tell them apart.
  EXPECT_EQ(anyRoom->frames(), Strings(2, R"({"payload":{"kind":"follow"},"type":"label_printer_event","widget":"label_printer"})"));
  EXPECT_TRUE(slow->frames().empty());
  EXPECT_NE(store.find_client(slow.id), nullptr);

  // An event without a room reaches clients bound to a room as well.
  store.push_relay_event(RelayKind::label_printer, record, std::nullopt);
  EXPECT_EQ(ownRoom->frames().size(), 1u);
  EXPECT_TRUE(wrongToken->frames().empty());
}

TEST_F(StoreTest, SendsRelayConfigSnapshotsToThePagesThatResolveToThem) {
  auto byToken = admit(WidgetKind::fountain, "f");
  auto byConfig = admit(WidgetKind::fountain, "f", "c2");
  // The ids are trimmed for storage and matching, but the room is passed on with its spaces, and a
  // config that is not an object goes out as an empty one. The client bound to c2 must wait for
  // its own entry.
  store.store_relay_widget_config(RelayKind::fountain,
                                  Json::parse(R"({"configId":" c1 ","widgetToken":" f ","roomTiktokId":" r ","config":[1]})"));
  EXPECT_EQ(byToken->frames(),
            Strings{R"({"payload":{"config":{},"configId":"c1","roomTiktokId":" r "},"type":"snapshot","widget":"fountain"})"});
  EXPECT_TRUE(byConfig->frames().empty());
  // Both entries now have token "f". The client without a configId still resolves to c1, stored
  // first, so c2 changes nothing for it.
  store.store_relay_widget_config(RelayKind::fountain, Json::parse(R"({"configId":"c2","widgetToken":"f"})"));
  EXPECT_EQ(byConfig->frames().size(), 1u);
  EXPECT_TRUE(byToken->frames().empty());  // the first matching entry wins
  // Leaving out config gives the same empty object as [1] did, so the snapshot text is unchanged
  // and is not repeated.
  store.store_relay_widget_config(RelayKind::fountain, Json::parse(R"({"configId":"c1","widgetToken":"f","roomTiktokId":" r "})"));
  EXPECT_TRUE(byToken->frames().empty());  // unchanged content is not sent again
  EXPECT_EQ(store.relay_configs(RelayKind::fountain).begin()->key, "c1");
  EXPECT_TRUE(store.has_fountain_clients());
  EXPECT_FALSE(store.has_label_printer_clients());
}

TEST_F(StoreTest, CountsLabelPrinterClients) {
  store.store_relay_widget_config(RelayKind::label_printer, Json::parse(R"({"configId":"c1","widgetToken":"p"})"));
  auto a = admit(WidgetKind::label_printer, "p", "c1");
  auto b = admit(WidgetKind::label_printer, "x", "c1");
  auto c = admit(WidgetKind::label_printer, "x", "c9");
  auto d = admit(WidgetKind::label_printer, "x");
  // No filter and a blank filter both count every label printer, even one whose token does not fit
  // its configuration.
  EXPECT_EQ(store.label_printer_client_count(std::nullopt), 4u);
  EXPECT_EQ(store.label_printer_client_count(std::string("  ")), 4u);
  // Only a counts. The client b also names c1, but its token "x" is not the "p" stored for that
  // configuration.
  EXPECT_EQ(store.label_printer_client_count(std::string(" c1 ")), 1u);
  // Nothing is stored for c9, so there is no token to contradict, and naming the id is enough to
  // be counted.
  EXPECT_EQ(store.label_printer_client_count(std::string("c9")), 1u);
}

TEST_F(StoreTest, ClearsFountainsThatTakeTheRoom) {
  auto a = admit(WidgetKind::fountain, "f", std::nullopt, std::string("r1"));
  auto b = admit(WidgetKind::fountain, "f", std::nullopt, std::string("r2"));
  store.clear_fountain(std::string("r1"));
  EXPECT_EQ(a->frames(), Strings{R"({"payload":{},"type":"fountain_clear","widget":"fountain"})"});
  EXPECT_TRUE(b->frames().empty());
  // Without a room the clear goes to both, and a receives the same text a second time: clears are
  // not de-duplicated.
  store.clear_fountain(std::nullopt);
  EXPECT_EQ(a->frames().size(), 1u);
  EXPECT_EQ(b->frames().size(), 1u);
}

// The has_..._clients answers must turn false by whichever path the client is dropped. A new path
// that removes clients deserves a row here.
TEST_F(StoreTest, ClearsTheRelayFlagsWhenTheLastRelayClientGoes) {
  // Each way a client leaves the registry, for a lone fountain and a lone
  // label printer; a second client of another kind stays throughout.
  struct Row {
    const char* way;
    WidgetKind kind;
    std::function<void(WidgetStore&, Admitted&)> go;
  } rows[] = {
      {"session ends", WidgetKind::fountain, [](WidgetStore& s, Admitted& a) { s.remove_client(a.id); }},
      {"closed", WidgetKind::label_printer,
       [](WidgetStore& s, Admitted& a) { s.close_widget_client(a.id, 1008, "bye"); }},
      {"link rebound", WidgetKind::fountain,
       [](WidgetStore& s, Admitted&) { s.close_link_clients({"relay"}, 1012, "runtime link rebound"); }},
      {"link rebound", WidgetKind::label_printer,
       [](WidgetStore& s, Admitted&) { s.close_link_clients({"relay"}, 1012, "runtime link rebound"); }},
      {"seal fails on a relay event", WidgetKind::fountain,
       [](WidgetStore& s, Admitted& a) {
         // Once the widget stops reading, the next frame for it cannot be queued; that failure is
         // what makes the store drop the client.
         a->stop_reading();
         s.push_relay_event(RelayKind::fountain, Json{{"kind", "gift"}}, std::nullopt);
       }},
      {"seal fails on a relay event", WidgetKind::label_printer,
       [](WidgetStore& s, Admitted& a) {
         a->stop_reading();
         s.push_relay_event(RelayKind::label_printer, Json{{"kind", "follow"}}, std::nullopt);
       }},
      {"seal fails on a config snapshot", WidgetKind::label_printer,
       [](WidgetStore& s, Admitted& a) {
         a->stop_reading();
         // The token "r" is the one the relay client was admitted with. With another token the
         // snapshot would not be aimed at it and nothing would fail. The entry stays in the store
         // for the remaining rows, which use fountains.
         s.store_relay_widget_config(RelayKind::label_printer, Json::parse(R"({"configId":"c","widgetToken":"r"})"));
       }},
      {"seal fails on a fountain clear", WidgetKind::fountain,
       [](WidgetStore& s, Admitted& a) {
         a->stop_reading();
         s.clear_fountain(std::nullopt);
       }},
      {"fountain clear finds it closed", WidgetKind::fountain,
       [](WidgetStore& s, Admitted& a) {
         // State publication leaves a client that is not alive in the registry; a fountain clear
         // removes it at once.
         a->link()->alive.store(false);
         s.clear_fountain(std::nullopt);
       }},
  };
  for (const Row& r : rows) {
    const std::string way = std::string(widget_wire_name(r.kind)) + ": " + r.way;
    auto bystander = admit(WidgetKind::main, "tok");
    // The last argument is the link code by which close_link_clients picks its targets, so it must
    // equal the "relay" used in the rows above. The bystander has a different code and survives.
    auto relay = admit(make_link(r.kind, "r", "user-1", std::nullopt, std::nullopt, "relay"));
    ASSERT_NE(store.find_client(relay.id), nullptr) << way;
    ASSERT_TRUE(r.kind == WidgetKind::fountain ? store.has_fountain_clients() : store.has_label_printer_clients())
        << way;
    r.go(store, relay);
    EXPECT_EQ(store.find_client(relay.id), nullptr) << way;
    EXPECT_FALSE(store.has_fountain_clients()) << way;
    EXPECT_FALSE(store.has_label_printer_clients()) << way;
    EXPECT_NE(store.find_client(bystander.id), nullptr) << way;
    // The store is shared by all rows, so the bystander is taken out to let the next row start
    // without clients.
    store.remove_client(bystander.id);
  }
}

TEST_F(StoreTest, KeepsTheNewestToolPushWhenAnOlderOneReachesTheStoreLater) {
  auto w = admit(WidgetKind::voting_tool, "vt");
  auto state = [](const char* status) {
    Json s = Json::parse(R"({"configs":{"c1":{"widgetToken":"vt","config":{}}},"runtimes":{"c1":{}}})");
    s["runtimes"]["c1"]["status"] = status;
    return s;
  };
  // Numbers are taken in the order the pushes are made, before they reach the store. The reset is
  // the newer push, although its state is accepted first below.
  const std::uint64_t counted = store.issue_tool_push(ToolFeature::voting);
  const std::uint64_t reset = store.issue_tool_push(ToolFeature::voting);
  store.accept_tool_state(ToolFeature::voting, state("idle"), reset);
  store.accept_tool_state(ToolFeature::voting, state("running"), counted);  // overtaken: dropped
  EXPECT_EQ((*store.tool_state(ToolFeature::voting))["runtimes"]["c1"]["status"], "idle");
  // One frame proves that the overtaken push was neither stored nor sent: the widget never went
  // back from idle to running.
  const auto frames = w->frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_NE(frames[0].find(R"("status":"idle")"), std::string::npos) << frames[0];
  // Each tool keeps its own order, and a later push is taken again.
  store.accept_tool_state(ToolFeature::lucky_draw, Json::object(), store.issue_tool_push(ToolFeature::lucky_draw));
  EXPECT_TRUE(store.tool_state(ToolFeature::lucky_draw).has_value());
  // Passing no number at all is accepted as the newest push, even after numbered ones.
  store.accept_tool_state(ToolFeature::voting, state("running"));
  EXPECT_EQ((*store.tool_state(ToolFeature::voting))["runtimes"]["c1"]["status"], "running");
}

// The result always has the same six members. Unknown ones are dropped, scalars become text,
// objects become compact JSON text with sorted keys, and missing values get defaults. Only a
// lowercase "v" is kept as style; "V" turns into "h". Padding in icon_url survives.
TEST_F(StoreTest, NormalisesProfileBorderSettings) {
  struct Row {
    const char* config;
    const char* expected;
  } rows[] = {
      {R"({"style":"v","template_id":3,"text_1":true,"extra":1})",
       R"({"icon_id":"","icon_url":"","style":"v","template_id":"3","text_1":"true","text_2":""})"},
      {R"({"style":"V","text_1":{"b":1,"a":[1.5]},"icon_url":" u "})",
       R"({"icon_id":"","icon_url":" u ","style":"h","template_id":"1","text_1":"{\"a\":[1.5],\"b\":1}","text_2":""})"},
      {"null", R"({"icon_id":"","icon_url":"","style":"h","template_id":"1","text_1":"","text_2":""})"},
  };
  for (const Row& r : rows) {
    // For the "null" row this is a pointer to a JSON null, not a null pointer.
    const Json config = Json::parse(r.config);
    EXPECT_EQ(normalize_profile_border_settings(&config).dump(), r.expected) << r.config;
  }
}

TEST_F(StoreTest, PushesAndRemovesProfileBorderConfigurations) {
  auto linked = admit(WidgetKind::profile_border, "pb", "c1");
  auto byToken = admit(WidgetKind::profile_border, "pb");
  // Reaches both clients, one through its configId and one through its token. The id is trimmed,
  // the room is not.
  store.store_profile_border_config(Json::parse(R"({"configId":" c1 ","widgetToken":"pb","roomTiktokId":" r "})"));
  const std::string snapshot =
      R"({"payload":{"config":{"icon_id":"","icon_url":"","style":"h","template_id":"1","text_1":"","text_2":""},)"
      R"("configId":"c1","roomTiktokId":" r "},"type":"snapshot","widget":"profile_border"})";
  EXPECT_EQ(linked->frames(), Strings{snapshot});
  EXPECT_EQ(byToken->frames(), Strings{snapshot});
  // Equal to the stored entry once normalised, so no second snapshot goes out.
  store.store_profile_border_config(Json::parse(R"({"configId":"c1","widgetToken":"pb","roomTiktokId":" r "})"));
  EXPECT_TRUE(linked->frames().empty());

  store.remove_profile_border_config(Json("c1").get<std::string>());
  // The page is told why, with an error frame, before it is closed and dropped. This happens to
  // clients that named the configuration.
  EXPECT_EQ(linked->frames(),
            Strings{R"({"error":"WIDGET_CONFIG_INACTIVE","errorCode":41001,"type":"error","widget":"profile_border"})"});
  ASSERT_EQ(linked->closes().size(), 1u);
  EXPECT_EQ(linked->closes()[0].code, 1008);
  EXPECT_EQ(linked->closes()[0].reason, "profile border config removed");
  EXPECT_EQ(store.find_client(linked.id), nullptr);
  EXPECT_NE(store.find_client(byToken.id), nullptr);  // it resolved by token only
  EXPECT_TRUE(store.profile_border_configs().empty());
}

// The widget is never registered here: the reply works on the link alone, which lets the test set
// its queue and alive flag directly.
TEST_F(StoreTest, AnswersOnlyExactHeartbeatRequests) {
  FakeWidget w(std::make_shared<const LinkKey>(derive_link_envelope_key("ZELTO-LINK", "x")));
  for (const char* text : {R"({"type":"Heartbeat"})", R"({"type":"heartbeat "})", R"(["heartbeat"])", "not json", ""})
    store.reply_widget_heartbeat(*w.link(), text);
  // The type must match in case and spacing, inside an object. Anything else, including text that
  // does not parse, is ignored without an error.
  EXPECT_TRUE(w.texts().empty());
  w.link()->queued_bytes.store(kBackPressureLimit + 1);  // replies skip the broadcast limit
  store.reply_widget_heartbeat(*w.link(), R"({"type":"heartbeat","x":1})");
  EXPECT_EQ(w.texts(), Strings{R"({"ts":1700000000000,"type":"heartbeat"})"});
  // Heartbeat replies have their own, higher ceiling, above which they are dropped as well.
  w.link()->queued_bytes.store(kHeartbeatQueueCeiling + 1);
  store.reply_widget_heartbeat(*w.link(), R"({"type":"heartbeat"})");
  EXPECT_TRUE(w.texts().empty());
  // Emptying the queue leaves the alive flag as the sole reason for the missing reply.
  w.link()->queued_bytes.store(0);
  w.link()->alive.store(false);
  store.reply_widget_heartbeat(*w.link(), R"({"type":"heartbeat"})");
  EXPECT_TRUE(w.texts().empty());
}

TEST_F(StoreTest, RefusesWidgetsOfAnotherAccount) {
  // A link with an empty or blank user is refused just like one naming another account.
  for (const char* user : {"user-2", "", "  "}) {
    auto refused = admit(make_link(WidgetKind::main, "tok", user));
    EXPECT_EQ(refused.id, 0u);
    EXPECT_EQ(refused->texts(), Strings{R"({"error":"Invalid widget user","type":"error"})"});
    ASSERT_EQ(refused->closes().size(), 1u);
    EXPECT_EQ(refused->closes()[0].code, 1008);
    EXPECT_EQ(refused->closes()[0].reason, "Invalid widget user");
  }
  // The user is trimmed before the comparison. Getting id 1 shows that the three refusals used up
  // no ids.
  auto padded = admit(make_link(WidgetKind::main, "tok", "  user-1 "));
  EXPECT_EQ(padded.id, 1u);
  EXPECT_EQ(store.clients().size(), 1u);
}

TEST_F(StoreTest, KeepsFiveClientsPerKindAndTokenAndFiftyInAll) {
  std::vector<Admitted> same;
  for (int i = 0; i < 6; ++i) same.push_back(admit(WidgetKind::main, "tok"));
  // The sixth client of a kind and token pushes out the oldest of that group. Another kind with
  // the same token, added below, has a limit of its own.
  EXPECT_EQ(store.find_client(same[0].id), nullptr);
  ASSERT_EQ(same[0]->closes().size(), 1u);
  EXPECT_EQ(same[0]->closes()[0].reason, "too many local widget clients");
  for (int i = 1; i < 6; ++i) EXPECT_NE(store.find_client(same[i].id), nullptr);
  auto otherKind = admit(WidgetKind::effect, "tok");
  EXPECT_EQ(store.clients().size(), 6u);

  std::vector<Admitted> many;
  // Five main clients and one effect client are connected, so 44 more reach 50. Each has its own
  // token, which keeps the limit of five out of play.
  for (int i = 0; i < 44; ++i) many.push_back(admit(WidgetKind::voting_tool, "v" + std::to_string(i)));
  ASSERT_EQ(store.clients().size(), 50u);
  auto newcomer = admit(WidgetKind::like_board, "lb");
  EXPECT_EQ(store.clients().size(), 50u);
  // The newest makes room, not the widgets connected all along.
  EXPECT_EQ(store.find_client(many.back().id), nullptr);
  ASSERT_EQ(many.back()->closes().size(), 1u);
  EXPECT_EQ(many.back()->closes()[0].reason, "too many local widget clients");
  EXPECT_NE(store.find_client(same[1].id), nullptr);
  EXPECT_NE(store.find_client(newcomer.id), nullptr);
  // Six main clients, one effect and 44 voting tools took ids 1 to 51, including those since
  // closed, so the newcomer gets 52.
  EXPECT_EQ(newcomer.id, 52u);  // ids are never reused
}

TEST_F(StoreTest, AtTheCapAnIdleClientMakesRoomBeforeTheNewest) {
  std::vector<Admitted> all;
  for (int i = 0; i < 50; ++i) all.push_back(admit(WidgetKind::voting_tool, "v" + std::to_string(i)));
  // Exactly this much silence already counts as idle.
  clock.advance(kIdleClientAge);
  // All but two have been heard from since; of those the older goes.
  for (int i = 0; i < 50; ++i)
    if (i != 3 && i != 7) all[i]->link()->seen(clock.steady_now());
  auto first = admit(WidgetKind::like_board, "lb1");
  EXPECT_EQ(store.find_client(all[3].id), nullptr);
  EXPECT_NE(store.find_client(all[7].id), nullptr);
  // Client 7 is now the last idle one, so it goes next, although many newer clients are connected.
  auto second = admit(WidgetKind::like_board, "lb2");
  EXPECT_EQ(store.find_client(all[7].id), nullptr);
  EXPECT_NE(store.find_client(all[49].id), nullptr);
  EXPECT_NE(store.find_client(first.id), nullptr);
  EXPECT_NE(store.find_client(second.id), nullptr);
  // With nobody idle the newest goes again.
  auto third = admit(WidgetKind::like_board, "lb3");
  // Second is the most recently admitted client at this point, so it makes room for third, while
  // those connected longer stay.
  EXPECT_EQ(store.find_client(second.id), nullptr);
  EXPECT_NE(store.find_client(third.id), nullptr);
}

TEST_F(StoreTest, SendsEachNewClientItsFirstSnapshot) {
  store.accept_runtime_state(shared(runtime_state("tok")));
  auto main = admit(WidgetKind::main, "tok");
  // Same payload as a published state, but with type "snapshot" and the current seq: admitting a
  // client does not advance the counter.
  EXPECT_EQ(main->frames(),
            Strings{R"({"payload":{"gameMode":"sticker","mode":"sticker","status":"running","totalDiamonds":1,"widget":"main","widgetToken":"tok"},"seq":1.0,"type":"snapshot","widget":"main"})"});
  store.store_relay_widget_config(RelayKind::label_printer, Json::parse(R"({"configId":"c","widgetToken":"p"})"));
  auto printer = admit(WidgetKind::label_printer, "p");
  // A configuration stored without a room gives a payload without that member, rather than a null.
  EXPECT_EQ(printer->frames(),
            Strings{R"({"payload":{"config":{},"configId":"c"},"type":"snapshot","widget":"label_printer"})"});
  EXPECT_TRUE(store.has_label_printer_clients());
  // Nothing is stored for this token, so the page is admitted without a first frame.
  auto border = admit(WidgetKind::profile_border, "none");
  EXPECT_TRUE(border->frames().empty());
}

TEST_F(StoreTest, ChangingTheAccountClosesEveryClientAndForgetsItsData) {
  auto a = admit(WidgetKind::main, "tok");
  auto b = admit(WidgetKind::fountain, "f");
  store.accept_runtime_state(shared(runtime_state("tok")));
  store.accept_ticket_adjustments(Json::object());
  store.accept_tool_state(ToolFeature::voting, Json::object());
  store.accept_tool_state(ToolFeature::lucky_draw, Json::object());
  store.accept_tool_state(ToolFeature::like_board, Json::object());
  store.store_profile_border_config(Json::parse(R"({"configId":"c"})"));
  store.store_relay_widget_config(RelayKind::fountain, Json::parse(R"({"configId":"c"})"));

  // The same account with padding is not a change: the call returns false and both clients stay.
  EXPECT_FALSE(store.set_user_token(" user-1 "));
  EXPECT_EQ(store.clients().size(), 2u);
  // An empty token is a change like any other account, and it closes the clients even though no
  // new user follows.
  EXPECT_TRUE(store.set_user_token(""));
  for (auto* w : {&a, &b}) {
    ASSERT_EQ((*w)->closes().size(), 1u);
    EXPECT_EQ((*w)->closes()[0].code, 1012);
    EXPECT_EQ((*w)->closes()[0].reason, "account changed");
    EXPECT_FALSE((*w)->link()->alive.load());
  }
  EXPECT_TRUE(store.clients().empty());
  EXPECT_EQ(store.current_runtime(), nullptr);
  EXPECT_FALSE(store.ticket_adjustments().has_value());
  EXPECT_FALSE(store.tool_state(ToolFeature::voting).has_value());
  EXPECT_FALSE(store.tool_state(ToolFeature::lucky_draw).has_value());
  // Unlike the other two tools, the like_board state outlives the change of account.
  EXPECT_TRUE(store.tool_state(ToolFeature::like_board).has_value());
  EXPECT_EQ(store.runtimes().size(), 0u);
  EXPECT_TRUE(store.profile_border_configs().empty());
  EXPECT_TRUE(store.relay_configs(RelayKind::fountain).empty());
  EXPECT_FALSE(store.has_fountain_clients());
  EXPECT_EQ(store.seq(), 2);  // seq never goes back
}

// seq shows whether a publication took place. Adjustments for c2 leave it at 1 because the current
// runtime has configId c1; those for c1 publish again and move it to 2.
TEST_F(StoreTest, RepublishesTicketAdjustmentsOnlyForTheCurrentConfig) {
  auto main = admit(WidgetKind::main, "tok");
  Json state = runtime_state("tok");
  state["configId"] = "c1";
  store.accept_runtime_state(shared(state));
  (void)main->frames();
  store.accept_ticket_adjustments(Json{{"configId", "c2"}});
  EXPECT_EQ(store.seq(), 1);
  store.accept_ticket_adjustments(Json{{"configId", "c1"}});
  EXPECT_EQ(store.seq(), 2);
}

// Both clients share kind and token and differ only in link code, so the code alone must decide
// who is closed.
TEST_F(StoreTest, ClosesOnlyTheClientsOfReboundLinks) {
  auto a = admit(make_link(WidgetKind::main, "tok", "user-1", std::nullopt, std::nullopt, "A"));
  auto b = admit(make_link(WidgetKind::main, "tok", "user-1", std::nullopt, std::nullopt, "B"));
  store.close_link_clients({"A"}, 1012, "runtime link rebound");
  EXPECT_EQ(store.find_client(a.id), nullptr);
  ASSERT_EQ(a->closes().size(), 1u);
  EXPECT_EQ(a->closes()[0].reason, "runtime link rebound");
  EXPECT_NE(store.find_client(b.id), nullptr);
}

TEST(WidgetFrames, BuildsTextAndKeyWithSortedKeys) {
  const WidgetFrame f = build_widget_frame_and_key(5, "state", "main", Json{{"b", 1}, {"a", 2}}, 3.0);
  EXPECT_EQ(f.text, R"({"payload":{"a":2,"b":1},"seq":3.0,"ts":5,"type":"state","widget":"main"})");
  // The key is the frame text without ts and with seq set to null, so two frames that differ only
  // in time or number have equal keys. De-duplication depends on that.
  EXPECT_EQ(f.key, R"({"payload":{"a":2,"b":1},"seq":null,"type":"state","widget":"main"})");
  // A negative time is written as 0, and a seq that is not a number is left out altogether.
  EXPECT_EQ(build_widget_frame_text(-3, "x", "y", nullptr, std::nan("")), R"({"payload":null,"ts":0,"type":"x","widget":"y"})");
}

// Only tokens longer than eight characters show their first four; shorter ones are hidden
// completely, since four would give away half or more. The last case shows that characters are
// counted, not bytes: each of these letters takes two bytes in UTF-8.
TEST(WidgetFrames, MasksTokensForTheLog) {
  EXPECT_EQ(mask_token("abcdefghi"), "abcd…");
  EXPECT_EQ(mask_token("abcdefgh"), "***");
  EXPECT_EQ(mask_token(""), "***");
  EXPECT_EQ(mask_token("ääääääääää"), "ääää…");
}

// Kind names must match exactly, and the spelling differs by kind: user_rank has an underscore,
// voting-tool a hyphen. Code and token are required, must be text and may not be blank.
TEST(RuntimeLinks, ReadsLinkObjects) {
  struct Row {
    const char* link;
    bool ok;
  } rows[] = {{R"({"kind":"user_rank","code":"c","token":"t"})", true},
              {R"({"kind":"user-rank","code":"c","token":"t"})", false},
              {R"({"kind":"Main","code":"c","token":"t"})", false},
              {R"({"kind":"label_printer","code":"c","token":"t"})", false},
              {R"({"kind":"label-printer","code":"  ","token":"t"})", false},
              {R"({"kind":"main","code":"c"})", false},
              {R"({"kind":"main","code":1,"token":"t"})", false},
              {"[]", false}};
  for (const Row& r : rows) EXPECT_EQ(read_runtime_link(Json::parse(r.link)).has_value(), r.ok) << r.link;

  // Optional members are forgiving where code and token are not: a blank configId or a numeric
  // roomId counts as absent and the link is still read.
  auto link = read_runtime_link(Json::parse(R"({"kind":"main","code":" c ","token":" t ","configId":"   ","roomId":5,"userToken":" u "})"));
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->code, "c");
  EXPECT_EQ(link->token, "t");
  EXPECT_EQ(link->userToken, "u");
  EXPECT_FALSE(link->configId.has_value());
  EXPECT_FALSE(link->roomId.has_value());
  EXPECT_EQ(read_runtime_link(Json::parse(R"({"kind":"voting-tool","code":"c","token":"t"})"))->kind, WidgetKind::voting_tool);
}

}  // namespace
}  // namespace zelto::widget
