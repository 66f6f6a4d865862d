/*
 * Keeps the page configurations and turns them into snapshots. A payload is read and stored in its
 * table, then published to the clients that resolve to that configuration. Resolution is shared by
 * the first snapshot at registration and by later publishes, so both choose the same page for a
 * client. Removing a profile-border configuration tells its followers with an error frame and
 * closes them.
 */
#include "widget_server/store_pages.hpp"

#include "store_text.hpp"
#include "widget_server/projection.hpp"
#include "widget_server/state.hpp"

#include <algorithm>
#include <utility>

namespace zelto::widget {

namespace {

// A member read as text for the profile-border settings.
std::string json_value_text(const Json* value, std::string_view fallback) {
  // Missing and null both take the fallback. Strings are returned directly rather than through
  // dump, which is left for numbers, arrays and objects.
  if (value == nullptr || value->is_null()) return std::string(fallback);
  if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
  if (value->is_string()) return value->get<std::string>();
  return dump(*value);
}

Json page_snapshot(const std::string& configId, const WidgetPageConfig& config) {
  Json payload = Json::object();
  payload["configId"] = configId;
  if (config.roomTiktokId) payload["roomTiktokId"] = *config.roomTiktokId;
  payload["config"] = config.config;
  return payload;
}

}  // namespace

// --- Small rules ----------------------------------------------------------

Json normalize_profile_border_settings(const Json* config) {
  // The result has all six members whatever came in: a missing or non-object config gives style
  // "h", template_id "1" and empty text elsewhere.
  const Json* source = config && config->is_object() ? config : nullptr;
  const std::string* style = text_of(member(source, "style"));
  Json out = Json::object();
  // Only the exact text "v" selects "v"; any other value, including one that is not text, becomes
  // "h".
  out["style"] = style && *style == "v" ? "v" : "h";
  out["template_id"] = json_value_text(member(source, "template_id"), "1");
  out["icon_id"] = json_value_text(member(source, "icon_id"), "");
  out["icon_url"] = json_value_text(member(source, "icon_url"), "");
  out["text_1"] = json_value_text(member(source, "text_1"), "");
  out["text_2"] = json_value_text(member(source, "text_2"), "");
  return out;
}

// A client that names a configuration gets that one or nothing: a missing entry or another token
// does not fall back to the search below. A client that names none gets the first entry, in table
// order, with its token.
std::optional<Json> resolve_page_snapshot(const PageConfigTable& configs, const WidgetClient& client) {
  if (client.configId) {
    const WidgetPageConfig* config = configs.find(*client.configId);
    if (config == nullptr || config->widgetToken != client.token) return std::nullopt;
    return page_snapshot(*client.configId, *config);
  }
  for (const auto& entry : configs)
    if (entry.value.widgetToken == client.token) return page_snapshot(entry.key, entry.value);
  return std::nullopt;
}

// Only configId is required. The config member is left to the callers, which shape it differently
// for profile borders and relays.
std::optional<PagePayload> read_page_payload(const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto configId = trimmed_text(member(payload, "configId"));
  if (!configId || configId->empty()) return std::nullopt;
  PagePayload out;
  out.configId = std::move(*configId);
  // A configuration without a token is still stored, but it matches no registered client, since
  // registration refuses an empty token.
  out.config.widgetToken = trimmed_text(member(payload, "widgetToken")).value_or("");
  if (const std::string* room = text_of(member(payload, "roomTiktokId"))) out.config.roomTiktokId = *room;
  return out;
}

// Empties all three tables; set_user_token calls it so that no page outlives its account.
void PageConfigs::clear() {
  profile_border.clear();
  relays[0].clear();
  relays[1].clear();
}

// --- The store: page configurations -------------------------------------------

// The snapshot of page configuration `configId` to the clients of `kind`
// that follow it or no configuration: one frame per token and configId, and
// a client that resolves to another configuration gets nothing.
void WidgetStore::publish_page_config(WidgetKind kind, const PageConfigTable& configs, const std::string& configId) {
  publish_snapshot_frames(
      kind, [&](const WidgetClient& client) { return !client.configId || *client.configId == configId; },
      [](const WidgetClient& client) { return client.token + ":" + client.configId.value_or(""); },
      [&](const WidgetClient& client) -> std::optional<WidgetFrame> {
        auto snapshot = resolve_page_snapshot(configs, client);
        const std::string* resolved = snapshot ? text_of(member(*snapshot, "configId")) : nullptr;
        // A client without a configId may resolve elsewhere: if its token first matches A,
        // publishing B sends it nothing. The check keeps a change to B from repeating A's
        // snapshot.
        if (resolved == nullptr || *resolved != configId) return std::nullopt;
        return build_widget_frame_and_key(clock_.now_ms(), "snapshot", widget_wire_name(kind), *snapshot,
                                          std::nullopt);
      });
}

std::optional<Json> WidgetStore::build_profile_border_snapshot(std::uint64_t id) const {
  const WidgetClient* client = clients_.find(id);
  if (client == nullptr) return std::nullopt;
  return resolve_page_snapshot(pages_.profile_border, *client);
}

void WidgetStore::store_profile_border_config(const Json& payload) {
  auto page = read_page_payload(payload);
  if (!page) return;
  page->config.config = normalize_profile_border_settings(member(payload, "config"));
  // Stored before publishing, because publishing resolves each client from this table.
  pages_.profile_border.insert_or_assign(page->configId, std::move(page->config));
  publish_page_config(WidgetKind::profile_border, pages_.profile_border, page->configId);
}

// Only clients that name this configuration are told and closed; those that found it through their
// token stay connected. A blank id does nothing.
void WidgetStore::remove_profile_border_config(std::string_view configId) {
  const std::string id(loose::trim(configId));
  if (id.empty()) return;
  pages_.profile_border.erase(id);
  std::vector<std::uint64_t> ids;
  for (const auto& [cid, client] : clients_.all())
    if (client.kind == WidgetKind::profile_border && client.configId && *client.configId == id) ids.push_back(cid);
  for (std::uint64_t cid : ids) {
    const std::string frame = "{\"error\":\"WIDGET_CONFIG_INACTIVE\",\"errorCode\":41001,\"ts\":" +
                              std::to_string(std::max<std::int64_t>(clock_.now_ms(), 0)) +
                              ",\"type\":\"error\",\"widget\":\"profile_border\"}";
    // Sent without skipping repeats, and ahead of the close so that the widget learns the reason
    // first. If this send finds the link gone, the client is already erased and the close below
    // does nothing.
    send_widget_frame_to_client(cid, frame, false);
    close_widget_client(cid, 1008, "profile border config removed");
  }
}

}  // namespace zelto::widget
