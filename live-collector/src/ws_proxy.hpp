#pragma once
// The HTTP CONNECT tunnel to a push server through a proxy, and the 8-second
// limit of one connect attempt.

#include "byte_stream.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace zelto::collector {

/// The limit of one WebSocket connect attempt (TCP, tunnel, TLS, upgrade).
inline constexpr Duration kWsConnectLimit = std::chrono::seconds(8);
/// The text of an attempt that ran out of time.
inline constexpr std::string_view kHandshakeTimedOut = "WS handshake timed out";

/// Opens a tunnel to `host`:`port` through the http:// or https:// proxy
/// `proxy_url`: TCP to the proxy (TLS to it for https://), a CONNECT request
/// with Basic credentials when the URL carries a user name, and the proxy's
/// 200 answer. Errors: "解析 wsProxyUrl 失败: …", "wsProxyUrl 暂不支持 socks5:// 代理(仅 http)",
/// "wsProxyUrl 缺少 host", "连接代理 {host}:{port} 失败: …",
/// "HTTP 代理 CONNECT(Basic Auth)失败: …" / "HTTP 代理 CONNECT 失败: …".
boost::asio::awaitable<Result<ByteStream>> connect_ws_via_http_proxy(std::string proxy_url, std::string host,
                                                                    std::uint16_t port, std::string extra_ca_pem);

/// The error of an attempt that ran out of time: "WS handshake timed out".
inline Failure handshake_timeout_error() { return fail(std::string(kHandshakeTimedOut)); }

/// A failed TCP connection to the proxy under "连接代理 {host}:{port} 失败"; a
/// success unchanged.
template <class T>
Result<T> with_proxy_connect_context(Result<T> opened, std::string_view host, std::uint16_t port) {
  if (opened.ok()) return opened;
  return fail("连接代理 " + std::string(host) + ":" + std::to_string(port) + " 失败: " + opened.error());
}

/// A failed step under `message`; a success unchanged.
template <class T>
Result<T> with_step_context(Result<T> step, std::string_view message) {
  if (step.ok()) return step;
  return fail(std::string(message) + ": " + step.error());
}

/// The proxy's answer head checked: the reason of a refusal, or success.
Status check_connect_reply(std::string_view head);

/// The Basic credentials of a CONNECT request ("Basic " and base64 of user:password).
std::string basic_credentials(std::string_view user, std::string_view password);

}  // namespace zelto::collector
