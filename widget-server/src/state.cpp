#include "widget_server/state.hpp"

#include "core/log/log.hpp"
#include "core/json/loose_numbers.hpp"
#include "widget_server/projection.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace zelto::widget {

namespace {

constexpr std::string_view kLogTarget = "LocalWidgetWS";

std::string dump(const Json& value) {
  // Replace, never throw, on text that is not UTF-8.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string quoted(std::string_view text) { return dump(Json(std::string(text))); }

std::optional<std::string> trimmed_text(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(loose::trim(value->get_ref<const std::string&>()));
}

std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

bool token_equal(std::string_view a, std::string_view b) {
  // Account checks compare in constant time for equal lengths.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view trimmed_view(const std::optional<std::string>& text) {
  return text ? loose::trim(*text) : std::string_view();
}

// A member read as text for the profile-border settings.
std::string json_value_text(const Json* value, std::string_view fallback) {
  if (value == nullptr || value->is_null()) return std::string(fallback);
  if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
  if (value->is_string()) return value->get<std::string>();
  return dump(*value);
}

RuntimeWidgetKind runtime_widget_kind(WidgetKind kind) {
  switch (kind) {
    case WidgetKind::leaderboard:
      return RuntimeWidgetKind::leaderboard;
    case WidgetKind::effect:
      return RuntimeWidgetKind::effect;
    case WidgetKind::user_rank:
      return RuntimeWidgetKind::user_rank;
    default:
      return RuntimeWidgetKind::main;
  }
}

WidgetKind tool_kind(ToolFeature feature) {
  switch (feature) {
    case ToolFeature::voting:
      return WidgetKind::voting_tool;
    case ToolFeature::lucky_draw:
      return WidgetKind::lucky_draw;
    case ToolFeature::like_board:
      return WidgetKind::like_board;
  }
  return WidgetKind::voting_tool;
}

std::optional<ToolFeature> feature_of(WidgetKind kind) {
  switch (kind) {
    case WidgetKind::voting_tool:
      return ToolFeature::voting;
    case WidgetKind::lucky_draw:
      return ToolFeature::lucky_draw;
    case WidgetKind::like_board:
      return ToolFeature::like_board;
    default:
      return std::nullopt;
  }
}

// The seq of a tool payload: from payload.snapshot.seq when that key exists.
std::optional<double> tool_payload_seq(const Json& payload) {
  const Json* snapshot = member(payload, "snapshot");
  if (snapshot == nullptr || !snapshot->is_object()) return std::nullopt;
  const Json* seq = member(snapshot, "seq");
  return seq ? snapshot_seq_value(*seq) : std::nullopt;
}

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

Json page_snapshot(const std::string& configId, const WidgetPageConfig& config) {
  Json payload = Json::object();
  payload["configId"] = configId;
  if (config.roomTiktokId) payload["roomTiktokId"] = *config.roomTiktokId;
  payload["config"] = config.config;
  return payload;
}

// The entry a page client resolves to: by its configId, else by its token.
std::optional<Json> resolve_page_snapshot(const InsertionOrderedMap<WidgetPageConfig>& configs,
                                          const WidgetClient& client) {
  if (client.configId) {
    const WidgetPageConfig* config = configs.find(*client.configId);
    if (config == nullptr || config->widgetToken != client.token) return std::nullopt;
    return page_snapshot(*client.configId, *config);
  }
  for (const auto& entry : configs)
    if (entry.value.widgetToken == client.token) return page_snapshot(entry.key, entry.value);
  return std::nullopt;
}

// configId, widgetToken and roomTiktokId of a page configuration payload.
struct PagePayload {
  std::string configId;
  WidgetPageConfig config;
};
std::optional<PagePayload> read_page_payload(const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto configId = trimmed_text(member(payload, "configId"));
  if (!configId || configId->empty()) return std::nullopt;
  PagePayload out;
  out.configId = std::move(*configId);
  out.config.widgetToken = trimmed_text(member(payload, "widgetToken")).value_or("");
  if (const std::string* room = text_of(member(payload, "roomTiktokId"))) out.config.roomTiktokId = *room;
  return out;
}

// Sends the clients of `kind` that `follows` accepts their snapshot, with
// de-duplication. A frame is built once per `key_of` key within one call, so
// clients that would get the same frame share it; a client whose frame comes
// back empty gets nothing.
template <class Follows, class KeyOf, class FrameFor>
void publish_snapshot_frames(WidgetStore& store, WidgetKind kind, Follows follows, KeyOf key_of, FrameFor frame_for) {
  std::vector<std::uint64_t> ids;
  for (const auto& [id, client] : store.clients())
    if (client.kind == kind && follows(client)) ids.push_back(id);
  std::map<std::string, std::optional<WidgetFrame>, std::less<>> frames;
  for (std::uint64_t id : ids) {
    // A failed delivery removes its own client only; look each one up again.
    const WidgetClient* client = store.find_client(id);
    if (client == nullptr) continue;
    std::string key = key_of(*client);
    auto it = frames.find(key);
    if (it == frames.end()) it = frames.emplace(std::move(key), frame_for(*client)).first;
    if (it->second) store.send_widget_frame_to_client(id, it->second->text, true, &it->second->key);
  }
}

// The snapshot of page configuration `configId` to the clients of `kind`
// that follow it or no configuration: one frame per token and configId, and
// a client that resolves to another configuration gets nothing.
void publish_page_config(WidgetStore& store, WidgetKind kind,
                         const InsertionOrderedMap<WidgetPageConfig>& configs, const std::string& configId) {
  publish_snapshot_frames(
      store, kind, [&](const WidgetClient& client) { return !client.configId || *client.configId == configId; },
      [](const WidgetClient& client) { return client.token + ":" + client.configId.value_or(""); },
      [&](const WidgetClient& client) -> std::optional<WidgetFrame> {
        auto snapshot = resolve_page_snapshot(configs, client);
        const std::string* resolved = snapshot ? text_of(member(*snapshot, "configId")) : nullptr;
        if (resolved == nullptr || *resolved != configId) return std::nullopt;
        return build_widget_frame_and_key(store.clock().now_ms(), "snapshot", widget_wire_name(kind), *snapshot,
                                          std::nullopt);
      });
}

}  // namespace

// --- Kinds --------------------------------------------------------------

std::string_view widget_wire_name(WidgetKind kind) {
  static constexpr std::string_view names[] = {"main",       "leaderboard",    "effect",     "user_rank",
                                               "voting_tool", "lucky_draw",    "profile_border", "like_board",
                                               "fountain",   "label_printer"};
  return names[static_cast<std::size_t>(kind)];
}

std::string_view widget_kind_variant_name(WidgetKind kind) {
  static constexpr std::string_view names[] = {"Main",       "Leaderboard", "Effect",        "UserRank",
                                               "VotingTool", "LuckyDraw",   "ProfileBorder", "LikeBoard",
                                               "Fountain",   "LabelPrinter"};
  return names[static_cast<std::size_t>(kind)];
}

std::optional<WidgetKind> widget_kind_from_link_text(std::string_view text) {
  static constexpr std::string_view texts[] = {"main",       "leaderboard",   "effect",         "user_rank",
                                               "voting-tool", "lucky-draw",   "profile-border", "like-board",
                                               "fountain",   "label-printer"};
  for (std::size_t i = 0; i < std::size(texts); ++i)
    if (texts[i] == text) return static_cast<WidgetKind>(i);
  return std::nullopt;
}

bool is_runtime_kind(WidgetKind kind) { return static_cast<std::uint8_t>(kind) <= 3; }

WidgetKind relay_client_kind(RelayKind kind) {
  return kind == RelayKind::fountain ? WidgetKind::fountain : WidgetKind::label_printer;
}

// --- Small rules ----------------------------------------------------------

std::optional<RuntimeLink> read_runtime_link(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const std::string* kindText = text_of(member(value, "kind"));
  if (kindText == nullptr) return std::nullopt;
  auto kind = widget_kind_from_link_text(*kindText);
  auto code = trimmed_text(member(value, "code"));
  auto token = trimmed_text(member(value, "token"));
  if (!kind || !code || !token || code->empty() || token->empty()) return std::nullopt;
  RuntimeLink link;
  link.kind = *kind;
  link.code = std::move(*code);
  link.token = std::move(*token);
  link.configId = non_empty(trimmed_text(member(value, "configId")));
  link.userToken = trimmed_text(member(value, "userToken")).value_or("");
  link.roomId = non_empty(trimmed_text(member(value, "roomId")));
  return link;
}

std::string build_widget_frame_text(std::int64_t now_ms, std::string_view type, std::string_view widget,
                                    const Json& payload, std::optional<double> seq) {
  std::string text = "{\"payload\":";
  text += dump(payload);
  if (seq && std::isfinite(*seq)) {
    text += ",\"seq\":";
    text += dump(Json(*seq));
  }
  text += ",\"ts\":";
  text += std::to_string(std::max<std::int64_t>(now_ms, 0));
  text += ",\"type\":";
  text += quoted(type);
  text += ",\"widget\":";
  text += quoted(widget);
  text += '}';
  return text;
}

WidgetFrame build_widget_frame_and_key(std::int64_t now_ms, std::string_view type, std::string_view widget,
                                       const Json& payload, std::optional<double> seq) {
  // The payload is written once and shared by the text and the key.
  const std::string body = dump(payload);
  const std::string tail = ",\"type\":" + quoted(type) + ",\"widget\":" + quoted(widget) + "}";
  WidgetFrame frame;
  frame.text = "{\"payload\":" + body;
  if (seq && std::isfinite(*seq)) frame.text += ",\"seq\":" + dump(Json(*seq));
  frame.text += ",\"ts\":" + std::to_string(std::max<std::int64_t>(now_ms, 0)) + tail;
  frame.key = "{\"payload\":" + body + ",\"seq\":null" + tail;
  return frame;
}

std::optional<double> snapshot_seq_value(const Json& value) {
  if (value.is_null()) return 0.0;
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) {
    const double d = value.get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  }
  if (value.is_string()) {
    std::string_view text = loose::trim(value.get_ref<const std::string&>());
    if (text.empty()) return 0.0;
    auto d = loose::parse_decimal(text);
    if (!d || !std::isfinite(*d)) return std::nullopt;
    return d;
  }
  return std::nullopt;
}

