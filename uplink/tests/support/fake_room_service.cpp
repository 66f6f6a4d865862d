#include "support/fake_room_service.hpp"

#include "core/channel.hpp"
#include "support/test_certificate.hpp"
#include "core/await_tuple.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <array>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace zelto::uplink::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using Json = nlohmann::json;

namespace {
using PlainWs = websocket::stream<tcp::socket>;
using TlsWs = websocket::stream<asio::ssl::stream<tcp::socket>>;

// One message for writer(). With close set, text is the close reason and code its status; without
// a code the close frame carries neither.
struct Out {
  std::string text;
  bool close = false;
  std::optional<std::uint16_t> code;
};

struct Session {
  std::function<void()> drop;
  Sender<Out> out;
  bool joined = false;
};
}  // namespace

struct FakeRoomService::Impl : std::enable_shared_from_this<Impl> {
  explicit Impl(Options o) : options(std::move(o)), ssl(asio::ssl::context::tls_server), random(options.seed) {
    const auto& cert = collector::testing::test_certificate();
    ssl.use_certificate_chain(asio::buffer(cert.cert_pem));
    ssl.use_private_key(asio::buffer(cert.key_pem), asio::ssl::context::pem);
  }

  // Opens a listener on port at. 0 lets the system choose a free one, which is read back into port
  // so that start() can ask for the same number again after kill().
  void begin(unsigned short at) {
    acceptor = std::make_unique<tcp::acceptor>(io);
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), at);
    acceptor->open(endpoint.protocol());
    // Set before bind(), since a restart takes the same port while the system may still hold old
    // connections on it.
    acceptor->set_option(asio::socket_base::reuse_address(true));
    acceptor->bind(endpoint);
    acceptor->listen();
    port = acceptor->local_endpoint().port();
    asio::co_spawn(io, accept_loop(acceptor.get()), asio::detached);
  }

  asio::awaitable<void> accept_loop(tcp::acceptor* a) {
    for (;;) {
      auto [ec, socket] = co_await a->async_accept(kTuple);
      if (ec) co_return;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    Options o;
    {
      std::lock_guard lock(mutex);
      // A copy taken once per connection: set_options() changes what later connections meet, while
      // this one keeps its settings to its end.
      o = options;
    }
    if (o.tls) {
      auto ws = std::make_shared<TlsWs>(std::move(socket), ssl);
      auto [hec] = co_await ws->next_layer().async_handshake(asio::ssl::stream_base::server, kTuple);
      if (hec) co_return;
      co_await run(ws, o);
    } else {
      co_await run(std::make_shared<PlainWs>(std::move(socket)), o);
    }
  }

  // Sends the queued messages one after another, because Beast allows only one write at a time on
  // a stream. A close message ends it, so anything queued behind that is not sent; otherwise it
  // ends with the queue or a failed write.
  template <class Ws>
  static asio::awaitable<void> writer(std::shared_ptr<Ws> ws, Receiver<Out> rx) {
    while (auto out = co_await rx.recv()) {
      if (out->close) {
        websocket::close_reason reason;
        if (out->code) reason = websocket::close_reason(static_cast<websocket::close_code>(*out->code), out->text);
        auto [ec] = co_await ws->async_close(reason, kTuple);
        (void)ec;
        co_return;
      }
      ws->text(true);
      auto [ec, n] = co_await ws->async_write(asio::buffer(out->text), kTuple);
      (void)n;
      if (ec) co_return;
    }
  }

  // Serves one connection from upgrade to end. It reads the HTTP request itself rather than
  // leaving that to async_accept(), so that the headers are on record and the upgrade can be
  // refused or left hanging first.
  template <class Ws>
  asio::awaitable<void> run(std::shared_ptr<Ws> ws, Options o) {
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> req;
    auto [rec, rn] = co_await beast::http::async_read(ws->next_layer(), buffer, req, kTuple);
    (void)rn;
    if (rec) co_return;
    {
      std::lock_guard lock(mutex);
      headers.clear();
      for (const auto& field : req) headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    auto session = std::make_shared<Session>();
    std::weak_ptr<Ws> weak = ws;
    // Holds the stream weakly, so a listed session does not keep it alive and a drop after its end
    // does nothing. Closing the lowest layer sends no close frame.
    session->drop = [weak] {
      if (auto w = weak.lock()) {
        boost::system::error_code ec;
        beast::get_lowest_layer(*w).close(ec);
      }
    };
    {
      std::lock_guard lock(mutex);
      live.push_back(session);
    }
    if (o.hang_upgrade) {
      // Holds the connection until the client gives up on it.
      std::array<char, 256> rest{};
      for (;;) {
        auto [ec, n] = co_await ws->next_layer().async_read_some(asio::buffer(rest), kTuple);
        (void)n;
        if (ec) co_return;
      }
    }
    if (o.refuse_status != 0) {
      beast::http::response<beast::http::string_body> res{static_cast<beast::http::status>(o.refuse_status), 11};
      res.body() = R"({"error":"unauthorized"})";
      res.prepare_payload();
      auto [wec, wn] = co_await beast::http::async_write(ws->next_layer(), res, kTuple);
      (void)wec;
      (void)wn;
      session->drop();
      co_return;
    }
    auto [aec] = co_await ws->async_accept(req, kTuple);
    if (aec) co_return;
    auto [tx, rx] = channel<Out>();
    session->out = tx;
    asio::co_spawn(io, writer(ws, std::move(rx)), asio::detached);
    {
      std::lock_guard lock(mutex);
      ++handshakes;
    }
    cv.notify_all();
    std::string epoch;
    unsigned unacked = 0;
    for (;;) {
      beast::flat_buffer message;
      auto [ec, n] = co_await ws->async_read(message, kTuple);
      (void)n;
      if (ec) break;
      // With exceptions off, bad JSON gives a discarded value; it is no object, so its type is
      // empty and it lands among the frames.
      Json frame = Json::parse(beast::buffers_to_string(message.cdata()), nullptr, false);
      std::optional<std::string> reply;
      bool drop = false;
      bool fresh = false;
      {
        std::lock_guard lock(mutex);
        const std::string type = frame.is_object() && frame.contains("type") && frame["type"].is_string()
                                     ? frame["type"].get<std::string>()
                                     : std::string();
        if (type == "join") {
          joins_seen.push_back(frame);
          epoch = frame.value("sessionId", Json()).is_string() ? frame["sessionId"].get<std::string>() : "";
          session->joined = true;
          if (!o.join_reply.empty()) reply = o.join_reply;
        } else {
          frames_seen.push_back(frame);
          if (type == "heartbeat") {
            reply = R"({"type":"pong"})";
            // Settles acknowledgements held back by ack_every: with 3, two events and then a
            // heartbeat get an ack for the second event instead of a pong.
            if (o.ack && unacked > 0) reply = ack_text(epoch);
            unacked = 0;
          } else if (type == "event" && frame.contains("clientSeq")) {
            std::bernoulli_distribution chance(o.drop_chance);
            const bool drop_before = chance(random) && chance(random) ? true : false;
            // A drop here leaves no trace in the log, so the event is still new when it comes
            // again; the later draw cuts the connection after logging, and a resend is then a
            // duplicate.
            if (drop_before) {
              drop = true;
            } else {
              const auto seq = frame["clientSeq"].get<std::uint64_t>();
              auto& highest = highest_seq[epoch];
              // A number at or below the highest seen is not logged again: after 1 to 5, a resend
              // of 4, 5 and 6 adds only 6. Duplicates still count towards the next ack, so a
              // client that missed one gets another.
              if (seq > highest) {
                highest = seq;
                log.push_back({epoch, seq, frame["payload"]});
                fresh = true;
              }
              if (o.ack && ++unacked >= o.ack_every) {
                reply = ack_text(epoch);
                unacked = 0;
              }
              drop = chance(random);
            }
          }
        }
        if (drop) ++dropped;
      }
      cv.notify_all();
      // Called after the mutex is released, since a callback may use the accessors, which take
      // that mutex and would block on it for good.
      if (fresh && o.on_event) o.on_event(frame);
      if (reply) (void)tx.send(Out{*reply, false, std::nullopt});
      if (drop) {
        session->drop();
        break;
      }
    }
    {
      std::lock_guard lock(mutex);
      std::erase(live, session);
    }
    tx = Sender<Out>();
    session->out = Sender<Out>();
  }

  // Lock held.
  std::string ack_text(const std::string& epoch) {
    // Cumulative: names the highest number logged for the session, not the event just read.
    return Json{{"type", "ack"}, {"clientSeq", highest_seq[epoch]}}.dump();
  }

  // Runs work on the service's thread and waits for it, which keeps the captured references valid.
  // Calling it from that thread, as from on_event, would wait for itself forever.
  void on_io(std::function<void()> work) {
    std::promise<void> done;
    auto future = done.get_future();
    asio::post(io, [&] {
      work();
      done.set_value();
    });
    future.wait();
  }

  // Declared before random, which the constructor seeds from this member after the argument has
  // been moved away.
  Options options;
  asio::io_context io;
  asio::ssl::context ssl;
  std::unique_ptr<tcp::acceptor> acceptor;
  unsigned short port = 0;
  std::thread thread;
  std::mt19937 random;

  mutable std::mutex mutex;
  mutable std::condition_variable cv;
  std::vector<std::shared_ptr<Session>> live;
  std::vector<Json> joins_seen;
  std::vector<Json> frames_seen;
  std::vector<Accepted> log;
  std::map<std::string, std::uint64_t> highest_seq;
  std::vector<std::pair<std::string, std::string>> headers;
  std::size_t handshakes = 0;
  std::size_t dropped = 0;
};

FakeRoomService::FakeRoomService(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {
  impl_->begin(0);
  impl_->thread = std::thread([impl = impl_.get()] {
    // Keeps run() from returning when nothing is pending, as between kill() and start().
    auto guard = asio::make_work_guard(impl->io);
    impl->io.run();
  });
}

FakeRoomService::~FakeRoomService() {
  impl_->io.stop();
  impl_->thread.join();
}

unsigned short FakeRoomService::port() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->port;
}

std::string FakeRoomService::base_url() const {
  std::lock_guard lock(impl_->mutex);
  return std::string(impl_->options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<FakeRoomService::Accepted> FakeRoomService::accepted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}
std::size_t FakeRoomService::accepted_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log.size();
}
std::vector<Json> FakeRoomService::joins() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->joins_seen;
}
std::vector<Json> FakeRoomService::frames() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->frames_seen;
}
std::vector<std::pair<std::string, std::string>> FakeRoomService::last_handshake_headers() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->headers;
}
std::size_t FakeRoomService::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->handshakes;
}
std::size_t FakeRoomService::drops() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->dropped;
}

