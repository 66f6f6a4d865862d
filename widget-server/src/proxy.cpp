/*
 * Forwards a widget's HTTP requests to the configured target and shapes the answers for the
 * widget. forward() checks and filters a request, then lets identical GET or HEAD requests that
 * overlap share one fetch() through the flights table, while POST requests go out separately.
 * fetch() follows redirects within the target's origin under one time limit, and returns a short
 * body whole and a long one as a stream. Both kinds of body count their bytes in the same held
 * meter and take them off again when released. Failures reach the widget as plain text answers
 * with an error status.
 */
#include "widget_server/proxy.hpp"

#include "core/log/log.hpp"
#include "core/text.hpp"
#include "widget_server/lib.hpp"

#include "core/event.hpp"
#include "log_target.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

namespace zelto::widget {

namespace asio = boost::asio;

namespace {

template <std::size_t N>
bool in_list(std::string_view name, const std::array<std::string_view, N>& list) {
  return std::any_of(list.begin(), list.end(), [name](std::string_view n) { return text::ascii_iequals(n, name); });
}

std::string_view path_of(std::string_view path_and_query) {
  return path_and_query.substr(0, path_and_query.find('?'));
}

// The parts are views into the address that was split, which must outlive them.
struct AddressParts {
  std::string_view scheme;
  std::string_view authority;
  std::string_view rest;  // path, query and fragment
};

std::optional<AddressParts> split_address(std::string_view address) {
  const auto sep = address.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  AddressParts parts;
  parts.scheme = address.substr(0, sep);
  const std::string_view after = address.substr(sep + 3);
  const auto end = after.find_first_of("/?#");
  parts.authority = after.substr(0, end);
  parts.rest = end == std::string_view::npos ? std::string_view() : after.substr(end);
  if (parts.authority.empty()) return std::nullopt;
  return parts;
}

// The redirect target of `location`, relative to `current`.
std::optional<std::string> resolve_location(std::string_view current, std::string_view location) {
  if (location.empty()) return std::nullopt;
  if (location.find("://") != std::string_view::npos && location.find("://") < location.find_first_of("/?#"))
    return std::string(location);
  auto base = split_address(current);
  if (!base) return std::nullopt;
  const std::string origin = std::string(base->scheme) + "://" + std::string(base->authority);
  // Tested ahead of the single slash, which would otherwise match as well and treat the new host
  // as a path.
  if (location.starts_with("//")) return std::string(base->scheme) + ":" + std::string(location);
  if (location.front() == '/') return origin + std::string(location);
  std::string_view path = base->rest.substr(0, base->rest.find_first_of("?#"));
  if (location.front() == '?') return origin + std::string(path.empty() ? "/" : path) + std::string(location);
  const auto slash = path.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? std::string_view("/") : path.substr(0, slash + 1);
  return origin + std::string(dir) + std::string(location);
}

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A passed-on answer's body: what was read before the answer went, then the
// transfer's pieces. A piece counts as held until the writer asks for the
// next one; a failure is logged once, as a whole body's would be.
class PassedOnBody final : public http::BodySource {
 public:
  PassedOnBody(std::unique_ptr<http::BodySource> rest, std::string first, std::string logged,
               std::shared_ptr<std::atomic<std::size_t>> held)
      : rest_(std::move(rest)), first_(std::move(first)), logged_(std::move(logged)), held_(std::move(held)) {
    // The first piece is counted from construction, so its bytes stay on the meter even while
    // nobody has asked for them yet.
    out_ = first_.size();
    held_->fetch_add(out_);
  }
  // Takes off whatever is still counted, which keeps the meter balanced when the stream is dropped
  // halfway.
  ~PassedOnBody() override { held_->fetch_sub(out_); }

  // Hands out the first piece, then whatever the transfer yields. Asking for a piece tells that
  // the one before it has been dealt with, so a caller must not ask early.
  asio::awaitable<Result<std::string>> next() override {
    if (!first_.empty()) co_return std::exchange(first_, {});  // counted from the start
    // The old piece is taken off before the wait, and out_ is zeroed in the same step: if the wait
    // fails or is cancelled, the destructor does not subtract those bytes again.
    held_->fetch_sub(std::exchange(out_, 0));
    auto taken = rest_->next();
    Result<std::string> piece = co_await std::move(taken);
    if (!piece.ok()) {
      ZLOG_WARN(kLogTarget, "proxy body read failed: " + logged_ + " -> " + piece.error());
      co_return piece;
    }
    out_ = piece->size();
    held_->fetch_add(out_);
    co_return piece;
  }

