/*
 * Runs an installer on a private copy of a package file, and only when the copy's digest equals
 * the expected one. install_verified_copy checks its arguments, makes the folder and has
 * copy_and_digest copy and hash the bytes in one pass; the digests are compared before the runner
 * is called. Each refusal returns as a ProgramRun with one of the kHelper codes, so callers handle
 * it like an installer's own result.
 */
#include "update/root_install.hpp"

#include "core/random.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace zelto::app {

namespace fs = std::filesystem;

namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Capital digits are refused because the digest is later compared as text with the output of
// lower_hex.
bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

ProgramRun refused(int code, std::string words) { return ProgramRun{code, std::move(words)}; }

// Reads errno, so call it right after the failed system call, before another one overwrites it.
std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// Copies `file` to `copy` and answers the copy's SHA-256 in `digest`. The
// file is first opened as a path only, which opens nothing behind it; only
// a regular file (not a link: the last component is never followed) is then
// opened for reading, through that same handle.
ProgramRun copy_and_digest(const std::string& file, const fs::path& copy, std::uint64_t max_bytes,
                           std::string& digest) {
  Fd path;
  path.fd = ::open(file.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (path.fd < 0) return refused(kHelperFailed, errno_text("cannot read " + file));
  // Asks the open handle, not the name: the file checked here is the one read below, even if the
  // name leads elsewhere by then.
  struct stat seen {};
  if (::fstat(path.fd, &seen) != 0) return refused(kHelperFailed, errno_text("cannot read " + file));
  if (!S_ISREG(seen.st_mode)) return refused(kHelperNotVerified, file + " is not a regular file");
  if (static_cast<std::uint64_t>(seen.st_size) > max_bytes)
    return refused(kHelperNotVerified, file + " is larger than an update package can be");
  Fd in;
  // This reopens the file held by `path`. The /proc entry is itself a link, so O_NOFOLLOW here
  // would make the open fail.
  in.fd = ::open(("/proc/self/fd/" + std::to_string(path.fd)).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (in.fd < 0) return refused(kHelperFailed, errno_text("cannot read " + file));
  Fd out;
  // O_EXCL makes the open fail if the name already exists, so the copy is a new file.
  out.fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out.fd < 0) return refused(kHelperFailed, errno_text("cannot write " + copy.string()));

  DigestContext sha(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1)
    return refused(kHelperFailed, "cannot compute a SHA-256 digest");
  std::uint64_t total = 0;
  std::string buffer(1 << 16, '\0');
  for (;;) {
    const ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refused(kHelperFailed, errno_text("cannot read " + file));
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // The file can grow after fstat, so the bytes really read are counted too, before they are
    // written.
    if (total > max_bytes) return refused(kHelperNotVerified, file + " is larger than an update package can be");
    // What is hashed is exactly what the copy holds.
    EVP_DigestUpdate(sha.get(), buffer.data(), static_cast<std::size_t>(n));
    // write may take less than asked: if 40000 of 65536 bytes go out, the next round starts at
    // offset 40000 with 25536 left.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.fd, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return refused(kHelperFailed, errno_text("cannot write " + copy.string()));
      done += w;
    }
  }
  // A delayed write error can surface at close, so the result counts. Setting fd to -1 keeps the
  // destructor from closing the same number again.
  if (::close(out.fd) != 0) {
    out.fd = -1;
    return refused(kHelperFailed, errno_text("cannot write " + copy.string()));
  }
  out.fd = -1;
  unsigned char raw[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (EVP_DigestFinal_ex(sha.get(), raw, &size) != 1) return refused(kHelperFailed, "cannot compute a SHA-256 digest");
  digest = lower_hex(std::span<const std::uint8_t>(raw, size));
  return {};
}

}  // namespace

// Answers an empty string when OpenSSL fails, which is_sha256_hex refuses as a digest.
std::string sha256_hex(std::string_view bytes) {
  unsigned char raw[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), raw, &size, EVP_sha256(), nullptr) != 1) return {};
  return lower_hex(std::span<const std::uint8_t>(raw, size));
}

ProgramRun install_verified_copy(const std::vector<std::string>& args, const RootInstallPlaces& places,
                                 const ProgramRunner& run) {
  if (args.size() != 2 || !fs::path(args[0]).is_absolute() || fs::path(args[0]).extension() != ".deb" ||
      !is_sha256_hex(args[1]))
    return refused(kHelperUsage, "usage: install-update <absolute path of a .deb file> <its SHA-256 in hexadecimal>");
  const std::string& file = args[0];
  // A folder of root's alone (mode 0700), so that nobody else can change
  // the copy or put another in its place.
  auto folder = PrivateFolder::make(places.work_parent, "zelto-desk-install-");
  // `folder` lives until the return, so the copy outlasts the installer's run and is removed on
  // each path out.
  if (!folder.ok()) return refused(kHelperFailed, folder.error());
  const fs::path copy = folder->path() / "update.deb";
  std::string digest;
  if (auto copied = copy_and_digest(file, copy, places.max_bytes, digest); copied.exit_code != 0) return copied;
  if (digest != args[1])
    return refused(kHelperNotVerified, file + " is not the package whose signature was checked (its SHA-256 differs)");
  std::vector<std::string> command = places.installer;
  command.push_back(copy.string());
  auto ran = run(command);
  if (!ran.ok()) return refused(kHelperFailed, ran.error());
  // A failing installer is still a run that took place: its exit code, such as 100, passes through
  // unchanged.
  return std::move(*ran);
}

}  // namespace zelto::app
