/*
 * Runs a local page's HTTP requests on a background thread and hands the answers back in steps. A
 * request is checked and stored under a new id, sent once by that id, and its body then read in
 * pieces until the last one removes the entry. The exchange is a coroutine on an io_context whose
 * thread starts with the first send. One mutex guards the table of requests and their progress,
 * shared by the plugin's calls and that thread. Cancelling removes the entry at once and signals a
 * running exchange; stopping ends the thread and refuses later sends.
 */
#include "plugins/plugins.hpp"

#include "core/clock.hpp"
#include "core/http/http_client.hpp"
#include "core/text.hpp"
#include "plugins/plugin_args.hpp"
#include "shell/shell_base.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <boost/system/system_error.hpp>

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace zelto::shell {

namespace {

namespace asio = boost::asio;
using nlohmann::json;

// Every new URL, the first one and each redirect target, is held against the
// scope of the command that starts a request.
constexpr std::string_view kFetchKey = "plugin:http|fetch";
constexpr int kMaxRedirects = 10;
constexpr std::size_t kMaxBodyBytes = std::size_t{32} << 20;
// A body of 150,000 bytes is read in three pieces of 65,536, 65,536 and 18,928 bytes.
constexpr std::size_t kBodyPiece = std::size_t{64} << 10;
constexpr const char* kCancelledText = "request cancelled";

std::string scope_text(const std::string& url) { return "URL not allowed by the fetch scope: " + url; }

// Accepts the characters HTTP allows in a method or header name. A space, a colon or a line break
// is refused, so a name cannot run on into the rest of the request.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool is_web_url(const std::string& url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed || !parsed->has_authority() || parsed->host().empty()) return false;
  const std::string scheme = text::ascii_lower(parsed->scheme());
  return scheme == "http" || scheme == "https";
}

// A relative location is resolved against the URL that redirected: path /a/b with location c gives
// /a/c. The result is tested again because a location may be absolute and name another scheme.
Result<std::string> resolve_location(const std::string& base, const std::string& location) {
  auto from = boost::urls::parse_absolute_uri(base);
  auto ref = boost::urls::parse_uri_reference(location);
  if (!from || !ref) return fail("invalid redirect location: " + location);
  boost::urls::url target;
  if (!boost::urls::resolve(*from, *ref, target)) return fail("invalid redirect location: " + location);
  std::string text(target.buffer());
  if (!is_web_url(text)) return fail("invalid redirect location: " + location);
  return text;
}

// Null members count as absent and leave the request's defaults. The client's own redirect
// handling is switched off so that `run` sees the redirects and can check their targets.
Result<http::Request> read_fetch(const Invocation& inv) {
  http::Request request;
  request.follow_redirects = false;
  if (const json* method = object_arg(inv, "method"); method && !method->is_null()) {
    if (!method->is_string() || !is_token(method->get_ref<const std::string&>()))
      return fail("invalid method: " + (method->is_string() ? method->get<std::string>() : method->dump()));
    request.method = method->get<std::string>();
  }
  auto url = text_arg(inv, "url");
  if (!url.ok()) return Failure{url.error()};
  if (!is_web_url(*url)) return fail("invalid URL: " + *url);
  request.url = std::move(*url);
  if (const json* headers = object_arg(inv, "headers"); headers && !headers->is_null()) {
    if (!headers->is_array()) return fail("`headers` must be a list of [name, value] pairs");
    for (const auto& pair : *headers) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        return fail("`headers` must be a list of [name, value] pairs");
      const auto& name = pair[0].get_ref<const std::string&>();
      const auto& value = pair[1].get_ref<const std::string&>();
      if (!is_token(name)) return fail("invalid header name: " + name);
      if (!http::is_valid_header_value(value)) return fail("invalid value of header " + name);
      request.headers.push_back({name, value});
    }
  }
  if (const json* body = object_arg(inv, "body"); body && !body->is_null()) {
    if (body->is_string()) {
      request.body = body->get<std::string>();
    } else if (body->is_array()) {
      request.body.reserve(body->size());
      for (const auto& b : *body) {
        if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
          return fail("`body` must be a text or a byte list");
        request.body.push_back(static_cast<char>(b.get<std::int64_t>()));
      }
    } else {
      return fail("`body` must be a text or a byte list");
    }
  }
  return request;
}

