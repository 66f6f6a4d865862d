#include "core/log/log_files.hpp"

#include "core/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

namespace zelto::log {
namespace fs = std::filesystem;
namespace {

// One lock for every append to either file, rotation and clean-up included.
// Nothing under it throws out, so an append that fails cannot leave it held.
std::mutex& append_lock() {
  static std::mutex lock;
  return lock;
}

std::string os_error_text(int code) {
  return std::error_code(code, std::system_category()).message() + " (os error " + std::to_string(code) +
         ")";
}

void report(std::string_view prefix, int code) {
  const std::string text = std::string(prefix) + os_error_text(code) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::uint64_t file_size_or_zero(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

int open_append(const fs::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes every byte, again after an interrupted or short write; 0 or errno.
int write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

std::chrono::system_clock::time_point now_of(const WallClock& clock) {
  return clock ? clock() : std::chrono::system_clock::now();
}

void clean_up_old_files(const fs::path& folder, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    if (name == kMainLogName || name == kDroppedUplinkEventsName) continue;
    // lstat: a link is judged as a link, so neither it nor its target is touched.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (modified > now) continue;
    if (std::chrono::duration_cast<std::chrono::seconds>(now - modified).count() < kCleanupAgeSeconds) continue;
    ::unlink(path.c_str());
  }
}

void rotate_main_log(const fs::path& folder, const fs::path& path, const WallClock& clock) {
  const auto now = now_of(clock);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const fs::path rotated = folder / ("main." + std::to_string(ms < 0 ? 0 : ms) + ".log");
  ::rename(path.c_str(), rotated.c_str());
  clean_up_old_files(folder, now);
}

}  // namespace

std::optional<fs::path> default_log_folder() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  fs::path base;
  if (data_home != nullptr && data_home[0] == '/') {
    base = data_home;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return std::nullopt;
    base = fs::path(home) / ".local" / "share";
  }
  return base / kAppIdentifier / "logs";
}

void append_main_log_line(const LogFolderResolver& resolver, std::string_view line,
                          const WallClock& clock) noexcept {
  try {
    const std::optional<fs::path> folder = resolver ? resolver() : std::nullopt;
    if (!folder) return;
    std::lock_guard lock(append_lock());
    if (!files::make_private_folder(*folder).ok()) return;
    const fs::path path = *folder / kMainLogName;
    if (file_size_or_zero(path) + line.size() >= kMainLogRotateBytes) rotate_main_log(*folder, path, clock);
    const int fd = open_append(path);
    if (fd < 0) return;
    write_all(fd, line);
    ::close(fd);
  } catch (...) {
    // Out of memory on a path: the line is lost, as with any other failure here.
  }
}

void append_dropped_uplink_event(const LogFolderResolver& resolver, std::string_view record) noexcept {
  try {
    const std::optional<fs::path> folder = resolver ? resolver() : std::nullopt;
    if (!folder) return;
    std::lock_guard lock(append_lock());
    if (!files::make_private_folder(*folder).ok()) return;
    const fs::path path = *folder / kDroppedUplinkEventsName;
    if (file_size_or_zero(path) + record.size() > kDroppedEventsRotateBytes) {
      const fs::path previous = *folder / kDroppedUplinkEventsPreviousName;
      ::unlink(previous.c_str());
      if (::rename(path.c_str(), previous.c_str()) != 0) {
        report("[logs] 溢出文件轮转失败(将继续追加,文件可能超限): ", errno);
      }
    }
    const int fd = open_append(path);
    if (fd < 0) {
      report("[logs] 溢出文件打开失败(这笔记录彻底丢失): ", errno);
      return;
    }
    int err = write_all(fd, record);
    if (err == 0 && (record.empty() || record.back() != '\n')) err = write_all(fd, "\n");
    if (err != 0) report("[logs] 溢出事件写入失败(这笔记录彻底丢失): ", err);
    ::close(fd);
  } catch (...) {
  }
}

std::optional<RotatedLogNumber> rotated_main_log_number(std::string_view name) noexcept {
  constexpr std::string_view kPrefix = "main.";
  constexpr std::string_view kSuffix = ".log";
  if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) {
    return std::nullopt;
  }
  const std::string_view digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  constexpr RotatedLogNumber kMax = ~RotatedLogNumber(0);
  RotatedLogNumber n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<unsigned>(c - '0');
    if (n > (kMax - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::vector<RotatedMainLog> list_rotated_main_logs(const fs::path& folder) {
  std::vector<RotatedMainLog> logs;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return logs;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (auto n = rotated_main_log_number(name)) logs.push_back({*n, it->path()});
  }
  return logs;
}

}  // namespace zelto::log
