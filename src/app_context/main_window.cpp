#include "app_context/main_window.hpp"

#include "shell/app_handle.hpp"

namespace zelto::app {

void focus_main_window(shell::AppHandle& shell) {
  auto main = shell.get_window("main");
  if (!main) return;
  (void)main->unminimize();
  (void)main->show();
  (void)main->set_focus();
}

}  // namespace zelto::app
