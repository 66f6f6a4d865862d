#include "widget_server/routes.hpp"

#include "net.hpp"
#include "core/log/log.hpp"
#include "widget_server/protocol.hpp"
#include "widget_server/server.hpp"
#include "widget_server/session.hpp"
#include "core/await_tuple.hpp"
#include "core/timeout.hpp"
#include "log_target.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/none.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <sstream>
#include <utility>

namespace zelto::widget {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;

std::shared_ptr<const WidgetRouter> widget_router(std::shared_ptr<WidgetServer> server,
                                                  std::shared_ptr<const WidgetProxy> proxy, std::uint16_t port,
                                                  const WidgetServeLimits& limits,
                                                  std::shared_ptr<net::ConnectionSlots> slots,
                                                  std::shared_ptr<net::LinkGuessGuard> guesses,
                                                  std::shared_ptr<net::UpstreamBudget> upstream) {
  auto router = std::make_shared<WidgetRouter>();
  router->server = std::move(server);
  router->proxy = std::move(proxy);
  router->port = port;
  router->limits = limits;
  router->slots = std::move(slots);
  router->guesses = std::move(guesses);
  router->upstream = std::move(upstream);
  return router;
}

namespace net {

namespace {

// The Server header of the upgrade's answer: the program's own name.
constexpr std::string_view kServerName = "ZeltoDesk";

using Parser = bhttp::request_parser<bhttp::string_body>;
using Request = HttpRequest;

// One plain HTTP connection, touched only on its own strand.
struct Connection {
  Connection(tcp::socket socket, ConnectionSlot place) : stream(std::move(socket)), slot(std::move(place)) {}
  beast::tcp_stream stream;
  // Its place, let go when it upgrades or is closed for a newer connection
  // (which may be before the coroutine ends: it may still wait on the
  // remote site).
  ConnectionSlot slot;
  bool idle = false;
  bool stop_requested = false;
  // Whether the answer to the request in progress has begun to go out.
  bool answering = false;
  // Over HTTP/2: what goes out before a close for a newer connection.
  std::function<std::string()> last_words;
  // Set when it is closed for a newer connection: a request of it that
  // waits for one in flight at the remote site stops waiting.
  AsyncEvent evicted;
};

// The answer to a request whose connection is closed to make room.
const std::string& making_room_answer() {
  static const std::string text = [] {
    bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(kUpgradeOnlyStatus), 11};
    res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
    res.body() = kUpgradeOnlyBody;
    res.prepare_payload();
    res.keep_alive(false);
    std::ostringstream out;
    out << res;
    return out.str();
  }();
  return text;
}

// Closes a connection for a newer one, on its strand. What it is owed goes
// first (over HTTP/2 a GOAWAY, over HTTP/1.1 a 503 to a request it has
// begun), as far as the socket takes it at once; what the peer sent and was
// not read yet is dropped first, so that the close does not reset the
// connection before the peer has read the answer.
void close_to_make_room(Connection& c, bool answer) {
  c.stop_requested = true;
  c.slot.reset();
  c.evicted.set();
  tcp::socket& socket = c.stream.socket();
  boost::system::error_code ec;
  std::string words;
  if (c.last_words) {
    words = c.last_words();
  } else if (answer && !c.answering) {
    words = making_room_answer();
  }
  if (!words.empty()) {
    socket.non_blocking(true, ec);
    if (!ec) socket.write_some(asio::buffer(words), ec);
    socket.shutdown(tcp::socket::shutdown_send, ec);
    std::array<char, 4096> unread{};
    for (int i = 0; i < 16; ++i) {
      socket.read_some(asio::buffer(unread), ec);
      if (ec) break;
    }
  }
  socket.close(ec);
}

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

using SpanBody = bhttp::span_body<const char>;

// The answer's body is written from where it is held (a proxied one is
// shared with the other widgets that asked for it): `answer` must outlive
// the response.
bhttp::response<SpanBody> make_response(unsigned version, bool head_request, const ProxyResponse& answer,
                                        bool keep_alive) {
  bhttp::response<SpanBody> res;
  res.version(version);
  res.result(answer.status);
  for (const auto& h : answer.headers) res.insert(h.name, h.value);
  const bool bodiless_status = answer.status / 100 == 1 || answer.status == 204 || answer.status == 304;
  if (!head_request && !bodiless_status) {
    // No body goes with the others; the remote length was not passed on either.
    const std::string_view bytes = answer.body_bytes();
    res.body() = SpanBody::value_type(bytes.data(), bytes.size());
    res.prepare_payload();
  }
  res.keep_alive(keep_alive);
  return res;
}

// Writes a message step by step; a step that makes no progress within
// `stall` ends the write (a peer that does not read).
// While a step waits the connection may be closed for a newer one: it
// waits on a peer that does not read.
template <class Body>
asio::awaitable<boost::system::error_code> write_with_deadline(beast::tcp_stream& stream,
                                                               bhttp::response<Body>& message, Duration stall,
                                                               const ReclaimBy& reclaim) {
  bhttp::response_serializer<Body> serializer(message);
  boost::system::error_code ec;
  while (!ec && !serializer.is_done()) {
    stream.expires_after(stall);
    const Reclaimable waiting = reclaim.mark();
    auto [wec, n] = co_await bhttp::async_write_some(stream, serializer, kTuple);
    (void)n;
    ec = wec;
  }
  stream.expires_never();
  co_return ec;
}

// Writes bytes step by step, each step within `stall`, as above.
template <class Buffers>
asio::awaitable<boost::system::error_code> write_buffers_with_deadline(beast::tcp_stream& stream,
                                                                       const Buffers& buffers, Duration stall,
                                                                       const ReclaimBy& reclaim) {
  beast::buffers_suffix<Buffers> rest(buffers);
  boost::system::error_code ec;
  while (!ec && beast::buffer_bytes(rest) > 0) {
    stream.expires_after(stall);
    const Reclaimable waiting = reclaim.mark();
    auto [wec, n] = co_await stream.async_write_some(rest, kTuple);
    rest.consume(n);
    ec = wec;
  }
  stream.expires_never();
  co_return ec;
}

// Writes an answer whose body is still arriving: the head, then each piece
// as it comes, with the remote length or chunked. The next piece is asked
// for only once the last one is written, so a widget that stops reading
// stops the remote transfer, and is dropped after the stall limit. A body
// that fails midway ends the connection, the answer cut short.
asio::awaitable<bool> write_passed_on(beast::tcp_stream& stream, const WidgetServeLimits& limits,
                                      const ReclaimBy& reclaim, unsigned version, const ProxyResponse& answer,
                                      bool keep_alive) {
  {
    // The system's buffer for this socket no larger than the window the
    // remote transfer pauses at, so a widget that does not read holds
    // little there too, and clients of many such answers at once do not
    // keep the server copying into buffers while others wait.
    boost::system::error_code ignored;
    stream.socket().set_option(asio::socket_base::send_buffer_size(static_cast<int>(kProxyStreamWindow)), ignored);
  }
  bhttp::response<bhttp::empty_body> head;
  head.version(version);
  head.result(answer.status);
  for (const auto& h : answer.headers) head.insert(h.name, h.value);
  if (answer.stream_length) {
    head.content_length(*answer.stream_length);
  } else if (version >= 11) {
    head.chunked(true);
  } else {
    keep_alive = false;  // the body ends with the connection
  }
  head.keep_alive(keep_alive);
  const bool chunked = head.chunked();
  bhttp::response_serializer<bhttp::empty_body> serializer(head);
  boost::system::error_code ec;
  while (!ec && !serializer.is_header_done()) {
    stream.expires_after(limits.write_stall);
    const Reclaimable waiting = reclaim.mark();
    auto [hec, n] = co_await bhttp::async_write_header(stream, serializer, kTuple);
    (void)n;
    ec = hec;
  }
  stream.expires_never();
  while (!ec) {
    auto taken = answer.stream->next();
    Result<std::string> piece = co_await std::move(taken);
    if (!piece.ok()) co_return false;
    if (piece->empty()) break;
    // Named first: GCC 12 destroys temporaries inside a co_await expression twice.
    if (chunked) {
      const auto chunk = bhttp::make_chunk(asio::buffer(*piece));
      auto written = write_buffers_with_deadline(stream, chunk, limits.write_stall, reclaim);
      ec = co_await std::move(written);
    } else {
      const auto bytes = asio::buffer(*piece);
      auto written = write_buffers_with_deadline(stream, bytes, limits.write_stall, reclaim);
      ec = co_await std::move(written);
    }
  }
  if (!ec && chunked) {
    const auto last = bhttp::make_chunk_last();
    auto written = write_buffers_with_deadline(stream, last, limits.write_stall, reclaim);
    ec = co_await std::move(written);
  }
  co_return !ec && keep_alive;
}

// Writes one answer; false when the connection is to end.
asio::awaitable<bool> write_answer(beast::tcp_stream& stream, const WidgetServeLimits& limits,
                                   const ReclaimBy& reclaim, unsigned version, bool head_request, ProxyResponse answer,
                                   bool keep_alive) {
  const bool bodiless_status = answer.status / 100 == 1 || answer.status == 204 || answer.status == 304;
  if (answer.stream && !head_request && !bodiless_status) {
    auto written = write_passed_on(stream, limits, reclaim, version, answer, keep_alive);
    co_return co_await std::move(written);
  }
  auto res = make_response(version, head_request, answer, keep_alive);
  const boost::system::error_code ec = co_await write_with_deadline(stream, res, limits.write_stall, reclaim);
  co_return !ec && keep_alive;
}

asio::awaitable<bool> write_answer(Connection& conn, const WidgetServeLimits& limits, const ReclaimBy& reclaim,
                                   unsigned version, bool head_request, ProxyResponse answer, bool keep_alive) {
  // From here on a close for a newer connection cannot answer it.
  conn.answering = true;
  auto written = write_answer(conn.stream, limits, reclaim, version, head_request, std::move(answer), keep_alive);
  co_return co_await std::move(written);
}

asio::awaitable<bool> write_answer(Connection& conn, const WidgetServeLimits& limits, const ReclaimBy& reclaim,
                                   const Request& req, ProxyResponse answer, bool keep_alive) {
  auto written = write_answer(conn, limits, reclaim, req.version(), req.method() == bhttp::verb::head,
                              std::move(answer), keep_alive);
  co_return co_await std::move(written);
}

// Reads the rest of a request's body, which must keep the minimum rate and
// arrive within the body limit; `timeout` when it does not. Its bytes are
// held in `held` as they come: no_buffer_space once the budget has no room
// for them. While a read waits the connection may be closed for a newer one.
asio::awaitable<boost::system::error_code> read_body(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                     Parser& parser, UpstreamBudget::BodyBytes& held,
                                                     const WidgetServeLimits& limits, const Clock& clock,
                                                     const ReclaimBy& reclaim) {
  const SteadyClock::time_point start = clock.steady_now();
  std::uint64_t got = 0;
  while (!parser.is_done()) {
    const auto due = progress_deadline(start, got, Duration(limits.body_grace), limits.body_min_rate,
                                       Duration(limits.request_body));
    const SteadyClock::time_point now = clock.steady_now();
    if (due <= now) co_return beast::error::timeout;
    const Reclaimable waiting = reclaim.mark(Wait::request);
    auto read = with_timeout(clock, bhttp::async_read_some(stream, buffer, parser, kTuple), due - now);
    auto outcome = co_await std::move(read);
    if (!outcome) co_return beast::error::timeout;
    auto [ec, n] = *outcome;
    if (ec) co_return ec;
    got += n;
    if (!held.hold(parser.get().body().capacity())) co_return asio::error::no_buffer_space;
  }
  co_return boost::system::error_code{};
}

// How often a request on an upgrade-only place looks for a plain one.
constexpr std::chrono::milliseconds kPlainPlaceRecheck{20};

// A plain place for a request that came on an upgrade-only one, once one
// is free or may be made free, within twice the grace; null when none
// came, or the connection was closed to make room meanwhile (its
// upgrade-only place may go to a newer one).
asio::awaitable<ConnectionSlot> wait_for_plain_place(Connection& conn, ConnectionSlots& slots, Evict evict,
                                                     const WidgetServeLimits& limits, const Clock& clock) {
  const SteadyClock::time_point give_up = clock.steady_now() + 2 * Duration(limits.eviction_grace);
  const Reclaimable held(slots, evict, Wait::request, true);
  ConnectionSlot place = slots.try_take();
  while (!place && !conn.stop_requested && clock.steady_now() < give_up) {
    co_await clock.sleep_for(kPlainPlaceRecheck);
    if (!conn.stop_requested) place = slots.try_take();
  }
  co_return conn.stop_requested ? nullptr : place;
}

// The answer to a head that could not be read, when it deserves one: an
// oversized head 431, a malformed one 400. A peer that went away or ran
// out of time gets nothing.
std::optional<ProxyResponse> answer_to_unreadable_head(const boost::system::error_code& ec) {
  if (ec.category() != bhttp::make_error_code(bhttp::error::header_limit).category()) return std::nullopt;
  if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message) return std::nullopt;
  if (ec == bhttp::error::header_limit) return plain_text_response(431, kHeadTooLargeBody);
  return plain_text_response(400, kMalformedHeadBody);
}

}  // namespace

