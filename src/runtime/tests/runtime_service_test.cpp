#include "runtime/runtime_service.hpp"
#include "access_token/access_token.hpp"

#include "app_context/command_dispatch.hpp"
#include "commands/commands.hpp"
#include "commands/runtime_commands.hpp"
#include "core/virtual_time.hpp"
#include "runtime/tests/runtime_service_harness.hpp"
#include "widget_server/lib.hpp"
#include "app_context/tests/test_support.hpp"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <thread>
#include <vector>

namespace zelto::app {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using engine::RuntimeRoundStatus;
using engine::RuntimeSnapshotStatus;
using engine::RuntimeStep;
using testing::rose;

// Records what the actor asks of the uplink; answers the connected query
// with a settable flag.
struct RecordingUplink final : UplinkClient {
  // Control commands in call order. States and events have their own lists, so a test can compare
  // `calls` as a whole without listing publications.
  std::vector<std::string> calls;
  std::vector<UplinkConfig> connects;
  std::vector<Json> states;
  // The pointer itself, beside the deep copies in `states`: comparing it with the widgets' pointer
  // shows whether both were given the same object.
  std::shared_ptr<const Json> last_state;
  std::vector<Json> events;
  std::vector<std::shared_ptr<const Json>> event_snapshots;  // given with each event
  // Read when a query runs, so a test sets it before the message whose reconnect decision or
  // status it should influence.
  bool connected = false;
  // Keeps the shutdown pending: the service's caller waits until the test sends a count through
  // it.
  OneShotSender<std::uint64_t> shutdown_reply;
  UplinkCallbacks callbacks;

  void connect(UplinkConfig config) override {
    calls.push_back("connect " + config.room + "/" + config.configId.value_or(""));
    connects.push_back(std::move(config));
  }
  void disconnect(std::string reason, bool notify) override {
    calls.push_back("disconnect " + reason + (notify ? " notify" : ""));
  }
  void send_queue_state(std::shared_ptr<const Json> snapshot) override {
    // The copy comes first, since the next line moves the pointer away.
    states.push_back(*snapshot);
    last_state = std::move(snapshot);
  }
  void queue_event(std::shared_ptr<const Json> snapshot, Json event) override {
    event_snapshots.push_back(std::move(snapshot));
    events.push_back(std::move(event));
  }
  void set_diagnostics_enabled(bool enabled) override { calls.push_back(enabled ? "diag on" : "diag off"); }
  boost::asio::awaitable<bool> query_connected() override {
    calls.push_back("query");
    co_return connected;
  }
  bool shutdown(OneShotSender<std::uint64_t> reply, Duration) override {
    calls.push_back("shutdown");
    shutdown_reply = std::move(reply);
    // True reports the command as delivered, so the service goes on waiting for the reply instead
    // of finishing with 0.
    return true;
  }
};

// Both calls finish without suspending, so the actor passes through them in one step and a record
// is complete as soon as the loop is idle.
struct RecordingWidgets final : RuntimeWidgetSink {
  std::vector<Json> states;
  std::vector<Json> events;
  std::shared_ptr<const Json> last_state;
  boost::asio::awaitable<void> publish_runtime_state(std::shared_ptr<const Json>&& state) override {
    states.push_back(*state);
    last_state = std::move(state);
    co_return;
  }
  boost::asio::awaitable<void> relay_runtime_event(const Json& event) override {
    events.push_back(event);
    co_return;
  }
};

// A PK-mode game whose round lasts three seconds; enough to drive the
// actor without the real modes.
class ThreeSecondRound final : public engine::RuntimeModeState {
 public:
  // Takes room, session and config from the payload through the engine's base snapshot, then sets
  // the mode to PK because the actor's status and the uplink's config report it.
  ThreeSecondRound(const engine::RuntimeConfigurePayload& payload, std::int64_t now)
      : snapshot_(engine::build_base_snapshot(payload, now)) {
    snapshot_.mode = engine::GameMode::pk;
  }
  engine::GameMode game_mode() const override { return engine::GameMode::pk; }
  const engine::RuntimeSnapshot& snapshot() const override { return snapshot_; }
  void refresh(std::int64_t) override {}
  RuntimeStep start_round(std::int64_t now) override {
    // Milliseconds: a start at time t ends the round on the first tick at or after t + 3000.
    ends_at_ = now + 3000;
    return set(RuntimeRoundStatus::running, RuntimeSnapshotStatus::running, "ROUND_START");
  }
  // Leaves `ends_at_` as the start set it, so time spent paused still counts towards the three
  // seconds.
  RuntimeStep resume_round(std::int64_t) override {
    return set(RuntimeRoundStatus::running, RuntimeSnapshotStatus::running, "ROUND_RESUMED");
  }
  RuntimeStep pause_round(std::int64_t) override {
    return set(RuntimeRoundStatus::paused, RuntimeSnapshotStatus::paused, "ROUND_PAUSED");
  }
  RuntimeStep end_round(std::int64_t) override {
    return set(RuntimeRoundStatus::ended, RuntimeSnapshotStatus::ended, "ROUND_END");
  }
  RuntimeStep prepare_round(std::int64_t) override { return {}; }
  // A null event name yields a step without events, and the snapshot's own status is passed back
  // in to keep it unchanged.
  RuntimeStep next_round(std::int64_t) override { return set(RuntimeRoundStatus::idle, snapshot_.status, nullptr); }
  // With one tick a second after a start at t, the tick at t + 1000 leaves a countdown of 2, the
  // one at t + 2000 leaves 1, and the one at t + 3000 ends the round with ROUND_END.
  std::optional<RuntimeStep> tick(std::int64_t now) override {
    if (now >= ends_at_) return set(RuntimeRoundStatus::ended, RuntimeSnapshotStatus::ended, "ROUND_END");
    snapshot_.countdown = (ends_at_ - now) / 1000;
    // A step that is present but empty: the countdown moved, yet no event goes with it. This is
    // what gives the spacing tests their unforced states.
    return RuntimeStep{};
  }
  // No gift counts in this round; tests that need scores configure the free, multi-PK or sticker
  // game, or ask for the real PK mode.
  std::optional<RuntimeStep> apply_gift(const engine::LiveGiftEvent&, std::int64_t) override { return std::nullopt; }

 private:
  // Round status, overall status and event change together here, so a snapshot read after a step
  // agrees with the event it announced.
  RuntimeStep set(RuntimeRoundStatus round, RuntimeSnapshotStatus status, const char* event) {
    snapshot_.roundStatus = round;
    snapshot_.status = status;
    RuntimeStep step;
    if (event) step.events.push_back(engine::make_runtime_event(event));
    return step;
  }
  engine::RuntimeSnapshot snapshot_;
  std::int64_t ends_at_ = 0;
};

Json configure_payload(std::string configId = "cfg-1") {
  return Json{{"roomId", "room-1"},
              {"sessionId", "s-1"},
              {"accessToken", "tok-123456"},
              {"serverBaseUrl", "https://vendor.example"},
              {"preset", {{"id", configId}, {"name", "P"}, {"mode", "pk"}, {"widgetToken", "w-1"}, {"anchors", Json::array()}}}};
}

// The usual harness of these tests: the page is the fixture's shell, and the widgets and uplink
// are recorders that the test and the actor share.
struct Harness : testing::RuntimeServiceHarness {
  // The PK slot holds a three-second test round unless `real_pk` asks for
  // the real PK mode.
  explicit Harness(bool with_uplink = true, bool real_pk = false) : RuntimeServiceHarness("runtime-service") {
    RuntimeServiceDeps deps;
    deps.app = &f.shell;
    // `widgets` and `uplink` have default initializers, so they already exist when the constructor
    // body runs, although they are declared below it. The lambda copies the shared pointer, so the
    // actor keeps the recorder alive for itself.
    deps.start_widgets = [w = widgets] { return w; };
    // Without an uplink the factory stays empty, which is how the actor is told that there is
    // none.
    if (with_uplink)
      deps.uplink_factory = [u = uplink](UplinkCallbacks callbacks) {
        // Keeping the callbacks lets a test speak as the uplink client and report a status to the
        // service.
        u->callbacks = std::move(callbacks);
        return u;
      };
    // Replaces one builder of the default set; the other modes remain the engine's own.
    if (!real_pk)
      deps.builders.pk = [](const engine::RuntimeConfigurePayload& p, std::int64_t now, engine::ComboHighWaterHandle) {
        return std::make_unique<ThreeSecondRound>(p, now);
      };
    // Must come last, since it moves `deps` into the actor and runs it. No destructor is needed
    // here: the actor shares ownership of both recorders, and the shell belongs to the base, whose
    // destructor stops the actor before its members go.
    start(std::move(deps));
  }

  // Names across all event kinds in the order they were emitted, for tests of the order between
  // state, status and event.
  std::vector<std::string> emitted_names() const {
    std::vector<std::string> out;
    for (const auto& e : f.shell.emitted()) out.push_back(e.event);
    return out;
  }
  std::vector<Json> payloads(const std::string& name) const {
    std::vector<Json> out;
    for (const auto& e : f.shell.emitted())
      if (e.event == name) out.push_back(e.payload);
    return out;
  }
  // Page events arrive wrapped as {"type": "event", "payload": ...}, so the type is read one level
  // down.
  std::vector<std::string> event_types() const {
    std::vector<std::string> out;
    for (const auto& p : payloads("runtime-event")) out.push_back(p["payload"]["eventType"]);
    return out;
  }

