/*
 * Keeps one feature's runtime: it normalizes timer settings, advances the clock and converts
 * follows, likes and gifts into marathon time. Time passes only in refresh_timed_feature_state,
 * which charges the span since last_tick_at, and the extend functions all end in
 * adjust_marathon_timer, which refreshes before and after its change. Changes that must be synced
 * go through mark_timed_feature_changed, which raises the revision and sets the deadline. JSON is
 * read leniently, with a fallback for a wrong type, and the time arithmetic saturates instead of
 * overflowing. Nothing here locks, so a runtime must stay with one task at a time.
 */
#include "timed_features/timed_feature_state.hpp"

#include "timed_features/gift_rank.hpp"
#include "core/json/access.hpp"
#include "core/json/loose_numbers.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <vector>

namespace zelto::app {

using Json = nlohmann::json;
using loose::sat_add;
using loose::sat_mul;
using loose::sat_sub;

namespace {

// is_number_integer is also true for unsigned values, so those are split off first and capped at
// the int64 maximum, where a plain cast could turn negative. Anything but a number, even the
// string "5", gives nullopt, which lets callers tell a missing value from 0.
std::optional<std::int64_t> number_as_int(const Json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      const auto u = value.get<std::uint64_t>();
      return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? std::numeric_limits<std::int64_t>::max()
                 : static_cast<std::int64_t>(u);
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) return loose::saturate_i64(loose::round_half_away(value.get<double>()));
  return std::nullopt;
}

// -1 only for the number -1 (integer or -1.0).
std::int64_t direction_of(const Json& value) {
  if (value.is_number() && value.get<double>() == -1.0) return -1;
  return 1;
}

// Only a real boolean is taken over; 1 or "true" gives the fallback. The result therefore always
// holds a boolean, which get<bool>() in parse_timer_config relies on.
Json bool_or(const Json& input, std::string_view key, bool fallback) {
  const Json& v = json::member_or_null(input, key);
  return v.is_boolean() ? v : Json(fallback);
}

// Unlike read_text, a number is not converted but replaced by the fallback. The limit applies to
// the fallback too.
Json text_or(const Json& input, std::string_view key, std::string_view fallback, std::size_t limit) {
  const Json& v = json::member_or_null(input, key);
  const std::string text = v.is_string() ? v.get<std::string>() : std::string(fallback);
  return first_chars(text, limit);
}

}  // namespace

bool is_true_field(const Json& object, std::string_view key) {
  const Json& v = json::member_or_null(object, key);
  return v.is_boolean() && v.get<bool>();
}

// --- Lenient reading ---------------------------------------------------------

std::int64_t read_int(const Json& value) { return number_as_int(value).value_or(0); }

std::int64_t read_int_field(const Json& object, std::string_view key) { return read_int(json::member_or_null(object, key)); }

// Numbers become their JSON text, so an id sent as 5655 equals one sent as "5655". Other types
// give an empty string.
std::string read_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return value.dump();
  return {};
}

std::string read_text_field(const Json& object, std::string_view key) { return read_text(json::member_or_null(object, key)); }

// The fallback stands in only for a value that is not a number; a number out of range is clamped.
// With fallback 52 and range 24 to 120, 500 gives 120, 0 gives 24 and "60" gives 52. min must not
// exceed max.
std::int64_t read_clamped_int_field(const Json& object, std::string_view key, std::int64_t fallback, std::int64_t min,
                                    std::int64_t max) {
  const std::int64_t v = number_as_int(json::member_or_null(object, key)).value_or(fallback);
  return std::clamp(v, min, max);
}

// Counts UTF-8 code points, not bytes, and cuts just before the first one too many, so no
// character is split. For "éab" and count 2, "b" starts at byte 3 with two characters counted, and
// the result is the three bytes of "éa".
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A character starts at every byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == count) return std::string(text.substr(0, i));
      ++chars;
    }
  }
  return std::string(text);
}

// --- Timer configuration -----------------------------------------------------

