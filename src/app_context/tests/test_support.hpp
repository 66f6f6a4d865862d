#pragma once
// A temporary folder, a runtime, a headless shell and an App over them.

#include "app_context/app.hpp"
#include "app_context/command_dispatch.hpp"
#include "core/runtime.hpp"
#include "shell/capabilities.hpp"
#include "shell/headless_shell.hpp"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace zelto::app::testing {

inline std::filesystem::path make_temp_dir(const std::string& tag) {
  static std::atomic<int> counter{0};
  auto dir = std::filesystem::temp_directory_path() /
             ("zelto-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

/// An App whose folders are inside a fresh temporary folder.
struct AppFixture {
  explicit AppFixture(const std::string& tag, App::Options extra = {}) : dir(make_temp_dir(tag)) {
    extra.log_folder = [d = dir] { return std::optional<std::filesystem::path>(d / "logs"); };
    extra.config_folder = [d = dir] { return std::optional<std::filesystem::path>(d / "config"); };
    options = extra;
    app = std::make_shared<App>(shell, runtime, options);
  }
  ~AppFixture() {
    runtime.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path logs() const { return dir / "logs"; }

  std::filesystem::path dir;
  Runtime runtime;
  shell::HeadlessShell shell;
  App::Options options;
  std::shared_ptr<App> app;
};

/// Starts the headless shell with the application's own commands (behind
/// the access check) and no set-up.
inline void start_with_commands(AppFixture& f, std::shared_ptr<const CommandTable> table) {
  shell::ShellConfig config;
  config.main_window.label = "main";
  config.single_instance = false;
  config.access = shell::builtin_access_policy();
  shell::ShellHandlers handlers;
  auto app = f.app;
  handlers.command = [app, table, access = config.access](shell::Invocation& inv) {
    return handle_own_command(*table, app, *access, inv);
  };
  f.shell.start(std::move(config), std::move(handlers));
}

}  // namespace zelto::app::testing
