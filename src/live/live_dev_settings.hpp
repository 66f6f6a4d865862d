#pragma once
// Development settings of the live room service, read from the environment
// so that a development run or a test can point the service at loopback
// stand-ins of the live platform:
//   ZELTO_DEV_TIKTOK_WEB_HOST  host and port of a stand-in for TikTok's web
//                              site (the room lookup, Referer and Origin);
//                              only a loopback host (127.0.0.1 or localhost)
//                              with a port counts
//   ZELTO_DEV_CA_FILE          a PEM file trusted beside the system store by
//                              the collectors and lookups; read only together
//                              with a loopback web host above
// Unset, or set to anything else, the service keeps its built-in hosts.
// The anchor-profile and gift-catalogue lookups take the same host and
// certificate (tiktok_live_development_settings, beside those commands).

#include "live/live_ws_service.hpp"
#include "live_collector/collector_events.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zelto::app {

/// ZELTO_DEV_TIKTOK_WEB_HOST when it is a loopback authority with a port
/// (the browser line's live site and its access scope follow it too).
std::optional<std::string> development_tiktok_web_host(const collector::EnvLookup& env = &collector::process_env);

/// The service's settings with the development overrides `env` names.
LiveWsSettings live_ws_development_settings(const collector::EnvLookup& env = &collector::process_env);

}  // namespace zelto::app