Json parse_timer_config(const Json& input) {
  // Starting from a copy keeps keys this function does not know; the known ones are overwritten
  // below. Input that is not an object starts empty and so ends up with the defaults.
  Json out = input.is_object() ? input : Json::object();
  const std::string type = read_text_field(input, "type");
  out["type"] = (type == "clock" || type == "stopwatch" || type == "marathon") ? type : "countdown";

  struct IntKey {
    const char* key;
    std::int64_t fallback, min, max;
  };
  // Each row is key, fallback, min, max. The fallback is clamped as well, so it has to lie within
  // its own range to take effect.
  static const IntKey ints[] = {
      {"bgOpacity", 100, 0, 100},      {"fontSize", 52, 24, 120},     {"durationSeconds", 300, 10, 86400},
      {"warningThresholdSeconds", 60, 0, 300}, {"endSoundVolume", 60, 0, 100}, {"addLimitMinutes", 30, 0, 720},
      {"likePer", 100, 10, 100000},    {"likeSeconds", 1, 1, 3600},   {"giftSeconds", 1, 1, 3600},
      {"giftCoinStep", 1, 1, 1000000}, {"followSeconds", 10, 1, 3600},
  };
  for (const IntKey& k : ints) out[k.key] = read_clamped_int_field(input, k.key, k.fallback, k.min, k.max);

  const std::string mode = read_text_field(input, "giftMode");
  out["giftMode"] = (mode == "count" || mode == "rules") ? mode : "coins";
  out["giftDirection"] = direction_of(json::member_or_null(input, "giftDirection"));
  out["likeDirection"] = direction_of(json::member_or_null(input, "likeDirection"));

  Json rules = Json::array();
  const Json& given = json::member_or_null(input, "giftRules");
  if (given.is_array()) {
    std::unordered_set<std::string> seen;
    int kept_up = 0, kept_down = 0;
    for (const Json& rule : given) {
      const std::string id(text::trim(read_text_field(rule, "giftId")));
      // The first rule for an id wins. The id is recorded before the limit below is checked, so a
      // rule dropped by that limit still blocks later rules with the same id, even in the other
      // direction.
      if (id.empty() || !seen.insert(id).second) continue;
      const std::int64_t direction = direction_of(json::member_or_null(rule, "direction"));
      // Five rules are kept for each direction, counted separately, so the list holds at most ten.
      int& kept = direction < 0 ? kept_down : kept_up;
      if (kept >= 5) continue;
      ++kept;
      rules.push_back(Json{{"giftId", id},
                           {"giftName", first_chars(read_text_field(rule, "giftName"), 80)},
                           {"giftIcon", read_text_field(rule, "giftIcon")},
                           {"direction", direction},
                           {"seconds", read_clamped_int_field(rule, "seconds", 10, 1, 3600)}});
    }
  }
  out["giftRules"] = std::move(rules);

  out["addLimitEnabled"] = bool_or(input, "addLimitEnabled", true);
  for (const char* key : {"giftEnabled", "likeEnabled", "followEnabled", "showSeconds", "hour12"})
    out[key] = bool_or(input, key, false);
  for (const char* key : {"warningEnabled", "endSoundEnabled", "showHours"}) out[key] = bool_or(input, key, true);

  const std::int64_t duration = out["durationSeconds"].get<std::int64_t>();
  const std::int64_t limit_minutes = out["addLimitMinutes"].get<std::int64_t>();
  // A start time above the limit would leave adjust_marathon_timer no room to add anything, so the
  // limit gives way. It is raised to the duration rounded up to whole minutes: 2000 s against 30
  // minutes gives (2000 + 59) / 60 = 34. Above 43200 s, which is the 720-minute maximum, no
  // allowed limit would fit and it is switched off.
  if (out["addLimitEnabled"].get<bool>() && limit_minutes > 0 && duration > limit_minutes * 60) {
    if (duration > 43200)
      out["addLimitEnabled"] = false;
    else
      out["addLimitMinutes"] = std::min<std::int64_t>((duration + 59) / 60, 720);
  }

  out["style"] = text_or(input, "style", "simple", 100);
  out["color"] = text_or(input, "color", "dark", 100);
  out["name"] = text_or(input, "name", "", 20);
  out["endText"] = text_or(input, "endText", "TIME UP", 20);
  return out;
}

// --- The runtime's clock and bookkeeping ------------------------------------

TimedFeatureRuntime make_timed_feature_runtime(std::string feature, std::string id, std::string room, Json widget_token,
                                               Json config, std::int64_t now) {
  TimedFeatureRuntime rt;
  rt.feature = std::move(feature);
  rt.id = std::move(id);
  rt.room_tiktok_id = std::move(room);
  rt.widget_token = std::move(widget_token);
  rt.config = std::move(config);
  rt.last_tick_at = now;
  // Comes last because the reset reads the feature, the id, the room and the config set above.
  reset_timed_feature_runtime(rt, now);
  return rt;
}

