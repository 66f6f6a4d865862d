#pragma once
// The per-user log folder and its two files: "main.log" (rotated at 5 MiB,
// old generations cleaned up after 7 days) and "dropped-uplink-events.jsonl"
// (rotated to ".1" past 8 MiB). Both appenders share one process-wide lock and
// never log through the logging facility.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace zelto::log {

/// Resolves the log folder for an append; nullopt skips the append.
using LogFolderResolver = std::function<std::optional<std::filesystem::path>()>;

/// The wall clock used for rotation names and clean-up ages; empty = system clock.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

inline constexpr std::string_view kAppIdentifier = "com.zeltoplus.app";
inline constexpr std::string_view kMainLogName = "main.log";
inline constexpr std::string_view kDroppedUplinkEventsName = "dropped-uplink-events.jsonl";
inline constexpr std::string_view kDroppedUplinkEventsPreviousName = "dropped-uplink-events.jsonl.1";

/// "main.log" rotates when its length plus the new line reaches this.
inline constexpr std::uint64_t kMainLogRotateBytes = 5242880;
/// The overflow file rotates when its length plus the new record passes this.
inline constexpr std::uint64_t kDroppedEventsRotateBytes = 8388608;
/// Files at least this many whole seconds old are removed at a rotation.
inline constexpr std::int64_t kCleanupAgeSeconds = 604801;

/// `$XDG_DATA_HOME/com.zeltoplus.app/logs` (an absolute XDG_DATA_HOME only),
/// else `$HOME/.local/share/com.zeltoplus.app/logs`; nullopt when neither is set.
std::optional<std::filesystem::path> default_log_folder();

/// Appends `line` (a complete line, line feed included) to "main.log", rotating
/// first to "main.<unix ms>.log" when the file would reach 5 MiB; a rotation
/// also deletes every plain file of the folder (except the two live files) that
/// is 604,801 s or older. Folders and links are never touched. Failures lose
/// the line silently. Blocks for the file work.
void append_main_log_line(const LogFolderResolver& resolver, std::string_view line,
                          const WallClock& clock = {}) noexcept;

/// Appends one JSON record to "dropped-uplink-events.jsonl", adding a line feed
/// when it has none; past 8 MiB the file first replaces
/// "dropped-uplink-events.jsonl.1". Failures are reported on stderr only.
void append_dropped_uplink_event(const LogFolderResolver& resolver, std::string_view record) noexcept;

__extension__ typedef unsigned __int128 RotatedLogNumber;

/// A rotated main log: N of "main.N.log" and the file's full path.
struct RotatedMainLog {
  RotatedLogNumber number;
  std::filesystem::path path;
};

/// The rotated main logs of `folder`, in listing order; empty when the folder
/// cannot be listed. A name counts when it is "main." + decimal digits that fit
/// 128 bits + ".log".
std::vector<RotatedMainLog> list_rotated_main_logs(const std::filesystem::path& folder);

/// N of a rotated main log name, or nullopt for any other name.
std::optional<RotatedLogNumber> rotated_main_log_number(std::string_view file_name) noexcept;

}  // namespace zelto::log
