/*
 * Drives the uplink's client through a rig that plays the network and the server: tests inject
 * joins, frames and closes, move a clock by hand and then compare the connection attempts,
 * statuses, log lines, sent frames and dropped records that result. Two kinds of events go
 * different ways. Formal ones get a clientSeq and, where the server supports it, are held until
 * acknowledged, while others wait in a bounded buffer until the join. Reading the sent frames
 * removes them, so a second read shows just what came since.
 */
#include "uplink_rig.hpp"

#include "uplink/payload.hpp"

#include <gtest/gtest.h>

namespace zelto::uplink::testing {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Leaves out close messages, whose text is a plain reason and would make the parse throw.
std::vector<Json> frames(const std::vector<OutboundMessage>& sent) {
  std::vector<Json> out;
  for (const auto& m : sent)
    if (!m.close) out.push_back(Json::parse(m.text));
  return out;
}

// An uplink that cannot connect overflows on every event: the log gets one
// overflow line per ten seconds, counting every message dropped since the last.
TEST(UplinkActor, TheOverflowWarningIsWrittenOncePerTenSecondsWithTheDroppedCount) {
  UplinkRig rig;
  rig.connect();
  for (int i = 0; i < 260; ++i) rig.event({{"eventType", "RESET"}, {"n", i}});
  // With room for 200, event 201 is the first to push one out and writes the line with dropped 1;
  // the 59 after it stay silent.
  EXPECT_EQ(rig.logged("dropped oldest buffered event messages"), 1u);
  EXPECT_EQ(rig.logged("dropped oldest buffered event messages {\"buffered\":200,\"dropped\":1,\"maxPendingEvents\":200}"), 1u);
  rig.vt.advance(9s);
  rig.event({{"eventType", "RESET"}});
  EXPECT_EQ(rig.logged("dropped oldest buffered event messages"), 1u);
  rig.vt.advance(1s);
  rig.event({{"eventType", "RESET"}});
  EXPECT_EQ(rig.logged("dropped oldest buffered event messages"), 2u);
  // 59 left from the burst, one at 9 s and the one at 10 s that opens the next period: 61.
  EXPECT_EQ(rig.logged("dropped oldest buffered event messages {\"buffered\":200,\"dropped\":61,\"maxPendingEvents\":200}"), 1u);
}

TEST(UplinkActor, JoinsWithTheNormalisedTokenAndNullsForMissingIds) {
  UplinkRig rig;
  UplinkConfig c = test_config();
  c.sessionId.reset();
  c.configId.reset();
  c.deviceId.reset();
  rig.connect(c);
  ASSERT_EQ(rig.attempts.size(), 1u);
  EXPECT_EQ(rig.attempts[0].wsUrl, "wss://rooms.example/api/ws/room");
  // The comparison can be by text because nlohmann::json keeps object keys sorted. Missing ids
  // must appear as null and not vanish from the frame.
  EXPECT_EQ(rig.attempts[0].joinText,
            R"({"configId":null,"deviceId":null,"deviceName":null,"mode":"pk","role":"producer","roomId":"room-1","sessionId":null,"token":"tok-123456789","type":"join"})");
  EXPECT_EQ(rig.attempts[0].headers.authorization, "Bearer tok-123456789");
  EXPECT_EQ(rig.keys(), std::vector<std::string>{"runtime.status.connectingUplink"});
  // The same configuration again while connecting: nothing at all.
  rig.connect(c);
  EXPECT_EQ(rig.attempts.size(), 1u);
  EXPECT_EQ(rig.statuses.size(), 1u);
  rig.join();
  EXPECT_EQ(rig.statuses.back().detailKey, "runtime.status.uplinkConnected");
  EXPECT_EQ(rig.statuses.back().mode, "pk");
  EXPECT_EQ(rig.statuses.back().uplinkConnected, true);
  EXPECT_TRUE(*rig.vt.run(rig.client.query_uplink_connected()));
}

TEST(UplinkActor, BuffersBeforeTheJoinAndSendsBufferedMessagesBeforeFormalEvents) {
  UplinkRig rig;
  rig.connect();
  rig.state();
  rig.event({{"eventType", "GIFT_SCORE_DELTA"}});
  rig.event(formal_event(1));
  rig.state();
  rig.state();
  for (int i = 0; i < 200; ++i) rig.event({{"eventType", "RESET"}, {"n", i}});
  // 201 events without a number, the score delta and 200 resets, meet a limit of 200. The state
  // does not count towards the limit but does count in buffered, hence 201.
  EXPECT_EQ(rig.logged("dropped oldest buffered event messages {\"buffered\":201,\"dropped\":1,\"maxPendingEvents\":200}"), 1u);
  // One line stands for the burst, not one per message.
  EXPECT_EQ(rig.logged("message buffered because uplink is not ready"), 1u);
  rig.join();
  const auto sent = frames(rig.sent());
  // One state, 200 resets and the one formal event, which is kept apart from the buffer and goes
  // last although it was queued early.
  ASSERT_EQ(sent.size(), 202u);
  // The last state stands where it was queued, after the score delta, which
  // was the oldest event and gave way.
  EXPECT_EQ(sent[0]["type"], "state");
  EXPECT_EQ(sent[1]["payload"]["n"], 0);
  EXPECT_EQ(sent[200]["payload"]["n"], 199);
  EXPECT_FALSE(sent[200].contains("clientSeq"));
  EXPECT_EQ(sent[201]["clientSeq"], 1);
  EXPECT_EQ(sent[201]["payload"]["messageId"], 1);
  EXPECT_EQ(sent[201]["currentRound"], 1);
}

TEST(UplinkActor, KeepsAtMost256InFlightAndRemovesWhatTheServerAcknowledges) {
  UplinkRig rig;
  rig.connect();
  // Only 256 of the 300 may be on the way at once; the other 44 wait for acknowledgements to make
  // room.
  for (int i = 1; i <= 300; ++i) rig.event(formal_event(i));
  rig.join();
  EXPECT_EQ(frames(rig.sent()).size(), 256u);
  rig.server(R"({"type":"ack","clientSeq":10})");
  auto more = frames(rig.sent());
  // Acknowledging 10 covers 1 to 10, so ten places open and 257 to 266 go out.
  ASSERT_EQ(more.size(), 10u);
  EXPECT_EQ(more.front()["clientSeq"], 257);
  for (const char* ignored : {R"({"type":"ack","clientSeq":-1})", R"({"type":"ack","clientSeq":5.5})",
                              R"({"type":"ack","clientSeq":"300"})", R"({"type":"ack"})", "not json"})
    rig.server(ignored);
  // A negative, fractional, textual or missing number acknowledges nothing, and only the frame
  // that is no JSON at all is logged as a parse failure.
  EXPECT_TRUE(rig.sent().empty());
  EXPECT_EQ(rig.logged("failed to parse server message"), 1u);
  // After a drop the unacknowledged ones go again, with their numbers.
  rig.close(1006);
  rig.vt.advance(3s);
  ASSERT_EQ(rig.attempts.size(), 2u);
  rig.join();
  auto again = frames(rig.sent());
  // 290 are still open, 11 to 300, and the window again takes the first 256.
  ASSERT_EQ(again.size(), 256u);
  EXPECT_EQ(again.front()["clientSeq"], 11);
  rig.server(R"({"type":"ack","clientSeq":300})");
  rig.event(formal_event(301));
  EXPECT_EQ(frames(rig.sent()).back()["clientSeq"], 301);
}

TEST(UplinkActor, OverflowHandsTheOldestToTheDroppedSink) {
  UplinkRig rig;
  rig.connect();
  // Queued back to back with no run in between and no join, so nothing leaves the queue; the
  // 20001st passes its limit of 20000 and event 1 gives way.
  for (int i = 1; i <= 20001; ++i) rig.client.send_uplink_queue_event(rig.snapshot, formal_event(i));
  rig.run();
  ASSERT_EQ(rig.dropped.size(), 1u);
  EXPECT_EQ(rig.dropped[0]["reason"], "unacked_queue_overflow");
  EXPECT_EQ(rig.dropped[0]["seq"], 1);
  EXPECT_EQ(rig.dropped[0]["payload"]["payload"]["messageId"], 1);
  EXPECT_EQ(rig.dropped[0]["droppedAt"], rig.vt.clock.now_ms());
  // One event above the byte bound pushes every other one out.
  rig.event({{"eventType", "ROUND_END"}, {"blob", std::string(33554432, 'x')}});
  // The blob alone is 32 MiB. Events 2 to 20001 go, which with event 1 makes 20001 records, while
  // the large one itself stays although it exceeds the bound alone.
  EXPECT_EQ(rig.dropped.size(), 20001u);
  EXPECT_EQ(rig.dropped.back()["seq"], 20001);
}

TEST(UplinkActor, WithoutAcknowledgementsSendsOnceAndRecordsWhatCouldNotBeSent) {
  UplinkRig rig;
  rig.connect();
  rig.event(formal_event(1));
  rig.event(formal_event(2));
  // Without ackSupported in the join answer there is nothing to wait for, so events 1 and 2 are
  // sent and forgotten; later only 3 is recorded.
  rig.join(false);
  EXPECT_EQ(rig.logged("服务端未声明 ackSupported"), 1u);
  EXPECT_EQ(frames(rig.sent()).size(), 2u);
  // The writer is gone: the frame the queue refuses is recorded, not lost.
  rig.attempts.back().outbound = Receiver<OutboundMessage>();
  rig.event(formal_event(3));
  ASSERT_EQ(rig.dropped.size(), 1u);
  EXPECT_EQ(rig.dropped[0]["seq"], 3);
  EXPECT_EQ(rig.dropped[0]["reason"], "unsent_without_ack");
}

TEST(UplinkActor, FormalEventsAreNotQueuedWithoutAConfiguration) {
  UplinkRig rig;
  rig.event(formal_event(1));
  rig.connect();
  rig.event(formal_event(2));
  rig.join();
  auto sent = frames(rig.sent());
  ASSERT_EQ(sent.size(), 1u);
  // The event sent without a configuration took no number, so the second message is the first in
  // the sequence.
  EXPECT_EQ(sent[0]["clientSeq"], 1);
  EXPECT_EQ(sent[0]["payload"]["messageId"], 2);
}

// The runtime service hands a held-back state's events only the part of
// the snapshot they read: frames, dropped lines and diagnostics must come out
// as they do with the whole snapshot.
TEST(UplinkActor, AnEventQueuedWithTheSnapshotsEventContextIsSentAndLoggedAsWithTheSnapshot) {
  const Json whole = {{"activeAnchorId", "a1"},
                      {"anchors", {{{"id", "a1"}, {"score", 3}}}},
                      {"configId", "cfg-1"},
                      {"countdown", nullptr},
                      {"currentRound", 4},
                      {"free", {{"currentRoundScore", 12}, {"targetScore", 50}}},
                      {"mode", "free"},
                      {"roomId", "room-1"},
                      {"roundClock", {{"endsAt", 9}, {"remainingSeconds", 30}, {"syncedAt", 1700}}},
                      {"roundStatus", "running"},
                      {"sessionId", "s-1"},
                      {"status", "running"},
                      {"userRanking", {{{"userId", "u1"}}}}};
  Json odd = whole;  // parts that are no objects, keys missing
  odd["free"] = "none";
  odd["roundClock"] = nullptr;
  odd.erase("roundStatus");
  odd.erase("sessionId");
  // Besides the full snapshot, the shapes that trip lookups: parts of the wrong type, missing
  // keys, an empty object, null and an array.
  const Json snapshots[] = {whole, odd, Json::object(), Json(), Json::array({1, 2})};
  const Json events[] = {{{"eventType", "GIFT_RECEIVED"}, {"messageId", "m1"}, {"roundNumber", 4}},
                         {{"eventType", "GIFT_SCORE_DELTA"}, {"scoreDelta", 2}},
                         {{"eventType", "ROUND_END"}, {"revive", {{"giftDetails", {1}}, {"n", 1}}}}};
  for (const Json& snapshot : snapshots) {
    // Plays the same session in a fresh rig for the snapshot given and returns both the frames and
    // the log, with diagnostics on so that their lines are compared too.
    const auto run = [&](const Json& given) {
      UplinkRig rig;
      rig.client.send_uplink_diagnostics(true);
      rig.snapshot = std::make_shared<const Json>(given);
      rig.connect();
      rig.event(events[0]);  // buffered before the join
      rig.join();
      for (const Json& event : events) rig.event(event);
      std::vector<std::string> texts;
      for (const auto& m : rig.sent()) texts.push_back(m.text);
      return std::pair(texts, rig.logs);
    };
    const auto [sent, logs] = run(snapshot);
    const auto [sent_context, logs_context] = run(uplink_event_context(snapshot));
    EXPECT_EQ(sent_context, sent) << snapshot;
    EXPECT_EQ(logs_context, logs) << snapshot;
    // One frame buffered before the join and three sent after it. The count also keeps two empty
    // runs from passing as equal.
    EXPECT_EQ(sent.size(), 4u);
  }
}

TEST(UplinkActor, CloseCodesDecideBetweenReconnectAndBlock) {
  struct Row {
    std::uint16_t code;
    const char* reason;
    const char* key;
    bool reconnects;
  };
  // The reason matters with code 1000: it is searched for "Producer replaced" anywhere and with
  // exact case, so the text with more around it blocks and the lower-case one reconnects. 4001
  // blocks even with an unrelated reason.
  const Row rows[] = {
      {1005, "", "runtime.status.uplinkDisconnectedReconnecting", true},
      {1006, "", "runtime.status.uplinkDisconnectedReconnecting", true},
      {4001, "anything", "runtime.status.producerReplaced", false},
      {1000, "old: Producer replaced, bye", "runtime.status.producerReplaced", false},
      {1000, "producer replaced", "runtime.status.uplinkDisconnectedReconnecting", true},
      {4409, "", "runtime.status.deviceSessionSuperseded", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    UplinkRig rig;
    rig.connect();
    rig.join();
    rig.close(row.code, row.reason);
    EXPECT_EQ(rig.statuses.back().detailKey, row.key);
    EXPECT_EQ(rig.statuses.back().status, "error");
    EXPECT_FALSE(*rig.vt.run(rig.client.query_uplink_connected()));
    rig.vt.advance(60s);
    EXPECT_EQ(rig.attempts.size(), row.reconnects ? 2u : 1u);
  }
}

TEST(UplinkActor, BacksOffFromThreeToThirtySecondsUntilAJoin) {
  UplinkRig rig;
  rig.connect();
  // Doubles from 3 s and stops at 30, as the fifth delay would be 48 s. Each is checked from both
  // sides, 1 ms early and on time.
  for (std::uint64_t delay : {3000, 6000, 12000, 24000, 30000, 30000}) {
    SCOPED_TRACE(delay);
    const auto before = rig.attempts.size();
    rig.close(1006);
    rig.vt.advance(std::chrono::milliseconds(delay - 1));
    EXPECT_EQ(rig.attempts.size(), before);
    rig.vt.advance(1ms);
    EXPECT_EQ(rig.attempts.size(), before + 1);
  }
  EXPECT_EQ(rig.logged(R"(schedule reconnect {"attempt":6,"configId":"cfg-1","delayMs":30000)"), 1u);
  rig.join();
  rig.close(1006);
  // The join has set the count back, so this is the second line with attempt 1, after the one from
  // the first close.
  EXPECT_EQ(rig.logged(R"(schedule reconnect {"attempt":1,"configId":"cfg-1","delayMs":3000)"), 2u);
}

TEST(UplinkActor, ARejectedProducerReconnectsOnlyWhenAskedAfterTheHoldOff) {
  UplinkRig rig;
  rig.connect();
  rig.join();
  rig.close(4001);
  rig.vt.advance(20s);
  rig.connect();
  // The hold-off lasts 60 s from the rejection; 20 s have passed, so the connect is put off by the
  // other 40.
  EXPECT_EQ(rig.logged(R"(server rejected, retry later {"configId":"cfg-1","delayMs":40000)"), 1u);
  EXPECT_EQ(rig.attempts.size(), 1u);
  rig.vt.advance(40s);
  EXPECT_EQ(rig.attempts.size(), 2u);
  // A fatal error blocks; a connect 60 s later goes at once.
  rig.join();
  rig.server(R"({"type":"error","code":"auth_failed"})");
  EXPECT_EQ(rig.statuses.back().detail, "Server rejected the connection");
  EXPECT_EQ(rig.statuses.back().detailKey, "runtime.status.serverRejected");
  const auto statuses = rig.statuses.size();
  rig.close(4409);
  EXPECT_EQ(rig.statuses.size(), statuses);
  rig.vt.advance(60s);
  EXPECT_EQ(rig.attempts.size(), 2u);
  rig.connect();
  EXPECT_EQ(rig.attempts.size(), 3u);
}

TEST(UplinkActor, ProducerOccupiedRetriesTenTimesThenBlocks) {
  UplinkRig rig;
  rig.connect();
  for (int i = 1; i <= 10; ++i) {
    // An opened socket is not a join, so it does not set the retry count back.
    rig.post(UplinkEvent::Opened{rig.id()});
    rig.server(R"({"type":"error","code":"producer_occupied"})");
    EXPECT_EQ(rig.statuses.back().detailKey, "runtime.status.producerOccupied");
    const auto statuses = rig.statuses.size();
    rig.close(1000);
    EXPECT_EQ(rig.statuses.size(), statuses);  // the occupied status stays
    rig.vt.advance(30s);
  }
  EXPECT_EQ(rig.logged(R"(producer occupied, will retry {"attempt":10)"), 1u);
  rig.server(R"({"type":"error","code":"producer_occupied","error":"taken"})");
  EXPECT_EQ(rig.logged("server returned error, reconnect disabled"), 1u);
  EXPECT_EQ(rig.statuses.back().detail, "taken");
  rig.close(1000);
  rig.vt.advance(120s);
  EXPECT_EQ(rig.attempts.size(), 11u);
}

TEST(UplinkActor, ServerErrorsResetOrKeepTheConnection) {
  UplinkRig rig;
  rig.connect();
  rig.join();
  rig.server(R"({"type":"error","code":"scope_forbidden","error":"not yours"})");
  EXPECT_EQ(rig.statuses.back().detail, "not yours");
  EXPECT_TRUE(*rig.vt.run(rig.client.query_uplink_connected()));
  // An error with no code resets the connection, where scope_forbidden above only reported a
  // detail and left it joined.
  rig.server(R"({"type":"error","error":"busy"})");
  EXPECT_EQ(rig.statuses.back().detailKey, "runtime.status.uplinkDisconnectedReconnecting");
  auto sent = rig.sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_TRUE(sent.back().close);
  EXPECT_EQ(sent.back().text, "server error, reconnecting");
  // The reset connection's own close comes late and changes nothing.
  const auto statuses = rig.statuses.size();
  rig.post(UplinkEvent::Closed{1, 1006, ""});
  EXPECT_EQ(rig.statuses.size(), statuses);
}

TEST(UplinkActor, HeartbeatsWhileAliveAndDropsAConnectionSilentFor75Seconds) {
  UplinkRig rig;
  rig.connect();
  rig.join();
  rig.vt.advance(30s);
  EXPECT_EQ(frames(rig.sent()), (std::vector<Json>{Json{{"type", "heartbeat"}}}));
  rig.vt.advance(20s);
  rig.server(R"({"type":"pong"})");
  rig.vt.advance(40s);  // ticks at 60 s and 90 s: 40 s since the pong
  EXPECT_EQ(frames(rig.sent()).size(), 2u);
  rig.vt.advance(30s);  // tick at 120 s: 70 s
  rig.vt.advance(30s);  // tick at 150 s: 100 s
  // Silence is judged only on the 30 s ticks: the limit of 75 s after the pong at 50 s passes at
  // 125 s, but the drop comes at 150 s.
  EXPECT_EQ(rig.logged("no inbound for too long, dropping half-open connection"), 1u);
  auto sent = rig.sent();
  EXPECT_EQ(sent.back().text, "uplink liveness timeout");
  EXPECT_EQ(rig.statuses.back().detailKey, "runtime.status.uplinkDisconnectedReconnecting");
}

TEST(UplinkActor, ShutdownHandsEveryUnacknowledgedEventToTheSink) {
  UplinkRig rig;
  rig.connect();
  rig.join();
  for (int i = 1; i <= 9; ++i) rig.event(formal_event(i));
  rig.server(R"({"type":"ack","clientSeq":6})");
  auto [tx, rx] = oneshot<std::uint64_t>();
  // Posted with its own reply channel rather than awaited, so the test can look at the actor while
  // the shutdown is still waiting.
  ASSERT_TRUE(rig.client.post_shutdown(std::move(tx), 1500ms));
  rig.run();
  EXPECT_EQ(rig.dropped.size(), 0u);  // waits for the acknowledgements
  rig.vt.advance(1500ms);
  // Events 1 to 6 went with the acknowledgement; 7, 8 and 9 are recorded at the time limit.
  ASSERT_EQ(rig.dropped.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rig.dropped[i]["seq"], 7 + i);
    EXPECT_EQ(rig.dropped[i]["reason"], "app_shutdown_unacked");
  }
  EXPECT_EQ(rig.logged(R"(已逐条落盘待对账 {"count":3,"firstSeq":7,"lastSeq":9,"uplinkConnected":true})"), 1u);
  EXPECT_EQ(*rig.vt.run(rx.wait()), std::optional<std::uint64_t>(3));
  EXPECT_TRUE(rig.sent().back().close);
  // Nothing left: the answer is 0 at once, and no reconnect follows.
  EXPECT_EQ(*rig.vt.run(rig.client.shutdown_uplink(1500ms)), 0u);
  rig.vt.advance(60s);
  EXPECT_EQ(rig.attempts.size(), 1u);
}

TEST(UplinkActor, TheLastAcknowledgementEndsTheShutdownWait) {
  UplinkRig rig;
  rig.connect();
  rig.join();
  rig.event(formal_event(1));
  auto [tx, rx] = oneshot<std::uint64_t>();
  rig.client.post_shutdown(std::move(tx), 1500ms);
  rig.run();
  rig.server(R"({"type":"ack","clientSeq":1})");
  // The test does not advance the clock; had the limit ended the wait, the event would have been
  // recorded and the answer would be 1.
  EXPECT_EQ(*rig.vt.run(rx.wait()), std::optional<std::uint64_t>(0));
  EXPECT_TRUE(rig.dropped.empty());
}

TEST(UplinkActor, ANewConfigurationReplacesTheOpenConnectionAndItsBufferedState) {
  UplinkRig rig;
  rig.connect();
  rig.join();
  rig.close(1006);  // waiting to reconnect; a state is buffered under room-1
  rig.state();
  rig.connect(test_config("room-2", "cfg-2"));
  // A new configuration does not wait out the 3 s back-off of the old one.
  ASSERT_EQ(rig.attempts.size(), 2u);
  rig.join();
  for (const auto& f : frames(rig.sent())) EXPECT_NE(f["type"], "state");
  // Joined under room-2; a connect for room-3 must not stream under that join.
  rig.connect(test_config("room-3", "cfg-3"));
  ASSERT_EQ(rig.attempts.size(), 3u);
  auto old = rig.sent(1);
  ASSERT_FALSE(old.empty());
  EXPECT_TRUE(old.back().close);
  EXPECT_EQ(Json::parse(rig.attempts[2].joinText)["roomId"], "room-3");
  // The abandoned connection's events are stale.
  const auto statuses = rig.statuses.size();
  // Delivered under the old connection's id, which is how the actor can tell it from a close of
  // the current one.
  rig.attempts[1].events(UplinkEvent{UplinkEvent::Closed{rig.attempts[1].connectionId, 1006, ""}});
  rig.run();
  EXPECT_EQ(rig.statuses.size(), statuses);
}

TEST(UplinkActor, DisconnectReportsIdleAndRefusesPlainWsToRemoteHosts) {
  UplinkRig rig;
  rig.client.send_uplink_disconnect("runtime disposed", true);
  rig.run();
  ASSERT_EQ(rig.statuses.size(), 1u);
  EXPECT_EQ(rig.statuses[0].status, "idle");
  EXPECT_EQ(rig.statuses[0].detail, "runtime disposed");
  EXPECT_FALSE(rig.statuses[0].roomId);
  UplinkConfig insecure = test_config();
  insecure.serverBaseUrl = "http://rooms.example";
  rig.connect(insecure);
  // A refused URL is found before dialling: no attempt is made, yet the status is that of a failed
  // connection.
  EXPECT_TRUE(rig.attempts.empty());
  EXPECT_EQ(rig.statuses.back().detailKey, "runtime.status.uplinkConnectionFailed");
  EXPECT_EQ(rig.logged("invalid server base url"), 1u);
  UplinkConfig bad = test_config();
  bad.serverBaseUrl = "rooms.example";
  rig.connect(bad);
  EXPECT_EQ(rig.keys().back(), "runtime.status.uplinkConnectionFailed");
  rig.vt.advance(3s);
  // One line for each of the two configurations and a third from the retry 3 s later, since a bad
  // URL goes through the back-off as well.
  EXPECT_EQ(rig.logged("invalid server base url"), 3u);
}

}  // namespace
}  // namespace zelto::uplink::testing

