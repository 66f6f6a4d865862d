/*
 * Serves entries of a read-only table of Brotli-compressed assets and per-page hashes. Keyed reads
 * share one binary search, so both row lists must be sorted by path; bodies are decompressed anew
 * on each lookup.
 */
#include "shell/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace zelto::shell {

namespace {

// Rows must be in ascending path order. lower_bound gives the first row not below the path, so the
// equality test is needed: for "b" among "a" and "c" it stops at "c", which is no match.
template <typename Row>
const Row* find_by_path(std::span<const Row> rows, std::string_view path) {
  auto it = std::lower_bound(rows.begin(), rows.end(), path,
                             [](const Row& row, std::string_view key) { return row.path < key; });
  return it != rows.end() && it->path == path ? &*it : nullptr;
}

}  // namespace

std::optional<std::string> EmbeddedAssets::lookup(std::string_view key) const {
  const EmbeddedAsset* asset = find_by_path(table_.assets, key);
  if (!asset) return std::nullopt;
  std::string body(asset->size, '\0');
  std::size_t decoded = body.size();
  // A body that needs more room than its recorded length is as corrupt as
  // one that does not decode.
  const auto result = BrotliDecoderDecompress(asset->compressed.size(),
                                              reinterpret_cast<const std::uint8_t*>(asset->compressed.data()),
                                              &decoded, reinterpret_cast<std::uint8_t*>(body.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset->size) return std::nullopt;
  return body;
}

std::vector<std::string> EmbeddedAssets::page_hashes(std::string_view path) const {
  std::vector<std::string> out;
  if (const EmbeddedPageHashes* page = find_by_path(table_.pages, path))
    out.assign(page->hashes.begin(), page->hashes.end());
  // The global hashes follow the page's own, and a path without a page row still gets them.
  out.insert(out.end(), table_.global_hashes.begin(), table_.global_hashes.end());
  return out;
}

std::vector<EmbeddedAssets::Listed> EmbeddedAssets::list() const {
  std::vector<Listed> out;
  out.reserve(table_.assets.size());
  for (const auto& asset : table_.assets) out.push_back({asset.path, asset.compressed});
  return out;
}

}  // namespace zelto::shell
