/*
 * Runs the two append functions against real files in a temporary folder and checks what is left
 * on disk. The main log is rotated to a name with the time in it, and that rotation also clears
 * out old files; the overflow file has a single ".1" predecessor. A resolver supplies the folder
 * on each call, and a fixed clock makes rotated names and file ages predictable. Failures are
 * checked too: a line may be lost quietly, while trouble with the overflow file is reported on
 * stderr. The last tests cover reading numbers from rotated names and choosing the default folder.
 */
#include "core/log/log_files.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zelto::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Becomes the number in the rotated name, main.1700000000000.log, and is the point that set_age
// counts back from.
constexpr std::int64_t kNowMs = 1700000000000;

std::chrono::system_clock::time_point fixed_now() {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(kNowMs));
}

// Gives each test its own root folder, removed afterwards. The log folder below it is not created
// here, so the appends have to make it, parents included.
class LogFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "log_files_XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so the path is usable only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    folder_ = root_ / "data" / "logs";
    // Reads folder_ when it is called, not when it is made.
    resolver_ = [this] { return std::optional<fs::path>(folder_); };
  }
  void TearDown() override {
    // With an error code remove_all reports a failure there instead of throwing out of the
    // teardown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path path(std::string_view name) const { return folder_ / name; }

  void write_file(const fs::path& p, std::size_t size, char fill = 'a') const {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(size, fill);
  }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Sets the modification time to `age` before the injected now (negative: after it).
  static void set_age(const fs::path& p, std::chrono::nanoseconds age) {
    const auto t = std::chrono::nanoseconds(std::chrono::milliseconds(kNowMs)) - age;
    timespec times[2];
    // Splits the time into seconds and the rest. An age of 604800.999 s gives 1699395199.001 s, so
    // tv_sec is 1699395199 and tv_nsec 1000000.
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(t.count() / 1000000000);
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(t.count() % 1000000000);
    // Without AT_SYMLINK_NOFOLLOW the time of a link's target would be changed instead of the
    // link's own.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
  }

  fs::path root_;
  fs::path folder_;
  LogFolderResolver resolver_;
};

TEST_F(LogFilesTest, MainLogRotatesWhenTheNextLineReaches5MiB) {
  struct Row {
    std::size_t existing;
    bool rotates;
  };
  // 5 MiB is 5242880 bytes and the line has 10 with its line feed: 5242870 + 10 reaches the limit
  // and rotates, 5242869 + 10 stays one byte short.
  for (const Row row : {Row{5242870, true}, Row{5242869, false}}) {
    SCOPED_TRACE(row.existing);
    // Clears the rotated file of the first row, which would otherwise make the second row's check
    // for its absence fail.
    fs::remove_all(folder_);
    write_file(path("main.log"), row.existing);
    append_main_log_line(resolver_, "123456789\n", fixed_now);
    const fs::path rotated = path("main.1700000000000.log");
    if (row.rotates) {
      EXPECT_EQ(fs::file_size(rotated), row.existing);
      EXPECT_EQ(read(path("main.log")), "123456789\n");
    } else {
      EXPECT_FALSE(fs::exists(rotated));
      EXPECT_EQ(fs::file_size(path("main.log")), row.existing + 10);
    }
  }
}

// Whatever the umask: the folders the appends make and both files are the
// host's alone.
TEST_F(LogFilesTest, TheFoldersAndFilesItMakesArePrivate) {
  // With an empty mask the system takes no permission bits away, so the modes found are the ones
  // the code asked for. The mask belongs to the whole process and is put back before the checks.
  const mode_t old_umask = ::umask(0);
  append_main_log_line(resolver_, "line\n", fixed_now);
  append_dropped_uplink_event(resolver_, "{}");
  ::umask(old_umask);
  auto mode_of = [](const fs::path& p) {
    struct stat st {};
    // A path that cannot be read gives 07777, which equals none of the expected modes, so a
    // missing file fails the test.
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
  };
  EXPECT_EQ(mode_of(root_ / "data"), 0700u);
  EXPECT_EQ(mode_of(folder_), 0700u);
  EXPECT_EQ(mode_of(path(kMainLogName)), 0600u);
  EXPECT_EQ(mode_of(path(kDroppedUplinkEventsName)), 0600u);
}

