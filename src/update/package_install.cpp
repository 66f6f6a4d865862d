/*
 * Finds out how the running program was installed and installs a downloaded Debian package over
 * it. install_debian_package writes the package into a private folder, lets debian_install_command
 * choose the command, runs it and turns the exit code into a message for the user. As root the
 * command is apt-get itself; otherwise pkexec starts a helper that gets the file's path and its
 * digest. Commands go through the runner the caller passes in, while run_program is the code that
 * starts a real process and collects its output. The package's signature has to be checked before
 * its bytes come here, as this code looks only at their format.
 */
#include "update/package_install.hpp"

#include "update/root_install.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

extern char** environ;

namespace zelto::app {

namespace fs = std::filesystem;

namespace {

// The end of the output is what is kept, since failure_lines looks for the closing error messages
// there.
constexpr std::size_t kOutputTail = 64 * 1024;
constexpr const char* kDpkgQuery = "/usr/bin/dpkg-query";
constexpr const char* kAptGet = "/usr/bin/apt-get";
constexpr const char* kPkexec = "/usr/bin/pkexec";
// pkexec's own exit codes: the prompt was dismissed, or no authorisation
// could be had (no authentication agent, not allowed).
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorised = 127;

// Compares the paths as text, without resolving links or touching the disk. For the folder /usr,
// /usr/bin/app gives "bin/app" and is inside, /opt/app gives "../opt/app" and is not, and /usr
// itself gives "." and is not. An empty result means the two paths cannot be related.
bool inside(const fs::path& file, const fs::path& folder) {
  auto relative = file.lexically_normal().lexically_relative(folder.lexically_normal());
  return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
}

// dpkg-query reads its argument as a pattern; a path holding one of the
// pattern characters is matched literally only when they are escaped.
std::string literal_pattern(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The installer's own words for a failure: apt's error lines, else its last line.
std::string failure_lines(const std::string& output) {
  // With "E: a", "E: b" and "done" as lines the answer is "E: a E: b"; without the error lines it
  // would be "done". A last line without a line feed counts too, and empty output gives an empty
  // text.
  std::string errors, last;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string_view line(output.data() + start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (!line.empty()) {
      last = line;
      if (line.starts_with("E: ")) errors += (errors.empty() ? "" : " ") + std::string(line);
    }
    start = end + 1;
  }
  return errors.empty() ? last : errors;
}

}  // namespace

// Runs a program to its end and blocks meanwhile. A failure means that it could not be started or
// waited for; a program that ran and failed is a successful result with a non-zero exit_code,
// which the caller has to check.
Result<ProgramRun> run_program(const std::vector<std::string>& argv) {
  if (argv.empty() || !fs::path(argv.front()).is_absolute()) return fail("not a program path");
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of the started programs. The copies made by dup2 for
  // the child's output do not carry the flag, so those stay open.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(std::string("cannot start ") + argv.front() + ": " + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With /dev/null as input, a program that asks a question reads end of file instead of waiting
  // forever.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  // The calling thread may hold the close signals back; the child must not
  // inherit that, nor an ignored SIGPIPE.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // The pointers refer to the strings in argv, which outlive the spawn call, and the list must end
  // with a null pointer.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv.front().c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pipe_fds[1]);
  // posix_spawn returns the error number itself, so the message is made from rc and not from
  // errno.
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return fail("cannot start " + argv.front() + ": " + std::strerror(rc));
  }
  ProgramRun run;
  char buffer[4096];
  // The output is read before waiting for the child, which would otherwise block on a full pipe
  // and never exit. End of file arrives once all write ends are closed, which is why the parent
  // has closed its own by now.
  for (;;) {
    ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(n));
    // Cutting at twice the limit avoids moving the text on each read: the output grows past 128
    // KiB, then drops to its last 64 KiB. The cut after the loop brings the rest down to the
    // limit.
    if (run.output.size() > 2 * kOutputTail) run.output.erase(0, run.output.size() - kOutputTail);
  }
  ::close(pipe_fds[0]);
  if (run.output.size() > kOutputTail) run.output.erase(0, run.output.size() - kOutputTail);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail("lost " + argv.front() + ": " + std::strerror(errno));
  }
  // A program killed by a signal gets 128 plus the signal's number, as in a shell: SIGKILL, 9,
  // gives 137.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return run;
}

