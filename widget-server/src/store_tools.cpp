/*
 * Holds the pushed states of the voting, lucky-draw and like-board tools and builds the payloads
 * their widgets show. A push that is newer than the stored one replaces it and is published at
 * once; the frame for a client is looked up by its token. The payload joins the configuration with
 * the tool's snapshot, and an idle snapshot is derived from the configuration when the state has
 * none. The sequence number sent with a frame is read back out of that snapshot.
 */
#include "widget_server/store_tools.hpp"

#include "store_text.hpp"
#include "widget_server/projection.hpp"
#include "widget_server/state.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zelto::widget {

namespace {

// The configured duration of a tool's idle snapshot, as a float.
double configured_duration(const Json* config, double fallback, double minimum) {
  const Json* raw = member(config, "durationSeconds");
  if (raw == nullptr) return fallback;
  double value;
  if (raw->is_boolean())
    value = raw->get<bool>() ? 1 : 0;
  else if (raw->is_null())
    value = 0;
  else if (raw->is_number())
    value = raw->get<double>();
  else if (raw->is_string())
    value = loose::parse_decimal(loose::trim(raw->get_ref<const std::string&>())).value_or(0);
  else
    return fallback;
  // Zero stands for false, null, a numeric zero and unreadable text alike, and all of them give
  // the fallback. A negative or tiny value is not zero and is raised to the minimum instead. With
  // fallback 120 and minimum 1, null gives 120, -3 gives 1, 0.3 gives 1 and 2.5 gives 3.
  if (value == 0 || !std::isfinite(value)) return fallback;
  return std::max(loose::round_half_away(value), minimum);
}

Json idle_tool_snapshot(ToolFeature feature, const std::string& configId, const std::optional<std::string>& room,
                        const Json* config, std::int64_t now) {
  Json s = Json::object();
  s["configId"] = configId;
  if (room) s["roomTiktokId"] = *room;
  s["status"] = "idle";
  s["startedAt"] = nullptr;
  s["endedAt"] = nullptr;
  s["updatedAt"] = now;
  // An idle snapshot has number 0, which tool_payload_seq later reads back for the frame.
  s["seq"] = 0;
  switch (feature) {
    case ToolFeature::voting:
      s["remainingSeconds"] = configured_duration(config, 120, 1);
      s["results"] = Json::array();
      break;
    case ToolFeature::lucky_draw:
      s["winnerIndex"] = nullptr;
      s["winnerOptionId"] = nullptr;
      s["rotationDeg"] = 0;
      // A configured draw of 3 seconds becomes 5, while a missing duration gives 10.
      s["durationSeconds"] = configured_duration(config, 10, 5);
      break;
    case ToolFeature::like_board:
      s["participantCount"] = 0;
      s["totalValue"] = 0;
      s["likers"] = Json::array();
      break;
  }
  return s;
}

}  // namespace

// --- Small rules ----------------------------------------------------------

std::optional<double> snapshot_seq_value(const Json& value) {
  // Reads loosely typed numbers: null and false give 0, true gives 1, and the text " 12 " gives
  // 12. Arrays, objects and values that are not finite give no number at all.
  if (value.is_null()) return 0.0;
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) {
    const double d = value.get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  }
  if (value.is_string()) {
    std::string_view text = loose::trim(value.get_ref<const std::string&>());
    // Blank text counts as 0, whereas text that cannot be read as a number gives none.
    if (text.empty()) return 0.0;
    auto d = loose::parse_decimal(text);
    if (!d || !std::isfinite(*d)) return std::nullopt;
    return d;
  }
  return std::nullopt;
}

std::optional<double> tool_payload_seq(const Json& payload) {
  const Json* snapshot = member(payload, "snapshot");
  if (snapshot == nullptr || !snapshot->is_object()) return std::nullopt;
  // A missing seq gives no number, unlike a seq that is null, which gives 0.
  const Json* seq = member(snapshot, "seq");
  return seq ? snapshot_seq_value(*seq) : std::nullopt;
}

