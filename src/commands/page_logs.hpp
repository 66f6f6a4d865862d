#pragma once
// The page's log lines in "main.log" and the zipped log bundle.

#include "core/log/log_files.hpp"
#include "core/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <string>

namespace zelto::app {

class App;

/// The renderer line of one page entry: "MM-DD HH:MM:SS.mmm [renderer]
/// [level] [page] message data\n" (UTC). Line breaks in the level, page and
/// message, and line breaks and tabs in the data, become blanks, so an entry
/// is always exactly one line.
std::string renderer_line(std::int64_t unix_ms, const nlohmann::json& payload);

/// Appends the page's entry to "main.log"; file problems lose the line.
void write_frontend_log_entry(const App& app, const nlohmann::json& payload);

/// Most bytes of log content one bundle takes.
inline constexpr std::uint64_t kBundleLimitBytes = 31457280;

/// The bundle's files: "main.log", the overflow file and its previous
/// generation, then the four newest rotated main logs; each read whole,
/// stopping before the one that would pass 30 MiB in total. Packed as a zip
/// (deflate, entry time 1980-01-01 00:00:00).
Result<std::string> build_log_bundle_zip(const std::filesystem::path& folder);

/// {"base64": the zip, "fileName": "logs.zip"} for the app's log folder.
Result<nlohmann::json> export_log_bundle(const log::LogFolderResolver& folder);

}  // namespace zelto::app
