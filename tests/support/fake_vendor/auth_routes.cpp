/*
 * Plays the account server for tests: it keeps accounts and tokens in memory and answers the
 * registration, sign-in, refresh, reset and presence calls over them. The changing state sits in
 * AuthState::Impl under one mutex; the public members take it themselves, while Impl's helpers
 * that touch accounts or tokens expect the caller to hold it. A protected route first passes
 * through authed, which turns the bearer token into a user id and releases the mutex before the
 * route's body locks it again. Tokens are flagged rather than erased, because the flag decides
 * which 401 a late caller gets.
 */
#include "fake_vendor/auth_routes.hpp"

#include "fake_vendor/fake_vendor_service.hpp"

#include "core/random.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <regex>

namespace zelto::testing {

namespace {

using nlohmann::json;

// Handed out with the public key and expected back as "passwordKeyId"; password_of refuses a
// cipher text that names another key.
constexpr const char* kKeyId = "fake-key-1";

// Milliseconds since the Unix epoch, the unit of "createdAt" and "lastLoginAt".
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Decodes padded Base64. Text that is empty, not a multiple of four long or malformed gives an
// empty string, which decrypt treats as a failure.
std::string base64_decode(const std::string& text) {
  if (text.empty() || text.size() % 4 != 0) return {};
  std::string out(text.size() / 4 * 3, '\0');
  // EVP_DecodeBlock writes three bytes for every four characters and counts the padding as data,
  // so the size is corrected below: "QQ==" yields 3 bytes, less two for the "=" signs, leaving the
  // single byte "A".
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  std::size_t size = static_cast<std::size_t>(n);
  if (text.back() == '=') --size;
  if (text.size() > 1 && text[text.size() - 2] == '=') --size;
  out.resize(size);
  return out;
}

// One registered user. The password is kept as plain text because login compares it with the
// decrypted one.
struct Account {
  std::string id;
  std::string email;
  std::string password;
  bool verified = false;
  // The pending e-mail code, shared by registration and password reset; empty when none is
  // pending. A new code replaces the old one, and a successful use clears it.
  std::string code;
  std::string language;
  std::vector<std::string> features;
  bool collecting = false;
  std::vector<std::string> collecting_rooms;
  std::int64_t created_at = 0;
  std::int64_t last_login_at = 0;
  // The answer waiting for the next heartbeat, which takes it away again.
  std::optional<json> log_pull;
};

// What a token text stands for. Access and refresh tokens use the same record, and the three flags
// are kept apart because they lead to different answers: a superseded token gets error 40101, an
// expired or revoked one 40100.
struct Token {
  std::string user_id;
  std::string device_id;
  std::string device_name;
  bool expired = false;
  bool superseded = false;
  bool revoked = false;
};

// A missing field, one that is not a string and a body that is not an object all read as "", so
// the routes need no separate checks for malformed bodies.
std::string text_field(const json& body, const char* key) {
  return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
}

// An absent header reads as "". Calls without a device id therefore count as coming from one and
// the same device.
std::string header_or(const VendorCall& call, std::string_view name) {
  const std::string* value = call.header(name);
  return value ? *value : std::string();
}

}  // namespace

struct AuthState::Impl {
  // Makes a fresh 2048-bit RSA key for each state and renders its public half as PEM once. Neither
  // changes afterwards, so the key route can read the PEM without the mutex.
  Impl() : random(std::random_device{}()) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048);
    // EVP_PKEY_keygen allocates the key itself because the pointer starts out null; the destructor
    // frees it.
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The data pointer belongs to the BIO, so the text is copied out before BIO_free.
    public_pem.assign(data, static_cast<std::size_t>(size));
    BIO_free(bio);
  }
  ~Impl() { EVP_PKEY_free(key); }

  // The password inside an RSA-OAEP (SHA-256) cipher text in Base64, or
  // nothing when it does not decrypt under our key.
  std::optional<std::string> decrypt(const std::string& cipher_b64) const {
    const std::string cipher = base64_decode(cipher_b64);
    if (cipher.empty()) return std::nullopt;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    std::optional<std::string> out;
    std::size_t size = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(cipher.data());
    // Both the OAEP digest and the MGF1 digest have to be SHA-256, or cipher texts made with
    // SHA-256 for both, as Web Crypto does, would not decrypt. The first EVP_PKEY_decrypt call has
    // no output buffer and only reports how much room is needed.
    if (EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1 &&
        EVP_PKEY_decrypt(ctx, nullptr, &size, in, cipher.size()) == 1) {
      std::string plain(size, '\0');
      if (EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(plain.data()), &size, in, cipher.size()) == 1) {
        // The first call gave an upper bound, 256 bytes for a 2048-bit key; the second set the
        // real length. Without the cut the password would end in zero bytes and match nothing.
        plain.resize(size);
        out = std::move(plain);
      }
    }
    EVP_PKEY_CTX_free(ctx);
    return out;
  }

  // Six digits without a leading zero: the remainder runs from 0 to 899999, so the code runs from
  // 100000 to 999999. The caller holds the mutex, which also guards the generator.
  std::string new_code() { return std::to_string(100000 + random() % 900000); }

  // Compares the address exactly, case included. The pointer stays good after the mutex is held
  // for other inserts too, since std::map does not move its nodes.
  Account* by_email(const std::string& email) {
    for (auto& [id, account] : accounts)
      if (account.email == email) return &account;
    return nullptr;
  }

  // The user as the client sees it; the password and the pending code stay out.
  json user_json(const Account& a) const {
    return {{"id", a.id}, {"email", a.email}, {"createdAt", a.created_at}, {"lastLoginAt", a.last_login_at},
            {"emailVerified", a.verified}};
  }

  // Opens a session for the device and answers the user with its tokens.
  json sign_in(Account& a, const VendorCall& call) {
    // Set before user_json runs, so the answer already carries this sign-in's time.
    a.last_login_at = now_ms();
    const std::string access = "at-" + random_hex_id(12);
    const std::string refresh = "rt-" + random_hex_id(12);
    // The same record goes under both token texts. The device id in it is what other_device
    // compares at a later login.
    Token token{a.id, header_or(call, "X-Device-Id"), header_or(call, "X-Device-Name")};
    access_tokens[access] = token;
    refresh_tokens[refresh] = token;
    json user = user_json(a);
    user["accessToken"] = access;
    user["refreshToken"] = refresh;
    return user;
  }

  // The live session of another device on that account, if any.
  const Token* other_device(const Account& a, const std::string& device_id) const {
    // Expiry is not looked at: a session whose access token timed out can still be refreshed, so
    // it still holds the account against another device.
    for (const auto& [text, token] : access_tokens)
      if (token.user_id == a.id && !token.revoked && !token.superseded && token.device_id != device_id) return &token;
    return nullptr;
  }

  // Flags every token the account has so far, in both maps. It has to run before sign_in, or the
  // new device's own tokens would be superseded as well.
  void supersede(const Account& a) {
    for (auto* tokens : {&access_tokens, &refresh_tokens})
      for (auto& [text, token] : *tokens)
        if (token.user_id == a.id) token.superseded = true;
  }

  // Gives nothing for a wrong key id as well as for a cipher text that does not decrypt, so the
  // routes answer both alike.
  std::optional<std::string> password_of(const json& body, const char* key) const {
    if (text_field(body, "passwordKeyId") != kKeyId) return std::nullopt;
    return decrypt(text_field(body, key));
  }

  // Mutable so that the const queries can lock it. It is not recursive: code that holds it must
  // not call a public member of AuthState.
  mutable std::mutex mutex;
  std::mt19937_64 random;
  EVP_PKEY* key = nullptr;
  std::string public_pem;
  // Accounts are never removed, which is why routes may look up the user id of a valid token with
  // at() and not expect it to throw.
  std::map<std::string, Account> accounts;
  // Keyed by token text. Separate maps keep a refresh token from passing as a bearer token, and an
  // access token from being refreshed.
  std::map<std::string, Token> access_tokens;
  std::map<std::string, Token> refresh_tokens;
  int next_id = 1;
  int refreshes = 0;
  std::vector<std::string> bundles;
};

