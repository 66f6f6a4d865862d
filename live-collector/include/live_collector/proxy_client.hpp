#pragma once
// The HTTP client of every lookup that honours the API proxy setting.

#include "core/http/http_client.hpp"
#include "core/result.hpp"
#include "live_collector/collector_events.hpp"

#include <optional>
#include <string>

namespace zelto::collector {

/// A new client for `api_proxy_url`: without one (absent, empty or blank) the
/// default client; otherwise every request, plain and TLS, goes through that
/// proxy. A text without a scheme ("127.0.0.1:7890", "proxy.lan:8080") is read
/// as an http:// proxy, and a SOCKS URL without a port gets port 1080.
/// Errors: "解析 apiProxyUrl 失败: <cause>", "构造代理 HTTP 客户端失败: <cause>".
Result<http::Client> build_collector_proxy_client(const std::optional<std::string>& api_proxy_url,
                                                  const CollectorContext& ctx);

}  // namespace zelto::collector
