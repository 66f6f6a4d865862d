/*
 * Follows a viewer's check-in through a CheckInRuntime: an action is accepted into
 * pending_actions, taken out in a batch of one date and turned into an upload body, and the
 * server's answer then updates viewer_records, display_state and the queue of display_events. The
 * functions are called directly with dates and millisecond times passed in, so no test waits on a
 * clock. Order matters for a batch: it is taken, its answer applied, and only then finished, which
 * keeps repeats refused throughout. Further tests cover snapshots, the state payload, sample weeks
 * and the conversion of a live push into an action.
 */
#include "check_in/check_in_runtime.hpp"

#include "check_in/check_in_service.hpp"
#include "check_in_test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zelto::app {
namespace {

using Json = nlohmann::json;
using testing::action;
using testing::date;
using testing::ready_runtime;

// A Thursday. The literal dates in the tables, such as 2026-03-04 for yesterday, are written
// relative to this day and must move with it.
const LocalDate kToday = date(2026, 3, 5);

// Switches all three kinds on, because the normalised default leaves gift and share off and would
// refuse those actions for their kind.
Json all_kinds() {
  return {{"enabled", true}, {"commentEnabled", true}, {"giftEnabled", true}, {"shareEnabled", true}};
}

TEST(CheckInRuntime, RestoresOnlyTheStoredKeysOfTheFirstObjectSnapshot) {
  CheckInRuntime rt = build_check_in_runtime({{"id", " cfg-1 "}}, "room-1", 5);
  EXPECT_EQ(rt.config_id, "cfg-1");
  EXPECT_EQ(check_in_runtime_view(rt)["status"], "idle");  // no config: disabled
  // Neither an array nor text counts as a snapshot, so the runtime stays open for a later, proper
  // one.
  restore_check_in_snapshot(rt, Json::array({1}));
  restore_check_in_snapshot(rt, "text");
  EXPECT_FALSE(rt.snapshot_ready);
  // Only consecutiveDays is taken over here: a stored currentEvent is ignored, so an old stamp
  // does not reappear, and a null userCount leaves 0.
  restore_check_in_snapshot(rt, {{"consecutiveDays", 5}, {"currentEvent", {{"x", 1}}}, {"userCount", nullptr}});
  EXPECT_TRUE(rt.snapshot_ready);
  EXPECT_EQ(rt.display_state["consecutiveDays"], 5);
  EXPECT_EQ(rt.display_state["currentEvent"], nullptr);
  EXPECT_EQ(rt.display_state["userCount"], 0);
  // Once snapshot_ready is set, another snapshot changes nothing; a late one cannot overwrite
  // newer state.
  restore_check_in_snapshot(rt, {{"consecutiveDays", 9}});
  EXPECT_EQ(rt.display_state["consecutiveDays"], 5);

  // An empty object is still a snapshot: it marks the runtime ready though it restores no values.
  CheckInRuntime empty = build_check_in_runtime({{"id", "c"}, {"snapshot", Json::object()}}, "r", 5);
  EXPECT_TRUE(empty.snapshot_ready);
}

TEST(CheckInRuntime, ViewAndPayloadShowStatusQueueAndRoom) {
  CheckInRuntime rt = ready_runtime();
  // A planted wrong value: the view must count display_events, giving 3, and not copy this 99.
  rt.display_state["queued"] = 99;
  for (int i = 0; i < 3; ++i) push_check_in_display_event(rt, {{"n", i}}, std::nullopt);
  // The payload's own room is the argument, while the config entry keeps the room its runtime was
  // built for.
  const Json payload = build_check_in_state_payload("room-2", &rt);
  EXPECT_EQ(payload["roomTiktokId"], "room-2");
  EXPECT_EQ(payload["runtimes"]["cfg-1"]["queued"], 3);
  EXPECT_EQ(payload["runtimes"]["cfg-1"]["status"], "running");
  EXPECT_EQ(payload["configs"]["cfg-1"]["roomTiktokId"], "room-1");
  EXPECT_EQ(payload["configs"]["cfg-1"]["widgetToken"], nullptr);
  EXPECT_EQ(build_check_in_state_payload("room-2", nullptr),
            (Json{{"roomTiktokId", "room-2"}, {"runtimes", Json::object()}, {"configs", Json::object()}}));
}

// Each row changes one thing against an action that passes every test.
TEST(CheckInAcceptance, TakesOnlyActionsThatPassEveryTestInOrder) {
  // Holds the arguments of queue_check_in_action that are not part of the runtime or the action,
  // so a row can change those too.
  struct Case {
    std::string room = "room-1";
    bool has_runtime = true;
    std::int64_t next_auto_load = 0;
  };
  struct Row {
    const char* name;
    std::function<void(Case&, CheckInRuntime&, PendingCheckInAction&)> change;
    bool accepted;
  };
  const Row rows[] = {
      {"baseline", [](Case&, CheckInRuntime&, PendingCheckInAction&) {}, true},
      {"another room", [](Case& c, CheckInRuntime&, PendingCheckInAction&) { c.room = "room-2"; }, false},
      {"no runtime", [](Case& c, CheckInRuntime&, PendingCheckInAction&) { c.has_runtime = false; }, false},
      {"auto-load pending, no snapshot",
       [](Case& c, CheckInRuntime& rt, PendingCheckInAction&) {
         // A pending load blocks actions only while snapshot_ready is false; the next row keeps
         // the same 5 with a restored snapshot and is accepted.
         c.next_auto_load = 5;
         rt.snapshot_ready = false;
       },
       false},
      {"auto-load pending, snapshot restored",
       [](Case& c, CheckInRuntime&, PendingCheckInAction&) { c.next_auto_load = 5; }, true},
      {"disabled", [](Case&, CheckInRuntime& rt, PendingCheckInAction&) { rt.display_config["enabled"] = false; },
       false},
      {"kind switched off",
       [](Case&, CheckInRuntime& rt, PendingCheckInAction&) { rt.display_config["commentEnabled"] = false; }, false},
      {"unknown kind", [](Case&, CheckInRuntime&, PendingCheckInAction& a) { a.kind = "like"; }, false},
      {"selected gift matches",
       [](Case&, CheckInRuntime& rt, PendingCheckInAction& a) {
         rt.display_config["giftMode"] = "selected";
         rt.display_config["selectedGiftId"] = "5655";
         a.kind = "gift";
         a.gift_id = "5655";
       },
       true},
      {"selected gift with blanks around",
       [](Case&, CheckInRuntime& rt, PendingCheckInAction& a) {
         // Set directly, past normalisation. The action's gift id is compared as it stands, so "
         // 5655" does not match "5655".
         rt.display_config["giftMode"] = "selected";
         rt.display_config["selectedGiftId"] = "5655";
         a.kind = "gift";
         a.gift_id = " 5655";
       },
       false},
      {"nothing selected",
       [](Case&, CheckInRuntime& rt, PendingCheckInAction& a) {
         rt.display_config["giftMode"] = "selected";
         a.kind = "gift";
         a.gift_id = "";
       },
       false},
      {"blank viewer id", [](Case&, CheckInRuntime&, PendingCheckInAction& a) { a.user["userId"] = "  "; }, false},
      {"viewer id not text", [](Case&, CheckInRuntime&, PendingCheckInAction& a) { a.user["userId"] = 42; }, false},
      {"server says commented today",
       [](Case&, CheckInRuntime& rt, PendingCheckInAction&) {
         // A record refuses an action only if its date equals the action's date and the flag of
         // the same kind is set. The next row's todayGift therefore does not stop a comment.
         rt.viewer_records["u1"] = {{"lastCheckInDate", "2026-03-05"}, {"todayComment", true}};
       },
       false},
      {"server says gifted today",
       [](Case&, CheckInRuntime& rt, PendingCheckInAction&) {
         rt.viewer_records["u1"] = {{"lastCheckInDate", "2026-03-05"}, {"todayGift", true}};
       },
       true},
      {"server says commented yesterday",
       [](Case&, CheckInRuntime& rt, PendingCheckInAction&) {
         // The flag belongs to the day in lastCheckInDate, so yesterday's todayComment says
         // nothing about today.
         rt.viewer_records["u1"] = {{"lastCheckInDate", "2026-03-04"}, {"todayComment", true}};
       },
       true},
  };
  for (const Row& row : rows) {
    Case c;
    CheckInRuntime rt = ready_runtime(all_kinds());
    // The blanks around the id are deliberate: the records above are stored under "u1", so the
    // refusal for a comment already made works only if the id is trimmed before the lookup.
    PendingCheckInAction a = action(" u1 ", "comment", kToday);
    row.change(c, rt, a);
    const bool accepted = queue_check_in_action(c.room, c.has_runtime ? &rt : nullptr, c.next_auto_load, a);
    EXPECT_EQ(accepted, row.accepted) << row.name;
    // A refused action must leave no trace in the queue, and an accepted one is added exactly
    // once.
    EXPECT_EQ(rt.pending_actions.size(), accepted ? 1u : 0u) << row.name;
  }
}

TEST(CheckInAcceptance, QueuesOneActionPerViewerKindAndDayUntilTheUploadIsApplied) {
  CheckInRuntime rt = ready_runtime(all_kinds());
  auto queue = [&](PendingCheckInAction a) { return queue_check_in_action("room-1", &rt, 0, std::move(a)); };
  EXPECT_TRUE(queue(action("u1", "comment", kToday)));
  EXPECT_FALSE(queue(action("u1", "comment", kToday)));
  EXPECT_TRUE(queue(action("u1", "share", kToday)));
  EXPECT_TRUE(queue(action("u2", "comment", kToday)));
  // The date is part of what makes an action a repeat, so the same viewer and kind pass again for
  // the next day.
  EXPECT_TRUE(queue(action("u1", "comment", add_days(kToday, 1))));

  // The server's answer replaces the queue's memory for the uploaded batch.
  std::vector<PendingCheckInAction> batch = take_check_in_batch(rt);
  ASSERT_EQ(batch.size(), 3u);                           // the next day's comment waits for its own batch
  EXPECT_FALSE(queue(action("u1", "comment", kToday)));  // still in flight
  // One record for each action of the batch. The later record of u1 adds todayShare; if the
  // earlier one were kept instead, the repeated share below would be accepted.
  const Json users =
      Json::array({{{"userId", "u1"}, {"lastCheckInDate", "2026-03-05"}, {"todayComment", true}},
                   {{"userId", "u1"}, {"lastCheckInDate", "2026-03-05"}, {"todayComment", true}, {"todayShare", true}},
                   {{"userId", "u2"}}});
  apply_check_in_upload_result(rt, batch, {{"users", users}}, 10);
  // From here the batch no longer blocks repeats, and only the stored records do. Finishing before
  // the answer is applied would leave a gap in which u1 could queue the same comment again.
  finish_check_in_batch(rt, batch);
  EXPECT_FALSE(queue(action("u1", "comment", kToday)));
  EXPECT_FALSE(queue(action("u1", "share", kToday)));
  EXPECT_TRUE(queue(action("u1", "gift", kToday)));
  EXPECT_TRUE(queue(action("u2", "comment", kToday)));  // the server did not say u2 commented
}

TEST(CheckInUploadAnswer, StoresEveryRecordAndQueuesAnEventPerStamp) {
  CheckInRuntime rt = ready_runtime();
  PendingCheckInAction first = action("u1", "comment", kToday);
  PendingCheckInAction second = action("u2", "gift", date(2026, 3, 6));
  second.gift_icon = "https://g/rose.png";
  // The u1 record is stored but not stamped, so it makes no event. In the u2 record the padded id
  // is trimmed, days 0 is raised to 1 and a week that is not a list becomes an empty one. No
  // action belongs to u3, so its record is dropped.
  const Json data = {{"users", Json::array({{{"userId", "u1"}, {"stamped", false}},
                                            {{"userId", " u2 "},
                                             {"stamped", true},
                                             {"name", "Ann"},
                                             {"days", 0},
                                             {"todayGift", true},
                                             {"week", "not a list"}},
                                            {{"userId", "u3"}, {"stamped", true}}})},
                     {"total", 7}};
  // Cleared first, so that the check further down proves the answer itself sets it.
  rt.display_dirty = false;
  apply_check_in_upload_result(rt, {first, second}, data, 4242);
  EXPECT_EQ(rt.viewer_records.size(), 2u);  // the third record has no action
  ASSERT_EQ(rt.display_events.size(), 1u);
  // Month, day and weekday come from the action's date, not from the record: 2026-03-06 is a
  // Friday, which is 5 when Sunday is 0. The gift icon also comes from the action.
  const Json expected = {{"avatar", nullptr},
                         {"userName", "Ann"},
                         {"streakDays", 1},
                         {"month", 3},
                         {"day", 6},
                         {"weekday", 5},
                         {"comment", false},
                         {"gift", true},
                         {"share", false},
                         {"giftIcon", "https://g/rose.png"},
                         {"localDate", "2026-03-06"},
                         {"week", Json::array()}};
  EXPECT_EQ(rt.display_events.front().event, expected);
  EXPECT_FALSE(rt.display_events.front().config);
  EXPECT_EQ(rt.display_state["userCount"], 7);
  EXPECT_EQ(rt.display_state["usersSyncedRevision"], 1);
  EXPECT_EQ(rt.display_state["updatedAt"], 4242);
  EXPECT_EQ(rt.display_state["consecutiveDays"], 1);
  EXPECT_EQ(rt.display_state["lastActivityDate"], "2026-03-06");
  EXPECT_TRUE(rt.display_dirty);
  EXPECT_TRUE(rt.full_snapshot_pending);

  // An answer without users still counts.
  apply_check_in_upload_result(rt, {first}, {{"total", -3}}, 5000);
  EXPECT_EQ(rt.display_state["userCount"], 0);
  EXPECT_EQ(rt.display_state["usersSyncedRevision"], 2);
}

TEST(CheckInUploadAnswer, RoomStreakGrowsOnlyOnTheNextDay) {
  struct Row {
    Json last;
    Json days;
    int expected;
  };
  // Today is 2026-03-05. A last day of 2026-03-04 gives 4 + 1 = 5, the same day keeps 4, and a
  // gap, a later date or an unreadable one starts again at 1. A null or negative count also gives
  // 1, so -2 does not become -1.
  const Row rows[] = {
      {"2026-03-04", 4, 5},       {"2026-03-05", 4, 4}, {"2026-03-03", 4, 1},   {nullptr, 4, 1},       {"", 4, 1},
      {"2026-03-04", nullptr, 1}, {"2026-03-06", 4, 1}, {" 2026-03-04 ", 4, 5}, {"2026-03-04", -2, 1}, {"bad", 4, 1},
  };
  for (const Row& row : rows) {
    CheckInRuntime rt = ready_runtime();
    rt.display_state["lastActivityDate"] = row.last;
    rt.display_state["consecutiveDays"] = row.days;
    apply_check_in_upload_result(rt, {action("u1", "comment", kToday)},
                                 {{"users", Json::array({{{"userId", "u1"}, {"stamped", true}}})}}, 1);
    EXPECT_EQ(rt.display_state["consecutiveDays"], row.expected) << row.last << " " << row.days;
    // Today's date is stored for each row, even over the later 2026-03-06.
    EXPECT_EQ(rt.display_state["lastActivityDate"], "2026-03-05");
  }
}

TEST(CheckInUploadAnswer, BoundsTheDisplayQueueAndTheViewerRecords) {
  CheckInRuntime rt = ready_runtime();
  std::vector<PendingCheckInAction> batch;
  Json users = Json::array();
  for (int i = 0; i < 25; ++i) {
    batch.push_back(action("u" + std::to_string(i), "comment", kToday));
    users.push_back({{"userId", "u" + std::to_string(i)}, {"stamped", true}, {"name", "n" + std::to_string(i)}});
  }
  apply_check_in_upload_result(rt, batch, {{"users", users}}, 1);
  // Of 25 stamps the newest 20 stay; n0 to n4 are dropped from the front, which leaves n5 first.
  ASSERT_EQ(rt.display_events.size(), 20u);
  EXPECT_EQ(rt.display_events.front().event["userName"], "n5");

  CheckInRuntime full = ready_runtime();
  // Plain numbers will do as records, since only the size of the map matters here.
  for (std::size_t i = 0; i < kCheckInViewerRecordLimit; ++i) full.viewer_records["v" + std::to_string(i)] = 1;
  const Json known = {{"users", Json::array({{{"userId", "v7"}}})}};
  // Replacing the record of a known viewer does not grow the map, so nothing is cleared at the
  // limit.
  apply_check_in_upload_result(full, {action("v7", "comment", kToday)}, known, 1);
  EXPECT_EQ(full.viewer_records.size(), kCheckInViewerRecordLimit);
  const Json stranger = {{"users", Json::array({{{"userId", "new"}}})}};
  // A new viewer at the limit empties the map before being stored, which leaves one record. What
  // the server said about the other viewers is forgotten with it.
  apply_check_in_upload_result(full, {action("new", "comment", kToday)}, stranger, 1);
  EXPECT_EQ(full.viewer_records.size(), 1u);
}

TEST(CheckInDisplay, ShowsEachEventForItsDurationThenHides) {
  CheckInRuntime rt = ready_runtime({{"enabled", true}, {"displayDuration", 5}});
  // With the key missing, the trigger must still count up from nothing and reach 1 at the first
  // stamp.
  rt.display_state.erase("stampTrigger");
  push_check_in_display_event(rt, {{"n", 1}}, std::nullopt);
  // An event may carry its own config, which then sets its duration in place of the runtime's.
  Json short_config = rt.display_config;
  short_config["displayDuration"] = 2.5;  // not an integer: 3 s
  push_check_in_display_event(rt, {{"n", 2}}, short_config);

  update_check_in_display_state(rt, 1000);
  EXPECT_EQ(rt.display_state["phase"], "show");
  EXPECT_EQ(rt.display_state["currentEvent"], (Json{{"n", 1}}));
  EXPECT_EQ(rt.display_state["stampTrigger"], 1);
  // Shown at 1000 for 5 s: 1000 + 5 * 1000 = 6000.
  EXPECT_EQ(rt.display_hold_until_ms, 6000);
  rt.display_dirty = false;
  // One millisecond before the hold ends nothing changes, so the state is not marked dirty.
  update_check_in_display_state(rt, 5999);
  EXPECT_FALSE(rt.display_dirty);
  // The hold ends exactly at its time, and a waiting event follows at once without a hidden phase
  // between. Its 2.5 falls back to 3 s: 6000 + 3000 = 9000.
  update_check_in_display_state(rt, 6000);
  EXPECT_EQ(rt.display_state["currentEvent"], (Json{{"n", 2}}));
  EXPECT_EQ(rt.display_hold_until_ms, 9000);
  EXPECT_EQ(rt.display_state["stampTrigger"], 2);
  // With the queue empty, the display hides and resets the hold and the event's config.
  update_check_in_display_state(rt, 9000);
  EXPECT_EQ(rt.display_state["phase"], "hidden");
  EXPECT_EQ(rt.display_state["currentEvent"], nullptr);
  EXPECT_FALSE(rt.event_display_config);
  EXPECT_EQ(rt.display_hold_until_ms, 0);
  EXPECT_EQ(rt.display_state["updatedAt"], 9000);
  rt.display_dirty = false;
  // An already hidden display with no events is left alone, so idle calls do not mark the state
  // dirty.
  update_check_in_display_state(rt, 10000);
  EXPECT_FALSE(rt.display_dirty);

  Json zero = rt.display_config;
  // Zero is an integer and is used as it is: the hold ends at 11000 + 0, so the second call at the
  // same time already moves on to the next event. A fallback to 3 s would still show n 3.
  zero["displayDuration"] = 0;
  push_check_in_display_event(rt, {{"n", 3}}, zero);
  push_check_in_display_event(rt, {{"n", 4}}, std::nullopt);
  update_check_in_display_state(rt, 11000);
  update_check_in_display_state(rt, 11000);
  EXPECT_EQ(rt.display_state["currentEvent"], (Json{{"n", 4}}));
}

TEST(CheckInBatches, TakeOneDateAtMostTwoThousandAndGoBackInOrder) {
  CheckInRuntime rt = ready_runtime();
  // Filled directly, past queue_check_in_action, as only the batching is under test.
  for (int i = 0; i < 2500; ++i) rt.pending_actions.push_back(action("u" + std::to_string(i), "comment", kToday));
  rt.pending_actions.push_back(action("late", "comment", date(2026, 3, 6)));
  auto first = take_check_in_batch(rt);
  EXPECT_EQ(first.size(), 2000u);
  // The batch goes back in front of the 501 actions still waiting, in its old order, so index 1999
  // holds u1999 again.
  return_check_in_batch(rt, std::move(first));
  EXPECT_EQ(rt.pending_actions.front().user["userId"], "u0");
  EXPECT_EQ(rt.pending_actions[1999].user["userId"], "u1999");
  EXPECT_EQ(take_check_in_batch(rt).size(), 2000u);
  // Of the 2500 actions of this date 500 are left. The batch stops there and does not fill up with
  // the next day's action, because an upload body names a single today.
  EXPECT_EQ(take_check_in_batch(rt).size(), 500u);
  auto next_day = take_check_in_batch(rt);
  ASSERT_EQ(next_day.size(), 1u);
  // Both dates come from the batch's own date, not from the clock, so a batch sent late still
  // counts for its day.
  const Json body = build_check_in_upload_body(next_day);
  EXPECT_EQ(body, (Json{{"boardKey", "current"},
                        {"today", "2026-03-06"},
                        {"yesterday", "2026-03-05"},
                        {"users", Json::array({{{"userId", "late"},
                                                {"uniqueId", nullptr},
                                                {"name", nullptr},
                                                {"avatar", nullptr},
                                                {"action", "comment"}}})}}));
  EXPECT_EQ(build_check_in_upload_body({action("a", "gift", date(2024, 3, 1))})["yesterday"], "2024-02-29");
  EXPECT_EQ(build_check_in_upload_body({action("a", "gift", date(2026, 1, 1))})["yesterday"], "2025-12-31");
}

TEST(CheckInSampleWeek, ShowsTheEarlierDaysOfThisWeekWithTheEnabledKinds) {
  auto config = [](bool comment, bool gift, bool share) {
    return Json{{"commentEnabled", comment}, {"giftEnabled", gift}, {"shareEnabled", share}};
  };
  auto day = [](const char* d, bool c, bool g, bool s) {
    return Json{{"date", d}, {"comment", c}, {"gift", g}, {"share", s}};
  };
  struct Row {
    LocalDate today;
    Json config;
    Json expected;
  };
  // Weeks start on Monday and at most three earlier days are shown, so Sunday the 8th begins at
  // the 5th. With all kinds on, the day before today has a gift, the one before that a comment,
  // and the third a gift and a share. Where the planned kind is off an enabled one takes its
  // place, and with no kind on the week is empty.
  const Row rows[] = {
      {date(2026, 3, 2), config(true, true, true), Json::array()},  // Monday
      {date(2026, 3, 3), config(true, true, true), Json::array({day("2026-03-02", false, true, false)})},
      {date(2026, 3, 4), config(false, false, true),
       Json::array({day("2026-03-02", false, false, true), day("2026-03-03", false, false, true)})},
      {date(2026, 3, 5), config(true, true, true),
       Json::array({day("2026-03-02", false, true, true), day("2026-03-03", true, false, false),
                    day("2026-03-04", false, true, false)})},
      {date(2026, 3, 8), config(true, false, false),  // Sunday
       Json::array({day("2026-03-05", true, false, false), day("2026-03-06", true, false, false),
                    day("2026-03-07", true, false, false)})},
      {date(2026, 3, 5), config(false, false, false), Json::array()},
  };
  for (const Row& row : rows)
    EXPECT_EQ(build_sample_check_in_week(row.today, row.config), row.expected) << format_date(row.today);
}

TEST(CheckInSampleWeek, TestEventCarriesTheConfiguredKindsAndTheRoomStreak) {
  const Json config = {
      {"commentEnabled", true}, {"giftEnabled", false}, {"shareEnabled", true}, {"selectedGiftIcon", "icon"}};
  // The streak is the room's, but at least 1, so 0 shows as 1 while 6 stays 6. A Wednesday has two
  // earlier days in its week.
  const Json event = build_check_in_test_event(date(2026, 3, 4), config, {{"consecutiveDays", 0}});
  EXPECT_EQ(event["streakDays"], 1);
  EXPECT_EQ(event["weekday"], 3);
  EXPECT_EQ(event["localDate"], "2026-03-04");
  EXPECT_EQ(event["giftIcon"], "icon");
  EXPECT_EQ(event["avatar"], "");
  EXPECT_EQ(event["share"], true);
  EXPECT_EQ(event["gift"], false);
  EXPECT_EQ(event["week"].size(), 2u);
  EXPECT_EQ(build_check_in_test_event(date(2026, 3, 4), config, {{"consecutiveDays", 6}})["streakDays"], 6);
}

TEST(CheckInLiveAction, UsesTheHandleForAnEmptyIdAndTheLocalDateOfThePush) {
  CheckInUserAction user;
  user.userId = "";
  user.kind = "comment";
  EXPECT_FALSE(make_pending_check_in_action("room", user));

  user.userId = "ann_1";
  user.name = "";
  // The two extra fields become gift_id and gift_icon, even though this action is a comment.
  user.extra1 = "5655";
  user.extra2 = "icon";
  user.at_ms = 1'700'000'000'000;  // 2023-11-14 22:13:20 UTC
  {
    // Kept in its own block so that this zone is undone before the next one is set.
    testing::ScopedTimeZone utc("UTC0");
    auto a = make_pending_check_in_action("room", user);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->user, (Json{{"userId", "ann_1"}, {"uniqueId", nullptr}, {"name", ""}, {"avatar", nullptr}}));
    EXPECT_EQ(a->gift_id, "5655");
    EXPECT_EQ(a->gift_icon, "icon");
    EXPECT_EQ(format_date(a->local_date), "2023-11-14");
  }
  // POSIX offsets count westwards, so CST-8 is eight hours ahead of UTC: 22:13 becomes 06:13 on
  // the following day.
  testing::ScopedTimeZone east("CST-8");
  EXPECT_EQ(format_date(make_pending_check_in_action("room", user)->local_date), "2023-11-15");
}

}  // namespace
}  // namespace zelto::app
