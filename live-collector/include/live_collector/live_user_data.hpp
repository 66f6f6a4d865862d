#pragma once
// The product server's live-client lookups: the request builder, the live
// user data lookup, the user profile lookup and the reader of the live
// connection data.

#include "core/http/http_client.hpp"
#include "core/result.hpp"
#include "live_collector/collector_events.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <utility>

namespace zelto::collector {

/// The room information of the live user data.
struct RoomInfo {
  std::string room_id;  // "roomId"; null reads as ""
};

/// The "data" of a live user data answer.
struct LiveUserData {
  bool live_online = false;                // "liveOnline"; missing: false
  std::optional<std::string> user_status;  // "userStatus"
  std::optional<RoomInfo> room_info;       // "roomInfo"
};

/// Reads `LiveUserData` from an object (or an array in field order), with the
/// JSON reader's texts ("invalid type: null, expected struct LiveUserData").
Result<LiveUserData> read_live_user_data(const nlohmann::json& value);
/// Reads a `RoomInfo`; null gives none.
Result<std::optional<RoomInfo>> read_room_info(const nlohmann::json& value);

/// Where the room's push channel is, from the product server.
struct LiveConnectionData {
  std::string room_id;            // "roomId" or "room_id"
  std::string websocket_url;      // "websocketUrl" or "websocket_url"
  std::string websocket_cookies;  // "websocketCookies" or "websocket_cookies"
};

/// Finds and reads the live connection data in the whole answer: the answer
/// itself when it names "websocketUrl" or "roomId", else its "data" when that
/// does, else the "data" inside "data". "响应中找不到 liveConnectionData" when
/// there is nothing to read; the reader's texts for a bad record.
Result<LiveConnectionData> parse_connection_info(const nlohmann::json& answer);

/// A JSON value as text: a string trimmed, a number in its decimal form,
/// anything else (and no value) "".
std::string json_value_text(const nlohmann::json* value);

/// A product-server request ready to send, with the client that sends it.
struct ProductRequest {
  http::Client client;
  http::Request request;
};

/// Builds (does not send) one product-server request: the client of
/// `api_proxy_url`, the method and URL, "Authorization" (the trimmed token,
/// "Bearer " put in front unless it begins with "bearer " in any letter case;
/// left out for a blank token), "Accept: application/json" and "X-Device-Id"
/// (when `device_id` is not empty).
Result<ProductRequest> build_product_request(const std::optional<std::string>& api_proxy_url, std::string method,
                                             std::string url, std::string_view access_token,
                                             std::string_view device_id, const CollectorContext& ctx);

/// The room id (never empty) and the live flag of a host, from
/// "/api/live-client/liveUserData". Errors: the URL parser's text,
/// the proxy client's, "请求 liveUserData 失败: …", "解析 liveUserData 响应失败: …",
/// "liveUserData HTTP 403 Forbidden: <body>", "liveUserData 响应缺少 data",
/// the reader's, and "主播当前未开播或直播已结束 (anchor not live, liveOnline=…, userStatus=…)".
boost::asio::awaitable<Result<std::pair<std::string, bool>>> fetch_live_user_data(
    std::string server_base_url, std::string host_name, std::string platform, std::string access_token,
    std::string device_id, std::optional<std::string> api_proxy_url, const CollectorContext& ctx);

/// A host's profile as the product server knows it.
struct ServerUserProfile {
  std::string user_id;
  std::string unique_id;
  std::string nickname;
  std::string avatar_url;
};

/// The profile from "/api/live-client/userProfile", or none on any failure.
boost::asio::awaitable<std::optional<ServerUserProfile>> fetch_server_user_profile(
    std::string host_name, std::string access_token, std::string server_base_url, std::string platform,
    std::string device_id, std::optional<std::string> api_proxy_url, const CollectorContext& ctx);

}  // namespace zelto::collector
