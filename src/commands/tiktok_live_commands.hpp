#pragma once
// The anchor profile command (`tiktok_user_resolve_profile`) and the gift
// catalogue command (`tiktok_live_get_available_gifts`). Both always answer
// a JSON object with "success" and either the result or "error"; neither
// keeps state between calls.
//
// Arguments are taken by reference: callers keep them named across the
// co_await.

#include "live_collector/collector_events.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zelto::app {

/// Where the lookups go. A registered TiktokLiveSettings service replaces
/// the defaults (tests point every host at loopback).
struct TiktokLiveSettings {
  /// Clock, TikTok web host, Douyin live web host, extra trusted certificates.
  collector::CollectorContext collector;
  /// Host (and port) of TikTok's webcast API: the gift list.
  std::string tiktok_webcast_host = "webcast.tiktok.com";
};

/// What the UI passes to both commands, trimmed. The string form of the
/// payload fills `hostName` (profile) or `roomId` (catalogue) alone.
struct TiktokLiveRequest {
  std::string target;  ///< hostName or roomId
  std::string platform = "tiktok";
  std::optional<std::string> api_proxy_url;  ///< only with useProxy true and a non-blank apiProxyUrl
  std::string server_base_url;
  std::string authorization;

  /// The platform is "douyin" in any ASCII letter case.
  bool douyin() const;
};

/// Reads the payload; `target_key` is "hostName" or "roomId". Keys of the
/// wrong JSON type count as absent.
TiktokLiveRequest read_tiktok_live_request(const nlohmann::json& payload, std::string_view target_key);

/// Whether the access token may go to `url`: https, or http to a loopback host.
bool token_transport_allowed(std::string_view url);

/// The host's profile: {"data": {"avatarUrl", "nickname", "uniqueId",
/// "userId"}, "success": true}, or "success" false with "Missing hostName",
/// the Douyin or the TikTok not-found text. TikTok tries the profile page,
/// the room lookup, then the product server; Douyin only the product server.
boost::asio::awaitable<nlohmann::json> tiktok_user_resolve_profile(const nlohmann::json& payload,
                                                                  const TiktokLiveSettings& settings,
                                                                  const std::string& device_id);

/// The room's gift list: {"data": [...], "degraded": bool, "success": true},
/// or "success" false with the notes of every failed attempt joined by ";".
/// For the room and then the default list: the platform's endpoint, then the
/// product server when both its base URL and the token are set.
boost::asio::awaitable<nlohmann::json> tiktok_live_get_available_gifts(const nlohmann::json& payload,
                                                                      const TiktokLiveSettings& settings,
                                                                      const std::string& device_id);

/// The catalogue entries of a gift list: on Douyin only the items shown on
/// the panel.
std::vector<nlohmann::json> collect_available_gifts(const nlohmann::json& items, bool douyin);

/// The lookups' settings for a development run: the live room service's
/// development web host (ZELTO_DEV_TIKTOK_WEB_HOST) and certificate
/// (ZELTO_DEV_CA_FILE), with the webcast API on that host too, as the
/// stand-in serves it; none without a loopback web host (the lookups keep
/// their built-in hosts).
std::optional<TiktokLiveSettings> tiktok_live_development_settings(
    const collector::EnvLookup& env = &collector::process_env);

}  // namespace zelto::app
