// The goal actor through its commands and inputs, without a vendor service:
// no credentials are set, so every vendor call fails at once and
// registrations are ready only when they came with a snapshot.

#include "interaction_goals/tests/goal_service_harness.hpp"

#include <regex>

namespace zelto::app::testing {
namespace {

using Json = nlohmann::json;

// The harness starts in the constructor, and gtest builds a new fixture for each test, so each
// body begins with its own running actor and nothing carries over between tests.
struct GoalServiceTest : ::testing::Test {
  GoalServiceTest() : h("goal-service") { h.start(); }
  GoalServiceHarness h;
};

// One registration comes with a snapshot and is ready, the other without one and stays restoring,
// so both refusal paths can be reached. All rows run against the same actor; a row that changed
// anything would therefore break the rows after it.
TEST_F(GoalServiceTest, ActionErrorsComeWithTheStateAndLeaveTheRegistration) {
  h.configure({goal_config("ready", true), goal_config("restoring", false)});
  struct Row {
    const char* command;
    Json payload;
    const char* error;
  };
  // The rows also fix the order of the checks. An unknown id is reported before an unknown command
  // ("nope" with "jump" gives the not-loaded text), while "jump" on a ready id gives the
  // unknown-command text. Kinds are case-sensitive, so "Gift" is refused. An upsert without a
  // configuration counts as a room mismatch here because configure has already bound a room.
  const Row rows[] = {
      {"additional_runtime_interaction_goal_upsert_config", {{"config", goal_config("x", true, {}, "other")}},
       "直播间已经切换"},
      {"additional_runtime_interaction_goal_upsert_config", Json::object(), "直播间已经切换"},
      {"additional_runtime_interaction_goal_command", {{"configId", "nope"}, {"command", "start"}}, "互动目标配置未装载"},
      {"additional_runtime_interaction_goal_command", {{"configId", "nope"}, {"command", "jump"}}, "互动目标配置未装载"},
      {"additional_runtime_interaction_goal_command", {{"configId", "ready"}, {"command", "pause"}}, "互动目标未在统计中"},
      {"additional_runtime_interaction_goal_command", {{"configId", "ready"}, {"command", "jump"}}, "未知命令: jump"},
      {"additional_runtime_interaction_goal_command", {{"configId", "restoring"}, {"command", "start"}}, "not_ready"},
      {"additional_runtime_interaction_goal_command", {{"configId", "restoring"}, {"command", "reset"}}, "not_ready"},
      {"additional_runtime_interaction_goal_set_current", {{"configId", "ready"}, {"kind", "Gift"}, {"current", 3}},
       "未知目标: Gift"},
      {"additional_runtime_interaction_goal_set_current", {{"configId", "restoring"}, {"kind", "like"}, {"current", 3}},
       "not_ready"},
      {"additional_runtime_interaction_goal_set_current", {{"configId", "gone"}, {"kind", "like"}, {"current", 3}},
       "互动目标配置未装载"},
  };
  for (const Row& row : rows) {
    const Json answer = h.invoke(row.command, row.payload);
    EXPECT_EQ(answer["success"], false) << row.error;
    EXPECT_EQ(answer["error"], row.error);
    EXPECT_EQ(answer["state"], h.last_state()) << row.error << ": the reply carries the state it emitted";
    // The ready registration is checked after every row, even when the row addressed another id:
    // status 0, like count 0 and still two runtimes mean that the refusal had no side effect.
    EXPECT_EQ(answer["state"]["runtimes"]["ready"]["status"], 0) << row.error;
    EXPECT_EQ(answer["state"]["runtimes"]["ready"]["goals"]["like"]["current"], 0) << row.error;
    EXPECT_EQ(answer["state"]["runtimes"].size(), 2u) << row.error;
  }
}

TEST_F(GoalServiceTest, AnUnknownActionEmitsTheStateAndStillTakesTheCredentials) {
  // The count is taken before the call because comparing with the last state alone would also pass
  // if the action had emitted nothing.
  const auto before = h.states().size();
  auto answer = h.vt.run(h.service->send_command("remove", {{"accessToken", "t"}, {"serverBaseUrl", "http://127.0.0.1:9"}}));
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (Json{{"success", false}, {"error", "未知操作"}, {"state", h.last_state()}}));
  EXPECT_EQ(h.states().size(), before + 1);
}

// The three capped rows fit one rule: the result is the smaller of the new value and the larger of
// old value and target. With target 10, 3 to 15 gives 10, 12 to 15 stays at 12, and 12 to 11 gives
// 11. A count already past the target is thus never raised, but it can be lowered.
TEST_F(GoalServiceTest, SetCurrentClampsAndStopsAtTheTargetUnlessCountingContinues) {
  struct Row {
    const char* name;
    Json config;
    const char* kind;
    std::int64_t old;
    Json current;
    std::int64_t expected;
  };
  const Json capped = {{"continue_counting", false}, {"goals", {{"like", {{"target", 10}}}}}};
  const Json open = {{"continue_counting", true}, {"goals", {{"like", {{"target", 10}}}}}};
  // Values are rounded and held within 0 to 999,999,999, and a string counts as 0 even when it
  // holds digits. The huge unsigned value does not fit a signed 64-bit integer; read as one it
  // would turn negative and end at 0 instead of the upper limit. Rows with an empty configuration
  // run on the defaults, under which counting goes on past the target.
  const Row rows[] = {
      {"1.5 rounds", Json::object(), "like", 0, 1.5, 2},
      {"negative", Json::object(), "like", 4, -5, 0},
      {"a string", Json::object(), "like", 4, "7", 0},
      {"2e9", Json::object(), "like", 0, 2e9, 999'999'999},
      {"huge unsigned", Json::object(), "follow", 0, 18446744073709551615ull, 999'999'999},
      {"past the target from 3", capped, "like", 3, 15, 10},
      {"past the target from 12", capped, "like", 12, 15, 12},
      {"below an old value past the target", capped, "like", 12, 11, 11},
      {"continue counting", open, "like", 3, 15, 15},
  };
  for (const Row& row : rows) {
    // The old value set while counting continues, then the row's configuration.
    h.configure({goal_config("c", true, open)});
    // The old value has to be set under the open configuration: with the cap in force, going from
    // 0 to 12 would stop at 10 and the rows that start at 12 could not be set up.
    ASSERT_EQ(h.set_current("c", row.kind, row.old)["success"], true) << row.name;
    // Configuring the same id again swaps the settings but keeps the count, although the element
    // carries a snapshot again. Without that the old value would be lost here.
    h.configure({goal_config("c", true, row.config)});
    const Json answer = h.set_current("c", row.kind, row.current);
    EXPECT_EQ(answer["success"], true) << row.name;
    EXPECT_EQ(answer["error"], nullptr) << row.name;
    EXPECT_EQ(answer["state"]["runtimes"]["c"]["goals"][row.kind]["current"], row.expected) << row.name;
  }
}

TEST_F(GoalServiceTest, SessionsStartPauseResumeAndReset) {
  h.configure({goal_config("c", true)});
  // The virtual clock is set to a known time so that started_at can be compared exactly.
  h.vt.clock.set_now_ms(1'700'000'123'000);
  Json view = h.command("c", "start")["state"]["runtimes"]["c"];
  const std::string session = view["session_id"];
  // The pattern is a version 4 UUID without dashes: 12 + 1 + 3 + 1 + 15 = 32 hex digits, with the
  // version digit 4 in 13th place and the variant digit in 17th.
  EXPECT_TRUE(std::regex_match(session, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))) << session;
  EXPECT_EQ(view["started_at"], 1'700'000'123'000);
  EXPECT_EQ(view["status"], 1);
  h.service->push_live_event("r", "gift", {{"user", {{"userId", "u1"}}}});
  // Live events are only posted by the push; the actor has to run before their effect can be read.
  h.vt.run_ready();
  EXPECT_EQ(h.command("c", "pause")["state"]["runtimes"]["c"]["status"], 2);
  EXPECT_EQ(h.command("c", "pause")["error"], "互动目标未在统计中");
  view = h.command("c", "start")["state"]["runtimes"]["c"];
  EXPECT_EQ(view["session_id"], session) << "a paused session resumes";
  EXPECT_EQ(view["goals"]["gift"]["current"], 1);
  // The gift goal counts distinct senders, not gifts, so a second gift from u1 must leave the
  // count at 1.
  h.service->push_live_event("r", "gift", {{"user", {{"userId", "u1"}}}});
  h.vt.run_ready();
  EXPECT_EQ(h.runtime_view("c")["goals"]["gift"]["current"], 1) << "the sender is remembered across the pause";

