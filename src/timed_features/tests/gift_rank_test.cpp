#include "timed_features/gift_rank.hpp"

#include "timed_features/timed_feature_views.hpp"
#include "core/testing/test_clock.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zelto::app {
namespace {

using nlohmann::json;

json item(const char* id, json gift_id, int target, int current = 0) {
  return {{"id", id}, {"gift_id", std::move(gift_id)}, {"target_count", target}, {"current_count", current}};
}

// A running goal whose items hold the given counts (the reset on creation zeroes them).
TimedFeatureRuntime goal(json items, int action = 1, json extra = json::object()) {
  json config{{"items", items}, {"completion_action", action}};
  config.update(extra);
  auto rt = make_timed_feature_runtime("gift-rank", "g1", "room", nullptr, parse_gift_rank_config(config), kTestT0);
  rt.config["items"] = normalize_gift_rank_items(items);
  rt.state["status"] = 1;
  return rt;
}

const json user_a{{"userId", "a"}, {"nickname", "A"}};

TEST(GiftRankConfig, NormalisesItemsFlagsAndTime) {
  const json config = parse_gift_rank_config(
      {{"items", json::array({{{"gift_id", 5655}, {"target_count", 12.6}, {"is_frozen", 2}, {"is_visible", 2},
                                {"icon", "x.png"}},
                               3})},
       {"display", {{"show_gift_name", false}, {"show_gift_price", 0}}},
       {"completion_action", 9},
       {"other", 1}});
  const json& first = config["items"][0];
  EXPECT_EQ(first["target_count"], 13);
  EXPECT_EQ(first["initial_target"], 100);
  EXPECT_EQ(first["is_frozen"], 0);
  EXPECT_EQ(first["is_visible"], 1);
  EXPECT_EQ(first["icon"], "x.png");
  EXPECT_EQ(config["items"][1], (json{{"target_count", 100}, {"current_count", 0}, {"initial_target", 100},
                                      {"gift_price", 1}, {"is_visible", 1}, {"is_frozen", 0}, {"is_completed", 0}}));
  EXPECT_EQ(config["display"]["show_gift_name"], 1);
  EXPECT_EQ(config["display"]["show_gift_price"], 0);
  EXPECT_EQ(config["completion_action"], 5);
  EXPECT_FALSE(config.contains("other"));
  EXPECT_EQ(parse_gift_rank_config(nullptr)["time"],
            (json{{"time_status", 1}, {"time_duration", 600}, {"time_remaining", 600}}));
  EXPECT_EQ(find_gift_rank_item_index(config["items"], "5655"), 0u);
}

// Target 10: what a gift does to the item under each completion action.
TEST(GiftRankCompletion, AppliesEachCompletionAction) {
  struct Row {
    int action;
    int current_before;
    int gifts;
    int current_after;
    int target_after;
    int completed, frozen;
    bool deferred;
  };
  const Row rows[] = {
      {0, 9, 3, 12, 10, 1, 1, false}, {1, 9, 3, 12, 10, 1, 0, false}, {2, 9, 3, 12, 10, 1, 0, true},
      {3, 9, 26, 35, 40, 0, 0, false}, {4, 9, 26, 35, 40, 0, 0, false}, {5, 9, 3, 12, 10, 1, 0, true},
      {1, 0, 3, 3, 10, 0, 0, false},
  };
  for (const Row& row : rows) {
    json it = item("i1", "5655", 10, row.current_before);
    it["initial_target"] = 10;
    auto rt = goal(json::array({it}), row.action);
    apply_gift_rank_gift(rt, row.gifts, 0, user_a, kTestT0);
    const json& after = rt.config["items"][0];
    const std::string label = "action " + std::to_string(row.action);
    EXPECT_EQ(after["current_count"], row.current_after) << label;
    EXPECT_EQ(after["target_count"], row.target_after) << label;
    EXPECT_EQ(after["is_completed"], row.completed) << label;
    EXPECT_EQ(after["is_frozen"], row.frozen) << label;
    EXPECT_EQ(rt.deferred_item_actions.count("i1") == 1, row.deferred) << label;
    EXPECT_EQ(rt.config["gift_history"]["5655"]["current_count"], row.current_after) << label;
  }
}

TEST(GiftRankCompletion, DeferredRestartCarriesOnlyTheGiftsWhileItWaits) {
  auto rt = goal(json::array({item("i1", "g", 10, 9)}), 2);
  apply_gift_rank_gift(rt, 3, 0, user_a, kTestT0);
  apply_gift_rank_gift(rt, 2, 0, {{"userId", "b"}}, kTestT0 + 1000);
  apply_gift_rank_gift(rt, 2, 0, user_a, kTestT0 + 2000);
  EXPECT_EQ(rt.config["items"][0]["current_count"], 12);
  refresh_timed_feature_state(rt, kTestT0 + 3000);
  EXPECT_EQ(rt.config["items"][0]["current_count"], 4);
  EXPECT_EQ(rt.config["items"][0]["is_completed"], 0);
  const json& users = rt.state["contributor_rank"]["top_users"];
  EXPECT_EQ(users[0], (json{{"user_id", "a"}, {"nickname", "A"}, {"avatar", nullptr}, {"count", 5}}));
  EXPECT_EQ(users[1]["count"], 2);
}

TEST(GiftRankCompletion, DeferredHideIgnoresGiftsThenHidesTheItem) {
  auto rt = goal(json::array({item("i1", "g", 10, 9)}), 5);
  apply_gift_rank_gift(rt, 3, 0, user_a, kTestT0);
  apply_gift_rank_gift(rt, 5, 0, {{"userId", "late"}}, kTestT0 + 100);
  EXPECT_EQ(rt.state["contributor_rank"]["top_users"].size(), 1u);
  refresh_timed_feature_state(rt, kTestT0 + 3000);
  const json& after = rt.config["items"][0];
  EXPECT_EQ(after["is_visible"], 0);
  EXPECT_EQ(after["is_frozen"], 1);
  EXPECT_EQ(after["is_completed"], 1);
}

TEST(GiftRankCompletion, CountdownEndMakesPendingActionsDue) {
  auto rt = goal(json::array({item("i1", "g", 10, 9)}), 5, {{"time", {{"time_duration", 2}}}});
  rt.remaining_ms = 2000;
  apply_gift_rank_gift(rt, 1, 0, user_a, kTestT0);
  refresh_timed_feature_state(rt, kTestT0 + 2000);
  EXPECT_EQ(rt.state["status"], 3);
  EXPECT_TRUE(rt.deferred_item_actions.empty());
  EXPECT_EQ(rt.config["items"][0]["is_visible"], 0);
}

TEST(GiftRankGifts, FrozenFirstItemOfAGiftTakesNothing) {
  json frozen = item("i1", 5655, 10);
  frozen["is_frozen"] = 1;
  auto rt = goal(json::array({frozen, item("i2", 5655, 10)}));
  apply_gift_rank_gift(rt, 1, *find_gift_rank_item_index(rt.config["items"], "5655"), user_a, kTestT0);
  EXPECT_EQ(rt.config["items"][1]["current_count"], 0);
  EXPECT_EQ(rt.state["contributor_rank"]["top_users"], json::array());
}

TEST(GiftRankContributors, RanksByCoinValueAndKeepsTen) {
  json priced = item("i1", "g", 1000000);
  priced["gift_price"] = 0;  // counts as 1
  auto rt = goal(json::array({priced}));
  for (int i = 10; i >= 1; --i) update_gift_rank_contributors(rt, {{"userId", "u" + std::to_string(i)}}, i * 10);
  update_gift_rank_contributors(rt, {{"userId", "new"}}, 10);
  json users = rt.state["contributor_rank"]["top_users"];
  ASSERT_EQ(users.size(), 10u);
  EXPECT_EQ(users[9]["user_id"], "u1");
  update_gift_rank_contributors(rt, {{"userId", ""}, {"uniqueId", "handle"}, {"displayName", ""}, {"nickname", "N"}},
                                500);
  users = rt.state["contributor_rank"]["top_users"];
  EXPECT_EQ(users[0]["user_id"], "handle");
  EXPECT_EQ(users[0]["nickname"], "");
  apply_gift_rank_gift(rt, 600, 0, {{"userId", "u1"}}, kTestT0);  // re-enters with its new value only
  EXPECT_EQ(rt.state["contributor_rank"]["top_users"][0], (json{{"user_id", "u1"}, {"nickname", ""}, {"avatar", nullptr},
                                                               {"count", 600}}));
}

TEST(GiftRankGifts, SaturatesHugeCountsAndPrices) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  json it = item("i1", "g", 10, 1000000000);
  it["gift_price"] = 1000000000;
  auto rt = goal(json::array({it}), 4);
  apply_gift_rank_gift(rt, kMax, 0, user_a, kTestT0);
  apply_gift_rank_gift(rt, kMax, 0, user_a, kTestT0);
  EXPECT_EQ(rt.config["items"][0]["current_count"], kMax);
  EXPECT_EQ(rt.state["contributor_rank"]["top_users"][0]["count"], kMax);
  EXPECT_EQ(rt.config["items"][0]["target_count"], kMax);
  json view = build_timed_feature_view(rt, kTestT0);
  EXPECT_EQ(view["contributor_rank"]["current_count"], kMax);
}