std::string mask_token(std::string_view token) {
  // Characters, not bytes: count UTF-8 lead bytes.
  std::size_t chars = 0;
  std::size_t cut = token.size();
  for (std::size_t i = 0; i < token.size(); ++i) {
    if ((static_cast<unsigned char>(token[i]) & 0xC0) == 0x80) continue;
    if (chars == 4) cut = i;
    ++chars;
  }
  if (chars <= 8) return "***";
  return std::string(token.substr(0, cut)) + "…";
}

bool is_heartbeat_request(std::string_view text) {
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return false;
  const std::string* type = text_of(member(value, "type"));
  return type != nullptr && *type == "heartbeat";
}

Json normalize_profile_border_settings(const Json* config) {
  const Json* source = config && config->is_object() ? config : nullptr;
  const std::string* style = text_of(member(source, "style"));
  Json out = Json::object();
  out["style"] = style && *style == "v" ? "v" : "h";
  out["template_id"] = json_value_text(member(source, "template_id"), "1");
  out["icon_id"] = json_value_text(member(source, "icon_id"), "");
  out["icon_url"] = json_value_text(member(source, "icon_url"), "");
  out["text_1"] = json_value_text(member(source, "text_1"), "");
  out["text_2"] = json_value_text(member(source, "text_2"), "");
  return out;
}

