/*
 * Implements the scripted vendor server on top of a general fake HTTP server. Each request is
 * turned into a `VendorCall`, matched against the routes from the newest to the oldest, answered
 * by the handler found, and then logged for the tests to read or wait on. Routes and log are
 * shared between the server's thread and the test's thread, and one mutex guards both. Handlers
 * run without that mutex held, so they may use the service themselves.
 */
#include "fake_vendor/fake_vendor_service.hpp"

#include "support/fake_http_server.hpp"
#include "support/test_certificate.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace zelto::testing {

namespace {

// The form of `std::equal` with both end iterators also compares lengths, so a prefix of a name
// does not match. Folding covers ASCII letters and ignores the locale.
bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool path_matches(std::string_view pattern, std::string_view path) {
  // The length test comes first because `substr` throws when its start lies past the end, as
  // `size() - 2` would for a shorter pattern.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == "/*") {
    return path.substr(0, pattern.size() - 1) == pattern.substr(0, pattern.size() - 1);
  }
  return pattern == path;
}

bool call_matches(const VendorCall& call, std::string_view method, std::string_view path) {
  return (method.empty() || call.method == method) && (path.empty() || call.path == path);
}

}  // namespace

// The pointer leads into this call's own `headers`, so it must not outlive the call or a change to
// that list.
const std::string* VendorCall::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return &v;
  }
  return nullptr;
}

nlohmann::json VendorCall::json() const { return nlohmann::json::parse(body, nullptr, false); }

// The library's default object type sorts its keys, so the text is always
// `{"data":...,"success":true}`; tests compare it as a string.
VendorReply VendorReply::ok(nlohmann::json data) {
  return json(200, nlohmann::json{{"data", std::move(data)}, {"success", true}});
}
VendorReply VendorReply::ok() { return json(200, nlohmann::json{{"success", true}}); }
VendorReply VendorReply::fail(std::string error, unsigned status) {
  return json(status, nlohmann::json{{"error", std::move(error)}, {"success", false}});
}
// The braces fill the fields in declaration order: status, body, hold, then content type and
// tunnel port, which keep their defaults when left out. Reordering the struct's fields would break
// these factories.
VendorReply VendorReply::json(unsigned status, const nlohmann::json& body) { return {status, body.dump(), false}; }
VendorReply VendorReply::text(unsigned status, std::string body) { return {status, std::move(body), false}; }
VendorReply VendorReply::never() { return {200, {}, true}; }
VendorReply VendorReply::file(std::string content_type, std::string body) {
  return {200, std::move(body), false, std::move(content_type)};
}
VendorReply VendorReply::tunnel(unsigned short port) {
  VendorReply reply;
  reply.tunnel_port = port;
  return reply;
}

struct FakeVendorService::Impl {
  struct Route {
    std::string method;
    std::string path;
    Handler handler;
  };

  // The server is given a callback into this object and is the last member, so the mutex, routes
  // and log exist before a request can reach `answer`.
  explicit Impl(Options options)
      : tls(options.tls),
        cors(options.cors),
        server([this](const collector::testing::RecordedRequest& request) { return answer(request); }, options.tls) {}

