// The store's fountain and label-printer relays: their page configurations,
// which pages take an event of a room, and the events and clears themselves.
#include "widget_server/state.hpp"

#include "store_text.hpp"
#include "widget_server/projection.hpp"

#include <utility>

namespace zelto::widget {

// Null when this relay kind has no configuration under the id. The pointer leads into the table,
// so it must not be kept across a change to it.
const WidgetPageConfig* WidgetStore::relay_config(RelayKind kind, const std::string& configId) const {
  return pages_.relay(kind).find(configId);
}

void WidgetStore::store_relay_widget_config(RelayKind kind, const Json& payload) {
  auto page = read_page_payload(payload);
  if (!page) return;
  const Json* config = member(payload, "config");
  // A missing, empty or non-object config is stored as an empty object; anything else is kept as
  // sent, without the defaults that profile borders get.
  page->config.config = config && config->is_object() && !config->empty() ? *config : Json::object();
  pages_.relay(kind).insert_or_assign(page->configId, std::move(page->config));
  publish_page_config(relay_client_kind(kind), pages_.relay(kind), page->configId);
}

std::optional<Json> WidgetStore::build_relay_config_snapshot(RelayKind kind, std::uint64_t id) const {
  const WidgetClient* client = clients_.find(id);
  if (client == nullptr) return std::nullopt;
  return resolve_page_snapshot(pages_.relay(kind), *client);
}

// Decides whether a page takes an event of `room`. A stored configuration with another token
// refuses it outright. After that only a conflict of two known rooms refuses: an event without a
// room reaches every page that passed the token check, and a page without a room takes events of
// any room.
bool WidgetStore::relay_client_accepts(RelayKind kind, const WidgetClient& client,
                                       const std::optional<std::string>& room) const {
  const WidgetPageConfig* entry = client.configId ? relay_config(kind, *client.configId) : nullptr;
  if (entry != nullptr && entry->widgetToken != client.token) return false;
  const std::string_view eventRoom = trimmed_view(room);
  if (eventRoom.empty()) return true;
  // The room from the client's own link wins, and the configuration's room only fills in when the
  // link gave none. With no link room and a configured room of " a ", an event of room "a" is
  // accepted, since both sides are trimmed.
  std::optional<std::string> clientRoom = client.roomTiktokId;
  if (!clientRoom && entry != nullptr) clientRoom = entry->roomTiktokId;
  if (!clientRoom) return true;
  const std::string_view own = loose::trim(*clientRoom);
  return own.empty() || own == eventRoom;
}

// Builds the text once and shares it among the accepting pages; with no such page, nothing is
// built.
void WidgetStore::push_relay_event(RelayKind kind, const Json& payload, const std::optional<std::string>& room) {
  const WidgetKind clientKind = relay_client_kind(kind);
  std::vector<std::uint64_t> ids;
  for (const auto& [id, client] : clients_.all())
    if (client.kind == clientKind && relay_client_accepts(kind, client, room)) ids.push_back(id);
  if (ids.empty()) return;
  const std::string text =
      build_widget_frame_text(clock_.now_ms(), kind == RelayKind::fountain ? "fountain_event" : "label_printer_event",
                              widget_wire_name(clientKind), payload, std::nullopt);
  SharedFrame shared(text);
  // Events carry no key, so two identical ones in a row are both delivered.
  for (std::uint64_t id : ids) clients_.send(id, shared, std::nullopt, false);
}

void WidgetStore::clear_fountain(const std::optional<std::string>& room) {
  std::vector<std::uint64_t> ids;
  for (const auto& [id, client] : clients_.all())
    if (client.kind == WidgetKind::fountain && relay_client_accepts(RelayKind::fountain, client, room))
      ids.push_back(id);
  if (ids.empty()) return;
  const std::string text =
      build_widget_frame_text(clock_.now_ms(), "fountain_clear", "fountain", Json::object(), std::nullopt);
  SharedFrame shared(text);
  for (std::uint64_t id : ids) {
    // Looked up by id again because the loop erases clients as it goes.
    const WidgetClient* client = clients_.find(id);
    if (client == nullptr) continue;
    // A page whose connection is gone is dropped here at once.
    if (!client->link->alive.load())
      clients_.erase(id);
    else
      clients_.send(id, shared, std::nullopt, false);
  }
}

// Counts label-printer clients, narrowed to one configuration when a configId is given. A missing
// or blank configId counts them all.
std::uint64_t WidgetStore::label_printer_client_count(const std::optional<std::string>& configId) const {
  const std::string filter = configId ? std::string(loose::trim(*configId)) : std::string();
  const WidgetPageConfig* entry = filter.empty() ? nullptr : relay_config(RelayKind::label_printer, filter);
  std::uint64_t count = 0;
  for (const auto& [id, client] : clients_.all()) {
    if (client.kind != WidgetKind::label_printer) continue;
    if (!filter.empty()) {
      if (!client.configId || *client.configId != filter) continue;
      // Naming the configuration is not enough when it is stored: the client's token must match
      // too, the same condition relay_client_accepts sets. Rooms play no part in the count.
      if (entry != nullptr && client.token != entry->widgetToken) continue;
    }
    ++count;
  }
  return count;
}

}  // namespace zelto::widget
