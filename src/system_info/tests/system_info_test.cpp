#include "system_info/system_info.hpp"

#include "app_context/tests/test_support.hpp"
#include "commands/commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zelto::app {
namespace {

using Json = nlohmann::json;

TEST(SystemInfo, TheVersionComesFromOsReleaseAndTheKernelAndMustBeUtf8) {
  const auto dir = testing::make_temp_dir("system-info");
  struct Row {
    std::optional<std::string> os_release;
    std::optional<std::string> kernel;
    std::string version;
  };
  const std::vector<Row> rows = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "6.1.0-test",
       "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0-test)"},
      {"NAME=Fedora\nID=fedora\n", "6.5.0", "Fedora (Linux 6.5.0)"},
      {"PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "6.5.0", "Say \"hi\" (Linux 6.5.0)"},
      {std::nullopt, "6.1.0", "Linux 6.1.0"},
      {"PRETTY_NAME=\"  Spaced\"\n", "6.1.0", "Spaced (Linux 6.1.0)"},
      // Not UTF-8: no text at all rather than replacement characters.
      {"PRETTY_NAME=\"Bad \xff\xfe name\"\n", "6.1.0", ""},
  };
  int n = 0;
  for (const auto& row : rows) {
    OsSources sources{dir / ("os-release-" + std::to_string(n++)), row.kernel};
    if (row.os_release) testing::write_file(sources.os_release, *row.os_release);
    EXPECT_EQ(collect_system_info(sources)["version"], row.version) << sources.os_release;
  }
  std::filesystem::remove_all(dir);
}

TEST(SystemInfo, AnswersThePlatformAndTheComputerNameThroughTheDispatcher) {
  ::setenv("COMPUTERNAME", "studio-pc", 1);
  testing::AppFixture f("system-info-command");
  testing::start_with_commands(f, std::make_shared<const CommandTable>(build_command_table()));
  auto answer = f.shell.call("main", "get_system_info");
  f.shell.request_exit(0);
  (void)f.shell.join();
  ::unsetenv("COMPUTERNAME");
  ASSERT_TRUE(answer.ok) << answer.body;
  const Json info = answer.json();
  EXPECT_EQ(info["platform"], "linux");
  EXPECT_EQ(info["arch"], "x64");
  EXPECT_EQ(info["hostname"], "studio-pc");
  EXPECT_TRUE(info["version"].is_string());
  EXPECT_EQ(info.size(), 4u);
}

}  // namespace
}  // namespace zelto::app
