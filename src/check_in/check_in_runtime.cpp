/*
 * Carries viewer actions of one room from acceptance through upload to the display, all on a
 * CheckInRuntime that the caller owns. Accepted actions wait in pending_actions;
 * take_check_in_batch removes some for upload, and the caller then either applies the answer and
 * finishes the batch or returns it. An applied answer updates the viewer records and queues
 * display events, which update_check_in_display_state shows one at a time. A key in pending_keys
 * guards each accepted action against repeats until its batch is finished, after which the viewer
 * records do so.
 */
#include "check_in/check_in_runtime.hpp"

#include "check_in/check_in_config.hpp"
#include "core/json/access.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace zelto::app {

namespace {

using Json = nlohmann::json;

// A missing member or one that is not a boolean counts as false.
bool is_true(const Json& object, std::string_view key) { return json::bool_member(object, key).value_or(false); }

std::string_view today_flag(std::string_view kind) {
  if (kind == "comment") return "todayComment";
  if (kind == "gift") return "todayGift";
  if (kind == "share") return "todayShare";
  return {};
}

std::string_view kind_flag(std::string_view kind) {
  if (kind == "comment") return "commentEnabled";
  if (kind == "gift") return "giftEnabled";
  if (kind == "share") return "shareEnabled";
  return {};
}

// Trimmed in the same way as the "userId" of the server's records, so that both sides find the
// same entry in viewer_records.
std::string viewer_id(const PendingCheckInAction& action) { return json::trimmed_string(action.user, "userId"); }

// The pending-queue key of one viewer's action of one kind on one day.
std::string pending_key(std::string_view viewer, const PendingCheckInAction& action) {
  // The separator keeps the three parts from running into each other. finish_check_in_batch
  // rebuilds this text to erase it, so the user id, kind and date of an action must not change
  // while it is pending.
  std::string key(viewer);
  key += '\x1f';
  key += action.kind;
  key += '\x1f';
  key += format_date(action.local_date);
  return key;
}

// "status" and "queued" are placeholders that check_in_runtime_view replaces in its copy. The null
// "lastActivityDate" makes the first stamp start the room streak at 1.
Json initial_display_state(const std::string& config_id, const std::string& room, std::int64_t now_ms) {
  Json state = Json::object();
  state["configId"] = config_id;
  state["roomTiktokId"] = room;
  state["status"] = "idle";
  state["phase"] = "hidden";
  state["stampTrigger"] = 0;
  state["currentEvent"] = nullptr;
  state["queued"] = 0;
  state["consecutiveDays"] = 0;
  state["lastActivityDate"] = nullptr;
  state["userCount"] = 0;
  state["usersSyncedRevision"] = 0;
  state["boards"] = Json::array();
  state["updatedAt"] = now_ms;
  return state;
}

// Counts the days in a row on which the room had a stamp. With 2026-03-04 stored and a count of 3,
// a stamp on 2026-03-05 gives 4, further stamps that day change nothing, and one on 2026-03-07
// starts again at 1.
void advance_room_streak(Json& state, const LocalDate& date) {
  const std::string today = format_date(date);
  const std::string* last = json::string_member(state, "lastActivityDate");
  if (last && *last == today) return;
  std::optional<LocalDate> previous = last ? parse_date(text::trim(*last)) : std::nullopt;
  if (previous && add_days(*previous, 1) == date)
    state["consecutiveDays"] = read_check_in_count(state, "consecutiveDays") + 1;
  else
    state["consecutiveDays"] = 1;
  state["lastActivityDate"] = today;
}

Json stamp_event(const Json& record, const PendingCheckInAction& action) {
  const Json* week = json::member(record, "week");
  Json event = Json::object();
  event["avatar"] = json::member_or_null(record, "avatar");
  event["userName"] = json::member_or_null(record, "name");
  // The viewer's own streak, not the room's; a missing, non-integer or smaller value is shown as
  // 1.
  event["streakDays"] = std::max<std::int64_t>(1, json::i64_of(json::member(record, "days")).value_or(1));
  event["month"] = action.local_date.month;
  event["day"] = action.local_date.day;
  event["weekday"] = weekday_of(action.local_date);
  event["comment"] = is_true(record, "todayComment");
  event["gift"] = is_true(record, "todayGift");
  event["share"] = is_true(record, "todayShare");
  event["giftIcon"] = action.gift_icon;
  event["localDate"] = format_date(action.local_date);
  event["week"] = week && week->is_array() ? *week : Json::array();
  return event;
}

// Converts the configured seconds to milliseconds, so 5 gives 5000; without an integer value the
// hold is 3000.
std::int64_t display_hold_ms(const Json& config) {
  const auto seconds = json::i64_of(json::member(config, "displayDuration"));
  if (!seconds) return 3000;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 1000;
  // Clamping before the multiplication keeps the product within 64 bits.
  return std::clamp(*seconds, -kMax, kMax) * 1000;
}

}  // namespace