// --- The store: clients ---------------------------------------------------

WidgetStore::WidgetStore(const Clock& clock) : clock_(clock) {}

const WidgetClient* WidgetStore::find_client(std::uint64_t id) const {
  auto it = clients_.find(id);
  return it == clients_.end() ? nullptr : &it->second;
}

bool WidgetStore::any_client_of(WidgetKind kind) const {
  return std::any_of(clients_.begin(), clients_.end(), [kind](const auto& e) { return e.second.kind == kind; });
}

void WidgetStore::refresh_relay_flags() {
  has_fountain_clients_.store(any_client_of(WidgetKind::fountain));
  has_label_printer_clients_.store(any_client_of(WidgetKind::label_printer));
}

std::optional<std::uint64_t> WidgetStore::register_widget_client(const RuntimeLink& link,
                                                                 std::shared_ptr<ClientLink> handle) {
  const std::string token(loose::trim(link.token));
  const std::string userToken(loose::trim(link.userToken));
  const bool accepted =
      !token.empty() && !userToken.empty() && !user_token_.empty() && token_equal(userToken, user_token_);
  if (!accepted) {
    const std::string masked = mask_token(token);
    ZLOG_WARN(kLogTarget, "rejected widget account", log::kv("kind", widget_kind_variant_name(link.kind)),
              log::kv("token", masked), log::kv("has_user_token", !userToken.empty()),
              log::kv("has_current_user_token", !user_token_.empty()));
    if (handle->alive.load()) widget_envelope_seal(*handle, R"({"error":"Invalid widget user","type":"error"})");
    queue_widget_close(*handle, 1008, "Invalid widget user");
    refresh_relay_flags();
    return std::nullopt;
  }

  // Room for the newcomer: at most 4 older clients of its kind and token,
  // and at most 49 older clients in all; the oldest go first.
  std::vector<std::uint64_t> same;
  for (const auto& [id, client] : clients_)
    if (client.kind == link.kind && client.token == token) same.push_back(id);
  for (std::size_t i = 0; same.size() - i > kClientsPerKindAndToken; ++i)
    close_widget_client(same[i], 1008, "too many local widget clients");
  while (clients_.size() >= kClientsInAll) close_widget_client(clients_.begin()->first, 1008, "too many local widget clients");

  const std::uint64_t id = next_client_id_++;
  WidgetClient client;
  client.id = id;
  client.kind = link.kind;
  client.token = token;
  client.userToken = userToken;
  client.configId = link.configId;
  client.roomTiktokId = link.roomId;
  client.linkCode = link.code;
  client.link = std::move(handle);
  clients_.emplace(id, std::move(client));
  send_initial_snapshot(id);
  refresh_relay_flags();
  return id;
}

