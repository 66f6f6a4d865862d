/*
 * Turns loosely typed JSON into goal registrations and turns registrations back into JSON for
 * publishing and upload. Configurations are normalised once on entry, so the later readers of
 * targets, labels and flags find each key present with a bounded value. A registration starts from
 * its configuration and becomes restored when a snapshot with its viewer lists is applied. Counts
 * live in an array indexed by the position of the kind in kGoalKinds, and the defaults, the reader
 * and the writer all rely on that same order.
 */
#include "interaction_goals/goal_state.hpp"

#include "core/json/access.hpp"
#include "core/json/loose_numbers.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelto::app {

using Json = nlohmann::json;

namespace {

// Indexed like kGoalKinds: gift, like, follow. Reordering one without the other would swap the
// defaults.
constexpr std::array<std::int64_t, 3> kDefaultTargets{20, 10'000, 20};
constexpr std::size_t kLabelUnits = 20;

std::int64_t clamp_value(std::int64_t v, std::int64_t lo, std::int64_t hi) { return std::clamp(v, lo, hi); }

// Bytes of the UTF-8 sequence led by `lead`; a stray byte counts alone.
std::size_t sequence_length(unsigned char lead) {
  // Lead bytes above 0xF4 fail this test and end as 1 on the next line; continuation bytes and
  // 0xC0 or 0xC1 fall through to the last return.
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

Json normalise_goal_entry(const Json* input, std::size_t kind) {
  Json entry = Json::object();
  const Json* enabled = json::member(input, "enabled");
  entry["enabled"] = enabled && enabled->is_boolean() ? enabled->get<bool>() : true;
  // A value that is no number keeps the default, while a number is clamped: 0 or -5 becomes 1. A
  // normalised target is therefore at least 1.
  std::int64_t target = kDefaultTargets[kind];
  if (const Json* t = json::member(input, "target"))
    if (auto n = goal_number(*t)) target = clamp_value(*n, 1, kGoalValueMax);
  entry["target"] = target;
  const std::string* label = json::text_of(json::member(input, "text"));
  entry["text"] = label ? cut_goal_label(*label) : std::string();
  return entry;
}

}  // namespace

std::optional<std::size_t> goal_kind_index(std::string_view kind) {
  for (std::size_t i = 0; i < kGoalKinds.size(); ++i)
    if (kGoalKinds[i] == kind) return i;
  return std::nullopt;
}

std::optional<std::int64_t> goal_number(const Json& value) {
  // Unsigned values come first because the library's is_number_integer is true for them as well,
  // and reading one above the signed maximum as a signed integer would wrap to a negative number.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return u > max ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) return loose::saturate_i64(loose::round_half_away(value.get<double>()));
  return std::nullopt;
}

std::string goal_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // An id sent as the number 42 yields the same text as the string "42", so both forms match in
  // the de-duplication lists.
  if (value.is_number()) return value.dump();
  return {};
}

std::string goal_text_member(const Json& object, std::string_view key) {
  const Json* value = json::member(object, key);
  return value ? goal_text(*value) : std::string();
}

std::string cut_goal_label(std::string_view text) {
  const std::string_view trimmed = zelto::text::trim(text);
  std::size_t units = 0;
  std::size_t end = 0;
  while (end < trimmed.size()) {
    // The length is cut to the bytes left, so a sequence broken off at the end of the text cannot
    // carry the end past it.
    const std::size_t len = std::min(sequence_length(static_cast<unsigned char>(trimmed[end])), trimmed.size() - end);
    // A four-byte sequence is a surrogate pair in UTF-16 and costs two units. After 19 units such
    // a character no longer fits, and the label ends at 19.
    const std::size_t need = len == 4 ? 2 : 1;
    if (units + need > kLabelUnits) break;
    units += need;
    end += len;
  }
  return std::string(trimmed.substr(0, end));
}

// ---------------------------------------------------------------------------

GoalDedupeList::GoalDedupeList(const GoalDedupeList& other) : capacity_(other.capacity_) {
  // The order must be rebuilt through add: copying the other list's pointers would leave this one
  // pointing into the other's set.
  for (const std::string* text : other.order_) add(*text);
}

GoalDedupeList& GoalDedupeList::operator=(const GoalDedupeList& other) {
  if (this != &other) {
    // The copy is built first and then moved in. Moving the set hands over its nodes, so the
    // pointers in the moved order stay valid.
    GoalDedupeList copy(other);
    *this = std::move(copy);
  }
  return *this;
}

bool GoalDedupeList::add(std::string text) {
  auto [it, inserted] = set_.insert(std::move(text));
  if (!inserted) return false;
  // The pointer refers to the element inside the set, which a rehash does not move. Taking the
  // address of the argument instead would dangle after the return.
  order_.push_back(&*it);
  while (order_.size() > capacity_) {
    // The oldest text is looked up through its pointer, so the set entry goes first and the
    // pointer is popped after. With capacity 2, adding c to a, b leaves b, c.
    set_.erase(set_.find(*order_.front()));
    order_.pop_front();
  }
  return true;
}

bool GoalDedupeList::clear() {
  const bool had = !order_.empty();
  order_.clear();
  set_.clear();
  return had;
}

std::vector<std::string> GoalDedupeList::entries() const {
  std::vector<std::string> out;
  out.reserve(order_.size());
  for (const std::string* text : order_) out.push_back(*text);
  return out;
}

Json GoalDedupeList::to_json() const {
  Json out = Json::array();
  for (const std::string* text : order_) out.push_back(*text);
  return out;
}

void add_goal_dedupe_key(GoalDedupeList& list, std::string key) { list.add(std::move(key)); }

// Entries are appended to what the list already holds, so a caller that wants a replacement clears
// it first. Repeats are dropped, and an array longer than the capacity keeps its last distinct
// texts.
void read_goal_dedupe_list(GoalDedupeList& list, const Json& value) {
  if (!value.is_array()) return;
  for (const Json& element : value) {
    if (!element.is_string()) continue;
    const std::string_view key = zelto::text::trim(element.get_ref<const std::string&>());
    if (!key.empty()) list.add(std::string(key));
  }
}

// ---------------------------------------------------------------------------

Json parse_interaction_goal_config(const Json& input) {
  const Json* goals = json::object_member(input, "goals");
  Json out = Json::object();
  Json normalised_goals = Json::object();
  for (std::size_t kind = 0; kind < kGoalKinds.size(); ++kind) {
    const Json* entry = goals ? json::object_member(*goals, kGoalKinds[kind]) : nullptr;
    // A missing or malformed goal still gets an entry with its defaults, so the output has the
    // three kinds whatever the input was.
    normalised_goals[std::string(kGoalKinds[kind])] = normalise_goal_entry(entry, kind);
  }
  out["goals"] = std::move(normalised_goals);
  const std::string* direction = json::string_member(input, "direction");
  out["direction"] = direction && *direction == "horizontal" ? "horizontal" : "vertical";
  std::int64_t opacity = 100;
  if (const Json* o = json::member(input, "opacity"))
    if (auto n = goal_number(*o)) opacity = clamp_value(*n, 0, 100);
  out["opacity"] = opacity;
  // The key continue_counting wins whenever it holds a boolean; continueCounting is consulted only
  // otherwise. With neither, counting goes on past the target.
  bool carry_on = true;
  if (auto flag = json::bool_member(input, "continue_counting"))
    carry_on = *flag;
  else if (auto legacy = json::bool_member(input, "continueCounting"))
    carry_on = *legacy;
  out["continue_counting"] = carry_on;
  return out;
}

InteractionGoalRegistration read_goal_registration(const Json& registered, std::int64_t now) {
  InteractionGoalRegistration reg;
  reg.id = goal_text_member(registered, "id");
  reg.roomTiktokId = goal_text_member(registered, "roomTiktokId");
  if (const Json* token = json::member(registered, "widgetToken")) reg.widgetToken = *token;
  const Json* config = json::member(registered, "config");
  reg.config = parse_interaction_goal_config(config ? *config : Json());
  // Set before the snapshot is read, so the snapshot's own updatedAt, when it has one, replaces
  // it.
  reg.updatedAt = now;
  if (const Json* snapshot = json::object_member(registered, "snapshot"))
    if (json::object_member(*snapshot, "dedupe")) {
      read_goal_state_snapshot(reg, *snapshot);
      reg.restored = true;
    }
  return reg;
}

void read_goal_state_snapshot(InteractionGoalRegistration& reg, const Json& snapshot) {
  const Json* status = json::member(snapshot, "status");
  // Out-of-range values go to the nearest end: 7 becomes 2 and -1 becomes 0. A missing status
  // means idle.
  reg.status = static_cast<int>(clamp_value(status ? goal_number(*status).value_or(0) : 0, 0, 2));
  reg.session_id = goal_text_member(snapshot, "session_id");
  const auto started = json::i64_of(json::member(snapshot, "started_at"));
  reg.started_at = started && *started > 0 ? started : std::nullopt;
  const Json* goals = json::object_member(snapshot, "goals");
  for (std::size_t kind = 0; kind < kGoalKinds.size(); ++kind) {
    const Json* entry = goals ? json::object_member(*goals, kGoalKinds[kind]) : nullptr;
    const Json* current = json::member(entry, "current");
    const std::int64_t value = current ? goal_number(*current).value_or(0) : 0;
    // A kind missing from the snapshot is set to 0 rather than kept, so counts made before the
    // restore do not survive it.
    reg.counts[kind] = clamp_value(value, 0, kGoalValueMax);
  }
  // Unlike the counts, updatedAt and seq keep their present values when the snapshot lacks them.
  if (auto updated = json::i64_of(json::member(snapshot, "updatedAt"))) reg.updatedAt = *updated;
  if (const Json* seq = json::member(snapshot, "seq"); seq && !seq->is_null()) reg.seq = *seq;
  // Cleared even when the snapshot brings no lists, so viewers of the earlier state cannot block
  // counting in the restored one.
  reg.gift_senders.clear();
  reg.followers.clear();
  if (const Json* dedupe = json::object_member(snapshot, "dedupe")) {
    if (const Json* senders = json::member(*dedupe, "gift_senders")) read_goal_dedupe_list(reg.gift_senders, *senders);
    if (const Json* followers = json::member(*dedupe, "followers")) read_goal_dedupe_list(reg.followers, *followers);
  }
}

// ---------------------------------------------------------------------------

namespace {

const Json* goal_entry(const InteractionGoalRegistration& reg, std::size_t kind) {
  const Json* goals = json::object_member(reg.config, "goals");
  return goals ? json::object_member(*goals, kGoalKinds[kind]) : nullptr;
}

Json copied(const Json* value) { return value ? *value : Json(); }

}  // namespace

std::int64_t goal_target(const InteractionGoalRegistration& reg, std::size_t kind) {
  const Json* target = json::member(goal_entry(reg, kind), "target");
  return target ? goal_number(*target).value_or(0) : 0;
}

double goal_progress(std::int64_t current, std::int64_t target) {
  // Also keeps the division below from having a zero divisor.
  if (target < 1) return 0.0;
  const double ratio = std::min(static_cast<double>(std::max<std::int64_t>(current, 0)) / static_cast<double>(target), 1.0);
  // Two decimals by rounding, so 1 of 3 gives 0.33, and 999 of 1000 already gives 1.0. A progress
  // of 1 is therefore no proof that the target is reached.
  return loose::round_half_away(ratio * 100.0) / 100.0;
}

// Shared by the published state and the upload body, so a change to these keys reaches both.
Json write_goal_items(const InteractionGoalRegistration& reg) {
  Json items = Json::object();
  for (std::size_t kind = 0; kind < kGoalKinds.size(); ++kind) {
    const Json* entry = goal_entry(reg, kind);
    const std::int64_t target = goal_target(reg, kind);
    Json item = Json::object();
    item["enabled"] = copied(json::member(entry, "enabled"));
    item["current"] = reg.counts[kind];
    item["target"] = target;
    item["text"] = copied(json::member(entry, "text"));
    item["progress"] = goal_progress(reg.counts[kind], target);
    items[std::string(kGoalKinds[kind])] = std::move(item);
  }
  return items;
}

Json build_interaction_goal_state(const std::string& room, const GoalRegistrations& registrations) {
  Json runtimes = Json::object();
  Json configs = Json::object();
  for (const auto& [id, reg] : registrations) {
    Json view = Json::object();
    view["configId"] = reg.id;
    view["roomTiktokId"] = reg.roomTiktokId;
    view["status"] = reg.status;
    view["session_id"] = reg.session_id;
    view["started_at"] = reg.started_at ? Json(*reg.started_at) : Json();
    view["direction"] = copied(json::member(reg.config, "direction"));
    view["opacity"] = copied(json::member(reg.config, "opacity"));
    view["continue_counting"] = copied(json::member(reg.config, "continue_counting"));
    view["goals"] = write_goal_items(reg);
    // Tells the receiver whether the counts already rest on a snapshot or may still be replaced by
    // one.
    view["restore_state"] = reg.restored ? "ready" : "restoring";
    view["updatedAt"] = reg.updatedAt;
    view["seq"] = reg.seq;
    runtimes[id] = std::move(view);
    // The widget token is placed beside the configuration only; the runtime view leaves it out.
    configs[id] = Json{{"widgetToken", reg.widgetToken}, {"roomTiktokId", reg.roomTiktokId}, {"config", reg.config}};
  }
  return Json{{"roomTiktokId", room}, {"runtimes", std::move(runtimes)}, {"configs", std::move(configs)}};
}

}  // namespace zelto::app