 private:
  std::unique_ptr<http::BodySource> rest_;
  std::string first_;
  std::string logged_;
  std::shared_ptr<std::atomic<std::size_t>> held_;
  // Bytes this object has currently added to the shared meter.
  std::size_t out_ = 0;
};

// A body read whole, counted in `held` until its last reader lets go.
std::shared_ptr<const std::string> counted_body(std::string body, std::shared_ptr<std::atomic<std::size_t>> held) {
  struct Counted {
    Counted(std::string b, std::shared_ptr<std::atomic<std::size_t>> h) : body(std::move(b)), held(std::move(h)) {
      held->fetch_add(body.size());
    }
    // A copy would subtract the same bytes a second time when destroyed.
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    ~Counted() { held->fetch_sub(body.size()); }
    const std::string body;
    const std::shared_ptr<std::atomic<std::size_t>> held;
  };
  auto counted = std::make_shared<const Counted>(std::move(body), std::move(held));
  // The returned pointer shows the text but shares ownership of the whole Counted object, so the
  // bytes leave the meter when its last copy is gone.
  return std::shared_ptr<const std::string>(counted, &counted->body);
}

}  // namespace

ProxyResponse plain_text_response(unsigned status, std::string body) {
  ProxyResponse response;
  response.status = status;
  response.headers.push_back({"Content-Type", "text/plain; charset=utf-8"});
  response.body = std::move(body);
  return response;
}

// POST is accepted for one exact path, with or without a query: "/runtime/open?x=1" passes,
// "/runtime/open/" does not. Methods are compared with their case.
bool proxy_accepts(std::string_view method, std::string_view path_and_query) {
  if (method == "GET" || method == "HEAD") return true;
  return method == "POST" && path_of(path_and_query) == "/runtime/open";
}

// Also decides in forward() which requests bypass sharing, so a method added here is fetched anew
// for each request.
bool proxy_forwards_body(std::string_view method) { return method == "POST"; }

bool proxy_forwards_request_header(std::string_view name) {
  // Transfer-encoding and expect describe how the body crossed the incoming
  // connection; the client frames the body it sends anew. The rest of the
  // hop-by-hop headers belong to that connection too and end here.
  static constexpr std::array<std::string_view, 13> kDropped = {
      "host",    "origin",     "referer",  "accept-encoding", "connection", "content-length",      "transfer-encoding",
      "expect",  "keep-alive", "te",       "trailer",         "upgrade",    "proxy-authorization"};
  return !in_list(name, kDropped);
}

// Length and encoding go because the body is framed again on the way out. The policy and framing
// headers were written for the remote site's own address, and a browser would apply them to the
// page as served from here.
bool proxy_passes_response_header(std::string_view name) {
  // The remote connection's own hop-by-hop headers end with it too.
  static constexpr std::array<std::string_view, 12> kDropped = {"content-security-policy",
                                                                "content-security-policy-report-only",
                                                                "strict-transport-security",
                                                                "x-frame-options",
                                                                "content-encoding",
                                                                "content-length",
                                                                "transfer-encoding",
                                                                "connection",
                                                                "keep-alive",
                                                                "te",
                                                                "trailer",
                                                                "upgrade"};
  return !in_list(name, kDropped) && !(name.size() >= 6 && text::ascii_iequals(name.substr(0, 6), "proxy-"));
}

std::vector<http::Header> proxy_answer_headers(std::vector<http::Header> headers) {
  // Connection names further headers that belong to the hop alone.
  std::vector<std::string> named;
  // Names are gathered in a pass of their own because a Connection header may come after the
  // headers it names. They are copied, since the second pass moves the headers out from under any
  // view.
  for (const auto& h : headers) {
    if (!text::ascii_iequals(h.name, "connection")) continue;
    std::string_view list = h.value;
    while (!list.empty()) {
      const auto comma = list.find(',');
      std::string_view token = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
      while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
      if (!token.empty()) named.emplace_back(token);
    }
  }
  std::vector<http::Header> out;
  out.reserve(headers.size());
  for (auto& h : headers) {
    if (!proxy_passes_response_header(h.name)) continue;
    if (std::any_of(named.begin(), named.end(), [&](const std::string& n) { return text::ascii_iequals(n, h.name); }))
      continue;
    out.push_back(std::move(h));
  }
  return out;
}

std::string proxy_log_address(std::string_view address) {
  // Widget addresses may carry tokens in their query: the log gets none of it.
  std::string_view cut = address.substr(0, address.find_first_of("?#"));
  auto parts = split_address(cut);
  if (!parts) return std::string(cut);
  std::string_view authority = parts->authority;
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return std::string(parts->scheme) + "://" + std::string(authority) + std::string(parts->rest);
}

std::optional<std::string> proxy_origin_of(std::string_view address) {
  auto parts = split_address(address);
  if (!parts) return std::nullopt;
  const std::string scheme = text::ascii_lower(parts->scheme);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view authority = parts->authority;
  if (authority.find('@') != std::string_view::npos) return std::nullopt;  // no credentials in a widget origin
  std::string_view host = authority;
  std::string_view port;
  const auto bracket = authority.rfind(']');
  const auto colon = authority.rfind(':');
  // A colon inside brackets belongs to an IPv6 address: "[::1]" has no port, while "[::1]:90" has
  // port 90.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  if (port.empty()) port = scheme == "https" ? "443" : "80";
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return scheme + "://" + text::ascii_lower(host) + ":" + std::string(port);
}

// The answers being fetched, by request; the first asker fetches, later
// ones wait for its answer.
struct WidgetProxy::Flights {
  // The leader fills in the other fields before it sets done, and the waiters read them only after
  // done. That order, not the mutex, is what makes them ready to read.
  struct Flight {
    AsyncEvent done;
    // Still false when done is set if the leader ended without an answer, for instance by
    // cancellation.
    bool landed = false;
    // The answer is passed on as it arrives, to its first asker alone.
    bool passed_on = false;
    // Filled only when the answer is not passed on as a stream.
    ProxyResponse answer;
  };
  // Guards by_request alone.
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Flight>> by_request;
};

namespace {
// Gives the proxy a meter of its own when none is handed in, so held_ can be used without a null
// test.
std::shared_ptr<std::atomic<std::size_t>> meter_or_new(std::shared_ptr<std::atomic<std::size_t>> held) {
  return held ? held : std::make_shared<std::atomic<std::size_t>>(0);
}
}  // namespace

// The lambda copies held_, so held_ must be declared before fetch_ in the class: members are
// initialised in declaration order. The clock is kept by reference and must outlive the proxy.
WidgetProxy::WidgetProxy(const Clock& clock, http::Client client, std::shared_ptr<std::atomic<std::size_t>> held)
    : clock_(clock),
      held_(meter_or_new(std::move(held))),
      fetch_([client = std::move(client), &clock, held = held_](http::Request request) {
        return http::send_streamed(client, std::move(request), clock, {.window = kProxyStreamWindow, .held = held});
      }),
      flights_(std::make_shared<Flights>()) {}

WidgetProxy::WidgetProxy(const Clock& clock, ProxyFetch fetch, std::shared_ptr<std::atomic<std::size_t>> held)
    : clock_(clock), held_(meter_or_new(std::move(held))), fetch_(std::move(fetch)), flights_(std::make_shared<Flights>()) {}

// If a client with the body limit cannot be built, one with default options is tried, and its
// result is returned whether it succeeded or not.
Result<http::Client> WidgetProxy::build_client() {
  http::ClientOptions options;
  options.max_body_bytes = kProxyMaxResponseBody;
  auto client = http::Client::build(std::move(options));
  if (client.ok()) return client;
  return http::Client::build();
}

asio::awaitable<ProxyResponse> WidgetProxy::handle(const WidgetServer& server, ProxyRequest request) const {
  // The target is read once, before the first wait, so a later change of it does not touch a
  // request under way.
  std::optional<std::string> target = server.proxy_target();
  auto forwarded = forward(std::move(target), std::move(request));
  ProxyResponse response = co_await std::move(forwarded);
  co_return response;
}

asio::awaitable<ProxyResponse> WidgetProxy::forward(std::optional<std::string> target, ProxyRequest request,
                                                    AsyncEvent abandoned) const {
  if (!proxy_accepts(request.method, request.path_and_query))
    co_return plain_text_response(405, "proxy supports GET/HEAD only");
  if (!target) co_return plain_text_response(502, "proxy target not configured");
  // A target such as "x.evil.example" glued to the configured host would
  // name another host; only origin-form paths are forwarded.
  if (request.path_and_query.empty() || request.path_and_query.front() != '/')
    co_return plain_text_response(400, "invalid request target");

  // Worked out once from the configured address. If that has no valid origin, fetch() follows no
  // redirects at all.
  const std::optional<std::string> target_origin = proxy_origin_of(*target);
  http::Request outbound;
  outbound.method = request.method;
  outbound.url = *target + request.path_and_query;
  // The loop below follows redirects itself, and only on the target's origin.
  outbound.follow_redirects = false;
  for (auto& h : request.headers)
    if (proxy_forwards_request_header(h.name)) outbound.headers.push_back(std::move(h));
  if (proxy_forwards_body(request.method)) outbound.body = std::move(request.body);
  // A POST may change something at the target, so each one is sent by itself and never joins a
  // flight.
  if (proxy_forwards_body(request.method)) {
    auto fetched = fetch(std::move(outbound), request.method, target_origin);
    co_return co_await std::move(fetched);
  }

  // Headers are part of the key because the answer may depend on them. Names are lowered but order
  // is kept, so the same headers in another order make a separate flight.
  std::string key = request.method + "\n" + outbound.url;
  for (const auto& h : outbound.headers) key += "\n" + text::ascii_lower(h.name) + ":" + h.value;
  std::shared_ptr<Flights::Flight> flight;
  bool leader = false;
  {
    // Held for the lookup only. It must not span a co_await, after which the coroutine may resume
    // on another thread.
    std::lock_guard lock(flights_->mutex);
    // Indexing creates an empty slot for an unknown key, and whoever finds it empty becomes the
    // leader.
    auto& slot = flights_->by_request[key];
    if (!slot) {
      slot = std::make_shared<Flights::Flight>();
      leader = true;
    }
    flight = slot;
  }
  if (!leader) {
    using namespace boost::asio::experimental::awaitable_operators;
    // Whichever event comes first ends the wait, and index 1 means this request was given up. The
    // leader and the other waiters carry on.
    auto waited = co_await (flight->done.wait() || abandoned.wait());
    if (waited.index() == 1) co_return plain_text_response(503, "proxy request abandoned");
    if (!flight->landed) co_return plain_text_response(502, "proxy request failed: the shared request was cancelled");
    if (flight->passed_on) {
      // A stream can be read once and belongs to the leader, so this waiter fetches for itself.
      // Its outbound request is still intact, as only a leader moves it into the shared fetch.
      auto own = fetch(std::move(outbound), request.method, target_origin);
      co_return co_await std::move(own);
    }
    co_return flight->answer;  // the headers copied, the body shared
  }
  // The flight ends when its leader does, also when it is cancelled.
  struct Landing {
    std::shared_ptr<Flights> flights;
    std::string key;
    std::shared_ptr<Flights::Flight> flight;
    // The flight leaves the table before done is set. The other way round, a new request could
    // join a finished flight and get its old answer instead of fetching afresh.
    ~Landing() {
      {
        std::lock_guard lock(flights->mutex);
        flights->by_request.erase(key);
      }
      flight->done.set();
    }
  };
  // Must exist before the fetch is awaited: however the coroutine ends from here on, its
  // destructor wakes the waiters.
  Landing landing{flights_, key, flight};
  auto fetched = fetch(std::move(outbound), request.method, target_origin);
  ProxyResponse answer = co_await std::move(fetched);
  if (answer.stream) {
    flight->passed_on = true;
  } else {
    flight->answer = answer;
  }
  // Set after the answer is stored and before landing is destroyed; otherwise the woken waiters
  // would report a cancelled request.
  flight->landed = true;
  co_return answer;
}

// Sends the request, follows redirects and collects the body. The method parameter keeps the
// widget's original method, while outbound.method may change along the way.
asio::awaitable<ProxyResponse> WidgetProxy::fetch(http::Request outbound, std::string method,
                                                  std::optional<std::string> target_origin) const {
  // One deadline covers the whole chain: each hop gets what the earlier ones left over, and at
  // least 1 ms instead of a zero or negative span.
  const auto deadline = clock_.steady_now() + kProxyTimeLimit;
  for (int redirects = 0;; ++redirects) {
    const auto left = deadline - clock_.steady_now();
    outbound.timeout = left > Duration::zero() ? left : Duration(std::chrono::milliseconds(1));
    // Copied because a redirect overwrites outbound.url, while resolving the location and logging
    // need the address just asked. The request is copied too, to be there for the next hop.
    const std::string address = outbound.url;
    http::Request attempt = outbound;
    auto fetched = fetch_(std::move(attempt));
    Result<http::StreamedResponse> result = co_await std::move(fetched);
    if (!result.ok()) {
      const std::string& error = result.error();
      // The kind of failure is told by how the client's message begins, so this depends on that
      // wording.
      const bool body_failed = error.starts_with("response body exceeds");
      const std::string logged = proxy_log_address(address);
      if (body_failed) {
        ZLOG_WARN(kLogTarget, "proxy body read failed: " + logged + " -> " + error);
        co_return plain_text_response(502, "proxy body read failed: " + error);
      }
      ZLOG_WARN(kLogTarget, "proxy request failed: " + logged + " -> " + error);
      co_return plain_text_response(502, "proxy request failed: " + error);
    }
    http::StreamedResponse& answer = *result;

    // Follow a redirect on the target's own origin; any other goes back to
    // the widget, which may follow it itself, outside this server.
    if (is_redirect(answer.status) && redirects < kProxyMaxRedirects && target_origin) {
      const std::string* location = answer.header("location");
      std::optional<std::string> next = location ? resolve_location(address, *location) : std::nullopt;
      // Origins are compared in their fixed form, so a default port written out or a change of
      // case does not stop the redirect. A location without a valid origin never matches.
      if (next && proxy_origin_of(*next) == target_origin) {
        outbound.url = std::move(*next);
        // After a 303, or a 301 or 302 to a POST, the next request is a GET without a body; HEAD
        // stays HEAD. A 307 or 308 repeats method and body unchanged.
        if (answer.status == 303 || ((answer.status == 301 || answer.status == 302) && outbound.method == "POST")) {
          if (outbound.method != "HEAD") outbound.method = "GET";
          outbound.body.clear();
        }
        continue;
      }
    } else if (is_redirect(answer.status) && redirects >= kProxyMaxRedirects && answer.header("location")) {
      // Applies to a redirect with a location once the limit is used up, whatever origin it points
      // to. One without a location is passed on as an ordinary answer.
      const std::string error = "too many redirects (more than " + std::to_string(kProxyMaxRedirects) + ")";
      ZLOG_WARN(kLogTarget, "proxy request failed: " + proxy_log_address(address) + " -> " + error);
      co_return plain_text_response(502, "proxy request failed: " + error);
    }

    ProxyResponse response;
    response.status = answer.status;
    response.headers = proxy_answer_headers(std::move(answer.headers));
    // Tests the widget's own method. With neither body nor stream set, the answer can be shared
    // with waiters.
    if (method == "HEAD") co_return response;
    // Read whole while it is short; a longer one goes on as it arrives,
    // read from the remote site only as fast as the widget takes it.
    std::string first;
    // Nothing has gone to the widget during this loop, so a failed read can still become a 502.
    // Once the body is a stream, a failure can only surface from the stream's next().
    for (;;) {
      auto taken = answer.body->next();
      Result<std::string> piece = co_await std::move(taken);
      if (!piece.ok()) {
        ZLOG_WARN(kLogTarget, "proxy body read failed: " + proxy_log_address(address) + " -> " + piece.error());
        co_return plain_text_response(502, "proxy body read failed: " + piece.error());
      }
      // An empty piece marks the end of the body.
      if (piece->empty()) break;
      first += *piece;
      // A body of exactly kProxyWholeBody bytes is still returned whole; one byte more turns it
      // into a stream that starts with what was read so far.
      if (first.size() > kProxyWholeBody) {
        response.stream = std::make_shared<PassedOnBody>(std::move(answer.body), std::move(first),
                                                         proxy_log_address(address), held_);
        // Carries the remote length separately, since the Content-Length header was dropped with
        // the others.
        response.stream_length = answer.content_length;
        co_return response;
      }
    }
    // Grown piece by piece as it arrived: held only at its own size.
    first.shrink_to_fit();
    // Sharing the body lets forward() hand the same answer to every waiter without copying the
    // text.
    response.shared_body = counted_body(std::move(first), held_);
    co_return response;
  }
}

}  // namespace zelto::widget
