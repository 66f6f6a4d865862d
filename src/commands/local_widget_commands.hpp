#pragma once
// The local-widget commands: runtime links and user token, profile-border,
// fountain and label-printer configuration, the runtime preview, and the
// widget-preview window's two commands. Every `local_widget_` command
// answers a JSON object, never a command error of its own, and
// {"success": false, "error": "local widget server not ready"} while the
// widget server does not exist yet.
//
// Arguments are taken by reference: callers keep them named across the
// co_await.

#include "runtime_engine/mode.hpp"
#include "widget_server/lib.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace zelto {
class Clock;
}
namespace zelto::shell {
class AppHandle;
}

namespace zelto::app {

inline constexpr char kWidgetServerNotReady[] = "local widget server not ready";

/// Replaces the link table with the readable entries of payload.links and
/// closes the widgets of links given a different entry (1012 "runtime link
/// rebound"). {"count": n, "success": true}.
boost::asio::awaitable<nlohmann::json> local_widget_sync_runtime_links(const widget::LocalWidgetState& state,
                                                                      const nlohmann::json& payload);
/// Sets the user token from payload.userToken and tells the listener.
boost::asio::awaitable<nlohmann::json> local_widget_set_user_token(const widget::LocalWidgetState& state,
                                                                  const nlohmann::json& payload);
boost::asio::awaitable<nlohmann::json> local_widget_sync_profile_border_config(const widget::LocalWidgetState& state,
                                                                              const nlohmann::json& payload);
/// `payload` is the configId text; anything else removes nothing.
boost::asio::awaitable<nlohmann::json> local_widget_remove_profile_border_config(
    const widget::LocalWidgetState& state, const nlohmann::json& payload);
boost::asio::awaitable<nlohmann::json> local_widget_sync_fountain_config(const widget::LocalWidgetState& state,
                                                                        const nlohmann::json& payload);
boost::asio::awaitable<nlohmann::json> local_widget_sync_label_printer_config(const widget::LocalWidgetState& state,
                                                                             const nlohmann::json& payload);
/// payload.kind must be "like", "gift" or "combo_test" ("invalid fountain
/// event kind", checked before readiness).
boost::asio::awaitable<nlohmann::json> local_widget_push_fountain_event(const widget::LocalWidgetState& state,
                                                                       const nlohmann::json& payload,
                                                                       const std::optional<std::string>& room);
boost::asio::awaitable<nlohmann::json> local_widget_clear_fountain(const widget::LocalWidgetState& state,
                                                                  const std::optional<std::string>& room);
/// {"clients": n, "success": true}; `configId` filters when not blank.
boost::asio::awaitable<nlohmann::json> local_widget_label_printer_client_count(
    const widget::LocalWidgetState& state, const std::optional<std::string>& configId);
/// Builds a throw-away runtime from a configure payload, stores its snapshot
/// under the preset's widget token and publishes it to that token's widgets.
/// {"snapshot": …, "success": true}; errors "Missing widget token",
/// "Runtime preset unavailable", "Failed to build runtime preview: …".
boost::asio::awaitable<nlohmann::json> local_widget_sync_runtime_preview(
    const widget::LocalWidgetState& state, const nlohmann::json& payload, const Clock& clock,
    const engine::ModeBuilders& builders);

/// Emits "widget-preview-message" to the widget-preview window when it
/// exists. Always {"success": true}.
nlohmann::json notify_widget_preview(shell::AppHandle& shell, const nlohmann::json& payload);
/// Rewrites a remote http(s) widget address onto the local widget server
/// (127.0.0.1 and the port its listener bound) and points the page proxy at
/// its origin: {"local", "success", "url"}. While nothing listens the
/// address comes back unchanged with local false; an unparsable address
/// answers "invalid url: …".
nlohmann::json resolve_widget_local_url(const widget::LocalWidgetState& state, const std::string& payload);

}  // namespace zelto::app