bool names_this_server(const HttpRequest& req, std::uint16_t port) {
  if (req.count(bhttp::field::host) != 1) return false;
  if (!is_local_host_header(*header_of(req, bhttp::field::host), port)) return false;
  const auto authority = request_target_authority(std::string_view(req.target().data(), req.target().size()));
  return !authority || is_local_host_header(*authority, port);
}

bool from_foreign_origin(const HttpRequest& req, std::uint16_t port) {
  const std::size_t origins = req.count(bhttp::field::origin);
  if (origins == 0) return false;
  return origins > 1 || !is_local_origin(*header_of(req, bhttp::field::origin), port);
}

HandshakeRequest handshake_of(const HttpRequest& req) {
  HandshakeRequest hs;
  hs.method = std::string_view(req.method_string().data(), req.method_string().size());
  hs.version = req.version();
  hs.connection = header_of(req, bhttp::field::connection);
  hs.upgrade = header_of(req, bhttp::field::upgrade);
  hs.websocket_version = header_of(req, bhttp::field::sec_websocket_version);
  hs.websocket_key = header_of(req, bhttp::field::sec_websocket_key);
  hs.websocket_key_repeated = req.count(bhttp::field::sec_websocket_key) > 1;
  return hs;
}

bool is_foreign_post(const HttpRequest& req, std::uint16_t port, const ProxyRequest& preq) {
  return proxy_accepts(preq.method, preq.path_and_query) && proxy_forwards_body(preq.method) &&
         from_foreign_origin(req, port);
}