// The method and body a redirect keeps, as browsers do: 303 turns all but
// HEAD into a GET without body, 301 and 302 turn a POST into one.
void follow(http::Request& request, unsigned status) {
  // 307 and 308 match neither case and keep method and body, as does a 301 answer to a PUT.
  const bool to_get = (status == 303 && request.method != "HEAD") ||
                      ((status == 301 || status == 302) && request.method == "POST");
  if (!to_get) return;
  request.method = "GET";
  request.body.clear();
  std::erase_if(request.headers, [](const http::Header& h) {
    return text::ascii_iequals(h.name, "content-type") || text::ascii_iequals(h.name, "content-length");
  });
}

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request from `fetch` to its last body piece. `caller` and `request` are set before the entry
// is stored and not changed after; the rest is shared between threads under the Fetcher's mutex.
// `read` counts the body bytes already given out and never exceeds the body's size.
struct Fetch {
  Caller caller;
  http::Request request;
  enum class Stage { made, sending, answered } stage = Stage::made;
  bool cancelled = false;
  std::shared_ptr<asio::cancellation_signal> cancel;
  std::string body;
  std::size_t read = 0;
};

class Fetcher {
 public:
  Fetcher(ShellBase& shell, http::Client client) : shell_(shell), client_(std::move(client)) {}
  // Stopping here destroys the pending coroutines while the client and clock they use still exist.
  ~Fetcher() { stop(); }

  bool handle(const std::string& command, Invocation& inv) {
    if (command == "fetch") return make(inv), true;
    if (command == "fetch_send") return send(inv), true;
    if (command == "fetch_read_body") return read_body(inv), true;
    if (command == "fetch_cancel") return cancel(inv, true), true;
    if (command == "fetch_cancel_body") return cancel(inv, false), true;
    return false;
  }

  void stop() {
    std::unique_ptr<asio::io_context> io;
    std::thread thread;
    {
      // The context and thread are moved out under the lock but stopped and joined outside it:
      // `run` takes the same mutex, so joining while holding it could wait forever. A second call
      // finds no context and returns.
      std::lock_guard lock(mutex_);
      stopped_ = true;
      work_.reset();
      io = std::move(io_);
      thread = std::move(thread_);
      requests_.clear();
    }
    if (!io) return;
    io->stop();
    if (thread.joinable()) thread.join();
    // The requests still running are dropped with the context; their calls
    // are answered as dropped.
  }

 private:
  void make(Invocation& inv) {
    auto request = read_fetch(inv);
    if (!request.ok()) return inv.responder.reject(request.error());
    if (!shell_.url_in_scope(inv.caller, kFetchKey, request->url)) return inv.responder.reject(scope_text(request->url));
    auto fetch = std::make_shared<Fetch>();
    fetch->caller = inv.caller;
    fetch->request = std::move(*request);
    std::uint64_t rid = 0;
    {
      std::lock_guard lock(mutex_);
      rid = next_rid_++;
      requests_[rid] = std::move(fetch);
    }
    inv.responder.resolve(rid);
  }

  // The fetch of this id made by the caller's window; null (and the call
  // answered) when there is none.
  std::shared_ptr<Fetch> find(const Invocation& inv, std::uint64_t& rid) {
    // The caller must hold the mutex.
    auto id = number_arg(inv, "rid");
    if (!id.ok()) return inv.responder.reject(id.error()), nullptr;
    rid = *id;
    auto it = requests_.find(rid);
    // Another window's id gets the same answer as an unknown one, so a page cannot tell whether it
    // exists.
    if (it == requests_.end() || it->second->caller.window_label != inv.caller.window_label) {
      inv.responder.reject("resource not found: " + std::to_string(rid));
      return nullptr;
    }
    return it->second;
  }

  void send(Invocation& inv) {
    std::lock_guard lock(mutex_);
    std::uint64_t rid = 0;
    auto fetch = find(inv, rid);
    if (!fetch) return;
    if (fetch->stage != Fetch::Stage::made) return inv.responder.reject("request already sent");
    if (stopped_) return inv.responder.reject(kCancelledText);
    if (!io_) {
      io_ = std::make_unique<asio::io_context>(1);
      // The guard keeps the context's `run()` from returning while no request is pending; without
      // it the thread would end and later sends would wait unserved.
      work_.emplace(io_->get_executor());
      // The thread holds the plain pointer because `stop` moves `io_` away while the thread may
      // still be running.
      thread_ = std::thread([io = io_.get()] { io->run(); });
    }
    fetch->stage = Fetch::Stage::sending;
    fetch->cancel = std::make_shared<asio::cancellation_signal>();
    auto slot = fetch->cancel->slot();
    // `run` answers the page itself, so the completion handler acts only on an exception. A cancel
    // signal can surface there as operation_aborted, which becomes the same text `run` gives a
    // cancelled request.
    asio::co_spawn(*io_, run(fetch, rid, inv.responder),
                   asio::bind_cancellation_slot(slot, [responder = inv.responder](std::exception_ptr error) {
                     if (!error) return;
                     try {
                       std::rethrow_exception(error);
                     } catch (const boost::system::system_error& e) {
                       responder.reject(e.code() == asio::error::operation_aborted ? kCancelledText : e.what());
                     } catch (const std::exception& e) {
                       responder.reject(e.what());
                     }
                   }));
  }