AuthState::AuthState() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to destroy it, and the header only
// declares that type.
AuthState::~AuthState() = default;

std::string AuthState::add_account(const std::string& email, const std::string& password, bool verified) {
  std::lock_guard lock(impl_->mutex);
  Account a;
  a.id = "u" + std::to_string(impl_->next_id++);
  a.email = email;
  a.password = password;
  a.verified = verified;
  a.created_at = now_ms();
  // Copied first, since the account is moved into the map on the next line.
  const std::string id = a.id;
  impl_->accounts[id] = std::move(a);
  return id;
}

std::string AuthState::verification_code(const std::string& email) const {
  std::lock_guard lock(impl_->mutex);
  for (const auto& [id, a] : impl_->accounts)
    if (a.email == email) return a.code;
  return {};
}

void AuthState::expire_access_tokens() {
  std::lock_guard lock(impl_->mutex);
  // Refresh tokens are left alone, so a client that gets the 401 can still obtain a new pair.
  for (auto& [text, token] : impl_->access_tokens) token.expired = true;
}

// An unknown user id is ignored, and a second request before the next heartbeat replaces the
// first. "params" is passed on as the text it came in, and "action" is left out altogether when
// empty.
void AuthState::request_log_pull(const std::string& user_id, const std::string& request_id, const std::string& action,
                                 const std::string& params) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->accounts.find(user_id);
  if (it == impl_->accounts.end()) return;
  json command = {{"params", params}};
  if (!action.empty()) command["action"] = action;
  it->second.log_pull = json{{"logPullRequested", true}, {"requestId", request_id}, {"command", command}};
}