namespace zelto::uplink::testing {
namespace {

TEST(UplinkActor, EndsWithoutRecordsWhenTheLastHandleIsGone) {
  UplinkRig rig;
  rig.connect();
  rig.join();
  rig.event(formal_event(1));
  (void)rig.sent();
  // Letting the last handle go is no shutdown: the unacknowledged event is not handed to the sink.
  // The queue was emptied above so that a close message would show.
  rig.client = UplinkClient();
  rig.run();
  // The writer's queue is closed without a close message; nothing is recorded.
  EXPECT_TRUE(rig.sent().empty());
  EXPECT_TRUE(rig.dropped.empty());
  const auto statuses = rig.statuses.size();
  rig.close(1006);
  EXPECT_EQ(rig.statuses.size(), statuses);
}

// The timers and the ticker hold no handle: once the last one is gone a
// pending heartbeat or reconnect neither keeps the actor alive nor acts.
TEST(UplinkActor, PendingTimersEndWithTheLastHandle) {
  for (bool reconnecting : {false, true}) {
    SCOPED_TRACE(reconnecting);
    UplinkRig rig;
    rig.connect();
    rig.join();
    if (reconnecting) rig.close(1006);
    (void)rig.sent();
    const auto statuses = rig.statuses.size();
    rig.client = UplinkClient();
    rig.run();
    // Far past both the 30 s tick and the 3 s back-off, so either timer would have acted by now.
    rig.vt.advance(120s);
    EXPECT_EQ(rig.attempts.size(), 1u);
    EXPECT_EQ(rig.statuses.size(), statuses);
    EXPECT_TRUE(rig.sent().empty());  // no heartbeat either
  }
}

}  // namespace
}  // namespace zelto::uplink::testing
