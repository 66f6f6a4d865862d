/*
 * Registers the window-mode command that brings up a collector window, answering with whatever
 * browser_collect_show_window returns.
 */
#include "commands/commands.hpp"

#include "app_context/app.hpp"
#include "app_context/command_dispatch.hpp"
#include "browser_collector/collect_bridge.hpp"
#include "browser_collector/collect_windows.hpp"

namespace zelto::app {

void add_browser_collect_commands(CommandTable& table) {
  table.add({"browser_collect_show_window",
             RunMode::window,
             {},
             [](const CommandContext& ctx, const Args&) -> CommandAnswer {
               // The active slot is read when the command runs, not at registration, so a later
               // change of slot is respected.
               return browser_collect::browser_collect_show_window(ctx.app->shell(),
                                                                   browser_collect::active_collect_slot());
             },
             {}});
}

}  // namespace zelto::app
