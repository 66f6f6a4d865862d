/*
 * Turns a file_write payload into a path and bytes, then puts those bytes at that path. Reading
 * the payload touches no file, so a malformed request is refused before anything on disk changes.
 * The write prepares a complete temporary file first, and the target changes only at the final
 * rename.
 */
#include "commands/file_write.hpp"

#include "app_context/base64.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace zelto::app {

Result<FileWriteRequest> read_file_write_payload(const nlohmann::json& payload) {
  if (!payload.is_object()) return fail("file path is required");
  auto path = payload.find("path");
  if (path == payload.end() || !path->is_string() || path->get_ref<const std::string&>().empty())
    return fail("file path is required");
  auto content = payload.find("base64");
  if (content == payload.end() || !content->is_string()) return fail("file content is required");
  auto bytes = base64_decode(content->get_ref<const std::string&>());
  if (!bytes.ok()) return fail("invalid file content: " + bytes.error());
  return FileWriteRequest{path->get<std::string>(), std::move(*bytes)};
}

namespace {

mode_t current_umask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

Status write_file_replacing(const FileWriteRequest& request) {
  namespace fs = std::filesystem;
  auto failed = [&](int err) { return fail("failed to write " + request.path + ": " + std::strerror(err)); };

  // Writing through a link replaces what it points to, as writing in place would.
  fs::path target(request.path);
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(target, ec))) {
    // canonical needs an existing path, so a link whose target is missing fails here.
    auto resolved = fs::canonical(target, ec);
    if (ec) return failed(ec.value());
    target = resolved;
  }
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  // Renaming over a device or a pipe would replace it with a plain file, so only regular files are
  // accepted as existing targets.
  if (exists && !S_ISREG(existing.st_mode)) return failed(S_ISDIR(existing.st_mode) ? EISDIR : EINVAL);
  // An existing file keeps its permissions, for example 0640. A new one gets the usual default:
  // with a umask of 022, 0666 becomes 0644.
  const mode_t mode = exists ? (existing.st_mode & 07777) : (0666 & ~current_umask());

  fs::path folder = target.parent_path();
  // The same folder keeps both names on one file system, which rename requires. For /a/b.txt the
  // pattern is /a/.b.txt.XXXXXX; mkstemp overwrites the X's in place, so pattern then holds the
  // real name for unlink and rename.
  std::string pattern = ((folder.empty() ? fs::path(".") : folder) / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return failed(errno);
  // Takes the error number as an argument because close and unlink may change errno.
  auto discard = [&](int err) {
    ::close(fd);
    ::unlink(pattern.c_str());
    return failed(err);
  };
  // mkstemp creates the file readable and writable by its owner alone, so the wanted mode must be
  // set explicitly.
  if (::fchmod(fd, mode) != 0) return discard(errno);
  const char* data = request.bytes.data();
  std::size_t left = request.bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return discard(errno);
    // A write may take only part of the data: if 4 of 10 bytes go out, the next round starts at
    // byte 4 with 6 left.
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  // Flushing before the rename keeps the target's name from pointing at data that has not reached
  // the disk.
  if (::fsync(fd) != 0) return discard(errno);
  // After a failed close the descriptor must not be closed again, so this path removes the file
  // itself instead of calling discard.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(pattern.c_str());
    return failed(err);
  }
  if (::rename(pattern.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(pattern.c_str());
    return failed(err);
  }
  return {};
}

}  // namespace zelto::app
