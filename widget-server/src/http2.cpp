// HTTP/2 with prior knowledge on the widget server's port: nghttp2 does the
// framing, HPACK and flow control; every request is answered by the same
// checks and handlers as over HTTP/1.1. A widget's WebSocket stays on
// HTTP/1.1, so a realtime request here is refused like one that cannot
// switch protocols.
#include "net.hpp"

#include "core/text.hpp"
#include "core/timeout.hpp"
#include "widget_server/protocol.hpp"
#include "widget_server/proxy.hpp"
#include "widget_server/routes.hpp"
#include "core/await_tuple.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>

#include <nghttp2/nghttp2.h>

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

namespace zelto::widget::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;

namespace {

// Requests one connection may have in progress at once.
constexpr std::uint32_t kMaxConcurrentStreams = 32;

struct Http2Stream {
  std::int32_t id = 0;
  // While the request arrives: when it began, the bytes of it so far, and
  // whether its head is whole. It is given up (answered 408) once it falls
  // behind the body's minimum rate.
  SteadyClock::time_point started;
  std::uint64_t received = 0;
  bool headers_done = false;
  bool gave_up = false;
  // Once its answer is submitted: when nghttp2 last took some of its body.
  bool submitted = false;
  SteadyClock::time_point last_progress;
  // Its place in the budget of the remote site's requests while it asks,
  // and what its answer keeps of it until the stream ends.
  std::shared_ptr<UpstreamBudget::Ticket> upstream;
  HttpRequest req;
  std::string method;
  std::string path;
  std::string authority;
  std::size_t head_bytes = 0;
  bool body_too_large = false;
  // The body's bytes in the remote site's budget until it has been
  // forwarded; a body past the budget is refused and not kept.
  std::optional<UpstreamBudget::BodyBytes> body_held;
  bool body_refused = false;
  bool answered = false;
  // The answer (its body shared with other askers) and how much of the
  // body nghttp2 has taken.
  ProxyResponse answer;
  std::string_view body;
  std::size_t sent = 0;
  // A passed-on body: the piece being sent, whether the last has come, and
  // the pump's wait for nghttp2 to have taken the piece (or the stream to end).
  std::string piece;
  bool passed_on = false;
  bool body_done = false;
  std::optional<AsyncEvent> taken;
  void wake() {
    if (taken) std::exchange(taken, std::nullopt)->set();
  }
};

struct Http2State {
  ~Http2State() {
    for (auto& [id, stream] : streams) stream->wake();
    if (session != nullptr) nghttp2_session_del(session);
  }
  nghttp2_session* session = nullptr;
  std::map<std::int32_t, std::shared_ptr<Http2Stream>> streams;
  std::vector<std::shared_ptr<Http2Stream>> complete;
  std::vector<std::shared_ptr<Http2Stream>> refused;
  std::shared_ptr<UpstreamBudget> budget;
  Sender<bool> kick;
  bool ending = false;
  const Clock* clock = nullptr;
  // Since when no stream is open; the connection then has the head deadline.
  SteadyClock::time_point idle_since;
  // Requests waiting for the remote site. While there are none, the
  // connection only waits on its peer; either way it may be closed for a
  // newer one (see Wait).
  std::size_t upstream_busy = 0;
  // Whether the writer waits for more to send (nothing of a frame is out
  // half), so that a GOAWAY may go out before a close.
  bool writer_idle = false;
  ReclaimBy reclaim;
  Reclaimable reclaimable;
  bool reclaimable_remote = false;
  void update_reclaimable(bool refresh = false) {
    const bool remote = upstream_busy > 0;
    if (ending) {
      reclaimable.release();
    } else if (!reclaimable || refresh || remote != reclaimable_remote) {
      reclaimable = reclaim.mark(remote ? Wait::remote : Wait::peer);
      reclaimable_remote = remote;
    }
  }
};

Http2State& state_of(void* user) { return *static_cast<Http2State*>(user); }

std::shared_ptr<Http2Stream> stream_of(Http2State& s, std::int32_t id) {
  auto it = s.streams.find(id);
  return it == s.streams.end() ? nullptr : it->second;
}

// The one content-length a request announced, if it is a number.
std::optional<std::size_t> announced_length(const HttpRequest& req) {
  if (req.count(bhttp::field::content_length) != 1) return std::nullopt;
  const std::string_view text = req[bhttp::field::content_length];
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// Lets go of a body that will not be forwarded, and of its bytes.
void drop_body(Http2Stream& stream) {
  std::string().swap(stream.req.body());
  stream.body_held.reset();
}

int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  Http2State& s = state_of(user);
  auto stream = std::make_shared<Http2Stream>();
  stream->id = frame->hd.stream_id;
  stream->started = s.clock->steady_now();
  s.streams[stream->id] = std::move(stream);
  return 0;
}

int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
              const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user) {
  auto stream = stream_of(state_of(user), frame->hd.stream_id);
  if (!stream) return 0;
  // The same bound on a request head as over HTTP/1.1; past it the stream
  // is reset.
  stream->head_bytes += namelen + valuelen + 4;
  stream->received += namelen + valuelen;
  if (stream->head_bytes > kMaxRequestHeaderBytes) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  const std::string_view n(reinterpret_cast<const char*>(name), namelen);
  const std::string_view v(reinterpret_cast<const char*>(value), valuelen);
  if (n == ":method") {
    stream->method = v;
  } else if (n == ":path") {
    stream->path = v;
  } else if (n == ":authority") {
    stream->authority = v;
  } else if (!n.starts_with(":")) {
    stream->req.insert(n, v);
  }
  return 0;
}

