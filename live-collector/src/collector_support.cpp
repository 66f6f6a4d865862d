/*
 * Opens a push channel and then keeps it alive. `open_push_channel` builds the handshake request,
 * `connect_proxy_or_direct` chooses the route, and the connection ends up in a `SharedWriter`
 * whose lock the heartbeat takes for its writes. Each connect attempt passes through `bounded`, so
 * the limit holds per attempt and not for the call as a whole. Failures travel upward as `Result`
 * values carrying the dialect's texts, and a failed retry through the system proxy is only logged.
 */
#include "collector_support.hpp"

#include "core/log/log.hpp"
#include "core/timeout.hpp"
#include "ws_proxy.hpp"

#include <boost/url/parse.hpp>

namespace zelto::collector {

namespace asio = boost::asio;

Result<WsRequest> build_collector_request(std::string_view websocket_url, std::string_view request_error,
                                          std::initializer_list<std::pair<std::string_view, std::string>> headers,
                                          std::string_view cookie) {
  auto endpoint = parse_ws_endpoint(websocket_url);
  if (!endpoint.ok()) return fail(std::string(request_error) + ": " + endpoint.error());
  WsRequest request{std::move(*endpoint), {}};
  for (const auto& [name, value] : headers) set_header(request, std::string(name), value);
  if (!cookie.empty()) {
    // A cookie that is no valid header value fails the whole request instead of being left out; an
    // empty one just means no Cookie header.
    if (!http::is_valid_header_value(cookie)) return fail("failed to parse header value");
    set_header(request, "Cookie", std::string(cookie));
  }
  return request;
}

asio::awaitable<Result<std::shared_ptr<SharedWriter>>> open_push_channel(const CollectorConnectArgs& args,
                                                                         const CollectorContext& ctx,
                                                                         PushChannelOpening opening) {
  // Origin is sent without a trailing slash and Referer with one, so the slash is added at Referer
  // alone.
  const std::string web_root = "https://" + std::string(opening.web_host);
  auto request = build_collector_request(args.websocket_url, opening.request_error,
                                         {
                                             {"Cache-Control", "max-age=0"},
                                             {"Accept", "text/html,application/json,application/protobuf"},
                                             {"User-Agent", std::string(opening.user_agent)},
                                             {"Referer", web_root + "/"},
                                             {"Origin", web_root},
                                             {"Accept-Language", std::string(opening.accept_language)},
                                         },
                                         args.cookie);
  if (!request.ok()) co_return fail(request.error());
  // The awaitable gets a name before it is awaited, as elsewhere in these functions; the note on
  // `post` in the header tells what GCC 12 does to temporaries inside a co_await expression.
  auto connecting = connect_proxy_or_direct(args, *request, ctx, opening.connect);
  auto connected = co_await std::move(connecting);
  if (!connected.ok()) co_return fail(connected.error());
  // The writer is created only after the connect succeeded, because `run_heartbeat` and
  // `ConnectionScope` use its connection without a null check.
  auto writer = std::make_shared<SharedWriter>();
  writer->connection = std::move(*connected);
  co_return writer;
}

Result<std::pair<std::string, std::uint16_t>> tunnel_target(std::string_view websocket_url, std::string_view parse_error,
                                                            std::string_view host_error) {
  auto url = boost::urls::parse_uri(websocket_url);
  if (!url) return fail(std::string(parse_error) + ": " + url.error().message());
  if (!url->has_authority() || url->encoded_host().empty()) return fail(std::string(host_error));
  // `host()` would return an IPv6 literal in its brackets; the address form gives it without them,
  // "::1" rather than "[::1]".
  std::string host =
      url->host_type() == boost::urls::host_type::ipv6 ? url->host_ipv6_address().to_string() : url->host();
  std::uint16_t port = 443;
  if (url->has_port() && !url->port().empty() && url->port_number() != 0) {
    port = url->port_number();
  } else if (url->scheme() == "ws" || url->scheme() == "http") {
    port = 80;
  }
  return std::pair<std::string, std::uint16_t>(std::move(host), port);
}

namespace {

// One connect attempt through the proxy `proxy_url`; a tunnel error comes
// back unchanged, a handshake error under `handshake_error`.
asio::awaitable<ConnectResult> connect_through_proxy(WsRequest request, std::string proxy_url, std::string host,
                                                     std::uint16_t port, std::string extra_ca_pem,
                                                     std::string handshake_error) {
  auto opening = connect_ws_via_http_proxy(proxy_url, host, port, extra_ca_pem);
  auto tunnel = co_await std::move(opening);
  if (!tunnel.ok()) co_return fail(tunnel.error());
  // The tunnel's stream moves into `connect_ws`, which does the WebSocket handshake over it;
  // `connect_directly` passes `nullopt` in its place.
  std::optional<ByteStream> through(std::move(*tunnel));
  auto upgrading = connect_ws(std::move(request), std::move(through), extra_ca_pem);
  auto connection = co_await std::move(upgrading);
  co_return with_step_context(std::move(connection), handshake_error);
}

// Parameters are taken by value here and in `connect_through_proxy`: an asio awaitable does not
// start until it is awaited, so the coroutine has to own what it will use by then.
asio::awaitable<ConnectResult> connect_directly(WsRequest request, std::string extra_ca_pem,
                                                std::string connect_error) {
  auto upgrading = connect_ws(std::move(request), std::nullopt, extra_ca_pem);
  auto connection = co_await std::move(upgrading);
  co_return with_step_context(std::move(connection), connect_error);
}

// `attempt` bounded to 8 s on `clock`, counted from now: "WS handshake timed
// out" when the limit passes first (the attempt is dropped), under `prefix`
// when asked.
asio::awaitable<ConnectResult> bounded(const Clock& clock, asio::awaitable<ConnectResult> attempt,
                                       std::string_view prefix, bool timeout_under_prefix) {
  auto limited = with_timeout(clock, std::move(attempt), kWsConnectLimit);
  std::optional<ConnectResult> outcome = co_await std::move(limited);
  // An empty outcome means the limit passed before the attempt finished.
  ConnectResult result = outcome ? std::move(*outcome) : handshake_timeout_error();
  // The time-out is recognised by its text, so this relies on `handshake_timeout_error` giving
  // exactly `kHandshakeTimedOut`. Other errors pass through as they are, since the attempt has
  // already put its prefix on a failed handshake.
  if (timeout_under_prefix && !result.ok() && result.error() == kHandshakeTimedOut) {
    co_return fail(std::string(prefix) + ": " + result.error());
  }
  co_return result;
}

}  // namespace

asio::awaitable<ConnectResult> connect_proxy_or_direct(const CollectorConnectArgs& args, const WsRequest& request,
                                                       const CollectorContext& ctx, ConnectTexts texts) {
  // A configured proxy is binding: if it fails, its error is returned and no direct attempt
  // follows, so the connection never goes around the proxy.
  if (auto proxy = args.ws_proxy_url()) {
    auto target = tunnel_target(args.websocket_url, texts.parse_error, texts.host_error);
    if (!target.ok()) co_return fail(target.error());
    auto attempt = connect_through_proxy(request, *proxy, target->first, target->second, ctx.extra_ca_pem,
                                         std::string(texts.proxy_error));
    auto limited = bounded(*ctx.clock, std::move(attempt), texts.proxy_error, texts.timeout_under_prefix);
    auto connection = co_await std::move(limited);
    co_return connection;
  }

  // The attempt gets its own copy of the request, because `connect_directly` moves that copy away
  // and the retry below needs the request again.
  auto attempt = connect_directly(request, ctx.extra_ca_pem, std::string(texts.direct_error));
  auto limited = bounded(*ctx.clock, std::move(attempt), texts.direct_error, texts.timeout_under_prefix);
  auto direct = co_await std::move(limited);
  // An empty `system_proxy_error` switches the retry off, as the Douyin texts do.
  if (direct.ok() || texts.system_proxy_error.empty()) co_return direct;

  auto target = tunnel_target(args.websocket_url, texts.parse_error, texts.host_error);
  // From here on a failure of the retry path returns `direct`, so the caller sees why the direct
  // connect failed and not a follow-up error.
  if (!target.ok()) co_return direct;
  const auto system_proxy = system_proxy_for_host(target->first, target->second, ctx.env);
  if (!system_proxy) co_return direct;
  // The proxy address may carry credentials: the log shows it without them.
  const std::string shown_proxy = http::redact_url(*system_proxy);
  ZLOG_WARN(kLogTarget, "WSS 直连没连上,改经系统代理 " + shown_proxy + " 重试:" + direct.error());
  auto retry_attempt = connect_through_proxy(request, *system_proxy, target->first, target->second, ctx.extra_ca_pem,
                                             std::string(texts.system_proxy_error));
  // The time-out stays bare here because this error goes to the log and not to the caller. With
  // both attempts running into their 8 s limit, the call takes about 16 s.
  auto retry_limited = bounded(*ctx.clock, std::move(retry_attempt), texts.system_proxy_error, false);
  auto retry = co_await std::move(retry_limited);
  if (retry.ok()) {
    ZLOG_INFO(kLogTarget,
              "WSS 经系统代理 " + shown_proxy + " 连接 " + target->first + ":" + std::to_string(target->second));
    co_return retry;
  }
  ZLOG_WARN(kLogTarget, "经系统代理 " + shown_proxy + " 也没连上,按直连失败上报:" + retry.error());
  co_return direct;
}

asio::awaitable<bool> post(const CollectorEventSender& events, CollectorEvent& event) {
  // The event is given away even if the send then reports false, so the caller must treat it as
  // spent.
  auto sending = events.async_send(std::move(event));
  const bool sent = co_await std::move(sending);
  co_return sent;
}

// Runs as a task of its own: it shares ownership of the writer and owns the frame, but `clock` and
// the two text views are only borrowed and must outlive it. The Douyin collector passes string
// literals for the texts.
asio::awaitable<void> run_heartbeat(std::shared_ptr<SharedWriter> writer, std::vector<std::uint8_t> frame,
                                    SteadyClock::duration first_delay, const Clock* clock, std::string_view send_failed,
                                    std::string_view ping_failed) {
  using namespace std::chrono_literals;
  auto next = clock->steady_now() + first_delay;
  for (;;) {
    co_await clock->sleep_until(next);
    // Counted from the planned time and not from now, so slow writes do not shift the rhythm. With
    // a first delay of 10 s the ticks are due at 10, 20 and 30 s; if the first write lasts until
    // 35 s, the next two follow at once.
    next += 10s;
    // The guard lives to the end of the loop body, so no other holder of the lock can write
    // between the frame and its Ping, and the lock is free again during the sleep.
    auto guard = co_await writer->lock.lock();
    if (Status sent = co_await writer->connection->write_binary(frame); !sent.ok()) {
      ZLOG_WARN(kLogTarget, std::string(send_failed) + sent.error());
      // Only the heartbeat ends here; the connection is left open, and `ConnectionScope` closes it
      // when the collector ends.
      co_return;
    }
    if (Status pinged = co_await writer->connection->ping(); !pinged.ok()) {
      ZLOG_WARN(kLogTarget, std::string(ping_failed) + pinged.error());
      co_return;
    }
  }
}

}  // namespace zelto::collector
