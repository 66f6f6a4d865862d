#pragma once
// Windows of the application: geometry in physical pixels, the window
// description used to create one, window and run events, and the window
// handle the application works with.

#include "core/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::shell {

/// A point in physical pixels (may be negative on a secondary monitor).
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

/// A size in physical pixels.
struct PhysicalSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

/// A monitor: its whole area and its work area (without panels and docks).
struct Monitor {
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalPosition work_position;
  PhysicalSize work_size;
  double scale_factor = 1.0;
};

/// What a new window looks like and what it shows.
struct WindowConfig {
  std::string label;
  std::string title;
  /// A page of the application ("index.html?window=widget-preview") or an
  /// absolute http(s) URL.
  std::string url = "index.html";
  std::int32_t width = 800;
  std::int32_t height = 600;
  std::optional<std::int32_t> min_width;
  std::optional<std::int32_t> min_height;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  bool center = false;
  bool visible = true;
  bool resizable = true;
  bool decorations = true;
  bool muted = false;
  /// Whether the window takes the focus when it first shows.
  bool focused = true;
  /// A close request only raises the close-requested event; the window
  /// stays open (it goes only by destroy()).
  bool keep_open_on_close_request = false;
  /// Script run in every frame of the page before its own scripts, on every
  /// load; it runs before `initialization_script`.
  std::string all_frames_script;
  /// Script run in the page before its own scripts, on every load.
  std::string initialization_script;
};

/// The size a window opens at on a work area of `work` (logical pixels): its
/// configured size, cut to the work area where it is larger, never below its
/// minimum. A window taller than a small screen would otherwise open with its
/// bottom (the status bar) off the screen.
PhysicalSize opening_size(const WindowConfig& config, PhysicalSize work);

/// Window events the application's window-event handler receives.
enum class WindowEvent { close_requested, destroyed, focused, blurred, moved, resized };

/// Run events the application's run-event handler receives.
enum class RunEvent { ready, exit_requested, exit };

/// A window addressed by its label. Every operation may be called from any
/// thread; off the window thread it waits for the window thread to carry it
/// out. A window that is gone answers every operation with an error.
class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status minimize() = 0;
  virtual Status unminimize() = 0;
  virtual Status toggle_maximize() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Status set_focus() = 0;
  virtual Status set_title(const std::string& title) = 0;
  /// Asks the window to close: the close-requested event, then destruction.
  virtual Status close() = 0;
  /// Destroys the window at once, without a close request.
  virtual Status destroy() = 0;

  /// The monitor the window is on; nothing when it is on none.
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  /// Top-left corner of the frame.
  virtual Result<PhysicalPosition> outer_position() = 0;
  /// Top-left corner of the content area.
  virtual Result<PhysicalPosition> inner_position() = 0;
  /// Size of the content area.
  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Status set_outer_position(PhysicalPosition position) = 0;
  virtual Result<bool> is_minimized() = 0;
  /// Physical pixels per logical pixel.
  virtual Result<double> scale_factor() = 0;
  /// Asks the desktop to draw the user's attention to the window until it
  /// is activated (critical), or to stop doing so.
  virtual Status request_attention(bool critical) = 0;
  /// Loads `url` in the window's page.
  virtual Status navigate(const std::string& url) = 0;

  /// The URL the window's page shows now.
  virtual std::string url() const = 0;
  virtual Status open_devtools() = 0;
  /// Opens the developer tools, or closes them when they are open.
  virtual Status toggle_devtools() = 0;
  /// Starts moving the window with the pointer (the left button is held on
  /// the page's title bar).
  virtual Status start_dragging() = 0;
};

/// The origin ("scheme://host[:port]") of a URL; empty when it has none.
std::string origin_of(std::string_view url);

}  // namespace zelto::shell
