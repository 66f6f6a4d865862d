#pragma once
// Internal to the widget server's serving side: the Beast types that the
// serve task, the router and the widget session share. Included only by
// server.cpp, routes.cpp and session.cpp, so Beast stays out of the public
// headers.

#include "gathered_writes.hpp"
#include "widget_server/lib.hpp"
#include "widget_server/protocol.hpp"
#include "widget_server/proxy.hpp"
#include "widget_server/routes.hpp"

#include "core/event.hpp"

#include "core/clock.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffered_read_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

namespace zelto::widget {

struct ListenerStatus;

namespace net {
using tcp = boost::asio::ip::tcp;
/// A widget's socket after the upgrade: reads first take the bytes that
/// came behind the upgrade request, then the socket's.
using WsSocket = boost::beast::buffered_read_stream<boost::beast::tcp_stream, boost::beast::flat_buffer>;
/// Its writer sends the frames it finds queued in one write.
using WsLayer = GatheredWrites<WsSocket>;
using WsStream = boost::beast::websocket::stream<WsLayer>;
}  // namespace net

}  // namespace zelto::widget

namespace boost::beast {
// The closing handshake's teardown for the widget layer: what it holds goes
// out first, then that of its socket.
inline void teardown(role_type role, zelto::widget::net::WsLayer& layer, error_code& ec) {
  using websocket::teardown;
  if (layer.held() > 0) {
    layer.flush(ec);
    if (ec) return;
  }
  teardown(role, layer.next_layer().next_layer(), ec);
}
template <class TeardownHandler>
void async_teardown(role_type role, zelto::widget::net::WsLayer& layer, TeardownHandler&& handler) {
  using websocket::async_teardown;
  if (layer.held() == 0) {
    async_teardown(role, layer.next_layer().next_layer(), std::forward<TeardownHandler>(handler));
    return;
  }
  layer.async_flush([role, &layer, handler = std::forward<TeardownHandler>(handler)](error_code ec) mutable {
    if (ec) return std::move(handler)(ec);
    using websocket::async_teardown;
    async_teardown(role, layer.next_layer().next_layer(), std::move(handler));
  });
}
}  // namespace boost::beast

namespace zelto::widget {

namespace net {

/// Held by a connection for its whole life, WebSocket included; the count
/// of ListenerStatus::connections goes down when the last copy goes.
using ConnectionSlot = std::shared_ptr<const void>;

/// What a connection waits for while it may be closed to make room for a
/// newer one. At the cap a part of a head goes first, at once: no client
/// stops in the middle of its request head, so such a connection is no
/// widget about to upgrade. The others go only once they have waited their
/// grace: first those that have sent nothing, then those waiting on their
/// peer (its next request, the rest of a body, the reading of an answer, a
/// held-back refusal), then requests waiting for the remote site (which
/// have a grace of their own).
enum class Wait : std::uint8_t {
  partial_head,
  silent,
  /// Its next request, or its peer's reading of an answer.
  peer,
  /// The rest of a request's body, or a refusal that is held back.
  request,
  /// The remote site's answer to its request.
  remote,
};
/// Whether a connection closed during `wait` has a request it is owed an
/// answer to (which goes out before the close).
inline bool owes_answer(Wait wait) { return wait == Wait::partial_head || wait == Wait::request || wait == Wait::remote; }

/// Closes a connection to make room for a newer one (from any thread);
/// `answer`: it has a request it is owed an answer to.
using Evict = std::function<void(bool answer)>;

/// The connection places. Plain HTTP connections and widget links have a
/// budget each, so clients that never upgrade cannot keep widgets out, and
/// a plain connection that is only waiting (see Wait) can be closed to make
/// room for a new one: the one that has waited longest goes first.
/// Both are counted in ListenerStatus::connections, widget links also in
/// ListenerStatus::widget_links.
class ConnectionSlots : public std::enable_shared_from_this<ConnectionSlots> {
 public:
  /// A waiting connection is closed for a newer one only once it has
  /// waited `grace` (one with part of a head at once), so a widget always
  /// has that long to send its upgrade.
  /// `upgrade_limit` places beyond the cap are for connections accepted
  /// while every plain place is busy; such a connection may upgrade, or
  /// wait a while for a plain place. A request waiting for the remote site
  /// has `remote_grace`.
  ConnectionSlots(std::size_t http_limit, std::size_t widget_limit, std::size_t upgrade_limit, Duration grace,
                  Duration remote_grace, const Clock& clock, std::shared_ptr<ListenerStatus> status);
  /// A place for a new plain connection. At the cap the connection that has
  /// waited longest is closed and its place handed over; null when every
  /// place holds a connection that may not be closed yet.
  ConnectionSlot try_take();
  /// A place for a connection that may only upgrade to a widget link, for
  /// when try_take() found none; at its own cap the upgrade-only connection
  /// that has waited longest makes room. Null when none may.
  ConnectionSlot try_take_upgrade_only();
  /// Whether try_take_upgrade_only() would find a place now.
  bool upgrade_place_free() const;
  /// A widget link's place for a connection that upgrades; null at the cap.
  ConnectionSlot try_take_widget();
  /// Plain connections at their cap, and none may be closed for a new one.
  bool full() const;
  std::size_t open() const;
  std::size_t limit() const { return http_limit_; }

