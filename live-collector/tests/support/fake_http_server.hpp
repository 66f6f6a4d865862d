#pragma once
// A loopback HTTP(S) server for the lookup tests: it records every request
// and answers each with what the test's handler returns. It also serves as a
// forward proxy (the request target is then an absolute URL).

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zelto::collector::testing {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;

  /// The first field of that name (case-insensitive), or nullptr.
  const std::string* header(std::string_view name) const;
};

struct CannedReply {
  unsigned status = 200;
  std::string body{};
  std::string content_type = "application/json";
  /// Never answer: hold the connection open.
  bool hold = false;
  /// More header fields of the answer.
  std::vector<std::pair<std::string, std::string>> headers{};
  /// Non-zero: answer nothing here; pass the request, and then the
  /// connection both ways, to a plain server on 127.0.0.1 at this port (a
  /// WebSocket upgrade served by another loopback peer behind this address).
  unsigned short tunnel_port = 0;
};

class FakeHttpServer {
 public:
  using Handler = std::function<CannedReply(const RecordedRequest&)>;
  /// `tls`: serve HTTPS with the test certificate.
  explicit FakeHttpServer(Handler handler, bool tls = false);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  unsigned short port() const;
  /// "127.0.0.1:PORT".
  std::string authority() const;
  std::vector<RecordedRequest> requests() const;
  /// Waits (real time, bounded) until `n` requests have arrived.
  bool wait_requests(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// A server that answers every request with the same reply.
inline FakeHttpServer::Handler reply_with(CannedReply reply) {
  return [reply](const RecordedRequest&) { return reply; };
}

}  // namespace zelto::collector::testing
