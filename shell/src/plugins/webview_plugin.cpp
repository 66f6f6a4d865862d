/*
 * Toggles the developer tools of the window that hosts the calling local page. The window is
 * looked up by label on each call, a missing one is an error, and the toggle's status becomes the
 * answer.
 */
#include "plugins/plugins.hpp"

#include "plugins/plugin_args.hpp"
#include "shell/shell_base.hpp"

namespace zelto::shell {

Plugin webview_plugin(ShellBase& shell) {
  return Plugin{"webview", [](const Caller& caller) { return caller.local; },
                [&shell](const std::string& command, Invocation& inv) {
                  if (command != "internal_toggle_devtools") return false;
                  auto window = shell.get_window(inv.caller.window_label);
                  if (!window) return inv.responder.reject("window not found: " + inv.caller.window_label), true;
                  answer(inv, window->toggle_devtools());
                  return true;
                },
                {}};
}

}  // namespace zelto::shell