CheckInRuntime build_check_in_runtime(const Json& entry, std::string room_key, std::int64_t now_ms) {
  CheckInRuntime runtime;
  runtime.config_id = json::trimmed_string(entry, "id");
  runtime.room_tiktok_id = std::move(room_key);
  runtime.widget_token = json::member_or_null(entry, "widgetToken");
  runtime.display_config = normalize_check_in_display_config(json::member_or_null(entry, "config"));
  // Must come before the snapshot is restored, because it replaces the whole display state.
  runtime.display_state = initial_display_state(runtime.config_id, runtime.room_tiktok_id, now_ms);
  restore_check_in_snapshot(runtime, json::member_or_null(entry, "snapshot"));
  return runtime;
}

void restore_check_in_snapshot(CheckInRuntime& runtime, const Json& snapshot) {
  // A snapshot that is no object leaves the flag unset, so a later call can still restore one.
  if (runtime.snapshot_ready || !snapshot.is_object()) return;
  // Null values keep the initial ones. The phase and the current event are not taken over, so a
  // stored snapshot does not bring an old event back on screen.
  for (const char* key : {"stampTrigger", "consecutiveDays", "lastActivityDate", "userCount", "boards"})
    if (auto it = snapshot.find(key); it != snapshot.end() && !it->is_null()) runtime.display_state[key] = *it;
  runtime.snapshot_ready = true;
}

Json check_in_runtime_view(const CheckInRuntime& runtime) {
  Json view = runtime.display_state;
  view["status"] = is_true(runtime.display_config, "enabled") ? "running" : "idle";
  // Counts the display events still waiting, not the viewer actions waiting for upload.
  view["queued"] = runtime.display_events.size();
  return view;
}

Json build_check_in_state_payload(std::string_view room_key, const CheckInRuntime* runtime) {
  // Without a runtime both maps stay empty objects, so the payload has the same shape either way.
  Json payload = {{"roomTiktokId", std::string(room_key)}, {"runtimes", Json::object()}, {"configs", Json::object()}};
  if (runtime) {
    payload["runtimes"][runtime->config_id] = check_in_runtime_view(*runtime);
    payload["configs"][runtime->config_id] = {{"widgetToken", runtime->widget_token},
                                              {"roomTiktokId", runtime->room_tiktok_id},
                                              {"config", runtime->display_config}};
  }
  return payload;
}

bool queue_check_in_action(std::string_view actor_room, CheckInRuntime* runtime, std::int64_t next_auto_load_at_ms,
                           PendingCheckInAction action) {
  if (action.room_tiktok_id != actor_room || !runtime) return false;
  // Before a snapshot is restored, actions are accepted only while no automatic load is scheduled,
  // that is, while the time is 0.
  if (!runtime->snapshot_ready && next_auto_load_at_ms != 0) return false;
  const Json& config = runtime->display_config;
  if (!is_true(config, "enabled")) return false;
  const std::string_view flag = kind_flag(action.kind);
  if (flag.empty() || !is_true(config, flag)) return false;
  if (action.kind == "gift") {
    const std::string* mode = json::string_member(config, "giftMode");
    // Any other mode, or none, lets every gift through; in "selected" mode a gift without an id is
    // refused.
    if (mode && *mode == "selected") {
      const std::string* selected = json::string_member(config, "selectedGiftId");
      if (action.gift_id.empty() || !selected || action.gift_id != *selected) return false;
    }
  }
  const std::string viewer = viewer_id(action);
  if (viewer.empty()) return false;
  if (auto it = runtime->viewer_records.find(viewer); it != runtime->viewer_records.end()) {
    const std::string* last = json::string_member(it->second, "lastCheckInDate");
    // The server's last record already has this kind for this day. A record of an earlier day does
    // not block, even if its flags are set.
    if (last && *last == format_date(action.local_date) && is_true(it->second, today_flag(action.kind))) return false;
  }
  // One insert both tests for a repeat and reserves the key. It comes after all other checks so
  // that a refused action leaves no key behind to block a later one.
  if (!runtime->pending_keys.insert(pending_key(viewer, action)).second) return false;
  runtime->pending_actions.push_back(std::move(action));
  return true;
}