ProxyRequest proxy_request_of(const HttpRequest& req, std::string path_and_query) {
  ProxyRequest out;
  out.method = std::string(req.method_string());
  out.path_and_query = std::move(path_and_query);
  for (const auto& field : req) out.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  return out;
}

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

ConnectionSlots::ConnectionSlots(std::size_t http_limit, std::size_t widget_limit, std::size_t upgrade_limit,
                                 Duration grace, Duration remote_grace, const Clock& clock,
                                 std::shared_ptr<ListenerStatus> status)
    : http_limit_(http_limit),
      widget_limit_(widget_limit),
      upgrade_limit_(upgrade_limit),
      grace_(grace),
      remote_grace_(remote_grace),
      clock_(clock),
      status_(std::move(status)) {}

namespace {

// Gives a place back when the last copy of the slot goes; the slots may be
// gone by then (a connection outliving its listener).
class PlaceRelease {
 public:
  explicit PlaceRelease(std::function<void()> release) : release_(std::move(release)) {}
  PlaceRelease(const PlaceRelease&) = delete;
  PlaceRelease& operator=(const PlaceRelease&) = delete;
  ~PlaceRelease() { release_(); }

 private:
  std::function<void()> release_;
};

}  // namespace

ConnectionSlot ConnectionSlots::take_locked(bool upgrade_only) {
  std::size_t ConnectionSlots::*open = upgrade_only ? &ConnectionSlots::upgrade_open_ : &ConnectionSlots::http_open_;
  ++(this->*open);
  status_->connections.fetch_add(1);
  return std::make_shared<const PlaceRelease>([weak = weak_from_this(), status = status_, open] {
    status->connections.fetch_sub(1);
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mutex_);
      --((*self).*open);
    }
  });
}

