#include "shell/opener.hpp"

#include "core/text.hpp"

#include <spawn.h>
#include <csignal>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace zelto::shell {

bool is_link_url(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = text::ascii_lower(url.substr(0, colon));
  if (scheme == "http" || scheme == "https") return url.substr(colon + 1, 2) == "//" && url.size() > colon + 3;
  return (scheme == "mailto" || scheme == "tel") && url.size() > colon + 1;
}

Status launch_url(const std::string& url, const std::string& program) {
  if (!is_link_url(url)) return fail("not a link URL: " + url);
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  // The calling thread holds the close signals back (hold_close_signals); the
  // opener must not inherit that.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  int rc = posix_spawnp(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail("failed to start " + program + ": " + std::strerror(rc));
  // The opener may outlive the call (some stay until the browser has the
  // link); reap it without holding anyone up.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace zelto::shell