  collector::testing::CannedReply answer(const collector::testing::RecordedRequest& request) {
    VendorCall call;
    call.method = request.method;
    const auto query_at = request.target.find('?');
    // Without a `?` the position is `npos` and `substr` takes the whole target. `/api/rooms/7?x=1`
    // gives the path `/api/rooms/7` and the query `x=1`.
    call.path = request.target.substr(0, query_at);
    if (query_at != std::string::npos) call.query = request.target.substr(query_at + 1);
    call.headers = request.headers;
    call.body = request.body;

    // Returns before the log is written, so a preflight is neither listed by `calls` nor counted
    // by `wait_calls`.
    if (cors && call.method == "OPTIONS") return {204, {}, "text/plain", false, cors_headers()};
    // The handler is copied out under the lock and run after it is released. The mutex is not
    // recursive, so a handler that called `on` or `calls` would otherwise deadlock.
    Handler handler;
    {
      std::lock_guard lock(mutex);
      // Searched backwards so that the route registered last wins; a test can override an earlier
      // route by adding another.
      for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        if (it->method == call.method && path_matches(it->path, call.path)) {
          handler = it->handler;
          break;
        }
      }
    }
    VendorReply reply = handler ? handler(call) : VendorReply::fail("no route: " + call.method + " " + call.path, 404);
    {
      std::lock_guard lock(mutex);
      // Logged after the handler has run, so a handler that reads the log does not find its own
      // call there, and a waiter that sees the call knows its handler is done. Moving `call` is
      // fine here since nothing reads it afterwards.
      log.push_back(std::move(call));
    }
    cv.notify_all();
    return {reply.status, std::move(reply.body), std::move(reply.content_type), reply.hold,
            cors ? cors_headers() : std::vector<std::pair<std::string, std::string>>{}, reply.tunnel_port};
  }

  static std::vector<std::pair<std::string, std::string>> cors_headers() {
    // `Authorization` is named beside the wildcard because browsers do not let `*` cover that
    // header.
    return {{"Access-Control-Allow-Origin", "*"},
            {"Access-Control-Allow-Headers", "Authorization, Content-Type, *"},
            {"Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS"},
            {"Access-Control-Expose-Headers", "*"}};
  }

  bool tls;
  bool cors;
  // Guards `routes` and `log`; mutable so that the const readers can lock it.
  mutable std::mutex mutex;
  mutable std::condition_variable cv;
  std::vector<Route> routes;
  std::vector<VendorCall> log;
  // Last: stopped (and its thread joined) before the state above goes.
  collector::testing::FakeHttpServer server;
};

FakeVendorService::FakeVendorService() : FakeVendorService(Options{}) {}
FakeVendorService::FakeVendorService(Options options) : impl_(std::make_unique<Impl>(options)) {}
// Defined here, where `Impl` is complete; the `unique_ptr` in the header could not destroy it
// otherwise.
FakeVendorService::~FakeVendorService() = default;

// May be called while the server is running; requests that look up their route afterwards see the
// new one.
void FakeVendorService::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.push_back({std::move(method), std::move(path), std::move(handler)});
}

void FakeVendorService::reply(std::string method, std::string path, VendorReply reply) {
  on(std::move(method), std::move(path), [reply = std::move(reply)](const VendorCall&) { return reply; });
}

void FakeVendorService::reply_in_turn(std::string method, std::string path, std::vector<VendorReply> replies) {
  // Keeps `replies.size() - 1` below from wrapping around on an empty list.
  if (replies.empty()) replies.push_back(VendorReply::ok());
  // Handlers are copied for every call, so the counter lives behind a shared pointer: all copies
  // advance the same one. It starts at zero.
  auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
  on(std::move(method), std::move(path), [state, replies = std::move(replies)](const VendorCall&) {
    std::lock_guard lock(state->first);
    // With two replies, successive calls use the indexes 0, 1, 1 and so on.
    const std::size_t at = std::min(state->second, replies.size() - 1);
    ++state->second;
    return replies[at];
  });
}

std::string FakeVendorService::base_url() const {
  return std::string(impl_->tls ? "https://" : "http://") + impl_->server.authority();
}

unsigned short FakeVendorService::port() const { return impl_->server.port(); }

std::string FakeVendorService::ca_pem() const { return collector::testing::test_certificate().cert_pem; }

// Returns a copy, which stays as it is while further calls arrive.
std::vector<VendorCall> FakeVendorService::calls() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::vector<VendorCall> FakeVendorService::calls(std::string_view method, std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<VendorCall> out;
  for (const auto& call : impl_->log) {
    if (call_matches(call, method, path)) out.push_back(call);
  }
  return out;
}

bool FakeVendorService::wait_calls(std::size_t n, std::string_view method, std::string_view path,
                                   std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  // The condition is tested before the first wait, so calls already logged count. The result is
  // false if the limit passes with fewer than `n`.
  return impl_->cv.wait_for(lock, limit, [&] {
    return static_cast<std::size_t>(std::count_if(impl_->log.begin(), impl_->log.end(), [&](const VendorCall& c) {
             return call_matches(c, method, path);
           })) >= n;
  });
}

// Empties the log alone; routes stay, and a `reply_in_turn` route goes on from where it was.
void FakeVendorService::clear_calls() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

}  // namespace zelto::testing
