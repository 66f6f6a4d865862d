#pragma once
// The remote widget page proxy: every request that is not a realtime link
// is fetched from the configured remote origin (the proxy target) and its
// answer passed back with the framing and security headers that would stop
// it from showing as a browser source removed.

#include "core/clock.hpp"
#include "core/http/http_client.hpp"
#include "core/event.hpp"
#include "core/http/http_stream.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::widget {

class WidgetServer;

/// Largest request body forwarded (POST to "/runtime/open" only).
inline constexpr std::size_t kProxyMaxRequestBody = 1048576;
/// Largest answer body passed back; a larger one fails the request.
inline constexpr std::size_t kProxyMaxResponseBody = std::size_t{64} << 20;
/// An answer body up to this size is read whole before the answer goes: its
/// length is set from it, a failure to read it is answered 502, and readers
/// of the same answer share it. A longer one is passed on as it arrives.
inline constexpr std::size_t kProxyWholeBody = std::size_t{1} << 20;
/// What a passed-on answer holds beside the piece being written: while the
/// widget does not read, the remote site is not read either.
inline constexpr std::size_t kProxyStreamWindow = std::size_t{256} << 10;
/// The most bytes one request to the remote site holds before its answer
/// goes: a body read whole up to kProxyWholeBody with the piece that passes
/// it, beside the transfer's window and the piece past that.
inline constexpr std::size_t kProxyFetchBytes = kProxyWholeBody + 2 * (kProxyStreamWindow + (std::size_t{16} << 10));
/// The most descriptors one request to the remote site holds at once: its
/// connection and the wakeup pair of its transfer (curl's multi handle),
/// and while the name resolves, or a second address family is tried, a
/// pair or a socket more.
inline constexpr std::size_t kProxyDescriptorsPerFetch = 4;
/// The time limit of one proxied request, redirects included.
inline constexpr std::chrono::seconds kProxyTimeLimit{30};
/// Redirects followed per request.
inline constexpr int kProxyMaxRedirects = 10;

/// One incoming request as the proxy sees it.
struct ProxyRequest {
  std::string method;
  std::string path_and_query;  ///< begins with "/"
  std::vector<http::Header> headers;
  std::string body;
};

/// The answer to the widget. A proxied answer's body read whole is shared
/// by every widget that asked for it at the same time, and by nothing else;
/// a longer one is `stream`, its pieces taken as the widget reads them.
struct ProxyResponse {
  unsigned status = 200;
  std::vector<http::Header> headers;
  std::string body;
  std::shared_ptr<const std::string> shared_body;
  std::string_view body_bytes() const { return shared_body ? std::string_view(*shared_body) : std::string_view(body); }
  /// The body still arriving (`body` and `shared_body` are empty then); a
  /// piece that fails has been logged. Its length when the remote site gave it.
  std::shared_ptr<http::BodySource> stream;
  std::optional<std::uint64_t> stream_length;
};

/// A text answer with the content type "text/plain; charset=utf-8".
ProxyResponse plain_text_response(unsigned status, std::string body);

/// Whether the proxy serves this method and path: GET and HEAD everywhere,
/// POST only to the path "/runtime/open" (the query is not compared).
bool proxy_accepts(std::string_view method, std::string_view path_and_query);
/// Whether the proxy forwards the request's body (the POST case).
bool proxy_forwards_body(std::string_view method);

/// Whether a request header is forwarded: all but host, origin, referer,
/// accept-encoding, connection, content-length, and the headers that belong
/// to the incoming connection alone: transfer-encoding, expect, keep-alive,
/// te, trailer, upgrade and proxy-authorization.
bool proxy_forwards_request_header(std::string_view name);
/// Whether an answer header is passed back: all but the CSP (both forms),
/// strict-transport-security, x-frame-options, content-encoding,
/// content-length, and the hop-by-hop headers: connection, keep-alive,
/// proxy-*, te, trailer, transfer-encoding and upgrade.
bool proxy_passes_response_header(std::string_view name);
/// The answer headers passed back, in their order: those above, less the
/// headers that the answer's Connection header names.
std::vector<http::Header> proxy_answer_headers(std::vector<http::Header> headers);

/// The address fit for a log line: scheme, host and path, without the query.
std::string proxy_log_address(std::string_view address);

/// The origin ("scheme://host:port", lower case, default ports written out)
/// of an absolute http or https address; nothing for anything else.
std::optional<std::string> proxy_origin_of(std::string_view address);

/// Sends one outbound request (the program's HTTP client, or a fake in tests).
using ProxyFetch = std::function<boost::asio::awaitable<Result<http::StreamedResponse>>(http::Request)>;

/// The proxy handler. Stateless between requests; safe to share.
class WidgetProxy {
 public:
  /// Over the program's HTTP client; the clock bounds each request.
  /// `held` counts the bytes that answers hold now: bodies read whole
  /// until the last copy goes, and what passed-on answers have received
  /// and not yet handed on.
  WidgetProxy(const Clock& clock, http::Client client, std::shared_ptr<std::atomic<std::size_t>> held = {});
  WidgetProxy(const Clock& clock, ProxyFetch fetch, std::shared_ptr<std::atomic<std::size_t>> held = {});

  /// Answers one request: forwards it to the server's proxy target and
  /// passes the answer back, or answers with one of the proxy's error texts.
  /// Redirects are followed only while they stay on the target's origin;
  /// any other redirect goes back to the widget as it came. Never fails.
  /// GET and HEAD requests identical to one in flight (address and the
  /// forwarded headers) wait for its answer and share its body when it was
  /// read whole; a longer one each fetches and passes on by itself.
  boost::asio::awaitable<ProxyResponse> handle(const WidgetServer& server, ProxyRequest request) const;
  /// The same with the target given (nothing: not configured). A request
  /// that waits for one in flight stops waiting once `abandoned` is set
  /// (its asker has gone; what it gets then is never read).
  boost::asio::awaitable<ProxyResponse> forward(std::optional<std::string> target, ProxyRequest request,
                                                AsyncEvent abandoned = {}) const;

  /// The HTTP client the program's proxy uses: the answer body capped, the
  /// system proxy bypassed for nothing but loopback (the client's defaults).
  static Result<http::Client> build_client();

 private:
  struct Flights;
  boost::asio::awaitable<ProxyResponse> fetch(http::Request outbound, std::string method,
                                              std::optional<std::string> target_origin) const;
  const Clock& clock_;
  std::shared_ptr<std::atomic<std::size_t>> held_;
  ProxyFetch fetch_;
  std::shared_ptr<Flights> flights_;
};

}  // namespace zelto::widget
