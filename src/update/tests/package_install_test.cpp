// How the program was installed, the installer command per install mode,
// the Debian package's installation through a stand-in pkexec and apt-get
// around the root-side helper, the helper program itself, and the runner on
// small real programs.

#include "update/package_install.hpp"

#include "update/root_install.hpp"
#include "update/tests/stand_in_root.hpp"

#include "app_context/tests/test_support.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>

namespace zelto::app {
namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

// The start of a Debian package: the ar archive's mark and its first member, whose four bytes are
// "2.0" and a line end. That is enough for install_debian_package to take it for a package.
const std::string kDeb = "!<arch>\ndebian-binary   1702000000  0     0     100644  4         `\n2.0\n";

TEST(DetectInstallation, ADpkgFileIsADebianPackageElseAHostFileOutsideTheSystemFolders) {
  struct Row {
    std::string name;
    fs::path program;
    std::optional<ProgramRun> dpkg;  // nothing: dpkg-query cannot start
    InstallKind kind;
    std::string package;
  };
  const std::vector<fs::path> system = {"/usr", "/opt"};
  // An owner counts only when the whole path matches: the diversion line and "zelto-desk-old" name
  // no owner. The architecture stays part of the package name. When dpkg finds nothing or cannot
  // start, the folder decides: /usr/local/bin lies under /usr and gives unknown, /home/host/bin
  // lies outside and gives program_file.
  const std::vector<Row> rows = {
      {"owned", "/usr/bin/zelto-desk", ProgramRun{0, "zelto-desk: /usr/bin/zelto-desk\n"}, InstallKind::debian_package,
       "zelto-desk"},
      {"owned, with its architecture", "/usr/bin/zelto-desk",
       ProgramRun{0, "diversion by other from: /usr/bin/zelto-desk\nzelto-desk:amd64: /usr/bin/zelto-desk\n"},
       InstallKind::debian_package, "zelto-desk:amd64"},
      {"another path matched", "/usr/bin/zelto-desk", ProgramRun{0, "other: /usr/bin/zelto-desk-old\n"},
       InstallKind::unknown, ""},
      {"cmake --install", "/usr/local/bin/zelto-desk", ProgramRun{1, "dpkg-query: no path found matching pattern\n"},
       InstallKind::unknown, ""},
      {"no dpkg at all", "/opt/zelto/zelto-desk", std::nullopt, InstallKind::unknown, ""},
      {"the host's own copy", "/home/host/bin/zelto-desk", ProgramRun{1, ""}, InstallKind::program_file, ""},
      {"the host's own copy without dpkg", "/home/host/bin/zelto-desk", std::nullopt, InstallKind::program_file, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Argv> asked;
    // Plays dpkg-query and records what it was asked, so the test does not depend on the packages
    // of the machine it runs on.
    const Installation found = detect_installation(row.program, system, [&](const Argv& argv) -> Result<ProgramRun> {
      asked.push_back(argv);
      if (!row.dpkg) return fail("cannot start /usr/bin/dpkg-query: No such file or directory");
      return *row.dpkg;
    });
    EXPECT_EQ(found.kind, row.kind);
    EXPECT_EQ(found.package, row.package);
    // Exactly one query, with the path as an argument of its own.
    EXPECT_EQ(asked, (std::vector<Argv>{{"/usr/bin/dpkg-query", "--search", row.program.string()}}));
  }
  // Pattern characters in the path are matched as themselves.
  Argv asked;
  (void)detect_installation("/home/a*b?[c]/zelto-desk", system, [&](const Argv& argv) -> Result<ProgramRun> {
    asked = argv;
    return ProgramRun{1, ""};
  });
  // dpkg-query --search takes a pattern, so an unescaped * or ? could match another file's path.
  // Each special character gets one backslash, written as two in the literal.
  EXPECT_EQ(asked.back(), "/home/a\\*b\\?\\[c\\]/zelto-desk");
}

TEST(DebianInstallCommand, TheHelperThroughPkexecUnlessRootAndQuietOnlyAsRoot) {
  struct Row {
    std::string mode;
    bool as_root;
    Argv command;  // empty: refused
  };
  // This file is not created: the test only looks at how the command is put together.
  const std::string file = "/tmp/zelto-desk-update-x/update.deb";
  const std::string digest = sha256_hex(kDeb);
  const std::string helper = kInstallHelper;
  // Without root, the modes passive, basicUi and the empty one give the same command, and the
  // digest travels with the file. As root there is neither pkexec nor helper, so apt-get gets the
  // file directly and no digest. Quiet adds --quiet=2 and is refused without root.
  const std::vector<Row> rows = {
      {"passive", false, {"/usr/bin/pkexec", helper, file, digest}},
      {"basicUi", false, {"/usr/bin/pkexec", helper, file, digest}},
      {"", false, {"/usr/bin/pkexec", helper, file, digest}},
      {"passive", true, {"/usr/bin/apt-get", "install", "--yes", "--no-remove", file}},
      {"quiet", true, {"/usr/bin/apt-get", "install", "--yes", "--no-remove", "--quiet=2", file}},
      {"quiet", false, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode + (row.as_root ? " as root" : ""));
    auto command = debian_install_command(file, digest, row.mode, row.as_root, kInstallHelper);
    if (row.command.empty()) {
      ASSERT_FALSE(command.ok());
      EXPECT_EQ(command.error(),
                "the quiet install mode installs without asking for the administrator's password, which needs the "
                "program to run as root");
    } else {
      ASSERT_TRUE(command.ok()) << command.error();
      EXPECT_EQ(*command, row.command);
    }
  }
  // apt-get takes only an absolute path ending in .deb for a package file.
  EXPECT_FALSE(debian_install_command("update.deb", digest, "passive", false, kInstallHelper).ok());
  // An absolute path, so here it is the missing .deb ending that refuses it.
  EXPECT_FALSE(debian_install_command("/tmp/update", digest, "passive", false, kInstallHelper).ok());
}

// Everything a process of the host's own user can do to the package file
// while the administrator types the password: root installs the verified
// bytes, or nothing.
TEST(InstallDebianPackage, RootInstallsTheVerifiedBytesWhateverTheUserDoesToTheFile) {
  // Begins with all of kDeb, so it still looks like a Debian package and only the digest tells the
  // two apart.
  const std::string other = kDeb + "another package";
  // What the user reads when the helper ends with kHelperNotVerified, be it for a wrong digest or
  // for something that is not a regular file.
  const std::string changed = "the update was not installed: its package file was changed after the signature check";
  struct Row {
    std::string name;
    std::function<void(const fs::path&)> meanwhile;
    std::string error;      // empty: installed
    std::string installed;  // what apt-get got; empty: it never ran
  };
  const std::vector<Row> rows = {
      {"left alone", nullptr, "", kDeb},
      {"another package renamed over it",
       [&](const fs::path& file) {
         testing::write_file(file.string() + ".new", other);
         // The rename puts a new file under the old name in one step, without touching the one
         // that was written first.
         fs::rename(file.string() + ".new", file);
       },
       changed, ""},
      {"the same bytes renamed over it",
       [&](const fs::path& file) {
         // A new file with the verified bytes is accepted: what counts is the content the helper
         // copied, not which file it came from.
         testing::write_file(file.string() + ".new", kDeb);
         fs::rename(file.string() + ".new", file);
       },
       "", kDeb},
      {"a link to another package",
       [&](const fs::path& file) {
         testing::write_file(file.parent_path() / "other.deb", other);
         fs::remove(file);
         fs::create_symlink(file.parent_path() / "other.deb", file);
       },
       changed, ""},
      {"a link to the verified bytes",
       [&](const fs::path& file) {
         fs::rename(file, file.parent_path() / "kept.deb");
         // Refused although the link leads to the right bytes: the helper opens the link itself,
         // sees that it is no regular file and never computes a digest.
         fs::create_symlink(file.parent_path() / "kept.deb", file);
       },
       changed, ""},
      // Opening a pipe would wait for its writer; it is never opened.
      {"a named pipe",
       [&](const fs::path& file) {
         fs::remove(file);
         // The assertion leaves only this lambda when it fails; the row itself goes on.
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
       },
       changed, ""},
      {"written to in place", [&](const fs::path& file) { testing::write_file(file, other); }, changed, ""},
      {"removed", [&](const fs::path& file) { fs::remove(file); }, "removed", ""},
  };
  const fs::path folder = testing::make_temp_dir("root-install");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a folder of its own, so nothing left by one row can affect the checks of the
    // next.
    testing::StandInRoot root(folder / row.name);
    fs::path user_file;
    // The package's folder has a random name, so the path is caught here for the checks after the
    // installation.
    root.meanwhile = [&](const fs::path& file) {
      user_file = file;
      if (row.meanwhile) row.meanwhile(file);
    };
    Status done = install_debian_package(kDeb, "passive", false, root.runner(), root.helper);
    // "removed" is a mark, not the expected text: the real message holds the random path and can
    // only be built now. A missing file is reported as a read failure, not as a changed package.
    if (row.error == "removed") {
      EXPECT_EQ(done.error(),
                "the update was not installed: cannot read " + user_file.string() + ": No such file or directory");
    } else {
      EXPECT_EQ(done.ok() ? "" : done.error(), row.error);
    }
    EXPECT_EQ(root.installed, row.installed);
    // Runs no round when apt-get was never called; the check of `installed` above covers that
    // case.
    for (const auto& command : root.apt_commands) {
      // Leaves out the last argument, the copy's path. Two steps up from that path is the folder
      // in which root's private folder was made.
      EXPECT_EQ(Argv(command.begin(), command.end() - 1),
                (Argv{"/usr/bin/apt-get", "install", "--yes", "--no-remove"}));
      // apt-get gets root's copy, never the user's file.
      EXPECT_EQ(fs::path(command.back()).parent_path().parent_path(), root.root);
    }
    // Nothing may stay behind, whether the package was installed or refused: neither root's copy
    // nor the user's private folder.
    EXPECT_TRUE(fs::is_empty(root.root));
    EXPECT_FALSE(fs::exists(user_file.parent_path()));
  }
  fs::remove_all(folder);
}

TEST(InstallDebianPackage, ReportsThePromptAndTheInstallersFailure) {
  struct Row {
    std::string name;
    // How pkexec ends without starting the helper; with nothing here the helper runs.
    std::optional<ProgramRun> prompt;
    ProgramRun apt;
    std::string error;  // empty: installed
  };
  const ProgramRun installed{0, "Setting up zelto-desk (2.0.0) ...\n"};
  // pkexec ends with 126 when the prompt is dismissed and with 127 when no authorisation was
  // obtained, so each has its own message. Of apt-get's output only the lines starting with "E:"
  // are passed on, joined by spaces; "Reading package lists..." is dropped.
  const std::vector<Row> rows = {
      {"installed", std::nullopt, installed, ""},
      {"prompt dismissed", ProgramRun{126, "Error executing command as another user: Request dismissed\n"}, installed,
       "the update was not installed: the administrator's password was not given"},
      {"no agent", ProgramRun{127, "Error executing command as another user: No authentication agent found.\n"},
       installed,
       "the update was not installed: no authorisation to install it (Error executing command as another user: No "
       "authentication agent found.)"},
      {"apt failed", std::nullopt,
       ProgramRun{100, "Reading package lists...\nE: Unable to locate package libfoo\nE: Broken packages\n"},
       "the package installer failed (exit code 100): E: Unable to locate package libfoo E: Broken packages"},
  };
  const fs::path folder = testing::make_temp_dir("root-install");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::StandInRoot root(folder / row.name);
    root.prompt = row.prompt;
    root.apt = row.apt;
    Status done = install_debian_package(kDeb, "passive", false, root.runner(), root.helper);
    EXPECT_EQ(done.ok() ? "" : done.error(), row.error);
    // Tells what apt-get was given, not whether it succeeded: in the "apt failed" row the package
    // still reached it.
    EXPECT_EQ(root.installed, row.prompt ? "" : kDeb);
  }

