#pragma once
// The outbound HTTP client: every request the program sends goes through it.
// libcurl does the protocol work (proxies, TLS, HTTP/1.1 and HTTP/2); its
// multi interface is driven from the caller's own executor (curl's sockets
// watched by Asio), so a request is a coroutine that never leaves the
// caller's executor, is cancellable through the caller's cancellation slot
// and is bounded by a whole-exchange time limit measured on the caller's Clock.
//
//   auto client = zelto::http::Client::build({.proxy = "socks5://127.0.0.1:1080"});
//   zelto::http::Request req{.url = "https://example.org/api", .timeout = 30s};
//   req.headers.push_back({"Accept", "application/json"});
//   auto res = co_await client->send(std::move(req), clock);

#include "core/clock.hpp"
#include "core/result.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::http {

struct Header {
  std::string name;
  std::string value;
};

/// One request. Header values are checked when the request is sent: a value
/// holding a control character other than tab fails the request.
struct Request {
  std::string method = "GET";
  /// An absolute http:// or https:// URL.
  std::string url;
  std::vector<Header> headers;
  std::string body;
  /// The limit of the whole exchange (connect, send, the full answer); zero for none.
  Duration timeout{};
  /// Whether redirects are followed (at most 10, http and https only, to any
  /// host). Without, a redirect is the answer, its Location field included.
  bool follow_redirects = true;
};

/// The answer: the status of the final response, its header fields in
/// arrival order and the whole body.
struct Response {
  unsigned status = 0;
  std::vector<Header> headers;
  std::string body;

  /// The first header field of that name (ASCII case-insensitive), or nullptr.
  const std::string* header(std::string_view name) const;
};

/// How a client is built. A client keeps no connections between requests.
struct ClientOptions {
  /// A proxy for every request, plain and TLS alike: "http://", "https://",
  /// "socks4://", "socks4a://", "socks5://" or "socks5h://" with host and port.
  /// Credentials in the URL are used for the proxy's authentication.
  std::optional<std::string> proxy{};
  /// Without `proxy`: whether the system proxy applies (the https_proxy,
  /// http_proxy, all_proxy and no_proxy variables, in either case). Loopback
  /// addresses are always reached directly.
  bool use_system_proxy = true;
  /// PEM certificates trusted in addition to the system store.
  std::string extra_ca_pem{};
  /// Bound of a response body; a larger body fails the request.
  std::size_t max_body_bytes = std::size_t{64} << 20;
};

/// A configured client. Copies share the configuration; any number of
/// requests may run at once from any thread.
class Client {
 public:
  /// Checks the options: a proxy must be an absolute URL with a host and one
  /// of the proxy schemes above.
  static Result<Client> build(ClientOptions options = {});

  /// Sends one request. The result is the response whatever its status, or
  /// the transport error ("timed out after 30s" when the limit passed first).
  /// A cancelled call ends at once with operation_aborted, and the transfer
  /// is dropped.
  boost::asio::awaitable<Result<Response>> send(Request request, const Clock& clock) const;

  const ClientOptions& options() const { return *options_; }

 private:
  explicit Client(std::shared_ptr<const ClientOptions> options) : options_(std::move(options)) {}
  std::shared_ptr<const ClientOptions> options_;
};

/// The standard reason phrase of a status code ("Forbidden" for 403), or
/// "<unknown status code>".
std::string_view reason_phrase(unsigned status);

/// Whether a header value is acceptable: no byte 0-8, 10-31 or 127.
bool is_valid_header_value(std::string_view value);

/// A URL fit for a log line: user name and password removed, and the values
/// of sensitive query keys (token, password, secret, key, sign, auth, cookie,
/// session, ticket in their name) replaced by "***". Text that is not a URL
/// is returned with everything after '?' removed.
std::string redact_url(std::string_view url);

/// A secret fit for a log line: its first 4 characters, then "…".
std::string mask_secret(std::string_view secret);

}  // namespace zelto::http
