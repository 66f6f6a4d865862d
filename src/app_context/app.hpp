#pragma once
// The application handle of our own code: the shell, the registry of
// service objects, the task runtime, the folders and the clock, plus what
// the shutdown needs of the services. Shared by reference count; one per
// process.

#include "core/clock.hpp"
#include "core/log/log_files.hpp"
#include "core/service_registry.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace zelto {
class Runtime;
}
namespace zelto::shell {
class AppHandle;
}

namespace zelto::app {

/// Resolves a folder; nothing when it cannot be found.
using FolderResolver = std::function<std::optional<std::filesystem::path>()>;

/// `$XDG_CONFIG_HOME/com.zeltoplus.app` (an absolute XDG_CONFIG_HOME only),
/// else `$HOME/.config/com.zeltoplus.app`; nothing when neither is set.
std::optional<std::filesystem::path> default_config_folder();

/// What the shutdown needs of the services. Set-up fills each part when it
/// registers the service that owns it; a part left empty is skipped.
struct ShutdownHooks {
  /// Collector log: posts the "APP_SHUTDOWN" disconnect record, no waiting.
  std::function<void()> record_shutdown;
  /// Live room: stops the connection and its task at once.
  std::function<void()> stop_live_room;
  /// Collector log: swaps its dropped-telemetry counter to 0, answering the
  /// value it held.
  std::function<std::uint64_t()> take_telemetry_dropped;
  /// Runtime service shutdown with a 1.5-second grace period; completes when
  /// the actor answered or at once when it is gone.
  std::function<boost::asio::awaitable<void>()> shutdown_runtime;
  /// Collector log exit flush; completes when the actor answered or is gone.
  std::function<boost::asio::awaitable<void>()> flush_collector_log;
  /// Timed features: ends the tick and lets the actor end; nothing is flushed.
  std::function<void()> stop_timed_features;
  /// Check-in: one last upload of what the check-in still owes, bounded to
  /// 5 seconds; completes at once when the actor is gone.
  std::function<boost::asio::awaitable<void>()> flush_check_in;
  /// Interactive tools: aborts their countdowns, spins, throttles and uploads.
  std::function<void()> stop_tools;
};

class App {
 public:
  struct Options {
    /// The log folder, resolved again for every append.
    log::LogFolderResolver log_folder = &log::default_log_folder;
    /// The application-data folder that holds "device-info.json".
    FolderResolver config_folder = &default_config_folder;
    /// The longest the exit routine waits for the services.
    std::chrono::milliseconds exit_wait_limit{3000};
    const Clock* clock = &SystemClock::instance();
  };

  App(shell::AppHandle& shell, Runtime& runtime, Options options);
  App(shell::AppHandle& shell, Runtime& runtime);

  shell::AppHandle& shell() const { return shell_; }
  Runtime& runtime() const { return runtime_; }
  ServiceRegistry& services() { return services_; }
  const Options& options() const { return options_; }
  const Clock& clock() const { return *options_.clock; }

  /// Filled by set-up, read by the exit routine (both on the window thread).
  ShutdownHooks& shutdown_hooks() { return hooks_; }
  /// Set once by the exit routine; the routine runs only for the first exit event.
  std::atomic<bool>& exit_flag() { return exit_flag_; }

 private:
  shell::AppHandle& shell_;
  Runtime& runtime_;
  Options options_;
  ServiceRegistry services_;
  ShutdownHooks hooks_;
  std::atomic<bool> exit_flag_{false};
};

}  // namespace zelto::app