// The view points into rt.config, so it must not be kept across a change of the config. It is
// empty for a feature that is not a timer.
std::string_view timer_type(const TimedFeatureRuntime& rt) {
  if (!rt.is_timer()) return {};
  const Json& type = json::member_or_null(rt.config, "type");
  return type.is_string() ? std::string_view(type.get_ref<const std::string&>()) : std::string_view();
}

// Returns the runtime to idle at its configured length and drops carried coins and likes, combos
// and deferred actions. event_seq and revision are not reset: they go on rising, so a number used
// before the reset does not come back with another meaning.
void reset_timed_feature_runtime(TimedFeatureRuntime& rt, std::int64_t now) {
  rt.last_tick_at = now;
  rt.deferred_item_actions.clear();
  rt.combo_tracker.clear();
  rt.events.clear();
  rt.coin_rule_key.clear();
  rt.coin_remainder = 0;
  rt.like_rule_key.clear();
  rt.like_remainder = 0;
  if (rt.is_timer()) {
    // A stopwatch starts at 0 and counts up in elapsedMs; the other types count remaining_ms down,
    // so 300 s starts at 300000.
    rt.remaining_ms = timer_type(rt) == "stopwatch" ? 0 : sat_mul(read_int_field(rt.config, "durationSeconds"), 1000);
    rt.state = Json{{"configId", rt.id},          {"roomTiktokId", rt.room_tiktok_id}, {"status", "idle"},
                    {"remainingMs", rt.remaining_ms}, {"totalMs", rt.remaining_ms},    {"elapsedMs", 0},
                    {"adjustMs", 0},              {"startedAt", nullptr},          {"endedAt", nullptr},
                    {"anchorAt", now},            {"updatedAt", now}};
  } else {
    rt.remaining_ms = std::max<std::int64_t>(
        sat_mul(read_int_field(json::member_or_null(rt.config, "time"), "time_duration"), 1000), 0);
    reset_gift_rank_items(rt, now);
  }
  mark_timed_feature_changed(rt, now, true);
}

// The two kinds store status differently: timers use a string, the others an integer, where 1 is
// running, 0 idle and 3 set when the time has run out. A missing or mistyped status is neither
// running nor idle.
bool is_timed_feature_running(const TimedFeatureRuntime& rt) {
  const Json& status = json::member_or_null(rt.state, "status");
  if (rt.is_timer()) return status.is_string() && status.get_ref<const std::string&>() == "running";
  return status.is_number_integer() && status.get<std::int64_t>() == 1;
}

bool is_timed_feature_idle(const TimedFeatureRuntime& rt) {
  const Json& status = json::member_or_null(rt.state, "status");
  if (rt.is_timer()) return status.is_string() && status.get_ref<const std::string&>() == "idle";
  return status.is_number_integer() && status.get<std::int64_t>() == 0;
}

// The first change sets the deadline and later ordinary changes leave it alone, so a steady stream
// of events cannot keep pushing the sync back. Changes at 5000, 5400 and 5900 are due at 6000; if
// the last one is immediate, it is due at 5900.
void mark_timed_feature_changed(TimedFeatureRuntime& rt, std::int64_t now, bool immediate) {
  if (!rt.dirty)
    rt.sync_due_at = immediate ? now : sat_add(now, 1000);
  else if (immediate)
    rt.sync_due_at = now;
  rt.revision += 1;
  rt.dirty = true;
  rt.state["updatedAt"] = now;
}