int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t len,
                  void* user) {
  Http2State& s = state_of(user);
  auto stream = stream_of(s, id);
  if (!stream) return 0;
  stream->received += len;
  // Nothing more is kept of a body dropped, or of a request already
  // answered before it ended.
  if (stream->body_too_large || stream->body_refused || stream->gave_up) return 0;
  const std::size_t total = stream->req.body().size() + len;
  if (total > kProxyMaxRequestBody) {
    stream->body_too_large = true;
    drop_body(*stream);
    return 0;
  }
  // What the body may take is held with its first bytes, so that one the
  // budget has no room for is refused before any of it is kept: the length
  // it announced (nghttp2 holds it to that), stored in one piece, else the
  // largest body, grown in powers of two up to it.
  static_assert(std::has_single_bit(kProxyMaxRequestBody));
  std::string& body = stream->req.body();
  if (!stream->body_held) {
    const std::optional<std::size_t> announced = announced_length(stream->req);
    const bool fits = announced && *announced >= total && *announced <= kProxyMaxRequestBody;
    stream->body_held.emplace(s.budget);
    if (!stream->body_held->hold(fits ? *announced : kProxyMaxRequestBody)) {
      stream->body_refused = true;
      drop_body(*stream);
      s.refused.push_back(std::move(stream));
      return 0;
    }
    if (fits) body.reserve(*announced);
  }
  if (total > body.capacity()) body.reserve(std::bit_ceil(total));
  body.append(reinterpret_cast<const char*>(data), len);
  return 0;
}

int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  Http2State& s = state_of(user);
  const bool request_frame = frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA;
  if (!request_frame) return 0;
  auto stream = stream_of(s, frame->hd.stream_id);
  if (!stream) return 0;
  if (frame->hd.type == NGHTTP2_HEADERS) stream->headers_done = true;
  if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) s.complete.push_back(std::move(stream));
  return 0;
}

// A stream given up before its request was whole is reset once its answer
// has gone, so that the client's stream ends too.
int on_frame_send(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
  if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) return 0;
  if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
  auto stream = stream_of(state_of(user), frame->hd.stream_id);
  if (stream && stream->gave_up) nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, stream->id, NGHTTP2_NO_ERROR);
  return 0;
}