std::optional<WidgetFrame> WidgetStore::first_snapshot_frame(const WidgetClient& client) const {
  std::optional<Json> payload;
  std::optional<double> seq;
  if (is_runtime_kind(client.kind)) {
    payload = project_runtime_for_widget(client.kind, client.token);
    seq = seq_;
  } else if (auto feature = feature_of(client.kind)) {
    payload = build_feature_payload(*feature, client.token);
    if (payload) seq = tool_payload_seq(*payload);
  } else if (client.kind == WidgetKind::profile_border) {
    payload = build_profile_border_snapshot(client.id);
  } else {
    payload = build_relay_config_snapshot(
        client.kind == WidgetKind::fountain ? RelayKind::fountain : RelayKind::label_printer, client.id);
  }
  if (!payload) return std::nullopt;
  return build_widget_frame_and_key(clock_.now_ms(), "snapshot", widget_wire_name(client.kind), *payload, seq);
}

void WidgetStore::send_initial_snapshot(std::uint64_t id) {
  const WidgetClient* client = find_client(id);
  if (client == nullptr) return;
  if (auto frame = first_snapshot_frame(*client)) send_widget_frame_to_client(id, frame->text, true, &frame->key);
}

void WidgetStore::remove_client(std::uint64_t id) {
  clients_.erase(id);
  refresh_relay_flags();
}

void WidgetStore::close_widget_client(std::uint64_t id, std::uint16_t code, std::string_view reason) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  queue_widget_close(*it->second.link, code, std::string(reason));
  clients_.erase(it);
}

void WidgetStore::close_link_clients(const std::vector<std::string>& codes, std::uint16_t code,
                                     std::string_view reason) {
  if (codes.empty()) return;
  std::vector<std::uint64_t> ids;
  for (const auto& [id, client] : clients_)
    if (client.linkCode && std::find(codes.begin(), codes.end(), *client.linkCode) != codes.end()) ids.push_back(id);
  for (std::uint64_t id : ids) close_widget_client(id, code, reason);
}

