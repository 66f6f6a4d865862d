/*
 * Connects the runtime service to the local widget server. Starting the runtime hands it a starter
 * function; when that runs, it starts the server, stores the handle in a shared cell and wraps it
 * in a sink, through which snapshots and events reach the server's store under its lock.
 */
#include "widget_links/local_widget_state.hpp"

#include "app_context/app.hpp"
#include "runtime/runtime_service.hpp"
#include "core/runtime.hpp"
#include "widget_server/server.hpp"

namespace zelto::app {

namespace asio = boost::asio;
using Json = nlohmann::json;

namespace {

class WidgetSink final : public RuntimeWidgetSink {
 public:
  explicit WidgetSink(widget::WidgetServerHandle handle) : handle_(std::move(handle)) {}

  asio::awaitable<void> publish_runtime_state(std::shared_ptr<const Json>&& trimmed_snapshot) override {
    // The snapshot is taken into the coroutine's own frame before the lock is awaited, so it no
    // longer hangs on the caller's pointer during the wait.
    auto state = std::move(trimmed_snapshot);
    widget::StoreGuard guard = co_await handle_.server->lock_store();
    guard->accept_runtime_state(std::move(state));
  }

  // The event is held by reference across the wait for the lock, so the caller must keep it alive
  // until this coroutine ends.
  asio::awaitable<void> relay_runtime_event(const Json& stripped_event) override {
    widget::StoreGuard guard = co_await handle_.server->lock_store();
    guard->relay_runtime_event(stripped_event);
  }

 private:
  widget::WidgetServerHandle handle_;
};

}  // namespace

std::shared_ptr<RuntimeWidgetSink> make_runtime_widget_sink(widget::WidgetServerHandle handle) {
  return std::make_shared<WidgetSink>(std::move(handle));
}

// The function keeps `app` by reference, so the app must outlive it, while the cell is shared.
std::function<std::shared_ptr<RuntimeWidgetSink>()> local_widget_starter(App& app,
                                                                          std::shared_ptr<widget::LocalWidgetState> cell) {
  return [&app, cell]() -> std::shared_ptr<RuntimeWidgetSink> {
    // The program registers no settings, so the server takes its own port;
    // a test registers its own (port 0) before the set-up runs it.
    widget::LocalWidgetServerSettings settings;
    if (auto registered = app.services().get<widget::LocalWidgetServerSettings>()) settings = *registered;
    auto started = widget::start_local_widget_server(app.runtime().executor(), app.clock(), std::move(settings));
    cell->set(started.handle);
    // Without a handle in the cell the runtime gets a null sink.
    auto handle = cell->handle();
    return handle ? make_runtime_widget_sink(*handle) : nullptr;
  };
}

RuntimeWithWidgets start_runtime_with_widgets(App& app, RuntimeServiceDeps deps) {
  auto widgets = std::make_shared<widget::LocalWidgetState>();
  // The starter must be in place before `deps` is moved into the runtime service. It shares its
  // cell with the registered service and the returned value, so both see the handle once it is
  // set.
  deps.start_widgets = local_widget_starter(app, widgets);
  auto runtime = start_runtime_service(app, std::move(deps));
  app.services().add<widget::LocalWidgetState>(widgets, "LocalWidgetState");
  return {std::move(runtime), std::move(widgets)};
}

}  // namespace zelto::app
