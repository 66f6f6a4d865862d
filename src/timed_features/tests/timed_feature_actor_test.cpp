/*
 * Drives the actor behind timers and gift goals directly, with no threads or network: time comes
 * from a manual clock, and state events and uploads are appended to vectors that the tests read
 * back. Commands and live events change a runtime and mark it for upload; the command itself, a
 * tick or sync_due then hands the upload to the recorder. The test plays the server by passing a
 * result back through apply_api_result. Until it does, an ordinary runtime sends nothing more, so
 * a test that expects another upload must first answer the one under way. Logout is the exception
 * and sends a pending change regardless.
 */
#include "timed_features/timed_feature_actor.hpp"

#include "core/clock.hpp"
#include "core/testing/test_clock.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zelto::app {
namespace {

using nlohmann::json;

// The actor's state on a manual clock, with its state events and uploads recorded.
struct ActorFixture {
  // The clock and the two vectors are declared before the actor, because it is built on the clock
  // and its callbacks write to the vectors.
  ManualClock clock{kTestT0};
  std::vector<std::pair<std::string, json>> emitted;
  std::vector<TimedFeatureUpload> uploads;
  TimedFeatureActor actor{clock, [this](const std::string& e, const json& p) { emitted.emplace_back(e, p); },
                          [this](TimedFeatureUpload u) {
                            // Nothing is sent and the returned handle is empty; the upload stays
                            // open until the test calls succeed or fail_upload with it.
                            uploads.push_back(std::move(u));
                            return TaskHandle{};
                          }};