void WidgetStore::send_widget_frame_to_client(std::uint64_t id, std::string_view text, bool deduplicate,
                                              const std::string* key) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  WidgetClient& client = it->second;
  // A closed link stays registered until its session ends.
  if (!client.link->alive.load() || client.link->queued_bytes.load() > kBackPressureLimit) return;
  const std::string_view k = key ? std::string_view(*key) : text;
  if (deduplicate && client.lastFrameKey && *client.lastFrameKey == k) return;
  client.lastFrameKey = std::string(k);
  if (!widget_envelope_seal(*client.link, text)) clients_.erase(it);
}

void WidgetStore::deliver_without_key(std::uint64_t id, std::string_view text) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  ClientLink& link = *it->second.link;
  if (!link.alive.load() || link.queued_bytes.load() > kBackPressureLimit) return;
  if (!widget_envelope_seal(link, text)) clients_.erase(it);
}

void WidgetStore::reply_widget_heartbeat(ClientLink& link, std::string_view text) const {
  if (!is_heartbeat_request(text) || !link.alive.load()) return;
  if (link.queued_bytes.load() > kHeartbeatQueueCeiling) {
    ZLOG_DEBUG(kLogTarget, "heartbeat reply dropped: widget is not reading");
    return;
  }
  const std::string reply =
      "{\"ts\":" + std::to_string(std::max<std::int64_t>(clock_.now_ms(), 0)) + ",\"type\":\"heartbeat\"}";
  widget_envelope_seal(link, reply);
}

// --- The store: runtime state --------------------------------------------

void WidgetStore::accept_runtime_state(Json state) {
  auto shared = std::make_shared<const Json>(std::move(state));
  current_runtime_ = shared;
  auto token = trimmed_text(member(*shared, "widgetToken"));
  if (!token || token->empty()) return;
  runtimes_.insert_or_assign(*token, std::move(shared));
  republish_runtime_token(*token);
}

void WidgetStore::accept_ticket_adjustments(Json adjustments) {
  ticket_adjustments_ = std::move(adjustments);
  if (!current_runtime_) return;
  auto token = trimmed_text(member(*current_runtime_, "widgetToken"));
  if (!token || token->empty()) return;
  if (!optional_json_equal(member(*ticket_adjustments_, "configId"), member(*current_runtime_, "configId"))) return;
  republish_runtime_token(*token);
}

void WidgetStore::store_runtime_preview(const std::string& token, Json snapshot) {
  runtimes_.insert_or_assign(token, std::make_shared<const Json>(std::move(snapshot)));
  republish_runtime_token(token);
}

void WidgetStore::republish_runtime_token(const std::string& token) {
  while (runtimes_.size() > kRuntimeMapLimit) runtimes_.erase(runtimes_.begin());
  seq_ += 1;
  publish_runtime_update(WidgetKind::main, "state", token, seq_);
  publish_runtime_update(WidgetKind::effect, "state", token, seq_);
  publish_runtime_update(WidgetKind::leaderboard, "leaderboard_update", token, seq_);
  schedule_user_rank_refresh(token);
}

void WidgetStore::publish_runtime_update(WidgetKind kind, std::string_view type, const std::string& token,
                                         double seq) {
  std::vector<std::uint64_t> ids;
  for (const auto& [id, client] : clients_)
    if (client.kind == kind && client.token == token) ids.push_back(id);
  if (ids.empty()) return;
  // Projected and written once for every client of the token.
  auto payload = project_runtime_for_widget(kind, token);
  if (!payload) return;
  const WidgetFrame frame = build_widget_frame_and_key(clock_.now_ms(), type, widget_wire_name(kind), *payload, seq);
  for (std::uint64_t id : ids) send_widget_frame_to_client(id, frame.text, true, &frame.key);
}

bool WidgetStore::is_current_runtime_token(std::string_view token) const {
  if (!current_runtime_) return false;
  auto current = trimmed_text(member(*current_runtime_, "widgetToken"));
  return current && !current->empty() && *current == token;
}