int on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* user) {
  Http2State& s = state_of(user);
  if (auto stream = stream_of(s, id)) stream->wake();
  s.streams.erase(id);
  if (s.streams.empty()) s.idle_since = s.clock->steady_now();
  return 0;
}

ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length, std::uint32_t* flags,
                  nghttp2_data_source* source, void* user) {
  auto* stream = static_cast<Http2Stream*>(source->ptr);
  const std::size_t n = std::min(length, stream->body.size() - stream->sent);
  if (n > 0) stream->last_progress = state_of(user).clock->steady_now();
  if (n == 0 && stream->passed_on && !stream->body_done) {
    stream->wake();  // the pump brings the next piece
    return NGHTTP2_ERR_DEFERRED;
  }
  std::memcpy(buf, stream->body.data() + stream->sent, n);
  stream->sent += n;
  if (stream->sent == stream->body.size()) {
    if (!stream->passed_on || stream->body_done) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
    } else {
      stream->wake();
    }
  }
  return static_cast<ssize_t>(n);
}

// The answer to one whole request, by the HTTP/1.1 rules.
asio::awaitable<ProxyResponse> answer_request(std::shared_ptr<const WidgetRouter> router,
                                              std::shared_ptr<Http2Stream> stream) {
  HttpRequest& req = stream->req;
  req.version(20);
  req.method_string(stream->method);
  req.target(stream->path);
  // :authority stands for Host, which a client may also send.
  if (req.count(bhttp::field::host) == 0 && !stream->authority.empty()) req.set(bhttp::field::host, stream->authority);
  if (!names_this_server(req, router->port)) co_return plain_text_response(kBadHostStatus, kBadHostBody);

  const std::string target = request_path_and_query(stream->path);
  if (is_realtime_route(target)) {
    std::optional<HandshakeRefusal> refusal = check_websocket_handshake(handshake_of(req));
    if (!refusal)
      refusal = HandshakeRefusal{426, "WebSocket request couldn't be upgraded since no upgrade state was present"};
    co_return plain_text_response(refusal->status, std::string(refusal->body));
  }

  ProxyRequest preq = proxy_request_of(req, target);
  if (is_foreign_post(req, router->port, preq)) co_return plain_text_response(kBadOriginStatus, kBadOriginBody);
  std::optional<std::string> proxy_target = router->server->proxy_target();
  if (proxy_accepts(preq.method, preq.path_and_query) && proxy_target && proxy_forwards_body(preq.method) &&
      stream->body_too_large) {
    co_return plain_text_response(400, "proxy body read failed: " +
                                           bhttp::make_error_code(bhttp::error::body_limit).message());
  }
  if (proxy_accepts(preq.method, preq.path_and_query) && proxy_target) {
    stream->upstream = router->upstream->try_fetch();
    if (!stream->upstream) co_return plain_text_response(kUpstreamBusyStatus, kUpstreamBusyBody);
  }
  preq.body = std::move(req.body());
  auto forwarded = router->proxy->forward(std::move(proxy_target), std::move(preq));
  ProxyResponse answer = co_await std::move(forwarded);
  if (stream->upstream && !router->upstream->hold_answer(*stream->upstream, answer)) {
    answer = plain_text_response(kUpstreamBusyStatus, kUpstreamBusyBody);
    stream->upstream.reset();
  }
  co_return answer;
}

void submit_answer(Http2State& s, std::int32_t id, Http2Stream& stream, ProxyResponse answer) {
  const bool bodiless = stream.method == "HEAD" || answer.status / 100 == 1 || answer.status == 204 ||
                        answer.status == 304;
  std::vector<std::pair<std::string, std::string>> fields;
  fields.emplace_back(":status", std::to_string(answer.status));
  for (const auto& h : answer.headers) fields.emplace_back(text::ascii_lower(h.name), h.value);
  stream.answer = std::move(answer);
  stream.submitted = true;
  stream.last_progress = s.clock->steady_now();
  stream.passed_on = !bodiless && stream.answer.stream != nullptr;
  if (stream.passed_on) {
    if (stream.answer.stream_length) fields.emplace_back("content-length", std::to_string(*stream.answer.stream_length));
  } else if (!bodiless) {
    stream.body = stream.answer.body_bytes();
    fields.emplace_back("content-length", std::to_string(stream.body.size()));
  }
  std::vector<nghttp2_nv> nva;
  nva.reserve(fields.size());
  for (auto& [name, value] : fields) {
    nva.push_back(nghttp2_nv{reinterpret_cast<std::uint8_t*>(name.data()), reinterpret_cast<std::uint8_t*>(value.data()),
                             name.size(), value.size(), NGHTTP2_NV_FLAG_NONE});
  }
  nghttp2_data_provider provider{};
  provider.source.ptr = &stream;
  provider.read_callback = &read_body;
  const bool with_body = stream.passed_on || (!bodiless && !stream.body.empty());
  nghttp2_submit_response(s.session, id, nva.data(), nva.size(), with_body ? &provider : nullptr);
}