TEST(GiftRankAdjustItem, SetsCountAndTargetAndCompletesOnlyWhileRunning) {
  json it = item("i1", "g", 20, 15);
  it["initial_target"] = 20;
  it["is_frozen"] = 1;
  auto rt = goal(json::array({it}), 0);
  EXPECT_EQ(adjust_gift_rank_item(rt, {{"itemId", "i1"}, {"target_count", 20}}, kTestT0), std::nullopt);
  EXPECT_EQ(rt.config["items"][0]["current_count"], 0);
  EXPECT_EQ(rt.config["items"][0]["initial_target"], 20);
  EXPECT_EQ(rt.config["items"][0]["is_frozen"], 0);
  EXPECT_EQ(adjust_gift_rank_item(rt, {{"itemId", "i1"}, {"target_count", 10}, {"current_count", 10}}, kTestT0),
            std::nullopt);
  EXPECT_EQ(rt.config["items"][0]["initial_target"], 10);
  EXPECT_EQ(rt.config["items"][0]["is_frozen"], 1);
  EXPECT_EQ(adjust_gift_rank_item(rt, {{"itemId", "nope"}}, kTestT0), std::optional<std::string>("未找到礼物"));

  auto idle = goal(json::array({item("i1", "g", 20)}), 0);
  idle.state["status"] = 0;
  (void)adjust_gift_rank_item(idle, {{"itemId", "i1"}, {"target_count", 5}, {"current_count", 5}}, kTestT0);
  EXPECT_EQ(idle.config["items"][0]["is_completed"], 1);
  EXPECT_EQ(idle.config["items"][0]["is_frozen"], 0);
}

