#pragma once
// A self-signed certificate made at run time for the loopback TLS peers.

#include <string>

namespace zelto::collector::testing {

struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;
};

/// One P-256 certificate for 127.0.0.1, localhost and push.example.invalid,
/// made once per process.
const TestCertificate& test_certificate();

}  // namespace zelto::collector::testing