  /// Notes a connection that waits for `wait`; `evict` closes it (from any
  /// thread). Within each kind of wait, the one that has waited longest
  /// goes first. Returns the key that `stop_waiting` takes.
  /// Upgrade-only connections make room only for one another.
  // Upgrade-only or not, the rank of the wait, then the order of waiting.
  using WaitKey = std::tuple<bool, std::uint8_t, std::uint64_t>;
  WaitKey waiting(Evict evict, Wait wait, bool upgrade_only = false);
  void stop_waiting(const WaitKey& key);

 private:
  ConnectionSlot take(bool upgrade_only);
  ConnectionSlot take_locked(bool upgrade_only);
  // The waiting connection to close for a new one now, if any.
  std::optional<WaitKey> evictable_locked(bool upgrade_only) const;
  std::size_t http_limit_;
  std::size_t widget_limit_;
  std::size_t upgrade_limit_;
  std::size_t upgrade_open_ = 0;
  Duration grace_;
  Duration remote_grace_;
  const Clock& clock_;
  std::shared_ptr<ListenerStatus> status_;
  mutable std::mutex mutex_;
  std::size_t http_open_ = 0;
  std::size_t widget_open_ = 0;
  struct Waiting {
    Evict evict;
    SteadyClock::time_point since;
    Wait wait;
  };
  std::map<WaitKey, Waiting> waiting_;
  std::uint64_t next_waiting_ = 1;
};

/// Notes a connection as reclaimable (see ConnectionSlots::waiting) for as
/// long as it lives; `since` is when it was made.
class Reclaimable {
 public:
  Reclaimable() = default;
  Reclaimable(ConnectionSlots& slots, const Evict& evict, Wait wait, bool upgrade_only = false)
      : slots_(&slots), key_(slots.waiting(evict, wait, upgrade_only)) {}
  Reclaimable(Reclaimable&& other) noexcept : slots_(std::exchange(other.slots_, nullptr)), key_(other.key_) {}
  Reclaimable& operator=(Reclaimable&& other) noexcept {
    if (this != &other) {
      release();
      slots_ = std::exchange(other.slots_, nullptr);
      key_ = other.key_;
    }
    return *this;
  }
  ~Reclaimable() { release(); }
  void release() {
    if (slots_ != nullptr) std::exchange(slots_, nullptr)->stop_waiting(key_);
  }
  explicit operator bool() const { return slots_ != nullptr; }

