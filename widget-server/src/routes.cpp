#include "widget_server/routes.hpp"

#include "net.hpp"
#include "widget_server/protocol.hpp"
#include "widget_server/session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/none.hpp>

namespace zelto::widget {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;

std::shared_ptr<const WidgetRouter> widget_router(std::shared_ptr<WidgetServer> server,
                                                  std::shared_ptr<const WidgetProxy> proxy, std::uint16_t port) {
  auto router = std::make_shared<WidgetRouter>();
  router->server = std::move(server);
  router->proxy = std::move(proxy);
  router->port = port;
  return router;
}

namespace net {

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

using Parser = bhttp::request_parser<bhttp::string_body>;
using Request = bhttp::request<bhttp::string_body>;

// One plain HTTP connection, touched only on its own strand.
struct Connection {
  explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
  beast::tcp_stream stream;
  bool idle = false;
  bool stop_requested = false;
};

// Leaves the tracker when the connection ends or upgrades.
class TrackerTicket {
 public:
  TrackerTicket(std::shared_ptr<ConnectionTracker> tracker, std::uint64_t id)
      : tracker_(std::move(tracker)), id_(id) {}
  TrackerTicket(const TrackerTicket&) = delete;
  TrackerTicket& operator=(const TrackerTicket&) = delete;
  ~TrackerTicket() { release(); }
  void release() {
    if (tracker_) tracker_->remove(id_);
    tracker_.reset();
  }

 private:
  std::shared_ptr<ConnectionTracker> tracker_;
  std::uint64_t id_;
};

std::optional<std::string_view> header_of(const Request& req, bhttp::field name) {
  auto it = req.find(name);
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

bhttp::response<bhttp::string_body> make_response(const Request& req, const ProxyResponse& answer,
                                                  bool keep_alive) {
  bhttp::response<bhttp::string_body> res;
  res.version(req.version());
  res.result(answer.status);
  for (const auto& h : answer.headers) res.insert(h.name, h.value);
  const bool bodiless_status = answer.status / 100 == 1 || answer.status == 204 || answer.status == 304;
  if (req.method() == bhttp::verb::head || bodiless_status) {
    // No body goes with these; the remote length was not passed on either.
    res.body().clear();
  } else {
    res.body() = answer.body;
    res.prepare_payload();
  }
  res.keep_alive(keep_alive);
  return res;
}

// Writes one answer; false when the connection is to end.
asio::awaitable<bool> write_answer(beast::tcp_stream& stream, const Request& req, const ProxyResponse& answer,
                                   bool keep_alive) {
  auto res = make_response(req, answer, keep_alive);
  auto [ec, n] = co_await bhttp::async_write(stream, res, kTuple);
  (void)n;
  co_return !ec && keep_alive;
}

ProxyRequest proxy_request_of(const Request& req, std::string path_and_query) {
  ProxyRequest out;
  out.method = std::string(req.method_string());
  out.path_and_query = std::move(path_and_query);
  for (const auto& field : req) out.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  return out;
}

}  // namespace

std::uint64_t ConnectionTracker::add(std::function<void()> stop) {
  std::unique_lock lock(mutex_);
  const std::uint64_t id = next_id_++;
  if (stopping_) {
    lock.unlock();
    stop();
    lock.lock();
  }
  stops_.emplace(id, std::move(stop));
  return id;
}

void ConnectionTracker::remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  stops_.erase(id);
  check_drained_locked();
}

void ConnectionTracker::stop_all() {
  std::vector<std::function<void()>> stops;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const auto& [id, stop] : stops_) stops.push_back(stop);
    check_drained_locked();
  }
  for (auto& stop : stops) stop();
}

void ConnectionTracker::check_drained_locked() {
  if (stopping_ && stops_.empty()) drained_.set();
}

asio::awaitable<void> ConnectionTracker::drained() const { co_await drained_.wait(); }