TEST_F(LogFilesTest, OversizedFirstLineStillBecomesTheNewMainLog) {
  // Appended in place: GCC 12 warns falsely (-Warray-bounds) on
  // std::string(n, c) + "\n" once the headers come precompiled.
  std::string line(5242879, 'x');
  // With the line feed the line is 5242880 bytes, enough to reach the limit alone, but there is no
  // earlier file to move aside.
  line += '\n';
  append_main_log_line(resolver_, line, fixed_now);
  EXPECT_EQ(fs::file_size(path("main.log")), line.size());
  EXPECT_TRUE(list_rotated_main_logs(folder_).empty());
}

TEST_F(LogFilesTest, RotationCleansUpOnlyOldPlainFiles) {
  const fs::path outside = root_ / "outside.log";
  write_file(outside, 4);
  // Old enough to be deleted by age, so its survival shows that the clean-up did not go through
  // the link.
  set_age(outside, 30 * 24h);
  struct Entry {
    std::string name;
    std::chrono::nanoseconds age;
    bool kept;
  };
  // The limit is seven days, 604800 s, compared in whole seconds: 604800.999 s counts as 604800
  // and is kept, 604801 s is not. Names matter little: notes.txt goes as well, while the current
  // overflow file stays at any age shown here.
  const std::vector<Entry> entries = {
      {"main.1.log", 8 * 24h, false},
      {"main.2.log", 6 * 24h, true},
      {"main.3.log", -24h, true},  // in the future
      {"main.4.log", 604801s, false},
      {"main.5.log", 604800s + 999ms, true},  // 604,800 whole seconds
      {"dropped-uplink-events.jsonl.1", 8 * 24h, false},
      {"dropped-uplink-events.jsonl", 30 * 24h, true},
      {"notes.txt", 8 * 24h, false},
  };
  for (const auto& e : entries) {
    write_file(path(e.name), 4);
    set_age(path(e.name), e.age);
  }
  // The folder and the link are both past the age limit, so being something other than a plain
  // file is what keeps them.
  fs::create_directory(path("old-folder"));
  set_age(path("old-folder"), 30 * 24h);
  fs::create_symlink(outside, path("main.6.log"));
  set_age(path("main.6.log"), 30 * 24h);

  // Already at the limit, so the short line that follows sets off the rotation and with it the
  // clean-up.
  write_file(path("main.log"), kMainLogRotateBytes);
  append_main_log_line(resolver_, "x\n", fixed_now);

  for (const auto& e : entries) EXPECT_EQ(fs::exists(path(e.name)), e.kept) << e.name;
  EXPECT_TRUE(fs::is_directory(path("old-folder")));
  EXPECT_TRUE(fs::is_symlink(path("main.6.log")));
  EXPECT_EQ(read(outside), "aaaa");
  EXPECT_EQ(fs::file_size(path("main.1700000000000.log")), kMainLogRotateBytes);
  EXPECT_EQ(read(path("main.log")), "x\n");
}

TEST_F(LogFilesTest, NoCleanUpWithoutRotation) {
  write_file(path("main.1.log"), 4);
  set_age(path("main.1.log"), 30 * 24h);
  // Far below the size limit, so no rotation takes place and the 30-day-old file is left alone.
  append_main_log_line(resolver_, "x\n", fixed_now);
  EXPECT_TRUE(fs::exists(path("main.1.log")));
}