 private:
  ConnectionSlots* slots_ = nullptr;
  ConnectionSlots::WaitKey key_{};
};

/// When a transfer that must keep a minimum rate has to have `bytes` in:
/// `grace` after its start plus the time `bytes` take at `rate` bytes a
/// second, and never later than `limit` after its start. A rate of 0 sets
/// only the limit.
inline SteadyClock::time_point progress_deadline(SteadyClock::time_point start, std::uint64_t bytes, Duration grace,
                                                 std::size_t rate, Duration limit) {
  const SteadyClock::time_point last = start + limit;
  if (rate == 0) return last;
  const auto earned = std::chrono::nanoseconds(bytes * 1'000'000'000ULL / rate);
  return std::min(last, start + grace + std::chrono::duration_cast<Duration>(earned));
}

/// What a connection passes to the steps that may wait on its peer: the
/// connection places, and how to close it for a newer connection.
struct ReclaimBy {
  ConnectionSlots* slots = nullptr;
  Evict evict;
  bool upgrade_only = false;
  Reclaimable mark(Wait wait = Wait::peer) const {
    return slots != nullptr ? Reclaimable(*slots, evict, wait, upgrade_only) : Reclaimable();
  }
};

/// What requests to the remote site may hold at once across the server:
/// descriptors and bytes. A fetch in progress holds the descriptors one
/// fetch may open (kProxyDescriptorsPerFetch) and the most bytes it may
/// read before its answer goes (kProxyFetchBytes). Once it is answered, an
/// answer read whole gives its descriptors back and keeps its body's bytes
/// until it is written; one passed on as it arrives keeps both. A client
/// that does not read makes either last the write stall, so a fetch that
/// finds too few of either left is refused. Passed-on answers may not take
/// the fetches' descriptors of the last `kept_for_fetches`, so widgets'
/// pages still load while the rest are held. Request bodies take their
/// bytes from the same budget as they are read (BodyBytes), so that a
/// client cannot hold many bodies that never end either.
class UpstreamBudget : public std::enable_shared_from_this<UpstreamBudget> {
 public:
  UpstreamBudget(std::size_t fetches, std::size_t kept_for_fetches, std::size_t bytes,
                 std::shared_ptr<std::atomic<std::size_t>> body_bytes = nullptr);
  /// The budget for a soft descriptor limit of `soft`: what is left beside
  /// every connection place, widget link and the rest of the program, and
  /// the limits' bytes. `body_bytes`, when given, shows what request bodies
  /// hold of it.
  static std::shared_ptr<UpstreamBudget> for_descriptor_limit(
      std::uint64_t soft, const WidgetServeLimits& limits,
      std::shared_ptr<std::atomic<std::size_t>> body_bytes = nullptr);
  /// One fetch's place, held until the last copy goes; null when the
  /// descriptors or the bytes of one more are not left.
  class Ticket;
  std::shared_ptr<Ticket> try_fetch();
  /// Turns a fetch's place into its answer's, kept until the answer is
  /// written; false when a passed-on answer would pass its share of the
  /// fetches (the place is to be dropped then).
  bool hold_answer(Ticket& ticket, const ProxyResponse& answer);
  /// What one request's body holds while it is read and forwarded.
  class BodyBytes;
  std::size_t fetches() const { return fetches_; }
  std::size_t answers() const { return fetches_ - kept_; }

 private:
  std::size_t fetches_;
  std::size_t kept_;
  std::size_t bytes_;
  std::shared_ptr<std::atomic<std::size_t>> body_bytes_;
  std::mutex mutex_;
  std::size_t open_ = 0;
  std::size_t held_ = 0;
  std::size_t bytes_taken_ = 0;
};

class UpstreamBudget::Ticket {
 public:
  Ticket(std::shared_ptr<UpstreamBudget> budget, std::size_t bytes) : budget_(std::move(budget)), bytes_(bytes) {}
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;
  ~Ticket();

 private:
  friend class UpstreamBudget;
  std::shared_ptr<UpstreamBudget> budget_;
  // Its descriptors, and whether they count as a passed-on answer's.
  bool fetching_ = true;
  bool held_ = false;
  std::size_t bytes_;
};

class UpstreamBudget::BodyBytes {
 public:
  explicit BodyBytes(std::shared_ptr<UpstreamBudget> budget) : budget_(std::move(budget)) {}
  BodyBytes(const BodyBytes&) = delete;
  BodyBytes& operator=(const BodyBytes&) = delete;
  ~BodyBytes() { release(); }
  /// Holds `total` bytes in all (never fewer than it holds); false, and
  /// nothing more taken, when the budget has not that many left.
  bool hold(std::size_t total);
  /// Gives back what it holds.
  void release();

 private:
  std::shared_ptr<UpstreamBudget> budget_;
  std::size_t bytes_ = 0;
};

/// Lets a repeated log line through at most once per interval and counts
/// the events it stands for.
class ReportThrottle {
 public:
  explicit ReportThrottle(Duration interval) : interval_(interval) {}
  /// Counts one event; the events since the last report when one is due.
  std::optional<std::uint64_t> count(SteadyClock::time_point now);

 private:
  std::mutex mutex_;
  Duration interval_;
  std::optional<SteadyClock::time_point> last_;
  std::uint64_t pending_ = 0;
};

/// The guard against guessing link codes, one per listener so that a
/// rebind does not start it over. A code that is in the table is never
/// held back: only unknown codes pay. Within the burst an unknown code is
/// refused at once; past it each refusal waits for the next token (a
/// virtual schedule one refill apart, at most `max_penalty` ahead), and
/// its connection ends after the answer, so a guesser gets its answers no
/// faster than the refill however many connections it opens at once.
class LinkGuessGuard {
 public:
  LinkGuessGuard(std::size_t burst, Duration refill, Duration max_penalty);
  /// Counts one unknown code refused now; how long its answer waits.
  Duration refused(SteadyClock::time_point now);

 private:
  std::mutex mutex_;
  Duration burst_span_;
  Duration refill_;
  Duration max_penalty_;
  std::optional<SteadyClock::time_point> due_;
  std::uint64_t refused_ = 0;
  std::uint64_t held_back_ = 0;
  ReportThrottle reports_;
};

}  // namespace net

/// What every request handler of one serve task reads.
struct WidgetRouter {
  std::shared_ptr<WidgetServer> server;
  std::shared_ptr<const WidgetProxy> proxy;
  /// The port being served, for the Host and Origin checks.
  std::uint16_t port = 0;
  WidgetServeLimits limits;
  std::shared_ptr<net::LinkGuessGuard> guesses;
  std::shared_ptr<net::ConnectionSlots> slots;
  std::shared_ptr<net::UpstreamBudget> upstream;
};

namespace net {

/// The plain HTTP connections of one serve task, so that a stop can ask
/// each to finish: idle ones end at once, busy ones after their answer.
/// Connections that switched to WebSocket leave the set.
class ConnectionTracker {
 public:
  /// Adds a connection; `stop` is called (from any thread) when the server
  /// stops, at once when it has stopped already. Returns its id.
  std::uint64_t add(std::function<void()> stop);
  void remove(std::uint64_t id);
  /// Asks every connection to finish; later ones are asked as they come.
  void stop_all();
  /// Returns once stop_all() was called and every connection has left.
  boost::asio::awaitable<void> drained() const;