asio::awaitable<void> serve_http_connection(std::shared_ptr<const WidgetRouter> router, tcp::socket socket,
                                            std::shared_ptr<ConnectionTracker> tracker) {
  auto conn = std::make_shared<Connection>(std::move(socket));
  const auto strand = co_await asio::this_coro::executor;
  std::weak_ptr<Connection> weak = conn;
  auto stop = [weak, strand] {
    asio::post(strand, [weak] {
      auto c = weak.lock();
      if (!c) return;
      c->stop_requested = true;
      // An idle keep-alive connection is waiting for a request that need not come.
      if (c->idle) {
        boost::system::error_code ignored;
        c->stream.socket().cancel(ignored);
      }
    });
  };
  TrackerTicket ticket(tracker, tracker->add(std::move(stop)));

  beast::flat_buffer buffer;
  while (!conn->stop_requested) {
    Parser parser;
    parser.header_limit(static_cast<std::uint32_t>(kMaxRequestHeaderBytes));
    // The body's limit applies once we decide to read it; the head alone
    // must not fail on a large announced length.
    parser.body_limit(boost::none);
    conn->idle = true;
    auto [ec, n] = co_await bhttp::async_read_header(conn->stream, buffer, parser, kTuple);
    (void)n;
    conn->idle = false;
    if (ec) break;

    Request& req = parser.get();
    const std::string target = request_path_and_query(std::string_view(req.target().data(), req.target().size()));
    // A request whose body we do not read leaves the connection out of step.
    auto keep_alive = [&] { return req.keep_alive() && parser.is_done() && !conn->stop_requested; };

    const auto host = header_of(req, bhttp::field::host);
    if (!host || !is_local_host_header(*host, router->port)) {
      const ProxyResponse refusal = plain_text_response(kBadHostStatus, kBadHostBody);
      if (!co_await write_answer(conn->stream, req, refusal, keep_alive())) break;
      continue;
    }

    if (is_realtime_route(target)) {
      HandshakeRequest hs;
      hs.method = std::string_view(req.method_string().data(), req.method_string().size());
      hs.version = req.version();
      hs.connection = header_of(req, bhttp::field::connection);
      hs.upgrade = header_of(req, bhttp::field::upgrade);
      hs.websocket_version = header_of(req, bhttp::field::sec_websocket_version);
      hs.websocket_key = header_of(req, bhttp::field::sec_websocket_key);
      std::optional<RuntimeLink> link;
      std::optional<HandshakeRefusal> refusal = check_websocket_handshake(hs);
      if (!refusal) {
        const auto code = parse_realtime_link_code(target);
        if (code) link = router->server->find_runtime_link(*code);
        if (!link) refusal = HandshakeRefusal{404, "unknown runtime link"};
      }
      if (refusal) {
        const ProxyResponse answer = plain_text_response(refusal->status, std::string(refusal->body));
        if (!co_await write_answer(conn->stream, req, answer, keep_alive())) break;
        continue;
      }

      // From here on the connection is a widget's, outside the HTTP drain.
      ticket.release();
      auto key = std::make_shared<const LinkKey>(router->server->derive_link_key(link->code));
      auto ws = std::make_shared<WsStream>(std::move(conn->stream));
      ws->set_option(websocket::stream_base::decorator(
          [](websocket::response_type& res) { res.erase(bhttp::field::server); }));
      ws->read_message_max(kMaxInboundMessageBytes);
      ws->auto_fragment(false);
      auto [aec] = co_await ws->async_accept(req, kTuple);
      if (aec) co_return;  // the widget went away before the switch
      auto session = widget_ws_session(ws, std::move(*link), router->server, std::move(key));
      asio::co_spawn(ws->get_executor(), std::move(session), [](std::exception_ptr error) {
        if (error) detail::report_task_failure("widget-session", error);
      });
      co_return;
    }

    // The page proxy, its checks in its own order: method, target, body.
    ProxyRequest preq = proxy_request_of(req, target);
    std::optional<std::string> proxy_target = router->server->proxy_target();
    if (proxy_accepts(preq.method, preq.path_and_query) && proxy_target && proxy_forwards_body(preq.method) &&
        !parser.is_done()) {
      if (auto expect = header_of(req, bhttp::field::expect); expect && beast::iequals(*expect, "100-continue")) {
        bhttp::response<bhttp::empty_body> go_on{bhttp::status::continue_, req.version()};
        auto [wec, wn] = co_await bhttp::async_write(conn->stream, go_on, kTuple);
        (void)wn;
        if (wec) break;
      }
      // The parser checks an announced length against its limit only with
      // the head; chunked bodies are checked as they arrive.
      parser.body_limit(kProxyMaxRequestBody);
      boost::system::error_code bec;
      if (const auto length = parser.content_length(); length && *length > kProxyMaxRequestBody) {
        bec = bhttp::error::body_limit;
      } else {
        auto [read_ec, bn] = co_await bhttp::async_read(conn->stream, buffer, parser, kTuple);
        (void)bn;
        bec = read_ec;
      }
      if (bec) {
        const ProxyResponse answer = plain_text_response(400, "proxy body read failed: " + bec.message());
        co_await write_answer(conn->stream, req, answer, false);
        break;
      }
    }
    preq.body = std::move(req.body());
    auto forwarded = router->proxy->forward(std::move(proxy_target), std::move(preq));
    const ProxyResponse answer = co_await std::move(forwarded);
    if (!co_await write_answer(conn->stream, req, answer, keep_alive())) break;
  }

  // Let the peer read the last answer before the socket goes.
  boost::system::error_code ignored;
  conn->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace net
}  // namespace zelto::widget
