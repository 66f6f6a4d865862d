#pragma once
// The vendor's HTTP API as a loopback server the tests script: routes by
// method and path, canned or computed answers in the vendor's envelope, and a
// log of every call. HTTPS with the test certificate by default; plain http
// on loopback when asked.
//
//   zelto::testing::FakeVendorService vendor;
//   vendor.reply("POST", "/api/checkin/sync", VendorReply::ok({{"accepted", 3}}));
//   http::ClientOptions options{.extra_ca_pem = vendor.ca_pem()};
//   ... point the service at vendor.base_url() ...
//   ASSERT_TRUE(vendor.wait_calls(1, "POST", "/api/checkin/sync"));

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto::testing {

/// One request as the fake received it.
struct VendorCall {
  std::string method;
  /// The path as sent (still percent-encoded), without the query.
  std::string path;
  /// What followed '?', or "".
  std::string query;
  /// In arrival order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  /// The first field of that name (ASCII case-insensitive), or nullptr.
  const std::string* header(std::string_view name) const;
  /// The body as JSON; a discarded value when it is not JSON.
  nlohmann::json json() const;
};

/// One answer. `body` is sent as it stands, as application/json.
struct VendorReply {
  unsigned status = 200;
  std::string body;
  /// Never answer: the connection stays open until the fake stops.
  bool hold = false;

  /// {"data": data, "success": true}
  static VendorReply ok(nlohmann::json data);
  /// {"success": true}
  static VendorReply ok();
  /// {"error": error, "success": false}
  static VendorReply fail(std::string error, unsigned status = 200);
  static VendorReply json(unsigned status, const nlohmann::json& body);
  static VendorReply text(unsigned status, std::string body);
  static VendorReply never();
  /// A page or file: `body` with its own content type.
  static VendorReply file(std::string content_type, std::string body);
  /// The request and then the connection both ways go to a plain loopback
  /// server at `port` (a WebSocket route another peer serves).
  static VendorReply tunnel(unsigned short port);

  std::string content_type = "application/json";
  unsigned short tunnel_port = 0;
};

class FakeVendorService {
 public:
  struct Options {
    bool tls = true;
    /// Answer cross-origin calls as the vendor's API does: every answer
    /// allows any origin, and a preflight (OPTIONS) is answered 204 before
    /// any route (for a page that calls the fake with its own fetch).
    bool cors = false;
  };
  FakeVendorService();
  explicit FakeVendorService(Options options);
  ~FakeVendorService();
  FakeVendorService(const FakeVendorService&) = delete;
  FakeVendorService& operator=(const FakeVendorService&) = delete;

  using Handler = std::function<VendorReply(const VendorCall&)>;
  /// Routes a method and path. A path ending in "/*" matches every path that
  /// begins with what precedes the '*'. When several routes match, the one
  /// registered last answers. Unrouted calls get 404
  /// {"error": "no route: METHOD PATH", "success": false}.
  /// Handlers run on the fake's own thread.
  void on(std::string method, std::string path, Handler handler);
  /// The same answer to every call.
  void reply(std::string method, std::string path, VendorReply reply);
  /// One answer per call, in turn; the last one repeats.
  void reply_in_turn(std::string method, std::string path, std::vector<VendorReply> replies);

  /// "https://127.0.0.1:PORT" (or "http://..." without TLS).
  std::string base_url() const;
  unsigned short port() const;
  /// The certificate to trust (http::ClientOptions::extra_ca_pem).
  std::string ca_pem() const;

  std::vector<VendorCall> calls() const;
  std::vector<VendorCall> calls(std::string_view method, std::string_view path) const;
  /// Waits (real time, bounded) until `n` calls of that method and path have
  /// arrived; an empty method or path matches any.
  bool wait_calls(std::size_t n, std::string_view method, std::string_view path,
                  std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  void clear_calls();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelto::testing
