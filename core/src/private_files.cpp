#include "core/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace zelto::files {
namespace fs = std::filesystem;

namespace {

constexpr mode_t kFolderMode = S_IRWXU;
constexpr mode_t kFileMode = S_IRUSR | S_IWUSR;

std::string reason(int err) { return std::strerror(err); }

// Takes from an existing entry of this user what `mode` does not allow
// (never adds to it); links are left alone (lstat), as are other users'
// entries.
void narrow(const fs::path& path, bool want_folder, mode_t mode) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return;
  if (want_folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return;
  const mode_t now = st.st_mode & 07777;
  if ((now & ~mode) != 0) ::chmod(path.c_str(), now & mode);
}

}  // namespace

Status make_private_folder(const fs::path& folder) {
  if (folder.empty()) return fail("cannot create an unnamed folder");
  // The common case (every log line asks): this user's folder, private
  // already, in one lstat.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 07777 & ~kFolderMode) == 0)
    return {};
  // The missing folders, nearest the root first; each is made 0700, as
  // folders for a user's data should be when they do not exist yet.
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path at = folder; !at.empty() && !fs::exists(fs::symlink_status(at, ec)); at = at.parent_path()) {
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (::mkdir(it->c_str(), kFolderMode) != 0 && errno != EEXIST)
      return fail("cannot create " + it->string() + ": " + reason(errno));
  if (!fs::is_directory(folder, ec)) return fail("cannot create " + folder.string() + ": " + reason(ENOTDIR));
  // Made 0700 whatever the umask, and also when an earlier version made it.
  narrow(folder, true, kFolderMode);
  return {};
}

void make_private_file(const fs::path& file) { narrow(file, false, kFileMode); }

fs::path replacement_temporary(const fs::path& file) {
  fs::path temp = file;
  temp += ".tmp";
  return temp;
}

Status replace_file(const fs::path& file, std::string_view bytes) {
  // A bare name lies in the working folder, which is not this code's to make.
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  if (!file.parent_path().empty())
    if (auto made = make_private_folder(folder); !made.ok()) return made;
  const fs::path temp = replacement_temporary(file);
  auto failed = [&](int err) {
    ::unlink(temp.c_str());
    return fail("cannot write " + file.string() + ": " + reason(err));
  };
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kFileMode);
  if (fd < 0) return failed(errno);
  int err = ::fchmod(fd, kFileMode) == 0 ? 0 : errno;
  for (std::size_t done = 0; err == 0 && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      err = n < 0 ? errno : EIO;
    else
      done += static_cast<std::size_t>(n);
  }
  // On disk before the rename: a crash then leaves the old file or the new
  // one, never a renamed file without its bytes.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return failed(err);
  if (::rename(temp.c_str(), file.c_str()) != 0) return failed(errno);
  // The rename itself lasts once the folder is synced.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

void remove_stale_temporary(const fs::path& file) {
  const fs::path temp = replacement_temporary(file);
  struct stat st {};
  // Only a plain file of ours: a link or a folder under that name is no
  // temporary this program left.
  if (::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) ::unlink(temp.c_str());
}

}  // namespace zelto::files
