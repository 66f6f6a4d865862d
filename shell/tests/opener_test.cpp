/*
 * Checks which URLs count as links and how launch_url hands one to a program. A small script
 * stands in for the system opener and writes down its arguments, which the test then compares with
 * the URL.
 */
#include "shell/opener.hpp"

#include "core/testing/eventually.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace zelto::shell {
namespace {

TEST(IsLinkUrl, AcceptsTheFourLinkKindsOnly) {
  struct Row {
    const char* url;
    bool link;
  };
  const Row rows[] = {
      {"https://example.com/x", true}, {"HTTP://example.com", true},  {"mailto:a@b.c", true},
      {"tel:+123", true},              {"https://", false},           {"http:/x", false},
      {"file:///etc/passwd", false},   {"javascript:alert(1)", false}, {"-a", false},
      {"", false},                     {"mailto:", false},
  };
  for (const auto& row : rows) EXPECT_EQ(is_link_url(row.url), row.link) << row.url;
}

TEST(LaunchUrl, PassesTheUrlAsOneArgumentWithoutAShell) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("opener-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path out = dir / "args.txt";
  fs::path program = dir / "fake-open";
  {
    // The inner block closes the stream, so the script is fully written before it is run.
    std::ofstream script(program);
    // Writes to a .tmp name and renames it, so args.txt never appears half written.
    script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << out.string() << ".tmp'\nmv '" << out.string()
           << ".tmp' '" << out.string() << "'\n";
  }
  fs::permissions(program, fs::perms::owner_all);
  const std::string url = "https://example.com/?q=1;touch${IFS}pwned&x=$(id)";
  ASSERT_TRUE(launch_url(url, program.string()).ok());
  // If the file never appears, the text stays empty and the comparison below fails.
  testing::eventually([&] { return fs::exists(out); });
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "1\n" + url + "\n");
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  fs::remove_all(dir);
}

TEST(LaunchUrl, RefusesWhatIsNotALink) {
  // /bin/true would succeed, so the error must come from the URL check.
  auto status = launch_url("file:///etc/passwd", "/bin/true");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "not a link URL: file:///etc/passwd");
}

}  // namespace
}  // namespace zelto::shell