TEST_F(LogFilesTest, UnresolvedFolderLosesTheLineQuietly) {
  append_main_log_line([] { return std::optional<fs::path>(); }, "x\n");
  append_dropped_uplink_event([] { return std::optional<fs::path>(); }, "{}");
  // A folder path that cannot be created: a file stands in the way.
  write_file(root_ / "blocker", 1);
  const LogFolderResolver blocked = [this] { return std::optional<fs::path>(root_ / "blocker" / "logs"); };
  append_main_log_line(blocked, "x\n");
  // Neither kind of failure may fall back to the usual folder.
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(LogFilesTest, ManyThreadsAppendWholeLines) {
  // The lines come to less than 240,000 bytes together, far from the rotation limit, so they can
  // all be read back from one main.log.
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        // Lengths differ per thread so torn lines would not parse back.
        append_main_log_line(resolver_, "t" + std::to_string(t) + " " + std::string(10 + t * 37, 'a' + t) + " " +
                                            std::to_string(i) + "\n");
      }
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream in(read(path("main.log")));
  // The number expected next from each thread, starting at 0. Threads may mix in the file, but the
  // lines of one thread have to keep their order.
  std::map<int, int> next;
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    int t = -1, i = -1;
    // The longest body is 10 + 7 * 37 = 269 characters, so 511 and the closing zero leave room.
    char body[512] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "t%d %511s %d", &t, body, &i), 3) << line;
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(std::string(body), std::string(10 + t * 37, 'a' + t));
    EXPECT_EQ(i, next[t]++);
    ++count;
  }
  // Catches lost lines at the end of a thread's run, which the order check alone would not notice.
  EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(LogFilesTest, OverflowRecordsEndWithOneLineFeed) {
  append_dropped_uplink_event(resolver_, "{\"seq\":1}\n");
  append_dropped_uplink_event(resolver_, "{\"seq\":2}");
  // An empty record still takes a line of its own, while the line feed already present in the
  // first record is not doubled.
  append_dropped_uplink_event(resolver_, "");
  EXPECT_EQ(read(path("dropped-uplink-events.jsonl")), "{\"seq\":1}\n{\"seq\":2}\n\n");
}

TEST_F(LogFilesTest, OverflowRotatesOnlyPast8MiB) {
  write_file(path("dropped-uplink-events.jsonl"), 8388600);
  write_file(path("dropped-uplink-events.jsonl.1"), 3, 'o');
  append_dropped_uplink_event(resolver_, "12345678");  // exactly 8,388,608: no rotation
  // One byte over the limit: the line feed is written but not counted when deciding. Unlike the
  // main log, this file may reach its limit and rotates only when it would go past it.
  EXPECT_EQ(fs::file_size(path("dropped-uplink-events.jsonl")), 8388609u);
  EXPECT_EQ(read(path("dropped-uplink-events.jsonl.1")), "ooo");

  append_dropped_uplink_event(resolver_, "{}");
  // The full file replaces the earlier ".1" with its "ooo"; just one predecessor is kept.
  EXPECT_EQ(fs::file_size(path("dropped-uplink-events.jsonl.1")), 8388609u);
  EXPECT_EQ(read(path("dropped-uplink-events.jsonl")), "{}\n");
}

TEST_F(LogFilesTest, OverflowFailuresAreReportedOnStderr) {
  // A folder in place of ".1" makes both its removal and the rename fail.
  write_file(path("dropped-uplink-events.jsonl"), kDroppedEventsRotateBytes);
  fs::create_directory(path("dropped-uplink-events.jsonl.1"));
  ::testing::internal::CaptureStderr();
  append_dropped_uplink_event(resolver_, "{}");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[logs] 溢出文件轮转失败(将继续追加,文件可能超限): Is a directory (os error 21)\n");
  // The record is still appended after the failed rotation: two bytes and a line feed on top of
  // the full file.
  EXPECT_EQ(fs::file_size(path("dropped-uplink-events.jsonl")), kDroppedEventsRotateBytes + 3);

  fs::remove(path("dropped-uplink-events.jsonl"));
  // A folder under the file's own name makes opening it fail, so this record is lost and just the
  // message remains.
  fs::create_directory(path("dropped-uplink-events.jsonl"));
  ::testing::internal::CaptureStderr();
  append_dropped_uplink_event(resolver_, "{}");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[logs] 溢出文件打开失败(这笔记录彻底丢失): Is a directory (os error 21)\n");
}