void refresh_timed_feature_state(TimedFeatureRuntime& rt, std::int64_t now) {
  // If the clock steps back, the last tick time is used, so the delta is 0 and no time is given
  // back.
  const std::int64_t at = std::max(now, rt.last_tick_at);
  if (is_timed_feature_running(rt)) {
    const std::int64_t delta = std::max<std::int64_t>(sat_sub(at, rt.last_tick_at), 0);
    if (timer_type(rt) == "stopwatch") {
      rt.state["elapsedMs"] = sat_add(read_int_field(rt.state, "elapsedMs"), delta);
    } else if (rt.is_timer() || read_int_field(json::member_or_null(rt.config, "time"), "time_status") > 0) {
      rt.remaining_ms = std::max<std::int64_t>(sat_sub(rt.remaining_ms, delta), 0);
      if (rt.remaining_ms == 0) {
        if (rt.is_timer()) {
          rt.state["status"] = "ended";
          rt.state["endedAt"] = at;
          rt.state["adjustMs"] = 0;
        } else {
          rt.state["status"] = 3;
        }
        // Actions still waiting are made due now, so that the call at the end of this function
        // runs them together with the finish.
        for (auto& [key, action] : rt.deferred_item_actions) action.due_at = at;
        mark_timed_feature_changed(rt, at, true);
      }
    }
  }
  // Moved on even when nothing is running; otherwise the idle or paused span would be charged in
  // one piece at the next start.
  rt.last_tick_at = at;
  if (!rt.deferred_item_actions.empty()) run_due_item_actions(rt, at);
}

// Changes a marathon's remaining time by d milliseconds and tells whether anything changed. The
// refresh comes first so that elapsed time is charged before the limit and the floor are worked
// out. The status is not tested here.
bool adjust_marathon_timer(TimedFeatureRuntime& rt, std::int64_t d, std::int64_t now) {
  refresh_timed_feature_state(rt, now);
  if (timer_type(rt) != "marathon") return false;
  if (d > 0 && is_true_field(rt.config, "addLimitEnabled")) {
    const std::int64_t limit = sat_mul(read_int_field(rt.config, "addLimitMinutes"), 60000);
    if (limit > 0) {
      // The limit caps the remaining time, not the sum of additions. With 1800000 allowed and
      // 1795000 left, adding 10000 is cut to 5000; with less than a second of room the addition is
      // refused. A limit of 0 means no cap.
      const std::int64_t room = sat_sub(limit, rt.remaining_ms);
      if (room < 1000) return false;
      d = std::min(d, room);
    }
  }
  // Keeps the remaining time from falling below zero: with 4000 left, -10000 becomes -4000.
  d = std::max(d, -rt.remaining_ms);
  if (d == 0) return false;
  rt.remaining_ms = sat_add(rt.remaining_ms, d);
  // Only ever raised here, so remainingMs does not exceed the total after an extension, and a
  // reduction leaves the total as it was.
  rt.state["totalMs"] = std::max(read_int_field(rt.state, "totalMs"), rt.remaining_ms);
  rt.state["adjustMs"] = d;
  // Carries the d that was applied after both cuts, not the one asked for.
  push_timed_feature_event(rt, Json{{"adjustMs", d}});
  mark_timed_feature_changed(rt, now, false);
  // A reduction to zero on a running marathon is noticed here, so it ends at once instead of at
  // the next tick.
  refresh_timed_feature_state(rt, now);
  return true;
}

void push_timed_feature_event(TimedFeatureRuntime& rt, Json event) {
  // Numbers keep counting when old events fall off the front of the log, so a reader can order
  // events and notice a gap.
  rt.event_seq += 1;
  event["seq"] = rt.event_seq;
  rt.events.push_back(std::move(event));
  while (rt.events.size() > kTimedFeatureEventLog) rt.events.pop_front();
}

// The pointer refers into rules and is valid only while that array is unchanged; null means no
// rule matches.
const Json* find_timer_gift_rule(const Json& rules, std::string_view gift_id) {
  if (!rules.is_array()) return nullptr;
  for (const Json& rule : rules)
    if (read_text_field(rule, "giftId") == gift_id) return &rule;
  return nullptr;
}

// Gift-rank items name their id "gift_id", while timer rules use "giftId".
std::optional<std::size_t> find_gift_rank_item_index(const Json& items, std::string_view gift_id) {
  if (!items.is_array()) return std::nullopt;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (read_text_field(items[i], "gift_id") == gift_id) return i;
  return std::nullopt;
}

// Returns a copy, so the result stays valid when the tracker changes.
std::optional<ComboProgress> get_combo_progress(const TimedFeatureRuntime& rt, const std::string& combo_key) {
  auto it = rt.combo_tracker.find(combo_key);
  if (it == rt.combo_tracker.end()) return std::nullopt;
  return it->second;
}

// --- Marathon extension by live events ---------------------------------------

void extend_timer_by_follow(TimedFeatureRuntime& rt, std::int64_t now) {
  (void)adjust_marathon_timer(rt, sat_mul(read_int_field(rt.config, "followSeconds"), 1000), now);
}

