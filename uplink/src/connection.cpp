// The connection task of one attempt (handshake, join, read loop) and its
// writer, over Beast, with TLS for wss.
#include "uplink/uplink_client.hpp"

#include "core/text.hpp"
#include "core/await_tuple.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/url/parse.hpp>

#include <openssl/ssl.h>

namespace zelto::uplink {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {

// Handed to read_message_max once the handshake is done. A longer message makes the read fail, and
// read_loop then ends the connection.
constexpr std::size_t kMaxInboundMessage = 16 * 1024 * 1024;
constexpr auto kCloseLimit = std::chrono::seconds(5);

using PlainWs = websocket::stream<tcp::socket>;
using TlsWs = websocket::stream<asio::ssl::stream<tcp::socket>>;

// The URL split by use. host is what gets resolved and checked against the certificate, so an IPv6
// address has no brackets there; host_header keeps the authority as written, without user
// information. path carries the query as well.
struct Target {
  bool tls = false;
  std::string host;
  std::string port;
  std::string host_header;
  std::string path;
};

Result<Target> parse_target(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return fail(parsed.error().message());
  if (!parsed->has_authority() || parsed->encoded_host().empty()) return fail("URL has no host");
  Target t;
  const auto scheme = text::ascii_lower(parsed->scheme());
  t.tls = scheme == "wss";
  t.host = parsed->host_type() == boost::urls::host_type::ipv6 ? parsed->host_ipv6_address().to_string()
                                                                : std::string(parsed->host());
  // An authority such as "host:" has a port that is empty, which counts as no port and takes the
  // default.
  t.port = parsed->has_port() && !parsed->port().empty() ? std::string(parsed->port()) : (t.tls ? "443" : "80");
  t.host_header = std::string(parsed->encoded_host_and_port());
  t.path = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
  if (parsed->has_query()) t.path += "?" + std::string(parsed->encoded_query());
  return t;
}

// Decodes by hand and refuses stray or missing continuation bytes, overlong forms, surrogates and
// values above 0x10FFFF. The empty string is valid.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Each continuation byte adds six bits. C3 A9 starts with n = 1 and cp = 3, and ends as (3 <<
    // 6) | 0x29 = 0xE9. A sequence cut off by the end of the string is refused before the byte is
    // read.
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The bit patterns alone would let overlong forms through: C0 80 decodes to 0 with n = 1, and
    // 0 is below the 0x80 that a two-byte form must reach.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// A refused value becomes an empty one, so the field is still set but no line break or other
// control character can reach the request head.
std::string header_value(const std::string& value) { return is_valid_header_value(value) ? value : std::string(); }

bool cancelled(asio::cancellation_state state) { return state.cancelled() != asio::cancellation_type::none; }

// Sends the queued messages one at a time in channel order, because a Beast stream allows a single
// pending write. It ends on a close message, on a write error or when the channel runs out. It may
// run beside read_loop, since one read and one write can be pending together.
template <class Ws>
asio::awaitable<void> run_uplink_writer(std::shared_ptr<Ws> ws, Receiver<OutboundMessage> outbound) {
  bool closed = false;
  while (auto message = co_await outbound.recv()) {
    if (message->close) {
      const websocket::close_reason reason(websocket::close_code::normal, message->text);
      auto [ec] = co_await ws->async_close(reason, kTuple);
      (void)ec;
      // Keeps the code after the loop from starting a second close.
      closed = true;
      break;
    }
    ws->text(true);
    auto [ec, n] = co_await ws->async_write(asio::buffer(message->text), kTuple);
    (void)n;
    if (ec) break;
  }
  // Reached with closed still false when the channel ended or a write failed. The stream may
  // already be down in the latter case, hence the is_open test.
  if (!closed && ws->is_open()) {
    auto [ec] = co_await ws->async_close(websocket::close_reason(), kTuple);
    (void)ec;
  }
}

// Reads until the connection ends; answers the Closed to post, or nothing
// when the task was aborted.
template <class Ws>
asio::awaitable<std::optional<UplinkEvent::Closed>> read_loop(Ws& ws, const ConnectionParams& p) {
  auto state = co_await asio::this_coro::cancellation_state;
  beast::flat_buffer buffer;
  for (;;) {
    // async_read appends to the buffer, so without this the second message would arrive with the
    // first one in front of it.
    buffer.consume(buffer.size());
    auto [ec, n] = co_await ws.async_read(buffer, kTuple);
    (void)n;
    // Tested before the result is looked at, so that an aborted task posts neither a message nor
    // an error from its last read.
    if (cancelled(state)) co_return std::nullopt;
    if (!ec) {
      const auto data = buffer.cdata();
      std::string text(static_cast<const char*>(data.data()), data.size());
      // Beast has already checked the encoding of text messages. Binary ones are accepted as text
      // if they are valid UTF-8 and skipped otherwise, without ending the connection.
      if (ws.got_binary() && !valid_utf8(text)) continue;
      p.events(UplinkEvent{UplinkEvent::ServerText{p.connectionId, std::move(text)}});
      continue;
    }
    if (ec == websocket::error::closed) {
      const auto& reason = ws.reason();
      // A close frame may carry no status. 1005 is the code the WebSocket standard reserves for
      // that case, and it never travels in a frame.
      const std::uint16_t code =
          reason.code == websocket::close_code::none ? 1005 : static_cast<std::uint16_t>(reason.code);
      co_return UplinkEvent::Closed{p.connectionId, code, std::string(reason.reason.data(), reason.reason.size())};
    }
    // The read was cut off with the stream no longer open, which is reported as an abnormal
    // closure (1006) without a SocketError before it.
    if (ec == asio::error::operation_aborted && !ws.is_open()) co_return UplinkEvent::Closed{p.connectionId, 1006, {}};
    p.events(UplinkEvent{UplinkEvent::SocketError{p.connectionId, ec.message()}});
    co_return UplinkEvent::Closed{p.connectionId, 1006, ec.message()};
  }
}

// Shared between close_after and run_connection through a shared_ptr, so the flag stays valid
// whichever of the two tasks finishes last.
struct Watchdog {
  bool fired = false;
};

// Bounds everything open_ws does with a single limit. Once the sleep is over it cancels the lookup
// and also closes the socket, because it does not know which step is pending; that step then fails
// and open_ws returns.
template <class Ws>
asio::awaitable<void> close_after(std::shared_ptr<Ws> ws, std::shared_ptr<tcp::resolver> resolver,
                                  std::shared_ptr<Watchdog> dog, const Clock& clock, Duration limit) {
  co_await clock.sleep_for(limit);
  dog->fired = true;
  resolver->cancel();
  boost::system::error_code ec;
  beast::get_lowest_layer(*ws).close(ec);
}

// Name lookup, TCP, TLS and the upgrade; the error text or nothing.
template <class Ws>
asio::awaitable<std::optional<std::string>> open_ws(Ws& ws, tcp::resolver& resolver, const Target& t,
                                                     const ConnectionParams& p) {
  auto [rec, results] = co_await resolver.async_resolve(t.host, t.port, kTuple);
  if (rec) co_return rec.message();
  auto& socket = beast::get_lowest_layer(ws);
  // Reported as it stands when the lookup succeeds with an empty list, since the loop then never
  // sets it.
  boost::system::error_code last = asio::error::host_not_found;
  bool connected = false;
  for (const auto& entry : results) {
    boost::system::error_code ignored;
    // async_connect opens a closed socket with the protocol of the endpoint it is given. Closing
    // first lets an IPv4 address follow a failed IPv6 one.
    socket.close(ignored);
    auto [cec] = co_await socket.async_connect(entry.endpoint(), kTuple);
    if (!cec) {
      connected = true;
      break;
    }
    // When no address accepts, the caller gets the error of the last one tried.
    last = cec;
  }
  if (!connected) co_return last.message();
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  if constexpr (std::is_same_v<Ws, TlsWs>) {
    auto& tls = ws.next_layer();
    // ec is set when host is not an IP address. The server name extension is for DNS names, so it
    // is sent in that case alone.
    boost::system::error_code ec;
    (void)asio::ip::make_address(t.host, ec);
    if (ec && SSL_set_tlsext_host_name(tls.native_handle(), t.host.c_str()) != 1)
      co_return "cannot set the TLS server name";
    // Both settings must be in place before the handshake. The callback compares the certificate
    // with host, not host_header, which may include a port.
    tls.set_verify_mode(asio::ssl::verify_peer);
    tls.set_verify_callback(asio::ssl::host_name_verification(t.host));
    auto [hec] = co_await tls.async_handshake(asio::ssl::stream_base::client, kTuple);
    if (hec) co_return "TLS handshake failed: " + hec.message();
  }
  const UplinkRequestHeaders h = p.headers;
  // The stream keeps this callback and runs it while building the upgrade request, so it is set
  // before async_handshake and owns a copy of the headers. The two optional headers are left out
  // when unset.
  ws.set_option(websocket::stream_base::decorator([h](websocket::request_type& req) {
    req.set("Origin", header_value(h.origin));
    req.set("Referer", header_value(h.referer));
    req.set("User-Agent", header_value(h.userAgent));
    if (h.deviceId) req.set("x-device-id", header_value(*h.deviceId));
    if (h.authorization) req.set("Authorization", header_value(*h.authorization));
  }));
  websocket::response_type response;
  auto [ec] = co_await ws.async_handshake(response, t.host_header, t.path, kTuple);
  if (ec) {
    // A server that answers the upgrade with 403, for example, adds " (HTTP 403)" to the error
    // text.
    if (response.result_int() != 0 && response.result_int() != 101)
      co_return ec.message() + " (HTTP " + std::to_string(response.result_int()) + ")";
    co_return ec.message();
  }
  co_return std::nullopt;
}

// Opens the stream under the time limit, sends the join text, then reads until the end with a
// writer alongside. A failure to open posts SocketError and then Closed; an aborted task returns
// without posting the end.
template <class Ws>
asio::awaitable<void> run_connection(std::shared_ptr<Ws> ws, Target target, ConnectionParams p, const Clock& clock) {
  auto ex = co_await asio::this_coro::executor;
  auto state = co_await asio::this_coro::cancellation_state;
  auto resolver = std::make_shared<tcp::resolver>(ex);
  auto dog = std::make_shared<Watchdog>();
  TaskHandle watchdog = spawn(ex, close_after(ws, resolver, dog, clock, p.handshakeTimeout), "uplink handshake limit");
  auto opened = co_await open_ws(*ws, *resolver, target, p);
  watchdog.abort();
  if (cancelled(state)) co_return;
  // The limit can strike just as the opening succeeds. The socket is closed by then, so a fired
  // watchdog counts as failure even without an error text, and its message replaces whatever the
  // interrupted step reported.
  if (opened || dog->fired) {
    std::string message = opened.value_or(std::string());
    if (dog->fired)
      message = "handshake timed out after " +
                std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(p.handshakeTimeout).count()) + "ms";
    p.events(UplinkEvent{UplinkEvent::SocketError{p.connectionId, std::move(message)}});
    p.events(UplinkEvent{UplinkEvent::Closed{p.connectionId, 1006, {}}});
    co_return;
  }
  ws->read_message_max(kMaxInboundMessage);
  // Bounds the closing handshake, so that a writer closing a dead connection
  // does not wait for its answer for ever.
  ws->set_option(websocket::stream_base::timeout{kCloseLimit, websocket::stream_base::none(), false});
  // Posted before the join text is written, so a failed join shows up as Opened followed by
  // Closed.
  p.events(UplinkEvent{UplinkEvent::Opened{p.connectionId}});
  ws->text(true);
  // The writer does not exist yet, which makes the join text the first message on the wire and
  // keeps two writes from overlapping.
  auto [jec, jn] = co_await ws->async_write(asio::buffer(p.joinText), kTuple);
  (void)jn;
  if (cancelled(state)) co_return;
  if (jec) {
    boost::system::error_code ignored;
    beast::get_lowest_layer(*ws).close(ignored);
    p.events(UplinkEvent{UplinkEvent::Closed{p.connectionId, 1006, "join send failed"}});
    co_return;
  }
  // Moves just the outbound receiver out of p; read_loop goes on using its connectionId and
  // events.
  TaskHandle writer = spawn(ex, run_uplink_writer(ws, std::move(p.outbound)), "uplink writer");
  auto closed = co_await read_loop(*ws, p);
  if (!closed) co_return;
  p.events(UplinkEvent{std::move(*closed)});
  writer.abort();
}

// The parameters are taken by value and so live in the coroutine for the whole attempt, as does
// the shared TLS context. The clock is a reference and must outlive the task.
asio::awaitable<void> uplink_connection_task(ConnectionParams p, const Clock& clock,
                                             std::shared_ptr<asio::ssl::context> tls) {
  auto target = parse_target(p.wsUrl);
  if (!target.ok()) {
    p.events(UplinkEvent{UplinkEvent::SocketError{p.connectionId, "invalid handshake request: " + target.error()}});
    p.events(UplinkEvent{UplinkEvent::Closed{p.connectionId, 1006, {}}});
    co_return;
  }
  auto ex = co_await asio::this_coro::executor;
  if (target->tls) {
    auto ws = std::make_shared<TlsWs>(ex, *tls);
    co_await run_connection(std::move(ws), std::move(*target), std::move(p), clock);
  } else {
    // A scheme other than ws fails here, as the client would refuse it.
    const auto scheme = text::ascii_lower(boost::urls::parse_uri(p.wsUrl)->scheme());
    if (scheme != "ws") {
      p.events(UplinkEvent{UplinkEvent::SocketError{p.connectionId, "URL scheme not supported: " + scheme}});
      p.events(UplinkEvent{UplinkEvent::Closed{p.connectionId, 1006, {}}});
      co_return;
    }
    auto ws = std::make_shared<PlainWs>(ex);
    co_await run_connection(std::move(ws), std::move(*target), std::move(p), clock);
  }
}

}  // namespace

// Each call of the returned connector starts a new connection task, and all of them share one TLS
// context. The clock is captured by reference and must outlive the connector and its tasks.
UplinkConnector beast_uplink_connector(const asio::any_io_executor& executor, const Clock& clock,
                                       std::string extra_ca_pem) {
  auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  boost::system::error_code ec;
  tls->set_default_verify_paths(ec);
  // Adds to the default verify paths instead of replacing them, so publicly issued certificates
  // keep working.
  if (!extra_ca_pem.empty()) tls->add_certificate_authority(asio::buffer(extra_ca_pem), ec);
  return [executor, &clock, tls](ConnectionParams params) {
    return spawn(executor, uplink_connection_task(std::move(params), clock, tls), "uplink connection");
  };
}

}  // namespace zelto::uplink