void apply_check_in_upload_result(CheckInRuntime& runtime, const std::vector<PendingCheckInAction>& batch,
                                  const Json& data, std::int64_t now_ms) {
  const Json* users = json::member(data, "users");
  if (users && users->is_array()) {
    // Answers are matched to actions by position, so users[i] must belong to batch[i]; a shorter
    // or longer list is handled only as far as both reach.
    const std::size_t n = std::min(batch.size(), users->size());
    for (std::size_t i = 0; i < n; ++i) {
      const Json& record = (*users)[i];
      const std::string viewer = json::trimmed_string(record, "userId");
      if (viewer.empty()) continue;
      // A viewer already in the map is updated without clearing it. Clearing also forgets who has
      // checked in today, so those viewers can be queued again.
      if (runtime.viewer_records.size() >= kCheckInViewerRecordLimit && !runtime.viewer_records.count(viewer))
        runtime.viewer_records.clear();
      runtime.viewer_records[viewer] = record;
      // Only records marked as stamped move the streak and reach the display. The action's own
      // date is used, so an upload finished after midnight still counts for the earlier day.
      if (!is_true(record, "stamped")) continue;
      advance_room_streak(runtime.display_state, batch[i].local_date);
      push_check_in_display_event(runtime, stamp_event(record, batch[i]), std::nullopt);
    }
  }
  runtime.display_state["userCount"] = std::max<std::int64_t>(0, json::i64_of(json::member(data, "total")).value_or(0));
  runtime.display_state["usersSyncedRevision"] = read_check_in_count(runtime.display_state, "usersSyncedRevision") + 1;
  runtime.display_state["updatedAt"] = now_ms;
  runtime.display_dirty = true;
  runtime.full_snapshot_pending = true;
}

void push_check_in_display_event(CheckInRuntime& runtime, Json event, std::optional<Json> config) {
  while (runtime.display_events.size() >= kCheckInDisplayQueueLimit) runtime.display_events.pop_front();
  // An event without a configuration uses the runtime's display_config as it stands when the event
  // is shown.
  runtime.display_events.push_back({std::move(event), std::move(config)});
}

// Makes at most one change per call. An event shown at 10000 with a hold of 3000 blocks further
// changes until 13000; then the next event follows directly, or the display is hidden if none
// waits.
void update_check_in_display_state(CheckInRuntime& runtime, std::int64_t now_ms) {
  if (now_ms < runtime.display_hold_until_ms) return;
  Json& state = runtime.display_state;
  if (!runtime.display_events.empty()) {
    // The entry is moved out before pop_front destroys the element.
    CheckInDisplayEntry entry = std::move(runtime.display_events.front());
    runtime.display_events.pop_front();
    runtime.event_display_config = std::move(entry.config);
    state["phase"] = "show";
    state["currentEvent"] = std::move(entry.event);
    // Rises with each event, so two events with equal content still give different states.
    state["stampTrigger"] = read_check_in_count(state, "stampTrigger") + 1;
    const Json& config = runtime.event_display_config ? *runtime.event_display_config : runtime.display_config;
    const std::int64_t hold = display_hold_ms(config);
    // A sum that would overflow becomes the largest time instead of wrapping into the past and
    // ending the hold at once.
    runtime.display_hold_until_ms = hold > 0 && now_ms > std::numeric_limits<std::int64_t>::max() - hold
                                        ? std::numeric_limits<std::int64_t>::max()
                                        : now_ms + hold;
  } else if (const std::string* phase = json::string_member(state, "phase"); phase && *phase == "show") {
    state["phase"] = "hidden";
    state["currentEvent"] = nullptr;
    runtime.event_display_config.reset();
    runtime.display_hold_until_ms = 0;
  } else {
    // Nothing changed, so the time stamp and the dirty flag stay as they are.
    return;
  }
  state["updatedAt"] = now_ms;
  runtime.display_dirty = true;
}

std::vector<PendingCheckInAction> take_check_in_batch(CheckInRuntime& runtime) {
  std::vector<PendingCheckInAction> batch;
  auto& queue = runtime.pending_actions;
  if (queue.empty()) return batch;
  const LocalDate date = queue.front().local_date;
  // The upload body has a single "today", so a batch stops at the first other date: with days 5, 5
  // and 6 queued it takes two actions and leaves the third for the next call.
  while (!queue.empty() && batch.size() < kCheckInBatchLimit && queue.front().local_date == date) {
    batch.push_back(std::move(queue.front()));
    queue.pop_front();
  }
  return batch;
}

