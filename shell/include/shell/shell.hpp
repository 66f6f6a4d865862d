#pragma once
// The shell the application runs on: its configuration, the handlers the
// application gives it, plugins, and the event loop.

#include "shell/access_policy.hpp"
#include "shell/app_handle.hpp"
#include "shell/assets.hpp"
#include "shell/invoke.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelto::shell {

class AccessPolicy;

/// What a second start of the program handed over to this one.
struct SecondStart {
  std::vector<std::string> args;
  std::string cwd;
};

/// A named group of commands, invoked by the page as
/// "plugin:<name>|<command>".
struct Plugin {
  std::string name;
  /// A further condition on the caller, on top of the access policy;
  /// empty for none.
  std::function<bool(const Caller&)> allowed;
  /// Handles one command of the plugin; false for a name it does not know.
  std::function<bool(const std::string& command, Invocation& invocation)> handle;
  /// Called once when the event loop has ended: work still running stops.
  std::function<void()> stop = {};
};

struct ShellConfig {
  /// Application identifier; names the single-instance lock and socket.
  std::string identifier = "com.zeltoplus.app";
  WindowConfig main_window;
  std::shared_ptr<const AssetSource> assets;
  std::string content_security_policy;
  /// Who may call which plugin command, and the URLs the commands that take
  /// one may reach; without one every plugin call is refused.
  std::shared_ptr<const AccessPolicy> access;
  bool single_instance = true;
  /// Handed to the first instance by a second start.
  std::vector<std::string> args;
  std::string cwd;
};

struct ShellHandlers {
  /// Once, on the window thread, after the main window exists.
  std::function<void(AppHandle&)> setup;
  /// Every event of every window, on the window thread.
  std::function<void(Window&, WindowEvent)> window_event;
  /// Every run event, on the window thread. It cannot stop an exit.
  std::function<void(AppHandle&, RunEvent)> run_event;
  /// The application's own commands (no "plugin:" prefix), on the window
  /// thread. True when the command is known: the handler then owns the
  /// answer. False makes the shell answer "Command <name> not found".
  std::function<bool(Invocation&)> command;
  /// Another start of the program handed over to this one.
  std::function<void(AppHandle&, const SecondStart&)> second_instance;
};

/// A shell: the application handle plus the loop that serves it.
class Shell : public AppHandle {
 public:
  /// Adds a plugin; call before run().
  virtual void add_plugin(Plugin plugin) = 0;
  /// The names of the plugins it carries (its own and the added ones), in
  /// name order.
  virtual std::vector<std::string> plugin_names() const = 0;
  /// Runs the event loop on the calling thread (the window thread) until
  /// the application exits. Answers the exit code, or the error that kept
  /// the shell from running.
  virtual Result<int> run(ShellConfig config, ShellHandlers handlers) = 0;
};

/// Name of the script message channel and of the page object of the bridge.
inline constexpr const char* kBridgeChannel = "zelto";
/// The scheme that serves the embedded assets, and the application's origin.
inline constexpr const char* kAppScheme = "zelto";
inline constexpr const char* kAppOrigin = "zelto://localhost";
/// Event sent to a window's page when its size changed.
inline constexpr const char* kWindowResizedEvent = "zelto://window-resized";

/// A push frame of the live room becomes a burst of page events within a few
/// milliseconds (its runtime events, avatar candidates, one or more states).
/// Evaluated one by one, each is a message to the web process, a wake-up of
/// its main thread and a script of its own; gathered, a burst is one. The
/// runtime publishes the state of a burst's first gift at once and the rest
/// 100 ms after it, and the page draws once for each evaluation that brings
/// a state: gathered for longer than that spacing, both halves of a burst
/// come in one evaluation and the deck draws once, which in a window painted
/// in software is most of what a state costs. The page gets every event, in
/// order, up to this much later; a command's answer does not wait, and what
/// was gathered before it goes with it. The browser tests' origin gathers
/// its pages' events the same way.
inline constexpr unsigned kScriptGatherMs = 120;

/// The page-side bridge, injected into the top frame of every page before
/// its own scripts: `window.__ZELTO__` with `invoke(cmd, args)` (a promise),
/// `listen(event, handler)` (a promise of the unlisten function), `emit`,
/// `emitTo` and the window's label; link clicks are handed to the URL
/// opener. Every message carries `key`, a secret of the window, so frames
/// inside the page cannot speak for it.
/// It also carries `devApiBaseUrl`: the vendor base URL of a development or
/// test run (ZELTO_DEV_API_BASE_URL; null unless set to an http(s) URL).
std::string bridge_script(const std::string& window_label, const std::string& key);

/// The development vendor base URL from the environment, empty when unset or
/// not an http(s) URL.
std::string dev_api_base_url();

}  // namespace zelto::shell
