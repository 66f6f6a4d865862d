#pragma once
// Service set-up: logging first, the main window pulled back into its work
// area, then every long-lived service object created and registered, each
// before the services that take it when they start.

#include "shell/window.hpp"

#include <cstdint>
#include <string>

namespace zelto::shell {
class AppHandle;
}

namespace zelto::app {

class App;

/// A rectangle in physical pixels, for the work-area log line.
struct PhysicalRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

/// "PhysicalRect { x: -8, y: 0, width: 1000, height: 1040 }".
std::string to_string(const PhysicalRect& rect);

/// How far the content rectangle must move to lie inside the work area:
/// pulled back from the right/bottom edge first, then from the left/top.
struct Shift {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
};
Shift work_area_shift(const PhysicalRect& work_area, const PhysicalRect& content);

/// Moves the window "main" into its monitor's work area when its content
/// lies partly outside, logging the move. Silent when anything is unknown.
void correct_main_window_position(shell::AppHandle& shell);

/// Makes the profile's folders (the settings folder and the log folder)
/// and the files the program keeps there private to the host's user, and
/// removes the temporaries a write killed mid-way left behind. What does
/// not exist yet is left alone; nothing here fails.
void make_profile_private(const App& app);

/// The set-up routine: runs once on the window thread when the main window
/// exists; it cannot fail. The profile is made private first.
void init_app_services(App& app);

}  // namespace zelto::app