std::optional<Json> build_tool_payload(ToolFeature feature, const Json& state, std::string_view token,
                                       std::int64_t now_ms) {
  if (!state.is_object()) return std::nullopt;
  std::string configId;
  std::optional<std::string> room;
  Json config;
  Json snapshot;
  // The like board holds a single configuration at the top of its state. The other tools hold a
  // map of configurations, so theirs is searched for the token.
  if (feature == ToolFeature::like_board) {
    auto widgetToken = trimmed_text(member(state, "widgetToken"));
    const std::string* id = text_of(member(state, "configId"));
    // The stored token is trimmed but the one passed in is compared as it is. The empty check
    // keeps an empty token from matching a blank stored one.
    if (!widgetToken || widgetToken->empty() || *widgetToken != token || id == nullptr) return std::nullopt;
    configId = *id;
    if (const std::string* r = text_of(member(state, "roomTiktokId"))) room = *r;
    const Json* c = member(state, "config");
    config = c ? *c : Json(nullptr);
    const Json* s = member(state, "snapshot");
    snapshot = s ? *s : idle_tool_snapshot(feature, configId, room, c, now_ms);
  } else {
    const Json* configs = member(state, "configs");
    if (configs == nullptr || !configs->is_object()) return std::nullopt;
    const Json* entry = nullptr;
    // The map is walked in key order and the first match wins, so of two entries with one token
    // the lower key is taken.
    for (auto it = configs->begin(); it != configs->end(); ++it) {
      auto widgetToken = trimmed_text(member(*it, "widgetToken")).value_or("");
      if (widgetToken == token) {
        configId = it.key();
        entry = &*it;
        break;
      }
    }
    if (entry == nullptr) return std::nullopt;
    // The room of the entry itself goes before the one shared by the whole state.
    if (const std::string* r = text_of(member(entry, "roomTiktokId")))
      room = *r;
    else if (const std::string* r2 = text_of(member(state, "roomTiktokId")))
      room = *r2;
    const Json* c = member(entry, "config");
    config = c ? *c : Json(nullptr);
    // Runtimes are keyed by the same id as the configurations.
    const Json* running = member(member(state, "runtimes"), configId);
    snapshot = running ? *running : idle_tool_snapshot(feature, configId, room, c, now_ms);
  }
  Json payload = Json::object();
  // The id can be moved away only now, because the idle snapshot above still reads it.
  payload["configId"] = std::move(configId);
  if (room) payload["roomTiktokId"] = *room;
  payload["config"] = std::move(config);
  payload["snapshot"] = std::move(snapshot);
  return payload;
}

// --- The states ---------------------------------------------------------------

bool ToolStates::store(ToolFeature feature, Json state, std::uint64_t push) {
  std::uint64_t& stored = stored_[index(feature)];
  // Only a strictly newer push is stored: after push 5, another 5 or a late 4 is refused and 6 is
  // taken.
  if (push <= stored) return false;
  stored = push;
  states_[index(feature)] = std::move(state);
  return true;
}

// The push numbers are kept, so a push numbered no higher than the last stored one is still
// refused afterwards.
void ToolStates::forget_account() {
  // The like board keeps its state across an account change.
  states_[index(ToolFeature::voting)].reset();
  states_[index(ToolFeature::lucky_draw)].reset();
}

// --- The store: tools -----------------------------------------------------------

void WidgetStore::accept_tool_state(ToolFeature feature, Json state, std::uint64_t push) {
  if (tools_.store(feature, std::move(state), push)) publish_feature_snapshot(feature);
}

void WidgetStore::publish_feature_snapshot(ToolFeature feature) {
  const WidgetKind kind = tool_kind(feature);
  // The frame depends on the client only through its token, which is the value the second callback
  // returns. A token without a matching configuration yields no frame.
  publish_snapshot_frames(
      kind, [](const WidgetClient&) { return true; }, [](const WidgetClient& client) { return client.token; },
      [&](const WidgetClient& client) -> std::optional<WidgetFrame> {
        auto payload = build_feature_payload(feature, client.token);
        if (!payload) return std::nullopt;
        return build_widget_frame_and_key(clock_.now_ms(), "snapshot", widget_wire_name(kind), *payload,
                                          tool_payload_seq(*payload));
      });
}

std::optional<Json> WidgetStore::build_feature_payload(ToolFeature feature, std::string_view token) const {
  const std::optional<Json>& state = tools_.state(feature);
  if (!state) return std::nullopt;
  return build_tool_payload(feature, *state, token, clock_.now_ms());
}

}  // namespace zelto::widget
