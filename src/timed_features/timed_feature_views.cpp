/*
 * Builds the JSON view of a timer or gift-rank runtime and rebuilds such a runtime from a stored
 * registration. For a view the clock is first brought to now, the clock fields are written into
 * the runtime itself, and a copy of its state then takes on the parts that belong only in the
 * view. Loading goes the other way: the configuration is normalised, a fresh runtime is made from
 * it, and the snapshot's fields are laid over that. remaining_ms is the working clock; the JSON
 * fields are filled from it for a view and read back into it on load.
 */
#include "timed_features/timed_feature_views.hpp"

#include "timed_features/gift_rank.hpp"
#include "core/json/loose_numbers.hpp"

#include <algorithm>

namespace zelto::app {

using Json = nlohmann::json;

namespace {

// Null stands both for a non-object and for a missing member, so callers need only test the shape
// of the result.
Json copy_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? Json() : *it;
}

}  // namespace

// The clock fields stay in the state; the copies of the configuration and
// the event log go only into the view, so that the state a live event
// copies for the page stays small.
Json build_timed_feature_view(TimedFeatureRuntime& rt, std::int64_t now) {
  // Has to run first: it moves remaining_ms and runs due item actions, and everything below copies
  // what it leaves behind.
  refresh_timed_feature_state(rt, now);
  rt.state["anchorAt"] = now;
  if (rt.is_timer()) {
    rt.state["remainingMs"] = rt.remaining_ms;
    rt.state["eventSeq"] = rt.event_seq;
    Json view = rt.state;
    Json& events = view["events"] = Json::array();
    for (const Json& e : rt.events) events.push_back(e);
    return view;
  }
  Json& time = rt.config["time"];
  // Indexing by key throws on a number, string or array, so a time of another shape is replaced
  // first. Of the remainder below: 1001 ms become 2 s and 1 ms becomes 1 s, so 0 appears only when
  // nothing is left.
  if (!time.is_object()) time = Json::object();
  // Whole seconds, rounded up.
  time["time_remaining"] = rt.remaining_ms / 1000 + (rt.remaining_ms % 1000 > 0 ? 1 : 0);
  Json view = rt.state;
  for (const char* key : {"display", "completion_action", "time", "items"}) view[key] = copy_member(rt.config, key);
  std::int64_t current = 0, target = 0;
  if (const Json& items = rt.config["items"]; items.is_array())
    for (const Json& item : items) {
      auto visible = item.find("is_visible");
      // Only the integer 0 hides an item; a missing flag or a boolean false leaves it in the sums.
      if (visible != item.end() && visible->is_number_integer() && visible->get<std::int64_t>() == 0) continue;
      current = loose::sat_add(current, read_int_field(item, "current_count"));
      target = loose::sat_add(target, read_int_field(item, "target_count"));
    }
  Json& rank = view["contributor_rank"];
  // A restored ranking of another shape gives way to one holding the sums.
  if (!rank.is_object()) rank = Json{{"top_users", Json::array()}};
  rank["current_count"] = current;
  rank["target_count"] = target;
  return view;
}

Json timed_feature_config_entry(const TimedFeatureRuntime& rt) {
  return Json{{"widgetToken", rt.widget_token}, {"roomTiktokId", rt.room_tiktok_id}, {"config", rt.config}};
}

std::string timed_feature_state_event(std::string_view feature) {
  return "additional-runtime-" + std::string(feature) + "-state";
}

TimedFeatureRuntime load_timed_feature_registration(std::string_view feature, const Json& registration,
                                                    std::int64_t now) {
  const Json config_in = copy_member(registration, "config");
  Json config = feature == kTimerFeature ? parse_timer_config(config_in) : parse_gift_rank_config(config_in);
  TimedFeatureRuntime rt = make_timed_feature_runtime(
      std::string(feature), read_text_field(registration, "id"), read_text_field(registration, "roomTiktokId"),
      copy_member(registration, "widgetToken"), std::move(config), now);
  const Json snapshot = copy_member(registration, "snapshot");
  if (snapshot.is_object()) {
    // An absent or null field keeps the value the fresh runtime started with.
    auto restore = [&](std::initializer_list<const char*> keys) {
      for (const char* key : keys)
        if (auto it = snapshot.find(key); it != snapshot.end() && !it->is_null()) rt.state[key] = *it;
    };
    if (rt.is_timer()) {
      restore({"status", "remainingMs", "totalMs", "elapsedMs", "startedAt", "endedAt", "updatedAt", "seq"});
      // Read from the state, not the snapshot, so without a stored remainingMs the fresh runtime's
      // value counts.
      rt.remaining_ms = std::max<std::int64_t>(read_int_field(rt.state, "remainingMs"), 0);
      rt.event_seq = static_cast<std::uint64_t>(std::max<std::int64_t>(read_int_field(snapshot, "eventSeq"), 0));
    } else {
      restore({"status", "contributor_rank", "updatedAt", "seq"});
      // A goal's progress lives in its configuration, as counts in the items and seconds in time,
      // so the snapshot's copies replace the configured ones.
      if (auto it = snapshot.find("items"); it != snapshot.end() && it->is_array())
        rt.config["items"] = normalize_gift_rank_items(*it);
      if (auto it = snapshot.find("time"); it != snapshot.end() && it->is_object()) rt.config["time"] = *it;
      rt.remaining_ms =
          std::max<std::int64_t>(loose::sat_mul(read_int_field(rt.config["time"], "time_remaining"), 1000), 0);
    }
    rt.last_tick_at = now;
  }
  rt.dirty = false;
  return rt;
}

}  // namespace zelto::app