std::optional<Json> WidgetStore::project_runtime_for_widget(WidgetKind kind, std::string_view token) const {
  const Json* chosen = nullptr;
  const std::shared_ptr<const Json>* stored = runtimes_.find(token);
  if (is_current_runtime_token(token)) {
    const Json& current = *current_runtime_;
    auto text_is = [&](std::string_view key, std::string_view expected) {
      const std::string* t = text_of(member(current, key));
      return t != nullptr && *t == expected;
    };
    bool live = false;
    if (text_is("status", "running")) {
      live = true;
    } else if (!text_is("status", "ended")) {
      const Json* prepared = member(current, "roundPrepared");
      live = (prepared && prepared->is_boolean() && prepared->get<bool>()) || text_is("roundStatus", "running") ||
             text_is("roundStatus", "paused");
    }
    chosen = live || stored == nullptr ? &current : stored->get();
  } else if (stored != nullptr) {
    chosen = stored->get();
  }
  if (chosen == nullptr) return std::nullopt;
  return widget_project_runtime(*chosen, runtime_widget_kind(kind),
                                ticket_adjustments_ ? &*ticket_adjustments_ : nullptr);
}

void WidgetStore::send_to_current_runtime_clients(WidgetKind kind, std::string_view text) {
  std::vector<std::uint64_t> ids;
  for (const auto& [id, client] : clients_)
    if (client.kind == kind && is_current_runtime_token(client.token)) ids.push_back(id);
  for (std::uint64_t id : ids) send_widget_frame_to_client(id, text, false);
}

void WidgetStore::relay_runtime_event(const Json& event) {
  const std::int64_t now = clock_.now_ms();
  send_to_current_runtime_clients(WidgetKind::main, build_widget_frame_text(now, "event", "main", event, seq_));
  send_to_current_runtime_clients(WidgetKind::effect, build_widget_frame_text(now, "event", "effect", event, seq_));
  const std::string* type = text_of(member(event, "eventType"));
  if (type == nullptr) return;
  static constexpr std::string_view rerank[] = {"GIFT_RECEIVED", "GIFT_SCORE_DELTA", "ROUND_START", "ROUND_END",
                                                "RESET"};
  if (std::find(std::begin(rerank), std::end(rerank), *type) == std::end(rerank) || !current_runtime_) return;
  if (auto token = trimmed_text(member(*current_runtime_, "widgetToken")); token && !token->empty())
    schedule_user_rank_refresh(*token);
}

void WidgetStore::schedule_user_rank_refresh(const std::string& token) {
  if (token.empty() || !any_client_of(WidgetKind::user_rank)) return;
  pending_user_rank_token_ = token;
  if (!user_rank_refresh_scheduled_) {
    user_rank_refresh_scheduled_ = true;
    user_rank_task_needed_ = true;
  }
}

void WidgetStore::run_user_rank_refresh() {
  user_rank_refresh_scheduled_ = false;
  auto token = std::move(pending_user_rank_token_);
  pending_user_rank_token_.reset();
  if (!token) return;
  seq_ += 1;
  publish_runtime_update(WidgetKind::user_rank, "user_rank_update", *token, seq_);
}

bool WidgetStore::take_user_rank_task_needed() { return std::exchange(user_rank_task_needed_, false); }

// --- The store: tools -----------------------------------------------------

void WidgetStore::accept_tool_state(ToolFeature feature, Json state) {
  tool_states_[static_cast<std::size_t>(feature)] = std::move(state);
  publish_feature_snapshot(feature);
}

void WidgetStore::publish_feature_snapshot(ToolFeature feature) {
  const WidgetKind kind = tool_kind(feature);
  publish_snapshot_frames(
      *this, kind, [](const WidgetClient&) { return true; }, [](const WidgetClient& client) { return client.token; },
      [&](const WidgetClient& client) -> std::optional<WidgetFrame> {
        auto payload = build_feature_payload(feature, client.token);
        if (!payload) return std::nullopt;
        return build_widget_frame_and_key(clock_.now_ms(), "snapshot", widget_wire_name(kind), *payload,
                                          tool_payload_seq(*payload));
      });
}

