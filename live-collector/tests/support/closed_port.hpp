#pragma once
// A loopback port that refuses connections for as long as the object lives:
// bound, never listening, so no other test process can take it meanwhile.

#include <memory>
#include <string>

namespace zelto::collector::testing {

class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  unsigned short port() const;
  /// "127.0.0.1:PORT".
  std::string authority() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelto::collector::testing
