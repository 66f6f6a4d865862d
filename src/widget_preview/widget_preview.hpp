#pragma once
// The widget preview window ("widget-preview"), opened beside the main
// window without covering it, or brought forward with a new target when it
// is open, and the last target it was given.

#include "core/result.hpp"
#include "shell/window.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>

namespace zelto::shell {
class AppHandle;
}

namespace zelto::app {

class App;

/// What the placement reads of the main window and its monitor (physical
/// pixels, as the shell gives them).
struct PreviewPlacementInput {
  shell::PhysicalPosition work_position;
  shell::PhysicalSize work_size;
  double scale = 1.0;
  shell::PhysicalPosition main_outer;
  std::int32_t main_outer_width = 0;
};

/// Logical pixels: the preview's height and, when placed, its top-left.
struct PreviewPlacement {
  double height = 720;
  std::optional<std::pair<double, double>> position;
};

inline constexpr double kPreviewWidth = 390;

/// Right of the main window when it fits in the work area, else left, else
/// centred; kept inside the work area, its top-left edge winning. Without
/// input: 720 high at the shell's place.
PreviewPlacement place_widget_preview(const std::optional<PreviewPlacementInput>& input);

/// The placement input of the window "main"; nothing when any part of it
/// cannot be read.
std::optional<PreviewPlacementInput> read_preview_placement_input(shell::AppHandle& shell);

/// Closes the preview window when it is open (at sign-out: it shows the
/// account's widget); the stored target stays.
void close_widget_preview(shell::AppHandle& shell);

/// Keeps `target` as the preview's last target (never cleared).
void remember_widget_preview_target(App& app, nlohmann::json target);
/// The last target given, or null.
nlohmann::json widget_preview_target(App& app);

/// Brings the open preview forward with `title` and `target`, else opens it
/// where place_widget_preview puts it (closed at once when the main window
/// is gone); fails with the shell's error when the window cannot be made.
Status open_widget_preview(shell::AppHandle& shell, const std::string& title, const nlohmann::json& target);

}  // namespace zelto::app
