#pragma once
// The program's services on a test's headless shell: its own command table
// behind the access check and the service set-up, with the widget server on
// a port the system picks (the usual one may be taken by another test run).

#include "app/service_setup.hpp"
#include "app_context/tests/test_support.hpp"
#include "commands/commands.hpp"
#include "app_context/command_dispatch.hpp"
#include "widget_server/server.hpp"

#include <memory>

namespace zelto::app::testing {

inline void start_program_services(AppFixture& f) {
  auto settings = std::make_shared<widget::LocalWidgetServerSettings>();
  settings->port = 0;
  f.app->services().add<widget::LocalWidgetServerSettings>(settings);
  start_with_commands(f, std::make_shared<const CommandTable>(build_command_table()));
  f.shell.run_on_window_thread([&f] { init_app_services(*f.app); });
}

}  // namespace zelto::app::testing
