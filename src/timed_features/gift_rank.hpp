#pragma once
// Gift-rank goals: a board of items, each counting one gift towards its
// target, a ranking of the contributors by coin value and a completion
// action per board (freeze, keep counting, restart after 3 s, raise or
// double the target, hide after 3 s). Configurations, items and rankings
// use snake_case keys and the integers 0 and 1 for switches.

#include "timed_features/timed_feature_state.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace zelto::app {

/// Delay of the deferred restart and hide actions.
inline constexpr std::int64_t kDeferredItemActionMs = 3000;

/// {"display", "completion_action", "time", "items", "gift_history"}; never fails.
nlohmann::json parse_gift_rank_config(const nlohmann::json& input);
/// The items normalised, same length and order.
nlohmann::json normalize_gift_rank_items(const nlohmann::json& items);

/// Counts `count` gifts of one live gift into the item at `index` of a running goal.
void apply_gift_rank_gift(TimedFeatureRuntime& rt, std::int64_t count, std::size_t index, const nlohmann::json& sender,
                          std::int64_t now);
void update_gift_rank_contributors(TimedFeatureRuntime& rt, const nlohmann::json& sender, std::int64_t value);
void complete_gift_rank_item(TimedFeatureRuntime& rt, std::size_t index, std::int64_t now);
/// The adjust-item command; the error text "未找到礼物" when no item has "itemId".
std::optional<std::string> adjust_gift_rank_item(TimedFeatureRuntime& rt, const nlohmann::json& payload,
                                                 std::int64_t now);
void record_gift_history(TimedFeatureRuntime& rt);
/// Every item back to count 0 at its base target, visible and unfrozen; the
/// state back to idle with an empty ranking.
void reset_gift_rank_items(TimedFeatureRuntime& rt, std::int64_t now);
/// Runs the deferred item actions due at `now` (called by the refresh).
void run_due_item_actions(TimedFeatureRuntime& rt, std::int64_t now);

}  // namespace zelto::app
