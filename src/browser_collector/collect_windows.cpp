/*
 * Follows collector windows from their events to their close. An event is matched to a session by
 * its window's label and becomes a stored position, a message in that session's queue, or a
 * request to the main window. The last moved position is needed again at close, when a minimized
 * window can no longer report a usable one. The guard's destructor drives the end of a session: it
 * frees the slot, withdraws a shown alert and posts the close, which saves the placement before
 * destroying the window.
 */
#include "browser_collector/collect_windows.hpp"

#include "app_context/main_window.hpp"
#include "shell/app_handle.hpp"

#include <nlohmann/json.hpp>

namespace zelto::app::browser_collect {

namespace {

// Both coordinates must be that low: (-32000, -32000) counts as minimized, while (-1920, 40), on a
// monitor to the left, is an ordinary position.
bool minimized_sentinel(shell::PhysicalPosition at) { return at.x <= -32000 && at.y <= -32000; }

std::string window_label(std::uint64_t session) { return std::string(kWindowPrefix) + std::to_string(session); }

}  // namespace

void CollectWindowMemory::store_position(std::uint64_t session, shell::PhysicalPosition at) {
  if (minimized_sentinel(at)) return;
  std::lock_guard lock(position_mutex_);
  // One record serves all sessions and a newer move overwrites it, so the session number is stored
  // with it to let readers check whose position it is.
  position_ = Position{session, at.x, at.y};
}

std::optional<CollectWindowMemory::Position> CollectWindowMemory::position() const {
  std::lock_guard lock(position_mutex_);
  return position_;
}

void CollectWindowMemory::store_placement(Placement placement) {
  std::lock_guard lock(placement_mutex_);
  placement_ = std::move(placement);
}

std::optional<CollectWindowMemory::Placement> CollectWindowMemory::take_placement() {
  std::lock_guard lock(placement_mutex_);
  // Reading and emptying happen under one lock, so two callers cannot both get the same placement.
  return std::exchange(placement_, std::nullopt);
}

CollectWindowMemory& collect_window_memory() {
  static CollectWindowMemory memory;
  return memory;
}

bool is_blocking_alert(const std::optional<std::string>& alert) {
  return alert && (*alert == "captcha" || *alert == "age_restricted");
}

void emit_browser_collect_alert(shell::AppHandle& app, const std::string& label,
                                const std::optional<std::string>& previous, const std::optional<std::string>& next) {
  if (auto window = app.get_window(label)) {
    // Going from "captcha" to "age_restricted" takes this branch and raises the window again; the
    // attention request is stopped only when no blocking alert follows.
    if (is_blocking_alert(next)) {
      (void)window->unminimize();
      (void)window->show();
      (void)window->set_focus();
      (void)window->request_attention(true);
    } else if (is_blocking_alert(previous)) {
      (void)window->request_attention(false);
    }
  }
  // A cleared alert is still named: previous "captcha" with no next one sends type "captcha" and
  // present false. The type is null only when both are empty.
  const auto& shown = next ? next : previous;
  nlohmann::json payload{{"type", shown ? nlohmann::json(*shown) : nlohmann::json(nullptr)},
                         {"present", next.has_value()}};
  (void)app.emit_to("main", "browser-collect-alert", payload);
}

void record_collect_window_placement(shell::Window& window, std::uint64_t session, CollectWindowMemory& memory,
                                     const Clock& clock) {
  auto minimized = window.is_minimized();
  auto scale = window.scale_factor();
  // The positions below are divided by the scale, so a failed or non-positive one ends here and
  // leaves the earlier record untouched.
  if (!minimized.ok() || !scale.ok() || *scale <= 0) return;
  CollectWindowMemory::Placement placement;
  placement.was_minimized = *minimized;
  placement.saved_at = clock.steady_now();
  if (*minimized) {
    // A minimized window's own position is the sentinel.
    if (auto last = memory.position(); last && last->session == session)
      placement.position = std::pair{last->x / *scale, last->y / *scale};
  } else if (auto at = window.outer_position(); at.ok()) {
    // Physical pixels become logical ones: x 300 at scale 1.5 is stored as 200. If the position
    // cannot be read, the record is still stored without it.
    placement.position = std::pair{at->x / *scale, at->y / *scale};
  }
  memory.store_placement(std::move(placement));
}

void close_collect_window(shell::AppHandle& app, std::uint64_t session, CollectWindowMemory& memory,
                          const Clock& clock) {
  auto window = app.get_window(window_label(session));
  if (!window) return;
  // Must come before the destroy, since it queries the live window for its state, scale and
  // position.
  record_collect_window_placement(*window, session, memory, clock);
  (void)window->destroy();
}

nlohmann::json browser_collect_show_window(shell::AppHandle& app, const ActiveCollectSlot& slot) {
  auto session = slot.session();
  if (!session) return {{"success", false}};
  auto window = app.get_window(window_label(*session));
  if (!window) return {{"success", false}};
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
  return {{"success", true}};
}

void CollectWindowEvents::attach(const std::string& label, std::uint64_t session, Sender<BridgeMessage> queue,
                                 CollectWindowMemory& memory) {
  std::lock_guard lock(mutex_);
  handlers_[label] = Handler{session, std::move(queue), &memory};
}

void CollectWindowEvents::handle(shell::AppHandle& app, shell::Window& window, shell::WindowEvent event) {
  std::unique_lock lock(mutex_);
  auto it = handlers_.find(window.label());
  if (it == handlers_.end()) return;
  switch (event) {
    case shell::WindowEvent::moved: {
      const auto session = it->second.session;
      auto* memory = it->second.memory;
      // Session and memory were copied out first, because the map entry may be erased by another
      // thread once the lock is released.
      lock.unlock();
      if (auto at = window.outer_position(); at.ok()) memory->store_position(session, *at);
      return;
    }
    case shell::WindowEvent::close_requested:
      lock.unlock();
      // The window stays; the user interface decides whether to stop the line.
      focus_main_window(app);
      (void)app.emit_to("main", "browser-collect-close-request", nlohmann::json::object());
      return;
    case shell::WindowEvent::destroyed: {
      // The handler is moved out and erased before the send, so the closing message goes out
      // without the lock and later events for this label find nothing.
      Handler handler = std::move(it->second);
      handlers_.erase(it);
      lock.unlock();
      (void)handler.queue.send(WindowClosed{});
      return;
    }
    case shell::WindowEvent::blurred:
      (void)it->second.queue.send(WindowBlurred{});
      return;
    default:
      return;
  }
}

CollectWindowEvents& collect_window_events() {
  static CollectWindowEvents events;
  return events;
}

CollectWindowGuard::CollectWindowGuard(shell::AppHandle& app, std::uint64_t session, ActiveCollectSlot& slot,
                                       CollectWindowMemory& memory, const Clock& clock, const bool& alert_shown)
    : app_(app), session_(session), slot_(slot), memory_(memory), clock_(clock), alert_shown_(alert_shown) {}

CollectWindowGuard::~CollectWindowGuard() {
  slot_.clear_if(session_);
  // Read through a reference at destruction time, so the session's flag must outlive the guard.
  if (alert_shown_)
    (void)app_.emit_to("main", "browser-collect-alert", nlohmann::json{{"type", nullptr}, {"present", false}});
  // The captures bind to the referenced objects and copy the session number, not the guard, which
  // is already gone when the task runs. App, memory and clock must therefore outlive the task.
  app_.post([&app = app_, session = session_, &memory = memory_, &clock = clock_] {
    close_collect_window(app, session, memory, clock);
  });
}

}  // namespace zelto::app::browser_collect