void AuthState::set_features(const std::string& user_id, std::vector<std::string> features) {
  std::lock_guard lock(impl_->mutex);
  if (auto it = impl_->accounts.find(user_id); it != impl_->accounts.end()) it->second.features = std::move(features);
}

void AuthState::set_collecting(const std::string& user_id, std::vector<std::string> rooms) {
  std::lock_guard lock(impl_->mutex);
  if (auto it = impl_->accounts.find(user_id); it != impl_->accounts.end()) {
    it->second.collecting = true;
    it->second.collecting_rooms = std::move(rooms);
  }
}

namespace {
// Takes the token out of a "Bearer ..." header; null when the header is absent or has another
// scheme. The result points at the caller's holder, which must live as long as the pointer is
// used.
const std::string* bearer_of(const std::string* authorization, std::string& holder) {
  static const std::string kPrefix = "Bearer ";
  if (!authorization || authorization->rfind(kPrefix, 0) != 0) return nullptr;
  holder = authorization->substr(kPrefix.size());
  return &holder;
}
}  // namespace

// Missing header, unknown token and any of the three flags all end in nullopt; refusal then looks
// the token up again to say why.
std::optional<AuthCaller> AuthState::caller(const std::string* authorization) const {
  std::string holder;
  const std::string* token = bearer_of(authorization, holder);
  if (!token) return std::nullopt;
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->access_tokens.find(*token);
  if (it == impl_->access_tokens.end() || it->second.expired || it->second.superseded || it->second.revoked)
    return std::nullopt;
  return AuthCaller{it->second.user_id, *token};
}

json AuthState::refusal(const std::string* authorization) const {
  std::string holder;
  const std::string* token = bearer_of(authorization, holder);
  std::lock_guard lock(impl_->mutex);
  if (token) {
    auto it = impl_->access_tokens.find(*token);
    // Only a token that was superseded and not revoked reports the takeover. After a logout the
    // same token gets the plain 40100.
    if (it != impl_->access_tokens.end() && it->second.superseded && !it->second.revoked)
      return {{"success", false}, {"error", "Signed in on another device"}, {"errorCode", 40101}};
  }
  return {{"success", false}, {"error", "Unauthorized"}, {"errorCode", 40100}};
}

int AuthState::refresh_calls() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->refreshes;
}

std::vector<std::string> AuthState::uploaded_bundles() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->bundles;
}

std::vector<std::string> AuthState::live_access_tokens() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> out;
  for (const auto& [text, token] : impl_->access_tokens)
    if (!token.expired && !token.superseded && !token.revoked) out.push_back(text);
  return out;
}

