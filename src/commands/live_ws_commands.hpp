#pragma once
// The live room's user-interface commands: connect, status, disconnect, the
// diagnostics switch, the TikTok disconnect placeholder and the live-user-data
// resolution.

#include "live/live_ws_service.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace zelto::app {

class CommandTable;

/// `live_ws_connect`, `live_ws_get_status`, `live_ws_disconnect`,
/// `live_ws_set_diagnostics_enabled`, `tiktok_live_disconnect` and
/// `live_ws_resolve_live_user_data`.
void add_live_ws_commands(CommandTable& table);
/// `live_ws_resolve_live_user_data` (src/commands/tiktok_live_user_data.cpp).
void add_live_user_data_command(CommandTable& table);

/// The connect command after its payload was read: checks, stops the running
/// connection, runs the start flow and answers {"success", "roomId"} or
/// {"success": false, "error"[, "replaced": true]}. A failed check leaves a
/// running connection and its published status alone.
boost::asio::awaitable<nlohmann::json> run_live_ws_connect(LiveWsServicePtr svc, ConnectParams params);

/// The manual stop: the "MANUAL" disconnect record, the stop, status
/// "disconnected" (stored and published) and the collector status.
boost::asio::awaitable<nlohmann::json> run_live_ws_disconnect(LiveWsServicePtr svc);

/// The diagnostics flag of a payload: a JSON boolean, or an object's boolean
/// "enabled"; anything else false.
bool read_diagnostics_flag(const nlohmann::json& payload);

/// The live-user-data payload; an unreadable one reads as empty.
struct ResolveLiveUserDataPayload {
  std::optional<std::string> hostName;
  std::optional<std::string> platform;
  std::optional<std::string> authorization;
  std::optional<std::string> serverBaseUrl;
  std::optional<bool> useProxy;
  std::optional<std::string> apiProxyUrl;
};
ResolveLiveUserDataPayload read_resolve_live_user_data_payload(const nlohmann::json& payload);

/// The command's answer: {"success": true, "data": {...}} or {"success": false, "error"}.
boost::asio::awaitable<nlohmann::json> resolve_live_user_data(LiveWsServicePtr svc,
                                                              ResolveLiveUserDataPayload payload);

}  // namespace zelto::app
