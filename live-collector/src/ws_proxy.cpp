/*
 * Opens a tunnel to a host and port through an HTTP or HTTPS proxy and returns the byte stream,
 * ready for the next protocol. connect_ws_via_http_proxy reads the proxy URL, dials with
 * tcp_connect, adds TLS through tls_over for https, and lets exchange_connect send the CONNECT
 * request and read the answer, which check_connect_reply judges. The order is fixed, as each step
 * talks over the stream the one before it produced. Failures come back as error texts, and the
 * context wrappers put the failed step in front.
 */
#include "ws_proxy.hpp"

#include "core/text.hpp"
#include "proxy_url.hpp"
#include "ws_client.hpp"
#include "core/await_tuple.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cctype>

namespace zelto::collector {

namespace asio = boost::asio;

namespace {

// Bounds what a proxy can make the client buffer when it never finishes its response head.
constexpr std::size_t kMaxReplyHead = 4096;
constexpr std::size_t kMaxReplyFields = 16;

// Encodes three bytes into four characters and pads the rest: "Man" gives "TWFu", "Ma" gives
// "TWE=" and "M" gives "TQ==". The casts to uint8_t matter where char is signed, since a byte
// above 127 would otherwise set all the higher bits of v.
std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    const std::uint32_t v = (std::uint8_t(in[i]) << 16) | (std::uint8_t(in[i + 1]) << 8) | std::uint8_t(in[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left over fills 8 of 24 bits, so two characters carry data; two bytes left over fill
  // 16 and need three. With nothing left neither branch runs.
  if (i + 1 == in.size()) {
    const std::uint32_t v = std::uint8_t(in[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    const std::uint32_t v = (std::uint8_t(in[i]) << 16) | (std::uint8_t(in[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// The CONNECT exchange on an open connection to the proxy.
asio::awaitable<Result<bool>> exchange_connect(ByteStream& stream, std::string request) {
  // request is a by-value parameter, so its bytes stay in the coroutine frame until the write
  // ends. stream belongs to the caller and has to outlive this coroutine.
  auto [wec, written] = co_await asio::async_write(stream, asio::buffer(request), kTuple);
  (void)written;
  if (wec) co_return fail("IO Error: " + wec.message());
  std::string head;
  // The cap makes the read stop with not_found once 4096 bytes have arrived without a blank line.
  auto buffer = asio::dynamic_buffer(head, kMaxReplyHead);
  // n counts the bytes up to and including the blank line, while head may hold more that came in
  // the same read. The two sizes differ exactly when the proxy sent something after its head.
  auto [rec, n] = co_await asio::async_read_until(stream, buffer, "\r\n\r\n", kTuple);
  if (rec == asio::error::not_found) {
    co_return fail("The maximum response header length is exceeded: " + std::to_string(kMaxReplyHead));
  }
  if (rec == asio::error::eof) co_return fail("The end of file is reached");
  if (rec) co_return fail("IO Error: " + rec.message());
  // The proxy speaks only after the tunnel is up; bytes beyond its head would be lost.
  if (n != head.size()) co_return fail("HTTP parse error: unexpected data after the response head");
  head.resize(n);
  if (Status st = check_connect_reply(head); !st.ok()) co_return fail(st.error());
  co_return true;
}

}  // namespace

// Example: user "a" and password "b" give "Basic YTpi".
std::string basic_credentials(std::string_view user, std::string_view password) {
  std::string pair(user);
  pair += ':';
  pair += password;
  return "Basic " + base64(pair);
}

// Works on the text alone, without I/O. The status code is judged last, so a malformed header
// field is reported even if the code is a refusal such as 407.
Status check_connect_reply(std::string_view head) {
  const auto line_end = head.find("\r\n");
  const std::string_view status_line = head.substr(0, line_end);
  // "HTTP/1." takes seven characters, so index 7 is the minor version digit. The size test has to
  // come before that access.
  if (!status_line.starts_with("HTTP/1.") || status_line.size() < 8 || !std::isdigit(static_cast<unsigned char>(status_line[7]))) {
    return fail("HTTP parse error: invalid HTTP version");
  }
  std::string_view rest = status_line.substr(8);
  if (rest.empty() || rest.front() != ' ') return fail("No HTTP code was found in the response");
  rest.remove_prefix(1);
  // Three digits must be followed by a space or the end of the line: "200" and "200 OK" pass,
  // "2000" does not.
  if (rest.size() < 3 || !std::isdigit(static_cast<unsigned char>(rest[0])) ||
      !std::isdigit(static_cast<unsigned char>(rest[1])) || !std::isdigit(static_cast<unsigned char>(rest[2])) ||
      (rest.size() > 3 && rest[3] != ' ')) {
    return fail("No HTTP code was found in the response");
  }
  std::size_t fields = 0;
  // With no line break in the head there are no fields to check, and pos starts at the end so the
  // loop is skipped.
  std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    const auto next = head.find("\r\n", pos);
    const std::string_view line = head.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    pos = next == std::string_view::npos ? head.size() : next + 2;
    if (line.empty()) break;
    // A line that starts with a blank is the old folded continuation of the field before it; it is
    // refused, not joined.
    if (line.find(':') == std::string_view::npos || line.front() == ' ' || line.front() == '\t') {
      return fail("HTTP parse error: invalid header field");
    }
    // Sixteen fields pass and the seventeenth fails.
    if (++fields > kMaxReplyFields) return fail("HTTP parse error: too many headers");
  }
  const std::string code(rest.substr(0, 3));
  // Other 2xx codes count as refusals too.
  if (code != "200") return fail("The HTTP code is not equal 200: " + code);
  return {};
}

asio::awaitable<Result<ByteStream>> connect_ws_via_http_proxy(std::string proxy_url, std::string host,
                                                             std::uint16_t port, std::string extra_ca_pem) {
  auto parsed = parse_absolute_url(proxy_url);
  if (!parsed.ok()) co_return fail("解析 wsProxyUrl 失败: " + parsed.error());
  const std::string scheme = text::ascii_lower(parsed->scheme());
  if (scheme != "http" && scheme != "https") {
    co_return fail("wsProxyUrl 暂不支持 " + scheme + ":// 代理(仅 http)");
  }
  if (!parsed->has_authority() || parsed->encoded_host().empty()) co_return fail("wsProxyUrl 缺少 host");
  // The encoded form, with brackets around an IPv6 address, goes into the error texts; proxy_host
  // below has none, as the resolver and the certificate check need it.
  const std::string shown_host(parsed->encoded_host());
  const std::string proxy_host =
      parsed->host_type() == boost::urls::host_type::ipv6 ? parsed->host_ipv6_address().to_string() : parsed->host();
  std::uint16_t proxy_port = scheme == "https" ? 443 : 80;
  if (parsed->has_port() && !parsed->port().empty()) {
    if (parsed->port_number() == 0) co_return fail("解析 wsProxyUrl 失败: invalid port number");
    proxy_port = parsed->port_number();
  }
  auto connect = tcp_connect(proxy_host, proxy_port);
  auto opened = co_await std::move(connect);
  auto socket = with_proxy_connect_context(std::move(opened), shown_host, proxy_port);
  if (!socket.ok()) co_return fail(socket.error());
  ByteStream stream = ByteStream::from_socket(std::move(*socket));
  // An https:// proxy is spoken to over TLS, so the CONNECT request and its
  // credentials never cross the network in the clear.
  if (scheme == "https") {
    // This session ends at the proxy, so the certificate is checked against proxy_host. TLS to the
    // target, if wanted, is a further layer inside the tunnel.
    auto handshake = tls_over(std::move(stream), proxy_host, extra_ca_pem);
    auto handshaken = co_await std::move(handshake);
    auto secured = with_proxy_connect_context(std::move(handshaken), shown_host, proxy_port);
    if (!secured.ok()) co_return fail(secured.error());
    stream = std::move(*secured);
  }

  const std::string target = host + ":" + std::to_string(port);
  std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\nProxy-Connection: Keep-Alive\r\n";
  // Credentials as the user meant them: the URL's percent-encoding undone.
  const std::string user = parsed->has_userinfo() ? std::string(parsed->user()) : std::string();
  // A URL with a password but an empty user name sends no credentials. The flag also picks the
  // error text below.
  const bool with_credentials = !user.empty();
  if (with_credentials) {
    const std::string password = parsed->has_password() ? std::string(parsed->password()) : std::string();
    request += "Proxy-Authorization: " + basic_credentials(user, password) + "\r\n";
  }
  request += "\r\n";
  auto exchange = exchange_connect(stream, std::move(request));
  Result<bool> answered = co_await std::move(exchange);
  // A refusal then reads, for example, "HTTP 代理 CONNECT 失败: The HTTP code is not equal 200: 502".
  answered = with_step_context(std::move(answered),
                               with_credentials ? "HTTP 代理 CONNECT(Basic Auth)失败" : "HTTP 代理 CONNECT 失败");
  if (!answered.ok()) {
    stream.close();
    co_return fail(answered.error());
  }
  co_return std::move(stream);
}

}  // namespace zelto::collector
