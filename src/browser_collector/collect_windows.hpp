#pragma once
// Everything around a collector window that is not the session's logic: the
// placement memory that lets a reopened window appear where the previous one
// was, the alerts to the user interface, the window's own events, the guard
// that closes it when its session ends, and the show command.

#include "browser_collector/collect_bridge.hpp"
#include "core/clock.hpp"
#include "shell/window.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace zelto::shell {
class AppHandle;
}

namespace zelto::app::browser_collect {

/// Where the newest collector window was created or last moved (physical
/// pixels), and the record of the last window the program closed.
class CollectWindowMemory {
 public:
  struct Position {
    std::uint64_t session = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
  };
  struct Placement {
    /// Logical position; none when it could not be read.
    std::optional<std::pair<double, double>> position;
    SteadyClock::time_point saved_at;
    bool was_minimized = false;
  };

  /// Stores the position unless it is the minimized sentinel (both ≤ −32000).
  void store_position(std::uint64_t session, shell::PhysicalPosition at);
  std::optional<Position> position() const;
  void store_placement(Placement placement);
  /// Takes the placement record out, leaving none.
  std::optional<Placement> take_placement();

 private:
  mutable std::mutex position_mutex_;
  std::optional<Position> position_;
  std::mutex placement_mutex_;
  std::optional<Placement> placement_;
};

/// The program's memory.
CollectWindowMemory& collect_window_memory();

/// "captcha" or "age_restricted".
bool is_blocking_alert(const std::optional<std::string>& alert);

/// Raises the window for a blocking alert (or stops its attention request
/// when a blocking one went), then tells "main" with "browser-collect-alert".
void emit_browser_collect_alert(shell::AppHandle& app, const std::string& label,
                                const std::optional<std::string>& previous, const std::optional<std::string>& next);

/// Records where and how `window` (of session `session`) was, for the next.
void record_collect_window_placement(shell::Window& window, std::uint64_t session, CollectWindowMemory& memory,
                                     const Clock& clock);

/// Finds "browser-collect-" + `session`; records its placement and destroys it.
void close_collect_window(shell::AppHandle& app, std::uint64_t session, CollectWindowMemory& memory,
                          const Clock& clock);

/// Unminimizes, shows and focuses the active session's window:
/// {"success": true}, or {"success": false} when there is none.
nlohmann::json browser_collect_show_window(shell::AppHandle& app, const ActiveCollectSlot& slot);

/// The window-event handlers of the open collector windows, by label.
class CollectWindowEvents {
 public:
  /// Attaches the handler of session `session`'s window: moves go to
  /// `memory`, a close request is refused (the main window comes forward and
  /// is told), loss of focus and destruction go into `queue`.
  void attach(const std::string& label, std::uint64_t session, Sender<BridgeMessage> queue,
              CollectWindowMemory& memory);
  /// Handles one window event; events of other windows are ignored.
  void handle(shell::AppHandle& app, shell::Window& window, shell::WindowEvent event);

 private:
  struct Handler {
    std::uint64_t session = 0;
    Sender<BridgeMessage> queue;
    CollectWindowMemory* memory = nullptr;
  };
  std::mutex mutex_;
  std::map<std::string, Handler, std::less<>> handlers_;
};

/// The program's handlers.
CollectWindowEvents& collect_window_events();

/// Owned by a session: on release the slot is emptied when it still holds
/// the session, a shown alert is withdrawn, and the window is closed on the
/// window thread after its placement is recorded.
class CollectWindowGuard {
 public:
  CollectWindowGuard(shell::AppHandle& app, std::uint64_t session, ActiveCollectSlot& slot,
                     CollectWindowMemory& memory, const Clock& clock, const bool& alert_shown);
  ~CollectWindowGuard();
  CollectWindowGuard(const CollectWindowGuard&) = delete;
  CollectWindowGuard& operator=(const CollectWindowGuard&) = delete;

 private:
  shell::AppHandle& app_;
  std::uint64_t session_;
  ActiveCollectSlot& slot_;
  CollectWindowMemory& memory_;
  const Clock& clock_;
  const bool& alert_shown_;
};

}  // namespace zelto::app::browser_collect
