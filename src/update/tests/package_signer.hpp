#pragma once
// A signing key made at run time, and the key and signature files of
// release packages in the forms the updater reads (each base64-encoded as a
// whole), for the tests' own packages.

#include "app_context/base64.hpp"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zelto::app::testing {

class PackageSigner {
 public:
  explicit PackageSigner(std::string key_id = "KEYID-01") : key_id_(std::move(key_id)) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) throw std::runtime_error("keygen");
    EVP_PKEY_CTX_free(ctx);
    key_.reset(key);
  }

  /// The key file, base64-encoded.
  std::string public_key_file() const {
    std::string raw(32, '\0');
    std::size_t size = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &size);
    return base64_encode("untrusted comment: test public key\n" + base64_encode("Ed" + key_id_ + raw) + "\n");
  }

  /// The signature file of `package` as the release of `version`,
  /// base64-encoded: over the package itself, or over its BLAKE2b-512
  /// digest with `prehashed`.
  std::string sign(std::string_view package, std::string_view version, bool prehashed = false) const {
    return sign_with_comment(package, "timestamp:1700000000\tfile:zelto-desk\tversion:" + std::string(version),
                             prehashed);
  }

  /// The same with the trusted comment given.
  std::string sign_with_comment(std::string_view package, const std::string& trusted_comment,
                                bool prehashed = false) const {
    std::string message(package);
    if (prehashed) {
      std::string digest(64, '\0');
      unsigned size = 0;
      EVP_Digest(package.data(), package.size(), reinterpret_cast<unsigned char*>(digest.data()), &size,
                 EVP_blake2b512(), nullptr);
      message = digest;
    }
    const std::string signature = raw_sign(message);
    const std::string global = raw_sign(signature + trusted_comment);
    return base64_encode("untrusted comment: signature from test key\n" +
                         base64_encode((prehashed ? "ED" : "Ed") + key_id_ + signature) + "\ntrusted comment: " +
                         trusted_comment + "\n" + base64_encode(global) + "\n");
  }

 private:
  std::string raw_sign(std::string_view message) const {
    std::string out(64, '\0');
    std::size_t size = out.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(out.data()), &size,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return out;
  }

  std::string key_id_;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
};

}  // namespace zelto::app::testing