// The handlers keep a reference to Impl and a pointer to the state. Those that use the reference
// lock the mutex themselves; those that go through the pointer must not hold it.
void add_auth_routes(FakeVendorService& vendor, AuthState& state) {
  AuthState::Impl& s = state.impl();
  AuthState* self = &state;
  static const std::regex kEmail(R"(^[^\s@]+@[^\s@]+\.[^\s@]+$)");

  // Wraps a route body so that it runs only for a valid access token, and answers 401 otherwise.
  // caller has released the mutex by the time the body starts, which lets the body lock it.
  auto authed = [self](auto body) {
    return [self, body](const VendorCall& call) {
      auto who = self->caller(call.header("Authorization"));
      if (!who) return VendorReply::json(401, self->refusal(call.header("Authorization")));
      return body(call, *who);
    };
  };

  vendor.on("GET", "/api/auth/password-public-key", [&s](const VendorCall&) {
    return VendorReply::ok({{"publicKey", s.public_pem}, {"keyId", kKeyId}});
  });

  vendor.on("POST", "/api/auth/register", [&s](const VendorCall& call) {
    const json body = call.json();
    const std::string email = text_field(body, "email");
    if (!std::regex_match(email, kEmail)) return VendorReply::fail("Invalid email address", 400);
    std::lock_guard lock(s.mutex);
    const auto password = s.password_of(body, "encryptedPassword");
    const auto confirm = s.password_of(body, "encryptedConfirmPassword");
    if (!password || !confirm) return VendorReply::fail("Password could not be decrypted", 400);
    // The plain texts are compared because OAEP is randomised: the same password encrypted twice
    // gives two different cipher texts.
    if (*password != *confirm) return VendorReply::fail("Passwords do not match", 400);
    if (Account* known = s.by_email(email); known && known->verified)
      return VendorReply::fail("Email already registered", 409);
    // An unverified address may register again: it keeps its account and id but gets the new
    // password and a new code.
    Account* a = s.by_email(email);
    if (!a) {
      Account fresh;
      fresh.id = "u" + std::to_string(s.next_id++);
      fresh.email = email;
      fresh.created_at = now_ms();
      // The id is read as the map key before the assignment moves the account's contents away.
      a = &(s.accounts[fresh.id] = std::move(fresh));
    }
    a->password = *password;
    a->code = s.new_code();
    return VendorReply::json(200, {{"success", true}, {"message", "Verification code sent to " + email}});
  });

  vendor.on("POST", "/api/auth/resend-verification-code", [&s](const VendorCall& call) {
    std::lock_guard lock(s.mutex);
    Account* a = s.by_email(text_field(call.json(), "email"));
    if (!a || a->verified) return VendorReply::fail("No pending registration for this email", 400);
    a->code = s.new_code();
    return VendorReply::ok();
  });

  vendor.on("POST", "/api/auth/verify-email", [&s](const VendorCall& call) {
    const json body = call.json();
    std::lock_guard lock(s.mutex);
    Account* a = s.by_email(text_field(body, "email"));
    // The check for an empty code matters: a missing "verificationCode" reads as "" and would
    // otherwise match an account with no code pending.
    if (!a || a->code.empty() || a->code != text_field(body, "verificationCode"))
      return VendorReply::fail("Invalid verification code", 400);
    a->verified = true;
    a->code.clear();
    // Confirming the address signs the device in at once, so the client needs no separate login.
    return VendorReply::ok(s.sign_in(*a, call));
  });

  vendor.on("POST", "/api/auth/login", [&s](const VendorCall& call) {
    const json body = call.json();
    std::lock_guard lock(s.mutex);
    Account* a = s.by_email(text_field(body, "email"));
    const auto password = s.password_of(body, "encryptedPassword");
    // An unknown address and a wrong password get the same answer. The unverified case is reported
    // only after the password has matched.
    if (!a || !password || a->password != *password) return VendorReply::fail("Invalid email or password", 401);
    if (!a->verified) return VendorReply::fail("Email not verified", 403);
    // is_object comes first because json::value throws on anything that is not an object.
    const bool force = body.is_object() && body.value("forceTakeover", false);
    if (const Token* other = s.other_device(*a, header_or(call, "X-Device-Id"))) {
      if (!force) {
        // The conflict travels as HTTP 200 with "success" false and 40901. The data describes the
        // session in the way, and the client can repeat the login with "forceTakeover" true.
        return VendorReply::json(200, {{"success", false},
                                       {"error", "Signed in on another device"},
                                       {"errorCode", 40901},
                                       {"data",
                                        {{"deviceName", other->device_name},
                                         {"lastActiveSecondsAgo", 12},
                                         {"collecting", a->collecting},
                                         {"collectingRooms", a->collecting_rooms}}}});
      }
      s.supersede(*a);
    }
    return VendorReply::ok(s.sign_in(*a, call));
  });

  vendor.on("POST", "/api/auth/refresh", [&s](const VendorCall& call) {
    std::lock_guard lock(s.mutex);
    // Counts every attempt, refused ones included.
    ++s.refreshes;
    auto it = s.refresh_tokens.find(text_field(call.json(), "refreshToken"));
    if (it == s.refresh_tokens.end() || it->second.revoked)
      return VendorReply::json(401, {{"success", false}, {"error", "Invalid refresh token"}, {"errorCode", 40100}});
    if (it->second.superseded)
      return VendorReply::json(401, {{"success", false}, {"error", "Signed in on another device"}, {"errorCode", 40101}});
    // Rotates the pair: each refresh token works once. The copy is taken before the old one is
    // revoked, so the new pair starts unrevoked and keeps the device id. With R1 traded for R2, a
    // second call with R1 gets 40100.
    Token token = it->second;
    it->second.revoked = true;
    token.expired = false;
    const std::string access = "at-" + random_hex_id(12);
    const std::string refresh = "rt-" + random_hex_id(12);
    s.access_tokens[access] = token;
    s.refresh_tokens[refresh] = token;
    return VendorReply::ok({{"accessToken", access}, {"refreshToken", refresh}});
  });

  vendor.on("GET", "/api/auth/me", authed([&s](const VendorCall&, const AuthCaller& who) {
              std::lock_guard lock(s.mutex);
              return VendorReply::ok(s.user_json(s.accounts.at(who.user_id)));
            }));

  vendor.on("POST", "/api/auth/logout", authed([&s](const VendorCall&, const AuthCaller& who) {
              std::lock_guard lock(s.mutex);
              // Ends all sessions of the user, on every device, not just the calling one.
              for (auto* tokens : {&s.access_tokens, &s.refresh_tokens})
                for (auto& [text, token] : *tokens)
                  if (token.user_id == who.user_id) token.revoked = true;
              return VendorReply::ok();
            }));

  vendor.on("PUT", "/api/auth/language", authed([&s](const VendorCall& call, const AuthCaller& who) {
              std::lock_guard lock(s.mutex);
              s.accounts.at(who.user_id).language = text_field(call.json(), "language");
              return VendorReply::ok();
            }));

  vendor.on("POST", "/api/auth/heartbeat", authed([&s](const VendorCall&, const AuthCaller& who) {
              std::lock_guard lock(s.mutex);
              Account& a = s.accounts.at(who.user_id);
              // The idle answer. A waiting log request replaces it and is cleared, so it is
              // delivered exactly once.
              json data = {{"logPullRequested", false}};
              if (a.log_pull) {
                data = *a.log_pull;
                a.log_pull.reset();
              }
              return VendorReply::ok(std::move(data));
            }));

  // Only a verified account can get a reset code; an unfinished registration uses the resend route
  // instead.
  auto send_code = [&s](const VendorCall& call) {
    std::lock_guard lock(s.mutex);
    Account* a = s.by_email(text_field(call.json(), "email"));
    if (!a || !a->verified) return VendorReply::fail("No account with this email", 404);
    a->code = s.new_code();
    return VendorReply::ok();
  };
  vendor.on("POST", "/api/auth/forgot-password", send_code);

  vendor.on("POST", "/api/auth/reset-password", [&s](const VendorCall& call) {
    const json body = call.json();
    std::lock_guard lock(s.mutex);
    Account* a = s.by_email(text_field(body, "email"));
    if (!a || a->code.empty() || a->code != text_field(body, "verificationCode"))
      return VendorReply::fail("Invalid verification code", 400);
    const auto password = s.password_of(body, "encryptedPassword");
    const auto confirm = s.password_of(body, "encryptedConfirmPassword");
    // The code is still pending when the passwords are refused, so the client can try again with
    // it. It is cleared only once the new password is stored.
    if (!password || !confirm) return VendorReply::fail("Password could not be decrypted", 400);
    if (*password != *confirm) return VendorReply::fail("Passwords do not match", 400);
    a->password = *password;
    a->code.clear();
    return VendorReply::ok();
  });

  vendor.on("POST", "/api/app-launch-logs",
            authed([](const VendorCall&, const AuthCaller&) { return VendorReply::ok(); }));

  vendor.on("POST", "/api/devices/logs/upload", authed([&s](const VendorCall& call, const AuthCaller&) {
              std::lock_guard lock(s.mutex);
              // The body is kept as received, without parsing, for uploaded_bundles.
              s.bundles.push_back(call.body);
              return VendorReply::ok();
            }));

  // For the page scripts of tests: the code "mailed" to an address.
  vendor.on("GET", "/__fake/auth/code", [self](const VendorCall& call) {
    const auto at = call.query.find("email=");
    std::string email = at == std::string::npos ? std::string() : call.query.substr(at + 6);
    if (const auto end = email.find('&'); end != std::string::npos) email.resize(end);
    for (auto p = email.find("%40"); p != std::string::npos; p = email.find("%40")) email.replace(p, 3, "@");
    return VendorReply::ok(self->verification_code(email));
  });

  vendor.on("GET", "/api/features/me", authed([&s](const VendorCall&, const AuthCaller& who) {
              std::lock_guard lock(s.mutex);
              return VendorReply::ok({{"enabledFeatures", s.accounts.at(who.user_id).features}});
            }));
}

}  // namespace zelto::testing
