#pragma once
// The embedded user interface: a table of assets served to the web views
// under the application's own origin, with the Content-Security-Policy
// header on HTML pages.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::shell {

/// Read-only asset table. Keys are absolute paths ("/index.html").
/// Safe to use from any thread.
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  /// The body of the asset, or nothing.
  virtual std::optional<std::string> lookup(std::string_view key) const = 0;
  /// Script hashes ("sha256-…") to admit on the HTML page at `path`.
  virtual std::vector<std::string> page_hashes(std::string_view path) const = 0;
};

/// One response of the asset scheme.
struct ServedAsset {
  std::string key;   ///< the table key that answered ("/index.html")
  std::string body;
  std::string mime;
  /// Set for HTML pages: the policy with the page's hashes added.
  std::optional<std::string> content_security_policy;
};

/// Serves a request path of the application's origin: the path ends at "?"
/// or "#", one trailing "/" is dropped, it is percent-decoded and its leading
/// "/" dropped (empty means "index.html"); then "/"+path, path+".html",
/// path+"/index.html" and finally "/index.html" are tried in that order.
/// A path under "assets/" is tried as it is and nothing else. Nothing when
/// no candidate is in the table (the caller answers 404).
std::optional<ServedAsset> serve_asset(const AssetSource& assets, std::string_view request_path,
                                       std::string_view csp);

/// The content type of a file by its extension.
std::string_view mime_for_path(std::string_view path);

/// `policy` with each hash added, quoted, to its "script-src" directive
/// (a directive is added when the policy has none).
std::string add_script_hashes(std::string_view policy, const std::vector<std::string>& hashes);

/// A table held in memory, for tests.
class MemoryAssets final : public AssetSource {
 public:
  struct Entry {
    std::string key;
    std::string body;
  };
  explicit MemoryAssets(std::vector<Entry> entries, std::vector<std::string> hashes = {});
  std::optional<std::string> lookup(std::string_view key) const override;
  std::vector<std::string> page_hashes(std::string_view path) const override;

 private:
  std::vector<Entry> entries_;
  std::vector<std::string> hashes_;
};

}  // namespace zelto::shell