  asio::awaitable<void> run(std::shared_ptr<Fetch> fetch, std::uint64_t rid, Responder responder) {
    http::Request current = fetch->request;
    for (int hop = 0;; ++hop) {
      auto exchange = client_.send(current, clock_);
      Result<http::Response> response = co_await std::move(exchange);
      // The lock is taken after the exchange and released at the end of each turn, so other calls
      // are not blocked while the network is awaited.
      std::unique_lock lock(mutex_);
      // A cancel may come after the response arrived but before its signal ran; the flag catches
      // that. The entry is gone already, so there is nothing to erase.
      if (fetch->cancelled) co_return responder.reject(kCancelledText);
      if (!response.ok()) {
        requests_.erase(rid);
        co_return responder.reject(response.error());
      }
      const std::string* location = response->header("location");
      // Hops 0 to 9 may redirect, so ten redirects are followed and the eleventh fails. A redirect
      // status without a location skips this block and is answered as a normal response.
      if (is_redirect(response->status) && location) {
        auto next = hop < kMaxRedirects ? resolve_location(current.url, *location) : fail("too many redirects");
        if (next.ok() && !shell_.url_in_scope(fetch->caller, kFetchKey, *next)) next = fail(scope_text(*next));
        if (!next.ok()) {
          requests_.erase(rid);
          co_return responder.reject(next.error());
        }
        follow(current, response->status);
        current.url = std::move(*next);
        continue;
      }
      json headers = json::array();
      for (const auto& h : response->headers) headers.push_back(json::array({h.name, h.value}));
      fetch->body = std::move(response->body);
      fetch->stage = Fetch::Stage::answered;
      lock.unlock();
      co_return responder.resolve(json{{"status", response->status},
                                       {"statusText", std::string(http::reason_phrase(response->status))},
                                       {"url", current.url},
                                       {"headers", std::move(headers)},
                                       {"rid", rid}});
    }
  }

  void read_body(Invocation& inv) {
    std::lock_guard lock(mutex_);
    std::uint64_t rid = 0;
    auto fetch = find(inv, rid);
    if (!fetch) return;
    if (fetch->stage != Fetch::Stage::answered) return inv.responder.reject("response not received yet");
    // `read` is at most the body's size, so the subtraction cannot wrap. An empty body gives an
    // empty list with `done` true on the first call.
    const std::size_t n = std::min(kBodyPiece, fetch->body.size() - fetch->read);
    json data = json::array();
    data.get_ref<json::array_t&>().reserve(n);
    // Going through unsigned char makes byte 0xE9 the number 233 rather than a negative one.
    for (std::size_t i = 0; i < n; ++i) data.push_back(static_cast<unsigned char>(fetch->body[fetch->read + i]));
    fetch->read += n;
    const bool done = fetch->read == fetch->body.size();
    if (done) requests_.erase(rid);
    inv.responder.resolve(json{{"data", std::move(data)}, {"done", done}});
  }

  // Either form forgets the request; a request still on the wire is stopped
  // there, its connection closed.
  void cancel(Invocation& inv, bool whole) {
    std::lock_guard lock(mutex_);
    std::uint64_t rid = 0;
    auto fetch = find(inv, rid);
    if (!fetch) return;
    if (!whole && fetch->stage != Fetch::Stage::answered) return inv.responder.reject("response not received yet");
    requests_.erase(rid);
    // A request not yet sent or already answered has nothing to stop. For a running one, the
    // pending `fetch_send` is rejected by `run` or its completion handler, while this call
    // resolves with null.
    if (fetch->stage == Fetch::Stage::sending && !fetch->cancelled && io_) {
      fetch->cancelled = true;
      // A cancellation signal is not thread-safe, so it is emitted on the context's thread. The
      // lambda shares ownership of the signal, since the entry has been erased.
      asio::post(*io_, [signal = fetch->cancel] { signal->emit(asio::cancellation_type::terminal); });
    }
    inv.responder.resolve(nullptr);
  }

  ShellBase& shell_;
  http::Client client_;
  SystemClock clock_;
  std::mutex mutex_;
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, std::shared_ptr<Fetch>> requests_;
  std::unique_ptr<asio::io_context> io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread thread_;
  bool stopped_ = false;
};

}  // namespace

Plugin http_plugin(ShellBase& shell) {
  auto client = http::Client::build({.max_body_bytes = kMaxBodyBytes});
  // Both lambdas share the one Fetcher, so stopping the plugin ends the requests its handler
  // started.
  auto fetcher = std::make_shared<Fetcher>(shell, std::move(*client));
  return Plugin{"http", [](const Caller& caller) { return caller.local; },
                [fetcher](const std::string& command, Invocation& inv) { return fetcher->handle(command, inv); },
                [fetcher] { fetcher->stop(); }};
}

}  // namespace zelto::shell
