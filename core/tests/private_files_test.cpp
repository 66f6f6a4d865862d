/*
 * Checks the helpers that keep folders and files readable by their owner only, and the replacement
 * of a file through a temporary beside it. Each test works in a fresh folder under the test
 * directory with the umask cleared, so the modes it sees are those the helpers asked for. Refusals
 * are checked by their exact text and by the old content still being there.
 */
#include "core/private_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace zelto::files {
namespace {

namespace fs = std::filesystem;

// lstat reports a link itself, not its target. A failed call returns 07777, a mode no test
// expects, so a missing path shows up as a mismatch.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The modes come from this code, not from the umask: the most permissive
// one is in force while a test runs.
class PrivateFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "private_files_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    old_umask_ = ::umask(0);
  }
  void TearDown() override {
    ::umask(old_umask_);
    // With an error code these calls report failure without throwing, so cleanup cannot abort the
    // run.
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }
  fs::path root_;
  mode_t old_umask_ = 0;
};

TEST_F(PrivateFilesTest, FoldersAreMadeAndNarrowedToTheirOwner) {
  ASSERT_TRUE(make_private_folder(root_ / "a" / "b" / "c").ok());
  for (const char* made : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode_of(root_ / made), 0700u) << made;

  struct Row {
    mode_t before;
    mode_t after;
  };
  // Narrowing only takes bits away: 0755 loses those of group and others and becomes 0700, while
  // 0500 stays as it is and gains no write bit.
  for (const Row row : {Row{0755, 0700}, Row{0777, 0700}, Row{0500, 0500}, Row{0700, 0700}}) {
    const fs::path folder = root_ / ("old" + std::to_string(row.before));
    // mkdir applies the umask to its mode, so the folder gets exactly this one only because SetUp
    // cleared it.
    ASSERT_EQ(::mkdir(folder.c_str(), row.before), 0);
    ASSERT_TRUE(make_private_folder(folder).ok());
    EXPECT_EQ(mode_of(folder), row.after) << std::oct << row.before;
  }
  // A plain file in the middle of the path cannot be entered, so creation fails, and the error
  // names the full folder asked for.
  std::ofstream(root_ / "file") << "x";
  const auto blocked = make_private_folder(root_ / "file" / "sub");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), "cannot create " + (root_ / "file" / "sub").string() + ": Not a directory");
}

TEST_F(PrivateFilesTest, AReplacedFileIsWholeAndOnlyItsOwnersAndNoTemporaryStays) {
  const fs::path file = root_ / "profile" / "settings.json";
  ASSERT_TRUE(replace_file(file, "first").ok());
  EXPECT_EQ(read(file), "first");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);

  // A file an older version left readable by all is replaced by a private one.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  // Stands for a write that was interrupted: the leftover must neither block the next replacement
  // nor remain after it.
  std::ofstream(replacement_temporary(file)) << "half";
  ASSERT_TRUE(replace_file(file, "second").ok());
  EXPECT_EQ(read(file), "second");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_FALSE(fs::exists(replacement_temporary(file)));

  if (::geteuid() != 0) {  // root writes into read-only folders
    ASSERT_EQ(::chmod(file.parent_path().c_str(), 0500), 0);
    const auto refused = replace_file(file, "third");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "cannot write " + file.string() + ": Permission denied");
    EXPECT_EQ(read(file), "second");
    // TearDown restores the permissions of the root folder only, so a profile folder left
    // read-only here could not be emptied.
    ASSERT_EQ(::chmod(file.parent_path().c_str(), 0700), 0);
  }
}

TEST_F(PrivateFilesTest, OnlyAPlainStaleTemporaryIsRemovedAndFilesAreNarrowed) {
  const fs::path file = root_ / "secrets.json";
  std::ofstream(replacement_temporary(file)) << "{\"half";
  remove_stale_temporary(file);
  // symlink_status does not follow links, so even a dangling link under this name would count as
  // present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(replacement_temporary(file))));

  // A link under the temporary's name points elsewhere: neither is touched.
  const fs::path elsewhere = root_ / "elsewhere";
  std::ofstream(elsewhere) << "keep";
  fs::create_symlink(elsewhere, replacement_temporary(file));
  remove_stale_temporary(file);
  make_private_file(replacement_temporary(file));
  EXPECT_TRUE(fs::is_symlink(replacement_temporary(file)));
  EXPECT_EQ(read(elsewhere), "keep");

  struct Row {
    mode_t before;
    mode_t after;
  };
  // Here too bits are only removed: 0755 also loses its execute bits and becomes 0600, while a
  // read-only 0400 stays.
  for (const Row row : {Row{0644, 0600}, Row{0666, 0600}, Row{0755, 0600}, Row{0400, 0400}}) {
    ASSERT_EQ(::chmod(elsewhere.c_str(), row.before), 0);
    make_private_file(elsewhere);
    EXPECT_EQ(mode_of(elsewhere), row.after) << std::oct << row.before;
  }
  make_private_file(root_ / "none");  // nothing there: nothing happens
}

}  // namespace
}  // namespace zelto::files
