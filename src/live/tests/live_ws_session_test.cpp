/*
 * Feeds run_live_ws_session hand-made collector events through a channel and checks what each one
 * leaves behind. A test fills the fixture's shared status, starts the session, sends events and
 * waits for the task to end. It then compares the published events, the stored status and the log
 * lines. A close before Connected and a close after it take different paths, so each has a table
 * of its own. The order matters: status values are set before the start, and results are read once
 * the session has ended or a poll has seen them.
 */
#include "live/live_ws_service.hpp"

#include "live/tests/live_ws_fixture.hpp"

#include <gtest/gtest.h>

namespace zelto::app {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using collector::CollectorEvent;
using testing::LiveWsFixture;
using zelto::testing::eventually;

// The host name equals the default that start_session fills in, so published events carry
// "anchor". The "tok" authorization is a fallback: with accessToken "fresh" in the status, the
// first test expects "fresh" in the sink's context.
ConnectParams anchor_params() {
  ConnectParams p;
  p.hostName = "anchor";
  p.authorization = "tok";
  // Follow-up tasks never get to connect: the tests do not move the clock.
  p.serverBaseUrl = "http://127.0.0.1:1";
  return p;
}

// Keeps the sending half beside the task, because the channel stays open only while a sender
// exists. Dropping `events` is itself an input to the session.
struct SessionRun {
  Sender<CollectorEvent> events;
  TaskHandle task;
};

// Overwrites the service and the generation, so a caller's values for these are lost, while a host
// that is already set is kept. The generation is read here, at the start; a stop that comes later
// leaves the session with the earlier one.
SessionRun start_session(LiveWsFixture& fx, SessionState state) {
  auto channel = bounded_channel<CollectorEvent>(256);
  state.svc = fx.svc;
  state.generation = fx.generation();
  if (state.host.empty()) state.host = "anchor";
  TaskHandle task = spawn(fx.f.runtime.executor(), run_live_ws_session(std::move(state), std::move(channel.second)));
  // The fixture gets a handle too, so it knows of the task even when an assertion leaves the test
  // early.
  fx.extra_tasks.push_back(task);
  return {std::move(channel.first), task};
}

// Leaves every other field at its default; the empty host is then filled in by start_session.
SessionState session_with(ConnectParams params) {
  SessionState state;
  state.params = std::move(params);
  return state;
}

// Covers the session's own task only. A follow-up task it registered may still be at work, so
// effects of that task need a poll of their own.
bool ends(const SessionRun& run) {
  return eventually([&] { return run.task.finished(); });
}

TEST(LiveWsSession, ConnectedMessagesAndStreamEndRunTheirEffects) {
  LiveWsFixture fx("live-ws-session-opened");
  {
    // The block gives the lock back before the session starts, since the session updates the same
    // status.
    std::lock_guard lock(fx.status().mutex);
    fx.status().accessToken = "fresh";
    fx.status().reconnectAttempts = 5;
  }
  auto params = anchor_params();
  // The blanks are there to be trimmed: the frames and the sink's context are expected to show
  // "key".
  params.roomTiktokId = " key ";
  auto run = start_session(fx, session_with(params));
  // The clock moves only when the test advances it, so this reading equals the connectedAt the
  // session stores.
  const std::int64_t connected_at = fx.clock.now_ms();
  // The trailing blank shows where the room id is kept as received (published and stored status)
  // and where it is trimmed (the "opened 7001" log line).
  ASSERT_EQ(run.events.try_send(collector::Connected{"7001 "}), TrySend::ok);
  ASSERT_EQ(run.events.try_send(collector::Message{"WebcastGiftMessage", {1, 2}, 9, 40}), TrySend::ok);
  // The message is queued behind Connected, so once its frame is seen the connection's effects can
  // be checked too.
  ASSERT_TRUE(eventually([&] { return fx.frames_seen().size() == 1; }));
  EXPECT_EQ(fx.frames_seen(), std::vector<std::string>{"key WebcastGiftMessage"});
  EXPECT_EQ(fx.published().back(),
            (Json{{"status", "connected"}, {"hostName", "anchor"}, {"roomId", "7001 "}, {"connectedAt", connected_at}}));
  EXPECT_EQ(fx.sink->contexts, std::vector<std::string>{"key|fresh|http://127.0.0.1:1"});
  // The start flow, not the session, stores the host name.
  EXPECT_EQ(fx.call("live_ws_get_status"),
            (Json{{"status", "connected"}, {"roomId", "7001 "}, {"connectedAt", connected_at}}));

  // Sixty seconds is the span from which a connection counts as lasting; the five stored reconnect
  // attempts are expected to be 0 after the close.
  fx.clock.advance(60s);
  ASSERT_EQ(run.events.try_send(collector::Closed{"Live ended", collector::StreamEnded{}}), TrySend::ok);
  ASSERT_TRUE(ends(run));
  EXPECT_EQ(fx.published().back(), (Json{{"status", "disconnected"}, {"hostName", "anchor"}, {"roomId", "7001 "},
                                         {"detail", "Live ended"}}));
  EXPECT_EQ(fx.stored_status(), "disconnected");
  EXPECT_EQ(fx.collector_statuses(), (std::vector<std::string>{"connected", "disconnected"}));
  // StreamEnded carries neither code nor reason, which the log shows as "-".
  EXPECT_EQ(fx.log->snapshot(),
            (std::vector<std::string>{"opened 7001", "disconnect STREAM_ENDED Live ended code=- reason=-"}));
  std::lock_guard lock(fx.status().mutex);
  EXPECT_EQ(fx.status().reconnectAttempts, 0u);
  EXPECT_FALSE(fx.status().connectedAt);
  EXPECT_FALSE(fx.status().sessionTask);
}

TEST(LiveWsSession, ASupersededSessionEndsWithoutEffects) {
  LiveWsFixture fx("live-ws-session-superseded");
  // Each event gets a session of its own, because any one of them is enough to end a superseded
  // session. The fixture is shared, so the checks after the loop cover all four rounds.
  for (CollectorEvent event : {CollectorEvent(collector::Connected{"7001"}),
                               CollectorEvent(collector::Message{"WebcastChatMessage", {}, 1, 1}),
                               CollectorEvent(collector::Connecting{"waiting"}),
                               CollectorEvent(collector::Closed{"gone", collector::WsError{}})}) {
    auto run = start_session(fx, session_with(anchor_params()));
    // Has to follow start_session: the session must already hold its generation when the stop
    // happens.
    stop_live_ws_session(fx.status());
    // Handled (and ignored) even for a superseded session.
    ASSERT_EQ(run.events.try_send(collector::ControlFrame{"ack"}), TrySend::ok);
    ASSERT_EQ(run.events.try_send(collector::DecodeFailure{"bad frame"}), TrySend::ok);
    // The loop variable is a copy of the list's element, so it may be moved from.
    ASSERT_EQ(run.events.try_send(std::move(event)), TrySend::ok);
    ASSERT_TRUE(ends(run));
  }
  EXPECT_TRUE(fx.published().empty());
  EXPECT_TRUE(fx.collector_statuses().empty());
  EXPECT_TRUE(fx.log->snapshot().empty());
  EXPECT_TRUE(fx.frames_seen().empty());
  EXPECT_EQ(fx.stored_status(), "idle");
}

TEST(LiveWsSession, ClosedChannelEndsTheSessionLeavingItsStatus) {
  LiveWsFixture fx("live-ws-session-channel");
  auto run = start_session(fx, session_with(anchor_params()));
  ASSERT_EQ(run.events.try_send(collector::Connected{"7001"}), TrySend::ok);
  // Drops the only sender. Connected is already queued and is still handled before the session
  // sees the closed channel; with no Closed event nothing replaces the "connected" status.
  run.events = {};
  ASSERT_TRUE(ends(run));
  EXPECT_EQ(fx.stored_status(), "connected");
}

// Sessions that never opened: the one place that decides how they go on.
TEST(LiveWsSession, AnUnopenedCloseWaitsRetriesReconnectsOrDisconnects) {
  // The rows fill these fields by position, so their order is part of the table: swapping the two
  // flags or the two counters would still compile and change the cases.
  struct Row {
    const char* name;
    collector::CollectorCloseReason reason;
    // For a WsError this text decides whether a retry follows. "Connection refused" counts in any
    // letter case, but not when the text speaks of a status code. RemoteClose is logged by its own
    // code and reason instead, so its "x" does not appear.
    std::string detail;
    std::string platform = "";
    // A connection that came from waiting goes back to it after one earlier failure and gives up
    // after two; an HTTP 403 refusal gives up at once.
    bool from_waiting = false;
    // Turns a failed handshake into "reconnecting", but does not help against an age restriction.
    bool reconnect_attempt = false;
    // Counts 0 and 1 allow another try, 2 does not.
    std::uint8_t open_retries = 0;
    std::uint32_t wait_retries = 0;
    std::string status;     // stored afterwards
    bool follow_up = false;  // a task registered as the connection's task
    std::string log_line;
  } rows[] = {
      {"network failure retried once", collector::WsError{}, "connect failed: Connection refused", "", false, false,
       0, 0, "connecting", true, "failure OPEN_WS CONNECT_FAILED connect failed: Connection refused"},
      {"second retry", collector::WsError{}, "connect failed: CONNECTION REFUSED", "", false, false, 1, 0,
       "connecting", true, "failure OPEN_WS CONNECT_FAILED connect failed: CONNECTION REFUSED"},
      {"retries used up", collector::WsError{}, "connect failed: Connection refused", "", false, false, 2, 0,
       "disconnected", false, "failure OPEN_WS CONNECT_FAILED connect failed: Connection refused"},
      {"douyin is never retried", collector::WsError{}, "connect failed: Connection refused", "DouYin", false, false,
       0, 0, "disconnected", false, "failure OPEN_WS CONNECT_FAILED connect failed: Connection refused"},
      {"status code is no network failure", collector::WsError{}, "status code 502 connection refused", "", false,
       false, 0, 0, "disconnected", false, "failure OPEN_WS CONNECT_FAILED status code 502 connection refused"},
      {"waiting connection goes back to waiting", collector::WsError{}, "connect failed: handshake", "", true, false,
       0, 1, "connecting", true, "failure OPEN_WS CONNECT_FAILED connect failed: handshake"},
      {"third waiting failure is a plain failure", collector::WsError{}, "connect failed: handshake", "", true, false,
       0, 2, "disconnected", false, "failure OPEN_WS CONNECT_FAILED connect failed: handshake"},
      {"refused handshake never waits again", collector::WsError{}, "connect failed: bad (HTTP 403)", "", true,
       false, 0, 0, "disconnected", false, "failure OPEN_WS CONNECT_FAILED connect failed: bad (HTTP 403)"},
      {"a reconnect attempt reconnects", collector::WsError{}, "connect failed: handshake", "", false, true, 0, 0,
       "reconnecting", true, "failure OPEN_WS CONNECT_FAILED connect failed: handshake"},
      {"remote close before open", collector::RemoteClose{4001, "bye"}, "x", "", false, false, 0, 0, "disconnected",
       false, "open-failure Closed (4001) bye code=4001 reason=bye"},
      {"age restriction ends it", collector::WsStale{}, "browser: age restricted, login required", "", false, true, 0,
       0, "disconnected", false, "disconnect WS_STALE browser: age restricted, login required code=- reason=-"},
  };
  for (const auto& row : rows) {
    LiveWsFixture fx("live-ws-session-close");
    {
      std::lock_guard lock(fx.status().mutex);
      // The counters live in the shared status, not in SessionState, so they carry over from one
      // session to the next; a new fixture for each row keeps them apart.
      fx.status().openRetryCount = row.open_retries;
      fx.status().waitRetryCount = row.wait_retries;
    }
    auto params = anchor_params();
    params.platform = row.platform;
    auto state = session_with(params);
    state.from_waiting = row.from_waiting;
    state.reconnect_attempt = row.reconnect_attempt;
    auto run = start_session(fx, std::move(state));
    // Closed is the first event, with no Connected before it, which is what makes this an unopened
    // close.
    ASSERT_EQ(run.events.try_send(collector::Closed{row.detail, row.reason}), TrySend::ok) << row.name;
    ASSERT_TRUE(ends(run)) << row.name;
    // A returned-to-waiting connection's status is written by the waiting task.
    EXPECT_TRUE(eventually([&] { return fx.stored_status() == row.status; })) << row.name << ": " << fx.stored_status();
    EXPECT_EQ(fx.log->snapshot(), std::vector<std::string>{row.log_line}) << row.name;
    std::lock_guard lock(fx.status().mutex);
    EXPECT_EQ(fx.status().sessionTask.has_value(), row.follow_up) << row.name;
    // "connecting" stands for both a retry and a return to waiting, so from_waiting tells them
    // apart. A retry raises its count by one: 0 becomes 1, 1 becomes 2, and 2 is the row whose
    // retries are used up.
    if (row.status == "connecting" && !row.from_waiting) {
      EXPECT_EQ(fx.status().openRetryCount, row.open_retries + 1) << row.name;
    }
    if (row.from_waiting && row.follow_up) {
      EXPECT_EQ(fx.status().waitRetryCount, row.wait_retries + 1) << row.name;
    }
  }
}

TEST(LiveWsSession, AnOpenedCloseReconnectsToTheRoomItNamesAndResetsAfterAMinute) {
  struct Row {
    collector::CollectorCloseReason reason;
    // Sixty seconds resets the attempts and 59999 ms does not. With 3 stored attempts, the first
    // row therefore announces attempt 1 and the others attempt 4.
    Duration connected_for;
    std::string room_after;
    std::string reconnect_detail;
    // The stored count is one below the announced attempt (0 for "attempt 1", 3 for "attempt 4"),
    // as the detail names the attempt still to come.
    std::uint64_t attempts_after;
    // A RemoteClose without a code prints empty brackets, and its reason field keeps its blanks. A
    // WsError after opening is logged as a runtime failure, not as a disconnect.
    std::string log_line;
  } rows[] = {
      {collector::SwitchedRoom{"8002"}, 60s, "8002", "Reconnecting (attempt 1/10) reason=SWITCHED_ROOM", 0,
       "disconnect SWITCHED_ROOM d code=- reason=-"},
      {collector::ConnectionStale{}, 59999ms, "7001", "Reconnecting (attempt 4/10) reason=WS_STALE", 3,
       "disconnect WS_STALE d code=- reason=-"},
      {collector::RemoteClose{std::nullopt, " gone "}, 1s, "7001", "Reconnecting (attempt 4/10) reason=REMOTE_CLOSE",
       3, "disconnect REMOTE_CLOSE Closed ()  gone code=- reason= gone "},
      {collector::WsError{}, 1s, "7001", "Reconnecting (attempt 4/10) reason=WS_ERROR", 3,
       "failure WS_RUNTIME WS_ERROR d"},
  };
  for (const auto& row : rows) {
    LiveWsFixture fx("live-ws-session-reconnect");
    {
      std::lock_guard lock(fx.status().mutex);
      fx.status().reconnectAttempts = 3;
    }
    auto run = start_session(fx, session_with(anchor_params()));
    ASSERT_EQ(run.events.try_send(collector::Connected{"7001"}), TrySend::ok);
    // Without this wait the clock could move before the session has noted its connect time, and
    // the measured span would come out too short.
    ASSERT_TRUE(eventually([&] { return fx.stored_status() == "connected"; }));
    fx.clock.advance(row.connected_for);
    ASSERT_EQ(run.events.try_send(collector::Closed{"d", row.reason}), TrySend::ok);
    ASSERT_TRUE(ends(run));
    ASSERT_TRUE(eventually([&] { return fx.published().back().value("status", "") == "reconnecting"; }))
        << row.reconnect_detail;
    EXPECT_EQ(fx.published().back(),
              (Json{{"status", "reconnecting"}, {"hostName", "anchor"}, {"detail", row.reconnect_detail}}));
    EXPECT_EQ(fx.stored_status(), "reconnecting");
    // One close reports "reconnecting" twice to the collector status.
    EXPECT_EQ(fx.collector_statuses(), (std::vector<std::string>{"connected", "reconnecting", "reconnecting"}));
    EXPECT_EQ(fx.log->snapshot(), (std::vector<std::string>{"opened 7001", row.log_line}));
    std::lock_guard lock(fx.status().mutex);
    EXPECT_EQ(fx.status().roomId, row.room_after);
    EXPECT_EQ(fx.status().reconnectAttempts, row.attempts_after);
    EXPECT_TRUE(fx.status().sessionTask);
  }
}

TEST(LiveWsSession, TheDeferredConnectionRecordIsPostedOnceWithTheCurrentToken) {
  LiveWsFixture fx("live-ws-session-deferred");
  {
    std::lock_guard lock(fx.status().mutex);
    fx.status().accessToken = "fresh";
  }
  auto state = session_with(anchor_params());
  CollectorConnectionStart record;
  record.trigger = "MANUAL";
  record.line = "browser";
  // Differs from the status's token on purpose: the log must show "fresh", so the token is
  // replaced when the record is posted.
  record.access_token = "stale";
  state.pending_connection_start = record;
  auto run = start_session(fx, std::move(state));
  // Both this event and Connected come while the record is pending or just posted; a single
  // "start" line in the log, ahead of "opened", shows it goes out once.
  ASSERT_EQ(run.events.try_send(collector::Connecting{"waiting-for-live: offline"}), TrySend::ok);
  ASSERT_EQ(run.events.try_send(collector::Connected{"7001"}), TrySend::ok);
  ASSERT_EQ(run.events.try_send(collector::Closed{"over", collector::StreamEnded{}}), TrySend::ok);
  ASSERT_TRUE(ends(run));
  EXPECT_EQ(fx.log->snapshot(),
            (std::vector<std::string>{"start MANUAL browser leading=false token=fresh", "opened 7001",
                                      "disconnect STREAM_ENDED over code=- reason=-"}));
  auto events = fx.published();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], (Json{{"status", "connecting"}, {"hostName", "anchor"}, {"detail", "waiting-for-live: offline"}}));
}

}  // namespace
}  // namespace zelto::app
