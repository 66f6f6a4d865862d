/*
 * Checks logging as a running process sees it: the default logger installed over a folder, the
 * text form of a source location, and the record left by an uncaught exception. The default logger
 * is shared by the whole process, so the first test installs two and follows where the lines go.
 * The crash case has to run in a child process, since it ends in std::terminate.
 */
#include "core/log/log_setup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zelto::log {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(InitLogging, WritesThroughTheFirstDefaultAndDiscardsASecondOne) {
  std::string pattern = (fs::path(::testing::TempDir()) / "log_setup_XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  ::unsetenv("ZELTO_LOG");

  LogWriterGuard first = init_logging([root] { return std::optional<fs::path>(root / "first"); });
  Logger* const installed = default_logger();
  ASSERT_NE(installed, nullptr);
  LogWriterGuard second = init_logging([root] { return std::optional<fs::path>(root / "second"); });
  EXPECT_EQ(default_logger(), installed);

  ZLOG_INFO("zelto_desk::tracing_setup", "ready", kv("services", 11));
  ZLOG_DEBUG("zelto_desk::tracing_setup", "filtered out");
  // Shutting the writer down flushes what is queued, so main.log can be read straight after.
  first.shutdown();
  second.shutdown();

  EXPECT_THAT(read(root / "first" / "main.log"),
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}Z  INFO "
                                      "zelto_desk::tracing_setup: ready services=11\n"));
  EXPECT_FALSE(fs::exists(root / "second"));
  fs::remove_all(root);
}

TEST(LocationText, IsFileLineColumn) {
  const auto here = std::source_location::current();
  EXPECT_EQ(location_text(here), std::string(here.file_name()) + ":" + std::to_string(here.line()) + ":" +
                                     std::to_string(here.column()));
}

TEST(CrashHandlerDeathTest, RecordsTheUncaughtExceptionThenRunsThePreviousHandler) {
  // This style runs the test binary afresh for the child, so no threads or locks are inherited
  // from the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto pipeline = start_log_writer([](std::string_view line) {
                          std::fwrite(line.data(), 1, line.size(), stderr);
                        }).value();
        install_default_logger(std::make_unique<Logger>(Filter(), pipeline.writer));
        install_crash_handler();
        std::thread([] {
          // The name has to be set before the throw, since the expected record ends in
          // thread=crasher.
          pthread_setname_np(pthread_self(), "crasher");
          throw std::runtime_error("boom");
        }).join();
      },
      "Z ERROR panic: panic: boom location=<unknown> thread=crasher\n"
      "terminate called after throwing an instance of 'std::runtime_error'");
}

}  // namespace
}  // namespace zelto::log
