/*
 * Builds the HTTP client for the lookups from an optional proxy text and the context's extra CA
 * certificates. The proxy text is normalised first, and a text that gives no usable host fails the
 * build instead of being ignored.
 */
#include "live_collector/proxy_client.hpp"

#include "core/text.hpp"
#include "proxy_url.hpp"

#include <boost/url/url.hpp>

namespace zelto::collector {

namespace {

Result<boost::urls::url> parse_with_host(std::string_view text) {
  auto parsed = parse_absolute_url(text);
  if (!parsed.ok()) return fail(parsed.error());
  boost::urls::url url(*parsed);
  // port_number() gives 0 for a port that does not fit 16 bits, so "70000" is caught here while a
  // literal "0" passes.
  if (url.has_port() && !url.port().empty() && url.port_number() == 0 && url.port() != "0") {
    return fail("invalid port number");
  }
  return url;
}

Result<std::string> parse_proxy_url(std::string_view text) {
  auto first = parse_with_host(text);
  if (first.ok() && first->has_authority() && !first->host().empty()) {
    boost::urls::url url = std::move(*first);
    url.set_scheme(text::ascii_lower(url.scheme()));
    const auto scheme = url.scheme();
    if ((scheme == "socks4" || scheme == "socks4a" || scheme == "socks5" || scheme == "socks5h") && !url.has_port()) {
      url.set_port_number(1080);
    }
    return std::string(url.buffer());
  }
  // No scheme, or a host name read as a scheme ("proxy.lan:8080"): an http proxy.
  std::string with_http = "http://" + std::string(text);
  auto second = parse_with_host(with_http);
  if (second.ok() && second->has_authority() && !second->host().empty()) return std::string(second->buffer());
  // When both readings fail, the error about the text as typed is preferred to one about the
  // prefixed text.
  if (!first.ok()) return fail(first.error());
  return fail("empty host");
}

}  // namespace

Result<http::Client> build_collector_proxy_client(const std::optional<std::string>& api_proxy_url,
                                                  const CollectorContext& ctx) {
  http::ClientOptions options;
  options.extra_ca_pem = ctx.extra_ca_pem;
  // A blank setting counts as none, and options.proxy is then left untouched.
  const std::string_view text = api_proxy_url ? text::trim(*api_proxy_url) : std::string_view();
  if (!text.empty()) {
    auto proxy = parse_proxy_url(text);
    if (!proxy.ok()) return fail("解析 apiProxyUrl 失败: " + proxy.error());
    options.proxy = std::move(*proxy);
  }
  auto client = http::Client::build(std::move(options));
  if (!client.ok()) return fail("构造代理 HTTP 客户端失败: " + client.error());
  return client;
}

}  // namespace zelto::collector