ConnectionSlot ConnectionSlots::take(bool upgrade_only) {
  Evict evict;
  bool answer = false;
  ConnectionSlot slot;
  {
    std::lock_guard lock(mutex_);
    if (upgrade_only ? upgrade_open_ >= upgrade_limit_ : http_open_ >= http_limit_) {
      const auto victim = evictable_locked(upgrade_only);
      if (!victim) return nullptr;
      // The place goes to the newcomer at once; the count is over the cap
      // only until the evicted connection has let go of its place.
      auto it = waiting_.find(*victim);
      evict = std::move(it->second.evict);
      answer = owes_answer(it->second.wait);
      waiting_.erase(it);
    }
    slot = take_locked(upgrade_only);
  }
  if (evict) evict(answer);
  return slot;
}

ConnectionSlot ConnectionSlots::try_take() { return take(false); }

ConnectionSlot ConnectionSlots::try_take_upgrade_only() { return take(true); }

bool ConnectionSlots::upgrade_place_free() const {
  std::lock_guard lock(mutex_);
  return upgrade_open_ < upgrade_limit_ || evictable_locked(true);
}

ConnectionSlot ConnectionSlots::try_take_widget() {
  std::lock_guard lock(mutex_);
  if (widget_open_ >= widget_limit_) return nullptr;
  ++widget_open_;
  status_->connections.fetch_add(1);
  status_->widget_links.fetch_add(1);
  return std::make_shared<const PlaceRelease>([weak = weak_from_this(), status = status_] {
    status->connections.fetch_sub(1);
    status->widget_links.fetch_sub(1);
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mutex_);
      --self->widget_open_;
    }
  });
}

namespace {

// The order in which waiting connections make room; waits of one rank go
// by their age alone.
std::uint8_t rank_of(Wait wait) {
  switch (wait) {
    case Wait::partial_head:
      return 0;
    case Wait::silent:
      return 1;
    case Wait::peer:
    case Wait::request:
      return 2;
    case Wait::remote:
      return 3;
  }
  return 3;
}
constexpr std::uint8_t kRanks = 4;

}  // namespace

