#pragma once
// Window events and the orderly shutdown: the main window's destruction
// closes the auxiliary windows; the first exit event runs the exit routine
// once (shutdown record, live room stop, a bounded wait for the services,
// the pipeline tail summaries).

#include "shell/window.hpp"

#include <string_view>

namespace zelto::shell {
class AppHandle;
}

namespace zelto::app {

class App;

/// What happens to a window when the main window has been destroyed.
enum class AuxWindowAction { close_request, destroy, leave };

/// "widget-…" (7+ characters) and "mock-live-ws": close request;
/// "browser-collect-…" (16+ characters): destroy; anything else: leave.
AuxWindowAction aux_window_action(std::string_view label);

/// The window-event handler: acts only when the window "main" has been destroyed.
void handle_window_event(App& app, shell::Window& window, shell::WindowEvent event);

/// The run-event handler: runs the exit routine on the first exit-requested
/// or exit event; never stops the exit.
void handle_run_event(App& app, shell::RunEvent event);

/// The exit routine itself. Answers false when it had already run.
bool run_exit_routine(App& app);

}  // namespace zelto::app
