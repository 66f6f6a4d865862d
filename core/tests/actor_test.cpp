/*
 * Tests actors on virtual time: message order, runs, tickers, deadlines, asks, failing handlers
 * and the ways a loop ends. The states note what they handle as strings, most with a time stamp,
 * and a test compares that list with the expected one. Nothing runs until the test drives it:
 * run_ready() handles what is due now, advance() moves the clock, and a blocking ask drives the
 * same executor. Messages posted before such a call are therefore queued together, which many of
 * the cases rely on.
 */
#include "core/actor.hpp"

#include "core/virtual_time.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace zelto {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// A recording actor: every handled message leaves "<name>@<ms since start>".
struct Note {
  std::string name;
};
// Keeps the loop busy for this long, so that later messages and ticks pile up behind it.
struct Hold {
  Duration for_;
};
struct Get {
  OneShotSender<std::vector<std::string>> reply;
};
struct Drop {
  OneShotSender<int> reply;  // left unanswered
};
struct Burst {
  std::string name;
};

// The general state of these tests. It moves into the actor at the start, so a test reads `seen`
// by asking with Get.
struct Recorder {
  const Clock* clock = nullptr;
  std::int64_t start_ms = 0;
  std::vector<std::string> seen;

  using Run = Burst;
  // Small enough that four queued bursts must split into two runs.
  static constexpr std::size_t run_limit = 3;

  void note(const std::string& what) { seen.push_back(what + "@" + std::to_string(clock->now_ms() - start_ms)); }
  void handle(Note& m) { note(m.name); }
  void handle(Tick&) { note("tick"); }
  asio::awaitable<void> handle(Hold& m) {
    // The loop waits for this coroutine before it takes the next message; "held" is stamped with
    // the time at the end of the wait.
    co_await clock->sleep_for(m.for_);
    note("held");
  }
  void handle(Get& m) { m.reply.send(seen); }
  // The reply sender is destroyed unused along with the message, which the asker sees as an error.
  void handle(Drop&) {}
  // Left without a time stamp, so that the run marks of end_run() are easy to read between the
  // names.
  void handle(Burst& m) { seen.push_back(m.name); }
  void end_run() { seen.push_back("|"); }
};

using RecorderActor = Actor<Recorder, Note, Hold, Get, Drop, Burst, Tick>;

// Starts a Recorder on its own virtual clock. `vt` is declared first and so is destroyed last,
// after the handles to the tasks that run on it.
struct Fixture {
  VirtualTime vt;
  RecorderActor::Started started;

  explicit Fixture(std::optional<TickerPolicy> ticker, bool coalesce = true) {
    Recorder state;
    state.clock = &vt.clock;
    state.start_ms = vt.clock.now_ms();
    started = RecorderActor::start(vt.executor(), std::move(state), {&vt.clock, ticker, coalesce, "recorder"});
  }
  // Aborting is followed by a round of the executor, so that the tasks can wind up while the clock
  // and executor still exist.
  ~Fixture() {
    started.loop.abort();
    started.ticker.abort();
    vt.run_ready();
  }
  // The question goes through the inbox like any message, so it is handled after whatever was
  // posted before it.
  std::vector<std::string> seen() {
    auto asked = started.ref.ask<std::vector<std::string>>([](auto reply) { return Get{std::move(reply)}; },
                                                           "recorder stopped");
    auto answer = vt.run(std::move(asked));
    // The outer optional is empty when the ask did not finish, the inner result holds an error
    // when it was refused. Either way the list returned matches no expectation.
    if (!answer || !answer->ok()) return {"no answer"};
    return **answer;
  }
};

