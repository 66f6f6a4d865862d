/*
 * Turns two environment variables into the live service's settings. The web host has to pass the
 * loopback check first; the certificate file is looked at only after that, so a refused host
 * leaves the settings at their defaults.
 */
#include "live/live_dev_settings.hpp"

#include "app_context/dev_vendor.hpp"
#include "core/log/log.hpp"

namespace zelto::app {

std::optional<std::string> development_tiktok_web_host(const collector::EnvLookup& env) {
  auto host = env("ZELTO_DEV_TIKTOK_WEB_HOST");
  if (!host || host->empty() || !is_loopback_authority(*host)) return std::nullopt;
  return host;
}

LiveWsSettings live_ws_development_settings(const collector::EnvLookup& env) {
  LiveWsSettings settings;
  const auto host = development_tiktok_web_host(env);
  if (!host) {
    // Read again because nullopt stands for both unset and refused; the warning is meant for a
    // non-empty value that was refused.
    if (const auto set = env("ZELTO_DEV_TIKTOK_WEB_HOST"); set && !set->empty())
      ZLOG_WARN(kLiveWsLogTarget, "development web host ignored: not a loopback host with a port");
    return settings;
  }
  settings.collector.tiktok_web_host = *host;
  if (const auto file = env("ZELTO_DEV_CA_FILE"); file && !file->empty()) {
    settings.collector.extra_ca_pem = read_pem_certificate(*file);
    if (settings.collector.extra_ca_pem.empty())
      ZLOG_WARN(kLiveWsLogTarget, "development certificate file ignored: no PEM certificate");
  }
  ZLOG_INFO(kLiveWsLogTarget, "development web host in use", log::kv("host", *host));
  return settings;
}

}  // namespace zelto::app
