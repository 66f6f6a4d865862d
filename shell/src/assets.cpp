/*
 * Turns a page's request path into a served file. The path is cut, decoded and tried as a short
 * list of keys against an asset source; the first hit gets a MIME type from its key's ending. An
 * HTML hit also carries the content security policy, extended with the script hashes the source
 * gives for that page. The in-memory source at the end answers from a plain list.
 */
#include "shell/assets.hpp"

#include "core/text.hpp"

#include <array>
#include <span>
#include <utility>

namespace zelto::shell {

std::string_view mime_for_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
  }};
  // The match is case-sensitive and includes the dot, so "x.mjs" does not match ".js".
  for (const auto& [ext, type] : kTypes)
    if (path.ends_with(ext)) return type;
  return "application/octet-stream";
}

std::string add_script_hashes(std::string_view policy, const std::vector<std::string>& hashes) {
  if (hashes.empty()) return std::string(policy);
  std::string quoted;
  for (const auto& h : hashes) quoted += " '" + h + "'";
  std::string out;
  bool added = false;
  std::size_t start = 0;
  while (start <= policy.size()) {
    auto end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view directive = policy.substr(start, end - start);
    out += directive;
    auto first = directive.find_first_not_of(" \t");
    if (!added && first != std::string_view::npos) {
      // For a bare name the search gives npos, and substr then clamps the huge count to the rest
      // of the directive.
      auto name = directive.substr(first, directive.find_first_of(" \t", first) - first);
      if (name == "script-src") {
        // Keep any trailing blanks of the directive after the new sources.
        auto last = out.find_last_not_of(" \t");
        // Only the first script-src is extended, as browsers ignore a repeated directive.
        out.insert(last + 1, quoted);
        added = true;
      }
    }
    if (end == policy.size()) break;
    out += ';';
    start = end + 1;
  }
  // Trailing separators go first, so "img-src *; " becomes "img-src *; script-src 'self'" plus the
  // hashes, without an empty directive.
  if (!added) {
    auto last = out.find_last_not_of(" \t;");
    out.erase(last == std::string::npos ? 0 : last + 1);
    if (!out.empty()) out += "; ";
    out += "script-src 'self'" + quoted;
  }
  return out;
}

std::optional<ServedAsset> serve_asset(const AssetSource& assets, std::string_view request_path,
                                       std::string_view csp) {
  // The query goes before decoding, so an encoded "%3F" stays part of the path.
  std::string_view raw = request_path.substr(0, request_path.find_first_of("?#"));
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = text::percent_decode(raw);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";

  // The built files live under "assets/": a missing one is the page's error
  // to see, never the page in its place (a script that got HTML back fails
  // in a way nobody can read).
  const bool built_file = path.compare(0, 7, "assets/") == 0;
  const std::array<std::string, 4> candidates{"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                              "/index.html"};
  // "/room" tries "/room", "/room.html", "/room/index.html", then "/index.html"; a path under
  // "assets/" tries only itself.
  for (const auto& key : std::span(candidates).first(built_file ? 1 : candidates.size())) {
    auto body = assets.lookup(key);
    if (!body) continue;
    ServedAsset served{key, std::move(*body), std::string(mime_for_path(key)), std::nullopt};
    if (key.ends_with(".html")) served.content_security_policy = add_script_hashes(csp, assets.page_hashes(key));
    return served;
  }
  return std::nullopt;
}

MemoryAssets::MemoryAssets(std::vector<Entry> entries, std::vector<std::string> hashes)
    : entries_(std::move(entries)), hashes_(std::move(hashes)) {}

// With duplicate keys the first entry wins.
std::optional<std::string> MemoryAssets::lookup(std::string_view key) const {
  for (const auto& e : entries_)
    if (e.key == key) return e.body;
  return std::nullopt;
}

// Every page gets the same hashes, whatever its key.
std::vector<std::string> MemoryAssets::page_hashes(std::string_view) const { return hashes_; }

}  // namespace zelto::shell