  std::shared_ptr<RecordingUplink> uplink = std::make_shared<RecordingUplink>();
  std::shared_ptr<RecordingWidgets> widgets = std::make_shared<RecordingWidgets>();
};

TEST(RuntimeCommands, AnswerTheReplyObjectOfTheirJob) {
  Harness h;
  // Without a game the job fails and the reply has no "snapshot" key at all, rather than a null
  // one.
  EXPECT_EQ(h.invoke("runtime_pause"), (Json{{"success", false}, {"error", "Runtime is not configured"}}));
  EXPECT_EQ(h.invoke("runtime_dispose"), (Json{{"success", true}}));
  // A missing required key is refused while the arguments are extracted, before any message
  // reaches the actor; hence "rejected" instead of a reply object.
  EXPECT_EQ(h.invoke("runtime_configure"),
            (Json{{"rejected", "invalid args `payload` for command `runtime_configure`: command runtime_configure "
                               "missing required key payload"}}));

  Json configured = h.invoke("runtime_configure", {{"payload", configure_payload()}});
  EXPECT_EQ(configured["success"], true);
  EXPECT_EQ(configured["snapshot"]["configId"], "cfg-1");

  Json started = h.invoke("runtime_start");
  EXPECT_EQ(started["snapshot"]["roundStatus"], "running");
  // Starting a running round succeeds but changes nothing: the event list below still holds one
  // ROUND_START.
  Json again = h.invoke("runtime_start");
  EXPECT_EQ(again["success"], true);
  EXPECT_EQ(h.event_types(), (std::vector<std::string>{"ROUND_START"}));
  EXPECT_EQ(h.invoke("runtime_pause")["snapshot"]["roundStatus"], "paused");
  // The same command on a paused round resumes it and announces ROUND_RESUMED, not a second
  // ROUND_START.
  EXPECT_EQ(h.invoke("runtime_start")["snapshot"]["roundStatus"], "running");
  EXPECT_EQ(h.event_types(), (std::vector<std::string>{"ROUND_START", "ROUND_PAUSED", "ROUND_RESUMED"}));

  Json first = h.invoke("runtime_get_snapshot");
  // Reading must not alter the game: with the clock standing still, two reads in a row give equal
  // answers.
  EXPECT_EQ(first, h.invoke("runtime_get_snapshot"));
}

TEST(RuntimeCommands, ConfigureWithAnUnreadablePayloadStillReplacesTheCredentials) {
  Harness h;
  // The key is present, so the arguments pass and the message reaches the actor. Its job fails on
  // the null, but the credentials read from the same null are all absent and still replace the old
  // ones, which takes the uplink down.
  Json answer = h.invoke("runtime_configure", {{"payload", nullptr}});
  EXPECT_EQ(answer["success"], false);
  // `rfind` with position 0 tests for a prefix; the rest of the message is the reader's own
  // wording and is left open.
  EXPECT_EQ(answer["error"].get<std::string>().rfind("invalid configure payload: ", 0), 0u) << answer;
  EXPECT_FALSE(answer.contains("snapshot"));
  EXPECT_EQ(h.uplink->calls, (std::vector<std::string>{"disconnect runtime uplink disabled"}));
  // Nothing is reported to the user interface for a quiet disconnect.
  EXPECT_TRUE(h.payloads("runtime-status").empty());
}

TEST(RuntimeCommands, AnswerActorStoppedOnceTheActorIsGone) {
  Harness h;
  // The abort takes effect when the loop runs next; the queue's receiving end then goes with the
  // actor and later posts fail.
  h.actor.abort();
  h.vt.run_ready();
  for (const char* command : {"runtime_start", "runtime_get_snapshot", "runtime_dispose"})
    EXPECT_EQ(h.invoke(command), (Json{{"success", false}, {"error", "runtime actor stopped"}})) << command;
  // Configure posts through its own method of the service, so it is checked apart from the
  // commands in the loop.
  EXPECT_EQ(h.invoke("runtime_configure", {{"payload", configure_payload()}}),
            (Json{{"success", false}, {"error", "runtime actor stopped"}}));
}

TEST(RuntimeService, FireAndForgetPostsToAStoppedActorPrintOneLine) {
  Harness h;
  h.actor.abort();
  h.vt.run_ready();
  ::testing::internal::CaptureStderr();
  h.service->set_collector_status("connected");
  h.service->update_access_token("  abc ");
  // The blank token below posts nothing and so prints nothing: four calls, but three expected
  // lines.
  h.service->update_access_token("   ");
  h.service->set_uplink_diagnostics_enabled(true);
  // `post_job` reports the loss by its return value alone and adds no line to the captured output.
  EXPECT_FALSE(h.service->post_job(engine::RuntimeJob(&engine::run_runtime_tick_job)));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[RuntimeService] set_collector_status 投递失败:runtime actor 已停止\n"
            "[RuntimeService] update_access_token 投递失败:runtime actor 已停止\n"
            "[RuntimeService] set_uplink_diagnostics_enabled 投递失败:runtime actor 已停止\n");
  // With the actor gone there is no flush to wait for, so the answer is 0 at once, with no need to
  // advance the clock through the 1500 ms.
  EXPECT_EQ(h.vt.run(h.service->shutdown(1500ms)), std::optional<std::uint64_t>(0));
}

TEST(RuntimeService, EmitsInTheFixedOrderWithinOneMessage) {
  Harness h;
  h.invoke("runtime_configure", {{"payload", configure_payload()}});
  // Set after the configure, so the status sent with the start is the one that must report the
  // uplink as connected.
  h.uplink->connected = true;
  // Marks where the configure's emissions end; they are erased below so that the comparison covers
  // the start's message alone.
  const auto before = h.emitted_names().size();
  h.invoke("runtime_start");
  auto names = h.emitted_names();
  names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_EQ(names, (std::vector<std::string>{"runtime-state", "runtime-status", "runtime-event"}));
  Json status = h.payloads("runtime-status").back();
  // Compared as a whole, so an extra or missing field fails too. "collectorStatus" is "idle"
  // because no collector status has been set yet.
  EXPECT_EQ(status, (Json{{"status", "running"},
                          {"detail", "Runtime state updated"},
                          {"roomId", "room-1"},
                          {"sessionId", "s-1"},
                          {"configId", "cfg-1"},
                          {"mode", "pk"},
                          {"uplinkConnected", true},
                          {"collectorStatus", "idle"}}));
  // The page gets the event inside an envelope, while the widgets and the uplink get the bare
  // event.
  EXPECT_EQ(h.payloads("runtime-event").back(), (Json{{"type", "event"}, {"payload", {{"eventType", "ROUND_START"}}}}));
  EXPECT_EQ(h.widgets->events.back(), (Json{{"eventType", "ROUND_START"}}));
  EXPECT_EQ(h.uplink->events.back(), (Json{{"eventType", "ROUND_START"}}));
}

TEST(RuntimeService, TheTickDrivesARoundToItsEnd) {
  Harness h;
  // Spawned before the round starts while the clock stands still, so the ticks fall exactly 1, 2
  // and 3 seconds after the start.
  auto tick = spawn(h.vt.executor(), run_runtime_tick_task(*h.service, h.vt.clock), "tick");
  h.invoke("runtime_configure", {{"payload", configure_payload()}});
  h.invoke("runtime_start");
  h.vt.advance(1s);
  h.vt.advance(1s);
  EXPECT_EQ(h.event_types(), (std::vector<std::string>{"ROUND_START"}));
  // The third tick meets `now >= ends_at_` exactly at 3000 ms, so the round ends on this step and
  // not one second later.
  h.vt.advance(1s);
  EXPECT_EQ(h.event_types(), (std::vector<std::string>{"ROUND_START", "ROUND_END"}));
  EXPECT_EQ(h.invoke("runtime_get_snapshot")["snapshot"]["roundStatus"], "ended");
  // The tick task holds a reference to the harness's clock. Aborting it and running the loop once
  // more unwinds it while that clock still exists.
  tick.abort();
  h.vt.run_ready();
}

// Every gift of a round is a job with a snapshot: the page hears the state's
// status again only when it changed, or when the uplink sent one since.
TEST(RuntimeService, RepeatsTheStateStatusOnlyWhenItChangedOrTheUplinkSpoke) {
  Harness h;
  auto tick = spawn(h.vt.executor(), run_runtime_tick_task(*h.service, h.vt.clock), "tick");
  h.invoke("runtime_configure", {{"payload", configure_payload()}});
  h.invoke("runtime_start");
  const auto statuses = [&] { return h.payloads("runtime-status"); };
  const auto started = statuses().size();
  EXPECT_EQ(statuses().back()["status"], "running");
  h.vt.advance(1s);  // the countdown moved, the status did not
  EXPECT_EQ(statuses().size(), started);
  RuntimeStatusPayload uplink;
  uplink.status = "connected";
  // Emits a "runtime-status" of its own, which replaces what the page last saw from the runtime
  // state.
  h.uplink->callbacks.status(uplink);
  // Counted after the callback, so the uplink's own report belongs to the base and the one extra
  // status below must come from the next tick.
  const auto spoke = statuses().size();
  h.vt.advance(1s);
  // The round is still "running", as it was last reported, yet the status goes out again because
  // the page now shows the uplink's.
  ASSERT_EQ(statuses().size(), spoke + 1);
  EXPECT_EQ(statuses().back()["detail"], "Runtime state updated");
  h.vt.advance(1s);  // the round ends: a new status
  EXPECT_EQ(statuses().back()["status"], "ended");
  tick.abort();
  h.vt.run_ready();
}

TEST(RuntimeService, ThrottlesUnforcedPublicationsAndFlushesTheNewest) {
  Harness h;
  auto tick = spawn(h.vt.executor(), run_runtime_tick_task(*h.service, h.vt.clock), "tick");
  h.invoke("runtime_configure", {{"payload", configure_payload()}});
  h.invoke("runtime_start");
  // Both bases are taken after the start, whose forced publication is the zero point of the
  // spacing, at 0 ms.
  const auto widget_base = h.widgets->states.size();
  const auto uplink_base = h.uplink->states.size();
  // The tick's countdown snapshots change nothing forcing: within 100 ms of
  // the last push they wait in the slot.
  h.vt.advance(1s);
  // The tick at 1000 ms comes long after the start's push, so its state goes out immediately and
  // begins a new 100 ms spacing.
  EXPECT_EQ(h.widgets->states.size(), widget_base + 1);
  // Ten unforced snapshots within 50 ms: the first at once, the tenth after 100 ms.
  for (int i = 0; i < 10; ++i) {
    // These reads fall between 1000 and 1045 ms, inside the spacing of the tick's push. Each state
    // replaces the one held back before it, so the count stays as it was.
    h.invoke("runtime_get_snapshot");
    h.vt.advance(5ms);
  }
  EXPECT_EQ(h.widgets->states.size(), widget_base + 1);
  // Taken at 1050 ms; it already includes the state the tick sent to the uplink, as the
  // `EXPECT_GE` below confirms.
  const auto uplink_now = h.uplink->states.size();
  // The held-back state is due at 1100 ms, and this step goes from 1050 to 1110 ms. One push
  // follows for the ten reads.
  h.vt.advance(60ms);
  EXPECT_EQ(h.widgets->states.size(), widget_base + 2);
  // Compared from the very beginning, configure included: the page and the widgets share one
  // spacing and so get equally many states.
  EXPECT_EQ(h.payloads("runtime-state").size(), h.widgets->states.size());
  // The uplink spaces its states by 500 ms after the tick's one.
  h.vt.advance(400ms);
  // Due at 1500 ms, which is 500 ms after the tick's state; the clock now stands at 1510 ms.
  EXPECT_EQ(h.uplink->states.size(), uplink_now + 1);
  EXPECT_GE(uplink_now, uplink_base + 1);
  // ROUND_END forces both sides at once.
  const auto w = h.widgets->states.size();
  const auto u = h.uplink->states.size();
  // The uplink sent a state at most 10 ms ago, so an unforced one would have to wait. That its
  // count rises by one at once shows that the round end overrides the spacing.
  h.invoke("runtime_end");
  EXPECT_EQ(h.widgets->states.size(), w + 1);
  EXPECT_EQ(h.uplink->states.size(), u + 1);
  tick.abort();
  h.vt.run_ready();
}