// Likes are turned into time in whole steps of likePer, and the rest is carried. With 100 likes
// per second of time, 70 likes add nothing and leave 70; 50 more make 120, which adds 1000 ms and
// leaves 20.
void extend_timer_by_likes(TimedFeatureRuntime& rt, std::int64_t likes, std::int64_t now) {
  const std::int64_t n = std::max<std::int64_t>(likes, 0);
  if (n == 0) return;
  const std::int64_t per = std::max<std::int64_t>(read_int_field(rt.config, "likePer"), 1);
  const std::int64_t seconds = read_int_field(rt.config, "likeSeconds");
  const std::int64_t direction = read_int_field(rt.config, "likeDirection") < 0 ? -1 : 1;
  const std::string key = std::to_string(per) + ":" + std::to_string(seconds) + ":" + std::to_string(direction);
  // The rest counts only under the rule it was collected with; a change of step, seconds or
  // direction drops it.
  const std::int64_t carried = key == rt.like_rule_key ? rt.like_remainder : 0;
  const std::int64_t total = sat_add(carried, n);
  rt.like_rule_key = key;
  // Stored before the early return, or batches smaller than a step would be lost. Full steps are
  // used up even if the limit then refuses the time.
  rt.like_remainder = total % per;
  if (total < per) return;
  const std::int64_t d = sat_mul(sat_mul(sat_mul(total / per, seconds), direction), 1000);
  (void)adjust_marathon_timer(rt, d, now);
}

void extend_timer_by_gift(TimedFeatureRuntime& rt, std::int64_t count, const Json& gift, std::int64_t now) {
  const std::string mode = read_text_field(rt.config, "giftMode");
  const std::int64_t direction = read_int_field(rt.config, "giftDirection") < 0 ? -1 : 1;
  // One second per gift, whatever giftSeconds says.
  if (mode == "count") {
    (void)adjust_marathon_timer(rt, sat_mul(sat_mul(count, direction), 1000), now);
    return;
  }
  const std::string gift_id = read_text_field(gift, "giftId");
  if (mode == "rules") {
    const Json* rule = find_timer_gift_rule(json::member_or_null(rt.config, "giftRules"), gift_id);
    if (!rule) return;
    const std::int64_t seconds = read_int_field(*rule, "seconds");
    const std::int64_t rule_direction = read_int_field(*rule, "direction") < 0 ? -1 : 1;
    // The flash is recorded and marked on its own because the adjustment may be refused at the
    // limit, and the page should still show the gift.
    push_timed_feature_event(rt, Json{{"flashGiftId", gift_id}});
    mark_timed_feature_changed(rt, now, false);
    (void)adjust_marathon_timer(rt, sat_mul(sat_mul(sat_mul(count, seconds), rule_direction), 1000), now);
    return;
  }
  const std::int64_t unit = read_int_field(gift, "unitPrice");
  // The remaining mode works by price, so a gift without one adds nothing. The set limits the
  // warning to once per gift id, and a reset does not clear it.
  if (unit <= 0) {
    if (rt.warned_zero_price_gifts.insert(gift_id).second)
      ZLOG_WARN("zelto_desk::timed_feature_state", "礼物单价为 0,本次不加时(免费礼物或采集侧 giftDetails 缺失)",
                log::kv("gift_id", gift_id), log::kv("gift_name", read_text_field(gift, "giftName")));
    return;
  }
  const std::int64_t step = std::max<std::int64_t>(read_int_field(rt.config, "giftCoinStep"), 1);
  const std::int64_t seconds = read_int_field(rt.config, "giftSeconds");
  const std::string key = std::to_string(step) + ":" + std::to_string(seconds) + ":" + std::to_string(direction);
  // Carries coins as extend_timer_by_likes carries likes. With a step of 100 and 2 seconds, five
  // gifts of 30 make 150, which adds 2000 ms and leaves 50; two more make 110, which adds 2000 ms
  // again and leaves 10.
  const std::int64_t carried = key == rt.coin_rule_key ? rt.coin_remainder : 0;
  const std::int64_t total = sat_add(carried, sat_mul(unit, count));
  rt.coin_rule_key = key;
  rt.coin_remainder = total % step;
  if (total < step) return;
  (void)adjust_marathon_timer(rt, sat_mul(sat_mul(sat_mul(total / step, seconds), direction), 1000), now);
}

}  // namespace zelto::app