  view = h.command("c", "reset")["state"]["runtimes"]["c"];
  EXPECT_EQ(view["status"], 0);
  EXPECT_EQ(view["session_id"], "");
  EXPECT_EQ(view["started_at"], nullptr);
  EXPECT_EQ(view["goals"]["gift"]["current"], 0);
  // Starting after a reset opens a new session with a new id, unlike starting after a pause, which
  // goes on with the old one.
  view = h.command("c", "start")["state"]["runtimes"]["c"];
  EXPECT_NE(view["session_id"], session);
  h.service->push_live_event("r", "gift", {{"user", {{"userId", "u1"}}}});
  h.vt.run_ready();
  EXPECT_EQ(h.runtime_view("c")["goals"]["gift"]["current"], 1) << "a new session counts the sender again";
}

TEST_F(GoalServiceTest, SettingAUserGoalToZeroLetsItsViewersCountAgain) {
  h.configure({goal_config("c", true)});
  h.command("c", "start");
  for (const char* kind : {"gift", "follow"}) {
    h.service->push_live_event("r", kind, {{"user", {{"userId", "u1"}}}});
    h.vt.run_ready();
    // Setting 0 must also forget who was counted. If u1 stayed on the list, the next event would
    // be taken for a repeat and the count would stay at 0 instead of going back to 1.
    h.set_current("c", kind, 0);
    h.service->push_live_event("r", kind, {{"user", {{"userId", "u1"}}}});
    h.vt.run_ready();
    EXPECT_EQ(h.runtime_view("c")["goals"][kind]["current"], 1) << kind;
  }
}