std::optional<ConnectionSlots::WaitKey> ConnectionSlots::evictable_locked(bool upgrade_only) const {
  const auto now = clock_.steady_now();
  // The oldest of the first rank whose oldest may go: a part of a head at
  // once, the others after their grace.
  for (std::uint8_t rank = 0; rank < kRanks; ++rank) {
    auto it = waiting_.lower_bound({upgrade_only, rank, 0});
    if (it == waiting_.end() || std::get<0>(it->first) != upgrade_only || std::get<1>(it->first) != rank) continue;
    if (rank == rank_of(Wait::partial_head)) return it->first;
    if (now - it->second.since >= (rank == rank_of(Wait::remote) ? remote_grace_ : grace_)) return it->first;
  }
  return std::nullopt;
}

bool ConnectionSlots::full() const {
  std::lock_guard lock(mutex_);
  return http_open_ >= http_limit_ && !evictable_locked(false);
}

std::size_t ConnectionSlots::open() const {
  std::lock_guard lock(mutex_);
  return http_open_;
}

ConnectionSlots::WaitKey ConnectionSlots::waiting(Evict evict, Wait wait, bool upgrade_only) {
  std::lock_guard lock(mutex_);
  const WaitKey key{upgrade_only, rank_of(wait), next_waiting_++};
  waiting_.emplace(key, Waiting{std::move(evict), clock_.steady_now(), wait});
  return key;
}

void ConnectionSlots::stop_waiting(const WaitKey& key) {
  std::lock_guard lock(mutex_);
  waiting_.erase(key);
}

UpstreamBudget::UpstreamBudget(std::size_t fetches, std::size_t kept_for_fetches, std::size_t bytes,
                               std::shared_ptr<std::atomic<std::size_t>> body_bytes)
    : fetches_(fetches),
      kept_(std::min(kept_for_fetches, fetches)),
      bytes_(std::max(bytes, kProxyFetchBytes + kProxyMaxRequestBody)),
      body_bytes_(std::move(body_bytes)) {}

std::shared_ptr<UpstreamBudget> UpstreamBudget::for_descriptor_limit(
    std::uint64_t soft, const WidgetServeLimits& limits, std::shared_ptr<std::atomic<std::size_t>> body_bytes) {
  // Never so few that a widget's page cannot load.
  constexpr std::size_t kFewest = 8;
  std::size_t fetches = limits.max_upstream;
  if (fetches == 0) {
    const std::uint64_t taken = std::uint64_t{limits.max_connections} + limits.upgrade_places +
                                limits.max_widget_links + limits.descriptor_reserve;
    const std::uint64_t left = soft > taken ? (soft - taken) / kProxyDescriptorsPerFetch : 0;
    fetches = static_cast<std::size_t>(std::min<std::uint64_t>(left, 1U << 16));
  }
  fetches = std::max(fetches, kFewest);
  return std::make_shared<UpstreamBudget>(fetches, std::min(limits.upstream_kept_for_fetches, fetches / 2),
                                          limits.held_answer_bytes, std::move(body_bytes));
}

std::shared_ptr<UpstreamBudget::Ticket> UpstreamBudget::try_fetch() {
  {
    std::lock_guard lock(mutex_);
    if (open_ >= fetches_ || bytes_taken_ + kProxyFetchBytes > bytes_) return nullptr;
    ++open_;
    bytes_taken_ += kProxyFetchBytes;
  }
  return std::make_shared<Ticket>(shared_from_this(), kProxyFetchBytes);
}

bool UpstreamBudget::hold_answer(Ticket& ticket, const ProxyResponse& answer) {
  std::lock_guard lock(mutex_);
  if (answer.stream) {
    // It goes on reading from the remote site: everything stays taken.
    if (ticket.held_) return true;
    if (held_ >= fetches_ - kept_) return false;
    ++held_;
    ticket.held_ = true;
    return true;
  }
  // Read whole: the transfer is over, and the body is all it holds.
  if (ticket.fetching_) {
    ticket.fetching_ = false;
    --open_;
  }
  const std::size_t body = std::min(answer.body_bytes().size(), ticket.bytes_);
  bytes_taken_ -= ticket.bytes_ - body;
  ticket.bytes_ = body;
  return true;
}

UpstreamBudget::Ticket::~Ticket() {
  std::lock_guard lock(budget_->mutex_);
  if (fetching_) --budget_->open_;
  if (held_) --budget_->held_;
  budget_->bytes_taken_ -= bytes_;
}

bool UpstreamBudget::BodyBytes::hold(std::size_t total) {
  if (total <= bytes_) return true;
  const std::size_t more = total - bytes_;
  {
    std::lock_guard lock(budget_->mutex_);
    if (budget_->bytes_taken_ + more > budget_->bytes_) return false;
    budget_->bytes_taken_ += more;
  }
  bytes_ = total;
  if (budget_->body_bytes_) budget_->body_bytes_->fetch_add(more);
  return true;
}

