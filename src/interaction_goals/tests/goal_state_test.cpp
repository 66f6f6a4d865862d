/*
 * Pins how goal data is read, clamped and shown, with no actor or vendor involved. Raw JSON goes
 * through parse_interaction_goal_config for the settings and read_goal_state_snapshot for the
 * counting state, and read_goal_registration brings both together in a registration.
 * build_interaction_goal_state then turns registrations into the runtime and configuration views.
 * GoalDedupeList is the bounded memory of those already counted, which snapshots fill. The tests
 * share no state and can run in any order.
 */
#include "interaction_goals/goal_state.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelto::app {
namespace {

using Json = nlohmann::json;

// Wrong types fall back to the default, while numbers out of range are clamped. Targets are
// rounded before they are limited to 1 to 999,999,999: 0.4 becomes 0 and then 1. Halves go up, so
// 2.5 gives 3 and opacity 50.5 gives 51; rounding to even would give 2 and 50.
TEST(GoalConfig, NormalisesEveryKeyToItsDefaultOrClamp) {
  struct Row {
    const char* name;
    Json input;
    const char* pointer;
    Json expected;
  };
  // Labels are trimmed, including the ideographic space, and cut to 20 UTF-16 units without
  // splitting a character. An emoji takes two units: after 19 letters it would reach 21 and is
  // dropped whole, after 18 it fills the limit exactly and the following "z" goes. Directions must
  // match exactly, with no case folding or trimming. When both spellings of the counting flag are
  // present, the snake_case one wins.
  const Row rows[] = {
      {"null input", nullptr, "/goals/gift/target", 20},
      {"string input", "x", "/goals/like/target", 10'000},
      {"defaults enabled", nullptr, "/goals/follow/enabled", true},
      {"defaults text", nullptr, "/goals/gift/text", ""},
      {"target 0", {{"goals", {{"gift", {{"target", 0}}}}}}, "/goals/gift/target", 1},
      {"target -5", {{"goals", {{"gift", {{"target", -5}}}}}}, "/goals/gift/target", 1},
      {"target 0.4", {{"goals", {{"gift", {{"target", 0.4}}}}}}, "/goals/gift/target", 1},
      {"target 1.5", {{"goals", {{"gift", {{"target", 1.5}}}}}}, "/goals/gift/target", 2},
      {"target 2.5", {{"goals", {{"gift", {{"target", 2.5}}}}}}, "/goals/gift/target", 3},
      {"target 5e9", {{"goals", {{"like", {{"target", 5e9}}}}}}, "/goals/like/target", 999'999'999},
      {"target huge unsigned", {{"goals", {{"like", {{"target", 18446744073709551615ull}}}}}}, "/goals/like/target",
       999'999'999},
      {"target numeric string", {{"goals", {{"follow", {{"target", "30"}}}}}}, "/goals/follow/target", 20},
      {"entry not an object", {{"goals", {{"gift", 7}}}}, "/goals/gift/target", 20},
      {"enabled false", {{"goals", {{"like", {{"enabled", false}}}}}}, "/goals/like/enabled", false},
      {"enabled as number", {{"goals", {{"like", {{"enabled", 0}}}}}}, "/goals/like/enabled", true},
      {"direction horizontal", {{"direction", "horizontal"}}, "/direction", "horizontal"},
      {"direction capital", {{"direction", "Horizontal"}}, "/direction", "vertical"},
      {"direction trailing space", {{"direction", "horizontal "}}, "/direction", "vertical"},
      {"opacity 150", {{"opacity", 150}}, "/opacity", 100},
      {"opacity -3", {{"opacity", -3}}, "/opacity", 0},
      {"opacity 50.5", {{"opacity", 50.5}}, "/opacity", 51},
      {"opacity string", {{"opacity", "50"}}, "/opacity", 100},
      {"continue false wins", {{"continue_counting", false}, {"continueCounting", true}}, "/continue_counting", false},
      {"continue string", {{"continue_counting", "no"}}, "/continue_counting", true},
      {"camel false", {{"continueCounting", false}}, "/continue_counting", false},
      {"label 25 han", {{"goals", {{"gift", {{"text", "一二三四五六七八九十一二三四五六七八九十一二三四五"}}}}}},
       "/goals/gift/text", "一二三四五六七八九十一二三四五六七八九十"},
      {"label 19 letters and emoji", {{"goals", {{"gift", {{"text", "abcdefghijklmnopqrs\xF0\x9F\x98\x80"}}}}}},
       "/goals/gift/text", "abcdefghijklmnopqrs"},
      {"label 18 letters and emoji", {{"goals", {{"gift", {{"text", "abcdefghijklmnopqr\xF0\x9F\x98\x80z"}}}}}},
       "/goals/gift/text", "abcdefghijklmnopqr\xF0\x9F\x98\x80"},
      {"label trimmed", {{"goals", {{"gift", {{"text", "\xE3\x80\x80 abc \n"}}}}}}, "/goals/gift/text", "abc"},
      {"label not a string", {{"goals", {{"gift", {{"text", 12}}}}}}, "/goals/gift/text", ""},
  };
  for (const Row& row : rows) {
    const Json config = parse_interaction_goal_config(row.input);
    EXPECT_EQ(config.at(Json::json_pointer(row.pointer)), row.expected) << row.name;
    // Four top-level keys whatever the input: goals, direction, opacity and continue_counting. A
    // camelCase flag is read but not passed on.
    EXPECT_EQ(config.size(), 4u) << row.name;
  }
}

TEST(GoalConfig, DropsUnknownKeys) {
  const Json config = parse_interaction_goal_config({{"extra", 1}, {"goals", {{"gift", {{"x", 1}}}}}});
  EXPECT_FALSE(config.contains("extra"));
  // The whole entry is compared, so an unknown key inside a goal would fail the test just like one
  // at the top level.
  EXPECT_EQ(config["goals"]["gift"], (Json{{"enabled", true}, {"target", 20}, {"text", ""}}));
}

TEST(GoalDedupeList, KeepsDistinctTextsAndDropsTheOldestPastCapacity) {
  // With capacity 3, adding "d" pushes out "a". Adding "a" again then pushes out "b", which leaves
  // c, d, a.
  GoalDedupeList list(3);
  EXPECT_TRUE(list.add("a"));
  EXPECT_FALSE(list.add("a"));
  list.add("b");
  list.add("c");
  list.add("d");
  EXPECT_EQ(list.entries(), (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_FALSE(list.contains("a"));
  EXPECT_TRUE(list.add("a")) << "a dropped text counts as new again";
  GoalDedupeList copy = list;
  EXPECT_EQ(copy.entries(), (std::vector<std::string>{"c", "d", "a"}));
  // The return value tells whether there was anything to clear, so the second call gives false.
  // The copy made before keeps its three entries.
  EXPECT_TRUE(list.clear());
  EXPECT_FALSE(list.clear());
  EXPECT_EQ(copy.size(), 3u);
}

TEST(GoalSnapshot, ReadsTheCountingStateWithClamps) {
  // The fields are filled beforehand so that the checks can tell values the snapshot overwrites
  // from those it leaves alone.
  InteractionGoalRegistration reg;
  reg.updatedAt = 5;
  reg.seq = 9;
  reg.like_total = 40;
  reg.gift_senders.add("old");
  // Status is limited to 0 to 2, a numeric session id becomes text, and a start time of 0 means
  // not started. Of the senders, " u1 " is trimmed and then a duplicate, blanks and the number 5
  // are skipped, and "old" is gone because the list is replaced, not extended.
  read_goal_state_snapshot(reg, {{"status", 5},
                                 {"session_id", 77},
                                 {"started_at", 0},
                                 {"goals", {{"gift", {{"current", -3}}}, {"like", {{"current", 1e12}}}}},
                                 {"updatedAt", 1.5},
                                 {"seq", nullptr},
                                 {"dedupe", {{"gift_senders", {"u1", " u1 ", "", "  ", 5, "u2"}}}}});
  EXPECT_EQ(reg.status, 2);
  EXPECT_EQ(reg.session_id, "77");
  EXPECT_FALSE(reg.started_at);
  // The counts are in the order gift, like, follow. Follow is absent from the snapshot and so
  // reads as 0.
  EXPECT_EQ(reg.counts, (std::array<std::int64_t, 3>{0, 999'999'999, 0}));
  EXPECT_EQ(reg.updatedAt, 5) << "a float leaves updatedAt";
  EXPECT_EQ(reg.seq, 9) << "a null seq leaves it";
  EXPECT_EQ(reg.gift_senders.entries(), (std::vector<std::string>{"u1", "u2"}));
  EXPECT_EQ(reg.like_total, 40) << "the like baseline is no part of the snapshot";

  read_goal_state_snapshot(reg, {{"status", -1}, {"started_at", 17}, {"updatedAt", 8}, {"seq", "s2"}});
  EXPECT_EQ(reg.status, 0);
  EXPECT_EQ(reg.started_at, 17);
  EXPECT_EQ(reg.updatedAt, 8);
  // The sequence marker may be a number or text and is kept as it came.
  EXPECT_EQ(reg.seq, "s2");
  EXPECT_EQ(reg.gift_senders.size(), 0u) << "a snapshot without lists empties them";
}

TEST(GoalSnapshot, KeepsTheLastFiftyThousandDistinctSenders) {
  Json senders = Json::array();
  // 60,000 distinct entries are 10,000 more than the list holds, so u0 to u9999 fall out and
  // u10000 becomes the oldest one left.
  for (int i = 0; i < 60'000; ++i) senders.push_back("u" + std::to_string(i));
  InteractionGoalRegistration reg;
  read_goal_state_snapshot(reg, {{"dedupe", {{"gift_senders", senders}, {"followers", senders}}}});
  ASSERT_EQ(reg.gift_senders.size(), 50'000u);
  EXPECT_EQ(reg.gift_senders.entries().front(), "u10000");
  EXPECT_FALSE(reg.followers.contains("u9999"));
  EXPECT_TRUE(reg.followers.contains("u59999"));
}

TEST(GoalRegistration, AppliesASnapshotOnlyWhenItCarriesDedupeLists) {
  const Json base = {{"id", 12}, {"roomTiktokId", "room"}, {"config", {{"opacity", 20}}}};
  Json with_lists = base;
  // An empty dedupe object is enough: what matters is that the key is there, not that it holds
  // names.
  with_lists["snapshot"] = {{"status", 1}, {"goals", {{"like", {{"current", 4}}}}}, {"dedupe", Json::object()}};
  Json without_lists = base;
  without_lists["snapshot"] = {{"status", 1}, {"goals", {{"like", {{"current", 4}}}}}};

  const auto restored = read_goal_registration(with_lists, 1000);
  EXPECT_EQ(restored.id, "12");
  EXPECT_TRUE(restored.widgetToken.is_null());
  EXPECT_TRUE(restored.restored);
  EXPECT_EQ(restored.status, 1);
  EXPECT_EQ(restored.counts[1], 4);
  EXPECT_EQ(restored.config["opacity"], 20);

  const auto restoring = read_goal_registration(without_lists, 1000);
  // Without dedupe lists the whole snapshot is ignored, status and counts included, and the
  // registration waits for a restore. Counting on from its numbers without the lists would count
  // known senders twice.
  EXPECT_FALSE(restoring.restored);
  EXPECT_EQ(restoring.status, 0);
  EXPECT_EQ(restoring.updatedAt, 1000);
  const Json state = build_interaction_goal_state("room", {{restoring.id, restoring}});
  EXPECT_EQ(state["runtimes"]["12"]["restore_state"], "restoring");
}

TEST(GoalItems, ProgressHasTwoDecimalsAndStopsAtOne) {
  struct Row {
    std::int64_t current, target;
    double progress;
  };
  // 1/8 is 0.125 and rounds up to 0.13. Values past the target stop at 1, negative ones at 0, and
  // a target of 0 gives 0 instead of a division by zero.
  const Row rows[] = {{1, 3, 0.33}, {2, 3, 0.67}, {5, 3, 1.0}, {0, 3, 0.0}, {-4, 3, 0.0}, {5, 0, 0.0}, {1, 8, 0.13}};
  for (const Row& row : rows)
    EXPECT_DOUBLE_EQ(goal_progress(row.current, row.target), row.progress) << row.current << "/" << row.target;
}

TEST(GoalState, BuildsRuntimeAndConfigurationViews) {
  InteractionGoalRegistration reg = read_goal_registration(
      {{"id", "c1"}, {"roomTiktokId", "r"}, {"widgetToken", "w"}, {"config", {{"direction", "horizontal"}}}}, 7);
  // No snapshot was given, so the counts are set by hand. Three gifts against the default target
  // of 20 give the progress of 0.15 checked below.
  reg.counts = {3, 0, 0};
  reg.started_at = 99;
  const Json state = build_interaction_goal_state("r", {{"c1", reg}});
  const Json& view = state["runtimes"]["c1"];
  EXPECT_EQ(state["roomTiktokId"], "r");
  EXPECT_EQ(view["configId"], "c1");
  EXPECT_EQ(view["direction"], "horizontal");
  EXPECT_EQ(view["started_at"], 99);
  EXPECT_EQ(view["goals"]["gift"],
            (Json{{"enabled", true}, {"current", 3}, {"target", 20}, {"text", ""}, {"progress", 0.15}}));
  EXPECT_EQ(view["seq"], nullptr);
  EXPECT_EQ(state["configs"]["c1"]["widgetToken"], "w");
  // The configuration view carries the normalised settings, not the raw input.
  EXPECT_EQ(state["configs"]["c1"]["config"], reg.config);
}

}  // namespace
}  // namespace zelto::app
