#pragma once
// Accounts on the fake vendor service: registration with an e-mail code,
// sign-in with passwords encrypted under the service's RSA key, token
// refresh and rotation, device takeover, password reset, presence and the
// log requests it carries, the launch report and the feature list.
//
//   AuthState auth;
//   add_auth_routes(vendor, auth);
//   auth.add_account("host@example.test", "secret-1");   // verified
//   ... register in the page, then auth.verification_code(email) ...
//
// Every route sits below "/api". Handlers run on the fake's thread; the
// members below may be called from any thread.

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelto::testing {

class FakeVendorService;

/// What an authenticated route learns of its caller.
struct AuthCaller {
  std::string user_id;
  std::string access_token;
};

class AuthState {
 public:
  AuthState();
  ~AuthState();
  AuthState(const AuthState&) = delete;
  AuthState& operator=(const AuthState&) = delete;

  /// Adds an account and answers its id. A verified one may sign in at once.
  std::string add_account(const std::string& email, const std::string& password, bool verified = true);
  /// The last code sent to that address (registration or reset), or "".
  std::string verification_code(const std::string& email) const;
  /// The access tokens issued so far time out: later calls with them are
  /// answered 401 (errorCode 40100), so the caller's refresh runs.
  void expire_access_tokens();
  /// The next heartbeat of that account answers logPullRequested with
  /// `request_id` and the device command {action, params}.
  void request_log_pull(const std::string& user_id, const std::string& request_id, const std::string& action = "",
                        const std::string& params = "{}");
  /// Feature keys answered by "/features/me".
  void set_features(const std::string& user_id, std::vector<std::string> features);
  /// The account's "collecting" flag and rooms shown to a device that signs
  /// in while this one holds the session.
  void set_collecting(const std::string& user_id, std::vector<std::string> rooms);

  /// The caller of an authenticated call, from its "Authorization" header;
  /// nothing when the token is missing, unknown, expired or superseded.
  std::optional<AuthCaller> caller(const std::string* authorization) const;
  /// The 401 answer for a call `caller` refused ({"errorCode": 40101} when
  /// another device took the session over).
  nlohmann::json refusal(const std::string* authorization) const;

  /// Counts, for tests.
  int refresh_calls() const;
  std::vector<std::string> uploaded_bundles() const;
  std::vector<std::string> live_access_tokens() const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

/// Routes "/api/auth/...", "/api/app-launch-logs", "/api/devices/logs/upload"
/// and "/api/features/me" to `state`, which must outlive `vendor`'s use;
/// GET "/__fake/auth/code?email=ADDRESS" answers the last code sent there.
void add_auth_routes(FakeVendorService& vendor, AuthState& state);

}  // namespace zelto::testing