// The hold is queued ahead of the first tick. Ticks at 0, 100, 200 and 300 then come due while the
// actor is held: coalesced they leave one at 350, otherwise four. Both cases are back on the
// schedule at 400 and 500.
TEST(ActorTicker, CoalescesTicksThatComeDueWhileOneWaits) {
  // The actor is held for 350 ms from the start; ticks fall due every 100 ms.
  struct Case {
    bool coalesce;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {true, {"held@350", "tick@350", "tick@400", "tick@500"}},
      {false, {"held@350", "tick@350", "tick@350", "tick@350", "tick@350", "tick@400", "tick@500"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.coalesce ? "coalescing" : "every tick");
    Fixture f(TickerPolicy{100ms, c.coalesce});
    f.started.ref.post(Hold{350ms});
    f.vt.run_ready();
    f.vt.advance(550ms);
    EXPECT_EQ(f.seen(), c.expected);
  }
}

// Calls following_tick() directly, with no actor. Skipping picks the first point of the 100 ms
// schedule strictly after now, so 1350 gives 1400 and 1100 gives 1200. Catching up adds one period
// to the due time whatever the time is now, so 1350 still gives 1100.
TEST(ActorTicker, LateTicksSkipAheadOrCatchUp) {
  // A tick was due at 1000 ms; the ticker comes back at `now`.
  struct Case {
    LateTicks late;
    std::int64_t now_ms;
    std::int64_t next_ms;
  };
  const Case cases[] = {
      {LateTicks::skip, 1000, 1100},      // on time
      {LateTicks::skip, 1099, 1100},      // late, but the next is still ahead
      {LateTicks::skip, 1100, 1200},      // the next one is due now: skipped
      {LateTicks::skip, 1350, 1400},      // three missed: back on the schedule
      {LateTicks::catch_up, 1000, 1100},  // on time
      {LateTicks::catch_up, 1350, 1100},  // every missed tick still goes, at once
  };
  const SteadyClock::time_point origin{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now_ms);
    const TickerPolicy policy{100ms, true, c.late};
    const auto next = following_tick(origin + std::chrono::milliseconds(1000),
                                     origin + std::chrono::milliseconds(c.now_ms), policy);
    EXPECT_EQ(next - origin, std::chrono::milliseconds(c.next_ms));
  }
}

TEST(ActorTicker, FirstTickAtOnceOrAfterOnePeriod) {
  for (bool at_once : {true, false}) {
    SCOPED_TRACE(at_once);
    Fixture f(TickerPolicy{100ms, true, LateTicks::skip, at_once});
    f.vt.run_ready();
    // Stopping at 150 ms, between two ticks, leaves no doubt about which of them have come due.
    f.vt.advance(150ms);
    const std::vector<std::string> expected =
        at_once ? std::vector<std::string>{"tick@0", "tick@100"} : std::vector<std::string>{"tick@100"};
    EXPECT_EQ(f.seen(), expected);
  }
}

// Uses no ticker; the ticks are posted by hand. When coalescing, the second tick has its own place
// behind "b" only if the first has been taken, so the one handled after "b" is the tick posted
// after run_ready().
TEST(ActorLoop, HandlesMessagesAndPostedTicksInArrivalOrder) {
  struct Case {
    std::string name;
    bool coalesce;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"coalescing", true, {"a@0", "tick@0", "b@0", "tick@0"}},
      {"every tick", false, {"a@0", "tick@0", "b@0", "tick@0", "tick@0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(std::nullopt, c.coalesce);
    auto& ref = f.started.ref;
    ref.post(Note{"a"});
    EXPECT_TRUE(ref.post_tick());
    ref.post(Note{"b"});
    // The result tells whether the actor still lives, not whether a tick was added: it is true for
    // a merged tick as well.
    EXPECT_TRUE(ref.post_tick());  // one tick waits already when coalescing
    f.vt.run_ready();
    EXPECT_TRUE(ref.post_tick());  // the waiting one was taken: this one goes
    EXPECT_EQ(f.seen(), c.expected);
  }
}

TEST(ActorLoop, HandlesARunOfQueuedMessagesAsOne) {
  Fixture f(std::nullopt);
  // Four bursts exceed the limit of three, so "r4" gets a run of its own. The note then separates
  // it from "r5", since a run takes only neighbours and the order of arrival is kept.
  for (const char* name : {"r1", "r2", "r3", "r4"}) f.started.ref.post(Burst{name});
  f.started.ref.post(Note{"n"});
  f.started.ref.post(Burst{"r5"});
  f.vt.run_ready();
  // At most three to a run; a run ends at the first other message.
  const std::vector<std::string> expected = {"r1", "r2", "r3", "|", "r4", "|", "n@0", "r5", "|"};
  EXPECT_EQ(f.seen(), expected);
}

// A state that ends on a run ends the loop there, whether a message waits
// behind the run or none does.
struct RunEnder {
  // Points to a list owned by the test, which can still read it once the loop and its state are
  // gone.
  std::vector<std::string>* seen = nullptr;
  bool done = false;
  using Run = Burst;
  static constexpr std::size_t run_limit = 4;
  void handle(Burst& m) {
    seen->push_back(m.name);
    // Stays set once "last" has been seen, whatever else the same run still brings.
    done = done || m.name == "last";
  }
  void handle(Note& m) { seen->push_back(m.name); }
  void end_run() { seen->push_back("|"); }
  bool ended() const { return done; }
};

TEST(ActorLoop, AStateThatEndsOnARunEndsTheLoop) {
  for (const bool note_behind : {true, false}) {
    SCOPED_TRACE(note_behind ? "a message behind the run" : "nothing behind the run");
    VirtualTime vt;
    std::vector<std::string> seen;
    auto started =
        Actor<RunEnder, Burst, Note>::start(vt.executor(), RunEnder{&seen}, {&vt.clock, std::nullopt, true, "ender"});
    started.ref.post(Burst{"a"});
    started.ref.post(Burst{"last"});
    if (note_behind) started.ref.post(Note{"after"});
    vt.run_ready();
    // The run is closed with its mark before the loop ends, and the note behind it is never
    // handled.
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "last", "|"}));
    EXPECT_TRUE(started.loop.finished());
    started.loop.abort();
    vt.run_ready();
  }
}