TEST(RuntimeService, ReconcilesTheUplinkWithEachSnapshot) {
  Harness h;
  h.invoke("runtime_configure", {{"payload", configure_payload()}});
  // Nothing was connected before, so the actor connects without asking. The query that follows
  // supplies the status's "uplinkConnected".
  EXPECT_EQ(h.uplink->calls, (std::vector<std::string>{"connect room-1/cfg-1", "query"}));
  // Compares the whole config: server, room, token, mode, session and config id come from the
  // payload, and the remaining fields stay empty.
  EXPECT_EQ(h.uplink->connects.at(0),
            (UplinkConfig{"https://vendor.example", "room-1", "tok-123456", "pk", "s-1", "cfg-1", {}, {}}));
  // Connected for the same room and config: a query, no reconnect.
  h.uplink->calls.clear();
  h.uplink->connected = true;
  h.invoke("runtime_get_snapshot");
  // With an unchanged target the first query decides whether to reconnect and the second fills in
  // the status. Only the absence of a connect between them is the point here.
  EXPECT_EQ(h.uplink->calls, (std::vector<std::string>{"query", "query"}));
  // Not connected any more: the next snapshot connects again.
  h.uplink->calls.clear();
  h.uplink->connected = false;
  h.invoke("runtime_get_snapshot");
  EXPECT_EQ(h.uplink->calls, (std::vector<std::string>{"query", "connect room-1/cfg-1", "query"}));
  // A token update without snapshot change reconnects through the same rule.
  h.uplink->calls.clear();
  h.service->update_access_token(" tok-2 ");
  // The token update has no reply to wait for, so the loop must run before the uplink's records
  // can be checked.
  h.vt.run_ready();
  // A changed token connects directly, without a query. The message's job yields no snapshot, so
  // no query for a status follows either.
  EXPECT_EQ(h.uplink->calls, (std::vector<std::string>{"connect room-1/cfg-1"}));
  // The token was posted as " tok-2 "; the surrounding spaces are gone before it reaches the
  // uplink.
  EXPECT_EQ(h.uplink->connects.back().accessToken, "tok-2");
  // Another config: a new connect.
  h.uplink->calls.clear();
  h.invoke("runtime_configure", {{"payload", configure_payload("cfg-2")}});
  // The new config id alone makes another target, so the connect comes first, with no query before
  // it.
  EXPECT_EQ(h.uplink->calls.at(0), "connect room-1/cfg-2");
}

TEST(RuntimeService, ClearingTheTokenDisconnectsTheUplinkUntilANewOneArrives) {
  Harness h;
  h.invoke("runtime_configure", {{"payload", configure_payload()}});
  h.uplink->calls.clear();
  // `update_access_token` posts nothing for an empty token, so signing out needs this separate
  // call.
  h.service->clear_access_token();
  h.vt.run_ready();
  EXPECT_EQ(h.uplink->calls, (std::vector<std::string>{"disconnect runtime uplink disabled"}));
  // Signed out: the snapshots leave the uplink down.
  h.uplink->calls.clear();
  h.invoke("runtime_get_snapshot");
  // The one query left belongs to the status; without a token there is no reconnect to decide on.
  EXPECT_EQ(h.uplink->calls, (std::vector<std::string>{"query"}));
  h.service->update_access_token("tok-3");
  h.vt.run_ready();
  // The room and config are remembered from the last snapshot, so a token alone is enough to
  // connect again.
  EXPECT_EQ(h.uplink->calls.back(), "connect room-1/cfg-1");
  EXPECT_EQ(h.uplink->connects.back().accessToken, "tok-3");
}

TEST(RuntimeService, SignOutDropsTheTokenAndKeepsTheUplinkDownUntilANewOne) {
  Harness h;
  h.invoke("runtime_configure", {{"payload", configure_payload()}});
  h.uplink->calls.clear();
  // Enters through the token holder that the account side uses and must have the same effect as
  // `clear_access_token`. The holder is a temporary, but its message is already queued when it
  // goes.
  make_runtime_token_holder(h.service)->clear_user_state();
  h.vt.run_ready();
  EXPECT_EQ(h.uplink->calls, (std::vector<std::string>{"disconnect runtime uplink disabled"}));
  // Snapshots no longer connect without a token.
  const auto connects = h.uplink->connects.size();
  h.invoke("runtime_get_snapshot");
  // `connected` is false here, so with a token this snapshot would have led to a connect.
  EXPECT_EQ(h.uplink->connects.size(), connects);
  h.service->update_access_token("tok-2");
  h.vt.run_ready();
  EXPECT_EQ(h.uplink->connects.back().accessToken, "tok-2");
}

TEST(RuntimeService, DisposeDisconnectsAndKeepsTheUplinkDownUntilTheNextConfigure) {
  Harness h;
  h.invoke("runtime_configure", {{"payload", configure_payload()}});
  h.uplink->calls.clear();
  EXPECT_EQ(h.invoke("runtime_dispose"), (Json{{"success", true}}));
  // Unlike the sign-out, a dispose asks the client to report: "notify" makes it send an "idle"
  // status with this reason.
  EXPECT_EQ(h.uplink->calls, (std::vector<std::string>{"disconnect runtime disposed notify"}));
  h.uplink->calls.clear();
  h.invoke("runtime_get_snapshot");
  // Reading the snapshot after a dispose must not bring the uplink back; the single query is the
  // status's.
  EXPECT_EQ(h.uplink->calls, (std::vector<std::string>{"query"}));
  h.invoke("runtime_configure", {{"payload", configure_payload()}});
  // Index 0 is still the query of the read above, since `calls` was not cleared in between; index
  // 1 is the first thing the configure does.
  EXPECT_EQ(h.uplink->calls.at(1), "connect room-1/cfg-1");
}

TEST(RuntimeService, ShutdownWaitsForTheUplinkAndBlocksReconnectsButNotJobs) {
  Harness h;
  h.invoke("runtime_configure", {{"payload", configure_payload()}});
  // Shared between the test and the suspended coroutine, which writes it only after the reply has
  // come.
  auto count = std::make_shared<std::optional<std::uint64_t>>();
  auto wait = [](std::shared_ptr<RuntimeService> svc,
                 std::shared_ptr<std::optional<std::uint64_t>> out) -> boost::asio::awaitable<void> {
    *out = co_await svc->shutdown(1500ms);
  };
  // Returns when nothing is left to run, although the coroutine is still waiting, because the
  // recorder holds the reply back.
  h.vt.run(wait(h.service, count));
  EXPECT_FALSE(count->has_value());
  h.uplink->calls.clear();
  EXPECT_EQ(h.invoke("runtime_start")["snapshot"]["roundStatus"], "running");
  // The uplink reports itself as not connected, which would normally cause a connect with this
  // snapshot; the shutdown in progress prevents it while the job itself still runs.
  EXPECT_EQ(std::count(h.uplink->calls.begin(), h.uplink->calls.end(), "connect room-1/cfg-1"), 0);
  h.uplink->shutdown_reply.send(3);
  h.vt.run_ready();
  // The client's count reaches the waiting caller unchanged.
  EXPECT_EQ(*count, std::optional<std::uint64_t>(3));
}

TEST(RuntimeService, CollectorStatusReportsTheLastSnapshotOrIdle) {
  Harness h(false);
  h.service->set_collector_status("connecting");
  h.vt.run_ready();
  // No game has been configured, so the status falls back to "idle" and the room, session, config
  // and mode fields are left out.
  EXPECT_EQ(h.payloads("runtime-status").back(), (Json{{"status", "idle"},
                                                       {"detail", "Collector status updated"},
                                                       {"detailKey", "runtime.status.collectorStatusUpdated"},
                                                       {"uplinkConnected", false},
                                                       {"collectorStatus", "connecting"}}));
  h.invoke("runtime_configure", {{"payload", configure_payload()}});
  // The actor remembers the collector status and puts it into the statuses of later jobs too.
  EXPECT_EQ(h.payloads("runtime-status").back()["collectorStatus"], "connecting");
  EXPECT_EQ(h.payloads("runtime-status").back()["uplinkConnected"], false);
}

TEST(UplinkStatusMapping, ForwardsEveryReportAndLogsAccountBusy) {
  struct Row {
    RuntimeStatusPayload payload;
    // The expected collector log lines, as "code: message"; empty for a report that must not be
    // logged.
    std::vector<std::string> logged;
  };
  // Absent keys and details stay unset, so the rows cover both the written and the left-out form
  // of the payload.
  auto report = [](std::string status, std::optional<std::string> key, std::optional<std::string> detail) {
    RuntimeStatusPayload p;
    p.status = std::move(status);
    p.detailKey = std::move(key);
    p.detail = std::move(detail);
    return p;
  };
  const std::vector<Row> rows = {
      {report("connecting", "runtime.status.connectingUplink", "Connecting runtime uplink"), {}},
      {report("error", "runtime.status.producerReplaced",
              "Producer connection was replaced because heartbeat timed out"),
       {}},
      {report("error", "runtime.status.accountBusyOtherDevice", "Busy elsewhere"),
       {"ACCOUNT_BUSY_OTHER_DEVICE: Busy elsewhere"}},
      {report("error", "runtime.status.accountBusyOtherDevice", std::nullopt),
       {"ACCOUNT_BUSY_OTHER_DEVICE: account busy on other device"}},
      {report("idle", std::nullopt, "runtime disposed"), {}},
  };
  for (const Row& row : rows) {
    // A fresh fixture for each row, so its list of emissions starts empty and the exact count of
    // two below holds.
    testing::AppFixture f("uplink-status");
    std::vector<std::string> logged;
    // Joins code and message into one string, so a row states both at once. For a busy report
    // without a detail the expected message is the default "account busy on other device".
    auto post = [&logged](std::string code, std::string message) { logged.push_back(code + ": " + message); };
    map_uplink_status(f.shell, post, row.payload);
    const auto emitted = f.shell.emitted();
    // The account-busy rows emit both events as well: logging is an addition and does not replace
    // the report to the page.
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[0].event, "runtime-uplink-status");
    EXPECT_EQ(emitted[1].event, "runtime-status");
    EXPECT_EQ(emitted[0].payload, write_runtime_status_payload(row.payload));
    // Both events carry the same payload, whichever of the two a page listens to.
    EXPECT_EQ(emitted[1].payload, emitted[0].payload);
    EXPECT_EQ(logged, row.logged);
  }
}

