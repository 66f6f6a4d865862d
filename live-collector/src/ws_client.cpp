/*
 * Opens WebSocket connections and moves messages over them with Boost.Asio and Beast coroutines.
 * parse_ws_endpoint yields the endpoint that goes into a request; connect_ws then stacks the
 * layers, a TCP socket or a given tunnel, TLS if the endpoint asks for it, and the upgrade, and
 * returns a WsConnection only once all of them have succeeded. The connection keeps its stream,
 * read buffer and control observer in one Impl, so the bytes a read returns are a view into shared
 * state. I/O errors come back as values in Result, Status or WsRead.
 */
#include "ws_client.hpp"

#include "core/text.hpp"
#include "core/await_tuple.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/url/parse.hpp>

#include <openssl/ssl.h>

namespace zelto::collector {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {

bool is_ip_address(const std::string& host) {
  boost::system::error_code ec;
  (void)asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

Result<WsEndpoint> parse_ws_endpoint(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return fail("invalid URL: " + parsed.error().message());
  const auto scheme = text::ascii_lower(parsed->scheme());
  if (scheme != "ws" && scheme != "wss") return fail("URL scheme not supported: " + scheme);
  if (!parsed->has_authority() || parsed->encoded_host().empty()) return fail("no host name in the URL");
  WsEndpoint ep;
  ep.tls = scheme == "wss";
  // For "[::1]:8080" the host becomes "::1", the form the resolver and the address check take,
  // while host_header below keeps the brackets that a Host field needs.
  if (parsed->host_type() == boost::urls::host_type::ipv6) {
    ep.host = parsed->host_ipv6_address().to_string();
  } else {
    ep.host = parsed->host();
  }
  if (parsed->has_port() && !parsed->port().empty()) {
    if (parsed->port_number() == 0) return fail("invalid port number");
    ep.port = parsed->port_number();
  } else {
    ep.port = ep.tls ? 443 : 80;
  }
  ep.host_header = std::string(parsed->encoded_host_and_port());
  ep.target = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
  if (parsed->has_query()) ep.target += "?" + std::string(parsed->encoded_query());
  return ep;
}

// Names are compared without regard to case, so setting "cookie" removes "Cookie" and any
// duplicates of it. The new field goes to the end of the list, which means a replaced field loses
// its former place.
void set_header(WsRequest& request, std::string name, std::string value) {
  auto& hs = request.headers;
  std::erase_if(hs, [&](const http::Header& h) { return text::ascii_lower(h.name) == text::ascii_lower(name); });
  hs.push_back({std::move(name), std::move(value)});
}

// Without a code the reason is ignored.
std::string render_close(const std::optional<std::uint16_t>& code, std::string_view reason) {
  if (!code) return "no close frame payload";
  return "code=" + std::to_string(*code) + " reason=\"" + std::string(reason) + "\"";
}

// The control callback captures this, so an Impl has to stay at one address for as long as its
// stream lives. Holding it by unique_ptr ensures that: handing over the pointer does not move the
// object.
struct WsConnection::Impl {
  explicit Impl(ByteStream stream) : ws(std::move(stream)) {
    ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
      // No observer is set until on_control is called; control frames seen before that are passed
      // over here.
      if (!observer) return;
      switch (kind) {
        case websocket::frame_type::ping: observer(ControlFrameKind::Ping); break;
        case websocket::frame_type::pong: observer(ControlFrameKind::Pong); break;
        case websocket::frame_type::close: observer(ControlFrameKind::Close); break;
      }
    });
  }

