/*
 * Decides whether a package may be accepted. Both base64 files are decoded and split into lines,
 * the key ids are matched, and two Ed25519 checks follow: one over the package or its digest, one
 * over that signature joined with its trusted comment. Only a comment that passed the second check
 * is searched for the version. The first step that fails ends the verification with its reason,
 * and nothing is kept between calls.
 */
#include "update/update_signature.hpp"

#include "app_context/base64.hpp"
#include "core/text.hpp"

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelto::app {

namespace {

constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;

// The results are views into `text`, which must outlive them. A final line feed adds no empty line
// ("a\nb\n" gives two), but an empty line in between is kept, so the positions the caller indexes
// stay true.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto lf = text.find('\n');
    out.push_back(text::trim_ascii(text.substr(0, lf)));
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return out;
}

bool ed25519_verify(std::string_view key, std::string_view signature, std::string_view message) {
  using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
  using Ctx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
  Key pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                       key.size()),
           &EVP_PKEY_free);
  Ctx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 hashes the message itself, so no digest is named; a prehashed package arrives here as
  // its digest, an ordinary message.
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means a match: OpenSSL answers 0 for a wrong signature and may answer a negative value
  // for other errors.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &size, EVP_blake2b512(),
                 nullptr) != 1)
    return std::nullopt;
  digest.resize(size);
  return digest;
}

// Every "version:" field of a trusted comment must name `version`, and one
// must be there.
Status names_version(std::string_view comment, std::string_view version) {
  // In "file:x\tversion:2.0.0" the first pass skips the file field and the second compares "2.0.0"
  // with `version` as text, so an offered "2.0" is refused. Reading goes on after a match, because
  // a later field naming another version must still fail.
  constexpr std::string_view kField = "version:";
  bool named = false;
  while (true) {
    const auto tab = comment.find('\t');
    const std::string_view field = comment.substr(0, tab);
    if (field.starts_with(kField)) {
      const std::string_view signed_as = field.substr(kField.size());
      if (signed_as != version)
        return fail("the update is signed as version " + std::string(signed_as) + ", not as the offered " +
                    std::string(version));
      named = true;
    }
    if (tab == std::string_view::npos) break;
    comment.remove_prefix(tab + 1);
  }
  if (!named) return fail("the update signature's trusted comment names no version");
  return {};
}

}  // namespace

Status verify_package_signature(std::string_view package, std::string_view signature_file_base64,
                                std::string_view public_key_file_base64, std::string_view version) {
  auto key_file = base64_decode(text::trim_ascii(public_key_file_base64));
  if (!key_file.ok()) return fail("the updater's public key is not valid base64");
  auto key_lines = lines_of(*key_file);
  // The empty failure only stands for a missing second line; the check below replaces it with a
  // message of its own.
  auto key = key_lines.size() >= 2 ? base64_decode(key_lines[1]) : Result<std::string>(fail(""));
  if (!key.ok() || key->size() != 2 + kKeyIdBytes + kKeyBytes || key->compare(0, 2, "Ed") != 0)
    return fail("the updater's public key is not an Ed25519 signing key");

  if (signature_file_base64.empty()) return fail("the update has no signature");
  auto signature_file = base64_decode(text::trim_ascii(signature_file_base64));
  if (!signature_file.ok()) return fail("the update signature is not valid base64");
  auto lines = lines_of(*signature_file);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() < 4 || lines[2].substr(0, kTrusted.size()) != kTrusted)
    return fail("the update signature is malformed");
  auto signature = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  if (!signature.ok() || !global.ok() || signature->size() != 2 + kKeyIdBytes + kSignatureBytes ||
      global->size() != kSignatureBytes)
    return fail("the update signature is malformed");
  const std::string algorithm = signature->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return fail("the update signature uses an unknown algorithm");
  // The id sits behind the two letters in both lines. Comparing it first tells a package signed
  // with another key from one that was changed.
  if (signature->compare(2, kKeyIdBytes, *key, 2, kKeyIdBytes) != 0)
    return fail("the update is signed with another key");

  const std::string_view public_key = std::string_view(*key).substr(2 + kKeyIdBytes);
  const std::string_view raw = std::string_view(*signature).substr(2 + kKeyIdBytes);
  std::optional<std::string> digest;
  if (algorithm == "ED") {
    digest = blake2b512(package);
    if (!digest) return fail("the update package could not be digested");
  }
  if (!ed25519_verify(public_key, raw, digest ? std::string_view(*digest) : package))
    return fail("the update signature does not match the package");
  const std::string_view trusted_comment = lines[2].substr(kTrusted.size());
  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // prefix. This ties the comment to this one signature, so it cannot be moved to another package.
  std::string signed_comment(raw);
  signed_comment += trusted_comment;
  if (!ed25519_verify(public_key, *global, signed_comment))
    return fail("the update signature's trusted comment is not signed by the key");
  return names_version(trusted_comment, version);
}

}  // namespace zelto::app
