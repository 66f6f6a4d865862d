#pragma once
// The application's side of the local widget server: the managed
// LocalWidgetState cell and the runtime actor's start of the server, with
// the sink through which the actor publishes runtime state and events.

#include "runtime/runtime_service.hpp"
#include "widget_server/lib.hpp"

#include <functional>
#include <memory>

namespace zelto::app {

class App;
class RuntimeWidgetSink;

/// The runtime actor's publications, each under the store lock; releasing
/// the lock starts the user-rank refresh timer when it was asked for.
std::shared_ptr<RuntimeWidgetSink> make_runtime_widget_sink(widget::WidgetServerHandle handle);

/// What the runtime actor runs once when it starts: starts the local widget
/// server, stores its handle in `cell` (a second start keeps the first
/// handle) and answers the sink over the handle in the cell. The server's
/// settings are the widget::LocalWidgetServerSettings registered in the
/// app's services when there are any (tests ask for port 0 that way), the
/// defaults (127.0.0.1:38521) otherwise.
std::function<std::shared_ptr<RuntimeWidgetSink>()> local_widget_starter(App& app,
                                                                          std::shared_ptr<widget::LocalWidgetState> cell);

/// The runtime service and the widget server's cell its actor fills when it
/// first runs: `deps` with the widget start set to a new cell, which is
/// registered in the app's services as the command handlers look for it.
struct RuntimeWithWidgets {
  std::shared_ptr<RuntimeService> runtime;
  std::shared_ptr<widget::LocalWidgetState> widgets;
};
RuntimeWithWidgets start_runtime_with_widgets(App& app, RuntimeServiceDeps deps = {});

}  // namespace zelto::app
