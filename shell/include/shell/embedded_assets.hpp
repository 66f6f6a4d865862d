#pragma once
// The user interface compiled into the program: every file of its built
// folder as a Brotli body in a static table, looked up by exact path, with
// the script hashes its HTML pages need under the content-security policy.

#include "shell/assets.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::shell {

/// One file of the table: its path ("/index.html") and its Brotli body.
struct EmbeddedAsset {
  std::string_view path;
  std::string_view compressed;
  /// Length of the body once decompressed.
  std::size_t size = 0;
};

/// The script hashes ("sha256-…") of one HTML page.
struct EmbeddedPageHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

/// The static table. `assets` and `pages` are sorted by path (byte order).
struct EmbeddedAssetTable {
  std::span<const EmbeddedAsset> assets;
  /// Hashes admitted on every HTML page.
  std::span<const std::string_view> global_hashes;
  std::span<const EmbeddedPageHashes> pages;
};

/// The asset source over a static table. The bodies stay compressed in the
/// program image and are decompressed afresh on every lookup; nothing is
/// cached. Safe to use from any thread.
class EmbeddedAssets final : public AssetSource {
 public:
  explicit EmbeddedAssets(EmbeddedAssetTable table) : table_(table) {}

  /// The decompressed body of the file at `key`; nothing when the table has
  /// no such path or its body does not decompress to its recorded length.
  std::optional<std::string> lookup(std::string_view key) const override;
  /// The page's own hashes (none when it has no entry), then the global ones.
  std::vector<std::string> page_hashes(std::string_view path) const override;

  struct Listed {
    std::string_view path;
    std::string_view compressed;
  };
  /// Every file with its body still compressed, in table order.
  std::vector<Listed> list() const;

 private:
  EmbeddedAssetTable table_;
};

}  // namespace zelto::shell
