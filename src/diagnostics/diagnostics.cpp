/*
 * Gathers a diagnostic report as JSON: system facts, proxy settings, and a probe of several
 * servers. Text from the environment, the app's proxy settings and the shown URLs goes through
 * masking, so that credentials do not end up in the report. A probe runs lookup, TCP connect and
 * HTTP in that order, each with its own timing and limit, and stops at the first stage that fails.
 * Its result then holds the figures of the stages passed and one error key that names the failing
 * stage.
 */
#include "diagnostics/diagnostics.hpp"

#include "core/channel.hpp"
#include "core/http/http_body_text.hpp"
#include "core/http/http_client.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "core/timeout.hpp"
#include "core/wire/wire_reader.hpp"
#include "system_info/system_info.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <thread>

namespace zelto::app {

namespace asio = boost::asio;
using Json = nlohmann::json;
using tcp = asio::ip::tcp;

namespace {

// Matches a word anywhere in the key, so it leans towards masking: "proxyUsername" is caught by
// "user", and "author" by "auth".
bool names_secret(std::string_view key) {
  const std::string lower = text::ascii_lower(key);
  for (std::string_view word : {"pass", "pwd", "secret", "token", "auth", "user", "credential"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

// A negative difference becomes 0, since the cast to unsigned would turn it into a huge number.
// Fractions are cut off, so 1999 microseconds count as 1 ms.
std::uint64_t elapsed_ms(const Clock& clock, SteadyClock::time_point start) {
  auto d = clock.steady_now() - start;
  return d.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// The scheme must already be in lower case. Schemes not named here, https and wss among them, get
// 443.
std::uint16_t default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "ftp") return 21;
  return 443;
}

void system_lookup(const asio::any_io_executor& executor, const std::string& host, std::uint16_t port,
                   std::function<void(Result<std::vector<std::string>>)> done) {
  // The handler holds a share of the resolver, because this function returns at once and
  // destroying the resolver would cancel the lookup.
  auto resolver = std::make_shared<tcp::resolver>(executor);
  resolver->async_resolve(host, std::to_string(port),
                          [resolver, done = std::move(done)](boost::system::error_code ec, tcp::resolver::results_type r) {
                            if (ec) return done(fail(ec.message()));
                            std::vector<std::string> ips;
                            for (const auto& entry : r) ips.push_back(entry.endpoint().address().to_string());
                            done(std::move(ips));
                          });
}

// The URL as it may be shown and logged: its user-info replaced by "***".
std::string shown_url(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !parsed->has_userinfo()) return url;
  boost::urls::url copy(*parsed);
  copy.set_userinfo("***");
  return std::string(copy.buffer());
}

}  // namespace

std::string mask_credentials(std::string_view text) {
  auto at = text.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  std::string out;
  if (auto scheme = text.substr(0, at).find("://"); scheme != std::string_view::npos) out = text.substr(0, scheme + 3);
  out += "***";
  out += text.substr(at);
  return out;
}

Json mask_value(const Json& value) {
  if (value.is_string()) return mask_credentials(value.get_ref<const std::string&>());
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(mask_value(item));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    // Under a secret-sounding key a non-empty string is replaced whole. An empty one stays empty,
    // so the report still shows that nothing was set.
    for (const auto& [key, item] : value.items())
      out[key] = item.is_string() && !item.get_ref<const std::string&>().empty() && names_secret(key) ? Json("***")
                                                                                                        : mask_value(item);
    return out;
  }
  return value;
}

std::optional<Json> read_env_proxy_var(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // A variable that is set but empty is still reported, with an empty value. Invalid UTF-8 is left
  // out, because JSON text cannot carry it.
  if (!value || !wire::is_valid_utf8(value)) return std::nullopt;
  return Json{{"name", name}, {"value", mask_credentials(value)}};
}

Json diagnostics_system_section(std::string_view app_version) {
  const std::string raw = raw_os_version();
  // The core count may be 0, which is the standard library's answer when the number is unknown.
  return Json{{"os", "linux"},
              {"arch", "x86_64"},
              {"osVersion", std::string(text::trim(http::decode_body_text(raw, "text/plain; charset=utf-8")))},
              {"cpuCores", std::thread::hardware_concurrency()},
              {"appVersion", app_version}};
}

Json diagnostics_proxy_section(const Json* app_proxy) {
  Json env = Json::array();
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "http_proxy", "https_proxy", "all_proxy"})
    if (auto entry = read_env_proxy_var(name)) env.push_back(std::move(*entry));
  // The system proxy of this platform is the variables above; there is no
  // separate store of Internet settings to report.
  return Json{{"env", std::move(env)}, {"system", nullptr}, {"app", app_proxy ? mask_value(*app_proxy) : Json(nullptr)}};
}