std::optional<Json> WidgetStore::build_feature_payload(ToolFeature feature, std::string_view token) const {
  const std::optional<Json>& stateSlot = tool_states_[static_cast<std::size_t>(feature)];
  if (!stateSlot || !stateSlot->is_object()) return std::nullopt;
  const Json& state = *stateSlot;
  std::string configId;
  std::optional<std::string> room;
  Json config;
  Json snapshot;
  if (feature == ToolFeature::like_board) {
    auto widgetToken = trimmed_text(member(state, "widgetToken"));
    const std::string* id = text_of(member(state, "configId"));
    if (!widgetToken || widgetToken->empty() || *widgetToken != token || id == nullptr) return std::nullopt;
    configId = *id;
    if (const std::string* r = text_of(member(state, "roomTiktokId"))) room = *r;
    const Json* c = member(state, "config");
    config = c ? *c : Json(nullptr);
    const Json* s = member(state, "snapshot");
    snapshot = s ? *s : idle_tool_snapshot(feature, configId, room, c, clock_.now_ms());
  } else {
    const Json* configs = member(state, "configs");
    if (configs == nullptr || !configs->is_object()) return std::nullopt;
    const Json* entry = nullptr;
    for (auto it = configs->begin(); it != configs->end(); ++it) {
      auto widgetToken = trimmed_text(member(*it, "widgetToken")).value_or("");
      if (widgetToken == token) {
        configId = it.key();
        entry = &*it;
        break;
      }
    }
    if (entry == nullptr) return std::nullopt;
    if (const std::string* r = text_of(member(entry, "roomTiktokId")))
      room = *r;
    else if (const std::string* r2 = text_of(member(state, "roomTiktokId")))
      room = *r2;
    const Json* c = member(entry, "config");
    config = c ? *c : Json(nullptr);
    const Json* running = member(member(state, "runtimes"), configId);
    snapshot = running ? *running : idle_tool_snapshot(feature, configId, room, c, clock_.now_ms());
  }
  Json payload = Json::object();
  payload["configId"] = std::move(configId);
  if (room) payload["roomTiktokId"] = *room;
  payload["config"] = std::move(config);
  payload["snapshot"] = std::move(snapshot);
  return payload;
}

// --- The store: profile border --------------------------------------------

std::optional<Json> WidgetStore::build_profile_border_snapshot(std::uint64_t id) const {
  const WidgetClient* client = find_client(id);
  if (client == nullptr) return std::nullopt;
  return resolve_page_snapshot(profile_border_, *client);
}

void WidgetStore::store_profile_border_config(const Json& payload) {
  auto page = read_page_payload(payload);
  if (!page) return;
  page->config.config = normalize_profile_border_settings(member(payload, "config"));
  profile_border_.insert_or_assign(page->configId, std::move(page->config));
  publish_page_config(*this, WidgetKind::profile_border, profile_border_, page->configId);
}

void WidgetStore::remove_profile_border_config(std::string_view configId) {
  const std::string id(loose::trim(configId));
  if (id.empty()) return;
  profile_border_.erase(id);
  std::vector<std::uint64_t> ids;
  for (const auto& [cid, client] : clients_)
    if (client.kind == WidgetKind::profile_border && client.configId && *client.configId == id) ids.push_back(cid);
  for (std::uint64_t cid : ids) {
    const std::string frame = "{\"error\":\"WIDGET_CONFIG_INACTIVE\",\"errorCode\":41001,\"ts\":" +
                              std::to_string(std::max<std::int64_t>(clock_.now_ms(), 0)) +
                              ",\"type\":\"error\",\"widget\":\"profile_border\"}";
    send_widget_frame_to_client(cid, frame, false);
    close_widget_client(cid, 1008, "profile border config removed");
  }
}

// --- The store: relays ------------------------------------------------------

const WidgetPageConfig* WidgetStore::relay_config(RelayKind kind, const std::string& configId) const {
  return relay_configs_[static_cast<std::size_t>(kind)].find(configId);
}

void WidgetStore::store_relay_widget_config(RelayKind kind, const Json& payload) {
  auto page = read_page_payload(payload);
  if (!page) return;
  const Json* config = member(payload, "config");
  page->config.config = config && config->is_object() && !config->empty() ? *config : Json::object();
  relay_configs_[static_cast<std::size_t>(kind)].insert_or_assign(page->configId, std::move(page->config));
  publish_page_config(*this, relay_client_kind(kind), relay_configs_[static_cast<std::size_t>(kind)], page->configId);
}

