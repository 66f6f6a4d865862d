/*
 * Checks how live events change goal registrations, by feeding them straight to
 * apply_goal_live_event without an actor, clock or network. The helpers build a table with one
 * counting goal, "c1" in room "r", and the like, gift and follow events for it. The tests then
 * read the registration's fields, where counts holds gifts at index 0, likes at 1 and follows at
 * 2. Events carry their own times, so upload times can be checked exactly.
 */
#include "interaction_goals/goal_counting.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace zelto::app {
namespace {

using Json = nlohmann::json;

// A counting registration of room "r" with the given configuration.
GoalRegistrations counting(Json config = Json::object()) {
  auto reg = read_goal_registration({{"id", "c1"}, {"roomTiktokId", "r"}, {"config", std::move(config)}}, 0);
  // Set by hand so that the goal counts from the first event with no restore. In these tests
  // status 0 is idle, 1 counting and 2 paused.
  reg.status = 1;
  reg.restored = true;
  GoalRegistrations table;
  table.emplace("c1", std::move(reg));
  return table;
}

// The default total of 0 stands for a message without a room total, so such likes are counted by
// `count` until a total is known.
GoalLiveEvent like(Json id, Json count, Json total = 0, Json room_id = nullptr, std::int64_t at = 1000) {
  return {"r", "like", {{"id", std::move(id)}, {"like", {{"count", std::move(count)}, {"total", std::move(total)},
                                                         {"roomId", std::move(room_id)}}}}, at};
}

GoalLiveEvent user_event(const char* kind, Json user_id, Json unique_id = nullptr, const char* room = "r") {
  // Every event has the same message id "m", so what tells repeats apart here is the viewer, not
  // the message.
  return {room, kind, {{"id", "m"}, {"user", {{"userId", std::move(user_id)}, {"uniqueId", std::move(unique_id)}}}}, 1000};
}

TEST(GoalCounting, LikesFollowTheRoomTotalOnceOneIsKnown) {
  struct Step {
    GoalLiveEvent event;
    std::int64_t expected_likes;
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
  };
  // The expected numbers are running sums. In the first row 100 sets the baseline and adds the
  // count 5, 130 adds 30, 120 is below the baseline and adds nothing, and 150 adds 20 over 130,
  // giving 55. With room "R2" the total 90 starts a new baseline and adds the count 6, then 95
  // adds 5 rather than its count of 1.
  const Row rows[] = {
      {"totals 100 130 120 150",
       {{like("a", 5, 100), 5}, {like("b", 5, 130), 35}, {like("c", 5, 120), 35}, {like("d", 5, 150), 55}}},
      {"same message twice counts once", {{like("a", 5), 5}, {like("a", 5), 5}}},
      {"msgId before id",
       {{{"r", "like", {{"id", "x"}, {"like", {{"msgId", "m1"}, {"count", 2}}}}, 0}, 2},
        {{"r", "like", {{"id", "y"}, {"like", {{"msgId", "m1"}, {"count", 2}}}}, 0}, 2}}},
      {"no id is never de-duplicated", {{like(nullptr, 3), 3}, {like("", 3), 6}}},
      {"no total before any: counts add", {{like("a", 4), 4}, {like("b", 4), 8}}},
      {"no total after one: nothing added", {{like("a", 4, 50), 4}, {like("b", 4, 0), 4}}},
      {"a new room id moves the baseline", {{like("a", 4, 500, "R1"), 4}, {like("b", 6, 90, "R2"), 10},
                                            {like("c", 1, 95, "R2"), 15}}},
      {"an empty room id stays with the baseline", {{like("a", 4, 500, "R1"), 4}, {like("b", 6, 510, " "), 14}}},
      {"negative and string counts add nothing", {{like("a", -4), 0}, {like("b", "7"), 0}, {like("c", 1.5), 2}}},
  };
  for (const Row& row : rows) {
    auto table = counting();
    for (const Step& step : row.steps) {
      apply_goal_live_event(table, step.event);
      EXPECT_EQ(table.at("c1").counts[1], step.expected_likes) << row.name;
    }
  }
}

TEST(GoalCounting, LikesWhilePausedMoveTheBaselineButAreNotCounted) {
  auto table = counting();
  auto& reg = table.at("c1");
  EXPECT_TRUE(apply_goal_live_event(table, like("a", 5, 100)));
  reg.status = 2;
  // The total 180 becomes the baseline although nothing is counted, so 200 later adds 20 to the
  // first 5 and gives 25. The repeat with total 999 must not move the baseline, or 200 would add
  // nothing.
  EXPECT_FALSE(apply_goal_live_event(table, like("b", 5, 180)));
  EXPECT_FALSE(apply_goal_live_event(table, like("a", 5, 999))) << "seen while paused: still a repeat later";
  reg.status = 1;
  EXPECT_TRUE(apply_goal_live_event(table, like("c", 5, 200)));
  EXPECT_EQ(reg.counts[1], 25);
  EXPECT_EQ(reg.like_total, 200);
}

TEST(GoalCounting, GiftSendersAndFollowersCountOncePerSession) {
  struct Row {
    const char* name;
    std::vector<GoalLiveEvent> events;
    std::int64_t gifts, follows, dedupe_version;
  };
  // Gifts count distinct senders, not gifts. The dedupe version rises once for each newly recorded
  // viewer and stays put on a repeat, and the number 42 and the text "42" are the same viewer.
  const Row rows[] = {
      {"ten gifts of one viewer", std::vector<GoalLiveEvent>(10, user_event("gift", "u1")), 1, 0, 1},
      {"two viewers", {user_event("gift", "u1"), user_event("gift", "u2"), user_event("gift", "u1")}, 2, 0, 2},
      {"a follow seen twice", {user_event("follow", "u1"), user_event("follow", "u1")}, 0, 1, 1},
      {"unique id when no user id", {user_event("gift", "", "h1"), user_event("gift", nullptr, "h1")}, 1, 0, 1},
      {"numeric ids", {user_event("gift", 42), user_event("gift", "42")}, 1, 0, 1},
      {"no key at all", {user_event("gift", "", "")}, 0, 0, 0},
      {"another room", {user_event("gift", "u1", nullptr, "other")}, 0, 0, 0},
      {"another kind", {user_event("share", "u1")}, 0, 0, 0},
  };
  for (const Row& row : rows) {
    auto table = counting();
    for (const auto& event : row.events) apply_goal_live_event(table, event);
    const auto& reg = table.at("c1");
    EXPECT_EQ(reg.counts[0], row.gifts) << row.name;
    EXPECT_EQ(reg.counts[2], row.follows) << row.name;
    EXPECT_EQ(reg.dedupe_version, row.dedupe_version) << row.name;
  }
}

TEST(GoalCounting, AViewerTheGoalDidNotTakeIsNotRecorded) {
  // The target of 1 is reached by u1, so u2 is refused and must stay out of the sender set; a
  // recorded viewer would be taken for a repeat if counting became possible again. The follow goal
  // is switched off, so its set stays empty too.
  auto table = counting({{"continue_counting", false}, {"goals", {{"gift", {{"target", 1}}}, {"follow", {{"enabled", false}}}}}});
  auto& reg = table.at("c1");
  EXPECT_TRUE(apply_goal_live_event(table, user_event("gift", "u1")));
  EXPECT_FALSE(apply_goal_live_event(table, user_event("gift", "u2")));
  EXPECT_FALSE(reg.gift_senders.contains("u2"));
  EXPECT_FALSE(apply_goal_live_event(table, user_event("follow", "u3")));
  EXPECT_EQ(reg.followers.size(), 0u);
  reg.status = 0;
  EXPECT_FALSE(apply_goal_live_event(table, user_event("gift", "u4"))) << "idle counts nothing";
}

TEST(GoalCounting, TargetStopsTheCountUnlessCountingContinues) {
  struct Row {
    Json continue_counting;
    std::int64_t after_like, after_more;
  };
  // From 9 likes, a like of 5 is cut to the target of 10 and the next 6 add nothing. With counting
  // continued the same events give 14 and then 20.
  const Row rows[] = {{false, 10, 10}, {true, 14, 20}};
  for (const Row& row : rows) {
    auto table = counting({{"continue_counting", row.continue_counting}, {"goals", {{"like", {{"target", 10}}}}}});
    auto& reg = table.at("c1");
    reg.counts[1] = 9;
    apply_goal_live_event(table, like("a", 5));
    EXPECT_EQ(reg.counts[1], row.after_like);
    apply_goal_live_event(table, like("b", 6));
    EXPECT_EQ(reg.counts[1], row.after_more);
  }
}

TEST(GoalCounting, CountsSaturateAtTheGoalMaximum) {
  auto table = counting();
  auto& reg = table.at("c1");
  // Nine below the maximum, so a plain sum with the largest 64-bit count would overflow. The
  // second like, 1e300, does not even fit a 64-bit integer and must still leave the count at the
  // maximum.
  reg.counts[1] = 999'999'990;
  apply_goal_live_event(table, like("a", std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(reg.counts[1], 999'999'999);
  apply_goal_live_event(table, like("b", 1e300));
  EXPECT_EQ(reg.counts[1], 999'999'999);
}

TEST(GoalCounting, AnEventChangingTwoGoalsOfTheRoomMarksEachOnce) {
  auto table = counting();
  // The copies are made before any event, so all three goals start from 0 likes. c1 and c2 share
  // room "r", while c3 is moved to another room and must stay clean.
  table.emplace("c2", table.at("c1"));
  table.at("c2").id = "c2";
  table.emplace("c3", table.at("c1"));
  table.at("c3").roomTiktokId = "other";
  EXPECT_TRUE(apply_goal_live_event(table, like("a", 1, 0, nullptr, 5000)));
  EXPECT_EQ(table.at("c1").counts[1], 1);
  EXPECT_EQ(table.at("c2").counts[1], 1);
  EXPECT_EQ(table.at("c3").counts[1], 0);
  EXPECT_FALSE(table.at("c3").dirty);
}

TEST(GoalCounting, ASecondChangeWithinTheDebounceKeepsTheUploadTime) {
  auto table = counting();
  auto& reg = table.at("c1");
  apply_goal_live_event(table, like("a", 1, 0, nullptr, 5000));
  EXPECT_TRUE(reg.dirty);
  // The first change at 5000 sets the upload 1000 ms later. The change at 5600 keeps 6000 instead
  // of moving it to 6600, so a steady stream of events cannot put the upload off forever, yet it
  // still raises the revision and the update time.
  EXPECT_EQ(reg.next_upload_at, 6000);
  apply_goal_live_event(table, like("b", 1, 0, nullptr, 5600));
  EXPECT_EQ(reg.next_upload_at, 6000);
  EXPECT_EQ(reg.revision, 2);
  EXPECT_EQ(reg.updatedAt, 5600);
}

}  // namespace
}  // namespace zelto::app
