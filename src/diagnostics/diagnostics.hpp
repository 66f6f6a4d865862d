#pragma once
// The connectivity report: an environment snapshot (system, proxy
// variables, the interface's own proxy setting, every credential masked) and
// three probes (name lookup, TCP connect, HTTP request, each step bounded),
// returned whole and appended to the main log as one line.

#include "core/clock.hpp"
#include "core/result.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::app {

/// Looks a name up and calls `done` once, from any thread, with the IP
/// texts of its addresses or the lookup's error.
using NameLookup = std::function<void(const std::string& host, std::uint16_t port,
                                      std::function<void(Result<std::vector<std::string>>)> done)>;

struct DiagnosticsSettings {
  /// The product server's API host of the default base URL.
  std::string api_host = "api.zeltoplus.com";
  std::string tiktok_web_host = "www.tiktok.com";
  std::string webcast_host = "webcast.tiktok.com";
  /// Certificates the HTTP probes trust besides the system's.
  std::string extra_ca_pem;
  /// Empty: the system's resolver.
  NameLookup lookup;
  std::chrono::milliseconds step_limit{5000};
};

/// The last "@" and what precedes it, back to a "://" before it, become
/// "***": "http://user:pw@host:1" gives "http://***@host:1".
std::string mask_credentials(std::string_view text);

/// Every text masked; values under keys that name a secret (password,
/// token, user, auth, ...) become "***" when they are texts.
nlohmann::json mask_value(const nlohmann::json& value);

/// {"name", "value" masked} for a set variable holding valid UTF-8.
std::optional<nlohmann::json> read_env_proxy_var(const std::string& name);

/// The system and proxy sections of the report.
nlohmann::json diagnostics_system_section(std::string_view app_version);
nlohmann::json diagnostics_proxy_section(const nlohmann::json* app_proxy);

struct ProbeTarget {
  std::string name;
  std::string url;
};
/// The three targets for the payload's base URL (or the default one).
std::vector<ProbeTarget> probe_targets(const nlohmann::json* payload, const DiagnosticsSettings& settings);

/// One target's result; each failed step ends the probe.
boost::asio::awaitable<nlohmann::json> probe_target(ProbeTarget target, const DiagnosticsSettings& settings,
                                                    const Clock& clock);

}  // namespace zelto::app