std::vector<ProbeTarget> probe_targets(const Json* payload, const DiagnosticsSettings& settings) {
  std::string base = "https://" + settings.api_host;
  if (payload && payload->is_object())
    if (auto it = payload->find("serverBaseUrl"); it != payload->end() && it->is_string()) base = it->get<std::string>();
  while (!base.empty() && base.back() == '/') base.pop_back();
  return {{"zelto-server API", base + "/api/auth/password-public-key"},
          {"TikTok room-api", "https://" + settings.tiktok_web_host + "/api-live/user/room/"},
          {"TikTok webcast 边缘", "https://" + settings.webcast_host + "/"}};
}

// `settings` and `clock` are references held across suspensions, so both must outlive the
// coroutine; the target is its own copy.
asio::awaitable<Json> probe_target(ProbeTarget target, const DiagnosticsSettings& settings, const Clock& clock) {
  Json result{{"target", target.name}, {"url", shown_url(target.url)}};
  auto url = boost::urls::parse_uri(target.url);
  if (!url) {
    result["error"] = "url 解析失败: " + url.error().message();
    co_return result;
  }
  // For IPv6, host() keeps the square brackets of the URL, while lookup needs the bare address
  // that host_address() gives.
  const std::string host = url->host_type() == boost::urls::host_type::ipv6 ? url->host_address()
                                                                           : std::string(url->host());
  const std::uint16_t port = url->has_port() ? url->port_number() : default_port(text::ascii_lower(url->scheme()));
  auto executor = co_await asio::this_coro::executor;

  // Name lookup.
  auto start = clock.steady_now();
  auto [lookup_tx, lookup_rx] = oneshot<Result<std::vector<std::string>>>();
  // std::function needs a copyable callback, so the sender sits behind a shared pointer. This also
  // keeps it alive for an answer that arrives after the time limit.
  auto deliver = [tx = std::make_shared<decltype(lookup_tx)>(std::move(lookup_tx))](
                     Result<std::vector<std::string>> r) { tx->send(std::move(r)); };
  if (settings.lookup)
    settings.lookup(host, port, deliver);
  else
    system_lookup(executor, host, port, deliver);
  // Three layers come back: an empty outer value is a timeout, an empty inner one means the sender
  // went away without answering, and the Result holds the addresses or the lookup's own error.
  auto looked_up = co_await with_timeout(clock, lookup_rx.wait(), settings.step_limit);
  if (!looked_up) {
    result["dnsError"] = "DNS 解析超时";
    co_return result;
  }
  if (!*looked_up || !(*looked_up)->ok()) {
    result["dnsError"] = *looked_up ? (*looked_up)->error() : std::string("name lookup abandoned");
    co_return result;
  }
  result["dnsMs"] = elapsed_ms(clock, start);
  const auto& addresses = (*looked_up)->value();
  if (addresses.empty()) {
    result["dnsError"] = "DNS 未返回任何地址";
    co_return result;
  }
  // Only the first address is reported and tried; there is no second attempt with the others.
  result["resolvedIp"] = addresses.front();

  // TCP connect to the first address.
  boost::system::error_code parse_ec;
  auto address = asio::ip::make_address(addresses.front(), parse_ec);
  // An injected lookup may deliver text that is not an IP address. The error code overload reports
  // that without throwing.
  if (parse_ec) {
    result["tcpError"] = parse_ec.message();
    co_return result;
  }
  // The start time is reset for each stage, so the figures are separate durations and not running
  // totals.
  start = clock.steady_now();
  tcp::socket socket(executor);
  auto connected = co_await with_timeout(
      clock, socket.async_connect(tcp::endpoint(address, port), asio::as_tuple(asio::use_awaitable)),
      settings.step_limit);
  if (!connected) {
    result["tcpError"] = "TCP 连接超时";
    co_return result;
  }
  // as_tuple delivers the error as a value, not an exception, so a refused connection stays
  // distinct from the timeout handled above.
  if (auto [ec] = *connected; ec) {
    result["tcpError"] = ec.message();
    co_return result;
  }
  result["tcpMs"] = elapsed_ms(clock, start);
  boost::system::error_code ignored;
  // The socket served only to time the connect. The request below gets the URL, not this socket or
  // the resolved address.
  socket.close(ignored);

  // HTTP, on a client of its own that takes no proxy.
  auto client = http::Client::build({.use_system_proxy = false, .extra_ca_pem = settings.extra_ca_pem});
  if (!client.ok()) {
    result["httpError"] = "client 构造失败: " + client.error();
    co_return result;
  }
  // Taken after the client is built, so that its set-up does not count towards httpMs.
  start = clock.steady_now();
  http::Request request;
  // The request uses the full URL, user-info included; only the copy in the result is masked.
  request.url = target.url;
  request.timeout = settings.step_limit;
  auto response = co_await client->send(std::move(request), clock);
  if (!response.ok()) {
    result["httpError"] = response.error();
    co_return result;
  }
  result["httpMs"] = elapsed_ms(clock, start);
  // The status is recorded without being judged, as even an error status shows that the server
  // answered.
  result["httpStatus"] = response->status;
  co_return result;
}

}  // namespace zelto::app