// A caller gets the same error text whether the actor has ended or took the request and let the
// reply go. An ended actor also refuses posts and ticks by returning false.
TEST(ActorAsk, AnEndedActorAnswersStopped) {
  struct Case {
    std::string name;
    bool end_loop;  // else the actor lives and drops the request
  };
  const Case cases[] = {{"loop ended", true}, {"request dropped", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(TickerPolicy{100ms});
    f.vt.run_ready();
    if (c.end_loop) {
      f.started.loop.abort();
      // The abort has to run on the executor before stopped() can be expected to show it.
      f.vt.run_ready();
      EXPECT_TRUE(f.started.ref.stopped());
      EXPECT_FALSE(f.started.ref.post(Note{"late"}));
      EXPECT_FALSE(f.started.ref.post_tick());
      // The five seconds are a bound for a wait that never gets its answer; here the stopped actor
      // is what answers.
      auto blocked = f.started.ref.ask_blocking<int>([](auto reply) { return Drop{std::move(reply)}; },
                                                     "recorder stopped", 5s);
      ASSERT_FALSE(blocked.ok());
      EXPECT_EQ(blocked.error(), "recorder stopped");
    }
    auto asked = f.started.ref.ask<int>([](auto reply) { return Drop{std::move(reply)}; }, "recorder stopped");
    auto answer = f.vt.run(std::move(asked));
    // First that the ask came to an end at all, then that it ended with an error.
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->ok());
    EXPECT_EQ(answer->error(), "recorder stopped");
  }
}

// With no abort, dropping the only handle must be enough to end both tasks, so the ticker may not
// keep the actor alive. Start time is left at zero because the notes are not read here.
TEST(ActorLoop, EndsWithTheLastHandleAndTakesTheTickerAlong) {
  VirtualTime vt;
  Recorder state;
  state.clock = &vt.clock;
  auto started = RecorderActor::start(vt.executor(), std::move(state), {&vt.clock, TickerPolicy{100ms}, true, "r"});
  started.ref.post(Note{"queued"});
  started.ref = {};
  vt.run_ready();
  // Two periods, enough for a sleeping ticker to come due again after the loop has gone.
  vt.advance(200ms);
  EXPECT_TRUE(started.loop.finished());
  EXPECT_TRUE(started.ticker.finished());
}

