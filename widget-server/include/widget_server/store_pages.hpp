#pragma once
// The store's page configurations: the profile borders and the fountain and
// label-printer pages, each by configId in first-stored order.

#include "core/ordered_map.hpp"
#include "widget_server/store_clients.hpp"
#include "widget_server/widget_kind.hpp"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zelto::widget {

/// A profile-border or relay page configuration.
struct WidgetPageConfig {
  std::string widgetToken;                  ///< trimmed
  std::optional<std::string> roomTiktokId;  ///< as received
  nlohmann::json config;                    ///< always an object
};

using PageConfigTable = InsertionOrderedMap<WidgetPageConfig>;

/// The six-text settings object of a profile-border configuration.
nlohmann::json normalize_profile_border_settings(const nlohmann::json* config);

/// The configuration a page client resolves to, as its snapshot payload
/// {"configId","roomTiktokId"?,"config"}: by its configId (whose token must
/// be the client's), else the first of its token.
std::optional<nlohmann::json> resolve_page_snapshot(const PageConfigTable& configs, const WidgetClient& client);

/// A page configuration payload's configId (trimmed, never empty),
/// widgetToken and roomTiktokId, with the config left empty.
struct PagePayload {
  std::string configId;
  WidgetPageConfig config;
};
std::optional<PagePayload> read_page_payload(const nlohmann::json& payload);

struct PageConfigs {
  PageConfigTable profile_border;
  PageConfigTable relays[2];

  PageConfigTable& relay(RelayKind kind) { return relays[static_cast<std::size_t>(kind)]; }
  const PageConfigTable& relay(RelayKind kind) const { return relays[static_cast<std::size_t>(kind)]; }
  void clear();
};

}  // namespace zelto::widget