 private:
  void check_drained_locked();
  std::mutex mutex_;
  std::map<std::uint64_t, std::function<void()>> stops_;
  std::uint64_t next_id_ = 1;
  bool stopping_ = false;
  AsyncEvent drained_;
};

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

/// One Host header naming this server, and no other authority in the target.
bool names_this_server(const HttpRequest& req, std::uint16_t port);
/// A page of another origin: an Origin header ("null" included) that is not
/// this server's own. Clients that send none are not pages.
bool from_foreign_origin(const HttpRequest& req, std::uint16_t port);
/// The handshake headers of a request, for the WebSocket checks.
HandshakeRequest handshake_of(const HttpRequest& req);
/// The page proxy's POST sent by a page of another origin.
bool is_foreign_post(const HttpRequest& req, std::uint16_t port, const ProxyRequest& preq);
ProxyRequest proxy_request_of(const HttpRequest& req, std::string path_and_query);

/// What an HTTP/2 client with prior knowledge sends first.
inline constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

/// What an HTTP/2 connection shares with the connection that found the
/// preface; touched only on the connection's strand.
struct Http2Connection {
  boost::beast::tcp_stream& stream;
  /// The bytes read so far, the preface first.
  boost::beast::flat_buffer& buffer;
  /// Set when the server stops; `idle` tells it that closing the socket
  /// interrupts nothing but a wait for requests.
  const bool& stop_requested;
  bool& idle;
  /// Closes the connection to make room for a newer one.
  Evict evict;
  /// What goes out just before such a close (the connection's GOAWAY),
  /// asked on the strand; empty when nothing may.
  std::function<std::string()>& last_words;
};

/// Serves an HTTP/2 connection: the same routes, checks and answers as
/// HTTP/1.1, with no upgrade (a realtime request is refused).
boost::asio::awaitable<void> serve_http2_connection(std::shared_ptr<const WidgetRouter> router, Http2Connection conn);

/// Serves one accepted connection: requests one after another, each routed
/// to the realtime handler or the page proxy, until the peer goes, the
/// server stops, or the connection becomes a widget WebSocket.
/// The connection holds `slot` until it ends or upgrades; a widget link
/// holds a place of its own.
/// On an upgrade-only place (`upgrade_only`) any other request waits a
/// while for a plain place, else it is answered 503 and ends the
/// connection.
boost::asio::awaitable<void> serve_http_connection(std::shared_ptr<const WidgetRouter> router, tcp::socket socket,
                                                   std::shared_ptr<ConnectionTracker> tracker, ConnectionSlot slot,
                                                   bool upgrade_only = false);

/// One widget's WebSocket after the upgrade; runs on the stream's strand.
/// The connection is dropped `widget_close` after a close is queued for it,
/// or after its read side ended, unless it has ended by then, and when a
/// message it has begun falls behind the frame rate.
boost::asio::awaitable<void> widget_ws_session(std::shared_ptr<WsStream> ws, RuntimeLink link,
                                               std::shared_ptr<WidgetServer> server,
                                               std::shared_ptr<const LinkKey> key, WidgetServeLimits limits,
                                               ConnectionSlot slot);

}  // namespace net
}  // namespace zelto::widget