bool FakeRoomService::wait(const std::function<bool(const FakeRoomService&)>& done,
                           std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    // done runs without the mutex because the accessors it calls lock it. A notification can
    // therefore slip by between check and wait; the 20 ms cap turns that into a short delay.
    if (done(*this)) return true;
    std::unique_lock lock(impl_->mutex);
    impl_->cv.wait_for(lock, std::chrono::milliseconds(20));
  }
  return done(*this);
}

void FakeRoomService::send_text(std::string text) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->live.empty()) (void)impl_->live.back()->out.send(Out{std::move(text), false, std::nullopt});
}

void FakeRoomService::send_close(std::optional<std::uint16_t> code, std::string reason) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->live.empty()) (void)impl_->live.back()->out.send(Out{std::move(reason), true, code});
}

void FakeRoomService::kill() {
  // The acceptor and the sockets are in use on the service's thread, so they are closed there too.
  impl_->on_io([impl = impl_.get()] {
    boost::system::error_code ec;
    impl->acceptor->close(ec);
    std::vector<std::shared_ptr<Session>> sessions;
    {
      std::lock_guard lock(impl->mutex);
      sessions = impl->live;
    }
    for (auto& s : sessions) s->drop();
  });
}

void FakeRoomService::start() {
  impl_->on_io([impl = impl_.get()] { impl->begin(impl->port); });
}

void FakeRoomService::set_options(Options options) {
  std::lock_guard lock(impl_->mutex);
  impl_->options = std::move(options);
}

}  // namespace zelto::uplink::testing
