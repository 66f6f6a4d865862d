#pragma once
// The environment of a program a test starts: every per-user folder under
// one temporary folder of the test, so the program's files stay there.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace zelto::testing {

/// Creates home, runtime, config, data and cache under `dir` and answers
/// the environment that points the program at them, with a plain PATH and
/// locale and this process's sanitizer settings.
inline std::vector<std::string> program_env(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  for (const char* sub : {"home", "runtime", "config", "data", "cache"}) fs::create_directories(dir / sub);
  fs::permissions(dir / "runtime", fs::perms::owner_all);
  std::vector<std::string> env = {"HOME=" + (dir / "home").string(),
                                  "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
                                  "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                  "XDG_DATA_HOME=" + (dir / "data").string(),
                                  "XDG_CACHE_HOME=" + (dir / "cache").string(),
                                  "PATH=/usr/bin:/bin",
                                  "LANG=C.UTF-8"};
  // Sanitizer builds keep their settings in the program.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  return env;
}

}  // namespace zelto::testing
