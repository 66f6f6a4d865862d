#pragma once
// How live likes, gifts and follows advance the goals: likes follow the
// room's running like total once one is known, gifts and follows count each
// viewer once per counting session, and repeated like messages are dropped.

#include "interaction_goals/goal_state.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace zelto::app {

/// The debounce of live changes: a clean registration goes out this long
/// after its first change.
inline constexpr std::int64_t kGoalLiveDebounceMs = 1'000;

/// One live event as the service received it.
struct GoalLiveEvent {
  std::string room;
  std::string kind;  ///< "like", "gift" or "follow"
  nlohmann::json payload;
  std::int64_t received_at = 0;
};

/// Applies the event to every registration of its room; true when any count changed.
bool apply_goal_live_event(GoalRegistrations& registrations, const GoalLiveEvent& event);
/// Raises the kind's count by `delta` within the goal's rules; true when it changed.
bool apply_goal_count(InteractionGoalRegistration& reg, std::string_view kind, std::int64_t delta);
/// Marks a registration changed by a live event: a clean one is due one
/// second later, a dirty one keeps its earlier time.
void mark_goal_dirty(InteractionGoalRegistration& reg, std::int64_t now);

}  // namespace zelto::app