void UpstreamBudget::BodyBytes::release() {
  if (bytes_ == 0) return;
  {
    std::lock_guard lock(budget_->mutex_);
    budget_->bytes_taken_ -= bytes_;
  }
  if (budget_->body_bytes_) budget_->body_bytes_->fetch_sub(bytes_);
  bytes_ = 0;
}

std::optional<std::uint64_t> ReportThrottle::count(SteadyClock::time_point now) {
  std::lock_guard lock(mutex_);
  ++pending_;
  if (last_ && now - *last_ < interval_) return std::nullopt;
  last_ = now;
  return std::exchange(pending_, 0);
}

LinkGuessGuard::LinkGuessGuard(std::size_t burst, Duration refill, Duration max_penalty)
    : burst_span_(refill * static_cast<std::int64_t>(burst)),
      refill_(refill),
      max_penalty_(max_penalty),
      reports_(std::chrono::minutes(1)) {}

Duration LinkGuessGuard::refused(SteadyClock::time_point now) {
  std::lock_guard lock(mutex_);
  // `due_` runs ahead of now by one refill per refusal and falls back with
  // time; what lies beyond the burst's span is the wait.
  SteadyClock::time_point due = due_ && *due_ > now ? *due_ : now;
  due += refill_;
  Duration wait = due - now - burst_span_;
  if (wait < Duration::zero()) wait = Duration::zero();
  if (wait > max_penalty_) {
    wait = max_penalty_;
    due = now + burst_span_ + max_penalty_;
  }
  due_ = due;
  ++refused_;
  if (wait > Duration::zero()) ++held_back_;
  if (wait > Duration::zero() && reports_.count(now))
    ZLOG_WARN(kLogTarget, fmt::format("unknown runtime links refused: {} since the last report, {} of them held back",
                                      std::exchange(refused_, 0), std::exchange(held_back_, 0)));
  return wait;
}