// Asks dpkg who owns the program's file first and looks at the folders only when no owner is
// found. A missing dpkg-query or a non-zero exit counts as no owner, not as an error.
Installation detect_installation(const fs::path& program, const std::vector<fs::path>& system_folders,
                                 const ProgramRunner& run) {
  Installation installation;
  installation.program = program;
  // "package[, package...]: /path", one line per owned path that matches.
  if (auto found = run({kDpkgQuery, "--search", literal_pattern(program.string())}); found.ok() && found->exit_code == 0) {
    const std::string suffix = ": " + program.string();
    std::size_t start = 0;
    while (start < found->output.size()) {
      std::size_t end = found->output.find('\n', start);
      if (end == std::string::npos) end = found->output.size();
      std::string_view line(found->output.data() + start, end - start);
      // The whole path must end the line, so an owner of some longer path is not taken. Diversion
      // lines can end the same way but name no owner. From "zelto-desk: /usr/bin/zelto-desk" the
      // part before the suffix, "zelto-desk", is kept.
      if (line.size() > suffix.size() && line.ends_with(suffix) && !line.starts_with("diversion ")) {
        installation.kind = InstallKind::debian_package;
        installation.package = std::string(line.substr(0, line.size() - suffix.size()));
        return installation;
      }
      start = end + 1;
    }
  }
  // A program in a system folder that no package owns keeps the kind Installation starts with;
  // elsewhere it is a plain program file.
  for (const auto& folder : system_folders)
    if (inside(program, folder)) return installation;
  installation.kind = InstallKind::program_file;
  return installation;
}

// Debian installs look up their own manifest entry: "linux-x86_64" becomes "linux-x86_64-deb", and
// other kinds use the base name as it is.
std::string manifest_target(std::string_view base, InstallKind kind) {
  return kind == InstallKind::debian_package ? std::string(base) + "-deb" : std::string(base);
}

// --yes is needed because nobody can answer a prompt here, and --no-remove makes apt-get fail
// rather than remove other packages. The package file is added by the caller.
std::vector<std::string> apt_install_command() { return {kAptGet, "install", "--yes", "--no-remove"}; }

Result<std::vector<std::string>> debian_install_command(const fs::path& package_file, std::string_view sha256,
                                                        std::string_view install_mode, bool as_root,
                                                        const fs::path& helper) {
  // apt-get takes an argument with a slash as a file and one without as a package name, so the
  // path must be absolute.
  if (!package_file.is_absolute() || package_file.extension() != ".deb")
    return fail("not a Debian package file: " + package_file.string());
  if (!as_root) {
    if (install_mode == "quiet")
      return fail("the quiet install mode installs without asking for the administrator's password, which needs "
                  "the program to run as root");
    // Root installs its own copy of the file, checked against the digest.
    return std::vector<std::string>{kPkexec, helper.string(), package_file.string(), std::string(sha256)};
  }
  // As root the file's folder is root's own: nobody else can replace it.
  std::vector<std::string> command = apt_install_command();
  if (install_mode == "quiet") command.emplace_back("--quiet=2");
  command.push_back(package_file.string());
  return command;
}

// mkdtemp replaces the X characters in name itself, hence the modifiable string, and creates the
// folder with access for its owner alone. The returned object owns the folder and removes it when
// destroyed.
Result<PrivateFolder> PrivateFolder::make(const fs::path& parent, std::string_view prefix) {
  std::string name = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(name.data()))
    return fail("cannot create a folder in " + parent.string() + ": " + std::strerror(errno));
  return PrivateFolder(fs::path(name));
}

