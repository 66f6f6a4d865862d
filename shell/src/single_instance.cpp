/*
 * Keeps one running instance per folder and identifier, and passes the arguments of later starts
 * to it. claim_single_instance takes an exclusive lock on a file; the winner binds a Unix socket
 * and moves lock and socket into a Listener, whose thread turns connections from the same user
 * into SecondStart values for the callback. A process that finds the lock taken goes through
 * hand_over, which sends its arguments and working directory as JSON to that socket. The lock
 * alone decides who is first; the socket only carries messages.
 */
#include "shell/single_instance.hpp"

#include "shell/shell.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace zelto::shell {

namespace {

constexpr std::size_t kMaxHandOver = 64 * 1024;

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Owns one descriptor, with -1 for none. A move leaves -1 in the source, so only one object closes
// it.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(std::exchange(o.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

Result<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The comparison is >= because the terminating NUL must fit too: with the 108-byte sun_path of
  // Linux the longest path is 107 characters.
  if (path.size() >= sizeof(addr.sun_path)) return fail("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// Reads until EOF, the size bound or the deadline.
std::string read_all(int fd, std::chrono::milliseconds budget) {
  std::string data;
  // One deadline covers the whole transfer, so a peer that sends a byte now and then can't stretch
  // the wait, as a per-read timeout would allow.
  auto deadline = std::chrono::steady_clock::now() + budget;
  char buffer[4096];
  while (data.size() < kMaxHandOver) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Holds the lock and the listening socket while the instance lives. on_second_ runs on thread_,
// which the destructor joins, so the guard must not be destroyed from inside the callback.
class Listener final : public SingleInstanceGuard {
 public:
  Listener(Fd lock, Fd socket, std::string socket_path, std::function<void(SecondStart)> on_second)
      : lock_(std::move(lock)), socket_(std::move(socket)), path_(std::move(socket_path)),
        on_second_(std::move(on_second)) {
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
    thread_ = std::thread([this] { serve(); });
  }
  ~Listener() override {
    // The byte wakes a poll that has no timeout; stopping_ ends the loop when there is no pipe.
    // The join precedes the unlink and the closes because serve still uses the descriptors. lock_
    // is released after this body, so the socket file is gone before another process can win the
    // lock and bind its own.
    if (stop_pipe_[1] >= 0) (void)!::write(stop_pipe_[1], "x", 1);
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    ::unlink(path_.c_str());
    for (int fd : stop_pipe_)
      if (fd >= 0) ::close(fd);
  }

 private:
  void serve() {
    while (!stopping_) {
      pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      // Without a pipe only the socket is polled, and the 200 ms timeout makes the loop look at
      // stopping_ again.
      int n = ::poll(fds, stop_pipe_[0] >= 0 ? 2 : 1, stop_pipe_[0] >= 0 ? -1 : 200);
      if (n < 0 && errno != EINTR) return;
      if (n <= 0) continue;
      if (stop_pipe_[0] >= 0 && (fds[1].revents & POLLIN)) return;
      if (!(fds[0].revents & POLLIN)) continue;
      Fd peer(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (peer.get() < 0) continue;
      // Only a start by the same user may wake this instance.
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) continue;
      std::string text = read_all(peer.get(), std::chrono::milliseconds(2000));
      SecondStart start;
      // With exceptions off, bad or cut-off JSON gives a discarded value. That isn't an object, so
      // the callback still runs, with no args or cwd filled in.
      auto message = nlohmann::json::parse(text, nullptr, false);
      if (message.is_object()) {
        if (auto args = message.find("args"); args != message.end() && args->is_array())
          for (const auto& a : *args)
            if (a.is_string()) start.args.push_back(a.get<std::string>());
        if (auto cwd = message.find("cwd"); cwd != message.end() && cwd->is_string()) start.cwd = cwd->get<std::string>();
      }
      write_all(peer.get(), "ok");
      if (on_second_) on_second_(std::move(start));
    }
  }

  Fd lock_;
  Fd socket_;
  std::string path_;
  std::function<void(SecondStart)> on_second_;
  int stop_pipe_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

Status hand_over(const std::string& socket_path, const SecondStart& self) {
  auto addr = socket_address(socket_path);
  if (!addr.ok()) return fail(addr.error());
  // The first instance may hold the lock a moment before it listens.
  for (int attempt = 0; attempt < 40; ++attempt) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return fail(errno_text("socket"));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) == 0) {
      nlohmann::json message{{"args", self.args}, {"cwd", self.cwd}};
      // Arguments and paths may hold bytes that aren't UTF-8, on which dump throws by default;
      // replace substitutes U+FFFD for them.
      if (!write_all(fd.get(), message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)))
        return fail(errno_text("send"));
      ::shutdown(fd.get(), SHUT_WR);
      // The half-close above is the EOF that ends the listener's read_all. This read then waits
      // for the listener to close its side, which happens after its callback returns, or for 2000
      // ms.
      read_all(fd.get(), std::chrono::milliseconds(2000));
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fail(errno_text("connect to the running instance"));
}

}  // namespace

Result<std::string> runtime_folder(const std::string& identifier) {
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir == '/') return std::string(dir);
  std::string dir = "/tmp/" + identifier + "-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text(("mkdir " + dir).c_str()));
  // lstat describes a link itself, so S_ISDIR turns a link down. The mask 077 catches group and
  // other permission bits: 0750 & 077 is 050, so that folder is refused.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail(errno_text(("stat " + dir).c_str()));
  // Someone else's folder (or a link) there must not decide who we talk to.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return fail("unsafe runtime folder: " + dir);
  return dir;
}

// On success either guard is set, for the first instance, or handed_over, for a later one.
// Destroying guard gives up the claim.
Result<SingleInstanceClaim> claim_single_instance(const std::string& folder, const std::string& identifier,
                                                  const SecondStart& self,
                                                  std::function<void(SecondStart)> on_second_start) {
  const std::string lock_path = folder + "/" + identifier + ".lock";
  const std::string socket_path = folder + "/" + identifier + ".sock";
  // flock belongs to the open file, so without O_CLOEXEC a program started from here would inherit
  // the descriptor and could keep the lock held after this process ends.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return fail(errno_text(("open " + lock_path).c_str()));

  SingleInstanceClaim claim;
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return fail(errno_text(("lock " + lock_path).c_str()));
    auto sent = hand_over(socket_path, self);
    if (!sent.ok()) return fail(sent.error());
    claim.handed_over = true;
    return claim;
  }

  // From here on the lock is held, so a socket file at this path belongs to no live listener. It
  // has to go, because bind fails with EADDRINUSE on an existing file.
  auto addr = socket_address(socket_path);
  if (!addr.ok()) return fail(addr.error());
  ::unlink(socket_path.c_str());  // left over from an instance that crashed
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return fail(errno_text("socket"));
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) != 0)
    return fail(errno_text(("bind " + socket_path).c_str()));
  ::chmod(socket_path.c_str(), 0600);
  if (::listen(sock.get(), 8) != 0) return fail(errno_text("listen"));
  claim.guard = std::make_unique<Listener>(std::move(lock), std::move(sock), socket_path, std::move(on_second_start));
  return claim;
}

}  // namespace zelto::shell
