#pragma once
// TikTok's web endpoints: the room API query with its status mapping, and the
// readers of the user page's rehydration script.

#include "live_collector/collector_events.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zelto::collector {

/// The live state of a TikTok room.
enum class RoomLiveStatus { Live, LivePaused, Offline, Preparing, NotFound };

/// "Live", "LivePaused", "Offline", "Preparing", "NotFound".
std::string_view room_live_status_name(RoomLiveStatus status);

/// The "data" object of the room API answer for `unique_id` (leading "@" and
/// blanks removed), or none on any failure. No credentials are sent.
boost::asio::awaitable<std::optional<nlohmann::json>> fetch_tiktok_room_info(
    std::string unique_id, std::optional<std::string> api_proxy_url, const CollectorContext& ctx);

/// The room id (never empty) and the room's live status, or none.
boost::asio::awaitable<std::optional<std::pair<std::string, RoomLiveStatus>>> fetch_tiktok_room_status(
    std::string unique_id, std::optional<std::string> api_proxy_url, const CollectorContext& ctx);

/// The status of a room API "data": the user's integer "status" when there
/// is one, else the live room's, mapped 2 Live, 3 LivePaused, 4 Offline,
/// 1 Preparing, anything else NotFound.
RoomLiveStatus read_room_live_status(const nlohmann::json& data);

/// The JSON object of the page's `__UNIVERSAL_DATA_FOR_REHYDRATION__` script, or none.
std::optional<nlohmann::json> extract_rehydration_json(std::string_view page);

/// The user record inside a rehydration root, or nullptr.
const nlohmann::json* parse_user_detail_page(const nlohmann::json& root);

}  // namespace zelto::collector