TEST(ActorAsk, ABlockingAskFromTheThreadThatDrivesVirtualTimeIsAnswered) {
  Fixture f(std::nullopt);
  f.started.ref.post(Note{"first"});
  // Nothing runs the io_context but this thread: the wait runs it.
  auto seen = f.started.ref.ask_blocking<std::vector<std::string>>([](auto reply) { return Get{std::move(reply)}; },
                                                                   "recorder stopped", 5s);
  ASSERT_TRUE(seen.ok()) << seen.error();
  // The stamp shows that waiting for the answer did not move virtual time.
  EXPECT_EQ(*seen, (std::vector<std::string>{"first@0"}));
}

// A part ticker posts an ordinary message of the actor's own type on a schedule. With the first
// tick after one period, the notes fall at 100 and 200, around the message posted at 150.
TEST(ActorPartTicker, PostsItsOwnTicksAmongTheMessagesAndEndsWithTheActor) {
  VirtualTime vt;
  Recorder state;
  state.clock = &vt.clock;
  state.start_ms = vt.clock.now_ms();
  auto started = RecorderActor::start(vt.executor(), std::move(state), {&vt.clock, std::nullopt, true, "r"});
  // The ticker gets a weak handle, so that the test's own handle stays the last one and dropping
  // it can end the actor.
  TaskHandle part = spawn(vt.executor(),
                          run_part_ticker(started.ref.weak(), vt.clock, TickerPolicy{100ms, false, LateTicks::catch_up, false},
                                          [] { return Note{"part"}; }));
  vt.advance(150ms);
  started.ref.post(Note{"between"});
  vt.advance(100ms);
  auto seen = started.ref.ask_blocking<std::vector<std::string>>([](auto reply) { return Get{std::move(reply)}; },
                                                                 "recorder stopped", 5s);
  ASSERT_TRUE(seen.ok());
  EXPECT_EQ(*seen, (std::vector<std::string>{"part@100", "between@150", "part@200"}));
  started.ref = {};
  // Carries the clock past the next tick at 300, where the part ticker finds the actor gone and
  // ends without leaving a sleeper.
  vt.advance(200ms);
  EXPECT_TRUE(started.loop.finished());
  EXPECT_TRUE(part.finished());
  EXPECT_EQ(vt.clock.sleepers(), 0u);
}

// An actor of one message type with a deadline of its own: each cue is
// noted as "<name>@<ms>" after its hold, and may set the deadline or end the
// actor; the deadline is noted as "due@<ms>".
struct Cue {
  std::string name;
  std::optional<Duration> wake_in;  // the deadline, this long after the cue
  Duration hold{};                  // the cue's handler waits this long first
  bool end = false;
};

// Offers its deadline to the loop through deadline() and gets a DeadlineDue when it has passed. An
// empty optional means that no wake-up is wanted.
struct Alarm {
  const Clock* clock = nullptr;
  std::int64_t start_ms = 0;
  std::vector<std::string>* seen = nullptr;
  std::optional<SteadyClock::time_point> at;
  bool done = false;

  void note(const std::string& what) { seen->push_back(what + "@" + std::to_string(clock->now_ms() - start_ms)); }
  asio::awaitable<void> handle(Cue& c) {
    if (c.hold > Duration::zero()) co_await clock->sleep_for(c.hold);
    note(c.name);
    // Counted from the end of the hold, because the clock is read only now. A cue without
    // `wake_in` leaves an earlier deadline standing.
    if (c.wake_in) at = clock->steady_now() + *c.wake_in;
    done = c.end;
  }
  std::optional<SteadyClock::time_point> deadline() const { return at; }
  void handle(DeadlineDue&) {
    note("due");
    // Without the reset the deadline would stay in the past and be due again at once, as a
    // deadline of 0 ms is.
    at.reset();
  }
  bool ended() const { return done; }
};

// Spares the case tables from spelling out the fields that a cue leaves at their defaults.
Cue cue(std::string name, std::optional<Duration> wake_in = std::nullopt, Duration hold = {}, bool end = false) {
  return Cue{std::move(name), wake_in, hold, end};
}

using AlarmActor = Actor<Alarm, Cue>;
static_assert(std::is_same_v<AlarmActor::Message, Cue>, "one message type: the inbox holds it as it is");

