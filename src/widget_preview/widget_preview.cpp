/*
 * Places, opens, reuses and closes the widget preview window, and keeps its last target. Opening
 * first looks for a window with the preview's label and reuses it; otherwise the main window's
 * geometry is read in physical pixels, turned into a logical placement, and used for the new
 * window's config and a final move in physical pixels. The target lives apart from the window, in
 * a mutex-guarded slot in the app's services, so closing the window leaves it alone.
 */
#include "widget_preview/widget_preview.hpp"

#include "app_context/app.hpp"
#include "shell/app_handle.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace zelto::app {

using Json = nlohmann::json;

namespace {

constexpr const char* kPreviewLabel = "widget-preview";
constexpr double kGap = 12;
// Added to the preview's height wherever vertical room is worked out, but not to the height that
// is returned.
constexpr double kFrameExtra = 32;

// The last target given to open_widget_preview; never cleared.
struct PreviewTargetSlot {
  std::mutex mutex;
  std::optional<Json> target;
};

std::shared_ptr<PreviewTargetSlot> target_slot(App& app) {
  // Kept in the registry, made on first use: the window commands reach it
  // through the application alone.
  if (!app.services().contains<PreviewTargetSlot>())
    app.services().add<PreviewTargetSlot>(std::make_shared<PreviewTargetSlot>(), "PreviewTargetSlot");
  return app.services().get<PreviewTargetSlot>();
}

// NaN is caught and the value clamped before the cast, because converting a double outside the
// int32 range is undefined behaviour. For example, 1112 at scale 2 gives 2224.
std::int32_t physical_coordinate(double logical, double scale) {
  const double v = std::round(logical * scale);
  if (std::isnan(v)) return 0;
  return static_cast<std::int32_t>(std::clamp(v, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                              static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

}  // namespace

PreviewPlacement place_widget_preview(const std::optional<PreviewPlacementInput>& input) {
  PreviewPlacement out;
  if (!input) return out;
  // A scale of zero, below zero or NaN fails the comparison and counts as 1, which keeps the
  // divisions below meaningful.
  const double s = input->scale > 0 ? input->scale : 1.0;
  const double wx = input->work_position.x / s, wy = input->work_position.y / s;
  const double ww = input->work_size.width / s, wh = input->work_size.height / s;
  const double mx = input->main_outer.x / s, my = input->main_outer.y / s, mw = input->main_outer_width / s;
  // The floor of 420 is applied last and so wins over a small work area: 600 high gives 544, while
  // 400 gives 420 rather than 344.
  const double h = std::max(420.0, std::min(wh - 56, 720.0));
  out.height = h;
  auto fits = [&](double x) { return x >= wx && x + kPreviewWidth <= wx + ww; };
  double x = mx + mw + kGap, y = my;
  if (!fits(x)) {
    x = mx - kGap - kPreviewWidth;
    if (!fits(x)) {
      x = wx + (ww - kPreviewWidth) / 2;
      y = wy + (wh - (h + kFrameExtra)) / 2;
    }
  }
  // The order matters: the bottom limit comes first and the top-left limits after it, so a preview
  // too large for the work area runs over the right or bottom edge and keeps its top-left corner
  // visible.
  y = std::min(y, wy + wh - (h + kFrameExtra));
  x = std::max(x, wx);
  y = std::max(y, wy);
  out.position = std::make_pair(x, y);
  return out;
}

std::optional<PreviewPlacementInput> read_preview_placement_input(shell::AppHandle& shell) {
  auto main = shell.get_window("main");
  if (!main) return std::nullopt;
  auto monitor = main->current_monitor();
  auto outer = main->outer_position();
  auto inner = main->inner_position();
  auto size = main->inner_size();
  if (!monitor.ok() || !*monitor || !outer.ok() || !inner.ok() || !size.ok()) return std::nullopt;
  const shell::Monitor& m = **monitor;
  // The frame's width: the content with its left border on either side.
  const std::int32_t outer_width = size->width + 2 * std::max(0, inner->x - outer->x);
  return PreviewPlacementInput{m.work_position, m.work_size, m.scale_factor, *outer, outer_width};
}

void close_widget_preview(shell::AppHandle& shell) {
  if (auto open = shell.get_window(kPreviewLabel)) (void)open->close();
}

void remember_widget_preview_target(App& app, nlohmann::json target) {
  auto slot = target_slot(app);
  std::lock_guard lock(slot->mutex);
  slot->target = std::move(target);
}

nlohmann::json widget_preview_target(App& app) {
  auto slot = target_slot(app);
  std::lock_guard lock(slot->mutex);
  // The copy is made while the lock is still held. Null stands both for no target yet and for a
  // stored null.
  return slot->target ? *slot->target : Json(nullptr);
}

// `target` is only sent to a window that is already open. A new window gets no event and nothing
// is stored here; storing is the job of remember_widget_preview_target.
Status open_widget_preview(shell::AppHandle& shell, const std::string& title, const nlohmann::json& target) {
  if (auto open = shell.get_window(kPreviewLabel)) {
    (void)open->set_title(title);
    (void)shell.emit_to(kPreviewLabel, "widget-preview-target", target);
    (void)open->unminimize();
    (void)open->show();
    (void)open->set_focus();
    return Status::success();
  }
  const auto input = read_preview_placement_input(shell);
  const PreviewPlacement placement = place_widget_preview(input);
  shell::WindowConfig config;
  config.label = kPreviewLabel;
  config.url = "index.html?window=widget-preview";
  config.title = title;
  config.width = static_cast<std::int32_t>(kPreviewWidth);
  config.height = static_cast<std::int32_t>(std::lround(placement.height));
  config.min_width = 300;
  config.min_height = 420;
  if (placement.position) {
    config.x = static_cast<std::int32_t>(std::lround(placement.position->first));
    config.y = static_cast<std::int32_t>(std::lround(placement.position->second));
  }
  auto created = shell.create_window(config);
  if (!created.ok()) return fail(created.error());
  // Looked up again after the creation, since the main window may have been missing from the start
  // or gone meanwhile.
  auto main = shell.get_window("main");
  if (!main) {
    (void)(*created)->close();
  } else if (placement.position && input) {
    (void)(*created)->set_outer_position({physical_coordinate(placement.position->first, input->scale),
                                          physical_coordinate(placement.position->second, input->scale)});
  }
  return Status::success();
}

}  // namespace zelto::app
