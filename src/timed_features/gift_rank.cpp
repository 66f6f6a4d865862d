#include "timed_features/gift_rank.hpp"

#include "core/json/loose_numbers.hpp"

#include <algorithm>
#include <vector>

namespace zelto::app {

using Json = nlohmann::json;
using loose::sat_add;
using loose::sat_mul;

namespace {

constexpr std::int64_t kCountMax = 1'000'000'000;
constexpr int kMaxContributors = 10;
constexpr int kMaxTargetRaises = 1000;

// An integer other than 0 gives 1, 0 gives 0, anything else 1.
int flag_a(const Json& object, std::string_view key) {
  if (!object.is_object()) return 1;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return 1;
  return read_int(*it) != 0 ? 1 : 0;
}

bool is_int_one(const Json& object, std::string_view key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && it->is_number_integer() && read_int(*it) == 1;
}

Json* items_of(TimedFeatureRuntime& rt) {
  auto it = rt.config.find("items");
  return it != rt.config.end() && it->is_array() ? &*it : nullptr;
}

Json* item_by_id(TimedFeatureRuntime& rt, const std::string& id, std::size_t* index = nullptr) {
  Json* items = items_of(rt);
  if (!items) return nullptr;
  for (std::size_t i = 0; i < items->size(); ++i)
    if (read_text_field((*items)[i], "id") == id) {
      if (index) *index = i;
      return &(*items)[i];
    }
  return nullptr;
}

void recompute_completed(Json& item) {
  item["is_completed"] = read_int_field(item, "current_count") >= read_int_field(item, "target_count") ? 1 : 0;
}

Json& contributor_list(TimedFeatureRuntime& rt) {
  Json& rank = rt.state["contributor_rank"];
  // A restored ranking of another shape starts afresh.
  if (!rank.is_object()) rank = Json::object();
  Json& users = rank["top_users"];
  if (!users.is_array()) users = Json::array();
  return users;
}

std::string sender_nickname(const Json& sender) {
  for (const char* key : {"displayName", "nickname", "uniqueId"}) {
    if (!sender.is_object()) break;
    auto it = sender.find(key);
    if (it != sender.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

}  // namespace

Json normalize_gift_rank_items(const Json& items) {
  Json out = Json::array();
  if (!items.is_array()) return out;
  for (const Json& element : items) {
    Json item = element.is_object() ? element : Json::object();
    const Json* target = element.is_object() && element.contains("target_count") ? &element["target_count"] : nullptr;
    const std::int64_t base = target && target->is_number_integer() ? read_int(*target) : 100;
    item["target_count"] = read_clamped_int_field(element, "target_count", 100, 1, kCountMax);
    item["current_count"] = read_clamped_int_field(element, "current_count", 0, 0, kCountMax);
    item["initial_target"] = read_clamped_int_field(element, "initial_target", base, 1, kCountMax);
    item["gift_price"] = read_clamped_int_field(element, "gift_price", 1, 0, kCountMax);
    item["is_visible"] = flag_a(element, "is_visible");
    item["is_frozen"] = is_int_one(element, "is_frozen") ? 1 : 0;
    recompute_completed(item);
    out.push_back(std::move(item));
  }
  return out;
}

Json parse_gift_rank_config(const Json& input) {
  const Json empty = Json::object();
  const Json& display = input.is_object() && input.contains("display") ? input["display"] : empty;
  const Json& time = input.is_object() && input.contains("time") ? input["time"] : empty;
  Json out = Json::object();
  out["display"] = Json{{"progress_mode", read_clamped_int_field(display, "progress_mode", 1, 1, 3)},
                        {"show_gift_name", flag_a(display, "show_gift_name")},
                        {"show_gift_price", flag_a(display, "show_gift_price")},
                        {"show_contributor_rank", flag_a(display, "show_contributor_rank")}};
  out["completion_action"] = read_clamped_int_field(input, "completion_action", 0, 0, 5);
  out["time"] = Json{{"time_status", read_clamped_int_field(time, "time_status", 1, 0, 3)},
                     {"time_duration", read_clamped_int_field(time, "time_duration", 600, 0, 86400)},
                     {"time_remaining", read_clamped_int_field(time, "time_remaining", 600, 0, 86400)}};
  const Json* items = input.is_object() && input.contains("items") ? &input["items"] : nullptr;
  out["items"] = items && items->is_array() ? normalize_gift_rank_items(*items) : Json::array();
  const Json* history = input.is_object() && input.contains("gift_history") ? &input["gift_history"] : nullptr;
  out["gift_history"] = history && history->is_object() ? *history : Json::object();
  return out;
}

void update_gift_rank_contributors(TimedFeatureRuntime& rt, const Json& sender, std::int64_t value) {
  std::string key = read_text_field(sender, "userId");
  if (key.empty()) key = read_text_field(sender, "uniqueId");
  Json& users = contributor_list(rt);
  bool found = false;
  for (Json& entry : users)
    if (read_text_field(entry, "user_id") == key) {
      entry["count"] = sat_add(read_int_field(entry, "count"), value);
      found = true;
      break;
    }
  if (!found) {
    const Json* avatar = sender.is_object() && sender.contains("avatar") ? &sender["avatar"] : nullptr;
    users.push_back(Json{{"user_id", key},
                         {"nickname", sender_nickname(sender)},
                         {"avatar", avatar ? *avatar : Json()},
                         {"count", value}});
  }
  if (users.size() > 1) {
    std::vector<Json> list(std::make_move_iterator(users.begin()), std::make_move_iterator(users.end()));
    std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
      return read_int_field(a, "count") > read_int_field(b, "count");
    });
    if (list.size() > kMaxContributors) list.resize(kMaxContributors);
    users = Json(std::move(list));
  }
}

void complete_gift_rank_item(TimedFeatureRuntime& rt, std::size_t index, std::int64_t now) {
  Json* items = items_of(rt);
  if (!items || index >= items->size()) return;
  Json& item = (*items)[index];
  const std::int64_t action = read_int_field(rt.config, "completion_action");
  item["is_completed"] = 1;
  switch (action) {
    case 0:
      item["is_frozen"] = 1;
      break;
    case 2:
    case 5: {
      const std::string id = read_text_field(item, "id");
      if (!rt.deferred_item_actions.count(id))
        rt.deferred_item_actions[id] =
            DeferredItemAction{sat_add(now, kDeferredItemActionMs), static_cast<std::uint64_t>(action), 0};
      break;
    }
    case 3:
    case 4: {
      const std::int64_t base = read_int_field(item, "initial_target");
      const std::int64_t step = base >= 1 ? base : 1;
      const std::int64_t current = read_int_field(item, "current_count");
      std::int64_t target = read_int_field(item, "target_count");
      for (int raises = 0; current >= target && raises < kMaxTargetRaises; ++raises)
        target = action == 3 ? sat_add(target, step) : sat_mul(target, 2);
      item["target_count"] = target;
      recompute_completed(item);
      break;
    }
    default:
      break;
  }
}

void apply_gift_rank_gift(TimedFeatureRuntime& rt, std::int64_t count, std::size_t index, const Json& sender,
                          std::int64_t now) {
  Json* items = items_of(rt);
  if (!items || index >= items->size()) return;
  Json& item = (*items)[index];
  if (is_int_one(item, "is_frozen")) return;
  const std::int64_t price = std::max<std::int64_t>(read_int_field(item, "gift_price"), 1);
  const std::int64_t value = sat_mul(price, count);
  if (auto it = rt.deferred_item_actions.find(read_text_field(item, "id")); it != rt.deferred_item_actions.end()) {
    if (it->second.kind == 5) return;
    it->second.carried = sat_add(it->second.carried, count);
    update_gift_rank_contributors(rt, sender, value);
    mark_timed_feature_changed(rt, now, false);
    return;
  }
  item["current_count"] = sat_add(read_int_field(item, "current_count"), count);
  update_gift_rank_contributors(rt, sender, value);
  // The ranking lives in the state, so `item` still refers to the item.
  if (read_int_field(item, "current_count") >= read_int_field(item, "target_count"))
    complete_gift_rank_item(rt, index, now);
  record_gift_history(rt);
  mark_timed_feature_changed(rt, now, false);
}

std::optional<std::string> adjust_gift_rank_item(TimedFeatureRuntime& rt, const Json& payload, std::int64_t now) {
  refresh_timed_feature_state(rt, now);
  std::size_t index = 0;
  const std::string item_id = read_text_field(payload, "itemId");
  Json* found = item_by_id(rt, item_id, &index);
  if (!found) return std::string("未找到礼物");
  Json& item = *found;
  const std::int64_t target = read_clamped_int_field(payload, "target_count", 1, 1, kCountMax);
  if (read_int_field(item, "initial_target") <= 0 || read_int_field(item, "target_count") != target)
    item["initial_target"] = target;
  item["current_count"] = read_clamped_int_field(payload, "current_count", 0, 0, kCountMax);
  item["target_count"] = target;
  recompute_completed(item);
  if (read_int_field(item, "is_completed") == 1) {
    rt.deferred_item_actions.erase(item_id);
    if (is_timed_feature_running(rt)) complete_gift_rank_item(rt, index, now);
  } else {
    item["is_frozen"] = 0;
    rt.deferred_item_actions.erase(item_id);
  }
  record_gift_history(rt);
  mark_timed_feature_changed(rt, now, true);
  return std::nullopt;
}

void record_gift_history(TimedFeatureRuntime& rt) {
  if (!rt.is_gift_rank()) return;
  Json* items = items_of(rt);
  if (!items) return;
  Json& history = rt.config["gift_history"];
  if (!history.is_object()) history = Json::object();
  for (const Json& item : *items) {
    const std::string gift_id = read_text_field(item, "gift_id");
    if (gift_id.empty()) continue;
    Json entry = Json::object();
    for (const char* key : {"gift_name", "current_count", "target_count", "initial_target"}) {
      auto it = item.find(key);
      entry[key] = it != item.end() ? *it : Json();
    }
    history[gift_id] = std::move(entry);
  }
}

void reset_gift_rank_items(TimedFeatureRuntime& rt, std::int64_t now) {
  if (Json* items = items_of(rt))
    for (Json& item : *items) {
      if (!item.is_object()) continue;
      item["current_count"] = 0;
      item["target_count"] = item.contains("initial_target") ? item["initial_target"] : Json();
      item["is_completed"] = 0;
      item["is_visible"] = 1;
      item["is_frozen"] = 0;
    }
  rt.state = Json{{"status", 0}, {"contributor_rank", Json{{"top_users", Json::array()}}}, {"updatedAt", now}};
  record_gift_history(rt);
}

void run_due_item_actions(TimedFeatureRuntime& rt, std::int64_t now) {
  std::vector<std::pair<std::string, DeferredItemAction>> due;
  for (auto it = rt.deferred_item_actions.begin(); it != rt.deferred_item_actions.end();) {
    if (it->second.due_at <= now) {
      due.emplace_back(it->first, it->second);
      it = rt.deferred_item_actions.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [id, action] : due) {
    std::size_t index = 0;
    if (Json* item = item_by_id(rt, id, &index)) {
      if (action.kind == 2) {
        (*item)["current_count"] = std::max<std::int64_t>(action.carried, 0);
        recompute_completed(*item);
        if (read_int_field(*item, "is_completed") == 1 && is_timed_feature_running(rt))
          complete_gift_rank_item(rt, index, now);
      } else {
        (*item)["is_visible"] = 0;
        (*item)["is_frozen"] = 1;
      }
    }
    record_gift_history(rt);
    mark_timed_feature_changed(rt, now, false);
  }
}

}  // namespace zelto::app
