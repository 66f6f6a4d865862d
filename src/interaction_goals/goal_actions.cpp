// The four user-interface actions of the goal actor: "configure",
// "upsert-config", "command" (start, pause, reset) and "set-current". Each
// runs to completion inside the actor, emits the state and answers once.

#include "interaction_goals/goal_actor.hpp"

#include "core/json/access.hpp"
#include "core/json/payload_shape.hpp"

#include <algorithm>
#include <set>

namespace zelto::app {

using Json = nlohmann::json;

namespace {

constexpr const char* kUnknownAction = "未知操作";
constexpr const char* kRoomSwitched = "直播间已经切换";
constexpr const char* kNotLoaded = "互动目标配置未装载";
constexpr const char* kNotReady = "not_ready";
constexpr const char* kNotCounting = "互动目标未在统计中";

// What one action works on. The references stay valid across the awaits because the command is
// held by value in the coroutine frame of handle_goal_command. `now` is read once, before any
// wait, so every time an action stores is its start time. An unset `error` means success.
struct ActionContext {
  InteractionGoalActorState& s;
  const Json& payload;
  std::int64_t now;
  std::string config_id;
  std::optional<std::string> error;
};

// Every accepted change to an existing registration ends here: it becomes due for upload at once,
// and the higher revision tells the new state from the one before.
void mark_changed(InteractionGoalRegistration& reg, std::int64_t now) {
  reg.next_upload_at = now;
  ++reg.revision;
  reg.dirty = true;
  reg.updatedAt = now;
}

void reset_backoff(InteractionGoalRegistration& reg) {
  reg.upload_failures = 0;
  reg.upload_backoff_until = 0;
}

// New widget token and configuration; identity, room, counting state and
// lists stay.
void update_goal_registration(InteractionGoalRegistration& reg, const Json& registered, std::int64_t now) {
  // A missing token is stored as null, and a missing configuration is parsed from null; neither
  // keeps its old value.
  const Json* token = json::member(registered, "widgetToken");
  reg.widgetToken = token ? *token : Json();
  const Json* config = json::member(registered, "config");
  reg.config = parse_interaction_goal_config(config ? *config : Json());
  mark_changed(reg, now);
}

// Adds an unknown id from the whole payload, but changes only token and configuration of a known
// one. If a list names an id twice, the second entry therefore updates the first.
void put_registration(ActionContext& a, const std::string& id, const Json& registered) {
  auto it = a.s.registrations.find(id);
  if (it == a.s.registrations.end()) {
    a.s.registrations.emplace(id, read_goal_registration(registered, a.now));
    return;
  }
  update_goal_registration(it->second, registered, a.now);
  reset_backoff(it->second);
}

void configure(ActionContext& a) {
  // The list replaces every registration: one of the wrong shape is refused
  // instead of dropping them all.
  if (auto wrong = json::list_payload_error(a.payload, "configs")) {
    a.error = "invalid configs payload: " + *wrong;
    return;
  }
  InteractionGoalActorState& s = a.s;
  const std::string room = goal_text_member(a.payload, "roomTiktokId");
  // A new room starts a new generation, which sets results of tasks begun for the old room apart
  // from current ones.
  if (room != s.room_tiktok_id) {
    ++s.generation;
    s.restores_in_flight.clear();
  }
  s.room_tiktok_id = room;
  const Json* configs = json::member(a.payload, "configs");
  const Json list = configs && configs->is_array() ? *configs : Json::array();
  std::set<std::string> listed;
  for (const Json& element : list) listed.insert(goal_text_member(element, "id"));
  // Dropping comes before adding: an id that was registered for another room is removed here and
  // then read afresh, where an update would keep its old room and counts. An empty list drops
  // every registration.
  std::erase_if(s.registrations, [&](const auto& entry) {
    return entry.second.roomTiktokId != room || !listed.count(entry.first);
  });
  for (const Json& element : list) {
    const std::string id = goal_text_member(element, "id");
    if (!id.empty()) put_registration(a, id, element);
  }
}

void upsert_config(ActionContext& a) {
  InteractionGoalActorState& s = a.s;
  const Json* found = json::member(a.payload, "config");
  const Json config = found ? *found : Json();
  const std::string id = goal_text_member(config, "id");
  const std::string room = goal_text_member(config, "roomTiktokId");
  // While no room is set, a configuration of any room is accepted; afterwards only one of the same
  // room is.
  if (!s.room_tiktok_id.empty() && s.room_tiktok_id != room) {
    a.error = kRoomSwitched;
    return;
  }
  if (id.empty()) return;
  // After the check above, this changes something only while no room is set: the first new
  // registration then decides it.
  if (!s.registrations.count(id)) s.room_tiktok_id = room;
  put_registration(a, id, config);
}

// The registration "configId" names, with its back-off cleared; null (and
// the error set) when there is none.
InteractionGoalRegistration* find_acted_on(ActionContext& a) {
  auto it = a.s.registrations.find(a.config_id);
  if (it == a.s.registrations.end()) {
    a.error = kNotLoaded;
    return nullptr;
  }
  reset_backoff(it->second);
  return &it->second;
}

bool restored(ActionContext& a, const InteractionGoalRegistration& reg) {
  if (!reg.restored) a.error = kNotReady;
  return reg.restored;
}

// A new counting session: a new id, the start time, empty sender lists.
void start_session(ActionContext& a, InteractionGoalRegistration& reg) {
  // The counts are left alone, so a value given by "set-current" before the start is carried into
  // the session.
  reg.session_id = a.s.new_session_id();
  reg.started_at = a.now;
  reg.gift_senders.clear();
  reg.followers.clear();
  ++reg.dedupe_version;
}

boost::asio::awaitable<void> command(ActionContext& a) {
  const std::string text = goal_text_member(a.payload, "command");
  // The restore runs before the lookup, so no reference into the registrations is held across the
  // wait. Pausing needs no restored snapshot and skips it.
  if (text == "start" || text == "reset") co_await restore_interaction_goal_snapshot(a.s, a.config_id);
  InteractionGoalRegistration* found = find_acted_on(a);
  if (!found) co_return;
  InteractionGoalRegistration& reg = *found;
  if (text == "start") {
    if (!restored(a, reg)) co_return;
    // Status 0 is stopped, 1 counting and 2 paused. Only a start from 0 opens a new session; from
    // 2 it resumes with the same id, start time and sender lists.
    if (reg.status == 0) start_session(a, reg);
    reg.status = 1;
  } else if (text == "pause") {
    if (reg.status != 1) {
      a.error = kNotCounting;
      co_return;
    }
    reg.status = 2;
  } else if (text == "reset") {
    if (!restored(a, reg)) co_return;
    reg.session_id.clear();
    reg.started_at.reset();
    reg.status = 0;
    reg.counts = {0, 0, 0};
    reg.gift_senders.clear();
    reg.followers.clear();
    ++reg.dedupe_version;
  } else {
    a.error = "未知命令: " + text;
    co_return;
  }
  // Zero lifts the spacing between uploads of the dedupe lists.
  reg.next_dedupe_upload_at = 0;
  mark_changed(reg, a.now);
}

boost::asio::awaitable<void> set_current(ActionContext& a) {
  const std::string kind = goal_text_member(a.payload, "kind");
  const Json* current = json::member(a.payload, "current");
  // A missing or unreadable number becomes 0 and thus sets the count to zero.
  const std::int64_t wanted = current ? goal_number(*current).value_or(0) : 0;
  co_await restore_interaction_goal_snapshot(a.s, a.config_id);
  InteractionGoalRegistration* found = find_acted_on(a);
  if (!found) co_return;
  InteractionGoalRegistration& reg = *found;
  const auto index = goal_kind_index(kind);
  if (!index) {
    a.error = "未知目标: " + kind;
    co_return;
  }
  if (!restored(a, reg)) co_return;
  const std::int64_t value = std::clamp<std::int64_t>(wanted, 0, kGoalValueMax);
  std::int64_t& count = reg.counts[*index];
  const std::int64_t old = count;
  const std::int64_t target = goal_target(reg, *index);
  const bool carry_on = json::bool_member(reg.config, "continue_counting") == true;
  // Unless counting may go on past the target, a raise stops there, yet never lowers the count.
  // With target 100, going from 80 to 150 gives 100, and from 120 to 150 stays at 120. A lower
  // value is taken as given: 120 to 110 gives 110.
  if (!carry_on && target > 0 && value > old && value > target) {
    count = std::max(old, target);
  } else {
    count = value;
    // Index 0 has the gift senders and index 2 the followers; index 1 has no list to clear.
    GoalDedupeList* list = *index == 0 ? &reg.gift_senders : *index == 2 ? &reg.followers : nullptr;
    // Back to zero: the viewers who already counted count again.
    if (value == 0 && list && list->clear()) {
      ++reg.dedupe_version;
      reg.next_dedupe_upload_at = 0;
    }
  }
  mark_changed(reg, a.now);
}

bool known_action(std::string_view action) {
  return action == "configure" || action == "upsert-config" || action == "command" || action == "set-current";
}

}  // namespace

boost::asio::awaitable<void> handle_goal_command(InteractionGoalActorState& s, InteractionGoalMessage::Command cmd) {
  const std::string access_token = goal_text_member(cmd.payload, "accessToken");
  const std::string server_base_url = goal_text_member(cmd.payload, "serverBaseUrl");
  // The credentials are replaced only as a pair, so a token is never combined with the address of
  // another call. They are stored first, so a restore awaited by the action finds them in the
  // state.
  if (!access_token.empty() && !server_base_url.empty()) {
    s.access_token = access_token;
    s.server_base_url = server_base_url;
  }
  ActionContext a{s, cmd.payload, std::max<std::int64_t>(s.clock->now_ms(), 0),
                  goal_text_member(cmd.payload, "configId"), std::nullopt};
  const std::string& action = cmd.action;
  if (action == "configure")
    configure(a);
  else if (action == "upsert-config")
    upsert_config(a);
  else if (action == "command")
    co_await command(a);
  else if (action == "set-current")
    co_await set_current(a);
  else
    a.error = kUnknownAction;

  Json state = emit_interaction_goal_state(s);
  // Scheduling follows a known action even when it failed, because a refused command may already
  // have cleared a back-off.
  if (known_action(action)) {
    schedule_goal_restores(s);
    schedule_goal_snapshot_uploads(s);
  }
  // A successful "configure" or "upsert-config" is answered with the bare state; everything else,
  // failures of these two included, gets the object with success, error and state.
  const bool state_alone = !a.error && (action == "configure" || action == "upsert-config");
  if (state_alone) {
    cmd.reply.send(std::move(state));
    co_return;
  }
  cmd.reply.send(Json{{"success", !a.error}, {"error", a.error ? Json(*a.error) : Json()}, {"state", std::move(state)}});
}

}  // namespace zelto::app
