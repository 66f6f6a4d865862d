// How the program was installed, the installer command per install mode,
// the Debian package's installation through a stand-in runner, and the
// runner itself on small real programs.

#include "update/package_install.hpp"

#include "app_context/tests/test_support.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace zelto::app {
namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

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
    const Installation found = detect_installation(row.program, system, [&](const Argv& argv) -> Result<ProgramRun> {
      asked.push_back(argv);
      if (!row.dpkg) return fail("cannot start /usr/bin/dpkg-query: No such file or directory");
      return *row.dpkg;
    });
    EXPECT_EQ(found.kind, row.kind);
    EXPECT_EQ(found.package, row.package);
    EXPECT_EQ(asked, (std::vector<Argv>{{"/usr/bin/dpkg-query", "--search", row.program.string()}}));
  }
  // Pattern characters in the path are matched as themselves.
  Argv asked;
  (void)detect_installation("/home/a*b?[c]/zelto-desk", system, [&](const Argv& argv) -> Result<ProgramRun> {
    asked = argv;
    return ProgramRun{1, ""};
  });
  EXPECT_EQ(asked.back(), "/home/a\\*b\\?\\[c\\]/zelto-desk");
}

TEST(DebianInstallCommand, AptThroughPkexecUnlessRootAndQuietOnlyAsRoot) {
  struct Row {
    std::string mode;
    bool as_root;
    Argv command;  // empty: refused
  };
  const std::string file = "/tmp/zelto-desk-update-x/update.deb";
  const std::vector<Row> rows = {
      {"passive", false, {"/usr/bin/pkexec", "/usr/bin/apt-get", "install", "--yes", "--no-remove", file}},
      {"basicUi", false, {"/usr/bin/pkexec", "/usr/bin/apt-get", "install", "--yes", "--no-remove", file}},
      {"", false, {"/usr/bin/pkexec", "/usr/bin/apt-get", "install", "--yes", "--no-remove", file}},
      {"passive", true, {"/usr/bin/apt-get", "install", "--yes", "--no-remove", file}},
      {"quiet", true, {"/usr/bin/apt-get", "install", "--yes", "--no-remove", "--quiet=2", file}},
      {"quiet", false, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode + (row.as_root ? " as root" : ""));
    auto command = debian_install_command(file, row.mode, row.as_root);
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
  EXPECT_FALSE(debian_install_command("update.deb", "passive", false).ok());
  EXPECT_FALSE(debian_install_command("/tmp/update", "passive", false).ok());
}

TEST(InstallDebianPackage, InstallsTheVerifiedBytesAndReportsTheInstallersFailure) {
  struct Row {
    std::string name;
    ProgramRun answer;
    std::string error;  // empty: installed
  };
  const std::vector<Row> rows = {
      {"installed", ProgramRun{0, "Setting up zelto-desk (2.0.0) ...\n"}, ""},
      {"prompt dismissed", ProgramRun{126, "Error executing command as another user: Request dismissed\n"},
       "the update was not installed: the administrator's password was not given"},
      {"no agent", ProgramRun{127, "Error executing command as another user: No authentication agent found.\n"},
       "the update was not installed: no authorisation to install it (Error executing command as another user: No "
       "authentication agent found.)"},
      {"apt failed",
       ProgramRun{100, "Reading package lists...\nE: Unable to locate package libfoo\nE: Broken packages\n"},
       "the package installer failed (exit code 100): E: Unable to locate package libfoo E: Broken packages"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Argv command;
    std::string found;
    Status done = install_debian_package(kDeb, "passive", false, [&](const Argv& argv) -> Result<ProgramRun> {
      command = argv;
      found = testing::read_file(argv.back());
      return row.answer;
    });
    EXPECT_EQ(done.ok() ? "" : done.error(), row.error);
    ASSERT_EQ(command.size(), 6u);
    EXPECT_EQ(found, kDeb);
    EXPECT_EQ(fs::path(command.back()).filename(), "update.deb");
    EXPECT_FALSE(fs::exists(fs::path(command.back()).parent_path()));
  }

  // Another kind of package, or a mode that cannot run, never reaches an installer.
  int runs = 0;
  const ProgramRunner counted = [&](const Argv&) -> Result<ProgramRun> {
    ++runs;
    return ProgramRun{};
  };
  Status elf = install_debian_package("\x7f" "ELF....", "passive", false, counted);
  EXPECT_EQ(elf.error(), "the update package is not a Debian package");
  EXPECT_FALSE(install_debian_package(kDeb, "quiet", false, counted).ok());
  EXPECT_EQ(runs, 0);
}

TEST(RunProgram, GivesTheExitCodeAndBothStreamsWithoutAShell) {
  auto run = run_program({"/bin/sh", "-c", "echo out; echo err >&2; cat; exit 3", "ignored"});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_EQ(run->output, "out\nerr\n");
  // An argument is one argument, whatever it holds.
  auto echoed = run_program({"/bin/echo", "a; rm -rf /tmp/x", "$(id)"});
  ASSERT_TRUE(echoed.ok());
  EXPECT_EQ(echoed->output, "a; rm -rf /tmp/x $(id)\n");
  auto missing = run_program({"/nonexistent/program"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "cannot start /nonexistent/program: No such file or directory");
  EXPECT_FALSE(run_program({"sh", "-c", "true"}).ok());
}

}  // namespace
}  // namespace zelto::app