TEST_F(GoalServiceTest, ConfigureReplacesTheRoomsListAndKeepsCountingState) {
  h.configure({goal_config("a", true), goal_config("b", true)});
  h.command("a", "start");
  h.set_current("a", "like", 7);
  // The id appears twice, first without and then with a snapshot, and "b" is missing. The
  // duplicate folds into one registration, "b" is dropped, and the snapshot does not overwrite the
  // running status 1 or the like count 7.
  Json state = h.configure({goal_config("a", false, {{"opacity", 30}}), goal_config("a", true, {{"opacity", 40}})});
  EXPECT_FALSE(state.contains("success")) << "a successful configure answers the state alone";
  EXPECT_EQ(state, h.last_state());
  EXPECT_EQ(state["runtimes"].size(), 1u);
  EXPECT_EQ(state["runtimes"]["a"]["opacity"], 40) << "the second element replaces the first's configuration";
  EXPECT_EQ(state["runtimes"]["a"]["status"], 1);
  EXPECT_EQ(state["runtimes"]["a"]["goals"]["like"]["current"], 7);

  // A list of the wrong shape is refused and drops nothing; an empty one
  // replaces the room's list.
  const Json held = h.last_state();
  Json refused = h.invoke("additional_runtime_interaction_goal_configure", {{"roomTiktokId", "r"}, {"configs", "x"}});
  EXPECT_EQ(refused["success"], false);
  EXPECT_EQ(refused["error"], "invalid configs payload: invalid type: string \"x\", expected a sequence");
  EXPECT_EQ(refused["state"], held);
  state = h.invoke("additional_runtime_interaction_goal_configure", {{"roomTiktokId", "r"}, {"configs", Json::array()}});
  EXPECT_EQ(state["runtimes"], Json::object());
  EXPECT_EQ(state["roomTiktokId"], "r");
}