void return_check_in_batch(CheckInRuntime& runtime, std::vector<PendingCheckInAction> batch) {
  // Goes backwards because push_front reverses the order: A, B put back before C gives A, B, C.
  for (auto it = batch.rbegin(); it != batch.rend(); ++it) runtime.pending_actions.push_front(std::move(*it));
}

// Call it after apply_check_in_upload_result: once the keys are gone, only the viewer records
// refuse a repeat.
void finish_check_in_batch(CheckInRuntime& runtime, const std::vector<PendingCheckInAction>& batch) {
  for (const auto& action : batch) runtime.pending_keys.erase(pending_key(viewer_id(action), action));
}

// Users keep the order of the batch, on which the matching of the answer relies. All actions are
// expected to share the first one's date, as take_check_in_batch ensures.
Json build_check_in_upload_body(const std::vector<PendingCheckInAction>& batch) {
  Json users = Json::array();
  for (const auto& action : batch) {
    Json user = action.user;
    user["action"] = action.kind;
    users.push_back(std::move(user));
  }
  const LocalDate today = batch.empty() ? LocalDate{} : batch.front().local_date;
  return {{"boardKey", "current"},
          {"today", format_date(today)},
          {"yesterday", format_date(add_days(today, -1))},
          {"users", std::move(users)}};
}

bool check_in_kind_enabled(const Json& display_config, std::string_view kind) {
  const std::string_view flag = kind_flag(kind);
  return !flag.empty() && is_true(display_config, flag);
}

std::int64_t read_check_in_count(const Json& object, std::string_view key) {
  return std::max<std::int64_t>(0, json::i64_of(json::member(object, key)).value_or(0));
}

Json build_sample_check_in_week(const LocalDate& today, const Json& display_config) {
  static constexpr std::array<std::string_view, 3> kKinds{"comment", "gift", "share"};
  struct SampleDay {
    std::int64_t days_before;
    std::vector<std::string_view> kinds;
  };
  const std::array<SampleDay, 3> samples{{{3, {"gift", "share"}}, {2, {"comment"}}, {1, {"gift"}}}};

  std::vector<std::string_view> enabled;
  for (auto kind : kKinds)
    if (check_in_kind_enabled(display_config, kind)) enabled.push_back(kind);
  const std::int64_t today_days = days_since_epoch(today);
  // Steps back to Monday: a Thursday (4) goes back 3 days and a Sunday (0) goes back 6.
  const std::int64_t week_start = today_days - (weekday_of(today) + 6) % 7;

  Json week = Json::array();
  if (enabled.empty()) return week;
  for (const auto& sample : samples) {
    const std::int64_t day = today_days - sample.days_before;
    // Days of the previous week are left out, so a Monday gets no samples, a Tuesday one, and
    // Thursday to Sunday all three.
    if (day < week_start) continue;
    std::vector<std::string_view> kinds;
    for (auto kind : sample.kinds)
      if (std::find(enabled.begin(), enabled.end(), kind) != enabled.end()) kinds.push_back(kind);
    // A day whose kinds are all switched off shows the first enabled one instead; with only
    // comments enabled, the gift and share day becomes a comment day.
    if (kinds.empty()) kinds.push_back(enabled.front());
    auto has = [&](std::string_view kind) { return std::find(kinds.begin(), kinds.end(), kind) != kinds.end(); };
    week.push_back({{"date", format_date(date_from_days(day))},
                    {"comment", has("comment")},
                    {"gift", has("gift")},
                    {"share", has("share")}});
  }
  return week;
}

Json build_check_in_test_event(const LocalDate& today, const Json& display_config, const Json& display_state) {
  const std::string* icon = json::string_member(display_config, "selectedGiftIcon");
  Json event = Json::object();
  event["avatar"] = "";
  event["userName"] = "";
  event["streakDays"] = std::max<std::int64_t>(1, read_check_in_count(display_state, "consecutiveDays"));
  event["month"] = today.month;
  event["day"] = today.day;
  event["weekday"] = weekday_of(today);
  // The kinds follow the configuration's switches, so the sample shows every enabled kind as done
  // today.
  event["comment"] = json::member_or_null(display_config, "commentEnabled");
  event["gift"] = json::member_or_null(display_config, "giftEnabled");
  event["share"] = json::member_or_null(display_config, "shareEnabled");
  event["giftIcon"] = icon ? *icon : std::string();
  event["localDate"] = format_date(today);
  event["week"] = build_sample_check_in_week(today, display_config);
  return event;
}

}  // namespace zelto::app
