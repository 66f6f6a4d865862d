#pragma once
// Release packages are signed with Ed25519 in the two-line key and
// four-line signature file forms: a key file of an untrusted comment and the
// key line ("Ed", 8-byte key id, 32-byte key, base64); a signature file of
// an untrusted comment, the signature line ("Ed" over the package, or "ED"
// over its BLAKE2b-512 digest; key id; 64-byte signature), a trusted comment
// and the global signature over the signature and that comment. The updater
// settings and the manifest hold each file base64-encoded as a whole.
//
// The trusted comment is tab-separated key:value fields, as minisign writes
// them ("timestamp:1700000000\tfile:zelto-desk_2.0.0_amd64.deb"); a release's
// also names the version it is signed as, in the field "version:" followed
// by the manifest's "version" text exactly ("...\tversion:2.0.0"). An older
// signed package offered under a newer version is thereby refused.

#include "core/result.hpp"

#include <string_view>

namespace zelto::app {

/// Succeeds only when `package` carries a valid signature by the key, the
/// trusted comment included, and that comment names `version` as the
/// package's version; otherwise the reason.
Status verify_package_signature(std::string_view package, std::string_view signature_file_base64,
                                std::string_view public_key_file_base64, std::string_view version);

}  // namespace zelto::app