TEST_F(GoalServiceTest, UpsertConfigFollowsTheRoomOfItsFirstConfiguration) {
  Json state = h.invoke("additional_runtime_interaction_goal_upsert_config", Json::object());
  EXPECT_EQ(state["runtimes"], Json::object()) << "no configuration, no room: the state alone";
  // A configuration with an empty id registers nothing. It must not bind a room either, or the
  // following upsert for "r2" would be refused as a room switch.
  state = h.invoke("additional_runtime_interaction_goal_upsert_config", {{"config", goal_config("", true)}});
  EXPECT_EQ(state["runtimes"], Json::object());
  state = h.invoke("additional_runtime_interaction_goal_upsert_config", {{"config", goal_config("a", true, {}, "r2")}});
  EXPECT_EQ(state["roomTiktokId"], "r2");
  EXPECT_EQ(state["configs"]["a"]["widgetToken"], "w-a");
  // The replacement carries no snapshot, yet the registration must stay ready: only token and
  // settings are taken over.
  Json replaced = goal_config("a", false, {{"direction", "horizontal"}}, "r2");
  replaced["widgetToken"] = "w2";
  state = h.invoke("additional_runtime_interaction_goal_upsert_config", {{"config", replaced}});
  EXPECT_EQ(state["configs"]["a"]["widgetToken"], "w2");
  EXPECT_EQ(state["runtimes"]["a"]["direction"], "horizontal");
  EXPECT_EQ(state["runtimes"]["a"]["restore_state"], "ready") << "an update keeps the restored state";
}

TEST_F(GoalServiceTest, ALiveEventEmitsOnceAndOnlyWhenACountChanged) {
  h.configure({goal_config("a", true), goal_config("b", true), goal_config("idle", true)});
  h.command("a", "start");
  h.command("b", "start");
  const auto before = h.states().size();
  // Two registrations count the same like, but the actor emits one state for the event, not one
  // for each registration.
  h.service->push_live_event("r", "like", {{"id", "m1"}, {"like", {{"count", 3}}}});
  h.vt.run_ready();
  ASSERT_EQ(h.states().size(), before + 1);
  EXPECT_EQ(h.runtime_view("a")["goals"]["like"]["current"], 3);
  EXPECT_EQ(h.runtime_view("b")["goals"]["like"]["current"], 3);
  // Three events that must change nothing: a repeated message id, a like for another room, and a
  // kind that no goal counts. With no count changed, no state may go out.
  h.service->push_live_event("r", "like", {{"id", "m1"}, {"like", {{"count", 3}}}});
  h.service->push_live_event("elsewhere", "like", {{"id", "m2"}, {"like", {{"count", 3}}}});
  h.service->push_live_event("r", "share", {{"user", {{"userId", "u"}}}});
  h.vt.run_ready();
  EXPECT_EQ(h.states().size(), before + 1);
}

TEST_F(GoalServiceTest, LogoutForgetsEverythingAndEmitsAnEmptyState) {
  h.configure({goal_config("a", true)});
  h.service->clear_user_state();
  h.vt.run_ready();
  // The whole object is compared, so the room id has to be cleared along with the registrations.
  EXPECT_EQ(h.last_state(), (Json{{"roomTiktokId", ""}, {"runtimes", Json::object()}, {"configs", Json::object()}}));
}

TEST_F(GoalServiceTest, ACommandWithoutPayloadIsRefusedByTheBridge) {
  // Here the argument object itself is empty, so the payload key is missing. The refusal arrives
  // under "rejected" and not as a success/error reply with a state.
  EXPECT_EQ(h.invoke_body("additional_runtime_interaction_goal_command", Json::object())["rejected"],
            "invalid args `payload` for command `additional_runtime_interaction_goal_command`: command "
            "additional_runtime_interaction_goal_command missing required key payload");
}

TEST_F(GoalServiceTest, EveryCommandAnswersStoppedOnceTheActorIsGone) {
  h.stop();
  // Empty payloads are enough because the stopped answer comes whatever the payload holds.
  // Comparing whole objects also shows that this reply has no state.
  for (const char* command :
       {"additional_runtime_interaction_goal_configure", "additional_runtime_interaction_goal_upsert_config",
        "additional_runtime_interaction_goal_command", "additional_runtime_interaction_goal_set_current"})
    EXPECT_EQ(h.invoke(command, Json::object()), (Json{{"error", "互动目标运行态已停止"}, {"success", false}})) << command;
}

}  // namespace
}  // namespace zelto::app::testing