TEST(GiftRankReset, ReturnsItemsToTheirBaseTargetsAndEmptiesTheRanking) {
  json it = item("i1", "g", 10, 9);
  it["initial_target"] = 10;
  auto rt = goal(json::array({it}), 3);
  apply_gift_rank_gift(rt, 30, 0, user_a, kTestT0);
  reset_timed_feature_runtime(rt, kTestT0 + 1);
  EXPECT_EQ(rt.config["items"][0]["target_count"], 10);
  EXPECT_EQ(rt.config["items"][0]["current_count"], 0);
  EXPECT_EQ(rt.state, (json{{"status", 0}, {"contributor_rank", {{"top_users", json::array()}}}, {"updatedAt", kTestT0 + 1}}));
}

TEST(GiftRankView, ShowsWholeSecondsRoundedUpAndSumsVisibleItems) {
  json hidden = item("i2", "h", 50, 5);
  hidden["is_visible"] = 0;
  auto rt = goal(json::array({item("i1", "g", 10, 3), hidden, item("i3", "k", 7, 1)}));
  rt.config["items"][2]["is_visible"] = true;  // only the integer 0 hides
  for (auto [remaining, shown] : {std::pair{1, 1}, {0, 0}, {1000, 1}, {1001, 2}}) {
    rt.state["status"] = 2;
    rt.remaining_ms = remaining;
    EXPECT_EQ(build_timed_feature_view(rt, kTestT0)["time"]["time_remaining"], shown) << remaining;
  }
  json view = build_timed_feature_view(rt, kTestT0);
  EXPECT_EQ(view["contributor_rank"]["current_count"], 4);
  EXPECT_EQ(view["contributor_rank"]["target_count"], 17);
  rt.state["contributor_rank"] = "broken";
  EXPECT_EQ(build_timed_feature_view(rt, kTestT0)["contributor_rank"]["target_count"], 17);
}

}  // namespace
}  // namespace zelto::app