// Feeds a passed-on body to its stream: the next piece is taken only once
// nghttp2 has taken the last, which it does as the client's window allows.
// A client that takes nothing for the stall limit has its stream reset, as
// has a stream whose body fails.
asio::awaitable<void> pump_body(std::shared_ptr<const WidgetRouter> router, std::weak_ptr<Http2State> weak,
                                std::int32_t id, std::shared_ptr<Http2Stream> stream) {
  const Clock& clock = router->server->clock();
  auto alive = [&]() -> std::shared_ptr<Http2State> {
    auto s = weak.lock();
    return s && !s->ending && stream_of(*s, id) == stream ? s : nullptr;
  };
  for (;;) {
    if (stream->sent < stream->piece.size()) {
      AsyncEvent taken;
      stream->taken = taken;
      auto waited = with_timeout(clock, taken.wait(), Duration(router->limits.write_stall));
      const bool in_time = co_await std::move(waited);
      auto s = alive();
      if (!s) co_return;
      if (!in_time) {
        nghttp2_submit_rst_stream(s->session, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
        s->kick.send(true);
        co_return;
      }
      continue;
    }
    auto next = stream->answer.stream->next();
    Result<std::string> piece = co_await std::move(next);
    auto s = alive();
    if (!s) co_return;
    if (!piece.ok()) {
      nghttp2_submit_rst_stream(s->session, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
      s->kick.send(true);
      co_return;
    }
    stream->body_done = piece->empty();
    stream->piece = std::move(*piece);
    stream->body = stream->piece;
    stream->sent = 0;
    nghttp2_session_resume_data(s->session, id);
    s->kick.send(true);
    if (stream->body_done) co_return;
  }
}

asio::awaitable<void> answer_stream(std::shared_ptr<const WidgetRouter> router, std::weak_ptr<Http2State> weak,
                                    std::int32_t id, std::shared_ptr<Http2Stream> stream) {
  if (auto s = weak.lock()) {
    ++s->upstream_busy;
    s->update_reclaimable();
  }
  auto answering = answer_request(router, stream);
  ProxyResponse answer = co_await std::move(answering);
  stream->body_held.reset();  // forwarded, or not to be
  auto s = weak.lock();
  if (s) {
    --s->upstream_busy;
    s->update_reclaimable(true);
  }
  // A stream the client reset meanwhile, or a connection that has ended.
  if (!s || s->ending || stream_of(*s, id) != stream) co_return;
  submit_answer(*s, id, *stream, std::move(answer));
  s->kick.send(true);
  if (!stream->passed_on) co_return;
  s.reset();
  auto pumped = pump_body(std::move(router), std::move(weak), id, std::move(stream));
  co_await std::move(pumped);
}

// Appends what nghttp2 has to send to `out`, until it has no more or `out`
// holds `most` bytes (the rest waits for the next call); false when the
// session failed.
bool take_output(Http2State& s, std::string& out, std::size_t most) {
  while (out.size() < most) {
    const std::uint8_t* data = nullptr;
    const ssize_t n = nghttp2_session_mem_send(s.session, &data);
    if (n < 0) return false;
    if (n == 0) break;
    out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
  }
  return true;
}

// Sends whatever nghttp2 has to send, each write within the stall limit.
// Ends the connection once the session wants neither to read nor to write.
asio::awaitable<void> run_writer(std::shared_ptr<Http2State> s, Receiver<bool> kicks, beast::tcp_stream& stream,
                                 const WidgetServeLimits& limits, const bool& stop_requested) {
  bool terminated = false;
  for (;;) {
    std::string pending;
    if (!take_output(*s, pending, 65536)) s->ending = true;
    if (!pending.empty()) {
      stream.expires_after(limits.write_stall);
      auto [ec, written] = co_await asio::async_write(stream, asio::buffer(pending), kTuple);
      (void)written;
      stream.expires_never();
      if (ec) s->ending = true;
      if (!s->ending) continue;  // there may be more
    }
    // A stopping server lets the requests in progress finish first.
    if (!s->ending && !terminated && stop_requested && s->streams.empty()) {
      terminated = true;
      nghttp2_session_terminate_session(s->session, NGHTTP2_NO_ERROR);
      continue;
    }
    if (s->ending || (nghttp2_session_want_read(s->session) == 0 && nghttp2_session_want_write(s->session) == 0)) {
      s->ending = true;
      boost::system::error_code ignored;
      stream.socket().cancel(ignored);  // wakes the reader
      co_return;
    }
    s->writer_idle = true;
    const bool kicked = (co_await kicks.recv()).has_value();
    s->writer_idle = false;
    if (!kicked) co_return;
  }
}

// The GOAWAY that tells the client which of its streams were taken, for a
// close that makes room for a newer connection; nothing while a write is
// under way.
std::string goaway_before_close(Http2State& s) {
  if (!s.writer_idle || s.ending || s.session == nullptr) return {};
  nghttp2_submit_goaway(s.session, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(s.session),
                        NGHTTP2_NO_ERROR, nullptr, 0);
  std::string out;
  take_output(s, out, std::numeric_limits<std::size_t>::max());
  s.ending = true;
  return out;
}

// The connection's deadlines, looked at every tick: a connection without
// streams has the head deadline from when its last stream ended (pings do
// not put it off); a request still arriving must keep the body's minimum
// rate, else it is answered 408 (or, stalled inside its head, the
// connection ends); an answer whose body the client's window lets through
// no further for the write stall is reset.
asio::awaitable<void> watch_deadlines(std::shared_ptr<const WidgetRouter> router, std::weak_ptr<Http2State> weak) {
  const Clock& clock = router->server->clock();
  const WidgetServeLimits& limits = router->limits;
  const Duration shortest = std::min({Duration(limits.request_head), Duration(limits.body_grace),
                                      Duration(limits.write_stall)});
  const Duration tick = std::clamp<Duration>(shortest / 4, std::chrono::milliseconds(10), std::chrono::seconds(1));
  for (;;) {
    co_await clock.sleep_for(tick);
    auto s = weak.lock();
    if (!s || s->ending) co_return;
    const SteadyClock::time_point now = clock.steady_now();
    bool end = s->streams.empty() && now - s->idle_since >= limits.request_head;
    bool kick = false;
    for (auto& [id, stream] : s->streams) {
      if (!stream->answered) {
        const auto due = progress_deadline(stream->started, stream->received, Duration(limits.body_grace),
                                           limits.body_min_rate, Duration(limits.request_body));
        if (now < due) continue;
        if (!stream->headers_done) {
          end = true;
          break;
        }
        stream->answered = true;
        stream->gave_up = true;
        drop_body(*stream);
        submit_answer(*s, id, *stream, plain_text_response(kRequestTimeoutStatus, kRequestTimeoutBody));
        kick = true;
      } else if (stream->submitted && !stream->passed_on && now - stream->last_progress >= limits.write_stall) {
        nghttp2_submit_rst_stream(s->session, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
        stream->last_progress = now;
        kick = true;
      }
    }
    if (end) {
      nghttp2_session_terminate_session(s->session, NGHTTP2_NO_ERROR);
      s->ending = true;
      s->update_reclaimable();
      kick = true;
    }
    if (kick) s->kick.send(true);
    if (end) co_return;
  }
}

}  // namespace

asio::awaitable<void> serve_http2_connection(std::shared_ptr<const WidgetRouter> router, Http2Connection conn) {
  const auto strand = co_await asio::this_coro::executor;
  const WidgetServeLimits& limits = router->limits;
  ConnectionSlots& slots = *router->slots;

  auto s = std::make_shared<Http2State>();
  s->clock = &router->server->clock();
  s->idle_since = s->clock->steady_now();
  s->reclaim = ReclaimBy{&slots, conn.evict};
  s->budget = router->upstream;
  s->update_reclaimable();
  conn.last_words = [weak = std::weak_ptr<Http2State>(s)] {
    auto state = weak.lock();
    return state ? goaway_before_close(*state) : std::string();
  };
  nghttp2_session_callbacks* callbacks = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) co_return;
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &on_header);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &on_data_chunk);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &on_frame_recv);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &on_stream_close);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, &on_frame_send);
  const int made = nghttp2_session_server_new(&s->session, callbacks, s.get());
  nghttp2_session_callbacks_del(callbacks);
  if (made != 0) co_return;
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(kMaxRequestHeaderBytes)},
  };
  nghttp2_submit_settings(s->session, NGHTTP2_FLAG_NONE, settings, std::size(settings));

  auto [kick_tx, kick_rx] = channel<bool>();
  s->kick = kick_tx;
  AsyncEvent writer_done;
  asio::co_spawn(strand, run_writer(s, std::move(kick_rx), conn.stream, limits, conn.stop_requested),
                 [writer_done](std::exception_ptr error) {
                   writer_done.set();
                   if (error) detail::report_task_failure("widget-http2-writer", error);
                 });

  asio::co_spawn(strand, watch_deadlines(router, s), [](std::exception_ptr error) {
    if (error) detail::report_task_failure("widget-http2-deadlines", error);
  });

  // Reads straight from the socket: the stream's own timer is the writer's.
  tcp::socket& socket = conn.stream.socket();
  while (!s->ending) {
    if (conn.buffer.size() > 0) {
      const auto data = conn.buffer.data();
      const ssize_t used = nghttp2_session_mem_recv(s->session, static_cast<const std::uint8_t*>(data.data()),
                                                    data.size());
      if (used < 0) {
        // A protocol error: nghttp2 has queued its GOAWAY; the writer sends
        // it and ends the connection.
        conn.buffer.consume(conn.buffer.size());
        s->kick.send(true);
        break;
      }
      conn.buffer.consume(static_cast<std::size_t>(used));
      // A body the budget has no room for is refused at once, as a fetch
      // would be; the stream is reset once the refusal has gone, unless
      // the client ended it already.
      for (auto& stream : std::exchange(s->refused, {})) {
        if (stream->answered || stream_of(*s, stream->id) != stream) continue;
        stream->answered = true;
        stream->gave_up = nghttp2_session_get_stream_remote_close(s->session, stream->id) == 0;
        submit_answer(*s, stream->id, *stream, plain_text_response(kUpstreamBusyStatus, kUpstreamBusyBody));
      }
      for (auto& stream : std::exchange(s->complete, {})) {
        if (stream->answered || stream_of(*s, stream->id) != stream) continue;
        stream->answered = true;
        const std::int32_t id = stream->id;
        asio::co_spawn(strand, answer_stream(router, s, id, std::move(stream)), [](std::exception_ptr error) {
          if (error) detail::report_task_failure("widget-http2-request", error);
        });
      }
      s->kick.send(true);
    }
    if (conn.stop_requested && s->streams.empty()) break;
    // With no request in progress a stop need not wait for this read.
    conn.idle = s->streams.empty();
    auto [ec, n] = co_await socket.async_read_some(conn.buffer.prepare(16384), kTuple);
    conn.buffer.commit(n);
    conn.idle = false;
    if (ec) break;
    // What it sent puts it behind those that have sent nothing since.
    s->update_reclaimable(true);
  }

  s->ending = true;
  s->update_reclaimable();
  s->kick.send(true);
  co_await writer_done.wait();
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace zelto::widget::net