  websocket::stream<ByteStream> ws;
  beast::flat_buffer buffer;
  std::function<void(ControlFrameKind)> observer;
};

WsConnection::WsConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
WsConnection::~WsConnection() = default;

asio::awaitable<WsRead> WsConnection::read() {
  auto& ws = impl_->ws;
  auto& buffer = impl_->buffer;
  // async_read appends to the buffer, so without this the next message would start with the bytes
  // of the last one. It is also the point where the span from the previous read stops being valid.
  buffer.consume(buffer.size());
  auto [ec, n] = co_await ws.async_read(buffer, kTuple);
  (void)n;
  WsRead out;
  if (!ec) {
    out.kind = ws.got_binary() ? WsRead::Kind::Binary : WsRead::Kind::Text;
    // A flat_buffer holds its content in one contiguous piece, so a single span covers the whole
    // message without a copy.
    const auto data = buffer.cdata();
    out.data = {static_cast<const std::uint8_t*>(data.data()), data.size()};
    co_return out;
  }
  if (ec == websocket::error::closed) {
    out.kind = WsRead::Kind::Closed;
    const auto& reason = ws.reason();
    // A Close frame without payload leaves close_code empty, the case render_close words
    // separately.
    if (reason.code != websocket::close_code::none) out.close_code = static_cast<std::uint16_t>(reason.code);
    out.close_reason = std::string(reason.reason.data(), reason.reason.size());
    co_return out;
  }
  // The transport ended without a WebSocket close: eof comes from the socket, end_of_stream from
  // the HTTP parser, and stream_truncated from TLS that was cut off without its own shutdown
  // message.
  if (ec == asio::error::eof || ec == beast::http::error::end_of_stream || ec == asio::ssl::error::stream_truncated) {
    out.kind = WsRead::Kind::EndOfStream;
    co_return out;
  }
  out.kind = WsRead::Kind::Error;
  out.error = ec.message();
  co_return out;
}

asio::awaitable<Status> WsConnection::write_binary(std::span<const std::uint8_t> bytes) {
  auto& ws = impl_->ws;
  // The message type is a setting of the stream, not of a single write. The caller's bytes are not
  // copied beforehand and have to stay alive until this coroutine finishes.
  ws.binary(true);
  auto [ec, n] = co_await ws.async_write(asio::buffer(bytes.data(), bytes.size()), kTuple);
  (void)n;
  if (ec) co_return fail(ec.message());
  co_return Status();
}

// Success means the Ping was sent, not that it was answered. The Pong shows up only through the
// observer, while a read is running.
asio::awaitable<Status> WsConnection::ping() {
  const websocket::ping_data empty;
  auto [ec] = co_await impl_->ws.async_ping(empty, kTuple);
  if (ec) co_return fail(ec.message());
  co_return Status();
}

void WsConnection::on_control(std::function<void(ControlFrameKind)> observer) { impl_->observer = std::move(observer); }

// Goes straight to the byte stream below the WebSocket layer, so no Close frame is sent to the
// peer.
void WsConnection::close() { impl_->ws.next_layer().close(); }

// Tries the resolved addresses one after another, each with a fresh socket, and reports only the
// error of the last one. There is no time limit in here.
asio::awaitable<Result<tcp::socket>> tcp_connect(std::string host, std::uint16_t port) {
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  const std::string service = std::to_string(port);
  auto [rec, results] = co_await resolver.async_resolve(host, service, kTuple);
  if (rec) co_return fail(rec.message());
  if (results.empty()) co_return fail("could not resolve to any address");
  boost::system::error_code last;
  for (const auto& entry : results) {
    tcp::socket socket(ex);
    auto [cec] = co_await socket.async_connect(entry.endpoint(), kTuple);
    if (!cec) {
      // A failure to set the option lands in cec and is not looked at: the connection is returned
      // either way.
      socket.set_option(tcp::no_delay(true), cec);
      co_return std::move(socket);
    }
    last = cec;
  }
  co_return fail(last.message());
}

asio::awaitable<Result<ByteStream>> tls_over(ByteStream next, std::string host, std::string extra_ca_pem) {
  auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  boost::system::error_code ec;
  context->set_default_verify_paths(ec);
  // A PEM text that cannot be loaded ends the attempt before any handshake byte is sent; an empty
  // one leaves just the default store.
  if (!extra_ca_pem.empty()) {
    context->add_certificate_authority(asio::buffer(extra_ca_pem), ec);
    if (ec) co_return fail("invalid extra CA certificate: " + ec.message());
  }
  auto stream = std::make_unique<asio::ssl::stream<ByteStream>>(std::move(next), *context);
  // The TLS server name extension carries DNS names only, so it is left out for a literal address.
  if (!is_ip_address(host) && SSL_set_tlsext_host_name(stream->native_handle(), host.c_str()) != 1) {
    co_return fail("cannot set the TLS server name");
  }
  stream->set_verify_mode(asio::ssl::verify_peer);
  // verify_peer checks the certificate chain; this callback adds the match against host, without
  // which a valid certificate for another name would pass. Both have to be set before the
  // handshake.
  stream->set_verify_callback(asio::ssl::host_name_verification(host));
  auto [hec] = co_await stream->async_handshake(asio::ssl::stream_base::client, kTuple);
  if (hec) co_return fail("TLS handshake failed: " + hec.message());
  co_return ByteStream::from_tls(std::move(context), std::move(stream));
}

asio::awaitable<Result<std::shared_ptr<WsConnection>>> connect_ws(WsRequest request, std::optional<ByteStream> tunnel,
                                                                  std::string extra_ca_pem) {
  // The reference points into request, which is a by-value parameter and lives in the coroutine
  // frame, so it stays valid across the suspensions below.
  const WsEndpoint& ep = request.endpoint;
  std::optional<ByteStream> stream;
  // A given tunnel must already lead to the endpoint, since its host and port are not dialled in
  // this case.
  if (tunnel) {
    stream.emplace(std::move(*tunnel));
  } else {
    auto connect = tcp_connect(ep.host, ep.port);
    auto socket = co_await std::move(connect);
    if (!socket.ok()) co_return fail(socket.error());
    stream.emplace(ByteStream::from_socket(std::move(*socket)));
  }
  // Applies to a tunnel as well: the certificate is checked against the endpoint's host, and a
  // proxy in between sees only encrypted bytes.
  if (ep.tls) {
    auto handshake = tls_over(std::move(*stream), ep.host, extra_ca_pem);
    auto secured = co_await std::move(handshake);
    if (!secured.ok()) co_return fail(secured.error());
    stream.emplace(std::move(*secured));
  }
  auto impl = std::make_unique<WsConnection::Impl>(std::move(*stream));
  auto& ws = impl->ws;
  // Beast stores the decorator in the stream, which outlives this coroutine, so the headers are
  // captured by copy. set() replaces a field of the same name, so of two equal names in the list
  // the later one wins.
  ws.set_option(websocket::stream_base::decorator([headers = request.headers](websocket::request_type& req) {
    for (const auto& h : headers) req.set(h.name, h.value);
  }));
  websocket::response_type response;
  auto [ec] = co_await ws.async_handshake(response, ep.host_header, ep.target, kTuple);
  if (ec) {
    if (response.result_int() != 0 && response.result_int() != 101) {
      co_return fail(ec.message() + " (HTTP " + std::to_string(response.result_int()) + ")");
    }
    co_return fail(ec.message());
  }
  co_return std::make_shared<WsConnection>(std::move(impl));
}

}  // namespace zelto::collector