TEST_F(LogFilesTest, RecognisesRotatedMainLogsByName) {
  // Numbers are held in 128 bits: 2^128 - 1, all bits set, is the largest accepted and the next
  // one is refused rather than wrapped. Leading zeros are allowed, signs and spaces are not, and
  // upper and lower case count as different.
  const std::map<std::string, std::optional<RotatedLogNumber>> names = {
      {"main.7.log", 7},
      {"main.1000.log", 1000},
      {"main.007.log", 7},
      {"main.340282366920938463463374607431768211455.log", ~RotatedLogNumber(0)},
      {"main.340282366920938463463374607431768211456.log", std::nullopt},  // 2^128
      {"main.log", std::nullopt},
      {"main..log", std::nullopt},
      {"main.x1.log", std::nullopt},
      {"main.-1.log", std::nullopt},
      {"main.+1.log", std::nullopt},
      {"main. 1.log", std::nullopt},
      {"Main.5.log", std::nullopt},
      {"main.5.log.gz", std::nullopt},
      {"main.5.LOG", std::nullopt},
      {"dropped-uplink-events.jsonl", std::nullopt},
  };
  for (const auto& [name, number] : names) {
    // The same names are put on disk, so the listing below has to accept exactly those that the
    // name check accepts.
    write_file(path(name), 1);
    EXPECT_EQ(rotated_main_log_number(name), number) << name;
  }
  auto logs = list_rotated_main_logs(folder_);
  // Sorted here because the listing is not relied on for any order.
  std::sort(logs.begin(), logs.end(), [](const auto& a, const auto& b) { return a.number > b.number; });
  std::vector<std::string> listed;
  for (const auto& l : logs) listed.push_back(l.path.filename().string());
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0], "main.340282366920938463463374607431768211455.log");
  EXPECT_EQ(listed[1], "main.1000.log");
  EXPECT_EQ(logs[1].path, path("main.1000.log"));
  // Both names carry the number 7 and std::sort does not keep equal elements in order, so the pair
  // is compared as a set.
  EXPECT_EQ(std::set<std::string>(listed.begin() + 2, listed.end()),
            (std::set<std::string>{"main.7.log", "main.007.log"}));
  EXPECT_TRUE(list_rotated_main_logs(root_ / "missing").empty());
}

TEST(LogFolder, FollowsXdgDataHomeThenHome) {
  struct Row {
    const char* xdg;
    const char* home;
    std::optional<fs::path> expected;
  };
  // A relative XDG_DATA_HOME is passed over in favour of HOME, and empty values count as unset.
  const Row rows[] = {
      {"/x/data", "/home/u", fs::path("/x/data/com.zeltoplus.app/logs")},
      {nullptr, "/home/u", fs::path("/home/u/.local/share/com.zeltoplus.app/logs")},
      {"relative", "/home/u", fs::path("/home/u/.local/share/com.zeltoplus.app/logs")},
      {nullptr, nullptr, std::nullopt},
      {"", "", std::nullopt},
  };
  // Copies the value, since the pointer from getenv may no longer be valid once the variable is
  // changed.
  const auto keep = [](const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  const auto set = [](const char* name, const char* value) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  };
  const auto saved_xdg = keep("XDG_DATA_HOME"), saved_home = keep("HOME");
  for (const auto& row : rows) {
    set("XDG_DATA_HOME", row.xdg);
    set("HOME", row.home);
    // EXPECT rather than ASSERT lets the loop run on after a mismatch, so the saved variables are
    // still put back for later tests in the process.
    EXPECT_EQ(default_log_folder(), row.expected) << (row.xdg ? row.xdg : "<unset>");
  }
  set("XDG_DATA_HOME", saved_xdg ? saved_xdg->c_str() : nullptr);
  set("HOME", saved_home ? saved_home->c_str() : nullptr);
}

}  // namespace
}  // namespace zelto::log
