#include "live_collector/proxy_client.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <cctype>

namespace zelto::collector {

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Whether the text begins with a URL scheme: ALPHA *(ALPHA / DIGIT / "+" / "-" / ".") ":".
bool has_scheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ':') return true;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

Result<boost::urls::url> parse_with_host(std::string_view text) {
  if (!has_scheme(text)) return fail("relative URL without a base");
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return fail(parsed.error().message());
  boost::urls::url url(*parsed);
  if (url.has_port() && !url.port().empty() && url.port_number() == 0 && url.port() != "0") {
    return fail("invalid port number");
  }
  return url;
}

Result<std::string> parse_proxy_url(std::string_view text) {
  auto first = parse_with_host(text);
  if (first.ok() && first->has_authority() && !first->host().empty()) {
    boost::urls::url url = std::move(*first);
    url.set_scheme(ascii_lower(url.scheme()));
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
  if (!first.ok()) return fail(first.error());
  return fail("empty host");
}

}  // namespace

Result<http::Client> build_collector_proxy_client(const std::optional<std::string>& api_proxy_url,
                                                  const CollectorContext& ctx) {
  http::ClientOptions options;
  options.extra_ca_pem = ctx.extra_ca_pem;
  const std::string_view text = api_proxy_url ? trim_text(*api_proxy_url) : std::string_view();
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