// The state keeps pointers to the clock and to `seen`. Both are declared before `started` and the
// destructor ends the loop first, so they outlive their use.
struct AlarmFixture {
  VirtualTime vt;
  std::vector<std::string> seen;
  AlarmActor::Started started;
  AlarmFixture() {
    Alarm state;
    state.clock = &vt.clock;
    state.start_ms = vt.clock.now_ms();
    state.seen = &seen;
    started = AlarmActor::start(vt.executor(), std::move(state), {&vt.clock, std::nullopt, true, "alarm"});
  }
  ~AlarmFixture() {
    started.loop.abort();
    vt.run_ready();
  }
  // Moves virtual time to `ms` after the start.
  void at(std::int64_t ms) { vt.advance(std::chrono::milliseconds(ms) - (vt.clock.steady_now() - SteadyClock::time_point{})); }
};

// In the case of the waiting message, "busy" holds the loop from 0 to 150, past the deadline at
// 100. The message posted at 120 is waiting by then, so it goes first and the deadline follows,
// both at 150. In the moved case the cue at 50 replaces 100 with 150.
TEST(ActorDeadline, WakesTheStateAtTheDeadlineItSetsUnlessAMessageWaits) {
  struct Post {
    std::int64_t at_ms;
    Cue cue;
  };
  struct Case {
    std::string name;
    std::vector<Post> posts;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"on time", {{0, cue("set", 100ms)}}, {"set@0", "due@100"}},
      {"passed already", {{0, cue("set", 0ms)}}, {"set@0", "due@0"}},
      {"moved by a message", {{0, cue("set", 100ms)}, {50, cue("later", 100ms)}}, {"set@0", "later@50", "due@150"}},
      // The deadline passes while the loop is held; what waits by then goes first.
      {"a waiting message first",
       {{0, cue("set", 100ms)}, {0, cue("busy", std::nullopt, 150ms)}, {120, cue("waiting")}},
       {"set@0", "busy@150", "waiting@150", "due@150"}},
      {"none set", {{0, cue("plain")}}, {"plain@0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AlarmFixture f;
    f.vt.run_ready();
    for (const Post& p : c.posts) {
      // The times count from the start of the test, so the posts of a case must be listed in
      // rising order.
      f.at(p.at_ms);
      f.started.ref.post(p.cue);
    }
    f.vt.run_ready();
    // Lies well past the latest deadline in the table, so a wake-up too many would show in the
    // list.
    f.at(400);
    EXPECT_EQ(f.seen, c.expected);
    EXPECT_EQ(f.vt.clock.sleepers(), 0u) << "no wait is left behind";
  }
}

// The loop must be finished while the deadline at 100 is still ahead. Moving on to 200 then shows
// that nothing fires late and no sleeper is left.
TEST(ActorDeadline, TheLastHandleEndsTheLoopWithoutWakingForAPendingDeadline) {
  AlarmFixture f;
  f.started.ref.post(cue("set", 100ms));
  f.vt.run_ready();
  f.started.ref = {};
  f.vt.run_ready();
  EXPECT_TRUE(f.started.loop.finished());
  f.at(200);
  EXPECT_EQ(f.seen, (std::vector<std::string>{"set@0"}));
  EXPECT_EQ(f.vt.clock.sleepers(), 0u);
}

// Both cues are queued before the loop runs. The first one ends the state, so the second is
// dropped although its post came before the end.
TEST(ActorLoop, AStateThatEndsDropsWhatIsStillQueued) {
  AlarmFixture f;
  f.started.ref.post(cue("last", std::nullopt, {}, true));
  f.started.ref.post(cue("queued"));
  f.vt.run_ready();
  EXPECT_TRUE(f.started.loop.finished());
  EXPECT_TRUE(f.started.ref.stopped());
  EXPECT_FALSE(f.started.ref.post(cue("late")));
  EXPECT_EQ(f.seen, (std::vector<std::string>{"last@0"}));
}

// Asks over a bare channel with no actor behind it. A live receiver that discards the request
// gives the one error text, a receiver that is gone gives the other.
TEST(ActorAsk, AnInboxAskTellsAStoppedActorFromADroppedRequest) {
  VirtualTime vt;
  auto [tx, rx] = channel<Drop>();
  auto ask = [&] {
    auto asked = ask_inbox<int>(tx, [](auto reply) { return Drop{std::move(reply)}; }, "stopped", "dropped");
    return vt.run(std::move(asked));
  };
  // The receiver is passed as an argument so that the coroutine frame owns it. The lambda is a
  // temporary, and a capture would be gone when the coroutine resumes.
  auto dropping = spawn(vt.executor(), [](Receiver<Drop> inbox) -> asio::awaitable<void> {
    // Each message dies at the end of its round with its reply unsent.
    while (auto m = co_await inbox.recv()) {
    }
  }(std::move(rx)));
  auto dropped = ask();
  ASSERT_TRUE(dropped && !dropped->ok());
  EXPECT_EQ(dropped->error(), "dropped");
  dropping.abort();
  // Runs the abort to its end, so that the receiver is gone before the next ask.
  vt.run_ready();
  auto stopped = ask();
  ASSERT_TRUE(stopped && !stopped->ok());
  EXPECT_EQ(stopped->error(), "stopped");
}

// A state with a failure hook: every handler throws on a message named
// "bad"; the hook answers the asker or notes the failure.
struct Failing {
  struct Get {
    std::string name;
    OneShotSender<std::string> reply;
  };
  const Clock* clock = nullptr;
  std::vector<std::string>* seen = nullptr;
  using Run = Burst;
  static constexpr std::size_t run_limit = 4;

  static void check(const std::string& name) {
    // The name is appended, so the text reads "bad bad" in the expected lists.
    if (name == "bad") throw std::runtime_error("bad " + name);
  }
  void handle(Note& m) {
    check(m.name);
    seen->push_back(m.name);
  }
  asio::awaitable<void> handle(Hold&) {
    co_await clock->sleep_for(10ms);
    // Throws only after a suspension, so the exception leaves through the coroutine and not
    // through the call that started it.
    check("bad");
  }
  void handle(Burst& m) {
    check(m.name);
    seen->push_back(m.name);
  }
  void end_run() { seen->push_back("|"); }
  void handle(Get& m) {
    // Checked before the reply is sent, which leaves the sender unused for the failure hook to
    // answer with.
    check(m.name);
    m.reply.send("answered");
  }
  // Being no template, this overload wins for Get; other messages fall to the one below.
  void handler_failed(Get& m, const std::exception& e) { m.reply.send(std::string("refused: ") + e.what()); }
  template <class M>
  void handler_failed(M&, const std::exception& e) {
    seen->push_back(std::string("failed: ") + e.what());
  }
};

// The failures of the note, the hold and the middle burst each leave a line. The run is not cut
// short by its failure: "r3" follows and the run closes with one mark. Gets are answered and leave
// nothing in the list.
TEST(ActorLoop, AFailureHookTakesEachThrowingHandlerAndTheLoopGoesOn) {
  VirtualTime vt;
  std::vector<std::string> seen;
  auto started = Actor<Failing, Note, Hold, Burst, Failing::Get>::start(vt.executor(), Failing{&vt.clock, &seen},
                                                              {&vt.clock, std::nullopt, true, "failing"});
  started.ref.post(Note{"bad"});
  started.ref.post(Hold{});
  for (const char* name : {"r1", "bad", "r3"}) started.ref.post(Burst{name});
  started.ref.post(Note{"after"});
  vt.run_ready();
  // The hold throws at 10 ms; until then the bursts and the last note wait behind it.
  vt.advance(10ms);
  for (const char* name : {"bad", "good"}) {
    auto asked = started.ref.ask<std::string>(
        [name](OneShotSender<std::string> reply) { return Failing::Get{name, std::move(reply)}; }, "stopped");
    auto answer = vt.run(std::move(asked));
    ASSERT_TRUE(answer && answer->ok());
    EXPECT_EQ(**answer, name == std::string("bad") ? "refused: bad bad" : "answered");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"failed: bad bad", "failed: bad bad", "r1", "failed: bad bad", "r3", "|",
                                             "after"}));
  EXPECT_FALSE(started.loop.finished());
  // The loop is still alive and no fixture ends it here, while its state points to the local
  // `seen`.
  started.loop.abort();
  vt.run_ready();
}

}  // namespace
}  // namespace zelto