std::optional<Json> WidgetStore::build_relay_config_snapshot(RelayKind kind, std::uint64_t id) const {
  const WidgetClient* client = find_client(id);
  if (client == nullptr) return std::nullopt;
  return resolve_page_snapshot(relay_configs_[static_cast<std::size_t>(kind)], *client);
}

bool WidgetStore::relay_client_accepts(RelayKind kind, const WidgetClient& client,
                                       const std::optional<std::string>& room) const {
  const WidgetPageConfig* entry = client.configId ? relay_config(kind, *client.configId) : nullptr;
  if (entry != nullptr && entry->widgetToken != client.token) return false;
  const std::string_view eventRoom = trimmed_view(room);
  if (eventRoom.empty()) return true;
  std::optional<std::string> clientRoom = client.roomTiktokId;
  if (!clientRoom && entry != nullptr) clientRoom = entry->roomTiktokId;
  if (!clientRoom) return true;
  const std::string_view own = loose::trim(*clientRoom);
  return own.empty() || own == eventRoom;
}

void WidgetStore::push_relay_event(RelayKind kind, const Json& payload, const std::optional<std::string>& room) {
  const WidgetKind clientKind = relay_client_kind(kind);
  std::vector<std::uint64_t> ids;
  for (const auto& [id, client] : clients_)
    if (client.kind == clientKind && relay_client_accepts(kind, client, room)) ids.push_back(id);
  if (ids.empty()) return;
  const std::string text =
      build_widget_frame_text(clock_.now_ms(), kind == RelayKind::fountain ? "fountain_event" : "label_printer_event",
                              widget_wire_name(clientKind), payload, std::nullopt);
  for (std::uint64_t id : ids) deliver_without_key(id, text);
}

void WidgetStore::clear_fountain(const std::optional<std::string>& room) {
  std::vector<std::uint64_t> ids;
  for (const auto& [id, client] : clients_)
    if (client.kind == WidgetKind::fountain && relay_client_accepts(RelayKind::fountain, client, room))
      ids.push_back(id);
  if (ids.empty()) return;
  const std::string text =
      build_widget_frame_text(clock_.now_ms(), "fountain_clear", "fountain", Json::object(), std::nullopt);
  for (std::uint64_t id : ids) {
    auto it = clients_.find(id);
    if (it == clients_.end()) continue;
    // A page whose connection is gone is dropped here at once.
    if (!it->second.link->alive.load()) {
      clients_.erase(it);
      continue;
    }
    deliver_without_key(id, text);
  }
}

std::uint64_t WidgetStore::label_printer_client_count(const std::optional<std::string>& configId) const {
  const std::string filter = configId ? std::string(loose::trim(*configId)) : std::string();
  const WidgetPageConfig* entry = filter.empty() ? nullptr : relay_config(RelayKind::label_printer, filter);
  std::uint64_t count = 0;
  for (const auto& [id, client] : clients_) {
    if (client.kind != WidgetKind::label_printer) continue;
    if (!filter.empty()) {
      if (!client.configId || *client.configId != filter) continue;
      if (entry != nullptr && client.token != entry->widgetToken) continue;
    }
    ++count;
  }
  return count;
}

// --- The store: account -----------------------------------------------------

bool WidgetStore::set_user_token(std::string_view token) {
  const std::string next(loose::trim(token));
  if (next == user_token_) return false;
  user_token_ = next;
  for (auto& [id, client] : clients_) queue_widget_close(*client.link, 1012, "account changed");
  clients_.clear();
  current_runtime_.reset();
  ticket_adjustments_.reset();
  tool_states_[static_cast<std::size_t>(ToolFeature::voting)].reset();
  tool_states_[static_cast<std::size_t>(ToolFeature::lucky_draw)].reset();
  runtimes_.clear();
  profile_border_.clear();
  relay_configs_[0].clear();
  relay_configs_[1].clear();
  refresh_relay_flags();
  return true;
}

}  // namespace zelto::widget