  // Another kind of package, a mode that cannot run, or no helper to run
  // never reaches an installer.
  int runs = 0;
  // Answers exit code 0, so a call that got this far would look like a success; the count shows
  // that none did.
  const ProgramRunner counted = [&](const Argv&) -> Result<ProgramRun> {
    ++runs;
    return ProgramRun{};
  };
  testing::StandInRoot root(folder / "refused");
  // Refused for its content: an ELF program does not begin like a Debian package.
  Status elf = install_debian_package("\x7f" "ELF....", "passive", false, counted, root.helper);
  EXPECT_EQ(elf.error(), "the update package is not a Debian package");
  EXPECT_FALSE(install_debian_package(kDeb, "quiet", false, counted, root.helper).ok());
  // The helper's path is checked before anything is started, so the user is told to reinstall and
  // does not get an error from pkexec.
  Status no_helper = install_debian_package(kDeb, "passive", false, counted, folder / "none");
  EXPECT_EQ(no_helper.error(), "the update cannot be installed: its installer " + (folder / "none").string() +
                                   " is missing; reinstall the zelto-desk package");
  EXPECT_EQ(runs, 0);
  fs::remove_all(folder);
}

// The helper program as pkexec starts it, on what it refuses before any
// installer runs.
TEST(InstallUpdateHelper, RefusesAnythingButTheVerifiedRegularFile) {
  const fs::path folder = testing::make_temp_dir("install-helper");
  const fs::path file = folder / "update.deb";
  testing::write_file(file, kDeb);
  // The link leads to the verified package and its row passes the right digest, so being a link is
  // the only ground for refusing it.
  fs::create_symlink(file, folder / "link.deb");
  const std::string digest = sha256_hex(kDeb);
  // Ends with a line break, which the words of install_verified_copy do not have.
  const std::string usage = "usage: install-update <absolute path of a .deb file> <its SHA-256 in hexadecimal>\n";
  struct Row {
    std::string name;
    Argv args;
    int exit_code;
    std::string output;
  };
  // The argument count, the path and the digest's form are checked before the file is opened.
  // "--reinstall" therefore never gets to apt-get, "$(id)" is just text of the wrong form, and 64
  // capital letters have the right length but the wrong case. The last two rows pass these checks
  // and are refused for the file itself.
  const std::vector<Row> rows = {
      {"no arguments", {}, kHelperUsage, usage},
      {"a third argument", {file.string(), digest, "--reinstall"}, kHelperUsage, usage},
      {"a relative path", {"update.deb", digest}, kHelperUsage, usage},
      {"not a digest", {file.string(), "$(id)"}, kHelperUsage, usage},
      {"an upper-case digest", {file.string(), std::string(64, 'A')}, kHelperUsage, usage},
      {"another digest", {file.string(), sha256_hex(kDeb + "x")}, kHelperNotVerified,
       file.string() + " is not the package whose signature was checked (its SHA-256 differs)\n"},
      {"a link", {(folder / "link.deb").string(), digest}, kHelperNotVerified,
       (folder / "link.deb").string() + " is not a regular file\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Starts the built helper as a process of its own, without pkexec: each row is refused before
    // an installer would run.
    Argv argv{ZELTO_INSTALL_HELPER_PATH};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    auto ran = run_program(argv);
    ASSERT_TRUE(ran.ok()) << ran.error();
    EXPECT_EQ(ran->exit_code, row.exit_code);
    EXPECT_EQ(ran->output, row.output);
  }
  // The helper works on its own copy, so the given file is neither changed nor removed.
  EXPECT_EQ(testing::read_file(file), kDeb);
  fs::remove_all(folder);
}

TEST(RunProgram, GivesTheExitCodeAndBothStreamsWithoutAShell) {
  // The shell is only the program being run here. `cat` ends at once because standard input is
  // /dev/null; with an inherited terminal it would wait. Both streams arrive in one text, in the
  // order they were written, and "ignored" merely becomes the script's $0.
  auto run = run_program({"/bin/sh", "-c", "echo out; echo err >&2; cat; exit 3", "ignored"});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_EQ(run->output, "out\nerr\n");
  // An argument is one argument, whatever it holds.
  auto echoed = run_program({"/bin/echo", "a; rm -rf /tmp/x", "$(id)"});
  ASSERT_TRUE(echoed.ok());
  // echo puts one space between its arguments, so the line shows that both arrived whole and
  // nothing in them was carried out.
  EXPECT_EQ(echoed->output, "a; rm -rf /tmp/x $(id)\n");
  auto missing = run_program({"/nonexistent/program"});
  ASSERT_FALSE(missing.ok());
  // A program that cannot be started gives an error with the system's reason, not a ProgramRun
  // with some exit code.
  EXPECT_EQ(missing.error(), "cannot start /nonexistent/program: No such file or directory");
  // The bare name "sh" is refused although a shell exists at /bin/sh, since PATH is not searched.
  EXPECT_FALSE(run_program({"sh", "-c", "true"}).ok());
}

}  // namespace
}  // namespace zelto::app