TEST(RuntimeService, WithoutAnUplinkClientTheUplinkStaysDisconnected) {
  Harness h(false);
  h.invoke("runtime_configure", {{"payload", configure_payload()}});
  EXPECT_EQ(h.payloads("runtime-status").back()["uplinkConnected"], false);
  // The actor is alive here, but it has no client to flush, so the shutdown answers 0 without
  // waiting.
  EXPECT_EQ(h.vt.run(h.service->shutdown(1500ms)), std::optional<std::uint64_t>(0));
}

TEST(DetailListStripping, CutsTheHeavyListsOfEachModePart) {
  Json snapshot = {{"pk", {{"defenderGiftDetails", {1}}, {"defenderTopSupporters", {1, 2, 3, 4}},
                           {"revive", {{"giftDetails", {1}}, {"phase", "idle"}}}}},
                   {"multiPk", {{"positions", {{{"giftDetails", {1}}, {"topSupporters", {1, 2, 3, 4, 5}}}}}}},
                   {"free", {{"roundRecords", {1}}, {"currentRoundScore", 3}}},
                   {"anchors", {1, 2, 3, 4}}};
  // Detail lists and round records lose their key entirely, while supporter lists keep their first
  // three entries: {1, 2, 3, 4, 5} becomes {1, 2, 3}. The four top-level anchors stay, so length
  // alone does not decide.
  EXPECT_EQ(strip_snapshot_detail_lists(snapshot),
            (Json{{"pk", {{"defenderTopSupporters", {1, 2, 3}}, {"revive", {{"phase", "idle"}}}}},
                  {"multiPk", {{"positions", {{{"topSupporters", {1, 2, 3}}}}}}},
                  {"free", {{"currentRoundScore", 3}}},
                  {"anchors", {1, 2, 3, 4}}}));
  // In an event, the gift and contribution lists under "revive" go; the object's other fields
  // stay.
  EXPECT_EQ(strip_event_detail_lists(Json{{"eventType", "REVIVE_END"},
                                          {"revive", {{"giftDetails", {1}}, {"userContributions", {2}}, {"r", 1}}}}),
            (Json{{"eventType", "REVIVE_END"}, {"revive", {{"r", 1}}}}));
  // A value that is not an object comes back unchanged instead of failing.
  EXPECT_EQ(strip_event_detail_lists(Json("x")), Json("x"));
}

// The service writes the trimmed snapshot straight from the model for the
// widgets and the uplink; it must be exactly what trimming the whole one
// gives, for every mode part, with every list longer than three.
TEST(DetailListStripping, TheTrimmedWriterGivesWhatStrippingTheWholeSnapshotGives) {
  using namespace engine;
  // Distinct ids and falling scores (10, 9, 8, ...) make the entries tell apart, so keeping the
  // wrong three would show in the comparison.
  auto people = [](int n) {
    std::vector<RuntimeUserContribution> list(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      list[static_cast<std::size_t>(i)].userId = "u" + std::to_string(i);
      list[static_cast<std::size_t>(i)].score = 10 - i;
    }
    return list;
  };
  // Ids differ for the same reason; the other fields keep their defaults.
  auto gifts = [](int n) {
    GiftDetailList list(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) list[static_cast<std::size_t>(i)].messageId = "m" + std::to_string(i);
    return list;
  };
  RuntimeSnapshot snapshot;
  snapshot.roomId = "7000";
  snapshot.anchors.resize(5);
  snapshot.userRanking = people(5);
  snapshot.free.emplace();
  snapshot.free->currentRoundContributions = people(5);
  // Added one at a time because this field's container is not the helper's list type.
  for (auto& g : gifts(5)) snapshot.free->currentRoundGiftDetails.push_back(g);
  snapshot.free->roundRecords.resize(4);
  snapshot.solo.emplace();
  for (auto& g : gifts(4)) snapshot.solo->currentRoundGiftDetails.push_back(g);
  snapshot.pk.emplace();
  snapshot.pk->defenderTopSupporters = people(5);
  // Two entries, fewer than the three that are kept: a short list must pass through whole.
  snapshot.pk->attackerTopSupporters = people(2);
  snapshot.pk->defenderGiftDetails = gifts(4);
  snapshot.pk->attackerGiftDetails = gifts(4);
  snapshot.pk->currentUnassignedGiftDetails = gifts(4);
  snapshot.pk->roundRecords.resize(4);
  // The argument goes to the list's constructor, so the optional now holds four default records.
  snapshot.pk->reviveRecords.emplace(4);
  snapshot.pk->revive.emplace();
  const auto revive_gifts = gifts(4);
  snapshot.pk->revive->giftDetails = std::vector<RuntimeGiftDetail>(revive_gifts.begin(), revive_gifts.end());
  snapshot.pk->revive->userContributions = people(4);
  snapshot.multiPk.emplace();
  snapshot.multiPk->positions.resize(2);
  snapshot.multiPk->positions[0].topSupporters = people(6);
  snapshot.multiPk->positions[0].giftDetails.resize(4);
  snapshot.multiPk->currentUserContributions = people(5);
  snapshot.multiPk->currentUnassignedGiftDetails.resize(4);
  snapshot.multiPk->roundRecords.resize(4);
  snapshot.sticker.emplace();
  // Default entries are enough in this part: the comparison needs lists long enough to be cut, not
  // particular contents.
  snapshot.sticker->currentGiftDetails.resize(4);
  snapshot.sticker->currentRoundGiftDetails.resize(4);
  snapshot.sticker->currentAnchorLeaderboard.resize(4);
  snapshot.sticker->currentUserContributions.resize(4);
  snapshot.sticker->currentRoundUserContributions.resize(4);
  snapshot.sticker->roundRecords.resize(4);

  auto whole = write_runtime_snapshot(snapshot);
  auto trimmed = write_runtime_snapshot(snapshot, SnapshotLists::trimmed);
  ASSERT_TRUE(whole.ok() && trimmed.ok());
  // Ties the two ways together: a list added to the snapshot and trimmed in only one of them fails
  // here, provided the list is filled above.
  EXPECT_EQ(*trimmed, strip_snapshot_detail_lists(*whole));
  // Shows that trimming removed something; otherwise two writers that both trim nothing would pass
  // the comparison.
  EXPECT_NE(*trimmed, *whole);
  // A consumer may trim again what it was given already trimmed, so a second pass must change
  // nothing.
  EXPECT_EQ(strip_snapshot_detail_lists(*trimmed), *trimmed);
}

TEST(RuntimeCommandArgs, ReadLenientlyAndNeverFail) {
  // An empty string is a value and is kept as "", unlike a missing or wrongly typed field, which
  // reads as absent.
  EXPECT_EQ(read_configure_credentials(Json{{"accessToken", 12345}, {"serverBaseUrl", ""}, {"deviceId", nullptr}})
                .serverBaseUrl,
            std::optional<std::string>(""));
  EXPECT_FALSE(read_configure_credentials(Json{{"accessToken", 12345}}).accessToken);
  // A payload that is not an object yields no credentials at all instead of an error.
  EXPECT_FALSE(read_configure_credentials(Json::array({"tok"})).accessToken);
  EXPECT_EQ(read_select_anchor_id(Json{{"anchorId", 5}}), "");
  EXPECT_EQ(read_select_anchor_id(Json{{"anchorId", "a"}}), "a");
  // A missing "enabled" counts as true, and the score is read as given; the limit on its size is
  // applied later, when the round starts.
  EXPECT_EQ(read_free_round_target(Json{{"score", 2000000000}}), (FreeRoundTarget{true, 2000000000}));
  // A fractional score is not rounded to 2; it reads as 0.
  EXPECT_EQ(read_free_round_target(Json{{"enabled", false}, {"score", 2.5}}), (FreeRoundTarget{false, 0}));
  // No target can be read from a non-object, which is kept apart from a target that is switched
  // off.
  EXPECT_EQ(read_free_round_target(Json::array()), std::nullopt);
  using Pairs = std::vector<std::pair<std::string, std::int64_t>>;
  // Only integers that fit the signed 64-bit type survive: 2.5 and "7" are dropped, and so is
  // 18446744073709551615, which is above the largest such value. The negative -3 is kept.
  EXPECT_EQ(collect_score_baseline_votes(Json{{"a", 5}, {"b", 2.5}, {"c", "7"}, {"d", -3}, {"e", 18446744073709551615u}}),
            (Pairs{{"a", 5}, {"d", -3}}));
  // 2.0 is a floating-point value in JSON, so it is not taken as round 2; -1 marks the number as
  // unreadable, while the adjustments are still read.
  EXPECT_EQ(read_round_adjustments_update(Json{{"roundNumber", 2.0}, {"adjustments", {{"a", 5}}}}),
            (RoundAdjustmentsUpdate{-1, {{"a", 5}}}));
  // An explicit 0 is kept here, as is the negative; the text "3" is dropped without affecting its
  // neighbours.
  EXPECT_EQ(read_round_adjustments_update(Json{{"roundNumber", 3}, {"adjustments", {{"a", 0}, {"b", "3"}, {"d", -4}}}}),
            (RoundAdjustmentsUpdate{3, {{"a", 0}, {"d", -4}}}));
  EXPECT_EQ(read_round_adjustments_update(Json::object()), RoundAdjustmentsUpdate{});
  const Json result_number = {{"result", 1}};
  const Json result_text = {{"result", "cancelled"}};
  // The reader takes a pointer because the payload is optional: null means that none was sent,
  // which gives the same empty answer as a result of the wrong type.
  EXPECT_EQ(read_finish_revive_result(&result_number), std::nullopt);
  EXPECT_EQ(read_finish_revive_result(&result_text), std::optional<std::string>("cancelled"));
  EXPECT_EQ(read_finish_revive_result(nullptr), std::nullopt);
}

}  // namespace
}  // namespace zelto::app

