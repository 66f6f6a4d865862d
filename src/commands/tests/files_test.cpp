/*
 * Covers writing a file for the page, from the base64 text to the bytes on disk. The first tests
 * take the steps one at a time: strict decoding, reading the payload, replacing a file. The last
 * runs the whole file_write command, which writes only to a path that a save dialog has returned,
 * so each successful write there needs a dialog call first.
 */
#include "commands/file_write.hpp"

#include "app_context/base64.hpp"
#include "commands/commands.hpp"
#include "app_context/tests/test_support.hpp"

#include <gtest/gtest.h>

namespace zelto::app {
namespace {

using nlohmann::json;
using testing::AppFixture;
namespace fs = std::filesystem;

TEST(Base64, RoundTripsAndRejectsAnythingNotStrict) {
  // Lengths 0 to 3 cover each padding case, and the last value holds a zero byte, which is why its
  // length is given explicitly.
  for (std::string bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                            std::string("\x00\xff\x10\x80", 4)}) {
    auto decoded = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(*decoded, bytes);
  }
  // The first three bytes give "Zm9v"; the one left over gives "Yg" and two padding signs.
  EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
  struct Row {
    const char* text;
    const char* error;
  };
  // Length is checked first, so the text with a space fails on its 9 characters and not on the
  // space. Trailing bits are those the last letter carries beyond the final byte: in "Zh==" the h
  // is 33, binary 100001, and its low four bits have to be zero, as they are in "Zg==".
  const Row rows[] = {
      {"abc", "invalid length 3, expected a multiple of 4"},
      {"Zm9v YmFy", "invalid length 9, expected a multiple of 4"},
      {"Zm9*", "invalid character 0x2A at offset 3"},
      {"Zm9\n", "invalid character 0x0A at offset 3"},
      {"Zg==Zm9v", "invalid padding at offset 2"},
      {"Z===", "invalid padding at offset 1"},
      {"Zm=v", "invalid padding at offset 3"},
      {"Zh==", "non-zero trailing bits at offset 1"},
      {"Zm9=", "non-zero trailing bits at offset 2"},
  };
  for (const auto& row : rows) {
    auto r = base64_decode(row.text);
    ASSERT_FALSE(r.ok()) << row.text;
    EXPECT_EQ(r.error(), row.error) << row.text;
  }
}

TEST(FileWritePayload, NamesWhatIsMissingOrWrong) {
  struct Row {
    json payload;
    const char* error;
  };
  // The path is checked before the content, so a payload lacking both is reported for its path. An
  // empty path or one of the wrong type counts as missing.
  const Row rows[] = {
      {nullptr, "file path is required"},
      {json::array(), "file path is required"},
      {{{"path", ""}, {"base64", ""}}, "file path is required"},
      {{{"path", 5}, {"base64", ""}}, "file path is required"},
      {{{"path", "/tmp/x"}}, "file content is required"},
      {{{"path", "/tmp/x"}, {"base64", 1}}, "file content is required"},
      {{{"path", "/tmp/x"}, {"base64", "abc"}}, "invalid file content: invalid length 3, expected a multiple of 4"},
  };
  for (const auto& row : rows) {
    auto r = read_file_write_payload(row.payload);
    ASSERT_FALSE(r.ok()) << row.payload;
    EXPECT_EQ(r.error(), row.error) << row.payload;
  }
}

TEST(FileWrite, ReplacesTheFileWholeAndKeepsTheOldOneOnFailure) {
  auto dir = testing::make_temp_dir("files");
  const fs::path target = dir / "export.json";
  testing::write_file(target, "old content");
  // The mode is set to something unusual so that the check below can tell kept permissions from a
  // new file's defaults.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(write_file_replacing({target.string(), "new"}).ok());
  EXPECT_EQ(testing::read_file(target), "new");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // Writing through a link changes the file it points to, not the link.
  fs::create_symlink(target, dir / "link.json");
  ASSERT_TRUE(write_file_replacing({(dir / "link.json").string(), "via link"}).ok());
  EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
  EXPECT_EQ(testing::read_file(target), "via link");

  // A missing parent folder is an error and is not created.
  auto missing = write_file_replacing({(dir / "nope" / "x.json").string(), "data"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "failed to write " + (dir / "nope" / "x.json").string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(dir / "nope"));

  auto folder = write_file_replacing({dir.string(), "data"});
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "failed to write " + dir.string() + ": Is a directory");
  EXPECT_EQ(testing::read_file(target), "via link");
  // No temporary file is left behind.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++files;
  // The two entries are export.json and link.json.
  EXPECT_EQ(files, 2u);
  fs::remove_all(dir);
}

TEST(FileWriteCommand, WritesOnceToEachPathTheSaveDialogReturned) {
  AppFixture f("filecmd");
  auto table = std::make_shared<CommandTable>();
  add_files_commands(*table);
  testing::start_with_commands(f, table);
  const std::string path = (f.dir / "out.bin").string();
  auto write = [&](const std::string& target, const char* window = "main") {
    return f.shell.call(window, "file_write", json{{"payload", {{"path", target}, {"base64", "AP8Q"}}}});
  };
  auto choose = [&](const std::string& chosen) {
    // The hook answers in place of a real dialog. The chosen path reaches the command only through
    // the dialog call, which is what grants it.
    f.shell.set_file_dialog_hook([chosen](const shell::FileDialogRequest&) {
      return shell::FileDialogAnswer{std::vector<std::string>{chosen}};
    });
    auto answer = f.shell.call("main", "plugin:dialog|save",
                               json{{"options", {{"filters", json::array({{{"name", "Excel"}, {"extensions", {"xlsx"}}}})}}}});
    EXPECT_EQ(answer.json(), chosen);
  };

  EXPECT_EQ(write(path).body, "file path was not chosen in a save dialog");
  EXPECT_FALSE(fs::exists(path));

  choose(path);
  // Content that does not decode leaves the grant unused, so the next write to the same path
  // succeeds.
  EXPECT_EQ(f.shell.call("main", "file_write", json{{"payload", {{"path", path}, {"base64", "A"}}}}).body,
            "invalid file content: invalid length 1, expected a multiple of 4");
  auto written = write(path);
  ASSERT_TRUE(written.ok) << written.body;
  EXPECT_EQ(written.json(), (json{{"success", true}}));
  EXPECT_EQ(testing::read_file(path), std::string("\x00\xff\x10", 3));
  // The grant is used up; another path was never granted.
  EXPECT_EQ(write(path).body, "file path was not chosen in a save dialog");
  EXPECT_EQ(write((f.dir / "other.bin").string()).body, "file path was not chosen in a save dialog");
  // A relative path is refused with its own text, not as one that was not chosen.
  EXPECT_EQ(write("out.bin").body, "file path must be absolute");

  // The page may add the chosen type's extension.
  const std::string report = (f.dir / "report").string();
  choose(report);
  // The dialog offered only xlsx, so .txt does not match the grant. Neither this refusal nor the
  // one for the other window uses the grant up, as the .xlsx write then shows.
  EXPECT_EQ(write(report + ".txt").body, "file path was not chosen in a save dialog");
  EXPECT_EQ(write(report, "widget-preview").body, "Command file_write not allowed by ACL");
  ASSERT_TRUE(write(report + ".xlsx").ok);
  EXPECT_TRUE(fs::exists(report + ".xlsx"));
}

}  // namespace
}  // namespace zelto::app