PrivateFolder::~PrivateFolder() {
  // Errors go into a code that is ignored, because a destructor must not throw; an empty path_
  // owns nothing.
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

Status write_file_synced(const fs::path& path, std::string_view bytes, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail("cannot write " + path.string() + ": " + std::strerror(errno));
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from what was written. An
  // interrupted call is repeated.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The reason is read before close, which may change errno.
      std::string reason = std::strerror(errno);
      ::close(fd);
      return fail("cannot write " + path.string() + ": " + reason);
    }
    done += static_cast<std::size_t>(n);
  }
  // The mode given to open is narrowed by the umask and ignored for a file that already exists, so
  // fchmod sets it exactly.
  const bool synced = ::fsync(fd) == 0 && ::fchmod(fd, mode) == 0;
  std::string reason = std::strerror(errno);
  if (::close(fd) != 0 || !synced) return fail("cannot write " + path.string() + ": " + reason);
  return {};
}

Status install_debian_package(std::string_view package, std::string_view install_mode, bool as_root,
                              const ProgramRunner& run, const fs::path& helper) {
  // An ar archive opens with "!<arch>" and a line feed, and a Debian package has debian-binary as
  // its first member. The test recognises the format and says nothing about who made the package.
  if (!package.starts_with(std::string_view("!<arch>\ndebian-binary")))
    return fail("the update package is not a Debian package");
  if (!as_root && !fs::exists(helper))
    return fail("the update cannot be installed: its installer " + helper.string() +
                " is missing; reinstall the zelto-desk package");
  std::error_code ec;
  // The temporary folder may come from TMPDIR as a relative path, which debian_install_command
  // would refuse.
  fs::path temp = fs::absolute(fs::temp_directory_path(ec), ec);
  if (temp.empty()) return fail("no folder for temporary files");
  // A folder only this user can enter. The user's own processes still can,
  // which is why root installs only its own copy checked against the digest.
  auto folder = PrivateFolder::make(temp, "zelto-desk-update-");
  // The folder object lives until the function returns, so the file is there while the installer
  // runs and is removed on success and failure alike.
  if (!folder.ok()) return fail(folder.error());
  const fs::path file = folder->path() / "update.deb";
  if (auto written = write_file_synced(file, package, 0600); !written.ok()) return written;
  // The digest is taken from the bytes in memory, not read back from the file, so a file changed
  // after writing no longer matches it.
  auto command = debian_install_command(file, sha256_hex(package), install_mode, as_root, helper);
  if (!command.ok()) return fail(command.error());
  auto finished = run(*command);
  if (!finished.ok()) {
    // A missing pkexec is looked for after the start has failed, to name the package the user has
    // to install.
    if (!as_root && !fs::exists(kPkexec)) return fail("installing the update needs pkexec: install the package pkexec");
    return fail("the package installer did not start: " + finished.error());
  }
  if (finished->exit_code == 0) return {};
  // Whatever the helper found in the file's place (another file, a link,
  // more bytes), it is not what the signature covered.
  if (!as_root && finished->exit_code == kHelperNotVerified)
    return fail("the update was not installed: its package file was changed after the signature check");
  if (!as_root && (finished->exit_code == kHelperUsage || finished->exit_code == kHelperFailed))
    return fail("the update was not installed: " + failure_lines(finished->output));
  // Codes 126 and 127 have this meaning only when pkexec was the program started, so a run as root
  // skips these tests and ends in the general message below.
  if (!as_root && finished->exit_code == kPkexecDismissed)
    return fail("the update was not installed: the administrator's password was not given");
  if (!as_root && finished->exit_code == kPkexecNotAuthorised)
    return fail("the update was not installed: no authorisation to install it (" + failure_lines(finished->output) + ")");
  return fail("the package installer failed (exit code " + std::to_string(finished->exit_code) +
              "): " + failure_lines(finished->output));
}

}  // namespace zelto::app