namespace zelto::app {
namespace {

// Starts from the PK payload and turns it into a free game with two anchors, a1 at index 0 and a2
// at index 1, the positions that the score checks rely on. The mode tests below change it further.
Json free_payload(Json config = Json::object()) {
  Json payload = configure_payload();
  payload["roomTiktokId"] = "tt-room";
  payload["preset"]["mode"] = "free";
  payload["preset"]["anchors"] = Json::array({{{"id", "a1"}, {"name", "Anna"}}, {{"id", "a2"}, {"name", "Bea"}}});
  payload["preset"]["config"] = std::move(config);
  return payload;
}

bool post_gift(RuntimeService& service, engine::LiveGiftEvent gift) {
  // The job owns its gift because it runs later, on the actor, when the caller's copy may be gone;
  // the time is passed in when it runs.
  return service.post_job(engine::RuntimeJob([gift = std::move(gift)](engine::RuntimeManager& m, std::int64_t now) {
    return engine::run_gift_event_job(m, now, gift);
  }));
}

std::string missing_payload(const std::string& command) {
  return "invalid args `payload` for command `" + command + "`: command " + command + " missing required key payload";
}

// Every runtime command through the dispatcher by name: its argument
// errors, its answer without a game, and its answer in a free game (where
// the PK, multi-PK and sticker commands do not apply). "same" stands for the
// snapshot the game showed just before the command.
TEST(RuntimeCommands, EveryCommandAnswersByNameWithItsArgumentErrors) {
  const Json not_configured = {{"success", false}, {"error", "Runtime is not configured"}};
  // "same" is replaced by a comparison with the snapshot taken before the command, so no row has
  // to spell out a whole game.
  const Json unchanged = {{"success", true}, {"snapshot", "same"}};
  const Json no_sticker = {{"success", false}, {"error", "Current runtime does not support sticker gift assignment"}};
  const Json assign = {{"giftDetailId", "d1"}, {"anchorId", "a2"}, {"scope", "single"}};
  const Json sticker = {{"giftDetailId", "d1"}, {"anchorId", "a2"}, {"scope", "single"}};
  const Json bad_anchor = {
      {"success", false},
      {"error", "invalid select anchor payload: `anchorId`: invalid type: integer `7`, expected a string"}};
  const Json bad_adjustments = {
      {"success", false}, {"error", "invalid round adjustments payload: invalid type: string \"x\", expected a map"}};
  // One command with one body and its two expected answers; a command has several rows when its
  // argument errors differ.
  struct Row {
    std::string command;
    Json body;
    Json before_configure;  // the answer without a game
    Json in_free_game;      // the answer in an idle free round
  };
  // The columns show the order of the checks. A missing key is rejected and an unreadable payload
  // fails with the same text in both columns, so both come before the game is looked at. Only a
  // readable request gets "Runtime is not configured" or the free game's answer. The sticker
  // assignment differs: even without a game it answers that stickers are not supported.
  const std::vector<Row> rows{
      {"runtime_prepare", {}, not_configured, {{"success", true}, {"snapshot", "prepared"}}},
      {"runtime_enter_solo_fever", {}, not_configured, unchanged},
      {"runtime_solo_countdown_reset", {}, not_configured, unchanged},
      {"runtime_solo_countdown_step", {}, not_configured, unchanged},
      {"runtime_select_anchor", {}, {{"rejected", missing_payload("runtime_select_anchor")}}, {{"rejected", missing_payload("runtime_select_anchor")}}},
      // A payload the command cannot use is refused before the game is asked.
      {"runtime_select_anchor", {{"payload", {{"anchorId", 7}}}}, bad_anchor, bad_anchor},
      {"runtime_select_anchor", {{"payload", {{"anchorId", "a9"}}}}, not_configured, unchanged},
      {"runtime_assign_gift", {}, {{"rejected", missing_payload("runtime_assign_gift")}}, {{"rejected", missing_payload("runtime_assign_gift")}}},
      {"runtime_assign_gift",
       {{"payload", {{"giftDetailId", "d1"}, {"anchorId", "a2"}}}},
       {{"success", false}, {"error", "invalid assign_gift payload: missing field `scope`"}},
       {{"success", false}, {"error", "invalid assign_gift payload: missing field `scope`"}}},
      {"runtime_assign_gift", {{"payload", assign}}, not_configured, unchanged},
      {"runtime_prepare_revive", {}, {{"rejected", missing_payload("runtime_prepare_revive")}}, {{"rejected", missing_payload("runtime_prepare_revive")}}},
      {"runtime_prepare_revive",
       {{"payload", Json::object()}},
       {{"success", false}, {"error", "invalid prepare_revive payload: missing field `targetScore`"}},
       {{"success", false}, {"error", "invalid prepare_revive payload: missing field `targetScore`"}}},
      {"runtime_prepare_revive", {{"payload", {{"targetScore", 50}}}}, not_configured, unchanged},
      {"runtime_ready_revive", {}, not_configured, unchanged},
      {"runtime_start_revive", {}, not_configured, unchanged},
      {"runtime_set_free_round_target", {}, {{"rejected", missing_payload("runtime_set_free_round_target")}}, {{"rejected", missing_payload("runtime_set_free_round_target")}}},
      {"runtime_set_free_round_target", {{"payload", {{"score", 20}}}}, not_configured, unchanged},
      {"runtime_resume_round", {}, {{"rejected", missing_payload("runtime_resume_round")}}, {{"rejected", missing_payload("runtime_resume_round")}}},
      {"runtime_set_free_score_baseline", {{"votes", Json::object()}}, {{"rejected", missing_payload("runtime_set_free_score_baseline")}}, {{"rejected", missing_payload("runtime_set_free_score_baseline")}}},
      {"runtime_set_free_score_baseline", {{"payload", {{"a1", 5}}}, {"votes", nullptr}}, not_configured, {{"success", true}, {"snapshot", "changed"}}},
      {"runtime_set_pk_win_streak",
       {{"value", 2.5}},
       {{"rejected", "invalid args `value` for command `runtime_set_pk_win_streak`: invalid type: floating point `2.5`, expected i64"}},
       {{"rejected", "invalid args `value` for command `runtime_set_pk_win_streak`: invalid type: floating point `2.5`, expected i64"}}},
      {"runtime_set_pk_win_streak", {{"value", -4}}, not_configured,
       {{"success", false}, {"error", "PK win streak cannot be changed now"}, {"snapshot", "same"}}},
      {"runtime_set_multi_pk_round_adjustments", {{"payload", {{"roundNumber", 1}, {"adjustments", {{"a1", 5}}}}}}, not_configured, unchanged},
      {"runtime_set_pk_round_adjustments", {}, {{"rejected", missing_payload("runtime_set_pk_round_adjustments")}}, {{"rejected", missing_payload("runtime_set_pk_round_adjustments")}}},
      {"runtime_set_pk_round_adjustments", {{"payload", "x"}}, bad_adjustments, bad_adjustments},
      {"runtime_pause_revive", {}, not_configured, unchanged},
      {"runtime_resume_revive", {}, not_configured, unchanged},
      {"runtime_cancel_revive", {}, not_configured, unchanged},
      {"runtime_finish_revive", {}, not_configured, unchanged},
      {"runtime_finish_revive", {{"payload", {{"result", 1}}}}, not_configured, unchanged},
      {"runtime_update_mode_settings",
       {{"payload", "x"}},
       {{"success", false}, {"error", "invalid mode settings: invalid type: string \"x\", expected struct RuntimeModeSettings"}},
       {{"success", false}, {"error", "invalid mode settings: invalid type: string \"x\", expected struct RuntimeModeSettings"}}},
      {"runtime_update_mode_settings", {{"payload", nullptr}}, not_configured, unchanged},
      {"runtime_assign_sticker_gift", {}, {{"rejected", missing_payload("runtime_assign_sticker_gift")}}, {{"rejected", missing_payload("runtime_assign_sticker_gift")}}},
      {"runtime_assign_sticker_gift",
       {{"payload", {{"anchorId", "a2"}}}},
       {{"success", false}, {"error", "invalid assign_sticker_gift payload: missing field `giftDetailId`"}},
       {{"success", false}, {"error", "invalid assign_sticker_gift payload: missing field `giftDetailId`"}}},
      {"runtime_assign_sticker_gift", {{"payload", sticker}}, no_sticker, no_sticker},
      {"runtime_refresh_preset_context",
       {{"payload", "x"}},
       {{"success", false}, {"error", "invalid refresh preset context payload: invalid type: string \"x\", expected struct RuntimeRefreshPresetContextPayload"}},
       {{"success", false}, {"error", "invalid refresh preset context payload: invalid type: string \"x\", expected struct RuntimeRefreshPresetContextPayload"}}},
      {"runtime_refresh_preset_context", {}, not_configured, unchanged},
  };

  // One harness serves all rows here, since without a game no command leaves anything behind for
  // the next.
  Harness h;
  // Before any configure, the events stay quiet and nothing is published.
  for (const Row& row : rows) EXPECT_EQ(h.invoke(row.command, row.body), row.before_configure) << row.command << " " << row.body;
  EXPECT_TRUE(h.payloads("runtime-event").empty());

  for (const Row& row : rows) {
    // A new game for each row, because preparing a round or setting a baseline would otherwise
    // change the starting point of the rows after it.
    Harness game;
    ASSERT_EQ(game.invoke("runtime_configure", {{"payload", free_payload()}})["success"], true);
    // Taken right before the command with the clock standing still, so any difference in the
    // answer is the command's doing.
    const Json before = game.invoke("runtime_get_snapshot")["snapshot"];
    Json answer = game.invoke(row.command, row.body);
    const std::string where = row.command + " " + row.body.dump();
    const Json& expected = row.in_free_game;
    if (expected.value("snapshot", Json()) == "same") {
      EXPECT_EQ(answer["snapshot"], before) << where;
      // Once checked, the snapshot is swapped for its marker, so the comparison below covers the
      // rest of the answer exactly, including keys that should not be there.
      answer["snapshot"] = "same";
    } else if (expected.value("snapshot", Json()) == "prepared") {
      EXPECT_EQ(answer["snapshot"]["roundPrepared"], true) << where;
      answer["snapshot"] = "prepared";
    } else if (expected.value("snapshot", Json()) == "changed") {
      EXPECT_TRUE(answer["snapshot"].is_object()) << where;
      // A score baseline must show in the snapshot; which fields change is left open.
      EXPECT_NE(answer["snapshot"], before) << where;
      answer["snapshot"] = "changed";
    }
    EXPECT_EQ(answer, expected) << where;
    // None of these commands announces an event in an idle free round, not even those that
    // succeed.
    EXPECT_TRUE(game.event_types().empty()) << where;
  }
}

TEST(RuntimeCommands, TheFreeGameTakesItsCommandsInPostingOrder) {
  Harness h;
  h.invoke("runtime_configure", {{"payload", free_payload()}});
  // A target stored now shows only at the next start.
  EXPECT_EQ(h.invoke("runtime_set_free_round_target", {{"payload", {{"score", 2000000000}}}})["snapshot"]["free"]["targetScore"],
            h.invoke("runtime_get_snapshot")["snapshot"]["free"]["targetScore"]);
  Json selected = h.invoke("runtime_select_anchor", {{"payload", {{"anchorId", "a2"}}}});
  // Before the start the active anchor may change, and that is announced; the same command during
  // the round, at the end of this test, is accepted but has no effect.
  EXPECT_EQ(selected["snapshot"]["activeAnchorId"], "a2");
  EXPECT_EQ(h.event_types(), (std::vector<std::string>{"ANCHOR_SWITCH"}));
  EXPECT_EQ(h.payloads("runtime-event").back()["payload"], (Json{{"eventType", "ANCHOR_SWITCH"}, {"anchorId", "a2"}}));
  Json started = h.invoke("runtime_start");
  // The stored 2000000000 exceeds the limit and is lowered to 999999999 when the round takes it
  // over. The payload named no "enabled", which counts as true.
  EXPECT_EQ(started["snapshot"]["free"]["targetScore"], 999999999);
  EXPECT_EQ(started["snapshot"]["free"]["targetScoreEnabled"], true);
  // A running round keeps its anchor.
  EXPECT_EQ(h.invoke("runtime_select_anchor", {{"payload", {{"anchorId", "a1"}}}})["snapshot"]["activeAnchorId"], "a2");
}

TEST(RuntimeCommands, AMultiPkGameTakesItsCorrectionsAndBookingsThroughTheCommands) {
  Harness h;
  // Without a countdown the round lasts until the test ends it.
  Json payload = free_payload({{"multiPk", {{"countdownEnabled", false}}}});
  payload["preset"]["mode"] = "multi_pk";
  payload["preset"]["anchors"].push_back({{"id", "a3"}, {"name", "Cleo"}});
  Json configured = h.invoke("runtime_configure", {{"payload", payload}});
  // One position for each anchor: the two of the free payload and the third added above.
  EXPECT_EQ(configured["snapshot"]["multiPk"]["positions"].size(), 3u);
  h.invoke("runtime_start");
  Json adjusted = h.invoke("runtime_set_multi_pk_round_adjustments",
                           {{"payload", {{"roundNumber", 1}, {"adjustments", {{"a2", 4}, {"a1", 0}}}}}});
  // The 0 for a1 is accepted but not stored, so only real corrections appear.
  EXPECT_EQ(adjusted["snapshot"]["multiPk"]["roundAdjustments"], (Json{{"a2", 4}}));
  // The correction decides the round: no gift scored, yet a2 wins.
  h.invoke("runtime_end");
  EXPECT_EQ(h.event_types(), (std::vector<std::string>{"ROUND_START", "ROUND_END"}));
  // `Json{"a2"}` is an array of one string, matching the event's list of winners.
  EXPECT_EQ(h.payloads("runtime-event").back()["payload"]["winnerAnchorIds"], (Json{"a2"}));
  Json refused = h.invoke("runtime_assign_gift", {{"payload", {{"giftDetailId", "m1"}, {"anchorId", "ghost"}, {"scope", "single"}}}});
  // Neither the gift "m1" nor the anchor "ghost" exists, yet the command counts as a success; the
  // finished round keeps its winner, as the next check shows.
  EXPECT_EQ(refused["success"], true) << refused.dump();
  EXPECT_EQ(refused["snapshot"]["multiPk"]["roundRecords"][0]["winnerAnchorIds"], (Json{"a2"}));
  Json bad = h.invoke("runtime_assign_gift", {{"payload", {{"anchorId", 5}}}});
  EXPECT_EQ(bad["success"], false);
  // The wrongly typed anchor is reported although the gift id and the scope are missing as well: a
  // type error comes before the missing fields.
  EXPECT_EQ(bad["error"], "invalid assign_gift payload: invalid type: integer `5`, expected a string");
}

TEST(RuntimeCommands, APkGamePlaysItsRoundAndTakesItsCommandsByName) {
  Harness h(true, true);
  // "d1" is made a defender gift, and further down a1 is made the defender, so a "d1" gift must
  // count for the anchor at index 0.
  Json payload = free_payload({{"pk", {{"countdownDuration", 60}, {"advantage", "draw"},
                                        {"defenderGiftIds", {"d1"}}, {"attackerGiftIds", {"k1"}},
                                        {"revive", {{"enabled", true}, {"requiredWinStreak", 2}, {"countdownSeconds", 30}}}}}});
  payload["preset"]["mode"] = "pk";
  payload["modeSettings"] = {{"pk", {{"defenderIds", {"a1"}}, {"attackerIds", {"a2"}}}}};
  Json configured = h.invoke("runtime_configure", {{"payload", payload}});
  ASSERT_EQ(configured["success"], true) << configured.dump();
  EXPECT_EQ(configured["snapshot"]["pk"]["defenderIds"], (Json{"a1"}));
  EXPECT_EQ(h.invoke("runtime_start")["success"], true);
  // A defender gift scores for the defender's anchor.
  engine::LiveGiftEvent gift = rose("m1");
  gift.giftId = "d1";
  // Posted without waiting; the snapshot request that follows queues behind it and so already sees
  // the score.
  ASSERT_TRUE(post_gift(*h.service, gift));
  Json scored = h.invoke("runtime_get_snapshot");
  // One gift of 10 diamonds scores 10 for the defender a1, and the attacker a2 stays at 0.
  EXPECT_EQ(scored["snapshot"]["anchors"][0]["roundScore"], 10) << scored["snapshot"]["anchors"].dump();
  EXPECT_EQ(scored["snapshot"]["anchors"][1]["roundScore"], 0);
  // Accepted in a PK round, whereas the free game in the table above refuses the same command.
  Json streak = h.invoke("runtime_set_pk_win_streak", {{"value", 3}});
  EXPECT_EQ(streak["success"], true) << streak.dump();
  Json adjusted = h.invoke("runtime_set_pk_round_adjustments",
                           {{"payload", {{"roundNumber", 1}, {"adjustments", {{"a2", 4}}}}}});
  EXPECT_EQ(adjusted["success"], true) << adjusted.dump();
  Json ended = h.invoke("runtime_end");
  EXPECT_EQ(ended["success"], true) << ended.dump();
  Json finish = h.invoke("runtime_finish_revive", {{"payload", {{"result", "success"}}}});
  // Asks for no more than a reply object; whether a revive was there to finish is not part of this
  // check.
  EXPECT_TRUE(finish.is_object()) << finish.dump();
  Json snapshot = h.invoke("runtime_get_snapshot");
  EXPECT_EQ(snapshot["success"], true);
}

TEST(RuntimeCommands, AStickerGameScoresAndReassignsItsGiftsThroughTheCommands) {
  Harness h;
  Json payload = free_payload(
      {{"sticker", {{"countdownDuration", 60},
                    {"pages", {{{"page", "A"},
                                {"slots", {{{"sourceType", "anchor_exclusive"}, {"slotIndex", 0}, {"anchorId", "a1"}},
                                           {{"sourceType", "anchor_exclusive"}, {"slotIndex", 1}, {"anchorId", "a2"}}}}}}}}}});
  payload["preset"]["mode"] = "sticker";
  // Each anchor owns one gift id, matching its exclusive slot on page A; the rose's own id belongs
  // to neither.
  payload["preset"]["anchors"][0]["exclusiveGiftId"] = "7934";
  payload["preset"]["anchors"][1]["exclusiveGiftId"] = "5487";
  ASSERT_EQ(h.invoke("runtime_configure", {{"payload", payload}})["snapshot"]["mode"], "sticker");
  h.invoke("runtime_start");
  engine::LiveGiftEvent gift = rose("m1");
  gift.giftId = "7934";
  ASSERT_TRUE(post_gift(*h.service, gift));
  // The viewer now follows a1: their next, ordinary gift scores for a1 too.
  ASSERT_TRUE(post_gift(*h.service, rose("m2")));
  Json scored = h.invoke("runtime_get_snapshot");
  // 10 from a1's exclusive gift plus 10 from the rose that followed it.
  EXPECT_EQ(scored["snapshot"]["anchors"][0]["score"], 20);
  EXPECT_EQ(scored["snapshot"]["anchors"][1]["score"], 0);
  // An anchor's exclusive gift stays where it is; the followed one moves.
  Json refused = h.invoke("runtime_assign_sticker_gift",
                          {{"payload", {{"giftDetailId", "m1"}, {"anchorId", "a2"}, {"scope", "single"}}}});
  EXPECT_EQ(refused, (Json{{"success", false}, {"error", "Sticker gift assignment failed"}}));
  Json moved = h.invoke("runtime_assign_sticker_gift",
                        {{"payload", {{"giftDetailId", "m2"}, {"anchorId", "a2"}, {"scope", "single"}}}});
  // On failure the dump is cut to 400 characters to keep the message readable.
  ASSERT_EQ(moved["success"], true) << moved.dump().substr(0, 400);
  // Moving the one gift "m2" takes its 10 points along: 20 and 0 become 10 and 10.
  EXPECT_EQ(moved["snapshot"]["anchors"][0]["score"], 10);
  EXPECT_EQ(moved["snapshot"]["anchors"][1]["score"], 10);
}

TEST(RuntimeService, KeepsServingAfterAFailedOrThrowingJob) {
  Harness h;
  h.invoke("runtime_configure", {{"payload", free_payload()}});
  EXPECT_EQ(h.invoke("runtime_assign_gift", {{"payload", Json::array()}})["success"], false);
  auto thrown = h.vt.run(h.service->call(engine::RuntimeJob([](engine::RuntimeManager&, std::int64_t) -> engine::RuntimeJobOutput {
    throw std::runtime_error("boom");
  })));
  // The call itself succeeds because a reply arrived; the job's failure is inside that reply. This
  // differs from a stopped actor, where no reply can come.
  ASSERT_TRUE(thrown && thrown->ok());
  // The exception ends the job and not the actor, and its text is passed on in the error.
  EXPECT_EQ(**thrown, (Json{{"success", false}, {"error", "runtime job failed: boom"}}));
  EXPECT_EQ(h.invoke("runtime_start")["snapshot"]["roundStatus"], "running");
  ASSERT_TRUE(post_gift(*h.service, rose("m1")));
  h.vt.run_ready();
  // The gift is scored as usual, so neither failure disturbed the game.
  EXPECT_EQ(h.invoke("runtime_get_snapshot")["snapshot"]["anchors"][0]["score"], 10);
}

// A job whose update of the combo high-water marks fails half-way, as an
// allocation failure inside the booking leaves them.
engine::RuntimeJob failing_high_water_update() {
  return engine::RuntimeJob([](engine::RuntimeManager& m, std::int64_t) -> engine::RuntimeJobOutput {
    // The flag marks the combo marks as half-updated. With it set, the actor ends after this job,
    // whereas the throwing job in the test above is only reported.
    m.combo_high_water.failed = true;
    throw std::bad_alloc();
  });
}

TEST(RuntimeService, AFailedHighWaterUpdateStopsTheActorAndNothingElse) {
  Harness h;
  h.invoke("runtime_configure", {{"payload", free_payload()}});
  h.invoke("runtime_start");
  auto failed = h.vt.run(h.service->call(failing_high_water_update()));
  ASSERT_TRUE(failed && failed->ok());
  // The caller that ran into the failure still gets its answer before the actor ends.
  EXPECT_EQ(**failed, (Json{{"success", false}, {"error", "combo high-water poisoned"}}));
  // The actor has ended: every command answers as a stopped actor, and posts fail.
  for (const char* command : {"runtime_get_snapshot", "runtime_start", "runtime_dispose"})
    EXPECT_EQ(h.invoke(command), (Json{{"success", false}, {"error", "runtime actor stopped"}})) << command;
  EXPECT_FALSE(post_gift(*h.service, rose("m1")));
  ::testing::internal::CaptureStderr();
  h.service->update_access_token("abc");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[RuntimeService] update_access_token 投递失败:runtime actor 已停止\n");
  // The process lives on, and so does the rest of the program's work.
  bool ran = false;
  // Runs unrelated work on the same loop. The flag is handed over as a parameter, and `vt.run`
  // finishes before `ran` goes out of scope.
  h.vt.run([](bool& flag) -> boost::asio::awaitable<void> {
    flag = true;
    co_return;
  }(ran));
  EXPECT_TRUE(ran);
}

TEST(RuntimeService, MessagesQueuedBehindTheFailureAreDroppedWithTheActor) {
  Harness h;
  h.invoke("runtime_configure", {{"payload", free_payload()}});
  h.invoke("runtime_start");
  const auto events_before = h.payloads("runtime-event").size();
  // The failing job, the gift and the read are all queued before the loop runs, so the last two
  // are waiting when the actor ends.
  ASSERT_TRUE(h.service->post_job(failing_high_water_update()));
  ASSERT_TRUE(post_gift(*h.service, rose("m1")));
  // Sent through the raw sender to keep the receiving end: `call` would turn the dropped reply
  // into its error text.
  auto [reply_tx, reply_rx] = oneshot<Json>();
  ASSERT_TRUE(h.service->sender().send(RuntimeServiceMessage{
      std::move(reply_tx), RuntimeServiceMessage::Job{}, engine::RuntimeJob(&engine::run_runtime_get_snapshot_job)}));
  h.vt.run_ready();
  // The queued caller's reply is dropped unanswered ("runtime actor dropped reply").
  auto reply = h.vt.run(reply_rx.wait());
  ASSERT_TRUE(reply);
  // The wait ended, but with an empty result, which is how a reply dropped unanswered arrives.
  EXPECT_FALSE(*reply);
  // No new event shows that the queued gift was never run.
  EXPECT_EQ(h.payloads("runtime-event").size(), events_before);
  EXPECT_EQ(h.invoke("runtime_get_snapshot"), (Json{{"success", false}, {"error", "runtime actor stopped"}}));
}

TEST(RuntimeService, LikeAndCommentPostsReachTheGame) {
  Harness h;
  // 50 likes make one vote, and a cooldown of 0 seconds keeps the comment rule from holding
  // anything back.
  const Json votes = {{"interactiveVote", {{"enabled", true}, {"likesPerVote", 50}, {"commentCooldownSeconds", 0}}}};
  h.invoke("runtime_configure", {{"payload", free_payload(votes)}});
  h.invoke("runtime_start");
  const auto like = testing::vic_likes("l1", 100);
  EXPECT_TRUE(h.service->post_like_event_job(like));
  EXPECT_TRUE(h.service->post_comment_event_job(testing::val_comments("c1")));
  h.vt.run_ready();
  // One event for each message, not for each vote: the like message brings two votes but is
  // announced once.
  EXPECT_EQ(h.event_types(), (std::vector<std::string>{"ROUND_START", "INTERACTION_VOTE", "INTERACTION_VOTE"}));
  const Json vote = h.invoke("runtime_get_snapshot")["snapshot"]["free"]["interactiveVote"];
  // 100 likes at 50 per vote give 2; the comment "go anna" names an anchor and gives 1.
  EXPECT_EQ(vote["likeVotes"], 2);
  EXPECT_EQ(vote["commentVotes"], 1);

  h.actor.abort();
  h.vt.run_ready();
  EXPECT_FALSE(h.service->post_like_event_job(like)) << "dropped once the actor is gone";
}

TEST(RuntimeService, ThrottledGiftsShareOneWrittenSnapshotPerJob) {
  Harness h;
  h.invoke("runtime_configure", {{"payload", free_payload()}});
  h.invoke("runtime_start");
  const auto widget_base = h.widgets->states.size();
  // Each gift has its own message id. The temporary string lives until the end of the statement,
  // and by then `rose` has copied the text.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(post_gift(*h.service, rose(("m" + std::to_string(i)).c_str())));
  h.vt.run_ready();
  // Within 100 ms of the start's push every gift state waits in the slot.
  EXPECT_EQ(h.widgets->states.size(), widget_base);
  h.vt.advance(100ms);
  // Five gifts lead to a single push, since each newer state replaced the one waiting.
  ASSERT_EQ(h.widgets->states.size(), widget_base + 1);
  // Five roses of 10 make 50; a smaller score would mean that an older state had been sent.
  EXPECT_EQ(h.widgets->states.back()["anchors"][0]["score"], 50) << "the newest state";
  EXPECT_EQ(h.payloads("runtime-state").back()["payload"]["anchors"][0]["score"], 50);
}

// The flush deadline comes due while gifts wait in the queue: the waiting
// gift goes first and its newer state is the one published, the held-back
// one is never sent on its own; the last gift's state follows 100 ms later.
TEST(RuntimeService, AFlushDueWhileGiftsWaitPublishesTheNewestState) {
  Harness h;
  h.invoke("runtime_configure", {{"payload", free_payload()}});
  h.invoke("runtime_start");
  const auto widget_base = h.widgets->states.size();
  ASSERT_TRUE(post_gift(*h.service, rose("m1")));
  h.vt.run_ready();
  ASSERT_EQ(h.widgets->states.size(), widget_base) << "held back: within 100 ms of the start's push";
  ASSERT_TRUE(post_gift(*h.service, rose("m2")));
  ASSERT_TRUE(post_gift(*h.service, rose("m3")));
  // Moves the clock alone, unlike `vt.advance`, so that on the next run the flush deadline and the
  // two queued gifts are ready together.
  h.vt.clock.advance(100ms);  // the actor has not run since the gifts came
  h.vt.run_ready();
  ASSERT_EQ(h.widgets->states.size(), widget_base + 1);
  // "m1" and "m2" make 20. The state of 10 that was waiting is replaced before it can go out, and
  // "m3" arrives inside the new spacing and is held back.
  EXPECT_EQ(h.widgets->states.back()["anchors"][0]["score"], 20);
  h.vt.advance(100ms);
  ASSERT_EQ(h.widgets->states.size(), widget_base + 2);
  // The clock is now 200 ms past the start, and the state with all three gifts is due.
  EXPECT_EQ(h.widgets->states.back()["anchors"][0]["score"], 30);
  EXPECT_EQ(h.payloads("runtime-state").size(), h.widgets->states.size()) << "the pages get the same states";
}

// A shutdown queued among jobs: the jobs before and after it run in order
// and are answered, the uplink gets its shutdown after the configure's
// connect and no connect after it, and the actor keeps serving.
TEST(RuntimeService, AShutdownQueuedAmongJobsLetsEveryJobRunInOrder) {
  Harness h;
  const Json payload = configure_payload();
  // Uses the raw sender so that all four messages are in the queue before the actor runs; by
  // default a message carries no reply.
  auto send = [&](RuntimeServiceMessage::Kind kind, engine::RuntimeJob job, OneShotSender<Json> reply = {}) {
    return h.service->sender().send(RuntimeServiceMessage{std::move(reply), std::move(kind), std::move(job)});
  };
  auto [done_tx, done_rx] = oneshot<std::uint64_t>();
  auto [reply_tx, reply_rx] = oneshot<Json>();
  // The credentials travel as the message's kind beside the configure job, as the service's own
  // configure sends them.
  ASSERT_TRUE(send(read_configure_credentials(payload),
                   engine::RuntimeJob([payload](engine::RuntimeManager& m, std::int64_t now) {
                     return engine::run_runtime_configure_job(m, now, payload);
                   })));
  // Each message runs a job first, so the shutdown brings one that does nothing.
  ASSERT_TRUE(send(RuntimeServiceMessage::Shutdown{std::move(done_tx), 1500ms},
                   engine::RuntimeJob(&engine::noop_runtime_job)));
  ASSERT_TRUE(send(RuntimeServiceMessage::Job{}, engine::RuntimeJob(&engine::run_runtime_start_job)));
  ASSERT_TRUE(send(RuntimeServiceMessage::Job{}, engine::RuntimeJob(&engine::run_runtime_get_snapshot_job),
                   std::move(reply_tx)));
  h.vt.run_ready();
  auto reply = h.vt.run(reply_rx.wait());
  ASSERT_TRUE(reply && *reply);
  EXPECT_EQ((**reply)["snapshot"]["roundStatus"], "running");
  const auto& calls = h.uplink->calls;
  const auto shutdown = std::find(calls.begin(), calls.end(), "shutdown");
  ASSERT_NE(shutdown, calls.end());
  // The search stops at the shutdown, so reaching it would mean that no connect had come before.
  EXPECT_NE(std::find(calls.begin(), shutdown, "connect room-1/cfg-1"), shutdown);
  // The recorder keeps reporting itself as not connected, so the two later jobs would each be a
  // reason to connect; after a shutdown neither does.
  EXPECT_EQ(std::find(shutdown, calls.end(), "connect room-1/cfg-1"), calls.end());
  h.uplink->shutdown_reply.send(2);
  auto count = h.vt.run(done_rx.wait());
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, std::optional<std::uint64_t>(2));
  // A shutdown flushes the uplink but does not end the actor, which still answers the command
  // below.
  EXPECT_FALSE(h.actor.finished());
  EXPECT_EQ(h.invoke("runtime_get_snapshot")["success"], true);
}

// The last handle goes while jobs wait and a state is held back: the jobs
// still run, their callers are answered, then the actor ends.
TEST(RuntimeService, TheLastHandleGoingWithJobsQueuedRunsThemThenEnds) {
  VirtualTime vt;
  auto [tx, rx] = channel<RuntimeServiceMessage>();
  // Only the clock is set: the actor must also run its jobs without a page, widgets or an uplink.
  RuntimeServiceDeps deps;
  deps.clock = &vt.clock;
  auto actor = spawn(vt.executor(), run_runtime_service(std::move(deps), std::move(rx)), "runtime service");
  auto reply = std::make_shared<std::optional<Json>>();
  {
    // Takes over the only sending end, so the end of this block closes the queue.
    RuntimeService service(std::move(tx));
    const Json payload = free_payload();
    ASSERT_TRUE(service.post_job(engine::RuntimeJob([payload](engine::RuntimeManager& m, std::int64_t now) {
      return engine::run_runtime_configure_job(m, now, payload);
    })));
    ASSERT_TRUE(service.post_job(engine::RuntimeJob(&engine::run_runtime_start_job)));
    for (const char* id : {"m1", "m2", "m3"}) ASSERT_TRUE(post_gift(service, rose(id)));
    auto [reply_tx, reply_rx] = oneshot<Json>();
    ASSERT_TRUE(service.sender().send(RuntimeServiceMessage{std::move(reply_tx), RuntimeServiceMessage::Job{},
                                                            engine::RuntimeJob(&engine::run_runtime_get_snapshot_job)}));
    // The waiter is spawned now but first runs with the loop below. It owns the receiver as a
    // parameter, because the local one goes with the block.
    spawn(vt.executor(),
          [](OneShotReceiver<Json> answer, std::shared_ptr<std::optional<Json>> out) -> boost::asio::awaitable<void> {
            *out = co_await answer.wait();
          }(std::move(reply_rx), reply));
  }  // the last handle goes, with everything still queued
  vt.run_ready();
  ASSERT_TRUE(reply->has_value());
  // 30 means that all three gifts ran before the snapshot request, although the handle was already
  // gone.
  EXPECT_EQ((**reply)["snapshot"]["anchors"][0]["score"], 30);
  EXPECT_TRUE(actor.finished());
  vt.clock.advance(1s);
  // No timer may remain for a state that can no longer be published; a leftover sleeper would
  // outlive the actor that waits on it.
  EXPECT_EQ(vt.clock.sleepers(), 0u) << "the held-back state's wait ends with the actor";
}

// The page's state comes from blocks kept between states: after gifts that
// fill several blocks, combos that grow one entry and new viewers, the state
// is still exactly the snapshot the job answers.
TEST(RuntimeService, TheStateOfALongRoundIsTheSnapshotItself) {
  Harness h;
  h.invoke("runtime_configure", {{"payload", free_payload()}});
  h.invoke("runtime_start");
  // Counts across the batches, so message ids never repeat.
  int sent = 0;
  auto gifts = [&](int count, bool combo) {
    for (int i = 0; i < count; ++i, ++sent) {
      auto gift = rose(("m" + std::to_string(sent)).c_str(), combo);
      // 300 viewers take turns: the first batch brings all of them in, and later gifts add to
      // known viewers.
      gift.userId = "u" + std::to_string(sent % 300);
      gift.nickname = "viewer " + std::to_string(sent % 300);
      if (combo) gift.repeatCount = i + 1;
      ASSERT_TRUE(post_gift(*h.service, gift));
    }
    h.vt.run_ready();
    // Longer than the 100 ms spacing, so the newest state has been sent before it is compared.
    h.vt.advance(200ms);
  };
  for (const auto& [count, combo] : {std::pair{700, false}, {5, true}, {1, false}, {300, false}}) {
    gifts(count, combo);
    // The answer is written separately from the page's state, which makes it the reference for the
    // comparison.
    const Json reply = h.invoke("runtime_get_snapshot");
    ASSERT_TRUE(reply["snapshot"].is_object());
    EXPECT_EQ(h.payloads("runtime-state").back(), (Json{{"payload", reply["snapshot"]}, {"type", "state"}}))
        << count << " gifts";
  }
  // The single gifts alone number 700 + 1 + 300 = 1001, so the list is long enough whatever the
  // combo batch adds.
  EXPECT_GE(h.payloads("runtime-state").back()["payload"]["free"]["currentRoundGiftDetails"].size(), 1000u);
}

TEST(RuntimeService, WidgetsAndTheUplinkShareOneWrittenTrimmedSnapshot) {
  Harness h;
  h.invoke("runtime_configure", {{"payload", free_payload()}});
  h.invoke("runtime_start");
  // Checked first because two null pointers would also compare equal below.
  ASSERT_NE(h.widgets->last_state, nullptr);
  EXPECT_EQ(h.widgets->last_state, h.uplink->last_state) << "one object, not a copy per consumer";
}

// A gift whose state is held back hands the uplink its events with only
// what queuing them reads of the snapshot; those values are the newest
// state's. A published state's events share its trimmed snapshot.
TEST(RuntimeService, TheEventsOfAHeldBackStateCarryTheValuesTheUplinkReadsOfIt) {
  Harness h;
  h.invoke("runtime_configure", {{"payload", free_payload()}});
  h.invoke("runtime_start");
  ASSERT_FALSE(h.uplink->events.empty());
  // Pointer equality: an event of a published state must not bring another copy of the snapshot.
  EXPECT_EQ(h.uplink->event_snapshots.back(), h.uplink->last_state) << "the start's state was sent";
  const auto states = h.uplink->states.size();
  for (int i = 0; i < 3; ++i) {
    const auto events = h.uplink->events.size();
    ASSERT_TRUE(post_gift(*h.service, rose(("m" + std::to_string(i)).c_str())));
    h.vt.run_ready();
    ASSERT_GT(h.uplink->events.size(), events);
    const Json whole = h.invoke("runtime_get_snapshot")["snapshot"];
    // Built the long way, by writing the whole snapshot, trimming it and picking out what queuing
    // reads, to compare with what the actor prepared directly.
    const Json expected = uplink::uplink_event_context(strip_snapshot_detail_lists(whole));
    for (auto at = events; at < h.uplink->events.size(); ++at) {
      ASSERT_NE(h.uplink->event_snapshots[at], nullptr);
      // Compared by value, since no trimmed state was sent whose object the events could share.
      EXPECT_EQ(*h.uplink->event_snapshots[at], expected) << "gift " << i;
    }
    // 10, 20 and 30 after the three gifts: the values must be the newest state's, although that
    // state itself is still waiting.
    EXPECT_EQ(expected["free"]["currentRoundScore"], 10 * (i + 1));
  }
  EXPECT_EQ(h.uplink->states.size(), states) << "every gift within the uplink's spacing";
}

// The widgets take an event without its revive lists, the pages and the
// uplink (which cuts them itself) take it whole; an event without them
// reaches all three as it is.
TEST(RuntimeService, OnlyTheWidgetsTakeAnEventWithoutItsReviveLists) {
  Harness h;
  h.invoke("runtime_configure", {{"payload", free_payload()}});
  h.invoke("runtime_start");
  const Json revive = {{"eventType", "REVIVE_END"},
                       {"revive", {{"giftDetails", {1}}, {"r", 1}, {"userContributions", {2}}}}};
  const Json gift = {{"eventType", "GIFT_RECEIVED"}, {"revive", {{"r", 2}}}};
  // The job returns events and no snapshot, so the check concerns the relaying of events alone.
  // Capturing by reference holds because `vt.run` waits for the job to finish.
  auto done = h.vt.run(h.service->call(engine::RuntimeJob([&](engine::RuntimeManager&, std::int64_t) {
    engine::RuntimeJobOutput out;
    out.events = {revive, gift};
    return out;
  })));
  ASSERT_TRUE(done && done->ok());
  const std::vector<Json> whole = {revive, gift};
  const std::vector<Json> cut = {{{"eventType", "REVIVE_END"}, {"revive", {{"r", 1}}}}, gift};
  ASSERT_GE(h.widgets->events.size(), 2u);
  // Only the last two are compared, since the round's start has already put an event before them.
  EXPECT_EQ(std::vector<Json>(h.widgets->events.end() - 2, h.widgets->events.end()), cut);
  ASSERT_GE(h.uplink->events.size(), 2u);
  // The revive lists are still present here; the uplink gets the event as the job made it.
  EXPECT_EQ(std::vector<Json>(h.uplink->events.end() - 2, h.uplink->events.end()), whole);
  const auto pages = h.payloads("runtime-event");
  ASSERT_GE(pages.size(), 2u);
  EXPECT_EQ(pages[pages.size() - 2], (Json{{"payload", revive}, {"type", "event"}}));
  EXPECT_EQ(pages.back(), (Json{{"payload", gift}, {"type", "event"}}));
}

TEST(ToolStateEvents, WithoutAWidgetServerOnlyThePagesGetTheState) {
  testing::AppFixture f("tool-state-none");
  engine::LuckyDrawRuntimeState state;
  // The null pointer stands for an absent widget server cell; the call must neither fail nor hold
  // back the page's event.
  emit_lucky_draw_state(*f.app, nullptr, state);
  ASSERT_EQ(f.shell.emitted().size(), 1u);
  EXPECT_EQ(f.shell.emitted()[0].event, "additional-runtime-lucky-draw-state");
}

TEST(TicketAdjustmentsSync, StoresObjectsOnlyOnceTheWidgetServerIsReady) {
  VirtualTime vt;
  testing::AppFixture f("ticket-sync");
  // Registered while still empty: the command finds the cell but no running server in it.
  auto cell = std::make_shared<widget::LocalWidgetState>();
  f.app->services().add<widget::LocalWidgetState>(cell);
  const CommandTable table = build_command_table();
  const CommandEntry* entry = table.find("runtime_sync_ticket_adjustments");
  ASSERT_NE(entry, nullptr);
  auto invoke = [&](Json body) {
    auto args = extract_args(*entry, std::move(body));
    CommandContext ctx{f.app, shell::Caller{"main", "zelto://localhost", "", true}, entry->name};
    auto answer = vt.run(entry->task(std::move(ctx), std::move(*args)));
    return answer && answer->ok() ? **answer : Json("rejected");
  };
  const Json not_ready = {{"success", false}, {"error", "local widget server not ready"}};
  // The payload is a valid object, so the refusal can only come from the missing server.
  EXPECT_EQ(invoke(Json{{"payload", Json::object()}}), not_ready);

  auto started = widget::start_widget_server(vt.executor(), vt.clock);
  // Copied before the handle is moved into the cell; the test needs it at the end to look into the
  // store.
  auto server = started.handle.server;
  ASSERT_TRUE(cell->set(std::move(started.handle)));
  const Json invalid = {{"success", false}, {"error", "invalid ticket adjustments payload"}};
  // A missing payload gets past the argument check for this command and is refused by the command
  // itself.
  EXPECT_EQ(invoke(Json::object()), invalid);
  EXPECT_EQ(invoke(Json{{"payload", {1, 2}}}), invalid);
  EXPECT_EQ(invoke(Json{{"payload", {{"configId", "a"}}}}), (Json{{"success", true}}));
  EXPECT_EQ(invoke(Json{{"payload", "x"}}), invalid);
  // The store is read under the server's lock, which has to be awaited, hence the small coroutine.
  auto stored = vt.run([](std::shared_ptr<widget::WidgetServer> s) -> boost::asio::awaitable<Json> {
    auto guard = co_await s->lock_store();
    co_return guard->ticket_adjustments().value_or(Json());
  }(server));
  // Still the object sent before the last call: the refused "x" did not overwrite it.
  EXPECT_EQ(stored, std::optional<Json>(Json{{"configId", "a"}}));
}

}  // namespace
}  // namespace zelto::app
