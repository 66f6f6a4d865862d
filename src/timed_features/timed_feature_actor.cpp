/*
 * Keeps a registry of timer and gift-rank runtimes, changes them through page commands, live
 * events and ticks, and uploads their snapshots. Changes mark a runtime dirty with a new revision;
 * `sync_due` turns dirty runtimes into uploads, and `apply_api_result` clears the mark or sets a
 * back-off. `sync_in_flight` allows one tracked upload per key, while `sync_generation` makes
 * results from before a configure, room drop or logout harmless to current state. Before a room
 * change or logout discards runtimes, `flush_uploads_before_drop` must run while the registry and
 * credentials still exist.
 */
#include "timed_features/timed_feature_actor.hpp"

#include "core/http/http_client.hpp"
#include "core/http/url_encoding.hpp"
#include "core/json/access.hpp"
#include "core/json/loose_numbers.hpp"
#include "core/json/payload_shape.hpp"
#include "core/log/log.hpp"
#include "timed_features/gift_rank.hpp"
#include "timed_features/timed_feature_views.hpp"

#include <algorithm>
#include <set>
#include <vector>

namespace zelto::app {

using Json = nlohmann::json;
using loose::sat_mul;

namespace {

// Combo progress not refreshed for more than this many milliseconds is forgotten, so a later gift
// with the same key counts from its beginning.
constexpr std::int64_t kComboMemoryMs = 30000;

bool is_int(const Json& value, std::int64_t n) { return value.is_number_integer() && read_int(value) == n; }

// The order matters: room loads and `emit_all_states` handle the timer first, then the gift rank.
const std::array<std::string_view, 2> kFeatures{kTimerFeature, kGiftRankFeature};

// Clears only the failure delay. `sync_due_at` stays as it is, so a dirty runtime can still have
// to wait for its normal due time.
void clear_back_off(TimedFeatureRuntime& rt) {
  rt.sync_failures = 0;
  rt.sync_retry_at = 0;
}

// --- The command on one runtime -------------------------------------------------

std::optional<std::string> run_timer_command(TimedFeatureRuntime& rt, const std::string& sub, std::int64_t now) {
  // Brings the state up to `now` first, so the checks below judge the current status and remaining
  // time, not those of the last tick.
  refresh_timed_feature_state(rt, now);
  if (timer_type(rt) == "clock") return std::string("当前时间无需启动或暂停");
  if (sub == "reset") {
    reset_timed_feature_runtime(rt, now);
  } else if (sub == "start") {
    if (is_timed_feature_running(rt)) return std::string("已经运行中");
    if (rt.is_gift_rank()) {
      const Json& items = json::member_or_null(rt.config, "items");
      if (!items.is_array() || items.empty()) return std::string("请先添加礼物");
      const Json& time = json::member_or_null(rt.config, "time");
      // Only a paused gift rank (status 2) keeps its remaining time. Any other start reloads it
      // from the configuration: `time_duration` 90 gives 90000 ms, and a negative duration gives
      // 0.
      if (!is_int(json::member_or_null(rt.state, "status"), 2))
        rt.remaining_ms = std::max<std::int64_t>(sat_mul(read_int_field(time, "time_duration"), 1000), 0);
      // An empty time blocks the start only when `time_status` is above 0; otherwise a gift rank
      // starts with 0 ms left.
      if (read_int_field(time, "time_status") > 0 && rt.remaining_ms <= 0) return std::string("剩余时间为零");
      rt.state["status"] = 1;
    } else {
      const Json& status = json::member_or_null(rt.state, "status");
      // Starting from idle or ended begins a fresh run, while starting from paused skips the reset
      // and goes on with the time that is left.
      if (is_timed_feature_idle(rt) || (status.is_string() && status.get_ref<const std::string&>() == "ended"))
        reset_timed_feature_runtime(rt, now);
      // A paused timer cut to 0 stays paused: it is started again only after a reset or an addition.
      if (timer_type(rt) != "stopwatch" && rt.remaining_ms < 1) return std::string("剩余时间为零");
      rt.state["status"] = "running";
      // Set only when absent, so resuming after a pause keeps the time of the first start.
      if (json::member_or_null(rt.state, "startedAt").is_null()) rt.state["startedAt"] = now;
      rt.state["endedAt"] = nullptr;
      rt.state["adjustMs"] = 0;
    }
  } else if (sub == "pause") {
    if (!is_timed_feature_running(rt)) return std::string("当前未运行");
    if (rt.is_timer()) {
      rt.state["status"] = "paused";
      rt.state["adjustMs"] = 0;
    } else {
      rt.state["status"] = 2;
    }
  } else {
    return std::string("未知命令");
  }
  // Reached only by commands that took effect; each refusal above returns before the runtime is
  // marked for upload.
  mark_timed_feature_changed(rt, now, true);
  return std::nullopt;
}

std::optional<std::string> run_timer_adjust(TimedFeatureRuntime& rt, const Json& payload, std::int64_t now) {
  refresh_timed_feature_state(rt, now);
  if (!rt.is_timer() || timer_type(rt) != "marathon") return std::string("仅加时计时支持调整");
  // Idle is refused but ended is not: an ended marathon can be brought back by adding time, as
  // handled below.
  if (is_timed_feature_idle(rt)) return std::string("计时器尚未开始");
  const Json& status = json::member_or_null(rt.state, "status");
  // Read before the adjustment, because `status` refers into `rt.state` and the revival below
  // depends on what it was beforehand.
  const bool ended = status.is_string() && status.get_ref<const std::string&>() == "ended";
  const std::int64_t d = sat_mul(read_int_field(payload, "amountSeconds"), 1000);
  if (!adjust_marathon_timer(rt, d, now)) return std::string("调整未生效或达到加时上限");
  // The requested amount is shown, also when the add limit clipped it.
  rt.state["adjustMs"] = d;
  // The newest event, if there is one, gets the same requested amount as the state, so the two
  // agree.
  if (!rt.events.empty()) rt.events.back()["adjustMs"] = d;
  // Time added after the end sets the timer running again. Moving `last_tick_at` to now makes
  // counting resume from this moment, leaving out the time spent ended.
  if (ended && rt.remaining_ms > 0) {
    rt.state["status"] = "running";
    rt.state["endedAt"] = nullptr;
    rt.last_tick_at = now;
  }
  mark_timed_feature_changed(rt, now, true);
  return std::nullopt;
}

}  // namespace

// Both features share one registry, so the feature prefix keeps equal ids apart: "timer" with id
// "7" gives "timer:7".
std::string timed_feature_key(std::string_view feature, std::string_view id) {
  std::string key(feature);
  key += ':';
  key += id;
  return key;
}

// --- Configuration upsert ------------------------------------------------------

void upsert_timed_feature_config(TimedFeatureRuntime& rt, const Json& registration, bool apply_counts,
                                 std::int64_t now) {
  refresh_timed_feature_state(rt, now);
  rt.widget_token = json::member_or_null(registration, "widgetToken");
  const Json& given = json::member_or_null(registration, "config");
  if (rt.is_timer()) {
    Json next = parse_timer_config(given);
    const Json old_type = json::member_or_null(rt.config, "type");
    // Compared before the new configuration is moved in. A changed type or an idle timer resets
    // the runtime; otherwise a running, paused or ended timer keeps its progress and only takes
    // the new settings.
    const bool type_changed = old_type != next["type"];
    rt.config = std::move(next);
    if (type_changed || is_timed_feature_idle(rt)) reset_timed_feature_runtime(rt, now);
  } else {
    Json next = parse_gift_rank_config(given);
    const Json& status = json::member_or_null(rt.state, "status");
    // Status 1 is running and 2 is paused, as `run_timer_command` sets them. In both cases the old
    // time settings and completion action stay, so the remaining time still belongs to the
    // duration the run was started with.
    const bool live = is_int(status, 1) || is_int(status, 2);
    if (live) {
      next["completion_action"] = json::member_or_null(rt.config, "completion_action");
      next["time"] = json::member_or_null(rt.config, "time");
    }
    const Json& old_items = json::member_or_null(rt.config, "items");
    // An item is the same only when both its id and its gift match. Giving an existing id another
    // gift makes it a new item, which takes the incoming counts. The returned pointer refers into
    // `rt.config` and is valid only until that is replaced below.
    auto find_old = [&](const Json& item) -> const Json* {
      if (!old_items.is_array()) return nullptr;
      const std::string id = read_text_field(item, "id");
      const std::string gift = read_text_field(item, "gift_id");
      for (const Json& o : old_items)
        if (read_text_field(o, "id") == id && read_text_field(o, "gift_id") == gift) return &o;
      return nullptr;
    };
    // Outside idle, the held counts win over those in the registration, so a page sending an older
    // copy doesn't undo gifts already counted. `apply_counts` lets the incoming numbers through.
    if (!apply_counts && !is_timed_feature_idle(rt))
      for (Json& item : next["items"])
        if (const Json* old = find_old(item)) {
          for (const char* key : {"current_count", "target_count", "initial_target", "is_frozen"})
            item[key] = json::member_or_null(*old, key);
          // Worked out again from the copied counts, as the incoming flag may belong to other
          // numbers: 10 of 10 gives 1, 9 of 10 gives 0.
          item["is_completed"] = read_int_field(item, "current_count") >= read_int_field(item, "target_count") ? 1 : 0;
        }
    if (!live)
      rt.remaining_ms =
          std::max<std::int64_t>(sat_mul(read_int_field(json::member_or_null(next, "time"), "time_duration"), 1000), 0);
    // A deferred action survives only if the new list still has its item id with the same gift as
    // before. This has to run before `rt.config` is replaced, because `find_old` searches the old
    // items.
    for (auto it = rt.deferred_item_actions.begin(); it != rt.deferred_item_actions.end();) {
      bool keep = false;
      for (const Json& item : next["items"])
        if (read_text_field(item, "id") == it->first) {
          const Json* old = find_old(item);
          keep = old != nullptr;
          break;
        }
      it = keep ? std::next(it) : rt.deferred_item_actions.erase(it);
    }
    rt.config = std::move(next);
  }
  mark_timed_feature_changed(rt, now, true);
}

// --- Sync bookkeeping ----------------------------------------------------------

bool is_timed_feature_sync_due(std::int64_t now, const std::map<std::string, TimedFeatureFlight>& in_flight,
                               const std::string& key, const TimedFeatureRuntime& rt) {
  // All four conditions must hold: something to send, the normal due time reached, the back-off
  // over, and no upload recorded for this key. The last keeps two passes from sending the same
  // runtime side by side.
  return rt.dirty && now >= rt.sync_due_at && now >= rt.sync_retry_at && in_flight.count(key) == 0;
}

std::int64_t timed_feature_sync_delay_ms(std::uint32_t failures) {
  // Doubles from 5 seconds: failures 1 to 4 wait 5000, 10000, 20000 and 40000 ms. From the fifth
  // on the exponent stays at 4, giving 80000, which is cut to 60000; the cap also keeps the shift
  // small however high the count goes.
  const std::uint32_t exponent = std::min<std::uint32_t>(failures == 0 ? 0 : failures - 1, 4);
  return std::min<std::int64_t>(std::int64_t{5000} << exponent, 60000);
}

// --- The actor -------------------------------------------------------------------

TimedFeatureActor::TimedFeatureActor(const Clock& clock, Emit emit, StartUpload start_upload)
    : clock_(clock), emit_(std::move(emit)), start_upload_(std::move(start_upload)) {}

template <class Fn>
void TimedFeatureActor::for_each_of(std::string_view feature, Fn fn) {
  for (auto& [key, rt] : registry)
    if (rt.feature == feature) fn(key, rt);
}

// Both maps are keyed by the bare runtime id, which is enough within one feature. The payload is
// returned as well as emitted, so a command's answer carries the same state as the event.
Json TimedFeatureActor::emit_state(std::string_view feature) {
  Json runtimes = Json::object();
  Json configs = Json::object();
  for_each_of(feature, [&](const std::string&, TimedFeatureRuntime& rt) {
    runtimes[rt.id] = build_timed_feature_view(rt, clock_.now_ms());
    configs[rt.id] = timed_feature_config_entry(rt);
  });
  Json payload = Json::object();
  auto room = feature_rooms.find(feature);
  // Null means that no room has been set for the feature, as after a logout.
  payload["roomTiktokId"] = room == feature_rooms.end() ? Json() : Json(room->second);
  payload["runtimes"] = std::move(runtimes);
  payload["configs"] = std::move(configs);
  if (emit_) emit_(timed_feature_state_event(feature), payload);
  return payload;
}

Json TimedFeatureActor::handle_command(std::string_view feature, std::string_view action, const Json& payload) {
  // A configure replaces the whole list: one of the wrong shape would drop
  // every timer of the feature.
  if (action == "configure")
    if (auto wrong = json::list_payload_error(payload, "configs"))
      return Json{{"success", false}, {"error", "invalid configs payload: " + *wrong}, {"state", emit_state(feature)}};
  // An upsert without a registration map would register a timer without
  // an id, keyed by the empty text. A number is an id too: it reads as its
  // decimal text, as the configure reads it.
  if (action == "upsert-config") {
    auto wrong = json::map_payload_error(payload, {{"config", json::Shape::map, true}});
    // The map check comes first because indexing a const JSON object by a missing key is
    // undefined; `payload["config"]` is read only once it is known to exist. A numeric id skips
    // the text check.
    if (!wrong && !json::member_or_null(payload["config"], "id").is_number())
      wrong = json::map_payload_error(payload["config"], {{"id", json::Shape::text, true}});
    if (wrong)
      return Json{{"success", false}, {"error", "invalid config payload: " + *wrong}, {"state", emit_state(feature)}};
  }
  // Raised before the list is applied, so an upload started under the old list can't clear the
  // dirty mark of a runtime kept or replaced by the new one.
  if (action == "configure") sync_generation += 1;
  const std::string token = read_text_field(payload, "accessToken");
  const std::string base = read_text_field(payload, "serverBaseUrl");
  // Replaced only as a complete pair. A command that lacks the token or the base URL leaves the
  // held credentials in place.
  if (!token.empty() && !base.empty()) feature_credentials[std::string(feature)] = {token, base};
  const std::int64_t now = clock_.now_ms();

  std::optional<std::string> error;
  const bool registration = action == "configure" || action == "upsert-config";
  if (action == "configure")
    configure(feature, payload, now);
  else if (action == "upsert-config")
    error = upsert_config(feature, payload, now);
  else
    error = act_on_runtime(feature, action, payload, now);

  Json state = emit_state(feature);
  // These actions try an upload at once, subject to the due time. Configure and upsert leave
  // theirs to a later pass.
  if (action == "command" || action == "adjust" || action == "adjust-item") sync_due();
  // A successful registration is answered with the bare state; everything else is wrapped with
  // `success` and `error`, where `error` is null on success.
  if (registration && !error) return state;
  return Json{{"success", !error}, {"error", error ? Json(*error) : Json()}, {"state", std::move(state)}};
}

void TimedFeatureActor::configure(std::string_view feature, const Json& payload, std::int64_t now) {
  const std::string room = read_text_field(payload, "roomTiktokId");
  feature_rooms[std::string(feature)] = room;
  const Json& given = json::member_or_null(payload, "configs");
  const Json list = given.is_array() ? given : Json::array();
  std::set<std::string> ids;
  for (const Json& element : list) ids.insert(read_text_field(element, "id"));
  for (auto it = registry.begin(); it != registry.end();) {
    const TimedFeatureRuntime& rt = it->second;
    // Drops this feature's runtimes that belong to another room or are no longer listed; the other
    // feature's are left alone. An empty list therefore removes all runtimes of this feature.
    const bool drop = rt.feature == feature && (rt.room_tiktok_id != room || ids.count(rt.id) == 0);
    it = drop ? registry.erase(it) : std::next(it);
  }
  for (const Json& element : list) {
    const std::string key = timed_feature_key(feature, read_text_field(element, "id"));
    if (auto held = registry.find(key); held != registry.end()) {
      // Held runtimes are updated in place, which keeps their progress, pending events and dirty
      // state. Counts are never taken from the list here.
      upsert_timed_feature_config(held->second, element, false, now);
      clear_back_off(held->second);
    } else if (!is_true_field(element, "snapshotUnknown")) {
      // A new runtime is built only when its snapshot is known, since starting from an unknown one
      // could later upload fresh state over the stored progress.
      registry.insert_or_assign(key, load_timed_feature_registration(feature, element, now));
    }
  }
}

std::optional<std::string> TimedFeatureActor::upsert_config(std::string_view feature, const Json& payload,
                                                            std::int64_t now) {
  const Json& registration = json::member_or_null(payload, "config");
  const std::string key = timed_feature_key(feature, read_text_field(registration, "id"));
  const std::string room = read_text_field(registration, "roomTiktokId");
  // Refuses a registration that arrives for another room than the current one. With no room set,
  // or an empty one, it is accepted, and a new runtime then sets the feature's room below.
  if (auto held = feature_rooms.find(feature); held != feature_rooms.end() && !held->second.empty() &&
                                               held->second != room)
    return std::string("直播间已经切换");
  if (auto held = registry.find(key); held != registry.end()) {
    upsert_timed_feature_config(held->second, registration, is_true_field(payload, "applyCounts"), now);
    clear_back_off(held->second);
    return std::nullopt;
  }
  // Counts as success although nothing is registered; only runtimes already held can be updated
  // without a snapshot.
  if (is_true_field(registration, "snapshotUnknown")) return std::nullopt;
  feature_rooms[std::string(feature)] = room;
  registry.insert_or_assign(key, load_timed_feature_registration(feature, registration, now));
  return std::nullopt;
}

std::optional<std::string> TimedFeatureActor::act_on_runtime(std::string_view feature, std::string_view action,
                                                             const Json& payload, std::int64_t now) {
  auto held = registry.find(timed_feature_key(feature, read_text_field(payload, "configId")));
  if (held == registry.end()) return std::string("配置尚未注册");
  TimedFeatureRuntime& rt = held->second;
  // Happens before the action is judged, so even a refused command ends a running back-off.
  clear_back_off(rt);
  if (action == "adjust") return run_timer_adjust(rt, payload, now);
  if (action == "adjust-item") return adjust_gift_rank_item(rt, payload, now);
  if (action == "command") return run_timer_command(rt, read_text_field(payload, "command"), now);
  return std::string("未知操作");
}

// --- Live events -------------------------------------------------------------------

void TimedFeatureActor::emit_all_states() {
  for (std::string_view feature : kFeatures) emit_state(feature);
}

void TimedFeatureActor::apply_live_event(std::string_view room, std::string_view kind, const Json& payload,
                                         std::int64_t now, bool emit) {
  const Json& sub = json::member_or_null(payload, kind);
  std::string event_id = read_text_field(sub, "msgId");
  if (event_id.empty()) event_id = read_text_field(payload, "id");
  // The kind is part of the key, so a like and a gift with the same id don't shut each other out.
  std::string event_key(kind);
  event_key += ':';
  event_key += event_id;

  for (auto& [key, rt] : registry) {
    if (rt.room_tiktok_id != room) continue;
    refresh_timed_feature_state(rt, now);
    // Gift ranks take events only while running. Marathon timers pass in any status, so that their
    // event keys and combo progress are recorded while paused; whether time is added is decided
    // further down.
    if (rt.is_gift_rank() ? !is_timed_feature_running(rt) : timer_type(rt) != "marathon") continue;
    // Checked per runtime, because each keeps its own recent keys. A redelivered event is skipped
    // here before it can count twice.
    if (!insert_recent_key(rt.recent_event_keys, event_key)) continue;
    const bool running = is_timed_feature_running(rt);
    if (kind == "like") {
      if (rt.is_timer() && running && is_true_field(rt.config, "likeEnabled"))
        extend_timer_by_likes(rt, read_int_field(json::member_or_null(payload, "like"), "count"), now);
    } else if (kind == "follow") {
      if (rt.is_timer() && running && is_true_field(rt.config, "followEnabled")) extend_timer_by_follow(rt, now);
    } else if (kind == "gift") {
      const Json& gift = json::member_or_null(payload, "gift");
      const std::string gift_id = read_text_field(gift, "giftId");
      std::optional<std::size_t> index;
      if (rt.is_gift_rank()) {
        // Looked up before the combo step, so a gift that isn't on the list leaves no combo
        // progress behind.
        index = find_gift_rank_item_index(json::member_or_null(rt.config, "items"), gift_id);
        if (!index) continue;
      }
      const std::int64_t repeat = read_int_field(gift, "repeatCount");
      const std::int64_t quantity = read_int_field(gift, "quantity");
      // For a gift outside a combo, the largest of the two counts, at least 1: repeat 0 with
      // quantity 5 counts 5, and both missing count 1.
      std::int64_t count = std::max<std::int64_t>({1, repeat, quantity});
      if (is_true_field(gift, "isCombo")) {
        // Old streaks are removed before the lookup below, so they can't serve as the previous
        // count. At time 100000, one last seen at 69999 goes and one at 70000 stays.
        for (auto it = rt.combo_tracker.begin(); it != rt.combo_tracker.end();)
          it = it->second.seen_at < now - kComboMemoryMs ? rt.combo_tracker.erase(it) : std::next(it);
        const std::string combo_key = read_text_field(gift, "roomId") + ":" +
                                      read_text_field(json::member_or_null(payload, "user"), "userId") + ":" + gift_id +
                                      ":" + read_text_field(gift, "groupId");
        const std::int64_t total = std::max<std::int64_t>(repeat, 0);
        const std::int64_t previous = get_combo_progress(rt, combo_key).value_or(ComboProgress{}).last_repeat;
        rt.combo_tracker[combo_key] = ComboProgress{total, now};
        // Combo events carry a running total, so only the growth counts: after 3, a total of 5
        // adds 2. A total below the previous one is taken as a new streak and counts in full, so 1
        // after 5 adds 1. A repeated total adds nothing and is skipped.
        count = total >= previous ? total - previous : total;
        if (count <= 0) continue;
      }
      if (rt.is_timer()) {
        if (running && is_true_field(rt.config, "giftEnabled")) extend_timer_by_gift(rt, count, gift, now);
      } else {
        // `index` holds a value here, since a gift rank without a matching item has already moved
        // on to the next runtime.
        apply_gift_rank_gift(rt, count, *index, json::member_or_null(payload, "user"), now);
      }
    }
  }
  if (emit) emit_all_states();
}

// --- Room load, token, logout ---------------------------------------------------------

template <class Dropping>
void TimedFeatureActor::flush_uploads_before_drop(Dropping dropping) {
  // Starts uploads only for runtimes already due, so callers must first clear the back-off and
  // bring `sync_due_at` forward; otherwise a waiting change would be dropped unsent.
  sync_due();
  for (auto& [key, rt] : registry) {
    auto flight = sync_in_flight.find(key);
    if (flight == sync_in_flight.end() || !dropping(rt)) continue;
    // Started in this pass, or nothing changed since the upload in flight.
    if (!changed_during_flight(rt.dirty, rt.revision, flight->second)) continue;
    auto credentials = feature_credentials.find(rt.feature);
    if (credentials == feature_credentials.end()) continue;
    // Its result carries this generation, which the drop is about to leave
    // behind, so it changes nothing here.
    TimedFeatureUpload upload = upload_of(key, rt, credentials->second);
    // Makes the extra upload wait for the one under way, so the older snapshot can't arrive last
    // and overwrite the newer one.
    upload.after = flight->second.task;
    if (start_upload_) start_upload_(std::move(upload));
  }
}

void TimedFeatureActor::drop_other_rooms(std::string_view feature, std::string_view room) {
  flush_uploads_before_drop([&](const TimedFeatureRuntime& rt) { return rt.feature == feature && rt.room_tiktok_id != room; });
  bool removed = false;
  for (auto it = registry.begin(); it != registry.end();) {
    const bool drop = it->second.feature == feature && it->second.room_tiktok_id != room;
    removed = removed || drop;
    it = drop ? registry.erase(it) : std::next(it);
  }
  // Raised only after a real removal and after the flush, whose uploads still carry the old
  // generation. Runtimes that stay lose nothing: an ignored result leaves them dirty, so they are
  // sent again.
  if (removed) sync_generation += 1;
}

boost::asio::awaitable<void> TimedFeatureActor::load_for_room(std::string room, std::string access_token,
                                                              std::string server_base_url, const Fetch& fetch) {
  // Without a room, token or base URL nothing is changed and no state is emitted.
  if (room.empty() || access_token.empty() || server_base_url.empty()) co_return;
  for (std::string_view feature : kFeatures) {
    const std::string name(feature);
    // Stored before the old room is dropped, because the flush looks up credentials by feature and
    // skips runtimes that have none.
    feature_credentials[name] = {access_token, server_base_url};
    feature_rooms[name] = room;
    const std::int64_t now = clock_.now_ms();
    for_each_of(feature, [&](const std::string&, TimedFeatureRuntime& rt) {
      if (rt.room_tiktok_id == room) return;
      clear_back_off(rt);
      // Makes unsent changes of the old room due immediately, so the flush in `drop_other_rooms`
      // picks them up.
      if (rt.dirty) rt.sync_due_at = std::min(rt.sync_due_at, now);
    });
    drop_other_rooms(feature, room);

    std::string route = "/additional-features/" + name + "?roomTiktokId=" + http::form_encode(room);
    const TimedFeatureCredentials* credentials = &feature_credentials[name];
    auto listed = co_await fetch(credentials, std::move(route));
    if (listed.ok()) {
      std::vector<Json> elements;
      if (feature == kTimerFeature) {
        if (listed->is_array()) elements.assign(listed->begin(), listed->end());
      } else {
        // The gift-rank route answers with a single registration, which is wrapped so that both
        // features share the loop below.
        elements.push_back(*listed);
      }
      for (const Json& element : elements) {
        const Json& id_value = json::member_or_null(element, "id");
        const std::string id = id_value.is_string() || id_value.is_number() ? read_text(id_value) : std::string();
        if (id.empty()) continue;
        const std::string key = timed_feature_key(feature, id);
        // A runtime already held stays untouched, so its local progress isn't replaced by the
        // stored snapshot.
        if (registry.count(key)) continue;
        std::string snapshot_route = "/additional-features/" + name + "/" + http::encode_path_segment(id) + "/snapshot";
        // Looked up again for each snapshot, as the entry may have been cleared during an earlier
        // wait; the fetch then gets null.
        auto it = feature_credentials.find(name);
        const TimedFeatureCredentials* current = it == feature_credentials.end() ? nullptr : &it->second;
        auto snapshot = co_await fetch(current, std::move(snapshot_route));
        // A runtime whose snapshot can't be read is left out rather than started from nothing.
        if (!snapshot.ok()) continue;
        Json config = Json::object();
        if (const Json& text = json::member_or_null(element, "configJson"); text.is_string()) {
          // Parsed without exceptions: broken text gives a discarded value, and the configuration
          // stays an empty object.
          Json parsed = Json::parse(text.get_ref<const std::string&>(), nullptr, false);
          if (!parsed.is_discarded()) config = std::move(parsed);
        }
        const Json registration{{"id", id},
                                {"roomTiktokId", room},
                                {"widgetToken", json::member_or_null(element, "widgetToken")},
                                {"config", std::move(config)},
                                {"snapshot", *snapshot}};
        registry.insert_or_assign(key, load_timed_feature_registration(feature, registration, clock_.now_ms()));
      }
    }
    // Sent even when the listing failed, so the page still learns the new room and that the old
    // runtimes are gone.
    emit_state(feature);
  }
}

void TimedFeatureActor::update_access_token(const std::string& token) {
  for (auto& [feature, credentials] : feature_credentials) credentials.access_token = token;
  const std::int64_t now = clock_.now_ms();
  for (auto& [key, rt] : registry) {
    clear_back_off(rt);
    // Marks every runtime changed so that each is uploaded again with the new token, including
    // those that had been waiting after failures.
    mark_timed_feature_changed(rt, now, true);
  }
}

void TimedFeatureActor::clear_user_state() {
  const std::int64_t now = clock_.now_ms();
  for (auto& [key, rt] : registry) {
    clear_back_off(rt);
    // The last change is sent now, not a second later after it is gone.
    if (rt.dirty) rt.sync_due_at = std::min(rt.sync_due_at, now);
  }
  flush_uploads_before_drop([](const TimedFeatureRuntime&) { return true; });
  // Must follow the flush and come before new registrations: late results of the old user then no
  // longer match, even if the same key is registered again.
  sync_generation += 1;
  sync_in_flight.clear();
  registry.clear();
  feature_credentials.clear();
  feature_rooms.clear();
  emit_all_states();
}

// --- Tick, sync pass, results ----------------------------------------------------------

void TimedFeatureActor::tick() {
  const std::int64_t now = clock_.now_ms();
  for (auto& [key, rt] : registry) refresh_timed_feature_state(rt, now);
  sync_due();
}

void TimedFeatureActor::sync_due() {
  const std::int64_t now = clock_.now_ms();
  // The due keys are gathered first, so the whole pass decides on one time and on the flights as
  // they stood at its start.
  std::vector<std::string> due;
  for (const auto& [key, rt] : registry)
    if (is_timed_feature_sync_due(now, sync_in_flight, key, rt)) due.push_back(key);
  for (const std::string& key : due) {
    TimedFeatureRuntime& rt = registry.at(key);
    auto credentials = feature_credentials.find(rt.feature);
    if (credentials == feature_credentials.end()) continue;
    TimedFeatureFlight& flight = sync_in_flight[key];
    // Records the revision being sent, which lets later code tell whether the runtime changed
    // while the upload was on its way.
    flight = {sync_generation, rt.revision, {}};
    if (start_upload_) flight.task = start_upload_(upload_of(key, rt, credentials->second));
  }
}

TimedFeatureUpload TimedFeatureActor::upload_of(const std::string& key, TimedFeatureRuntime& rt,
                                                const TimedFeatureCredentials& credentials) {
  Json body = build_timed_feature_view(rt, clock_.now_ms());
  if (rt.is_gift_rank()) body["config"] = rt.config;
  // Everything is copied into the upload, so the runtime may change or be erased meanwhile.
  // `event_seq` goes along as the highest event number this snapshot can acknowledge.
  return {credentials, rt.feature, rt.id, key, std::move(body), rt.revision, sync_generation, rt.event_seq, {}};
}

void TimedFeatureActor::apply_api_result(const TimedFeatureApiResult& message) {
  const std::int64_t now = clock_.now_ms();
  // Frees the key even when the result is otherwise ignored, or the runtime could not upload
  // again. The generation must match, so a late result from before a logout can't remove the
  // flight of a newer upload under the same key.
  if (auto it = sync_in_flight.find(message.key); it != sync_in_flight.end() && it->second.generation == message.generation)
    sync_in_flight.erase(it);
  auto held = registry.find(message.key);
  if (message.generation != sync_generation || held == registry.end()) return;
  TimedFeatureRuntime& rt = held->second;
  if (!message.result.ok()) {
    rt.sync_failures += 1;
    const std::int64_t delay = timed_feature_sync_delay_ms(rt.sync_failures);
    ZLOG_WARN(kTimedFeatureLogTarget, "附加功能快照同步失败", log::kv("error", message.result.error()),
              log::kv("failures", rt.sync_failures), log::kv("delay", delay));
    rt.sync_retry_at = loose::sat_add(now, delay);
  } else {
    const Json& data = *message.result;
    // Written without marking a change, so storing the acknowledged number doesn't itself cause
    // another upload.
    rt.state["seq"] = json::member_or_null(data, "seq");
    // Removes the events the upload covered and keeps later ones: with `acked_seq` 7, events 6 and
    // 7 go and 8 stays. Events without a positive number go too.
    rt.events.erase(std::remove_if(rt.events.begin(), rt.events.end(),
                                   [&](const Json& e) {
                                     const std::int64_t seq = read_int_field(e, "seq");
                                     return seq <= 0 || static_cast<std::uint64_t>(seq) <= message.acked_seq;
                                   }),
                    rt.events.end());
    clear_back_off(rt);
    // A change made during the upload has raised the revision, so the runtime stays dirty and a
    // later pass sends it: sent at 12 and now at 13 means another upload.
    if (rt.revision == message.revision) rt.dirty = false;
  }
  emit_state(rt.feature);
}

}  // namespace zelto::app
