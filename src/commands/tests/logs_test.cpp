/*
 * Checks how a log entry from a page becomes one line of text, and how the log folder is packed
 * into a zip archive. The bundle tests fill a temporary folder, take the archive as bytes, write
 * it to out.zip and read it back with the unzip command, so the expected values come from a
 * separate zip reader. The last test goes through the command table instead: one command writes a
 * line to main.log, the next returns the folder as base64 text.
 */
#include "commands/page_logs.hpp"

#include "app_context/base64.hpp"
#include "commands/commands.hpp"
#include "app_context/tests/test_support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>

namespace zelto::app {
namespace {

using nlohmann::json;
using testing::AppFixture;
namespace fs = std::filesystem;

// 2024-03-14 09:26:53.589 UTC
constexpr std::int64_t kMarch14 = 1710408413589;

// A level that is missing or not a string reads as error, and a message that is not a string reads
// as empty. The page bracket is left out when the page is missing or empty, while the space after
// the last bracket stays even with no message. Each tab, line feed or carriage return in a string
// becomes one space, so "b\r\nc" gives two. Data that is an object is written as JSON, where a tab
// is already escaped and stays as it is.
TEST(RendererLine, FormatsThePagesEntry) {
  struct Row {
    json payload;
    const char* line;
  };
  const Row rows[] = {
      {{{"level", "warn"}, {"message", "socket closed"}, {"page", "live"}, {"data", 1006}},
       "03-14 09:26:53.589 [renderer] [warn] [live] socket closed 1006\n"},
      {nullptr, "03-14 09:26:53.589 [renderer] [error] \n"},
      {42, "03-14 09:26:53.589 [renderer] [error] \n"},
      {json::object(), "03-14 09:26:53.589 [renderer] [error] \n"},
      {{{"level", "INFO"}, {"message", "a"}}, "03-14 09:26:53.589 [renderer] [INFO] a\n"},
      {{{"level", 3}, {"message", false}, {"page", ""}}, "03-14 09:26:53.589 [renderer] [error] \n"},
      {{{"message", "m"}, {"data", "a\tb\nc\rd"}}, "03-14 09:26:53.589 [renderer] [error] m a b c d\n"},
      {{{"message", "m"}, {"data", {{"k", "a\tb"}}}}, "03-14 09:26:53.589 [renderer] [error] m {\"k\":\"a\\tb\"}\n"},
      {{{"message", "m"}, {"data", nullptr}}, "03-14 09:26:53.589 [renderer] [error] m\n"},
      // A line break from the page cannot start a line of its own.
      {{{"level", "x\n1 INFO"}, {"message", "a\nb\r\nc"}, {"page", "p\nq"}},
       "03-14 09:26:53.589 [renderer] [x 1 INFO] [p q] a b  c\n"},
  };
  for (const auto& row : rows) EXPECT_EQ(renderer_line(kMarch14, row.payload), row.line) << row.payload;
  // A time before the epoch is held at zero: -1 gives 01-01 00:00:00.000, not the last millisecond
  // of December.
  EXPECT_EQ(renderer_line(-1, nullptr), "01-01 00:00:00.000 [renderer] [error] \n");
}

// Returns what the command prints to standard output. The unique_ptr calls pclose on the way out,
// which also waits for the child process. The exit status is dropped, so a failing command shows
// only through its output.
std::string run_capture(const std::string& command) {
  std::array<char, 4096> buffer{};
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return out;
  while (auto n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), n);
  return out;
}

// Entry names and sizes as the independent unzip lists them.
std::vector<std::string> unzip_entries(const fs::path& zip) {
  std::vector<std::string> names;
  // The -Z1 option prints one name per line in archive order, which lets the tests compare order
  // as well as content.
  std::string listing = run_capture("unzip -Z1 '" + zip.string() + "' 2>/dev/null");
  std::size_t start = 0;
  while (start < listing.size()) {
    auto end = listing.find('\n', start);
    // A last line without a line feed still counts: its end is the end of the listing, and start
    // then passes the size and ends the loop.
    if (end == std::string::npos) end = listing.size();
    if (end > start) names.push_back(listing.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

TEST(LogBundle, PacksTheFixedFilesThenTheFourNewestRotatedLogs) {
  auto dir = testing::make_temp_dir("bundle");
  testing::write_file(dir / "main.log", "current\n");
  testing::write_file(dir / "dropped-uplink-events.jsonl.1", "{\"seq\":1}\n");
  for (const char* n : {"1700000000001", "1700000000005", "1700000000003", "1700000000006", "1700000000002",
                        "1700000000004"})
    testing::write_file(dir / (std::string("main.") + n + ".log"), n);
  testing::write_file(dir / "other.txt", "not included");

  auto zip = build_log_bundle_zip(dir);
  ASSERT_TRUE(zip.ok()) << zip.error();
  // The archive is already complete in memory, so out.zip can go into the same folder without
  // becoming part of it.
  testing::write_file(dir / "out.zip", *zip);
  EXPECT_EQ(unzip_entries(dir / "out.zip"),
            (std::vector<std::string>{"main.log", "dropped-uplink-events.jsonl.1", "main.1700000000006.log",
                                      "main.1700000000005.log", "main.1700000000004.log", "main.1700000000003.log"}));
  EXPECT_EQ(run_capture("unzip -p '" + (dir / "out.zip").string() + "' main.log"), "current\n");
  // Deflate (method 8) and the 1980-01-01 00:00 entry time.
  std::string verbose = run_capture("unzip -Zv '" + (dir / "out.zip").string() + "' main.log");
  EXPECT_NE(verbose.find("deflated"), std::string::npos) << verbose;
  // The entry time is a constant and does not follow the file's own time, which would be the
  // moment of the test run.
  EXPECT_NE(verbose.find("1980 Jan 1 00:00:00"), std::string::npos) << verbose;
  fs::remove_all(dir);
}

TEST(LogBundle, CutsTheSecretsOfWhatItPacks) {
  auto dir = testing::make_temp_dir("bundle");
  testing::write_file(dir / "main.log", "{\"msg\":\"sync\",\"accessToken\":\"at-0123456789\"}\n");
  auto zip = build_log_bundle_zip(dir);
  ASSERT_TRUE(zip.ok()) << zip.error();
  testing::write_file(dir / "out.zip", *zip);
  // Only the first six characters of the token stay, here at-012, followed by an ellipsis written
  // as its three UTF-8 bytes.
  EXPECT_EQ(run_capture("unzip -p '" + (dir / "out.zip").string() + "' main.log"),
            "{\"msg\":\"sync\",\"accessToken\":\"at-012\xE2\x80\xA6\"}\n");
  fs::remove_all(dir);
}

TEST(LogBundle, StopsBeforeTheFileThatPassesThirtyMebibytes) {
  auto dir = testing::make_temp_dir("bundle");
  const std::uintmax_t mib = 1024 * 1024;
  auto sized = [&](const char* name, std::uintmax_t size) {
    // The file has to exist first, because resize_file does not create one.
    testing::write_file(dir / name, "");
    fs::resize_file(dir / name, size);  // sparse: quick to make, zeros to read
  };
  sized("main.log", 5 * mib);
  sized("dropped-uplink-events.jsonl", 8 * mib);
  sized("dropped-uplink-events.jsonl.1", 8 * mib);
  sized("main.1700000000004.log", 5 * mib);
  sized("main.1700000000003.log", 5 * mib);
  // The first four files add up to 26 MiB and the next would make 31. This single byte would still
  // fit, so its absence from the result shows that packing stops at the first file over the limit
  // and does not skip ahead to smaller ones.
  sized("main.1700000000002.log", 1);
  auto zip = build_log_bundle_zip(dir);
  ASSERT_TRUE(zip.ok()) << zip.error();
  testing::write_file(dir / "out.zip", *zip);
  EXPECT_EQ(unzip_entries(dir / "out.zip"),
            (std::vector<std::string>{"main.log", "dropped-uplink-events.jsonl", "dropped-uplink-events.jsonl.1",
                                      "main.1700000000004.log"}));
  fs::remove_all(dir);
}

TEST(LogBundle, IsAValidEmptyArchiveForAnEmptyFolder) {
  auto dir = testing::make_temp_dir("bundle");
  auto zip = build_log_bundle_zip(dir);
  ASSERT_TRUE(zip.ok());
  testing::write_file(dir / "out.zip", *zip);
  // An archive without entries is just the end of central directory record: a signature of four
  // bytes and 18 zero bytes.
  EXPECT_EQ(*zip, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  EXPECT_NE(run_capture("unzip -l '" + (dir / "out.zip").string() + "' 2>&1").find("zipfile is empty"),
            std::string::npos);
  fs::remove_all(dir);
}

// The folder comes from a callback, and an empty optional becomes an error answer instead of an
// empty archive.
TEST(LogBundle, ReportsAMissingLogFolder) {
  auto answer = export_log_bundle([] { return std::optional<fs::path>(); });
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "log directory unavailable");
}

TEST(LogCommands, WriteTheRendererLineAndReturnTheBundle) {
  AppFixture f("logcmd");
  auto table = std::make_shared<CommandTable>();
  add_logs_commands(*table);
  testing::start_with_commands(f, table);

  auto written = f.shell.call("main", "log_write", json{{"payload", {{"level", "info"}, {"message", "hello"}}}});
  ASSERT_TRUE(written.ok) << written.body;
  EXPECT_EQ(written.json(), (json{{"success", true}}));
  const std::string log = testing::read_file(f.logs() / "main.log");
  // The search text begins after the timestamp, so the check does not depend on the time of the
  // call.
  EXPECT_NE(log.find(" [renderer] [info] hello\n"), std::string::npos) << log;

  auto bundle = f.shell.call("main", "log_read_bundle");
  ASSERT_TRUE(bundle.ok) << bundle.body;
  EXPECT_EQ(bundle.json()["fileName"], "logs.zip");
  auto bytes = base64_decode(bundle.json()["base64"].get<std::string>());
  ASSERT_TRUE(bytes.ok());
  testing::write_file(f.dir / "bundle.zip", *bytes);
  EXPECT_EQ(unzip_entries(f.dir / "bundle.zip"), (std::vector<std::string>{"main.log"}));
}

}  // namespace
}  // namespace zelto::app