  // The offset counts from the start time and not from the current time, so at(900) followed by
  // at(1000) ends at 1000. Moving the clock alone changes nothing in the actor; tick() has to
  // follow.
  void at(std::int64_t offset) { clock.set_now_ms(kTestT0 + offset); }
  json command(const char* feature, const char* action, json payload) {
    return actor.handle_command(feature, action, payload);
  }
  // The default id suits the timers; for a gift goal the id "g1" has to be passed.
  json run(const char* feature, const char* sub, const char* id = "t1") {
    return command(feature, "command", {{"configId", id}, {"command", sub}});
  }
  // Keys are the feature, a colon and the id, such as "timer:t1". The lookup expects a registered
  // runtime.
  TimedFeatureRuntime& rt(const std::string& key) { return actor.registry.at(key); }
  // Sends a whole new configuration set with one timer and the credentials, so calling it again
  // starts a new generation even for the same id. Tests with several timers send their own
  // configure.
  void configure_timer(json config, const char* id = "t1", const char* room = "room") {
    command("timer", "configure",
            {{"roomTiktokId", room},
             {"accessToken", "tok"},
             {"serverBaseUrl", "https://vendor.example"},
             {"configs", json::array({{{"id", id}, {"roomTiktokId", room}, {"config", std::move(config)}}})}});
  }
  void configure_goal(json config, const char* id = "g1") {
    command("gift-rank", "configure",
            {{"roomTiktokId", "room"},
             {"accessToken", "tok"},
             {"serverBaseUrl", "https://vendor.example"},
             {"configs", json::array({{{"id", id}, {"roomTiktokId", "room"}, {"config", std::move(config)}}})}});
  }
  // Key, revision, generation and acknowledged sequence are echoed from the upload. The actor uses
  // them to find the runtime, to see whether it changed meanwhile, to discard outdated results and
  // to drop the events that were carried.
  void succeed(const TimedFeatureUpload& u, json data = json::object()) {
    actor.apply_api_result({u.key, std::move(data), u.revision, u.generation, u.acked_seq});
  }
  // The same echo with a failure as its data, which makes the actor back off.
  void fail_upload(const TimedFeatureUpload& u) {
    actor.apply_api_result({u.key, fail("boom"), u.revision, u.generation, u.acked_seq});
  }
};

// The message id is also the event id, so two calls with the same id stand for one message
// delivered twice. Fields in `extra` are added to the gift or replace its defaults.
json gift(const char* msg_id, json gift_id, json extra = json::object()) {
  json g{{"msgId", msg_id}, {"giftId", std::move(gift_id)}, {"unitPrice", 1}};
  g.update(extra);
  return {{"id", msg_id}, {"user", {{"userId", "u1"}}}, {"gift", g}};
}

TEST(TimedFeatureCommands, AnswerTheirErrorTextsWithTheState) {
  ActorFixture f;
  f.configure_timer({{"type", "countdown"}, {"durationSeconds", 60}});
  // The rows need a timer of each kind: a plain countdown "t1", a "clock" and a marathon "m", none
  // of them started.
  f.command("timer", "configure",
            {{"roomTiktokId", "room"},
             {"configs", json::array({{{"id", "t1"}, {"roomTiktokId", "room"}, {"config", {{"durationSeconds", 60}}}},
                                      {{"id", "clock"}, {"roomTiktokId", "room"}, {"config", {{"type", "clock"}}}},
                                      {{"id", "m"}, {"roomTiktokId", "room"}, {"config", {{"type", "marathon"}}}}})}});
  f.configure_goal({{"items", json::array()}});
  struct Row {
    const char* feature;
    const char* action;
    json payload;
    const char* error;
  };
  // The first two rows fix the order of the checks: an unregistered id is reported before an
  // unknown action. No row may change a timer, since the start after the loop relies on t1 being
  // idle.
  const Row rows[] = {
      {"timer", "command", {{"configId", "none"}, {"command", "start"}}, "配置尚未注册"},
      {"timer", "bogus", {{"configId", "none"}}, "配置尚未注册"},
      {"timer", "bogus", {{"configId", "t1"}}, "未知操作"},
      {"timer", "command", {{"configId", "t1"}, {"command", "jump"}}, "未知命令"},
      {"timer", "command", {{"configId", "t1"}, {"command", "pause"}}, "当前未运行"},
      {"timer", "command", {{"configId", "clock"}, {"command", "reset"}}, "当前时间无需启动或暂停"},
      {"timer", "adjust", {{"configId", "t1"}, {"amountSeconds", 5}}, "仅加时计时支持调整"},
      {"timer", "adjust", {{"configId", "m"}, {"amountSeconds", 5}}, "计时器尚未开始"},
      {"gift-rank", "command", {{"configId", "g1"}, {"command", "start"}}, "请先添加礼物"},
      {"gift-rank", "adjust-item", {{"configId", "g1"}, {"itemId", "x"}}, "未找到礼物"},
      {"gift-rank", "adjust-item", {{"configId", "none"}}, "配置尚未注册"},
      {"gift-rank", "upsert-config", {{"config", {{"id", "g2"}, {"roomTiktokId", "other"}}}}, "直播间已经切换"},
  };
  for (const Row& row : rows) {
    const json answer = f.command(row.feature, row.action, row.payload);
    EXPECT_EQ(answer["success"], false) << row.action << row.payload.dump();
    EXPECT_EQ(answer["error"], row.error) << row.action << row.payload.dump();
    // A refusal still carries the feature's full state next to the error text.
    EXPECT_TRUE(answer["state"]["runtimes"].is_object()) << row.action;
  }
  const json ok = f.run("timer", "start");
  EXPECT_EQ(ok["success"], true);
  EXPECT_TRUE(ok["error"].is_null());
  EXPECT_EQ(ok["state"]["runtimes"]["t1"]["status"], "running");
  // The second start is refused because the first one took effect; it does not restart the
  // countdown.
  EXPECT_EQ(f.run("timer", "start")["error"], "已经运行中");
  EXPECT_EQ(f.emitted.back().first, "additional-runtime-timer-state");
}

// Follows one countdown through all its states on a clock set by hand.
TEST(TimedFeatureCommands, StartPauseAndResetMoveTheClock) {
  ActorFixture f;
  f.configure_timer({{"durationSeconds", 60}});
  f.run("timer", "start");
  f.at(10'000);
  f.run("timer", "pause");
  f.at(600'000);
  f.run("timer", "start");  // a paused countdown continues
  // 10 s ran before the pause, so 60000 - 10000 = 50000 are left; the 590 s spent paused cost
  // nothing.
  EXPECT_EQ(f.rt("timer:t1").remaining_ms, 50'000);
  // Continuing keeps the time of the first start.
  EXPECT_EQ(f.rt("timer:t1").state["startedAt"], kTestT0);
  // With 50 s left at 600 s the countdown runs out at 650 s; it is the tick at 700 s that marks it
  // as ended.
  f.at(700'000);
  f.actor.tick();
  EXPECT_EQ(f.rt("timer:t1").state["status"], "ended");
  f.run("timer", "start");  // an ended countdown starts again from its duration
  EXPECT_EQ(f.rt("timer:t1").remaining_ms, 60'000);
  f.run("timer", "reset");
  EXPECT_EQ(f.rt("timer:t1").state["status"], "idle");
}

TEST(TimedFeatureCommands, APausedMarathonCutToZeroIsNotStarted) {
  ActorFixture f;
  f.configure_timer({{"type", "marathon"}, {"durationSeconds", 10}});
  f.run("timer", "start");
  f.run("timer", "pause");
  // Taking 20 s from the remaining 10 s is accepted and stops at zero. Unlike an ended countdown,
  // the paused marathon does not go back to its duration, so the start below is refused.
  EXPECT_EQ(f.command("timer", "adjust", {{"configId", "t1"}, {"amountSeconds", -20}})["success"], true);
  EXPECT_EQ(f.run("timer", "start")["error"], "剩余时间为零");
  EXPECT_EQ(f.rt("timer:t1").state["status"], "paused");
}

// An adjustment has two effects that may differ: the time really added, which the limit clips, and
// the amount shown, which stays as asked.
TEST(TimedFeatureCommands, AdjustShowsTheRequestedAmountAndRevivesAnEndedMarathon) {
  ActorFixture f;
  f.configure_timer({{"type", "marathon"}, {"durationSeconds", 10}, {"addLimitMinutes", 1}});
  f.run("timer", "start");
  f.at(10'000);
  f.actor.tick();
  ASSERT_EQ(f.rt("timer:t1").state["status"], "ended");
  // 90.5 s is rounded to 91 s and shown as 91000 ms, while the remaining time goes from 0 to the
  // limit of one minute, 60000 ms.
  const json answer = f.command("timer", "adjust", {{"configId", "t1"}, {"amountSeconds", 90.5}});
  const json& view = answer["state"]["runtimes"]["t1"];
  EXPECT_EQ(view["status"], "running");
  EXPECT_EQ(view["remainingMs"], 60'000);  // clipped to the one-minute limit
  EXPECT_EQ(view["adjustMs"], 91'000);      // shown as asked
  EXPECT_EQ(view["events"].back()["adjustMs"], 91'000);
  // The revived marathon must not keep the end time of its first run.
  EXPECT_TRUE(view["endedAt"].is_null());
}

// A goal started afresh takes its configured duration, and a paused one goes on with what was
// left.
TEST(TimedFeatureCommands, GiftRankStartUsesTheDurationUnlessPaused) {
  ActorFixture f;
  f.configure_goal({{"items", json::array({{{"id", "i1"}, {"gift_id", "g"}}})}, {"time", {{"time_duration", 30}}}});
  f.run("gift-rank", "start", "g1");
  f.at(10'000);
  f.run("gift-rank", "pause", "g1");
  f.run("gift-rank", "start", "g1");
  // The 30 s duration less the 10 s run before the pause; the full duration would show 30000.
  EXPECT_EQ(f.rt("gift-rank:g1").remaining_ms, 20'000);
  f.configure_goal({{"items", json::array({{{"id", "i1"}, {"gift_id", "g"}}})},
                    {"time", {{"time_duration", 0}, {"time_status", 0}}}},
                   "g2");
  EXPECT_EQ(f.run("gift-rank", "start", "g2")["success"], true);  // no countdown, no remaining time needed
}

TEST(TimedFeatureConfigure, KeepsListedRuntimesOfTheRoomAndUpdatesThemInPlace) {
  ActorFixture f;
  f.configure_timer({{"durationSeconds", 60}});
  f.configure_goal({{"items", json::array()}});
  f.run("timer", "start");
  // This second set lists t1 with a new duration and a new t2 whose snapshot is unknown. The
  // running t1 is updated without losing its state, while t2 is not taken in.
  const json state = f.command("timer", "configure",
                               {{"roomTiktokId", "room"},
                                {"configs", json::array({{{"id", "t1"}, {"roomTiktokId", "room"},
                                                          {"config", {{"durationSeconds", 90}}}},
                                                         {{"id", "t2"}, {"snapshotUnknown", true}}})}});
  EXPECT_EQ(state["runtimes"]["t1"]["status"], "running");  // same type, running: no reset
  EXPECT_FALSE(state["runtimes"].contains("t2"));
  EXPECT_EQ(state["configs"]["t1"]["config"]["durationSeconds"], 90);
  EXPECT_EQ(state["roomTiktokId"], "room");

  // A configure for another room that lists nothing drops every timer. It acts on its own feature
  // only, so the goal of the first room is still registered afterwards.
  const json other = f.command("timer", "configure", {{"roomTiktokId", "room2"}});
  EXPECT_EQ(other, (json{{"roomTiktokId", "room2"}, {"runtimes", json::object()}, {"configs", json::object()}}));
  EXPECT_EQ(f.actor.registry.count("gift-rank:g1"), 1u);
}

// An upsert's id is read as the configure reads it: a number is its decimal
// text, so both name the same runtime; an id of no such kind is refused.
TEST(TimedFeatureUpsert, ANumericIdIsItsDecimalText) {
  struct Row {
    const char* feature;
    json id;
    const char* key;    // the runtime the upsert updates or adds, or nullptr
    const char* error;  // the refusal, or nullptr
  };
  // Against the registered 42, the number and the text "42" update it, and the other valid ids add
  // a runtime. 9007199254740993 is 2^53 + 1, which a double cannot hold, so it would change its
  // last digit if it passed through floating point.
  const Row rows[] = {
      {"timer", 42, "timer:42", nullptr},
      {"timer", "42", "timer:42", nullptr},
      {"timer", -7, "timer:-7", nullptr},
      {"gift-rank", 42, "gift-rank:42", nullptr},
      {"gift-rank", 9007199254740993u, "gift-rank:9007199254740993", nullptr},
      {"timer", true, nullptr, "invalid config payload: `id`: invalid type: boolean `true`, expected a string"},
      {"gift-rank", json(), nullptr, "invalid config payload: missing field `id`"},
  };
  for (const Row& row : rows) {
    // Each row starts from a new actor with one runtime, so the registry size tells an update from
    // an addition.
    ActorFixture f;
    f.command(row.feature, "configure",
              {{"roomTiktokId", "room"},
               {"configs", json::array({{{"id", 42}, {"roomTiktokId", "room"}, {"config", json::object()}}})}});
    const json answer = f.command(row.feature, "upsert-config",
                                  {{"config", {{"id", row.id}, {"roomTiktokId", "room"}, {"config", json::object()}}}});
    const std::string shown = std::string(row.feature) + " " + row.id.dump();
    if (row.error) {
      EXPECT_EQ(answer["success"], false) << shown;
      EXPECT_EQ(answer["error"], row.error) << shown;
      // A refused upsert leaves the registry as it was.
      EXPECT_EQ(f.actor.registry.size(), 1u) << shown;
      continue;
    }
    // An accepted upsert has no "success" field in its answer; only a refusal carries one.
    EXPECT_FALSE(answer.contains("success")) << shown << ": " << answer.dump();
    EXPECT_EQ(f.actor.registry.count(row.key), 1u) << shown;
    EXPECT_EQ(f.actor.registry.size(), std::string(row.key).ends_with(":42") ? 1u : 2u) << shown;
    // The id is the part of the key behind the colon. A reset by this text shows that commands
    // reach a runtime registered under a number.
    const std::string id = std::string(row.key).substr(std::string(row.key).find(':') + 1);
    EXPECT_EQ(f.run(row.feature, "reset", id.c_str())["success"], true) << shown;
  }
}

// Sends the same registration three times: to a running goal, to a running goal with applyCounts,
// and after a reset. Each time more of it is taken over.
TEST(TimedFeatureUpsert, MergesRunningGoalCountsUnlessAskedToApplyThem) {
  ActorFixture f;
  const json items = json::array({{{"id", "i1"}, {"gift_id", "g"}, {"target_count", 10}},
                                  {{"id", "i2"}, {"gift_id", "h"}, {"target_count", 10}}});
  f.configure_goal({{"items", items}, {"completion_action", 2}, {"time", {{"time_duration", 100}}}});
  f.run("gift-rank", "start", "g1");
  // Ten gifts complete i1, whose target is 10, and leave a deferred action for it; i2 stands at 4
  // of 10.
  f.actor.apply_live_event("room", "gift", gift("m1", "g", {{"repeatCount", 10}}), kTestT0);
  f.actor.apply_live_event("room", "gift", gift("m2", "h", {{"repeatCount", 4}}), kTestT0);
  ASSERT_EQ(f.rt("gift-rank:g1").deferred_item_actions.count("i1"), 1u);

  // The registration differs from the running goal in each respect at once: a lower count for i1,
  // another gift and a higher count for i2, another completion action and another duration.
  json next = items;
  next[0]["current_count"] = 1;
  next[1]["gift_id"] = "changed";
  next[1]["current_count"] = 7;
  const json registration{{"id", "g1"},
                          {"roomTiktokId", "room"},
                          {"config", {{"items", next}, {"completion_action", 3}, {"time", {{"time_duration", 5}}}}}};
  f.command("gift-rank", "upsert-config", {{"config", registration}});
  TimedFeatureRuntime& rt = f.rt("gift-rank:g1");
  // While the goal runs, its completion action and duration stay as they were. Item i1 keeps its
  // 10 against the 1 sent, and i2 goes from 4 to the 7 sent.
  EXPECT_EQ(rt.config["completion_action"], 2);
  EXPECT_EQ(rt.config["time"]["time_duration"], 100);
  EXPECT_EQ(rt.config["items"][0]["current_count"], 10);
  EXPECT_EQ(rt.config["items"][1]["current_count"], 7);
  // The merge must not lose the action still due for the completed item.
  EXPECT_EQ(rt.deferred_item_actions.count("i1"), 1u);

  // With applyCounts the count sent wins even when it is lower, so i1 falls from 10 to 1. The
  // completion action is still protected by the running goal.
  f.command("gift-rank", "upsert-config", {{"config", registration}, {"applyCounts", true}});
  EXPECT_EQ(f.rt("gift-rank:g1").config["items"][0]["current_count"], 1);
  EXPECT_EQ(f.rt("gift-rank:g1").config["completion_action"], 2);

  // Once reset, the goal no longer protects its settings: the new duration of 5 s becomes the
  // remaining time and the completion action changes to 3.
  f.run("gift-rank", "reset", "g1");
  f.command("gift-rank", "upsert-config", {{"config", registration}});
  EXPECT_EQ(f.rt("gift-rank:g1").remaining_ms, 5000);
  EXPECT_EQ(f.rt("gift-rank:g1").config["completion_action"], 3);
}

// One goal and one countdown receive the same stream of gifts; the rows build on each other, so
// their order matters.
TEST(TimedFeatureLiveEvents, CountEachMessageOnceAndOnlyComboIncreases) {
  ActorFixture f;
  f.configure_goal({{"items", json::array({{{"id", "i1"}, {"gift_id", "g"}, {"target_count", 1000}}})}});
  f.configure_timer({{"type", "countdown"}}, "plain");
  f.run("gift-rank", "start", "g1");
  auto count = [&] { return f.rt("gift-rank:g1").config["items"][0]["current_count"].get<int>(); };
  struct Row {
    json event;
    std::int64_t at;
    int total;
  };
  // Gifts with the same group and room belong to one combo, whose repeatCount is a running total
  // and not an increase.
  const json combo{{"isCombo", true}, {"groupId", "grp"}, {"roomId", "r"}};
  auto with = [&](json extra) {
    json e = combo;
    e.update(extra);
    return e;
  };
  // A quantity of 5 wins over a repeatCount of 3. In the combo, 3 adds 3 and the following 5 adds
  // only 2, giving 11; the same 5 again adds nothing. A fall to 2 counts as a new run and adds 2,
  // for 13. After the long gap the whole 4 is added, giving 17 and not 15.
  const Row rows[] = {
      {gift("a", "g", {{"repeatCount", 3}, {"quantity", 5}}), 0, 5},
      {gift("a", "g", {{"repeatCount", 3}, {"quantity", 5}}), 0, 5},  // the same message again
      {gift("b", "g"), 0, 6},
      {gift("c", "other"), 0, 6},
      {gift("d", "g", with({{"repeatCount", 3}})), 0, 9},
      {gift("e", "g", with({{"repeatCount", 5}})), 100, 11},
      {gift("f", "g", with({{"repeatCount", 5}})), 200, 11},
      {gift("h", "g", with({{"repeatCount", 2}})), 300, 13},
      {gift("i", "g", with({{"repeatCount", 4}})), 40'000, 17},  // the combo was forgotten after 30 s
  };
  for (const Row& row : rows) {
    f.actor.apply_live_event("room", "gift", row.event, kTestT0 + row.at);
    EXPECT_EQ(count(), row.total) << row.event.dump();
  }
  // A gift of another room carries a new message id and the right gift, so only the room can keep
  // it from counting.
  f.actor.apply_live_event("elsewhere", "gift", gift("z", "g"), kTestT0 + 40'000);
  EXPECT_EQ(count(), 17);
  // A countdown takes no part in live events and does not even remember their keys.
  EXPECT_TRUE(f.rt("timer:plain").recent_event_keys.order.empty());
  const std::size_t before = f.emitted.size();
  // Even a room without a runtime brings one state event for each feature, the timers first.
  f.actor.apply_live_event("nobody", "like", {{"like", {{"count", 1}}}}, kTestT0);
  ASSERT_EQ(f.emitted.size(), before + 2);
  EXPECT_EQ(f.emitted[before].first, "additional-runtime-timer-state");
  EXPECT_EQ(f.emitted[before + 1].first, "additional-runtime-gift-rank-state");
}

// Apart from the switches and likePer the marathon uses its defaults, which the sums show as 10 s
// for a follow, 1 s for each ten likes and 1 s for each gift.
TEST(TimedFeatureLiveEvents, ExtendARunningMarathonByLikesFollowsAndGifts) {
  ActorFixture f;
  f.configure_timer({{"type", "marathon"}, {"durationSeconds", 60}, {"addLimitEnabled", false},
                     {"likeEnabled", true}, {"likePer", 10}, {"followEnabled", true}, {"giftEnabled", true},
                     {"giftMode", "count"}});
  // An event that comes before the start is not made up for later, so this follow never adds time.
  f.actor.apply_live_event("room", "follow", {{"id", 1}}, kTestT0);
  EXPECT_EQ(f.rt("timer:t1").remaining_ms, 60'000);  // not running yet
  f.run("timer", "start");
  f.actor.apply_live_event("room", "follow", {{"id", 2}}, kTestT0);
  // 25 likes fill two steps and leave 5 over; the next 5 complete a third step. The remainder is
  // carried, so the likes add 3 s in all and not 2 s.
  f.actor.apply_live_event("room", "like", {{"id", 3}, {"like", {{"count", 25}}}}, kTestT0);
  f.actor.apply_live_event("room", "like", {{"id", 4}, {"like", {{"count", 5}}}}, kTestT0);
  f.actor.apply_live_event("room", "gift", gift("5", "x", {{"quantity", 2}}), kTestT0);
  EXPECT_EQ(f.rt("timer:t1").remaining_ms, 60'000 + 10'000 + 3'000 + 2'000);
  // The first follow without an id still adds its 10 s, from 75000 to 85000; the second shares its
  // key and is dropped as a repeat.
  f.actor.apply_live_event("room", "follow", {}, kTestT0);
  f.actor.apply_live_event("room", "follow", {}, kTestT0);  // no id: one key for both
  EXPECT_EQ(f.rt("timer:t1").remaining_ms, 85'000);
}

TEST(TimedFeatureSync, ThrottlesOrdinaryChangesAndWaitsForTheUploadUnderWay) {
  ActorFixture f;
  f.configure_goal({{"items", json::array({{{"id", "i1"}, {"gift_id", "g"}, {"target_count", 100}}})}});
  f.run("gift-rank", "start", "g1");
  ASSERT_EQ(f.uploads.size(), 1u);  // the start is sent at once
  // The start's upload has to be answered first; otherwise the gifts would wait for that answer
  // and not for the throttle.
  f.succeed(f.uploads[0]);
  // The gifts come at 0, 100 and 200 ms. The upload is due at 1000, so later gifts do not push it
  // back; counted from the last gift it would be due at 1200.
  for (int i = 0; i < 3; ++i) f.actor.apply_live_event("room", "gift", gift(std::to_string(i).c_str(), "g"), kTestT0 + i * 100);
  f.at(900);
  f.actor.tick();
  EXPECT_EQ(f.uploads.size(), 1u);
  f.at(1000);
  f.actor.tick();
  ASSERT_EQ(f.uploads.size(), 2u);
  // One upload carries the sum of all three gifts, in the item and in the contributor ranking
  // alike.
  EXPECT_EQ(f.uploads[1].body["config"]["items"][0]["current_count"], 3);
  EXPECT_EQ(f.uploads[1].body["contributor_rank"]["current_count"], 3);

  f.actor.apply_live_event("room", "gift", gift("late", "g"), kTestT0 + 1100);
  f.at(5000);
  f.actor.tick();
  EXPECT_EQ(f.uploads.size(), 2u);  // never while one is under way
  // The result names the revision that was sent, which is older than the runtime's since the late
  // gift. The sequence 7 is taken over, but the runtime stays marked for another upload.
  f.succeed(f.uploads[1], {{"seq", 7}});
  EXPECT_TRUE(f.rt("gift-rank:g1").dirty);  // it changed meanwhile
  EXPECT_EQ(f.rt("gift-rank:g1").state["seq"], 7);
  // More than a second has passed since the late gift, so the next tick sends it at once.
  f.actor.tick();
  ASSERT_EQ(f.uploads.size(), 3u);
  // An answer that is not an object still counts as a success, but it holds no sequence, so the
  // stored one becomes null.
  f.succeed(f.uploads[2], "not an object");
  EXPECT_FALSE(f.rt("gift-rank:g1").dirty);
  EXPECT_TRUE(f.rt("gift-rank:g1").state["seq"].is_null());
}

// Each round fails the open upload and checks the wait until the next.
TEST(TimedFeatureSync, BacksOffAfterEachFailureUpToAMinute) {
  ActorFixture f;
  f.configure_timer({});
  f.run("timer", "start");
  std::vector<std::int64_t> waits;
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(f.uploads.size(), static_cast<std::size_t>(i + 1));
    const std::int64_t failed_at = f.clock.now_ms();
    f.fail_upload(f.uploads.back());
    const std::int64_t retry = f.rt("timer:t1").sync_retry_at;
    waits.push_back(retry - failed_at);
    // One millisecond before the retry time nothing may be sent, and at the retry time exactly one
    // upload. The size check at the head of the next round would notice an upload too many or too
    // few.
    f.clock.set_now_ms(retry - 1);
    f.actor.tick();
    f.clock.set_now_ms(retry);
    f.actor.tick();
  }
  // The wait doubles from 5 s; the fifth would be 80 s and is cut to 60 s.
  EXPECT_EQ(waits, (std::vector<std::int64_t>{5000, 10000, 20000, 40000, 60000, 60000}));
  // A success clears the count of failures, so the failure after the pause waits 5 s again and not
  // another minute.
  f.succeed(f.uploads.back());
  EXPECT_EQ(f.rt("timer:t1").sync_failures, 0u);
  f.run("timer", "pause");
  const std::int64_t now = f.clock.now_ms();
  f.fail_upload(f.uploads.back());
  EXPECT_EQ(f.rt("timer:t1").sync_retry_at, now + 5000);
}

TEST(TimedFeatureSync, AcknowledgesOnlyTheEventsTheUploadCarried) {
  ActorFixture f;
  f.configure_timer({{"type", "marathon"}, {"addLimitEnabled", false}});
  f.run("timer", "start");
  // Made while the start's upload is open, so that upload does not carry this event, number 1, and
  // its answer must not remove it.
  f.command("timer", "adjust", {{"configId", "t1"}, {"amountSeconds", 1}});
  f.succeed(f.uploads[0]);
  // Applying a result sends nothing by itself; the change left over goes out with the next sync.
  ASSERT_EQ(f.uploads.size(), 1u);
  f.actor.sync_due();
  ASSERT_EQ(f.uploads.size(), 2u);
  EXPECT_EQ(f.uploads[1].acked_seq, 1u);
  // Event 2 arises while the upload that carries event 1 is open. Its answer acknowledges up to 1,
  // so only event 2 remains in the list.
  f.command("timer", "adjust", {{"configId", "t1"}, {"amountSeconds", 2}});
  f.succeed(f.uploads[1]);
  ASSERT_EQ(f.rt("timer:t1").events.size(), 1u);
  EXPECT_EQ(f.rt("timer:t1").events[0]["seq"], 2);
}

TEST(TimedFeatureSync, DiscardsResultsOfAnEarlierGeneration) {
  ActorFixture f;
  f.configure_timer({});
  f.run("timer", "start");
  ASSERT_EQ(f.uploads.size(), 1u);
  // Copied, because the vector grows with later uploads and the outdated result is sent after the
  // reconfiguration.
  const TimedFeatureUpload stale = f.uploads[0];
  // The key stays "timer:t1", so only the generation can show that the old upload belongs to the
  // earlier set.
  f.configure_timer({});  // a new configuration set
  const std::size_t events = f.emitted.size();
  f.succeed(stale);
  EXPECT_EQ(f.emitted.size(), events);  // discarded without a state event
  // The discarded result must not mark the new configuration as sent, yet it does end the upload
  // under way; otherwise the sync below would send nothing.
  EXPECT_TRUE(f.rt("timer:t1").dirty);
  f.actor.sync_due();
  EXPECT_EQ(f.uploads.size(), 2u);  // the runtime is free to upload again
}

TEST(TimedFeatureSync, WaitsForCredentialsOfTheFeature) {
  ActorFixture f;
  f.command("gift-rank", "configure",
            {{"roomTiktokId", "room"},
             {"configs", json::array({{{"id", "g1"}, {"roomTiktokId", "room"}, {"config", json::object()}}})}});
  f.command("gift-rank", "adjust-item", {{"configId", "g1"}, {"itemId", "x"}});
  f.actor.tick();
  EXPECT_TRUE(f.uploads.empty());
  // A reset is normally uploaded at once. Without credentials the change is kept and stays
  // pending.
  f.run("gift-rank", "reset", "g1");
  EXPECT_TRUE(f.uploads.empty());
  f.command("gift-rank", "bogus", {{"configId", "g1"}, {"accessToken", "tok"}, {"serverBaseUrl", ""}});
  f.actor.tick();
  EXPECT_TRUE(f.uploads.empty());  // both texts are needed
  // Credentials are taken from a command's payload even when its action is unknown. The pending
  // reset then goes out with the next tick.
  f.command("gift-rank", "bogus", {{"configId", "g1"}, {"accessToken", "tok"}, {"serverBaseUrl", "https://v"}});
  f.actor.tick();
  ASSERT_EQ(f.uploads.size(), 1u);
  EXPECT_EQ(f.uploads[0].credentials.server_base_url, "https://v");
  EXPECT_TRUE(f.uploads[0].body.contains("config"));
}

TEST(TimedFeatureLogout, SendsTheLastChangeAtOnceAndIgnoresLaterResults) {
  ActorFixture f;
  f.configure_goal({{"items", json::array({{{"id", "i1"}, {"gift_id", "g"}}})}});
  f.run("gift-rank", "start", "g1");
  f.succeed(f.uploads[0]);
  // The clock stays where it is from here on, so the upload that follows comes from the logout and
  // not from the throttle.
  f.actor.apply_live_event("room", "gift", gift("m", "g"), kTestT0);  // due a second later
  f.actor.clear_user_state();
  ASSERT_EQ(f.uploads.size(), 2u);
  EXPECT_EQ(f.uploads[1].body["config"]["items"][0]["current_count"], 1);
  EXPECT_TRUE(f.actor.registry.empty());
  // The credentials are dropped too, although the last upload still needs them; it carries its own
  // copy.
  EXPECT_TRUE(f.actor.feature_credentials.empty());
  EXPECT_EQ(f.emitted.back().second,
            (json{{"roomTiktokId", nullptr}, {"runtimes", json::object()}, {"configs", json::object()}}));
  const std::size_t events = f.emitted.size();
  // The runtime of this result no longer exists, so applying it must change nothing and emit
  // nothing.
  f.succeed(f.uploads[1]);
  EXPECT_EQ(f.emitted.size(), events);
}

// The sign-out sequence: an upload is out, the host pauses the timer, then
// signs out. The pause must still reach the server, after the upload in
// flight; an unchanged runtime is not sent twice.
TEST(TimedFeatureLogout, UploadsAChangeMadeDuringTheUploadInFlightOnceMore) {
  ActorFixture f;
  f.configure_timer({{"durationSeconds", 60}});
  // This set lists two timers and no credentials. Those of the configure before it stay valid for
  // the feature, as the access token checked at the end shows.
  f.command("timer", "configure",
            {{"roomTiktokId", "room"},
             {"configs", json::array({{{"id", "t1"}, {"roomTiktokId", "room"}, {"config", {{"durationSeconds", 60}}}},
                                      {{"id", "t2"}, {"roomTiktokId", "room"}, {"config", {{"durationSeconds", 60}}}}})}});
  f.run("timer", "start", "t1");
  f.run("timer", "start", "t2");
  ASSERT_EQ(f.uploads.size(), 2u);
  EXPECT_EQ(f.uploads[0].body["status"], "running");

  f.at(10'000);
  // The pause is recorded but held back, because the upload of the start has not been answered.
  f.run("timer", "pause", "t1");
  EXPECT_EQ(f.uploads.size(), 2u);  // never two at once in ordinary running
  // Logout cannot wait for that answer, since the runtimes are removed here; the changed t1 is
  // therefore sent a second time while its first upload is still open.
  f.actor.clear_user_state();

  ASSERT_EQ(f.uploads.size(), 3u);  // t1 once more; t2 did not change
  EXPECT_EQ(f.uploads[2].key, "timer:t1");
  EXPECT_EQ(f.uploads[2].body["status"], "paused");
  // The 60 s duration less the 10 s run before the pause.
  EXPECT_EQ(f.uploads[2].body["remainingMs"], 50'000);
  EXPECT_EQ(f.uploads[2].credentials.access_token, "tok");
  EXPECT_TRUE(f.actor.registry.empty());
}

TEST(TimedFeatureToken, MakesEveryRuntimeUploadAgain) {
  ActorFixture f;
  f.configure_timer({});
  // Without this check the first tick after each room load could send back what had just been
  // loaded.
  f.actor.tick();
  EXPECT_TRUE(f.uploads.empty());  // a loaded registration is not a change
  f.run("timer", "start");
  ASSERT_EQ(f.uploads.size(), 1u);
  f.succeed(f.uploads[0]);
  // Nothing about the timer has changed and the clock stands still, so the second upload is due to
  // the new token alone.
  f.actor.update_access_token("fresh");
  f.actor.tick();
  ASSERT_EQ(f.uploads.size(), 2u);
  EXPECT_EQ(f.uploads[1].credentials.access_token, "fresh");
}

}  // namespace
}  // namespace zelto::app
