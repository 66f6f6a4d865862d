/*
 * Exercises the timer rules as plain functions on a runtime object, with the time passed in as an
 * argument. A config is normalised first, then a runtime is built from it; refreshing or viewing
 * moves the clock on from an anchor, and gifts, likes, follows and manual adjustments change the
 * remaining milliseconds of a marathon. Changes can also feed an event log with a running sequence
 * number, and a dirty flag with an upload time.
 */
#include "timed_features/timed_feature_state.hpp"

#include "timed_features/timed_feature_views.hpp"
#include "core/testing/test_clock.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zelto::app {
namespace {

using nlohmann::json;

// Builds the runtime from a normalised config, so keys left out get defaults, and anchors it at
// now. The status is written straight into the state, without going through a start command.
TimedFeatureRuntime timer(json config, std::string status = "running", std::int64_t now = kTestT0) {
  TimedFeatureRuntime rt = make_timed_feature_runtime("timer", "t1", "room", nullptr, parse_timer_config(config), now);
  rt.state["status"] = status;
  return rt;
}

TEST(TimerConfig, NormalisesEachKeyToItsRange) {
  struct Row {
    json input;
    const char* key;
    json expected;
  };
  // Numbers outside the range are clamped and 12.5 rounds to 13, while a wrong type or an unknown
  // choice gives the default. Texts are cut to 20 characters, not bytes. A nonzero add limit may
  // not lie below the duration: 3601 s needs 61 whole minutes, so 30 becomes 61, whereas 43201 s
  // would need 721 and the limit is switched off.
  const Row rows[] = {
      {{{"durationSeconds", 5}}, "durationSeconds", 10},
      {{{"durationSeconds", 100000}}, "durationSeconds", 86400},
      {{{"durationSeconds", 12.5}}, "durationSeconds", 13},
      {{{"durationSeconds", "600"}}, "durationSeconds", 300},
      {{{"type", "Marathon"}}, "type", "countdown"},
      {{{"type", "stopwatch"}}, "type", "stopwatch"},
      {{{"giftMode", "rules"}}, "giftMode", "rules"},
      {{{"giftMode", 3}}, "giftMode", "coins"},
      {{{"giftDirection", -1.0}}, "giftDirection", -1},
      {{{"giftDirection", "-1"}}, "giftDirection", 1},
      {{{"likePer", 1}}, "likePer", 10},
      {{{"likeEnabled", "true"}}, "likeEnabled", false},
      {{{"showHours", nullptr}}, "showHours", true},
      {{{"endText", "abcdefghijklmnopqrstuvwxy"}}, "endText", "abcdefghijklmnopqrst"},
      {{{"endText", ""}}, "endText", ""},
      {json::object(), "endText", "TIME UP"},
      {{{"name", "一二三四五六七八九十一二三四五六七八九十超出"}}, "name", "一二三四五六七八九十一二三四五六七八九十"},
      {{{"addLimitMinutes", 30}, {"durationSeconds", 3601}}, "addLimitMinutes", 61},
      {{{"addLimitMinutes", 30}, {"durationSeconds", 43201}}, "addLimitEnabled", false},
      {{{"addLimitMinutes", 0}, {"durationSeconds", 3601}}, "addLimitMinutes", 0},
  };
  for (const Row& row : rows) EXPECT_EQ(parse_timer_config(row.input)[row.key], row.expected) << row.input.dump();
  // A config that is not an object counts as empty, and a key the parser does not know is kept.
  EXPECT_EQ(parse_timer_config(json::array())["durationSeconds"], 300);
  EXPECT_EQ(parse_timer_config({{"custom", 1}})["custom"], 1);
}

TEST(TimerConfig, KeepsFiveGiftRulesPerDirectionAndTheFirstOfAnId) {
  json rules = json::array();
  rules.push_back({{"giftId", "  "}});
  rules.push_back({{"giftId", " a "}, {"seconds", 0}, {"extra", 1}});
  rules.push_back({{"giftId", "a"}, {"direction", -1}});
  for (int i = 1; i <= 5; ++i) rules.push_back({{"giftId", "up" + std::to_string(i)}});
  rules.push_back({{"giftId", 7}, {"direction", -1}});
  const json out = parse_timer_config({{"giftRules", rules}})["giftRules"];
  // The blank id is skipped, and the second a is dropped even though its direction differs. That
  // leaves a and up1 to up4 for direction 1, plus the numeric 7 turned into text: six rules.
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0], (json{{"giftId", "a"}, {"giftName", ""}, {"giftIcon", ""}, {"direction", 1}, {"seconds", 1}}));
  EXPECT_EQ(out[4]["giftId"], "up4");  // the fifth rule of direction 1 (up5) is one too many
  EXPECT_EQ(out[5]["giftId"], "7");
  EXPECT_EQ(out[5]["direction"], -1);
}