asio::awaitable<void> serve_http_connection(std::shared_ptr<const WidgetRouter> router, tcp::socket socket,
                                            std::shared_ptr<ConnectionTracker> tracker, ConnectionSlot slot,
                                            bool upgrade_only) {
  auto conn = std::make_shared<Connection>(std::move(socket), std::move(slot));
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
  // Makes room for a newer connection while this one only waits.
  auto evict = [weak, strand](bool answer) {
    asio::post(strand, [weak, answer] {
      if (auto c = weak.lock()) close_to_make_room(*c, answer);
    });
  };
  const WidgetServeLimits& limits = router->limits;
  const Clock& clock = router->server->clock();
  net::ConnectionSlots& slots = *router->slots;
  ReclaimBy reclaim{&slots, evict, upgrade_only};

  beast::flat_buffer buffer;
  // An HTTP/2 client with prior knowledge opens with its preface; the
  // bytes read to tell are the first request's either way.
  {
    conn->idle = true;
    conn->stream.expires_after(limits.request_head);
    boost::system::error_code ec;
    for (;;) {
      const std::string_view seen(static_cast<const char*>(buffer.data().data()), buffer.size());
      const std::size_t n = std::min(seen.size(), kHttp2Preface.size());
      if (seen.substr(0, n) != kHttp2Preface.substr(0, n) || n == kHttp2Preface.size()) break;
      const auto waiting = slots.waiting(evict, seen.empty() ? Wait::silent : Wait::partial_head, upgrade_only);
      auto [rec, rn] = co_await conn->stream.async_read_some(buffer.prepare(4096), kTuple);
      slots.stop_waiting(waiting);
      buffer.commit(rn);
      if (rec) {
        ec = rec;
        break;
      }
    }
    conn->stream.expires_never();
    conn->idle = false;
    if (ec) co_return;  // gone or out of time before a whole line came
    if (std::string_view(static_cast<const char*>(buffer.data().data()), buffer.size()).starts_with(kHttp2Preface)) {
      if (upgrade_only) co_return;  // no widget: it cannot upgrade here
      auto served = serve_http2_connection(
          router, Http2Connection{conn->stream, buffer, conn->stop_requested, conn->idle, evict, conn->last_words});
      co_await std::move(served);
      co_return;
    }
  }
  while (!conn->stop_requested) {
    Parser parser;
    parser.header_limit(static_cast<std::uint32_t>(kMaxRequestHeaderBytes));
    // The body's limit applies once we decide to read it; the head alone
    // must not fail on a large announced length.
    parser.body_limit(boost::none);
    conn->idle = true;
    conn->answering = false;
    // Between requests it waits on its peer; with part of a head it is
    // no widget about to upgrade (see Wait).
    const std::string_view held(static_cast<const char*>(buffer.data().data()), buffer.size());
    const bool partial = !held.empty() && held.find("\r\n\r\n") == std::string_view::npos;
    const auto waiting = slots.waiting(evict, partial ? Wait::partial_head : Wait::peer, upgrade_only);
    conn->stream.expires_after(limits.request_head);
    auto [ec, n] = co_await bhttp::async_read_header(conn->stream, buffer, parser, kTuple);
    (void)n;
    conn->stream.expires_never();
    slots.stop_waiting(waiting);
    conn->idle = false;
    if (ec) {
      if (auto answer = answer_to_unreadable_head(ec))
        co_await write_answer(*conn, limits, reclaim, 11, false, std::move(*answer), false);
      break;
    }

    Request& req = parser.get();
    const std::string target = request_path_and_query(std::string_view(req.target().data(), req.target().size()));
    // A request whose body we do not read leaves the connection out of step;
    // an upgrade-only place is for one request.
    auto keep_alive = [&] { return req.keep_alive() && parser.is_done() && !conn->stop_requested && !upgrade_only; };

    if (upgrade_only && !is_realtime_route(target)) {
      // A widget's page load that came while every plain place was busy
      // waits a while for one to make room (as the queue behind it does),
      // rather than be refused at once.
      auto waiting = wait_for_plain_place(*conn, slots, evict, limits, clock);
      if (ConnectionSlot place = co_await std::move(waiting)) {
        conn->slot = std::move(place);
        upgrade_only = false;
        reclaim.upgrade_only = false;
      } else {
        if (conn->stop_requested) break;
        co_await write_answer(*conn, limits, reclaim, req,
                              plain_text_response(kUpgradeOnlyStatus, kUpgradeOnlyBody), false);
        break;
      }
    }

    if (!names_this_server(req, router->port)) {
      if (!co_await write_answer(*conn, limits, reclaim, req, plain_text_response(kBadHostStatus, kBadHostBody),
                                 keep_alive()))
        break;
      continue;
    }

    if (is_realtime_route(target)) {
      std::optional<RuntimeLink> link;
      std::optional<HandshakeRefusal> refusal = check_websocket_handshake(handshake_of(req));
      // A foreign page learns nothing of the codes: it is refused before
      // any lookup.
      if (!refusal && from_foreign_origin(req, router->port)) refusal = HandshakeRefusal{kBadOriginStatus, kBadOriginBody};
      Duration penalty = Duration::zero();
      if (!refusal) {
        const auto code = parse_realtime_link_code(target);
        if (code) link = router->server->find_runtime_link(*code);
        if (!link) {
          penalty = router->guesses->refused(clock.steady_now());
          refusal = HandshakeRefusal{404, "unknown runtime link"};
        }
      }
      ConnectionSlot link_place;
      if (!refusal) {
        link_place = slots.try_take_widget();
        if (!link_place) refusal = HandshakeRefusal{kWidgetLinksFullStatus, kWidgetLinksFullBody};
      }
      if (refusal) {
        bool go_on = keep_alive();
        if (penalty > Duration::zero()) {
          // A held-back refusal waits like an idle connection, which may
          // be closed for a newer one, and ends its connection.
          go_on = false;
          conn->idle = true;
          const auto held = slots.waiting(evict, Wait::request, upgrade_only);
          co_await clock.sleep_for(penalty);
          slots.stop_waiting(held);
          conn->idle = false;
          if (conn->stop_requested) break;
        }
        ProxyResponse answer = plain_text_response(refusal->status, std::string(refusal->body));
        if (!co_await write_answer(*conn, limits, reclaim, req, std::move(answer), go_on)) break;
        continue;
      }

      // From here on the connection is a widget's, outside the HTTP drain
      // and on a widget link's place.
      ticket.release();
      conn->slot.reset();
      auto key = std::make_shared<const LinkKey>(router->server->derive_link_key(link->code));
      auto ws = std::make_shared<WsStream>(std::move(conn->stream));
      // Frames that came right behind the request are the session's.
      if (buffer.size() > 0) {
        auto& pending = ws->next_layer().next_layer().buffer();
        pending.commit(asio::buffer_copy(pending.prepare(buffer.size()), buffer.data()));
        buffer.consume(buffer.size());
      }
      ws->set_option(websocket::stream_base::decorator(
          [](websocket::response_type& res) { res.set(bhttp::field::server, kServerName); }));
      ws->read_message_max(kMaxInboundMessageBytes);
      ws->auto_fragment(false);
      // The stream's own timer from here on: the opening and closing
      // handshakes get the write limit, and a widget silent for the idle
      // limit (pinged halfway) is dropped, also one stalled mid-frame.
      websocket::stream_base::timeout timeouts;
      timeouts.handshake_timeout = limits.write_stall;
      timeouts.idle_timeout = limits.widget_idle;
      timeouts.keep_alive_pings = true;
      ws->set_option(timeouts);
      auto [aec] = co_await ws->async_accept(req, kTuple);
      if (aec) co_return;  // the widget went away before the switch
      auto session = widget_ws_session(ws, std::move(*link), router->server, std::move(key), limits,
                                       std::move(link_place));
      asio::co_spawn(ws->get_executor(), std::move(session), [](std::exception_ptr error) {
        if (error) detail::report_task_failure("widget-session", error);
      });
      co_return;
    }

    // The page proxy, its checks in its own order: method, target, body.
    ProxyRequest preq = proxy_request_of(req, target);
    std::optional<std::string> proxy_target = router->server->proxy_target();
    // The one request that changes something remotely must be the widget
    // page's own, not a form of another site posted here.
    if (is_foreign_post(req, router->port, preq)) {
      if (!co_await write_answer(*conn, limits, reclaim, req, plain_text_response(kBadOriginStatus, kBadOriginBody),
                                 keep_alive()))
        break;
      continue;
    }
    // The body takes its bytes from the remote site's budget until it has
    // been forwarded, before any is read: its announced length, else (a
    // chunked one) the largest body.
    UpstreamBudget::BodyBytes body_held(router->upstream);
    if (proxy_accepts(preq.method, preq.path_and_query) && proxy_target && proxy_forwards_body(preq.method) &&
        !parser.is_done()) {
      const auto length = parser.content_length();
      if ((!length || *length <= kProxyMaxRequestBody) && !body_held.hold(length.value_or(kProxyMaxRequestBody))) {
        co_await write_answer(*conn, limits, reclaim, req,
                              plain_text_response(kUpstreamBusyStatus, kUpstreamBusyBody), false);
        break;
      }
      if (auto expect = header_of(req, bhttp::field::expect); expect && beast::iequals(*expect, "100-continue")) {
        bhttp::response<bhttp::empty_body> go_on{bhttp::status::continue_, req.version()};
        if (co_await write_with_deadline(conn->stream, go_on, limits.write_stall, reclaim)) break;
      }
      // The parser checks an announced length against its limit only with
      // the head; chunked bodies are checked as they arrive.
      parser.body_limit(kProxyMaxRequestBody);
      boost::system::error_code bec;
      if (length && *length > kProxyMaxRequestBody) {
        bec = bhttp::error::body_limit;
      } else {
        auto reading = read_body(conn->stream, buffer, parser, body_held, limits, clock, reclaim);
        bec = co_await std::move(reading);
      }
      if (bec) {
        // A body given up for its pace, or for the budget, is told so; the
        // connection ends, out of step with the rest of the body.
        ProxyResponse answer = bec == beast::error::timeout
                                   ? plain_text_response(kRequestTimeoutStatus, kRequestTimeoutBody)
                               : bec == asio::error::no_buffer_space
                                   ? plain_text_response(kUpstreamBusyStatus, kUpstreamBusyBody)
                                   : plain_text_response(400, "proxy body read failed: " + bec.message());
        co_await write_answer(*conn, limits, reclaim, req, std::move(answer), false);
        break;
      }
    }
    // A request to the remote site needs its descriptors and bytes of the
    // budget; its answer keeps what it holds of them until it is written.
    std::shared_ptr<UpstreamBudget::Ticket> upstream;
    if (proxy_accepts(preq.method, preq.path_and_query) && proxy_target) {
      upstream = router->upstream->try_fetch();
      if (!upstream) {
        if (!co_await write_answer(*conn, limits, reclaim, req,
                                   plain_text_response(kUpstreamBusyStatus, kUpstreamBusyBody), keep_alive()))
          break;
        continue;
      }
    }
    preq.body = std::move(req.body());
    ProxyResponse answer;
    {
      // A request that waits on a slow remote site may be closed for a
      // newer connection too (answered 503); the fetch goes on for whoever
      // shares it, and one that only waits for another's stops waiting.
      const Reclaimable waiting = reclaim.mark(Wait::remote);
      auto forwarded = router->proxy->forward(std::move(proxy_target), std::move(preq), conn->evicted);
      answer = co_await std::move(forwarded);
    }
    body_held.release();
    if (conn->stop_requested && !conn->slot) break;
    if (upstream && !router->upstream->hold_answer(*upstream, answer)) {
      answer = plain_text_response(kUpstreamBusyStatus, kUpstreamBusyBody);
      upstream.reset();
    }
    if (!co_await write_answer(*conn, limits, reclaim, req, std::move(answer), keep_alive())) break;
  }

  // Let the peer read the last answer before the socket goes.
  boost::system::error_code ignored;
  conn->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace net
}  // namespace zelto::widget
