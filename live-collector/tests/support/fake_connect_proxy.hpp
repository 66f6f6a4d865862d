#pragma once
// A loopback HTTP CONNECT proxy for the collector tests: it records each
// CONNECT head, checks the Basic credentials when told to, and relays the
// tunnel to one upstream port on 127.0.0.1 whatever host the client names.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelto::collector::testing {

class FakeConnectProxy {
 public:
  struct Options {
    unsigned short upstream_port = 0;
    /// The exact "Proxy-Authorization" value required; none: anything goes.
    std::optional<std::string> required_authorization{};
    /// Close each connection after its request, without answering.
    bool hang_up = false;
  };
  explicit FakeConnectProxy(Options options);
  ~FakeConnectProxy();
  FakeConnectProxy(const FakeConnectProxy&) = delete;
  FakeConnectProxy& operator=(const FakeConnectProxy&) = delete;

  unsigned short port() const;
  /// The CONNECT heads received so far, as sent.
  std::vector<std::string> heads() const;
  bool wait_heads(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelto::collector::testing
