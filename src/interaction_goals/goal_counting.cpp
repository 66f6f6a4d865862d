/*
 * Turns one live event into count changes on the registrations of its room. Likes become a delta
 * from the room's running total, while gifts and follows become one step per viewer; both then
 * pass the same rules on status, enabled flag and target. The order differs: like memory moves
 * before those rules are checked, a viewer is recorded only after they accept the step. A count
 * that was accepted marks the registration dirty, which is what later makes its upload due.
 */
#include "interaction_goals/goal_counting.hpp"

#include "core/json/access.hpp"
#include "core/json/loose_numbers.hpp"
#include "core/text.hpp"

#include <algorithm>

namespace zelto::app {

using Json = nlohmann::json;

namespace {

std::int64_t number_member(const Json* object, std::string_view key) {
  const Json* value = json::member(object, key);
  return value ? goal_number(*value).value_or(0) : 0;
}

// The likes this message adds to the goal; the message id and the baseline
// move whatever the registration's status.
std::int64_t like_delta(InteractionGoalRegistration& reg, const Json& payload) {
  const Json* like = json::member(payload, "like");
  std::string message_id = like ? goal_text_member(*like, "msgId") : std::string();
  if (message_id.empty()) message_id = goal_text_member(payload, "id");
  // A repeated id ends here, before the total is looked at. A message without an id under either
  // key cannot be recognised as a repeat and is counted.
  if (!message_id.empty() && !reg.like_message_ids.add(std::move(message_id))) return 0;

  const std::int64_t count = std::max<std::int64_t>(number_member(like, "count"), 0);
  const std::int64_t total = number_member(like, "total");
  // Once a total is stored, a message without one adds nothing: the next increase is measured from
  // the stored total, and adding the count too could count the same likes twice.
  if (total <= 0) return reg.like_total ? 0 : count;
  const Json* room_value = json::member(like, "roomId");
  const std::string room_id(zelto::text::trim(room_value ? goal_text(*room_value) : std::string()));
  // The first total of another room only sets the baseline. Total 5000 with count 15 adds 15; a
  // following total 5020 adds 20, whatever its count says.
  if (!room_id.empty() && room_id != reg.like_total_room) {
    reg.like_total_room = room_id;
    reg.like_total = total;
    return count;
  }
  if (!reg.like_total) {
    reg.like_total = total;
    return count;
  }
  // Both totals are positive, so the difference cannot overflow.
  const std::int64_t increase = total - *reg.like_total;
  // A late, lower total leaves the baseline alone: after 5020, a 5010 adds 0 and the next 5030
  // adds 10.
  if (increase <= 0) return 0;
  reg.like_total = total;
  return increase;
}

bool apply_user_event(InteractionGoalRegistration& reg, const GoalLiveEvent& event, std::size_t kind) {
  if (reg.status != 1) return false;
  const Json* user = json::member(event.payload, "user");
  std::string key = user ? goal_text_member(*user, "userId") : std::string();
  if (key.empty() && user) key = goal_text_member(*user, "uniqueId");
  if (key.empty()) return false;
  GoalDedupeList& list = kind == 0 ? reg.gift_senders : reg.followers;
  if (list.contains(key)) return false;
  // A viewer the goal did not take (disabled, target reached) is not
  // recorded, so the same viewer can still count later.
  if (!apply_goal_count(reg, event.kind, 1)) return false;
  add_goal_dedupe_key(list, std::move(key));
  ++reg.dedupe_version;
  mark_goal_dirty(reg, event.received_at);
  return true;
}

}  // namespace

bool apply_goal_count(InteractionGoalRegistration& reg, std::string_view kind, std::int64_t delta) {
  if (delta <= 0 || reg.status != 1) return false;
  const auto index = goal_kind_index(kind);
  if (!index) return false;
  const Json* goals = json::object_member(reg.config, "goals");
  const Json* entry = goals ? json::object_member(*goals, kGoalKinds[*index]) : nullptr;
  // An absent flag is an empty optional, which also differs from true, so it counts as disabled.
  if (json::bool_member(entry ? *entry : Json(), "enabled") != true) return false;
  const std::int64_t target = goal_target(reg, *index);
  std::int64_t& count = reg.counts[*index];
  const std::int64_t grown = loose::sat_add(count, delta);
  if (json::bool_member(reg.config, "continue_counting") == true) {
    count = std::min(grown, kGoalValueMax);
    return true;
  }
  // With target 20 and count 19, a delta of 5 gives 20 and true; the next call returns false, so
  // nothing is marked dirty.
  if (target > 0) {
    if (count >= target) return false;
    count = std::min(grown, target);
    return true;
  }
  count = std::min(grown, kGoalValueMax);
  return true;
}

void mark_goal_dirty(InteractionGoalRegistration& reg, std::int64_t now) {
  // A dirty registration keeps its time, so a steady stream of events cannot push the upload back.
  if (!reg.dirty) reg.next_upload_at = loose::sat_add(now, kGoalLiveDebounceMs);
  ++reg.revision;
  reg.dirty = true;
  reg.updatedAt = now;
}

bool apply_goal_live_event(GoalRegistrations& registrations, const GoalLiveEvent& event) {
  const auto user_kind = event.kind == "gift" ? std::optional<std::size_t>(0)
                         : event.kind == "follow" ? std::optional<std::size_t>(2)
                                                  : std::nullopt;
  if (event.kind != "like" && !user_kind) return false;
  bool changed = false;
  for (auto& [id, reg] : registrations) {
    if (reg.roomTiktokId != event.room) continue;
    if (user_kind) {
      changed |= apply_user_event(reg, event, *user_kind);
      continue;
    }
    // like_delta runs as an argument, so the baseline also follows likes while the goal is idle or
    // paused. Otherwise resuming would add the likes of the whole pause at once.
    if (apply_goal_count(reg, "like", like_delta(reg, event.payload))) {
      mark_goal_dirty(reg, event.received_at);
      changed = true;
    }
  }
  return changed;
}

}  // namespace zelto::app
