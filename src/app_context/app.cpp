/*
 * Finds the configuration folder from the environment and constructs the App handle, which only
 * refers to the shell and runtime, so both must outlive it.
 */
#include "app_context/app.hpp"

#include "core/log/log_files.hpp"

#include <cstdlib>

namespace zelto::app {

std::optional<std::filesystem::path> default_config_folder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // Testing the first character turns away an empty value as well as a relative path.
  if (config && *config == '/') return std::filesystem::path(config) / log::kAppIdentifier;
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home) / ".config" / log::kAppIdentifier;
  return std::nullopt;
}

App::App(shell::AppHandle& shell, Runtime& runtime, Options options)
    : shell_(shell), runtime_(runtime), options_(std::move(options)) {}

App::App(shell::AppHandle& shell, Runtime& runtime) : App(shell, runtime, Options{}) {}

}  // namespace zelto::app