// Each row: a timer, what happens to it, and what it shows afterwards.
TEST(TimerClock, AdvancesEachKindOnlyWhileRunning) {
  {
    auto rt = timer({{"durationSeconds", 60}});
    // A view refreshes the runtime and moves its anchor to the given time, so the second one takes
    // off just the 200 ms since the first.
    json a = build_timed_feature_view(rt, kTestT0 + 1000);
    json b = build_timed_feature_view(rt, kTestT0 + 1200);
    EXPECT_EQ(a["remainingMs"], 59000);
    EXPECT_EQ(b["remainingMs"], 58800);
    EXPECT_EQ(b["anchorAt"], kTestT0 + 1200);
  }
  {
    auto rt = timer({{"durationSeconds", 60}}, "paused");
    // Viewing a paused timer keeps the remaining time but still moves the anchor, which is why
    // resuming loses 1 s and not 601 s.
    EXPECT_EQ(build_timed_feature_view(rt, kTestT0 + 600'000)["remainingMs"], 60000);
    rt.state["status"] = "running";
    EXPECT_EQ(build_timed_feature_view(rt, kTestT0 + 601'000)["remainingMs"], 59000);  // the pause is not counted
  }
  {
    auto rt = timer({{"type", "stopwatch"}});
    refresh_timed_feature_state(rt, kTestT0 + 90'000'000);
    EXPECT_EQ(rt.state["elapsedMs"], 90'000'000);
    EXPECT_EQ(rt.state["status"], "running");
  }
  {
    auto rt = timer({{"durationSeconds", 10}});
    rt.dirty = false;
    refresh_timed_feature_state(rt, kTestT0 + 10'500);
    EXPECT_EQ(rt.state["status"], "ended");
    EXPECT_EQ(rt.state["endedAt"], kTestT0 + 10'500);
    EXPECT_EQ(rt.remaining_ms, 0);
    EXPECT_TRUE(rt.dirty);
    EXPECT_EQ(rt.sync_due_at, kTestT0 + 10'500);  // the end is uploaded at once
  }
  {
    auto rt = timer({{"durationSeconds", 60}});
    refresh_timed_feature_state(rt, kTestT0 + 5000);
    refresh_timed_feature_state(rt, kTestT0 + 1000);  // a clock stepping back changes nothing
    EXPECT_EQ(rt.remaining_ms, 55000);
  }
}

TEST(TimerClock, ChangeMarkingThrottlesOrdinaryChangesToOneSecond) {
  auto rt = timer({});
  rt.dirty = false;
  mark_timed_feature_changed(rt, kTestT0 + 100, false);
  mark_timed_feature_changed(rt, kTestT0 + 400, false);
  // The first change sets the upload for one second later, +1100; the second, at +400, does not
  // push it back to +1400. An urgent change then pulls it forward to its own time.
  EXPECT_EQ(rt.sync_due_at, kTestT0 + 1100);
  mark_timed_feature_changed(rt, kTestT0 + 500, true);
  EXPECT_EQ(rt.sync_due_at, kTestT0 + 500);
  EXPECT_EQ(rt.state["updatedAt"], kTestT0 + 500);
}

TEST(MarathonTimer, AdjustsWithinTheAddLimit) {
  struct Row {
    const char* label;
    std::int64_t remaining;
    std::string status;
    std::int64_t delta;
    bool applied;
    std::int64_t remaining_after;
    const char* status_after;
  };
  // The limit of 30 minutes is 1,800,000 ms. From 1,770,000 an added 60,000 is cut to 30,000; from
  // 1,799,500 the room is 500 ms, so the call returns false and changes nothing.
  const Row rows[] = {
      {"clipped to the limit", 1'770'000, "running", 60'000, true, 1'800'000, "running"},
      {"under one second of room", 1'799'500, "running", 60'000, false, 1'799'500, "running"},
      {"subtraction ends a running timer", 5'000, "running", -10'000, true, 0, "ended"},
      {"subtraction leaves a paused timer paused at 0", 5'000, "paused", -10'000, true, 0, "paused"},
      {"nothing to change", 0, "paused", -1'000, false, 0, "paused"},
  };
  for (const Row& row : rows) {
    auto rt = timer({{"type", "marathon"}, {"addLimitMinutes", 30}}, row.status);
    rt.remaining_ms = row.remaining;
    EXPECT_EQ(adjust_marathon_timer(rt, row.delta, kTestT0), row.applied) << row.label;
    EXPECT_EQ(rt.remaining_ms, row.remaining_after) << row.label;
    EXPECT_EQ(rt.state["status"], row.status_after) << row.label;
  }
  auto countdown = timer({});
  EXPECT_FALSE(adjust_marathon_timer(countdown, 1000, kTestT0));

  auto ended = timer({{"type", "marathon"}, {"addLimitMinutes", 30}});
  ended.remaining_ms = 5000;
  ASSERT_TRUE(adjust_marathon_timer(ended, -10'000, kTestT0));
  // The log holds the 5,000 ms actually removed, not the 10,000 asked for, while adjustMs in the
  // state stays at 0.
  EXPECT_EQ(ended.events.back(), (json{{"adjustMs", -5000}, {"seq", 1}}));
  EXPECT_EQ(ended.state["adjustMs"], 0);
  EXPECT_FALSE(ended.state["endedAt"].is_null());
}

TEST(MarathonTimer, GainsTimeFromLiveEventsByTheConfiguredRule) {
  const json base{{"type", "marathon"}, {"addLimitEnabled", false}, {"durationSeconds", 60}};
  {
    json c = base;
    c["followSeconds"] = 15;
    auto rt = timer(c);
    extend_timer_by_follow(rt, kTestT0);
    EXPECT_EQ(rt.remaining_ms, 75'000);
  }
  {
    // 10 likes per step, 2 s a step: 25 likes gain 4 s, the 5 left over count with the next 5.
    json c = base;
    c["likePer"] = 10;
    c["likeSeconds"] = 2;
    auto rt = timer(c);
    extend_timer_by_likes(rt, 25, kTestT0);
    EXPECT_EQ(rt.remaining_ms, 64'000);
    // Zero likes log no event and leave the 5 waiting likes in place.
    extend_timer_by_likes(rt, 0, kTestT0);
    EXPECT_EQ(rt.event_seq, 1u);
    extend_timer_by_likes(rt, 5, kTestT0);
    EXPECT_EQ(rt.remaining_ms, 66'000);
  }
  {
    // Coins: step 10, 5 s: 3, 4 and 5 coins add nothing, nothing, then 5 s; remainder 2.
    json c = base;
    c["giftCoinStep"] = 10;
    c["giftSeconds"] = 5;
    auto rt = timer(c);
    for (int coins : {3, 4, 5}) extend_timer_by_gift(rt, 1, {{"giftId", "g"}, {"unitPrice", coins}}, kTestT0);
    EXPECT_EQ(rt.remaining_ms, 65'000);
    EXPECT_EQ(rt.coin_remainder, 2);
    rt.config["giftSeconds"] = 6;  // a changed rule starts the remainder afresh
    extend_timer_by_gift(rt, 1, {{"giftId", "g"}, {"unitPrice", 8}}, kTestT0);
    // Had the old remainder of 2 been kept, 8 more coins would make 10 and pay out 6 s. A gift
    // priced 0 then leaves the new remainder alone.
    EXPECT_EQ(rt.remaining_ms, 65'000);
    extend_timer_by_gift(rt, 1, {{"giftId", "g"}, {"unitPrice", 0}}, kTestT0);
    EXPECT_EQ(rt.coin_remainder, 8);
  }
  {
    json c = base;
    c["giftMode"] = "count";
    c["giftDirection"] = -1;
    auto rt = timer(c);
    // Count mode needs no price: three gifts at the default one second, direction -1, take 3,000
    // ms off.
    extend_timer_by_gift(rt, 3, {{"giftId", "g"}}, kTestT0);
    EXPECT_EQ(rt.remaining_ms, 57'000);
  }
  {
    json c = base;
    c["giftMode"] = "rules";
    c["giftRules"] = json::array({{{"giftId", "5655"}, {"seconds", 20}}});
    auto rt = timer(c);
    extend_timer_by_gift(rt, 2, {{"giftId", 5655}}, kTestT0);
    // The numeric id matches the rule's text id, and two gifts at 20 s give 40,000 ms. The flash
    // event is logged first; a gift without a rule logs nothing.
    EXPECT_EQ(rt.remaining_ms, 100'000);
    ASSERT_EQ(rt.events.size(), 2u);
    EXPECT_EQ(rt.events[0], (json{{"flashGiftId", "5655"}, {"seq", 1}}));
    extend_timer_by_gift(rt, 2, {{"giftId", "other"}}, kTestT0);
    EXPECT_EQ(rt.events.size(), 2u);
  }
}

TEST(MarathonTimer, SaturatesHugeInputsInsteadOfOverflowing) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const json c{{"type", "marathon"}, {"addLimitEnabled", false}, {"likePer", 10}, {"likeSeconds", 3600},
               {"giftCoinStep", 1}, {"giftSeconds", 3600}};
  // The products of count, price and milliseconds do not fit in 64 bits, so they must stop at the
  // maximum; an add limit would hide this and is off. The smallest int64 has no positive
  // counterpart, so negating it would overflow too.
  auto rt = timer(c);
  extend_timer_by_likes(rt, kMax, kTestT0);
  EXPECT_EQ(rt.remaining_ms, kMax);
  auto gifts = timer(c);
  extend_timer_by_gift(gifts, kMax, {{"giftId", "g"}, {"unitPrice", kMax}}, kTestT0);
  EXPECT_EQ(gifts.remaining_ms, kMax);
  auto down = timer(c);
  EXPECT_TRUE(adjust_marathon_timer(down, std::numeric_limits<std::int64_t>::min(), kTestT0));
  EXPECT_EQ(down.remaining_ms, 0);
}

TEST(TimerEventLog, KeepsTheNewestTwentyWhileTheSequenceCounts) {
  auto rt = timer({});
  for (int i = 0; i < 21; ++i) push_timed_feature_event(rt, {{"adjustMs", i}});
  ASSERT_EQ(rt.events.size(), 20u);
  // The 21 events get numbers 1 to 21; dropping the oldest leaves 2 at the front, and eventSeq
  // still reports 21.
  EXPECT_EQ(rt.events.front()["seq"], 2);
  EXPECT_EQ(build_timed_feature_view(rt, kTestT0)["eventSeq"], 21);
}

TEST(TimerRegistration, RestoresASnapshotWithoutAgeingIt) {
  const json registration{{"id", 42},
                          {"roomTiktokId", "room"},
                          {"config", {{"durationSeconds", 600}}},
                          {"snapshot", {{"status", "running"}, {"remainingMs", 45000}, {"eventSeq", 7},
                                        {"startedAt", nullptr}}}};
  // The snapshot's remaining time is taken as it stands and counts down from the load time.
  auto rt = load_timed_feature_registration("timer", registration, kTestT0);
  EXPECT_EQ(rt.id, "42");
  EXPECT_FALSE(rt.dirty);
  json view = build_timed_feature_view(rt, kTestT0);
  EXPECT_EQ(view["status"], "running");
  EXPECT_EQ(view["remainingMs"], 45000);
  EXPECT_EQ(view["totalMs"], 600000);
  EXPECT_TRUE(view["startedAt"].is_null());
  EXPECT_EQ(view["events"], json::array());
  push_timed_feature_event(rt, {{"adjustMs", 1}});
  // Numbering goes on from the snapshot's eventSeq of 7, although the log itself starts empty.
  EXPECT_EQ(rt.events.back()["seq"], 8);

  auto plain = load_timed_feature_registration("timer", {{"id", "x"}}, kTestT0);
  EXPECT_EQ(plain.state["status"], "idle");
  EXPECT_EQ(plain.remaining_ms, 300000);
}

}  // namespace
}  // namespace zelto::app
